#pragma once
// From a frame's world-space triangles to raster triangles for one camera or
// one light: transform to clip space, drop what cannot be seen, clip what
// crosses the near plane or leaves the guard band (4 w), and set each
// survivor up for the exact scan converter. Then the screen tiles each
// raster triangle touches.
//
// Other names for these: `binRasterTris`/`binRasterTrisSubset`
// binTriangles/binPassTriangles.
#include "q3d/frame.h"
#include "q3d/vec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tarn::q3d {

// What the set-up reads while one pass builds its raster triangles.
struct RasterSetupContext {
  const Frame* frame = nullptr;
  const std::vector<vec4>* clip = nullptr; // one clip position per frame vertex
  std::int32_t rasterWidth = 0, rasterHeight = 0;
  bool shadowPass = false;
  // The raster sample whose covering triangles are printed (camera pass
  // only; a column below 0 prints nothing), and where to.
  std::int32_t traceX = -1, traceY = -1;
  std::FILE* trace = stderr;
};

// Fills `out` from clip vertices v0, v1, v2 and says whether the triangle is
// kept: false for a collinear one, a back face that is culled, or one that
// lies between the sample positions along x or y.
bool setupRasterTri(const RasterSetupContext& ctx, std::uint32_t v0, std::uint32_t v1,
                    std::uint32_t v2, std::uint32_t material, bool twoSided, std::size_t triangle,
                    RTri& out);

// Whether some sample position along one axis lies within the span of the
// three coordinates (give or take 1/256) for `samplesPerSide` samples.
bool coversAnySample(std::int32_t samplesPerSide, float c0, float c1, float c2);

// Clears `out` and fills it with the frame's raster triangles in source
// triangle order, the pieces of a clipped triangle in fan order at its
// place; the clipper's new vertices are appended to the frame. `threads`
// goes to parallelFor; the result does not depend on it.
void buildRasterTris(Frame& frame, const mat4& viewProj, std::int32_t rasterWidth,
                     std::int32_t rasterHeight, bool cullBackFaces, std::vector<RTri>& out,
                     bool shadowPass, std::int32_t threads = 0);
// As above with the trace sample of the context instead of the process's.
void buildRasterTris(Frame& frame, const mat4& viewProj, std::int32_t rasterWidth,
                     std::int32_t rasterHeight, bool cullBackFaces, std::vector<RTri>& out,
                     bool shadowPass, std::int32_t threads, std::int32_t traceX,
                     std::int32_t traceY, std::FILE* trace);

// Puts every triangle into each tile (row-major, tilesX × tilesY) its screen
// box grown by `margin` touches; numbers ascend within a tile.
void binRasterTris(const std::vector<RTri>& tris, std::int32_t tileSize, std::int32_t tilesX,
                   std::int32_t tilesY, std::vector<std::vector<std::uint32_t>>& bins,
                   std::int32_t margin);
// The same for the listed triangles, in list order, without margin.
void binRasterTrisSubset(const std::vector<RTri>& tris, const std::vector<std::uint32_t>& which,
                         std::int32_t tileSize, std::int32_t tilesX, std::int32_t tilesY,
                         std::vector<std::vector<std::uint32_t>>& bins);

} // namespace tarn::q3d
