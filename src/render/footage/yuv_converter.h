#pragma once
// Decoded video planes (Y, Cb, Cr and optional alpha, 1 to 16 bits a sample)
// to an RGBA texture in one compute pass: the video's matrix and range, chroma
// brought up to the picture's size with a cubic (B 0, C 0.6), straight alpha,
// values encoded as the video carries them. The result matches the processor
// conversion of the media reader, which callers fall back to on null.
#include "gfx/image.h"
#include "gpu/texture_image.h"
#include "gpu/wgpu.h"
#include "media/video.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace tarn::gpu {
class Context;
}

namespace tarn::render {

// The kernel's uniform block.
struct YuvParams {
  std::uint32_t size[2] = {0, 0};
  std::uint32_t csize[2] = {0, 0};
  std::uint32_t shift[2] = {0, 0};
  std::uint32_t alpha = 0;
  std::uint32_t upsample = 2;
  float ymin = 0, yrange = 1, cmid = 0, crange = 1, amax = 1;
  float sitex = 0, sitey = 0, cubicC = 0.6f;
  float r[4] = {}, g[4] = {}, b[4] = {};
};
static_assert(sizeof(YuvParams) == 112);

// The code ranges and matrix rows of a frame (bits must lie in 1 … 16).
YuvParams yuvParams(const media::YuvPlanes& planes, std::uint32_t upsample, float siteX,
                    float siteY, float cubicC);

// How chroma is brought up to the picture's size: upsampling 0 nearest,
// 1 linear, 2 cubic with C; where chroma sample 0 sits on subsampled axes.
struct YuvFilter {
  std::uint32_t upsample = 2;
  float cubicC = 0.6f;
  float siteX = 0.5f, siteY = 0.5f;
};

// The frame converted straight into the pixels of a new image, on the
// calling thread with rows split over the process pool (any thread may call
// it): the kernel's values, as RGBA 8888 straight alpha up to 8 bits and as
// linear premultiplied half floats above, the way the 2D library keeps deep
// images. Null when the frame cannot be converted (as convert refuses it).
// `pixels`, when given, supplies the image's storage (rows are overwritten).
using PixelSource = std::function<std::shared_ptr<gfx::Pixels>(const gfx::ImageInfo& info)>;
gfx::ImageRef yuvImage(const media::YuvPlanes& planes, const YuvFilter& filter = {},
                       const PixelSource& pixels = {});
// yuvImage in one of the forms a processor may offer (0 plain, 1 eight lanes,
// 2 sixteen lanes, 3 sixteen lanes with dot products), which all give the
// same pixels; null for a form this processor lacks. yuvImage takes the
// widest there is.
gfx::ImageRef yuvImageInForm(int form, const media::YuvPlanes& planes,
                             const YuvFilter& filter = {});

class YuvConverter {
public:
  explicit YuvConverter(gpu::Context& context);
  ~YuvConverter();
  YuvConverter(const YuvConverter&) = delete;
  YuvConverter& operator=(const YuvConverter&) = delete;

  // The frame as a straight-alpha sRGB image: RGBA 8888 up to 8 bits,
  // RGBA F16 above; nullopt when the frame cannot be converted here.
  // With `scratch`, the output texture is the converter's own and is
  // overwritten by the next scratch conversion: for callers that copy the
  // pixels out at once, sparing a fresh frame-sized texture every frame.
  std::optional<gpu::TextureImage> convert(const media::YuvPlanes& planes, bool scratch = false);
  // The frame as an image with this converter's filter (yuvImage): the same
  // pixels as convert, without a texture to copy them out of.
  gfx::ImageRef image(const media::YuvPlanes& planes) const;
  // Built on the first call for a depth and not retried after a failure.
  wgpu::ComputePipeline pipeline(bool deep);
  wgpu::Texture planeTexture(int plane, int width, int height, wgpu::TextureFormat format);
  bool ready() const { return bool(pipelines_[0]) && bool(pipelines_[1]); }
  std::size_t cachedPlanes() const { return planes_.size(); }

  std::uint32_t upsample = 2;
  float cubicC = 0.6f;
  float siteX = 0.5f, siteY = 0.5f;

private:
  gpu::Context* context_;
  std::array<wgpu::ComputePipeline, 2> pipelines_;
  std::array<bool, 2> tried_{false, false};
  wgpu::Buffer uniform_;
  wgpu::Texture placeholder_;
  std::map<std::tuple<int, int, int, std::uint32_t>, wgpu::Texture> planes_;
  wgpu::Texture scratch_; // the last scratch output, kept for the next frame of its shape
};

// Registers "yuv to rgba8" and "yuv to rgba16f" once per process.
void registerYuvKernels();

} // namespace tarn::render
