#pragma once
// Pictures between the work-texture convention (RGBA32Float, premultiplied,
// linear light) and what processor-side effects work on: display-encoded
// pixels, straight or premultiplied, rows from the top or the bottom, in
// plain float arrays.
#include "gpu/wgpu.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

class WorkTextures;

// Conversion modes: 0 linear premultiplied → display premultiplied,
// 1 → display straight, 2 display premultiplied → linear premultiplied,
// 3 display straight → linear premultiplied, 4 (or any other) unchanged.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The one pass that converts between the encodings, flips rows and keeps
// only a rectangle.
class DisplayConvert {
public:
  explicit DisplayConvert(gpu::Context& context);
  ~DisplayConvert();
  DisplayConvert(const DisplayConvert&) = delete;
  DisplayConvert& operator=(const DisplayConvert&) = delete;

  // Destination pixels inside the source's size are written; with keep.w > 0
  // everything outside the keep rectangle becomes transparent black.
  void encode(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
              const wgpu::Texture& destination, int mode, bool flip, Rect keep = {});

  // Where a shifted pass reads: destination texel (x, y) takes source texel
  // (column + x, row + y), or (column + x, row - y) with flip.
  struct Shift {
    int column = 0, row = 0;
  };
  // The same pass over a window: destination texels that read outside the
  // source are left alone, or with keep.w > 0 (keep in source texels)
  // cleared like everything else outside keep.
  void encodeShifted(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                     const wgpu::Texture& destination, int mode, bool flip, Shift shift,
                     Rect keep = {});

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

// Rows of a download, valid until the next unmap, download, readPixels or
// release of the same bridge.
struct CpuRows {
  const float* data = nullptr;
  std::size_t floatsPerRow = 0;
};

class CpuBridge {
public:
  explicit CpuBridge(gpu::Context& context);
  ~CpuBridge();
  CpuBridge(const CpuBridge&) = delete;
  CpuBridge& operator=(const CpuBridge&) = delete;

  // Converts the rectangle of the source straight into rows with a 256-byte
  // pitch; the rectangle is moved into the picture (and written back) rather
  // than cut, and counts in the converted (flipped) picture. {null, 0} for an
  // empty rectangle or when no memory is had.
  CpuRows download(const wgpu::Texture& source, Rect& rect, int mode, bool flip);
  // The same, packed to width × 4 floats a row; false (out untouched) when
  // nothing came.
  bool readPixels(const wgpu::Texture& source, Rect rect, int mode, bool flip,
                  std::vector<float>& out);
  // Writes the rows of `rect` (clipped to the destination) converted into the
  // destination; everything else becomes transparent black. The rows are
  // copied before this returns.
  void upload(wgpu::CommandEncoder& encoder, const float* data, std::size_t floatsPerRow, Rect rect,
              int mode, bool flip, const wgpu::Texture& destination);
  // A texture of width × height that reads as zero, whose texels the caller
  // writes in place (rows from data(), 16 × width bytes each) and then
  // uploads without a copy; null when the device has no memory for it.
  wgpu::Texture uploadRows(int width, int height);
  // Converts rows made by uploadRows, standing at (rect.x, rect.y), into the
  // destination when the encoder's work runs: one pass, no staging copy. The
  // recorded pass holds the rows until then, so a later frame gets rows of
  // its own. Everything the rows do not cover becomes transparent black.
  void upload(wgpu::CommandEncoder& encoder, const wgpu::Texture& rows, Rect rect, int mode,
              bool flip, const wgpu::Texture& destination);
  // Ends the validity of the last download's rows.
  void unmap();
  // Also hands the scratch memory back.
  void release();

private:
  gpu::Context* context_;
  DisplayConvert convert_;
  std::unique_ptr<WorkTextures> scratch_;
  wgpu::Texture downloaded_; // the rows of the last download, held until unmap
};

// Whole RGBA32Float textures without conversion.
std::vector<float> readTexture(gpu::Context& context, const wgpu::Texture& texture);
void writeTexture(gpu::Context& context, const wgpu::Texture& texture,
                  const std::vector<float>& data);

} // namespace tarn::effects
