/*
 * Turns indexed triangles into scan-conversion records and sorts their numbers into screen tiles.
 * buildRasterTris transforms the vertices and tests the triangles in parallel chunks; triangles
 * inside the clip planes go straight through setupRasterTri, the rest wait for a serial merge that
 * clips them and sets up the pieces. The chunks are merged in order, so the output follows source
 * order whatever the threads do. The merge grows the frame's vertex arrays together with the clip
 * positions, and the records index those grown arrays. Binning runs afterwards on the finished
 * list and stores indices into it, so reordering that list invalidates the bins.
 */
#include "q3d/raster_tris.h"

#include "q3d/parallel.h"
#include "q3d/raster_math.h"
#include "q3d/raster_switches.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarn::q3d {
namespace {

// Vertices or triangles per parallel task. It changes only how the work is divided, because the
// chunks are merged in order.
constexpr std::int32_t chunkSize = 8192;
// In multiples of w: 4 lets x/w run from -4 to 4, so on a raster 1000 wide an unclipped corner
// lands between -1500 and 2500. Triangles that merely cross the screen edge thus need no clipping.
constexpr float guardBand = 4.0f;

// Rounds to the 1/256 grid on which coversAnySample also works: 10.3 becomes 2637/256 =
// 10.30078125. A float holds such steps exactly up to 65536.
float snap256(float v) {
  return std::round(v * 256.0f) / 256.0f;
}

// Integer division truncates towards zero, which is wrong for coordinates left of the origin: -1 /
// 256 gives 0, and the correction makes it -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
  return -floorDiv(-a, b);
}

// Gives a zero value past the end, so a frame without normals, texture coordinates or triangle
// materials can still be set up.
template <class T> T at(const std::vector<T>& list, std::uint32_t i) {
  return i < list.size() ? list[i] : T{};
}

// Prints the triangle if the trace sample's centre lies inside it, with 0.001 of slack on the edge
// functions. It runs before culling and before the corner swap, so the winding may be either way:
// all three edge values must then be on the side that the sign of the area gives.
void printTrace(const RasterSetupContext& ctx, const RTri& t, std::size_t triangle, float area,
                bool twoSided) {
  const double px = ctx.traceX + 0.5, py = ctx.traceY + 0.5;
  static constexpr int edgeA[3] = {1, 2, 0};
  static constexpr int edgeB[3] = {2, 0, 1};
  bool allAbove = true, allBelow = true;
  for (int k = 0; k < 3; ++k) {
    const double xa = t.sx[edgeA[k]], ya = t.sy[edgeA[k]];
    const double xb = t.sx[edgeB[k]], yb = t.sy[edgeB[k]];
    const double e = (ya - yb) * px + (xb - xa) * py + (xa * yb - ya * xb);
    allAbove = allAbove && e >= -0.001;
    allBelow = allBelow && e <= 0.001;
  }
  if (!(area > 0 ? allAbove : allBelow)) return;
  const char* facing = area >= 0 ? "front" : (twoSided ? "BACK(two-sided)" : "BACK-CULLED");
  const vec3 p0 = at(ctx.frame->positions, t.v0);
  const vec3 n0 = at(ctx.frame->normals, t.v0);
  std::fprintf(ctx.trace,
               "[sample %d,%d] tri %zu mat %u area %.5f %s scr=(%.3f,%.3f)(%.3f,%.3f)(%.3f,%.3f) "
               "w=(%.4f %.4f %.4f) wpos0=(%.4f %.4f %.4f) n0=(%.2f %.2f %.2f)\n",
               ctx.traceX, ctx.traceY, triangle, t.material, static_cast<double>(area), facing,
               static_cast<double>(t.sx[0]), static_cast<double>(t.sy[0]),
               static_cast<double>(t.sx[1]), static_cast<double>(t.sy[1]),
               static_cast<double>(t.sx[2]), static_cast<double>(t.sy[2]),
               static_cast<double>(1.0f / t.iw[0]), static_cast<double>(1.0f / t.iw[1]),
               static_cast<double>(1.0f / t.iw[2]), static_cast<double>(p0.x),
               static_cast<double>(p0.y), static_cast<double>(p0.z), static_cast<double>(n0.x),
               static_cast<double>(n0.y), static_cast<double>(n0.z));
}

// The clipper's vertex: clip position, then world position, normal and
// texture coordinate, all interpolated together.
struct ClipVertex {
  // 0-3 clip position, 4-6 world position, 7-9 normal, 10-11 texture coordinate. buildRasterTris
  // packs and unpacks by these indices.
  float v[12];
};

// Zero or more means inside. Each value is linear in the clip position, which lets clipPolygon
// find the crossing by plain interpolation. The inside test in buildRasterTris spells out the same
// five planes, so the two have to change together.
float planeValue(const ClipVertex& c, int plane) {
  const float x = c.v[0], y = c.v[1], z = c.v[2], w = c.v[3];
  switch (plane) {
  case 0:
    return z + w;
  case 1:
    return guardBand * w - x;
  case 2:
    return guardBand * w + x;
  case 3:
    return guardBand * w - y;
  default:
    return guardBand * w + y;
  }
}

// Sutherland-Hodgman against the near plane and the four guard-band planes.
std::vector<ClipVertex> clipPolygon(std::vector<ClipVertex> poly) {
  std::vector<ClipVertex> next;
  for (int plane = 0; plane < 5 && poly.size() >= 3; ++plane) {
    next.clear();
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
      const ClipVertex& p = poly[i];
      const ClipVertex& r = poly[(i + 1) % n];
      const float dp = planeValue(p, plane), dr = planeValue(r, plane);
      // Pushing the inside corner before the crossing keeps the polygon's winding, on which the
      // later facing test depends.
      if (dp >= 0) next.push_back(p);
      if ((dp >= 0) != (dr >= 0)) {
        // The signs differ here, so the divisor cannot be zero. With dp = 3 and dr = -1, t is
        // 0.75. A corner exactly on the plane gives t = 0 and a duplicate vertex, whose fan piece
        // without area setupRasterTri rejects.
        const float t = dp / (dp - dr);
        ClipVertex c;
        for (int k = 0; k < 12; ++k)
          c.v[k] = p.v[k] + t * (r.v[k] - p.v[k]);
        next.push_back(c);
      }
    }
    poly.swap(next);
  }
  if (poly.size() < 3) poly.clear();
  return poly;
}

// One task's result. Each deferred entry holds how many triangles the chunk had kept before it,
// and the source triangle to clip. If triangles 0 and 1 are kept, 2 is deferred and 3 is kept, the
// entry is (2, 2) and the merge puts the pieces of 2 between the second and third kept ones.
struct Chunk {
  std::vector<RTri> tris;
  std::vector<std::pair<std::size_t, std::uint32_t>> deferred;
};

// A material number outside the list counts as single-sided.
bool twoSidedFor(const Frame& frame, std::uint32_t material, bool cullBackFaces) {
  return !cullBackFaces ||
         (material < frame.materials.size() && frame.materials[material].doubleSided);
}

} // namespace

// Works in whole 1/256 units, where sample k of a row sits at 256 k + o + 128. The constants 129
// and 127 widen the span by one unit on both sides. With one sample per side, a span of 100 to 140
// gives first = last = 0 and is hit; 130 to 140 gives first = 1, last = 0 and falls between
// samples.
bool coversAnySample(std::int32_t samplesPerSide, float c0, float c1, float c2) {
  const std::int64_t a = std::llround(c0 * 256.0f);
  const std::int64_t b = std::llround(c1 * 256.0f);
  const std::int64_t c = std::llround(c2 * 256.0f);
  const std::int64_t lo = std::min({a, b, c}), hi = std::max({a, b, c});
  const std::int32_t n = std::max(std::min(samplesPerSide, 8), 1);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int64_t o = samplesPerSide <= 1 ? 0 : sampleOffset(samplesPerSide, i);
    const std::int64_t first = ceilDiv(lo - o - 129, 256);
    const std::int64_t last = floorDiv(hi - o - 127, 256);
    if (last >= first) return true;
  }
  return false;
}

bool setupRasterTri(const RasterSetupContext& ctx, std::uint32_t v0, std::uint32_t v1,
                    std::uint32_t v2, std::uint32_t material, bool twoSided, std::size_t triangle,
                    RTri& out) {
  const Frame& frame = *ctx.frame;
  const std::vector<vec4>& clip = *ctx.clip;
  out = RTri{};
  out.v0 = v0;
  out.v1 = v1;
  out.v2 = v2;
  out.material = material;
  const std::uint32_t vs[3] = {v0, v1, v2};
  const float width = static_cast<float>(ctx.rasterWidth);
  const float height = static_cast<float>(ctx.rasterHeight);
  for (int k = 0; k < 3; ++k) {
    const vec4& c = clip[vs[k]];
    // The two x guard planes together imply w >= 0 for what arrives here, so the floor matters for
    // a w of exactly zero.
    out.iw[k] = 1.0f / std::max(c.w, 1e-9f);
    out.sx[k] = snap256((c.x * out.iw[k] + 1.0f) * 0.5f * width);
    out.sy[k] = snap256((c.y * out.iw[k] + 1.0f) * 0.5f * height);
    out.zw[k] = c.z * out.iw[k];
  }
  // Twice the signed area, taken from the snapped corners so that it agrees with what is
  // rasterized. Positive means front-facing.
  float area = (out.sy[2] - out.sy[0]) * (out.sx[1] - out.sx[0]) -
               (out.sx[2] - out.sx[0]) * (out.sy[1] - out.sy[0]);

  if (!ctx.shadowPass && ctx.traceX >= 0 && ctx.trace)
    printTrace(ctx, out, triangle, area, twoSided);

  // Written as a negated comparison so that a NaN area is rejected as well.
  if (!(std::fabs(area) >= 1e-12f)) return false;
  // Back faces that stay are turned round so that the area is positive from here on. Every
  // per-corner value has to swap with its corner; flipped remembers the turn. The shadow pass
  // keeps back faces whatever the material says.
  if (area < 0) {
    if (!twoSided && !ctx.shadowPass) return false;
    std::swap(out.v1, out.v2);
    std::swap(out.sx[1], out.sx[2]);
    std::swap(out.sy[1], out.sy[2]);
    std::swap(out.zw[1], out.zw[2]);
    std::swap(out.iw[1], out.iw[2]);
    out.flipped = true;
    area = -area;
  }
  out.area = area;

  const std::int32_t ss = ctx.shadowPass ? 1 : frame.samplesPerSide;
  // An early rejection for each axis alone: a triangle that passes both may still cover no sample.
  if (!coversAnySample(ss, out.sx[0], out.sx[1], out.sx[2]) ||
      !coversAnySample(ss, out.sy[0], out.sy[1], out.sy[2]))
    return false;

  // The plane of 1/w, from the snapped positions in double precision.
  const double x0 = out.sx[0], y0 = out.sy[0];
  // 1/w is linear across the screen, so 1/w = A x + B y + C is solved from the two edge
  // differences by Cramer's rule. Corners (0,0), (10,0), (0,10) with 1/w of 1, 0.5, 1 give g =
  // 100, A = -0.05, B = 0, C = 1, and at x = 10 that returns 0.5.
  const double dx1 = out.sx[1] - x0, dy1 = out.sy[1] - y0;
  const double dx2 = out.sx[2] - x0, dy2 = out.sy[2] - y0;
  const double di1 = static_cast<double>(out.iw[1]) - out.iw[0];
  const double di2 = static_cast<double>(out.iw[2]) - out.iw[0];
  double g = dx1 * dy2 - dy1 * dx2;
  // g is the doubled area again, now in double precision; the floor keeps the divisions finite
  // should it come out as zero where the float area did not.
  if (std::fabs(g) < 1e-30) g = 1e-30;
  out.planeA = (dy2 * di1 - dy1 * di2) / g;
  out.planeB = (dx1 * di2 - dx2 * di1) / g;
  out.planeC = out.iw[0] - out.planeA * x0 - out.planeB * y0;

  // The shadow pass leaves lod, normalVariance and normalSpread at their defaults.
  if (ctx.shadowPass) return true;

  const vec2 t0 = at(frame.uvs, out.v0), t1 = at(frame.uvs, out.v1), t2 = at(frame.uvs, out.v2);
  const float uvArea = std::fabs((t1.x - t0.x) * (t2.y - t0.y) - (t2.x - t0.x) * (t1.y - t0.y));
  // Half the log of the area ratio is the log of texture-coordinate length per sample, and
  // log2(ss) turns that into per pixel. Both areas are doubled, so the factor cancels: uvArea 1,
  // area 65536 and ss 2 give -8 + 1 = -7. Texture size is not included, and the floors keep the
  // logs finite when texture coordinates are missing.
  out.lod = 0.5f * std::log2(std::max(uvArea, 1e-12f) / std::max(area, 1e-6f)) +
            std::log2(static_cast<float>(std::max(ss, 1)));

  const vec3 n0 = at(frame.normals, out.v0), n1 = at(frame.normals, out.v1),
             n2 = at(frame.normals, out.v2);
  // Dividing by the doubled area turns the edge differences below into the screen gradients of the
  // corner weights; the factor ss makes them per pixel. Three equal normals give zero, as the
  // differences sum to zero.
  const float v = static_cast<float>(std::max(ss, 1)) / area;
  const vec3 dndx =
      (n0 * (out.sy[1] - out.sy[2]) + n1 * (out.sy[2] - out.sy[0]) + n2 * (out.sy[0] - out.sy[1])) *
      v;
  const vec3 dndy =
      (n0 * (out.sx[2] - out.sx[1]) + n1 * (out.sx[0] - out.sx[2]) + n2 * (out.sx[1] - out.sx[0])) *
      v;
  const float gg = dot(dndx, dndx) + dot(dndy, dndy);
  // A squared change of 0.04 per pixel gives a variance of 0.01 and a spread of 0.2.
  out.normalVariance = std::min(1.0f, gg / 4.0f);
  out.normalSpread = std::sqrt(gg);
  return true;
}

void buildRasterTris(Frame& frame, const mat4& viewProj, std::int32_t rasterWidth,
                     std::int32_t rasterHeight, bool cullBackFaces, std::vector<RTri>& out,
                     bool shadowPass, std::int32_t threads) {
  const RasterSwitches& s = rasterSwitches();
  buildRasterTris(frame, viewProj, rasterWidth, rasterHeight, cullBackFaces, out, shadowPass,
                  threads, s.sampleX, s.sampleY, stderr);
}

void buildRasterTris(Frame& frame, const mat4& viewProj, std::int32_t rasterWidth,
                     std::int32_t rasterHeight, bool cullBackFaces, std::vector<RTri>& out,
                     bool shadowPass, std::int32_t threads, std::int32_t traceX,
                     std::int32_t traceY, std::FILE* trace) {
  out.clear();
  // One or two leftover indices at the end are ignored.
  const std::size_t triCount = frame.indices.size() / 3;
  out.reserve(triCount);
  const std::size_t vertexCount = frame.positions.size();

  std::vector<vec4> clip(vertexCount);
  // Rounds up, so 8193 vertices make two chunks and none make zero. Each task writes only its own
  // range of clip.
  const auto vertexChunks = static_cast<std::int32_t>((vertexCount + chunkSize - 1) / chunkSize);
  parallelFor(
      vertexChunks,
      [&](std::int32_t c) {
        const std::size_t end = std::min(vertexCount, static_cast<std::size_t>(c + 1) * chunkSize);
        for (std::size_t i = static_cast<std::size_t>(c) * chunkSize; i < end; ++i)
          clip[i] = viewProj * vec4(frame.positions[i], 1.0f);
      },
      threads);

  RasterSetupContext ctx;
  ctx.frame = &frame;
  // Points at the vector itself rather than its data, so it stays valid when the merge appends
  // clip positions and the storage moves.
  ctx.clip = &clip;
  ctx.rasterWidth = rasterWidth;
  ctx.rasterHeight = rasterHeight;
  ctx.shadowPass = shadowPass;
  ctx.traceX = traceX;
  ctx.traceY = traceY;
  ctx.trace = trace;

  const auto triChunks = static_cast<std::int32_t>((triCount + chunkSize - 1) / chunkSize);
  std::vector<Chunk> chunks(static_cast<std::size_t>(triChunks));
  parallelFor(
      triChunks,
      [&](std::int32_t c) {
        Chunk& chunk = chunks[static_cast<std::size_t>(c)];
        const std::size_t end = std::min(triCount, static_cast<std::size_t>(c + 1) * chunkSize);
        for (std::size_t t = static_cast<std::size_t>(c) * chunkSize; t < end; ++t) {
          const std::uint32_t ia = frame.indices[3 * t], ib = frame.indices[3 * t + 1],
                              ic = frame.indices[3 * t + 2];
          if (ia >= vertexCount || ib >= vertexCount || ic >= vertexCount) continue;
          const vec4 p[3] = {clip[ia], clip[ib], clip[ic]};
          // The first five flags drop a triangle only if all its corners are beyond the same
          // plane; corners outside different planes may still span the screen. There is no
          // far-plane test.
          bool behind = true, right = true, left = true, above = true, below = true, inside = true;
          for (const vec4& q : p) {
            behind = behind && q.z + q.w < 0;
            right = right && q.x > q.w;
            left = left && q.x < -q.w;
            above = above && q.y > q.w;
            below = below && q.y < -q.w;
            inside = inside && q.z + q.w >= 0 && guardBand * q.w - q.x >= 0 &&
                     guardBand * q.w + q.x >= 0 && guardBand * q.w - q.y >= 0 &&
                     guardBand * q.w + q.y >= 0;
          }
          if (behind || right || left || above || below) continue;
          if (inside) {
            const std::uint32_t material = at(frame.triMaterial, static_cast<std::uint32_t>(t));
            RTri r;
            if (setupRasterTri(ctx, ia, ib, ic, material,
                               twoSidedFor(frame, material, cullBackFaces), t, r))
              chunk.tris.push_back(r);
          } else {
            chunk.deferred.emplace_back(chunk.tris.size(), static_cast<std::uint32_t>(t));
          }
        }
      },
      threads);

  // The merge runs here alone: clipping appends vertices to the frame.
  for (Chunk& chunk : chunks) {
    // How many of the chunk's kept triangles are already in out.
    std::size_t moved = 0;
    for (const auto& [position, t] : chunk.deferred) {
      for (; moved < position; ++moved)
        out.push_back(chunk.tris[moved]);
      std::vector<ClipVertex> poly(3);
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t i = frame.indices[3 * static_cast<std::size_t>(t) + k];
        const vec4& c = clip[i];
        const vec3 p = frame.positions[i];
        const vec3 n = at(frame.normals, i);
        const vec2 uv = at(frame.uvs, i);
        poly[static_cast<std::size_t>(k)] = {
            {c.x, c.y, c.z, c.w, p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y}};
      }
      poly = clipPolygon(std::move(poly));
      if (poly.empty()) continue;
      // The pieces refer to vertices from here on; frame.indices keeps its old contents, so only
      // the raster triangles know the new ones.
      const auto base = static_cast<std::uint32_t>(frame.positions.size());
      // Keep the per-vertex arrays in step even when a frame came without
      // normals or texture coordinates.
      frame.normals.resize(frame.positions.size());
      frame.uvs.resize(frame.positions.size());
      for (const ClipVertex& v : poly) {
        frame.positions.push_back({v.v[4], v.v[5], v.v[6]});
        frame.normals.push_back({v.v[7], v.v[8], v.v[9]});
        frame.uvs.push_back({v.v[10], v.v[11]});
        // clip has to grow in step with positions, since setupRasterTri uses one index for both.
        clip.push_back({v.v[0], v.v[1], v.v[2], v.v[3]});
      }
      const std::uint32_t material = at(frame.triMaterial, t);
      const bool twoSided = twoSidedFor(frame, material, cullBackFaces);
      // A fan round the first vertex: five vertices give (0,1,2), (0,2,3), (0,3,4), all wound like
      // the source triangle, so culling treats them alike.
      for (std::uint32_t k = 2; k < poly.size(); ++k) {
        RTri r;
        if (setupRasterTri(ctx, base, base + k - 1, base + k, material, twoSided, t, r))
          out.push_back(r);
      }
    }
    for (; moved < chunk.tris.size(); ++moved)
      out.push_back(chunk.tris[moved]);
  }
}

namespace {

// The box is rounded outwards and clamped to the grid: with tiles of 48, x from 40 to 100 and a
// margin of 2 give 38 to 102 and columns 0 to 2. Division truncates towards zero, so a box ending
// at -5 still enters column 0, while one ending at -60 gives -1 and an empty loop.
void binOne(const RTri& t, std::uint32_t number, std::int32_t tileSize, std::int32_t tilesX,
            std::int32_t tilesY, std::vector<std::vector<std::uint32_t>>& bins, float margin) {
  const float m = margin;
  const auto x0 = static_cast<std::int64_t>(std::floor(std::min({t.sx[0], t.sx[1], t.sx[2]}) - m));
  const auto x1 = static_cast<std::int64_t>(std::ceil(std::max({t.sx[0], t.sx[1], t.sx[2]}) + m));
  const auto y0 = static_cast<std::int64_t>(std::floor(std::min({t.sy[0], t.sy[1], t.sy[2]}) - m));
  const auto y1 = static_cast<std::int64_t>(std::ceil(std::max({t.sy[0], t.sy[1], t.sy[2]}) + m));
  const std::int64_t c0 = std::max<std::int64_t>(0, x0 / tileSize);
  const std::int64_t c1 = std::min<std::int64_t>(tilesX - 1, x1 / tileSize);
  const std::int64_t r0 = std::max<std::int64_t>(0, y0 / tileSize);
  const std::int64_t r1 = std::min<std::int64_t>(tilesY - 1, y1 / tileSize);
  for (std::int64_t r = r0; r <= r1; ++r)
    for (std::int64_t c = c0; c <= c1; ++c)
      bins[static_cast<std::size_t>(r * tilesX + c)].push_back(number);
}

void resetBins(std::vector<std::vector<std::uint32_t>>& bins, std::int32_t tilesX,
               std::int32_t tilesY) {
  bins.resize(static_cast<std::size_t>(std::max(tilesX, 0)) *
              static_cast<std::size_t>(std::max(tilesY, 0)));
  // Clearing keeps each bin's storage for the next pass.
  for (auto& b : bins)
    b.clear();
}

} // namespace

void binRasterTris(const std::vector<RTri>& tris, std::int32_t tileSize, std::int32_t tilesX,
                   std::int32_t tilesY, std::vector<std::vector<std::uint32_t>>& bins,
                   std::int32_t margin) {
  resetBins(bins, tilesX, tilesY);
  // Also keeps binOne from dividing by a zero tile size.
  if (tileSize <= 0 || bins.empty()) return;
  for (std::size_t i = 0; i < tris.size(); ++i)
    binOne(tris[i], static_cast<std::uint32_t>(i), tileSize, tilesX, tilesY, bins,
           static_cast<float>(margin));
}

void binRasterTrisSubset(const std::vector<RTri>& tris, const std::vector<std::uint32_t>& which,
                         std::int32_t tileSize, std::int32_t tilesX, std::int32_t tilesY,
                         std::vector<std::vector<std::uint32_t>>& bins) {
  resetBins(bins, tilesX, tilesY);
  if (tileSize <= 0 || bins.empty()) return;
  // The bins receive the number in tris, not the place in the list. Numbers out of range are
  // skipped, and one listed twice is entered twice.
  for (const std::uint32_t i : which)
    if (i < tris.size()) binOne(tris[i], i, tileSize, tilesX, tilesY, bins, 0.0f);
}

} // namespace tarn::q3d
