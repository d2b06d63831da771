#include "q3d/shade_sample.h"

#include "core/base/isa.h"
#include "q3d/environment.h"
#include "q3d/raster_math.h"

#include "q3d/half_texels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tarn::q3d {
namespace shade_sample_test {
namespace {

constexpr float pi = 3.14159265358979323846f;

// Texel colours of the test pictures, bytes per channel.
struct Rgb {
  std::uint8_t r, g, b;
};

// A linear picture whose column x has colour columns[x] in every row.
std::shared_ptr<Texture> columnTexture(const std::vector<Rgb>& columns, int rows) {
  auto t = std::make_shared<Texture>();
  t->srgb = false;
  TextureLevel level;
  level.width = static_cast<int>(columns.size());
  level.height = rows;
  for (int y = 0; y < rows; ++y)
    for (const Rgb& c : columns)
      level.pixels.insert(level.pixels.end(), {c.r, c.g, c.b, 255});
  t->levels.push_back(std::move(level));
  return t;
}

// One flat colour per level, level i of size 2^(n−1−i).
std::shared_ptr<Texture> levelTexture(const std::vector<Rgb>& perLevel) {
  auto t = std::make_shared<Texture>();
  t->srgb = false;
  int side = 1 << (perLevel.size() - 1);
  for (const Rgb& c : perLevel) {
    TextureLevel level;
    level.width = level.height = side;
    for (int i = 0; i < side * side; ++i)
      level.pixels.insert(level.pixels.end(), {c.r, c.g, c.b, 255});
    t->levels.push_back(std::move(level));
    side = std::max(side / 2, 1);
  }
  return t;
}

// One triangle in the plane z = 0 facing +z; its weights (0.5, 0.5) put the
// shaded point at the origin, seen from an eye on the +z axis.
struct Plane {
  Frame frame;
  RTri tri;

  Plane() {
    frame.positions = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}};
    frame.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    frame.uvs = {{0, 1}, {1, 1}, {0, 0}};
    frame.cameraPosition = {0, 0, 5};
    frame.specClamp = 0;
    FrameMaterial m;
    m.material.baseColor = {1, 1, 1};
    m.material.roughness = 1;
    m.material.specular = 0;
    frame.materials.push_back(m);
    tri.v0 = 0;
    tri.v1 = 1;
    tri.v2 = 2;
    tri.lod = -20; // level 0 of every picture unless a row says otherwise
  }

  FrameMaterial& material() { return frame.materials[0]; }
  void setUv(vec2 uv) { frame.uvs = {uv, uv, uv}; }

  // A directional light shining straight down the −z axis onto the plane.
  Light& overheadSun(float intensity = pi) {
    Light l;
    l.type = 0;
    l.yaw = 0;
    l.pitch = 0;
    l.intensity = intensity;
    frame.lights.push_back(l);
    return frame.lights.back();
  }

  vec4 shade(const RasterSwitches& s = {}) const { return shadeSample(frame, tri, 0.5f, 0.5f, s); }
};

void expectColour(const vec4& got, const vec4& want, float tolerance, const std::string& row) {
  EXPECT_NEAR(got.x, want.x, tolerance) << row;
  EXPECT_NEAR(got.y, want.y, tolerance) << row;
  EXPECT_NEAR(got.z, want.z, tolerance) << row;
  EXPECT_NEAR(got.w, want.w, tolerance) << row;
}

TEST(ShadeSample, WhiteRoughPlaneUnderLightOfIntensityPiIsExactlyOne) {
  Plane p;
  p.overheadSun();
  const vec4 c = p.shade();
  EXPECT_EQ(c.x, 1.0f);
  EXPECT_EQ(c.y, 1.0f);
  EXPECT_EQ(c.z, 1.0f);
  EXPECT_EQ(c.w, 1.0f);
}

// The eye, the light and the normal all lie on the +z axis, so the reflected
// part is nil (specular 0) and what remains is colour × intensity × fall-off
// × N·L / π.
TEST(ShadeSample, LightFallOffAndCones) {
  struct Row {
    const char* name;
    int type;
    vec3 position;
    float range, pitch, coneAngle, coneSoftness;
    bool enabled;
    float intensity;
    float expected;
  };
  const float nearDist = 0.0005f;
  const float within = std::pow(1.0f - std::pow(nearDist / 0.001f, 4.0f), 2.0f);
  const float cos30 = std::cos(30.0f * pi / 180.0f);
  const float t = (cos30 - 0.5f) / 0.5f;
  const float wideSpot = t * t * (3 - 2 * t);
  const Row rows[] = {
      {"point at 1, range 2",
       1,
       {0, 0, 1},
       2,
       0,
       35,
       0.3f,
       true,
       1,
       (15.0f / 16) * (15.0f / 16) / 1.01f / pi},
      {"point at 1, range 0 counts 0.001", 1, {0, 0, 1}, 0, 0, 35, 0.3f, true, 1, 0},
      {"point within range 0.001",
       1,
       {0, 0, nearDist},
       0,
       0,
       35,
       0.3f,
       true,
       1,
       within / (nearDist * nearDist + 0.01f) / pi},
      {"point on the surface is skipped", 1, {0, 0, 5e-6f}, 2, 0, 35, 0.3f, true, 1, 0},
      {"disabled", 1, {0, 0, 1}, 2, 0, 35, 0.3f, false, 1, 0},
      {"no intensity", 1, {0, 0, 1}, 2, 0, 35, 0.3f, true, 0, 0},
      {"spot along its axis",
       2,
       {0, 0, 1},
       2,
       0,
       35,
       0.3f,
       true,
       1,
       (15.0f / 16) * (15.0f / 16) / 1.01f / pi},
      {"spot pointing sideways", 2, {0, 0, 1}, 2, 90, 35, 0.3f, true, 1, 0},
      {"soft spot 30 degrees off its axis",
       2,
       {0, 0, 1},
       2,
       30,
       60,
       1,
       true,
       1,
       (15.0f / 16) * (15.0f / 16) / 1.01f / pi * wideSpot},
  };
  for (const Row& r : rows) {
    Plane p;
    Light l;
    l.type = r.type;
    l.position = r.position;
    l.range = r.range;
    l.yaw = 0;
    l.pitch = r.pitch;
    l.coneAngle = r.coneAngle;
    l.coneSoftness = r.coneSoftness;
    l.enabled = r.enabled;
    l.intensity = r.intensity;
    p.frame.lights.push_back(l);
    const vec4 c = p.shade();
    const float tol = std::max(1e-6f, r.expected * 1e-5f);
    expectColour(c, {r.expected, r.expected, r.expected, 1}, tol, r.name);
  }
}

TEST(ShadeSample, LightFromBehindTheSurfaceAddsNothing) {
  Plane p;
  p.overheadSun().yaw = 180; // shines along +z, onto the plane's back
  expectColour(p.shade(), {0, 0, 0, 1}, 0, "from below");
}

TEST(ShadeSample, NormalsRows) {
  struct Row {
    const char* name;
    vec3 vertexNormal;
    bool flat;
  };
  const Row rows[] = {
      {"zero normals use +z", {0, 0, 0}, false},
      {"normals against the winding follow the triangle", {0, 0, -1}, false},
      {"flat switch ignores tilted normals", {0.6f, 0, 0.8f}, true},
  };
  Plane reference;
  reference.overheadSun();
  const vec4 want = reference.shade();
  for (const Row& r : rows) {
    Plane p;
    p.overheadSun();
    p.frame.normals = {r.vertexNormal, r.vertexNormal, r.vertexNormal};
    RasterSwitches s;
    s.flatNormals = r.flat;
    expectColour(p.shade(s), want, 1e-6f, r.name);
  }
  // A tilted normal without the switch takes less of the overhead light.
  Plane tilted;
  tilted.overheadSun();
  tilted.frame.normals = {{0.6f, 0, 0.8f}, {0.6f, 0, 0.8f}, {0.6f, 0, 0.8f}};
  EXPECT_LT(tilted.shade().x, want.x * 0.9f);
  // The normals switch paints the normal itself.
  RasterSwitches s;
  s.showNormals = true;
  expectColour(tilted.shade(s), {0.8f, 0.5f, 0.9f, 1}, 1e-6f, "normals as colour");
}

TEST(ShadeSample, BackFaceOfATwoSidedPlaneShadesLikeItsFront) {
  // The same plane seen from below: corners 1 and 2 exchanged, flipped, the
  // eye and the light below it.
  Plane front;
  front.overheadSun();
  front.material().material.specular = 1;
  front.material().material.roughness = 0.4f;
  front.frame.cameraPosition = {0.3f, 0.2f, 5};
  Plane back = front;
  back.frame.cameraPosition = {0.3f, 0.2f, -5};
  back.frame.lights[0].yaw = 180;
  back.tri.v1 = 2;
  back.tri.v2 = 1;
  back.tri.flipped = true;
  expectColour(back.shade(), front.shade(), 1e-6f, "back face");
}

TEST(ShadeSample, NormalMapTiltsTowardsTheMappedAxes) {
  struct Row {
    const char* name;
    Rgb texel;
    float yaw, pitch; // the light comes from (sin yaw cos pitch, sin pitch, cos yaw cos pitch)
    bool bright;
  };
  const Row rows[] = {
      {"flat map, light overhead", {128, 128, 255}, 0, 0, true},
      {"red tilts to +x, light from +x", {255, 128, 128}, 90, 0, true},
      {"red tilts to +x, light overhead", {255, 128, 128}, 0, 0, false},
      {"green tilts to +y (up the picture), light from +y", {128, 255, 128}, 0, 90, true},
      {"green tilts to +y, light from -y", {128, 255, 128}, 0, -90, false},
  };
  for (const Row& r : rows) {
    Plane p;
    p.material().normalMap = columnTexture({r.texel}, 1);
    Light& l = p.overheadSun();
    l.yaw = r.yaw;
    l.pitch = r.pitch;
    const float lum = p.shade().x;
    if (r.bright)
      EXPECT_GT(lum, 0.95f) << r.name;
    else
      EXPECT_LT(lum, 0.05f) << r.name;
  }
}

// Texture coordinates: the picture is lit by a white light that shades the
// white plane to exactly 1 (or read as emission where a row says so), so the
// result is the texel read. Columns red, green, blue, yellow; texel centres
// at u = 0.125, 0.375, 0.625, 0.875.
TEST(ShadeSample, BaseTextureCoordinatesIncludingPictureCards) {
  const auto picture = columnTexture({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}, 2);
  const vec4 red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, black{0, 0, 0, 1};
  struct Row {
    const char* name;
    vec2 uv;
    void (*setup)(FrameMaterial&);
    vec4 expected;
  };
  const Row rows[] = {
      {"texel centre", {0.375f, 0.5f}, [](FrameMaterial&) {}, green},
      {"between two texels", {0.25f, 0.5f}, [](FrameMaterial&) {}, {0.5f, 0.5f, 0, 1}},
      {"uv scale 2 about the centre",
       {0.4375f, 0.5f},
       [](FrameMaterial& m) { m.material.uvScale = 2; },
       green},
      {"uv rotation 180",
       {0.625f, 0.5f},
       [](FrameMaterial& m) { m.material.uvRotation = 180; },
       green},
      {"square card on a 2:1 picture shows its middle",
       {0.25f, 0.5f},
       [](FrameMaterial& m) {
         m.material.fitCover = true;
         m.fitAspect = 1;
       },
       green},
      {"card mirrored in u",
       {0.25f, 0.5f},
       [](FrameMaterial& m) {
         m.material.fitCover = true;
         m.fitAspect = 1;
         m.material.uvFlip = 1;
       },
       blue},
      {"card rotated 180",
       {0.25f, 0.5f},
       [](FrameMaterial& m) {
         m.material.fitCover = true;
         m.fitAspect = 1;
         m.material.uvRotation = 180;
       },
       blue},
      {"card offset in x",
       {0.25f, 0.5f},
       [](FrameMaterial& m) {
         m.material.fitCover = true;
         m.fitAspect = 1;
         m.material.uvOffsetX = 0.5f;
       },
       red},
      {"card with uv scale 2",
       {0.375f, 0.5f},
       [](FrameMaterial& m) {
         m.material.fitCover = true;
         m.fitAspect = 1;
         m.material.uvScale = 2;
       },
       green},
      {"card offset past its picture repeats",
       {0.25f, 0.5f},
       [](FrameMaterial& m) {
         m.material.fitCover = true;
         m.fitAspect = 1;
         m.material.uvOffsetX = 1.5f;
       },
       blue},
      {"clamped card offset past its picture is black",
       {0.25f, 0.5f},
       [](FrameMaterial& m) {
         m.material.fitCover = true;
         m.fitAspect = 1;
         m.material.uvOffsetX = 1.5f;
         m.material.clampTex = true;
       },
       black},
      {"card fit inside its own rectangle",
       {0.75f, 0.5f},
       [](FrameMaterial& m) {
         // The card's texture coordinates run 0.5..1 across it: 0.75 is its
         // middle, which shows the picture's middle.
         m.material.fitCover = true;
         m.fitAspect = 2;
         m.fitMin = {0.5f, 0};
         m.fitMax = {1, 1};
       },
       {0, 0.5f, 0.5f, 1}},
      {"planar card reads the world position",
       {0.9f, 0.9f},
       [](FrameMaterial& m) {
         // Twice as wide as high: a point half a unit left of the middle
         // sits a quarter of the picture's height left of its centre.
         m.material.fitCover = true;
         m.fitAspect = 2;
         m.planarPending = true;
         m.planarOrigin = {0.5f, 0, 0};
         m.planarWidth = 2;
         m.planarHeight = 1;
       },
       green},
      {"fit needs an aspect",
       {0.375f, 0.5f},
       [](FrameMaterial& m) {
         m.material.fitCover = true;
         m.fitAspect = 0;
       },
       green},
      {"placement: half size zooms in",
       {0.4375f, 0.5f},
       [](FrameMaterial& m) { m.material.baseSize = 0.5f; },
       green},
      {"placement: position moves the picture",
       {0.375f, 0.5f},
       [](FrameMaterial& m) { m.material.basePosX = 0.25f; },
       red},
  };
  for (const Row& r : rows) {
    Plane p;
    p.overheadSun();
    p.setUv(r.uv);
    p.material().baseColorMap = picture;
    r.setup(p.material());
    expectColour(p.shade(), r.expected, 2e-5f, r.name);
    // The same texture as emission reads where the base colour does, with no
    // light at all.
    Plane glow;
    glow.setUv(r.uv);
    glow.material().baseColorMap = picture;
    glow.material().emissiveMap = picture;
    glow.material().material.emissive = {1, 1, 1};
    glow.material().material.emissiveStrength = 1;
    r.setup(glow.material());
    const vec4 e = glow.shade();
    expectColour(e, {r.expected.x, r.expected.y, r.expected.z, 1}, 2e-5f,
                 std::string("emission: ") + r.name);
  }
}

// Level 0 is red, level 1 green: the level each slot reads.
TEST(ShadeSample, TextureLevelsFollowUvScaleForTheScaledSlotsOnly) {
  const auto levels = levelTexture({{255, 0, 0}, {0, 255, 0}});
  struct Row {
    const char* name;
    float uvScale, lodBias;
    bool emissive;
    float red;
  };
  // 2 × 2 texels add 0.5 log2(4) = 1 to the triangle's term of −1.
  const Row rows[] = {
      {"base, scale 1", 1, 0, false, 1},
      {"base, scale 2 reads one level down", 2, 0, false, 0},
      {"base, scale 0.5 stays at level 0", 0.5f, 0, false, 1},
      {"base, level bias 1", 1, 1, false, 0},
      {"emission ignores the scale", 2, 0, true, 1},
      {"emission follows the bias", 1, 1, true, 0},
  };
  for (const Row& r : rows) {
    Plane p;
    p.tri.lod = -1;
    p.material().material.uvScale = r.uvScale;
    if (r.emissive) {
      p.material().emissiveMap = levels;
      p.material().material.emissive = {1, 1, 1};
      p.material().material.emissiveStrength = 1;
    } else {
      p.overheadSun();
      p.material().baseColorMap = levels;
    }
    RasterSwitches s;
    s.lodBias = r.lodBias;
    const vec4 c = p.shade(s);
    EXPECT_NEAR(c.x, r.red, 2e-5f) << r.name;
    EXPECT_NEAR(c.y, 1 - r.red, 2e-5f) << r.name;
  }
}

TEST(ShadeSample, OpacityByMaterialKind) {
  struct Row {
    const char* name;
    bool transparent, fade, flipped;
    float opacity, specular, coverage;
    vec4 expected;
  };
  // With specular 0 the white probe shades to 1; with specular 1 glass at
  // normal incidence reflects F0 = 0.08 of what passes it.
  const Row rows[] = {
      {"opaque ignores opacity", false, false, false, 0.3f, 0, 1, {1, 1, 1, 1}},
      {"fading at 0 is transparent black", true, true, false, 0, 0, 1, {0, 0, 0, 0}},
      {"fading at 0.5", true, true, false, 0.5f, 0, 1, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"fading ignores coverage", true, true, false, 0.5f, 0, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"glass without reflection", true, false, false, 0.5f, 0, 1, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"glass coverage scales all",
       true,
       false,
       false,
       0.5f,
       0,
       0.5f,
       {0.25f, 0.25f, 0.25f, 0.25f}},
  };
  for (const Row& r : rows) {
    Plane p;
    p.overheadSun();
    p.material().transparent = r.transparent;
    p.material().material.fade = r.fade;
    p.material().material.opacity = r.opacity;
    p.material().material.specular = r.specular;
    p.material().material.coverage = r.coverage;
    expectColour(p.shade(), r.expected, 1e-6f, r.name);
  }
  // Glass that reflects is more opaque than its opacity, from the front only.
  Plane glass;
  glass.overheadSun();
  glass.material().transparent = true;
  glass.material().material.opacity = 0.5f;
  glass.material().material.specular = 1;
  EXPECT_NEAR(glass.shade().w, 0.5f + 0.5f * 0.08f, 1e-6f);
  glass.tri.flipped = true; // seen from inside
  glass.tri.v1 = 2;
  glass.tri.v2 = 1;
  EXPECT_NEAR(glass.shade().w, 0.5f, 1e-6f);
}

// Repeatable numbers in [0, 1) from a seed, 24 bits each.
std::function<float()> uniformFrom(std::uint32_t seed) {
  return [seed]() mutable {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
}

// An orthographic map over x, y in −1..1 with the depth straight from z.
ShadowMap flatMap(int size, float depth) {
  ShadowMap m;
  m.size = size;
  m.depth.assign(static_cast<std::size_t>(size) * size, depth);
  m.texelWorld = 0.01f;
  return m;
}

TEST(ShadowMapFactor, LookupRows) {
  struct Row {
    const char* name;
    vec3 point; // in map space: texel f = ((x + 1) / 2) × 4 − 0.5
    float softness, strength;
    bool perspective;
    float occluderDepth; // of texel (1, 1); every other texel is empty
    bool occludeAll;
    bool fadeOnly; // the occluder is a fading caster of opacity 0.25
    float expected;
  };
  const Row rows[] = {
      {"on the occluded texel", {-0.25f, -0.25f, 0.5f}, 0, 1, false, 0, false, false, 0},
      {"between two texels", {0, -0.25f, 0.5f}, 0, 1, false, 0, false, false, 0.5f},
      {"between four texels", {0, 0, 0.5f}, 0, 1, false, 0, false, false, 0.75f},
      {"orthographic bias keeps a close surface lit",
       {-0.25f, -0.25f, 0.5f},
       0,
       1,
       false,
       0.4995f,
       false,
       false,
       1},
      {"perspective bias is smaller", {-0.25f, -0.25f, 0.5f}, 0, 1, true, 0.4995f, false, false, 0},
      {"strength mixes towards lit",
       {-0.25f, -0.25f, 0.5f},
       0,
       0.25f,
       false,
       0,
       false,
       false,
       0.75f},
      {"outside the map is lit", {1.5f, 0, 0.5f}, 0, 1, false, 0, true, false, 1},
      {"beyond the far plane is lit", {0, 0, 1.5f}, 0, 1, false, 0, true, false, 1},
      {"texels past the edge count lit", {-1, -0.25f, 0.5f}, 0, 1, false, 0, true, false, 0.5f},
      {"wide softness inside an occluded map", {0, 0, 0.5f}, 1, 1, false, 0, true, false, 0},
      {"fading caster lets 0.75 through",
       {-0.25f, -0.25f, 0.5f},
       0,
       1,
       false,
       0,
       false,
       true,
       0.75f},
  };
  for (const Row& r : rows) {
    ShadowMap m = flatMap(4, r.occludeAll ? 0.0f : 1e30f);
    m.perspective = r.perspective;
    if (r.fadeOnly) {
      m.hasFade = true;
      m.fx0 = m.fy0 = 0;
      m.fw = m.fh = 4;
      m.fadeDepth.assign(16, 1e30f);
      m.fadeAmount.assign(16, 0);
      m.fadeDepth[1 + 1 * 4] = r.occluderDepth;
      m.fadeAmount[1 + 1 * 4] = 0.25f;
    } else if (!r.occludeAll) {
      m.depth[1 + 1 * 4] = r.occluderDepth;
    }
    Light l;
    l.shadowSoftness = r.softness;
    l.shadowStrength = r.strength;
    EXPECT_NEAR(shadowMapFactor(m, r.point, l), r.expected, 1e-6f) << r.name;
  }
}

// Soft lookups anywhere on a map of scattered occluders, including its last
// rows and columns, add up the weights of the texels that see the light
// (texels past the edge count lit) exactly as a plain sum over the lookup's
// footprint does.
TEST(ShadowMapFactor, SoftLookupsMatchAPlainSumOverTheFootprint) {
  const int size = 16;
  ShadowMap m = flatMap(size, 1e30f);
  auto next = uniformFrom(11u);
  for (float& d : m.depth)
    if (next() < 0.4f) d = next(); // occluders at depths 0..1
  const float z = 0.5f, zb = z - 1.5e-3f;
  auto plain = [&](float fx, float fy, float rad) {
    const int x0 = static_cast<int>(std::floor(fx - rad)),
              x1 = static_cast<int>(std::ceil(fx + rad));
    const int y0 = static_cast<int>(std::floor(fy - rad)),
              y1 = static_cast<int>(std::ceil(fy + rad));
    float lit = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const bool inside = x >= 0 && x < size && y >= 0 && y < size;
        const bool shadowed = inside && zb > m.depth[static_cast<std::size_t>(y) * size + x];
        lit += shadowed ? 0.0f : shadowWeight(fx, rad, x) * shadowWeight(fy, rad, y);
      }
    return lit;
  };
  int blocked = 0;
  for (float rad : {0.0f, 0.5f, 1.0f, 1.5f})
    for (int i = 0; i < 200; ++i) {
      // Texel positions from −0.5 to size − 0.5, so edges and corners come up.
      const float fx = next() * size - 0.5f, fy = next() * size - 0.5f;
      const vec3 point{(fx + 0.5f) / size * 2 - 1, (fy + 0.5f) / size * 2 - 1, z};
      const float mapX = ((point.x + 1) / 2) * size - 0.5f,
                  mapY = ((point.y + 1) / 2) * size - 0.5f;
      Light l;
      l.shadowSoftness = rad;
      const float want = plain(mapX, mapY, rad);
      if (want < 0.999f) ++blocked;
      EXPECT_NEAR(shadowMapFactor(m, point, l), want, 2e-6f)
          << "rad " << rad << " at " << mapX << ", " << mapY;
    }
  EXPECT_GT(blocked, 200) << "the lookups must meet occluders";
}

// Lookups of every radius, inside the map and over its edges, give in every
// form exactly the bits of the texels' weights added one by one in row
// order and scaled by the strength, whichever way the lookup takes.
TEST(ShadowMapFactor, LookupsAddTheirTexelsInRowOrderInEveryForm) {
  const int size = 24;
  ShadowMap m = flatMap(size, 1e30f);
  auto next = uniformFrom(23u);
  for (float& d : m.depth)
    if (next() < 0.5f) d = next();
  m.depth[5] = std::numeric_limits<float>::quiet_NaN(); // a damaged texel counts as lit
  const float z = 0.5f, zb = z - 1.5e-3f;
  auto inRowOrder = [&](float fx, float fy, float rad, float strength) {
    const int x0 = static_cast<int>(std::floor(fx - rad)),
              x1 = static_cast<int>(std::ceil(fx + rad));
    const int y0 = static_cast<int>(std::floor(fy - rad)),
              y1 = static_cast<int>(std::ceil(fy + rad));
    float lit = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const bool inside = x >= 0 && x < size && y >= 0 && y < size;
        const bool shadowed = inside && zb > m.depth[static_cast<std::size_t>(y) * size + x];
        const float w = shadowWeight(fy, rad, y) * shadowWeight(fx, rad, x);
        if (w > 0 && !shadowed) lit += w;
      }
    return 1.0f + (lit - 1.0f) * std::clamp(strength, 0.0f, 1.0f);
  };
  struct Row {
    float rad, strength;
  };
  const Row rows[] = {{0, 1}, {0.005f, 1}, {0.5f, 1}, {1, 1}, {1, 0.3f}, {1.5f, 1}, {2.5f, 0.8f}};
  for (core::Isa isa : core::availableIsas()) {
    core::IsaForTesting form(isa);
    for (const Row& r : rows)
      for (int i = 0; i < 300; ++i) {
        const float fx = next() * (size + 2) - 1.5f, fy = next() * (size + 2) - 1.5f;
        const vec3 point{(fx + 0.5f) / size * 2 - 1, (fy + 0.5f) / size * 2 - 1, z};
        if (!(std::fabs(point.x) <= 1 && std::fabs(point.y) <= 1)) continue;
        const float mapX = ((point.x + 1) / 2) * size - 0.5f,
                    mapY = ((point.y + 1) / 2) * size - 0.5f;
        Light l;
        l.shadowSoftness = r.rad;
        l.shadowStrength = r.strength;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(shadowMapFactor(m, point, l)),
                  std::bit_cast<std::uint32_t>(inRowOrder(mapX, mapY, r.rad, r.strength)))
            << core::isaName(isa) << ", rad " << r.rad << " at " << mapX << ", " << mapY;
      }
  }
}

// A softness far past any the interface offers (a project file may hold
// any) reads like the largest lookup instead of looping over millions of
// texels per sample.
TEST(ShadowMapFactor, HugeSoftnessReadsLikeTheLargestLookup) {
  ShadowMap m = flatMap(64, 1e30f);
  for (std::size_t i = 0; i < m.depth.size(); i += 3)
    m.depth[i] = 0.1f;
  const vec3 point{0.1f, -0.2f, 0.5f};
  Light largest;
  largest.shadowSoftness = 32;
  const float want = shadowMapFactor(m, point, largest);
  EXPECT_LT(want, 1.0f);
  for (float softness : {1e6f, 1e30f, std::numeric_limits<float>::infinity()}) {
    Light l;
    l.shadowSoftness = softness;
    EXPECT_EQ(shadowMapFactor(m, point, l), want) << softness;
  }
}

TEST(ShadowMapFactor, PointBehindTheLightOrMapWithoutDepthIsLit) {
  ShadowMap m = flatMap(4, 0);
  m.viewProj.m[15] = 0; // w = 0 for every point
  Light l;
  EXPECT_EQ(shadowMapFactor(m, {0, 0, 0.5f}, l), 1.0f);
  ShadowMap pending = flatMap(4, 0);
  pending.depth.clear();
  EXPECT_EQ(shadowMapFactor(pending, {0, 0, 0.5f}, l), 1.0f);
}

TEST(ShadowWeight, WeightsOfAnyLookupSumToOne) {
  for (float rad : {0.0f, 0.005f, 0.3f, 1.0f, 2.5f}) {
    for (float f : {0.0f, 0.3f, 1.5f, 7.25f, -2.6f}) {
      const int lo = static_cast<int>(std::floor(f - rad));
      const int hi = static_cast<int>(std::ceil(f + rad));
      float sum = 0;
      for (int i = lo; i <= hi; ++i) {
        const float w = shadowWeight(f, rad, i);
        EXPECT_GE(w, 0.0f);
        sum += w;
      }
      EXPECT_NEAR(sum, 1.0f, 1e-5f) << "rad " << rad << " f " << f;
      // Nothing outside the texels the lookup visits.
      EXPECT_EQ(shadowWeight(f, rad, lo - 1), 0.0f);
      EXPECT_EQ(shadowWeight(f, rad, hi + 1), 0.0f);
    }
  }
}

TEST(ShadowPush, GrowsWithSoftnessAndGrazingLight) {
  struct Row {
    float softness, nDotL, expected;
  };
  const Row rows[] = {{1, 1, 0.025f}, {1, 0, 0.055f}, {-3, 1, 0.015f}, {0, 2, 0.015f}};
  for (const Row& r : rows) {
    Light l;
    l.shadowSoftness = r.softness;
    const vec3 push = shadowPush({0, 0, 1}, 0.01f, l, r.nDotL);
    EXPECT_NEAR(push.z, r.expected, 1e-7f);
    EXPECT_EQ(push.x, 0.0f);
  }
}

TEST(ShadeSample, ShadowMapsOfSingleLightsAndCubeFaces) {
  auto occluding = std::make_shared<ShadowMap>(flatMap(64, 0));
  const float lit = (15.0f / 16) * (15.0f / 16) / 1.01f / pi; // the point light at 1, range 2
  struct Row {
    const char* name;
    int lightType;
    int singleMap; // -1 none
    int cubeFace;  // -1 none
    bool noShadow;
    float strength;
    float expected; // times the unshadowed light
  };
  const Row rows[] = {
      {"sun with an occluding map", 0, 0, -1, false, 1, 0},
      {"the switch turns shadows off", 0, 0, -1, true, 1, 1},
      {"strength 0.25", 0, 0, -1, false, 0.25f, 0.75f},
      {"point light without faces", 1, -1, -1, false, 1, 1},
      {"point light's face towards the point (-z)", 1, -1, 5, false, 1, 0},
      {"point light's other face (+z)", 1, -1, 4, false, 1, 1},
      {"point light's face -x", 1, -1, 1, false, 1, 1},
  };
  for (const Row& r : rows) {
    Plane p;
    Light& l = p.overheadSun(r.lightType == 0 ? pi : 1);
    l.type = r.lightType;
    l.position = {0, 0, 1};
    l.range = 2;
    l.shadowStrength = r.strength;
    if (r.singleMap >= 0) p.frame.shadowMaps = {occluding};
    if (r.cubeFace >= 0) {
      p.frame.cubeShadowMaps.resize(1);
      p.frame.cubeShadowMaps[0][static_cast<std::size_t>(r.cubeFace)] = occluding;
    }
    RasterSwitches s;
    s.noShadow = r.noShadow;
    const float full = r.lightType == 0 ? 1.0f : lit;
    EXPECT_NEAR(p.shade(s).x, full * r.expected, 1e-5f) << r.name;
  }
}

TEST(ShadeSample, TrianglesOutsideTheFrameShadeTransparentBlack) {
  Plane p;
  p.overheadSun();
  p.tri.v2 = 7;
  expectColour(p.shade(), {0, 0, 0, 0}, 0, "vertex outside");
  Plane q;
  q.tri.material = 3;
  expectColour(q.shade(), {0, 0, 0, 0}, 0, "material outside");
}

// A lit, shadowed and textured scene shaded in every instruction-set form
// this processor runs gives the portable form's bits at random points:
// every light kind with its maps (bytes and half floats), the environment,
// the material kinds and the diagnostic switches; batches of any size give
// the same bits again.
TEST(ShadeSample, EveryInstructionSetFormAndBatchShadesTheSameBits) {
  auto picture = [](bool srgb, int seed, int width = 32, int height = 32) {
    auto t = std::make_shared<Texture>();
    t->srgb = srgb;
    TextureLevel level;
    level.width = width;
    level.height = height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        level.pixels.insert(level.pixels.end(),
                            {static_cast<std::uint8_t>((x * 37 + seed * 11) % 256),
                             static_cast<std::uint8_t>((y * 53 + seed * 29) % 256),
                             static_cast<std::uint8_t>((x * y + seed) % 256),
                             static_cast<std::uint8_t>(128 + (x ^ y) * 4)});
    t->levels.push_back(std::move(level));
    t->buildMips();
    return t;
  };
  Frame f;
  FrameMaterial textured;
  textured.material.roughness = 0.6f;
  textured.baseColorMap = picture(true, 1);
  textured.normalMap = picture(false, 2);
  textured.metalRoughMap = picture(false, 3);
  FrameMaterial glass = textured;
  glass.transparent = true;
  glass.material.opacity = 0.4f;
  glass.material.coverage = 0.8f;
  FrameMaterial fading;
  fading.transparent = true;
  fading.material.fade = true;
  fading.material.opacity = 0.7f;
  fading.material.metallic = 1;
  fading.emissiveMap = textured.baseColorMap;
  fading.baseColorMap = textured.baseColorMap;
  fading.material.emissive = {1, 0.5f, 0.25f};
  fading.material.emissiveStrength = 2;
  fading.material.clampTex = true;
  fading.material.basePosX = 0.2f;
  fading.material.baseRot = 15;
  FrameMaterial plain;
  plain.material.metallic = 0.3f;
  plain.material.specular = 0.7f;
  // Every map read at the material's UV, turned and scaled, the base clipped
  // to the picture (UVs reach 2) and shown through a matte.
  FrameMaterial mapped = textured;
  mapped.material.uvScale = 1.5f;
  mapped.material.uvRotation = 20;
  mapped.material.clampTex = true;
  mapped.material.normalScale = 0.6f;
  mapped.material.occlusionStrength = 0.7f;
  mapped.material.emissive = {0.3f, 0.2f, 0.1f};
  mapped.material.emissiveStrength = 1.5f;
  mapped.emissiveMap = mapped.baseColorMap;
  mapped.occlusionMap = picture(false, 4);
  mapped.roughnessMap = picture(false, 5, 24, 20); // sides that wrap by remainder
  mapped.metallicMap = picture(false, 6, 7, 3);
  mapped.matteMap = picture(false, 7);
  mapped.material.matteXf = {0.6f, 0, 0, 0.5f, 0, 0.6f, 0, 0.5f, 0, 0, 0, 1};
  mapped.material.matteOutside = 0.25f;
  mapped.transparent = true; // so the matte's coverage shows
  FrameMaterial ownEmission = plain;
  ownEmission.emissiveMap = picture(true, 8);
  ownEmission.material.emissive = {1, 1, 1};
  ownEmission.transparent = true;
  ownEmission.material.opacity = 0.5f;
  ownEmission.material.uvScale = 0.7f; // so scaled and unscaled levels differ
  ownEmission.material.emissiveStrength = 1;
  FrameMaterial mirror = plain; // reads the sharp environment level
  mirror.material.roughness = 0.05f;
  mirror.material.metallic = 0.9f;
  // A picture card fitted by its aspect, mirrored, turned, scaled, moved and
  // clipped, glowing with its own picture.
  FrameMaterial card = textured;
  card.material.fitCover = true;
  card.fitAspect = 1.6f;
  card.fitMin = {0.2f, 0.1f};
  card.fitMax = {1.8f, 1.9f};
  card.material.uvFlip = 1;
  card.material.uvRotation = 10;
  card.material.uvScale = 1.2f;
  card.material.uvOffsetX = 0.1f;
  card.material.uvOffsetY = -0.05f;
  card.material.clampTex = true;
  card.emissiveMap = card.baseColorMap;
  card.material.emissive = {0.5f, 0.5f, 0.5f};
  // A picture projected along the floor, placed within its frame.
  FrameMaterial projected = plain;
  projected.baseColorMap = picture(true, 9, 40, 24);
  projected.material.fitCover = true;
  projected.fitAspect = 0.8f;
  projected.planarPending = true;
  projected.planarOrigin = {-0.5f, -0.5f, 0};
  projected.planarHeight = 0.7f;
  projected.material.uvFlip = 2;
  projected.material.basePosY = 0.1f;
  projected.material.baseSize = 0.8f;
  // An unlit card whose picture is half floats, brighter than white in
  // places, glowing where it lies.
  FrameMaterial glowing = plain;
  glowing.material.baseColor = {0, 0, 0};
  glowing.material.metallic = 0;
  glowing.material.specular = 0;
  glowing.baseColorMap = testing::halfChain(32, 16, [](int l, int x, int y, int c) {
    return c == 3 ? float((x + y) % 4) / 3.0f : float((x * 7 + y * 3 + c + l) % 23) / 5.0f;
  });
  glowing.emissiveMap = glowing.baseColorMap;
  glowing.material.emissive = {1, 1, 1};
  glowing.material.emissiveStrength = 1;
  f.materials = {textured,    glass,  fading, plain,     mapped,
                 ownEmission, mirror, card,   projected, glowing};
  // A floor of 8 × 8 quads cycling through the materials, under a card;
  // a few vertices without a usable normal or with one along the floor.
  auto grid = [&](float x0, float size, float z, int n) {
    const auto first = static_cast<std::uint32_t>(f.positions.size());
    for (int r = 0; r <= n; ++r)
      for (int c = 0; c <= n; ++c) {
        const vec3 q{x0 + size * c / n, x0 + size * r / n, z + 0.05f * ((r + c) % 3)};
        f.positions.push_back(q);
        const int kind = (r * 5 + c) % 13;
        f.normals.push_back(kind == 4   ? vec3{0, 0, 0}
                            : kind == 7 ? normalize(vec3{1, 0.2f, 0.04f}) // grazing the face
                                        : normalize(vec3{0.1f * (c % 2), -0.1f * (r % 3), 1}));
        f.uvs.push_back({static_cast<float>(c) / n * 2, static_cast<float>(r) / n * 2});
        f.boundsMin = {std::min(f.boundsMin.x, q.x), std::min(f.boundsMin.y, q.y),
                       std::min(f.boundsMin.z, q.z)};
        f.boundsMax = {std::max(f.boundsMax.x, q.x), std::max(f.boundsMax.y, q.y),
                       std::max(f.boundsMax.z, q.z)};
      }
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const auto a = first + static_cast<std::uint32_t>(r * (n + 1) + c);
        const auto b = a + static_cast<std::uint32_t>(n + 1);
        f.indices.insert(f.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
        const auto m = static_cast<std::uint32_t>((r + 2 * c) % f.materials.size());
        f.triMaterial.insert(f.triMaterial.end(), {m, m});
      }
  };
  grid(-1, 2, 0, 8);
  grid(-0.3f, 0.6f, 0.5f, 2);
  Light sun;
  sun.yaw = 20;
  sun.pitch = 10;
  sun.shadowSoftness = 1;
  Light spot;
  spot.type = 2;
  spot.position = {0.5f, 0.4f, 3};
  spot.yaw = 0;
  spot.pitch = 0;
  spot.coneAngle = 40;
  spot.shadowSoftness = 2.5f;
  Light point;
  point.type = 1;
  point.position = {-0.4f, 0.2f, 1.5f};
  point.shadowSoftness = 0;
  point.size = 0;
  Light sharp; // hard shadows, partly lit
  sharp.yaw = -30;
  sharp.pitch = 25;
  sharp.intensity = 1;
  sharp.shadowSoftness = 0;
  sharp.shadowStrength = 0.6f;
  f.lights = {sun, spot, point, sharp};
  f.cameraPosition = {0.2f, -1.5f, 3};
  f.samplesPerSide = 2;
  EnvLevel sky;
  sky.width = 32;
  sky.height = 16;
  for (int i = 0; i < 32 * 16; ++i)
    sky.pixels.push_back({0.2f + (i % 7) * 0.1f, 0.3f + (i % 5) * 0.2f, 0.5f + (i % 3) * 0.3f});
  f.environment = buildIBL(sky);
  f.envRotation = 0.3f;
  for (int li = 0; li < 2; ++li) {
    auto map = makeShadowMap(f, li, 128, -1);
    rasterShadowMap(f, *map, nullptr);
    f.shadowMaps.push_back(map);
  }
  f.shadowMaps.push_back(nullptr);
  f.cubeShadowMaps.resize(3);
  for (int face = 0; face < 6; ++face) {
    auto map = makeShadowMap(f, 2, 64, face);
    rasterShadowMap(f, *map, nullptr);
    f.cubeShadowMaps[2][static_cast<std::size_t>(face)] = map;
  }
  f.shadowMaps.push_back(makeShadowMap(f, 3, 128, -1));
  rasterShadowMap(f, *f.shadowMaps[3], nullptr);
  std::vector<RTri> tris;
  for (std::size_t t = 0; t * 3 < f.indices.size(); ++t) {
    RTri r;
    r.v0 = f.indices[t * 3];
    r.v1 = f.indices[t * 3 + 1];
    r.v2 = f.indices[t * 3 + 2];
    r.material = f.triMaterial[t];
    r.lod = -3.5f + static_cast<float>(t % 9);
    r.normalVariance = 0.01f * static_cast<float>(t % 3);
    r.normalSpread = 0.01f * static_cast<float>(t % 3);
    r.flipped = t % 11 == 0;
    tris.push_back(r);
  }
  // Triangles whose vertex or material lies outside the frame.
  RTri lost = tris[3];
  lost.v1 = static_cast<std::uint32_t>(f.positions.size() + 4);
  tris.push_back(lost);
  lost = tris[5];
  lost.material = static_cast<std::uint32_t>(f.materials.size());
  tris.push_back(lost);
  f.specClamp = 0.6f;
  struct Switches {
    const char* name;
    RasterSwitches s;
  };
  std::vector<Switches> switchRows(6);
  switchRows[0].name = "as set";
  switchRows[1].name = "no shadows";
  switchRows[1].s.noShadow = true;
  switchRows[2].name = "no environment";
  switchRows[2].s.noEnvironment = true;
  switchRows[3].name = "flat normals, no specular widening";
  switchRows[3].s.flatNormals = true;
  switchRows[3].s.noSpecAa = true;
  switchRows[4].name = "normals shown";
  switchRows[4].s.showNormals = true;
  switchRows[5].name = "lod bias";
  switchRows[5].s.lodBias = 1.7f;
  auto next = uniformFrom(5u);
  std::vector<ShadePoint> points;
  for (int i = 0; i < 400; ++i) {
    float b1 = next(), b2 = next();
    if (b1 + b2 > 1) {
      b1 = 1 - b1;
      b2 = 1 - b2;
    }
    points.push_back(
        {static_cast<std::uint32_t>(next() * static_cast<float>(tris.size())), b1, b2});
  }
  auto bits = [](const vec4& v) {
    return std::array<std::uint32_t, 4>{
        std::bit_cast<std::uint32_t>(v.x), std::bit_cast<std::uint32_t>(v.y),
        std::bit_cast<std::uint32_t>(v.z), std::bit_cast<std::uint32_t>(v.w)};
  };
  // Batches of ragged sizes, so every batch width and remainder is met.
  const std::size_t batchSizes[] = {1, 3, 8, 13, 16, 5, 64, 2};
  // The same scene with maps that have no fade layers (only opaque casters),
  // whose usual lookups take the fixed 4 × 4 block.
  Frame solid = f;
  for (auto& map : solid.shadowMaps)
    if (map) {
      auto copy = std::make_shared<ShadowMap>(*map);
      copy->hasFade = false;
      copy->fadeDepth.clear();
      copy->fadeAmount.clear();
      map = copy;
    }
  // The same scene with the last corners missing their normals and UVs,
  // which a batch fills lane by lane rather than reading them together.
  Frame partial = solid;
  partial.normals.resize(partial.positions.size() * 2 / 3);
  partial.uvs.resize(partial.positions.size() / 2);
  const std::pair<const char*, const Frame*> scenes[] = {
      {"fading casters", &f}, {"opaque casters", &solid}, {"corners without normals", &partial}};
  for (const auto& [sceneName, frame] : scenes)
    for (const Switches& row : switchRows) {
      std::vector<std::array<std::uint32_t, 4>> portable;
      {
        core::IsaForTesting form(core::Isa::Portable);
        for (const ShadePoint& p : points)
          portable.push_back(bits(shadeSample(*frame, tris[p.triangle], p.b1, p.b2, row.s)));
      }
      for (core::Isa isa : core::availableIsas()) {
        core::IsaForTesting form(isa);
        for (std::size_t i = 0; i < points.size(); ++i) {
          const ShadePoint& p = points[i];
          EXPECT_EQ(bits(shadeSample(*frame, tris[p.triangle], p.b1, p.b2, row.s)), portable[i])
              << sceneName << ", " << row.name << ", form " << core::isaName(isa) << ", point "
              << i;
        }
        std::vector<vec4> batched(points.size(), vec4{-1, -1, -1, -1});
        for (std::size_t first = 0, b = 0; first < points.size(); ++b) {
          const std::size_t n =
              std::min(batchSizes[b % std::size(batchSizes)], points.size() - first);
          shadeSamples(*frame, tris.data(), points.data() + first, n, batched.data() + first,
                       row.s);
          first += n;
        }
        for (std::size_t i = 0; i < points.size(); ++i)
          EXPECT_EQ(bits(batched[i]), portable[i]) << sceneName << ", " << row.name << ", form "
                                                   << core::isaName(isa) << ", batched point " << i;
      }
    }
  // Weights that are NaN, infinite or huge read nothing outside the frame's
  // pictures and maps and shade in a batch as they do alone (any NaN for NaN).
  const float broken[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -1e20f, 1e20f};
  std::vector<ShadePoint> odd;
  for (std::size_t t = 0; t < tris.size(); t += 5)
    for (const float b : broken) {
      odd.push_back({static_cast<std::uint32_t>(t), b, 0.25f});
      odd.push_back({static_cast<std::uint32_t>(t), 0.25f, b});
    }
  auto alike = [](float a, float b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  };
  for (const auto& [sceneName, frame] : scenes)
    for (core::Isa isa : core::availableIsas()) {
      core::IsaForTesting form(isa);
      std::vector<vec4> batched(odd.size());
      shadeSamples(*frame, tris.data(), odd.data(), odd.size(), batched.data(), RasterSwitches{});
      for (std::size_t i = 0; i < odd.size(); ++i) {
        const vec4 alone =
            shadeSample(*frame, tris[odd[i].triangle], odd[i].b1, odd[i].b2, RasterSwitches{});
        EXPECT_TRUE(alike(batched[i].x, alone.x) && alike(batched[i].y, alone.y) &&
                    alike(batched[i].z, alone.z) && alike(batched[i].w, alone.w))
            << sceneName << ", form " << core::isaName(isa) << ", odd point " << i;
      }
    }
}

} // namespace
} // namespace shade_sample_test
} // namespace tarn::q3d
