/*
 * Makes the extruded meshes of texts and shapes and keeps finished ones for reuse. textMesh and
 * shapeMesh hash their parameters, look in a cache and on a miss build the mesh and store it. The
 * text build lays glyphs out line by line as united rings, growing the builder's box over all of
 * them, and only then extrudes one part per glyph with a shared profile. The shape build extrudes
 * a single outline instead. Meshes are shared and constant, so dropping a cache entry leaves those
 * in use alive.
 */
#include "q3d/text_mesh.h"

#include "q3d/band.h"
#include "q3d/clip.h"
#include "q3d/curves.h"
#include "q3d/extrude.h"
#include "q3d/font_files.h"
#include "q3d/glyph_part.h"
#include "q3d/hash_mix.h"
#include "q3d/mesh_builder.h"
#include "q3d/shape_outline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace tarn::q3d {

namespace {

// Text and shape meshes are large: a scene repeats the same few.
constexpr std::size_t kCacheLimit = 48;

using hashing::mix;

std::uint64_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

std::uint64_t signedBits(std::int32_t v) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// Each call takes the lock for itself, and nothing is locked while a mesh is built. Two threads
// that miss the same key both build it, and the later put replaces the earlier mesh, which its
// holders keep.
struct MeshCache {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<const Mesh>> map;

  std::shared_ptr<const Mesh> find(std::uint64_t key) {
    std::lock_guard lock(mutex);
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
  }
  void put(std::uint64_t key, const std::shared_ptr<const Mesh>& mesh) {
    std::lock_guard lock(mutex);
    // Tested before inserting: the map grows to 49 entries, and the next put empties it and leaves
    // 1.
    if (map.size() > kCacheLimit) map.clear();
    map[key] = mesh;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return map.size();
  }
};

MeshCache& textCache() {
  static MeshCache c;
  return c;
}

MeshCache& shapeCache() {
  static MeshCache c;
  return c;
}

bool debugOn() {
  return std::getenv("Q3D_DEBUG") != nullptr;
}

void extendBox(Builder& b, const PathsD& paths) {
  for (const PathD& p : paths)
    for (const PointD& pt : p) {
      b.uvMin = {std::min(b.uvMin.x, float(pt.x)), std::min(b.uvMin.y, float(pt.y)), 0};
      b.uvMax = {std::max(b.uvMax.x, float(pt.x)), std::max(b.uvMax.y, float(pt.y)), 0};
    }
}

// UTF-8 without validation: a lead byte with enough bytes left takes its
// continuation bytes as they are; any other byte stands for itself.
std::vector<std::int32_t> codepoints(const std::string& line) {
  std::vector<std::int32_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    std::size_t extra = 0;
    std::int32_t c = b;
    // A two-byte example: C3 A9 gives 0xC3 & 0x1F = 3, then 3 · 64 + 0x29 = 233, which is é.
    if ((b & 0xE0) == 0xC0) {
      extra = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      c = b & 0x07;
    }
    if (extra > 0 && n - i - 1 >= extra) {
      for (std::size_t k = 1; k <= extra; ++k)
        c = (c << 6) | (s[i + k] & 0x3F);
      out.push_back(c);
      i += extra + 1;
    } else {
      out.push_back(b);
      i += 1;
    }
  }
  return out;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char ch : text) {
    if (ch == '\n')
      lines.emplace_back();
    else if (ch != '\r')
      lines.back().push_back(ch);
  }
  return lines;
}

// The rings are already scaled and placed in the text. The word number counts through the whole
// text and does not restart at a new line.
struct LaidGlyph {
  PathsD rings;
  std::int32_t word = 0;
  std::int32_t line = 0;
};

// The profile of a text whose glyphs get a rim of width o around a
// bevelled face: the rim rises from inset -o to the glyph's outline, then
// the face bevel rises to the front while moving inward.
std::vector<ProfileRing> rimProfile(const TextParams& params, const BevelSetup& bevel, double o) {
  const double v = bevel.halfDepth, I = bevel.width;
  double e = bevel.bevelDepth;
  // Keeps the face bevel to half of v at most: v = 1 with a bevel depth of 0.8 gives e = 0.5, and
  // the rim then rises to v - e = 0.5.
  if (v < 2 * e) e = v / 2;
  const double N = std::max(double(params.size), 0.001) * 1e-4;
  // For size 1 and o = 0.05, N is 0.0001 and d is 0.0499; after shifting by -o the junction lies
  // at -0.0001, just outside the outline.
  const double d = o - N;
  const int n = params.bevelSegments < 2 ? 1 : params.bevelSegments;
  const int kind = params.bevelProfile;
  // Rim rings are measured in the rim's own insets (0 at its outer edge),
  // so d is where the rim meets the ring just outside the outline. A rim
  // wider than d is cut there; the cut must be found in the rim's own
  // insets, or its last rings land inside the outline and the profile folds
  // back on itself, leaving no band between rim and face.
  auto rimRing = [&](double t) { return profileRing(kind, t, I, e, v - e); };
  auto shifted = [&](ProfileRing r) {
    r.inset -= o;
    return r;
  };
  // A rim ring closer than N to the junction ring would make a band
  // narrower than the mesher can resolve: the junction ring replaces it.
  std::vector<ProfileRing> rings;
  for (int i = 0; i <= n; ++i) {
    const ProfileRing r = rimRing(i * (1.0 / n));
    if (r.inset > d - N) break;
    rings.push_back(shifted(r));
  }
  if (I <= d) {
    rings.push_back({-N, v - e, 0, 1});
  } else {
    double lo = 0, hi = 1;
    // Halves the range of t 40 times, to about 1e-12, keeping hi on the side that reached d; this
    // relies on insets that grow with t. The ring found there supplies the cut's height, and its
    // inset is then set to exactly -N.
    for (int k = 0; k < 40; ++k) {
      const double mid = (lo + hi) / 2;
      if (d <= rimRing(mid).inset)
        hi = mid;
      else
        lo = mid;
    }
    ProfileRing last = rimRing(hi);
    last.inset = -N;
    rings.push_back(last);
  }
  for (const ProfileRing& r : makeProfile(kind, params.bevelSegments, I, e, v))
    rings.push_back(r);
  return rings;
}

} // namespace

std::uint64_t fnvKey(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (char ch : s) {
    if (ch == '\0') break;
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001B3ull;
  }
  return h;
}

// The cache compares nothing but this key, so a field that affects buildTextMesh must be mixed in
// here; otherwise a change to it would return the old mesh.
std::uint64_t hashTextParams(const TextParams& p) {
  std::uint64_t h = fnvKey(p.text);
  h = mix(h, fnvKey(p.font));
  h = mix(h, bits(p.size));
  h = mix(h, bits(p.depth));
  h = mix(h, bits(p.bevelWidth));
  h = mix(h, bits(p.bevelDepth));
  h = mix(h, signedBits(p.bevelSegments));
  h = mix(h, signedBits(p.bevelProfile));
  h = mix(h, bits(p.midExpand));
  h = mix(h, bits(p.tracking));
  h = mix(h, bits(p.lineSpacing));
  h = mix(h, signedBits(p.align));
  return h;
}

std::uint64_t hashShapeParams(const ShapeParams& s, const TextParams& p) {
  std::uint64_t h = mix(0x5348415045ull, signedBits(s.type)); // "SHAPE"
  if (s.type == 6) {
    h = mix(h, fnvKey(s.svgPath));
    std::error_code ec;
    const auto when = std::filesystem::last_write_time(s.svgPath, ec);
    // An edited file gets a new key through its write time. If the time cannot be read, the key
    // rests on the path and the parameters.
    if (!ec) h = mix(h, static_cast<std::uint64_t>(when.time_since_epoch().count()));
  }
  for (float f : {s.width, s.height, s.roundness, s.starInner, s.arrowNotch, s.triApex, p.depth,
                  p.bevelWidth, p.bevelDepth})
    h = mix(h, bits(f));
  for (std::int32_t v : {s.starPoints, s.sides, p.bevelSegments, p.bevelProfile})
    h = mix(h, signedBits(v));
  return h;
}

std::shared_ptr<const Mesh> buildShapeMesh(const ShapeParams& shape, const TextParams& params) {
  const PathsD outline = shapeOutline(shape);
  if (outline.empty()) return std::make_shared<const Mesh>();
  if (debugOn()) {
    std::size_t points = 0;
    for (const PathD& p : outline)
      points += p.size();
    std::fprintf(stderr, "[shape] type %d outline vertices %zu (paths %zu)\n", shape.type, points,
                 outline.size());
  }
  Builder builder;
  extendBox(builder, outline);
  const BevelSetup bevel = bevelSetup(params);
  unmatchedBandVertexCount = 0;
  float size = std::max(shape.width, shape.height);
  if (!(size > 1e-4f)) size = 1e-4f;
  buildGlyphParts(builder, outline, bevel.profile, bevel.bevelled, bevel.halfDepth, size);
  return finishMesh(builder);
}

std::shared_ptr<const Mesh> buildTextMesh(const TextParams& params) {
  const Font* font = params.text.empty() ? nullptr : fontByName(params.font);
  if (!font || !font->ok) return std::make_shared<const Mesh>();
  // Scene units per font unit: size 2 with 1000 units per em gives 0.002, so an advance of 500
  // moves the pen by 1.
  const double w = double(params.size) / font->unitsPerEm;
  const double lineHeight =
      double(font->lineGap + font->ascent - font->descent) * w * double(params.lineSpacing);
  const double trackUnits = double(params.tracking) * font->unitsPerEm;
  const std::vector<std::string> lines = splitLines(params.text);
  const auto lineCount = static_cast<double>(lines.size());

  Builder builder;
  std::vector<LaidGlyph> glyphs;
  std::int32_t word = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const std::vector<std::int32_t> cps = codepoints(lines[li]);
    // Centres the block of lines on y = 0. With two lines of height 1, ascent 0.8 and descent -0.2
    // after scaling, the baselines are 0.2 and -0.8, so the text spans 1 to -1.
    const double y = (lineCount - 1) * lineHeight * 0.5 -
                     double(font->ascent + font->descent) * 0.5 * w - double(li) * lineHeight;
    double width = 0;
    for (std::size_t k = 0; k < cps.size(); ++k) {
      const double kern = k == 0 ? 0.0 : double(kernAdvance(*font, cps[k - 1], cps[k]));
      // Must add up the same kerning, advance and tracking as the drawing loop below, or centred
      // and right-aligned lines would be off. The tracking after the last glyph counts too.
      width += (double(glyphShape(*font, cps[k]).advance) + kern + trackUnits) * w;
    }
    double pen = params.align == 1 ? -width / 2 : params.align == 2 ? -width : 0.0;
    bool inWord = false;
    for (std::size_t k = 0; k < cps.size(); ++k) {
      const std::int32_t c = cps[k];
      if (k > 0) pen += double(kernAdvance(*font, cps[k - 1], c)) * w;
      const Glyph g = glyphShape(*font, c);
      if (c == ' ' || c == '\t') {
        // Only the first blank after a word ends it, so runs of blanks count no empty words. With
        // "to be" on one line and "or" on the next, the letters get words 0, 0, 1, 1, 2, 2.
        if (inWord) ++word;
        inWord = false;
      } else if (!g.vertices.empty() && !g.missing) {
        PathsD rings;
        glyphRings(g.vertices, w, pen, y, rings);
        PathsD united = unionPaths(rings);
        if (!united.empty()) {
          extendBox(builder, united);
          glyphs.push_back({std::move(united), word, static_cast<std::int32_t>(li)});
        }
        inWord = true;
      }
      pen += (double(g.advance) + trackUnits) * w;
    }
    if (inWord) ++word;
  }

  const BevelSetup bevel = bevelSetup(params);
  const double o = params.midExpand > 0 ? double(params.midExpand) : 0.0;
  // Widening takes one of two routes: a bevelled text gets a rim in its profile, while an
  // unbevelled one has its rings inflated just before the part is built.
  const std::vector<ProfileRing> profile =
      bevel.bevelled && o > 1e-6 ? rimProfile(params, bevel, o) : bevel.profile;
  unmatchedBandVertexCount = 0;
  const double size = std::max(double(params.size), 1e-4);
  Mesh& m = builder.mesh;
  for (std::size_t gi = 0; gi < glyphs.size(); ++gi) {
    LaidGlyph& g = glyphs[gi];
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    for (const PathD& p : g.rings)
      for (const PointD& pt : p) {
        minX = std::min(minX, pt.x);
        minY = std::min(minY, pt.y);
        maxX = std::max(maxX, pt.x);
        maxY = std::max(maxY, pt.y);
      }
    // The four lists grow together, so one index names the same glyph in all of them. The pivot is
    // the middle of the glyph's own box, taken before any inflating.
    m.partPivots.push_back({float((minX + maxX) / 2), float((minY + maxY) / 2), 0});
    m.partGlyph.push_back(static_cast<std::int32_t>(gi));
    m.partWord.push_back(g.word);
    m.partLine.push_back(g.line);
    builder.glyphIndex = static_cast<std::int32_t>(gi);
    if (!bevel.bevelled && o > 1e-6) g.rings = unionPaths(inflatePaths(g.rings, o));
    buildGlyphPart(builder, g.rings, profile, bevel.bevelled, bevel.halfDepth, size);
  }
  if (debugOn())
    std::fprintf(stderr, "[textmesh] '%s': %zu glyphs, %d band vertices without ring match\n",
                 params.text.c_str(), glyphs.size(), unmatchedBandVertexCount);
  return finishMesh(builder);
}

std::shared_ptr<const Mesh> textMesh(const TextParams& params) {
  const std::uint64_t key = hashTextParams(params);
  if (auto hit = textCache().find(key)) return hit;
  std::shared_ptr<const Mesh> mesh = buildTextMesh(params);
  textCache().put(key, mesh);
  return mesh;
}

std::shared_ptr<const Mesh> shapeMesh(const ShapeParams& shape, const TextParams& params) {
  const std::uint64_t key = hashShapeParams(shape, params);
  if (auto hit = shapeCache().find(key)) return hit;
  std::shared_ptr<const Mesh> mesh = buildShapeMesh(shape, params);
  shapeCache().put(key, mesh);
  return mesh;
}

// Counts texts only; shapes have their own cache, so filling one does not empty the other.
std::size_t textMeshCacheSize() {
  return textCache().size();
}

std::size_t shapeMeshCacheSize() {
  return shapeCache().size();
}

} // namespace tarn::q3d
