#include "q3d/raster_tile.h"

#include "q3d/raster_math.h"
#include "q3d/texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace tarn::q3d {
namespace raster_tile_test {
namespace {

// Flat shading: the material's base colour at its opacity, premultiplied,
// with every call recorded.
struct ShadeCall {
  std::uint32_t material;
  float x0;
  float b1, b2;
};
std::mutex callsMutex;
std::vector<ShadeCall> calls;

vec4 flatShade(const Frame& frame, const RTri& t, float b1, float b2) {
  {
    std::lock_guard lock(callsMutex);
    calls.push_back({t.material, t.sx[0], b1, b2});
  }
  const Material& m = frame.materials[t.material].material;
  const float a = m.opacity;
  return {m.baseColor.x * a, m.baseColor.y * a, m.baseColor.z * a, a};
}

FrameMaterial flat(vec3 colour, float opacity = 1, bool transparent = false) {
  FrameMaterial m;
  m.material.baseColor = colour;
  m.material.opacity = opacity;
  m.transparent = transparent;
  return m;
}

// A triangle at view distance w: 1/w is the same over the whole triangle.
RTri triangle(std::uint32_t material, float w, std::array<float, 6> xy) {
  RTri t;
  t.material = material;
  for (int k = 0; k < 3; ++k) {
    t.sx[k] = xy[static_cast<std::size_t>(2 * k)];
    t.sy[k] = xy[static_cast<std::size_t>(2 * k + 1)];
    t.iw[k] = 1 / w;
  }
  t.planeC = 1.0 / w;
  return t;
}

// Two triangles covering the rectangle, counter-clockwise.
std::vector<RTri> quad(std::uint32_t material, float w, float x0, float y0, float x1, float y1) {
  return {triangle(material, w, {x0, y0, x1, y0, x1, y1}),
          triangle(material, w, {x0, y0, x1, y1, x0, y1})};
}

// One tile over a whole small picture, linear output.
struct Picture {
  Frame frame;
  std::vector<RTri> tris;
  Environment environment;
  RenderSettings settings;
  std::vector<float> colour, bloom, depth;
  std::size_t shadeCalls = 0;
  bool box = true;
  std::int32_t tileSize = 48;
  bool shareBorders = false;
  bool keepLinear = false;
  ShadeFn shade = flatShade;
  ShadeBatchFn shadeBatch = nullptr;
  // Runs the tiles through rasterTiles on this many threads (0 all) rather
  // than one after another, then every border.
  std::int32_t poolThreads = -1;
  bool depthWanted = true;

  Picture(int w, int h, int ss) {
    frame.width = w;
    frame.height = h;
    frame.samplesPerSide = ss;
    frame.rasterWidth = w * ss;
    frame.rasterHeight = h * ss;
    environment.enabled = false;
    settings.toneMap = 0;
    settings.encoding = 9;
    settings.filter = 0;
  }

  void add(const std::vector<RTri>& more) { tris.insert(tris.end(), more.begin(), more.end()); }

  void run(bool bloomWanted = false) {
    const std::int32_t ss = frame.samplesPerSide;
    const std::int32_t margin = filterMargin(ss, settings.filter);
    const std::vector<float> filter = resolveFilter(ss, settings.filter, box);
    const std::int32_t tilesX = (frame.rasterWidth + tileSize - 1) / tileSize;
    const std::int32_t tilesY = (frame.rasterHeight + tileSize - 1) / tileSize;
    std::vector<std::vector<std::uint32_t>> bins(static_cast<std::size_t>(tilesX * tilesY));
    for (auto& bin : bins)
      for (std::uint32_t i = 0; i < tris.size(); ++i)
        bin.push_back(i);
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
    colour.assign(pixels * 4, -1);
    bloom.assign(pixels * 4, -1);
    depth.assign(pixels, -1);
    std::atomic<bool> aborted{false};
    RenderOptions options;
    RasterSwitches switches;
    TileContext ctx;
    ctx.options = &options;
    ctx.aborted = &aborted;
    ctx.tilesX = tilesX;
    ctx.tileSize = tileSize;
    ctx.margin = margin;
    ctx.frame = &frame;
    ctx.tris = &tris;
    ctx.bins = &bins;
    ctx.environment = &environment;
    ctx.bloomWanted = bloomWanted;
    ctx.settings = settings;
    ctx.filter = filter.data();
    ctx.colour = colour.data();
    ctx.bloom = bloom.data();
    ctx.depthWanted = depthWanted;
    ctx.depth = depthWanted ? depth.data() : nullptr;
    ctx.shade = shade;
    ctx.shadeBatch = shadeBatch;
    ctx.switches = &switches;
    ctx.keepLinear = keepLinear;
    TileBorders borders;
    if (shareBorders) {
      const std::int32_t reach = resolveReach(filter.data(), ss, margin);
      EXPECT_TRUE(borders.prepare(tilesX, tilesY, tileSize, reach, true, std::size_t{1} << 30));
      ctx.borders = &borders;
    }
    {
      std::lock_guard lock(callsMutex);
      calls.clear();
    }
    if (poolThreads >= 0) {
      rasterTiles(ctx, tilesY, poolThreads);
      return;
    }
    for (std::int32_t i = 0; i < tilesX * tilesY; ++i)
      rasterTile(ctx, i);
    for (std::int32_t i = 0; i < tilesX * tilesY; ++i)
      resolveTileBorders(ctx, i);
  }

  vec4 pixel(int x, int y) const {
    const float* p = colour.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

void expectColour(const vec4& c, const vec4& expected, const char* what) {
  EXPECT_NEAR(c.x, expected.x, 1e-5f) << what;
  EXPECT_NEAR(c.y, expected.y, 1e-5f) << what;
  EXPECT_NEAR(c.z, expected.z, 1e-5f) << what;
  EXPECT_NEAR(c.w, expected.w, 1e-5f) << what;
}

TEST(RasterTile, EmptyBinGivesTheBackgroundOrNothing) {
  for (const bool background : {false, true}) {
    Picture p(8, 8, 2);
    p.environment.enabled = background;
    p.environment.showBackground = true;
    p.environment.solidBackground = true;
    p.environment.backgroundColor = {0.2f, 0.4f, 0.6f};
    p.box = false; // the Gaussian reaches past the pixel: constant stays constant
    p.run(true);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        expectColour(p.pixel(x, y), background ? vec4{0.2f, 0.4f, 0.6f, 1} : vec4{0, 0, 0, 0},
                     background ? "background" : "none");
        EXPECT_EQ(p.depth[static_cast<std::size_t>(y * 8 + x)], 1e30f);
        for (int c = 0; c < 4; ++c)
          EXPECT_EQ(p.bloom[static_cast<std::size_t>(y * 8 + x) * 4 + c], 0.0f);
      }
  }
}

TEST(RasterTile, CoincidentTrianglesKeepTheFirstAndBackFacesLose) {
  struct Case {
    bool firstFlipped;
    vec4 expected;
  } cases[] = {{false, {1, 0, 0, 1}}, {true, {0, 1, 0, 1}}};
  for (const Case& c : cases) {
    Picture p(4, 4, 2);
    p.frame.materials = {flat({1, 0, 0}), flat({0, 1, 0})};
    auto red = quad(0, 2, 0, 0, 8, 8);
    for (RTri& t : red)
      t.flipped = c.firstFlipped;
    p.add(red);
    p.add(quad(1, 2, 0, 0, 8, 8));
    p.run();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        expectColour(p.pixel(x, y), c.expected, c.firstFlipped ? "flipped first" : "first");
    EXPECT_FLOAT_EQ(p.depth[5], 2.0f);
  }
}

TEST(RasterTile, CutOutPassesExactlyAtItsCutOff) {
  auto opaqueTexel = std::make_shared<Texture>();
  opaqueTexel->levels.push_back({1, 1, {255, 255, 255, 255}});
  opaqueTexel->srgb = false;
  const struct {
    float cutoff;
    bool drawn;
  } cases[] = {{0.5f, true}, {std::nextafter(0.5f, 1.0f), false}, {0.25f, true}};
  for (const auto& c : cases) {
    Picture p(2, 2, 1);
    FrameMaterial m = flat({0, 0, 1}, 0.5f); // texel alpha 1 × opacity 0.5
    m.material.alphaMode = 1;
    m.material.alphaCutoff = c.cutoff;
    m.baseColorMap = opaqueTexel;
    p.frame.materials = {m};
    p.frame.uvs.assign(3, {0.5f, 0.5f});
    p.add(quad(0, 2, 0, 0, 2, 2));
    p.run();
    EXPECT_FLOAT_EQ(p.pixel(1, 1).w, c.drawn ? 0.5f : 0.0f) << c.cutoff;
    EXPECT_EQ(p.depth[3], c.drawn ? 2.0f : 1e30f) << c.cutoff;
  }
}

TEST(RasterTile, SixteenTrianglesOfAPixelShareShadingTheSeventeenthDoesNot) {
  // One pixel of 8 × 8 samples; triangle k is a speck around sample k (row
  // by row), so each covers exactly one sample.
  Picture p(1, 1, 8);
  p.frame.materials = {flat({1, 1, 1})};
  for (int k = 0; k < 17; ++k) {
    const int x = k % 8, y = k / 8;
    const float cx = std::round((x + 0.5f + sampleOffset(8, y) / 256.0f) * 256) / 256;
    const float cy = std::round((y + 0.5f + sampleOffset(8, x) / 256.0f) * 256) / 256;
    p.add({triangle(0, 2,
                    {cx - 0.125f, cy - 0.125f, cx + 0.25f, cy - 0.125f, cx - 0.125f, cy + 0.25f})});
  }
  p.run();
  ASSERT_EQ(calls.size(), 17u);
  for (int k = 0; k < 17; ++k) {
    const ShadeCall& call = calls[static_cast<std::size_t>(k)];
    const float b0 = 1 - call.b1 - call.b2;
    const float least = std::min({b0, call.b1, call.b2});
    if (k < 16) {
      // Shaded once at the point of the speck nearest the pixel centre,
      // which lies on its border.
      EXPECT_NEAR(least, 0.0f, 1e-5f) << k;
    } else {
      // Shaded at its own sample, inside the speck.
      EXPECT_GT(least, 0.05f) << k;
    }
  }
}

// A pixel whose samples all show one triangle is shaded once, at its centre,
// and every sample takes that colour; beside it a pixel split between two
// triangles shades each once (with several samples a pixel).
TEST(RasterTile, APixelOfOneTriangleIsShadedOnceAtItsCentre) {
  for (const std::int32_t ss : {1, 2, 3, 4, 8}) {
    Picture p(2, 1, ss);
    p.frame.materials = {flat({1, 0.5f, 0.25f}), flat({0.25f, 0.5f, 1})};
    const auto f = static_cast<float>(ss);
    // Over the first pixel whole; the second is cut down its middle.
    p.add({triangle(0, 2, {-10 * f, -10 * f, 1.5f * f, -10 * f, 1.5f * f, 30 * f})});
    p.add({triangle(1, 2, {1.5f * f, -10 * f, 30 * f, -10 * f, 1.5f * f, 30 * f})});
    p.run();
    ASSERT_EQ(calls.size(), ss == 1 ? 2u : 3u) << ss; // one sample sees one triangle
    // The first call is the first pixel's, at its centre (ss / 2, ss / 2)
    // in samples.
    const float cx = 0.5f * f, cy = 0.5f * f;
    const float b2 = (cy + 10 * f) / (40 * f);
    EXPECT_NEAR(calls[0].b1, (cx + 10 * f) / (11.5f * f) - b2, 1e-5f) << ss;
    EXPECT_NEAR(calls[0].b2, b2, 1e-5f) << ss;
    expectColour(p.pixel(0, 0), {1, 0.5f, 0.25f, 1}, "one triangle");
    if (ss == 1) continue;
    const vec4 split = p.pixel(1, 0);
    EXPECT_GT(split.x, 0.25f) << ss;
    EXPECT_LT(split.x, 1.0f) << ss;
  }
}

// Seven blended layers over one pixel, layer i at view distance 2 + i.
std::vector<RTri> layers(int count, float firstW, std::uint32_t firstMaterial) {
  std::vector<RTri> out;
  for (int i = 0; i < count; ++i) {
    const auto more = quad(firstMaterial + static_cast<std::uint32_t>(i),
                           firstW + static_cast<float>(i), 0, 0, 1, 1);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

vec4 over(const std::vector<vec4>& farToNear) {
  vec4 c{0, 0, 0, 0};
  for (const vec4& f : farToNear) {
    const float keep = 1 - f.w;
    c = {keep * c.x + f.x, keep * c.y + f.y, keep * c.z + f.z, keep * c.w + f.w};
  }
  return c;
}

TEST(RasterTile, TheSixNearestOfSevenFragmentsStay) {
  Picture p(1, 1, 1);
  std::vector<vec4> premultiplied;
  for (int i = 0; i < 7; ++i) {
    const vec3 c{0.1f * static_cast<float>(i + 1), 1 - 0.1f * static_cast<float>(i), 0.5f};
    p.frame.materials.push_back(flat(c, 0.5f, true));
    premultiplied.push_back({c.x * 0.5f, c.y * 0.5f, c.z * 0.5f, 0.5f});
  }
  // Drawn farthest first, so the nearer six push the farthest out.
  auto all = layers(7, 2, 0);
  std::reverse(all.begin(), all.end());
  p.add(all);
  p.run();
  const std::vector<vec4> nearSix(premultiplied.rbegin() + 1, premultiplied.rend());
  expectColour(p.pixel(0, 0), over(nearSix), "six nearest");

  // A seventh arriving at the depth of the farthest kept does not replace it.
  Picture q(1, 1, 1);
  q.frame.materials = p.frame.materials;
  q.frame.materials.push_back(flat({0, 0, 1}, 0.9f, true));
  q.add(layers(6, 2, 0));
  q.add(quad(7, 7, 0, 0, 1, 1));
  q.run();
  std::vector<vec4> six(premultiplied.begin(), premultiplied.begin() + 6);
  std::reverse(six.begin(), six.end());
  expectColour(q.pixel(0, 0), over(six), "equal depth");
}

TEST(RasterTile, FadingObjectKeepsItsNearerLayerAndMergesUnderItsLargerAlpha) {
  // Same ordinal: only the nearer layer survives.
  Picture p(1, 1, 1);
  FrameMaterial nearRed = flat({1, 0, 0}, 0.5f, true), farGreen = flat({0, 1, 0}, 0.5f, true);
  for (FrameMaterial* m : {&nearRed, &farGreen}) {
    m->material.fade = true;
    m->objectOrdinal = 3;
    m->objectKey = 9;
  }
  p.frame.materials = {nearRed, farGreen};
  p.add(quad(1, 4, 0, 0, 1, 1));
  p.add(quad(0, 2, 0, 0, 1, 1));
  p.run();
  expectColour(p.pixel(0, 0), {0.5f, 0, 0, 0.5f}, "nearer layer");

  // Same key, two ordinals: merged, never above the larger single alpha.
  Picture q(1, 1, 1);
  FrameMaterial a = flat({1, 0, 0}, 0.6f, true), b = flat({0, 0, 1}, 0.5f, true);
  for (FrameMaterial* m : {&a, &b}) {
    m->material.fade = true;
    m->objectKey = 9;
  }
  a.objectOrdinal = 1;
  b.objectOrdinal = 2;
  q.frame.materials = {a, b};
  q.add(quad(0, 2, 0, 0, 1, 1));
  q.add(quad(1, 4, 0, 0, 1, 1));
  q.run();
  const vec4 c = q.pixel(0, 0);
  EXPECT_NEAR(c.w, 0.6f, 1e-6f);
  EXPECT_GT(c.x, c.z); // the nearer red dominates
  EXPECT_GT(c.z, 0.0f);
}

TEST(RasterTile, FragmentAtTheOpaqueDepthIsHidden) {
  Picture p(1, 1, 1);
  p.frame.materials = {flat({0, 1, 0}), flat({1, 0, 0}, 0.5f, true)};
  p.add(quad(0, 3, 0, 0, 1, 1));
  p.add(quad(1, 3, 0, 0, 1, 1));
  p.run();
  expectColour(p.pixel(0, 0), {0, 1, 0, 1}, "opaque only");
  Picture q(1, 1, 1);
  q.frame.materials = p.frame.materials;
  q.add(quad(0, 3, 0, 0, 1, 1));
  q.add(quad(1, 2.9f, 0, 0, 1, 1));
  q.run();
  expectColour(q.pixel(0, 0), {0.5f, 0.5f, 0, 1}, "nearer glass");
}

TEST(RasterTile, ResolveFilterTables) {
  const float g1 = std::exp(-2.0f), gq = std::exp(-1.125f), g8 = std::exp(-0.125f);
  const float bh1 = 0.35875f + 0.48829f * -0.5f + 0.14128f * -0.5f + 0.01168f;
  const struct {
    int ss, filter;
    bool box;
    std::vector<float> expected;
  } cases[] = {
      {1, 0, false, {g1, 1, g1}},         {2, 0, false, {0, gq, g8, g8, gq, 0}},
      {1, 1, false, {0, bh1, 1, bh1, 0}}, {2, 0, true, {0, 0, 1, 1, 0, 0}},
      {1, 1, true, {0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto w = resolveFilter(c.ss, c.filter, c.box);
    ASSERT_EQ(w.size(), c.expected.size()) << c.ss << " " << c.filter;
    for (std::size_t i = 0; i < w.size(); ++i)
      EXPECT_NEAR(w[i], c.expected[i], 1e-5f) << c.ss << " " << c.filter << " at " << i;
  }
  const auto bh = resolveFilter(4, 1, false);
  EXPECT_EQ(bh.size(), 4u + 16u);
  for (float v : bh)
    EXPECT_GE(v, 0.0f);
}

// Tiles draw their margin only as far as the filter gives weight, yet a
// picture cut into tiles resolves exactly as the same picture in one tile:
// for both filters and several sample counts, with edges crossing the tile
// borders and a see-through triangle over them.
TEST(RasterTile, TilesResolveLikeOneTileOverThePicture) {
  for (const std::int32_t filter : {0, 1})
    for (const std::int32_t ss : {1, 2, 3, 4}) {
      auto draw = [&](std::int32_t tileSize, bool shareBorders = false) {
        Picture p(60, 44, ss);
        p.box = false;
        p.settings.filter = filter;
        p.tileSize = tileSize;
        p.shareBorders = shareBorders;
        p.frame.materials = {flat({1, 0.5f, 0.25f}), flat({0.2f, 0.4f, 1}),
                             flat({0, 1, 0}, 0.5f, true)};
        const auto f = static_cast<float>(ss);
        p.add({triangle(0, 2, {3 * f, 2 * f, 57 * f, 9 * f, 20 * f, 41 * f})});
        p.add(quad(1, 3, 23.3f * f, 0, 25.7f * f, 44 * f));      // across the first tile border
        p.add(quad(2, 1, 10.5f * f, 20.5f * f, 50 * f, 30 * f)); // blended over both
        p.run();
        return p;
      };
      const Picture tiled = draw(48);
      const Picture whole = draw(240); // one tile for every sample count here
      EXPECT_EQ(tiled.colour, whole.colour) << "filter " << filter << " ss " << ss;
      EXPECT_EQ(tiled.depth, whole.depth) << "filter " << filter << " ss " << ss;
      const Picture shared = draw(48, true);
      EXPECT_EQ(shared.colour, whole.colour) << "shared, filter " << filter << " ss " << ss;
      EXPECT_EQ(shared.depth, whole.depth) << "shared, filter " << filter << " ss " << ss;
    }
}

// Tiles that share their borders give the picture, bloom source and depth
// of tiles drawing their margins, bit for bit: for both filters, the sample
// counts of the settings, display transform or linear output, with glass
// and glowing surfaces across the tile edges and the picture's own edges
// cutting tiles short. Each sample is shaded once: the shading calls are
// those of one tile over the whole picture.
TEST(RasterTile, SharedBordersMatchDrawnMargins) {
  const struct {
    std::int32_t filter, ss;
    bool keepLinear;
  } cases[] = {{1, 1, false}, {1, 2, false}, {0, 2, true},  {1, 3, false},
               {0, 4, false}, {1, 4, true},  {0, 1, false}, {1, 8, false}};
  for (const auto& c : cases) {
    auto draw = [&](std::int32_t tileSize, bool shareBorders) {
      Picture p(53, 41, c.ss);
      p.box = false;
      p.settings.filter = c.filter;
      p.settings.toneMap = 1;
      p.settings.encoding = 0;
      p.keepLinear = c.keepLinear;
      p.tileSize = tileSize;
      p.shareBorders = shareBorders;
      FrameMaterial glow = flat({1, 0.5f, 0.25f});
      glow.bloomGroup = 0;
      glow.material.bloomIntensity = 2;
      FrameMaterial glowingGlass = flat({0, 1, 0.5f}, 0.5f, true);
      glowingGlass.bloomGroup = 1;
      p.frame.materials = {glow, flat({0.2f, 0.4f, 1}), glowingGlass};
      const auto f = static_cast<float>(c.ss);
      p.add({triangle(0, 2, {3 * f, 2 * f, 50.3f * f, 9 * f, 20 * f, 40.6f * f})});
      p.add(quad(1, 3, 23.3f * f, 0, 25.7f * f, 41 * f));
      p.add(quad(1, 1.5f, 0, 23.9f * f, 53 * f, 24.4f * f)); // along a tile row
      p.add(quad(2, 1, 10.5f * f, 20.5f * f, 47 * f, 30 * f));
      p.run(true);
      std::lock_guard lock(callsMutex);
      p.shadeCalls = calls.size();
      return p;
    };
    const Picture margins = draw(48, false);
    const Picture shared = draw(48, true);
    const Picture whole = draw(48 * 9, false); // one tile over 53 × 8 samples
    const std::string what = "filter " + std::to_string(c.filter) + " ss " + std::to_string(c.ss) +
                             (c.keepLinear ? " linear" : "");
    EXPECT_EQ(shared.colour, margins.colour) << what;
    EXPECT_EQ(shared.bloom, margins.bloom) << what;
    EXPECT_EQ(shared.depth, margins.depth) << what;
    EXPECT_EQ(shared.colour, whole.colour) << what;
    EXPECT_EQ(shared.shadeCalls, whole.shadeCalls) << what;
    if (c.ss > 1) {
      EXPECT_LT(shared.shadeCalls, margins.shadeCalls) << what;
    }
    // The resolve wrote every pixel.
    EXPECT_EQ(std::count(shared.colour.begin(), shared.colour.end(), -1.0f), 0) << what;
  }
}

// Shading that tells every point apart: the colour follows the weights as
// well as the material, so a colour placed at another point's sample shows.
vec4 pointShade(const Frame& frame, const RTri& t, float b1, float b2) {
  const Material& m = frame.materials[t.material].material;
  const float a = m.opacity;
  return {(m.baseColor.x + b1) * 0.5f * a, (m.baseColor.y + b2) * 0.5f * a, m.baseColor.z * a, a};
}

// A batch that shades its points last to first, as a batch may take them in
// any order, into the places of the points.
void backwardsBatch(const Frame& frame, const RTri* tris, const ShadePoint* points,
                    std::size_t count, vec4* out) {
  for (std::size_t i = count; i-- > 0;)
    out[i] = pointShade(frame, tris[points[i].triangle], points[i].b1, points[i].b2);
}

// Tiles handing their points to a batch give, bit for bit, the picture,
// bloom source and depth of shading point by point, cut into tiles or not:
// over both filters, the sample counts, shared or drawn borders, with glass
// layered deeper than a sample keeps (thousands of blended samples a tile)
// and a fading object whose layers merge.
TEST(RasterTile, BatchedShadingMatchesShadingPointByPoint) {
  const struct {
    std::int32_t filter, ss;
    bool glass, fading, shareBorders;
  } cases[] = {{1, 1, false, false, true}, {1, 2, true, false, true}, {0, 2, false, true, false},
               {1, 2, true, true, true},   {0, 3, true, true, true},  {1, 4, true, false, false},
               {0, 4, false, true, true},  {1, 8, true, true, true}};
  for (const auto& c : cases) {
    auto draw = [&](std::int32_t tileSize, ShadeBatchFn batch) {
      Picture p(60, 44, c.ss);
      p.box = false;
      p.settings.filter = c.filter;
      p.settings.toneMap = 1;
      p.settings.encoding = 0;
      p.tileSize = tileSize;
      p.shareBorders = c.shareBorders && tileSize == 48;
      p.shade = pointShade;
      p.shadeBatch = batch;
      FrameMaterial glow = flat({0.3f, 0.2f, 0.25f});
      glow.bloomGroup = 0;
      glow.material.bloomIntensity = 2;
      p.frame.materials = {glow, flat({0.2f, 0.4f, 0.6f})};
      const auto f = static_cast<float>(c.ss);
      p.add({triangle(0, 9, {3 * f, 2 * f, 57 * f, 9 * f, 20 * f, 41 * f})});
      p.add(quad(1, 10, 23.3f * f, 0, 25.7f * f, 44 * f));
      if (c.glass) {
        // Seven panes over one another, nearest last.
        for (int i = 0; i < 7; ++i) {
          FrameMaterial pane = flat({0.1f * static_cast<float>(i), 0.3f, 0.5f}, 0.3f, true);
          pane.bloomGroup = i % 2 == 0 ? 1 : -1;
          p.frame.materials.push_back(pane);
          const auto m = static_cast<std::uint32_t>(p.frame.materials.size() - 1);
          const float inset = static_cast<float>(i) * 0.7f;
          p.add(quad(m, 8 - 0.5f * static_cast<float>(i), (4 + inset) * f, (5 + inset) * f,
                     (55 - inset) * f, (40 - inset) * f));
        }
      }
      if (c.fading) {
        // Two layers of one fading object crossing a tile border, and a
        // second object with its own key over them.
        for (const std::int32_t ordinal : {1, 2, 3}) {
          FrameMaterial layer = flat({0.6f, 0.1f * static_cast<float>(ordinal), 0.2f}, 0.55f, true);
          layer.material.fade = true;
          layer.objectOrdinal = ordinal;
          layer.objectKey = ordinal == 3 ? 4 : 2;
          p.frame.materials.push_back(layer);
        }
        const auto m = static_cast<std::uint32_t>(p.frame.materials.size() - 3);
        p.add(quad(m, 6, 10.5f * f, 20.5f * f, 50 * f, 30 * f));
        p.add(quad(m + 1, 7, 12 * f, 15 * f, 40 * f, 35 * f));
        p.add({triangle(m + 2, 5, {0, 0, 59 * f, 43 * f, 0, 43 * f})});
      }
      p.run(true);
      return p;
    };
    const Picture pointwise = draw(48, nullptr);
    const Picture batched = draw(48, backwardsBatch);
    const Picture whole = draw(48 * 9, backwardsBatch); // one tile over the picture
    const std::string what = "filter " + std::to_string(c.filter) + " ss " + std::to_string(c.ss) +
                             (c.glass ? " glass" : "") + (c.fading ? " fading" : "") +
                             (c.shareBorders ? " shared" : "");
    EXPECT_EQ(batched.colour, pointwise.colour) << what;
    EXPECT_EQ(batched.bloom, pointwise.bloom) << what;
    EXPECT_EQ(batched.depth, pointwise.depth) << what;
    EXPECT_EQ(batched.colour, whole.colour) << what;
    EXPECT_EQ(batched.depth, whole.depth) << what;
  }
}

// Tiles run on the pool, each resolving its border pixels as soon as the
// neighbours it reads have run, give the picture, bloom source and depth of
// all tiles first and all borders after, on one thread and on all: over
// both filters, the sample counts, shared borders or drawn margins, with
// edges and glass across many tile borders.
TEST(RasterTile, TilesOnThePoolMatchTilesThenBorders) {
  const struct {
    std::int32_t filter, ss;
    bool shareBorders;
  } cases[] = {{1, 1, true}, {1, 2, true}, {0, 2, true},  {1, 3, true},
               {0, 4, true}, {1, 8, true}, {1, 2, false}, {0, 3, false}};
  for (const auto& c : cases)
    for (const std::int32_t threads : {1, 0}) {
      auto draw = [&](std::int32_t poolThreads) {
        Picture p(150, 97, c.ss);
        p.box = false;
        p.settings.filter = c.filter;
        p.settings.toneMap = 1;
        p.settings.encoding = 0;
        p.shareBorders = c.shareBorders;
        p.poolThreads = poolThreads;
        FrameMaterial glow = flat({1, 0.5f, 0.25f});
        glow.bloomGroup = 0;
        glow.material.bloomIntensity = 2;
        p.frame.materials = {glow, flat({0.2f, 0.4f, 1}), flat({0, 1, 0.5f}, 0.5f, true)};
        const auto f = static_cast<float>(c.ss);
        p.add({triangle(0, 2, {3 * f, 2 * f, 147.3f * f, 9 * f, 20 * f, 95.6f * f})});
        for (int i = 0; i < 6; ++i) {
          const float x = 11.7f + 23.1f * static_cast<float>(i);
          p.add(quad(1, 3, x * f, 0, (x + 2.4f) * f, 97 * f));
        }
        p.add(quad(2, 1, 10.5f * f, 20.5f * f, 140 * f, 80 * f));
        p.run(true);
        return p;
      };
      const Picture inTurn = draw(-1);
      const Picture pooled = draw(threads);
      const std::string what = "filter " + std::to_string(c.filter) + " ss " +
                               std::to_string(c.ss) + (c.shareBorders ? " shared" : "") +
                               " threads " + std::to_string(threads);
      EXPECT_EQ(pooled.colour, inTurn.colour) << what;
      EXPECT_EQ(pooled.bloom, inTurn.bloom) << what;
      EXPECT_EQ(pooled.depth, inTurn.depth) << what;
    }
}

// Asking for depth adds the depth picture and changes nothing else, bit for
// bit: over both filters, the sample counts, shared borders or drawn
// margins, with glass and glowing surfaces across tile edges.
TEST(RasterTile, DepthChangesNothingButTheDepth) {
  const struct {
    std::int32_t filter, ss;
    bool shareBorders;
  } cases[] = {{1, 1, true}, {1, 2, true},  {0, 2, false}, {1, 3, true},
               {0, 4, true}, {1, 4, false}, {0, 1, true},  {1, 8, true}};
  for (const auto& c : cases) {
    auto draw = [&](bool depthWanted) {
      Picture p(75, 53, c.ss);
      p.box = false;
      p.settings.filter = c.filter;
      p.settings.toneMap = 1;
      p.settings.encoding = 0;
      p.shareBorders = c.shareBorders;
      p.depthWanted = depthWanted;
      FrameMaterial glow = flat({1, 0.5f, 0.25f});
      glow.bloomGroup = 0;
      glow.material.bloomIntensity = 2;
      p.frame.materials = {glow, flat({0.2f, 0.4f, 1}), flat({0, 1, 0.5f}, 0.5f, true)};
      const auto f = static_cast<float>(c.ss);
      p.add({triangle(0, 2, {3 * f, 2 * f, 72.3f * f, 9 * f, 20 * f, 51.6f * f})});
      p.add(quad(1, 3, 23.3f * f, 0, 25.7f * f, 53 * f));
      p.add(quad(1, 1.5f, 0, 23.9f * f, 75 * f, 24.4f * f));
      p.add(quad(2, 1, 10.5f * f, 20.5f * f, 60 * f, 40 * f));
      p.run(true);
      return p;
    };
    const Picture with = draw(true);
    const Picture without = draw(false);
    const std::string what = "filter " + std::to_string(c.filter) + " ss " + std::to_string(c.ss) +
                             (c.shareBorders ? " shared" : "");
    EXPECT_EQ(without.colour, with.colour) << what;
    EXPECT_EQ(without.bloom, with.bloom) << what;
    EXPECT_EQ(std::count(without.depth.begin(), without.depth.end(), -1.0f),
              static_cast<std::ptrdiff_t>(without.depth.size()))
        << what; // left alone
  }
}

TEST(RasterTile, CancelRaisesTheAbortAndTouchesNothing) {
  Picture p(2, 2, 1);
  p.frame.materials = {flat({1, 1, 1})};
  p.add(quad(0, 2, 0, 0, 2, 2));
  std::vector<float> colour(16, -1);
  std::vector<std::vector<std::uint32_t>> bins{{0, 1}};
  const std::vector<float> filter = resolveFilter(1, 0, true);
  std::atomic<bool> cancel{true}, aborted{false};
  RenderOptions options;
  options.cancel = &cancel;
  TileContext ctx;
  ctx.options = &options;
  ctx.aborted = &aborted;
  ctx.tilesX = 1;
  ctx.margin = 1;
  ctx.frame = &p.frame;
  ctx.tris = &p.tris;
  ctx.bins = &bins;
  ctx.environment = &p.environment;
  ctx.filter = filter.data();
  ctx.colour = colour.data();
  ctx.shade = flatShade;
  rasterTile(ctx, 0);
  EXPECT_TRUE(aborted.load());
  EXPECT_EQ(colour, std::vector<float>(16, -1));
}

} // namespace
} // namespace raster_tile_test
} // namespace tarn::q3d
