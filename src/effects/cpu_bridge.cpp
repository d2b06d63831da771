#include "effects/cpu_bridge.h"

#include "effects/image_kernels.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gpu/context.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace tarn::effects {

namespace {

struct ConvertParams {
  std::int32_t mode = 4;
  std::int32_t flip = 0;
  // The source texel of destination texel (x, y) is (column + x, row + y),
  // or (column + x, row - y) with flip.
  std::int32_t column = 0, row = 0;
  std::int32_t keep[4] = {0, 0, 0, 0};
};
static_assert(sizeof(ConvertParams) == 32);

using k::float4;

void convertKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ConvertParams& u = args.uniform<ConvertParams>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  const bool keeping = u.keep[2] > 0;
  // In 64 bits: the shift and the keep rectangle add to sizes.
  const std::int64_t column = u.column;
  const std::int64_t qy = u.flip == 1 ? std::int64_t(u.row) - y : std::int64_t(u.row) + y;
  // Destination columns [lo, hi) read texels inside the source and, with
  // keep, inside the kept rectangle; the rest of a kept pass is cleared and
  // of any other pass left alone.
  std::int64_t lo = std::max<std::int64_t>(x0, -column);
  std::int64_t hi = std::min<std::int64_t>(x1, src.width - column);
  if (qy < 0 || qy >= src.height) hi = lo;
  if (keeping) {
    if (qy < u.keep[1] || qy >= std::int64_t(u.keep[1]) + u.keep[3]) hi = lo;
    lo = std::max<std::int64_t>(lo, u.keep[0] - column);
    hi = std::min<std::int64_t>(hi, std::int64_t(u.keep[0]) + u.keep[2] - column);
  }
  lo = std::clamp<std::int64_t>(lo, x0, x1);
  hi = std::clamp<std::int64_t>(hi, lo, x1);
  if (keeping) {
    std::fill(out + x0, out + lo, float4{});
    std::fill(out + hi, out + x1, float4{});
  }
  if (lo == hi) return;
  const int from = int(lo), n = int(hi - lo);
  const float4* in = src.row(int(qy)) + (lo + column);
  // The display curves for a whole row at once, in vector registers.
  switch (u.mode) {
  case 0:
    return img::displayPremultipliedRow(in, out + from, n);
  case 1:
    return img::toDisplayRow(in, out + from, n);
  case 2:
    return img::fromDisplayPremultipliedRow(in, out + from, n);
  case 3:
    return img::fromDisplayRow(in, out + from, n);
  default:
    std::copy(in, in + n, out + from);
  }
}

void registerConvertKernel() {
  static std::once_flag once;
  std::call_once(once, [] {
    using gpu::cpu::BindingKind;
    using gpu::cpu::TextureFormat;
    gpu::cpu::KernelDef def;
    def.label = "display-convert";
    def.bindings = {{BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0},
                    {BindingKind::StorageTexture, TextureFormat::RGBA32Float, 0},
                    {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(ConvertParams)}};
    def.pixel = convertKernel;
    gpu::cpu::registerKernel(def);
  });
}

std::uint32_t pitchFor(int width) {
  return std::uint32_t((std::size_t(width) * 16 + 255) / 256 * 256);
}

} // namespace

DisplayConvert::DisplayConvert(gpu::Context& context) : context_(&context) {
  registerConvertKernel();
  pipeline_ = kernelPipeline(context, "// display-convert 2: modes 0-4, flip, shift, keep",
                             "display-convert");
}

DisplayConvert::~DisplayConvert() = default;

void DisplayConvert::encode(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                            const wgpu::Texture& destination, int mode, bool flip, Rect keep) {
  encodeShifted(encoder, source, destination, mode, flip, {0, flip ? source.height() - 1 : 0},
                keep);
}

void DisplayConvert::encodeShifted(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                                   const wgpu::Texture& destination, int mode, bool flip,
                                   Shift shift, Rect keep) {
  ConvertParams params;
  params.mode = mode;
  params.flip = flip ? 1 : 0;
  params.column = shift.column;
  params.row = shift.row;
  params.keep[0] = keep.x;
  params.keep[1] = keep.y;
  params.keep[2] = keep.w;
  params.keep[3] = keep.h;
  dispatch(*context_, encoder, pipeline_,
           {Binding(source), Binding(destination), uniformBinding(*context_, params)},
           groupsFor(destination.width()), groupsFor(destination.height()));
}

CpuBridge::CpuBridge(gpu::Context& context)
    : context_(&context), convert_(context), scratch_(std::make_unique<WorkTextures>(context)) {}

CpuBridge::~CpuBridge() {
  release();
  scratch_.reset();
}

CpuRows CpuBridge::download(const wgpu::Texture& source, Rect& rect, int mode, bool flip) {
  unmap();
  const int W = source.width(), H = source.height();
  rect.x = std::clamp(rect.x, 0, W);
  rect.y = std::clamp(rect.y, 0, H);
  rect.w = std::clamp(rect.w, 0, W - rect.x);
  rect.h = std::clamp(rect.h, 0, H - rect.y);
  if (rect.w < 1 || rect.h < 1) return {};

  // The rows are a texture whose width is the pitch, written by one pass
  // straight from the source: no picture-sized scratch and no second copy.
  const std::uint32_t pitch = pitchFor(rect.w);
  const wgpu::Texture rows = scratch_->get(0, int(pitch / 16), rect.h);
  if (!rows.valid() || !rows.data()) return {};
  wgpu::CommandEncoder encoder = context_->device().createCommandEncoder();
  const bool asStored =
      (mode < 0 || mode > 3) && !flip && source.format() == wgpu::TextureFormat::RGBA32Float;
  if (asStored) {
    // Rows wanted as they are: a plain copy is cheaper than a pass.
    encoder.copyTextureToTexture({source, 0, {std::uint32_t(rect.x), std::uint32_t(rect.y), 0}},
                                 {rows, 0, {}}, {std::uint32_t(rect.w), std::uint32_t(rect.h), 1});
  } else {
    // The rectangle is in the converted (flipped) picture's coordinates.
    const DisplayConvert::Shift shift{rect.x, flip ? H - 1 - rect.y : rect.y};
    convert_.encodeShifted(encoder, source, rows, mode, flip, shift);
  }
  context_->queue().submit(encoder.finish());
  // Held here, so a purge of the scratch slot cannot take the memory away
  // while the caller reads it.
  downloaded_ = rows;
  return {rows.row<const float>(0), pitch / 4};
}

bool CpuBridge::readPixels(const wgpu::Texture& source, Rect rect, int mode, bool flip,
                           std::vector<float>& out) {
  Rect moved = rect;
  const CpuRows rows = download(source, moved, mode, flip);
  if (!rows.data) return false;
  const std::size_t width = std::size_t(moved.w), height = std::size_t(moved.h);
  out.resize(height * width * 4);
  for (std::size_t y = 0; y < height; ++y)
    std::memcpy(out.data() + y * width * 4, rows.data + y * rows.floatsPerRow,
                width * 4 * sizeof(float));
  unmap();
  return true;
}

wgpu::Texture CpuBridge::uploadRows(int width, int height) {
  wgpu::Texture rows = context_->makeTexture(width, height, "cpu-bridge-rows");
  // Cleared here, on the pool, before the caller writes: a texture reads as
  // zero at its first use.
  if (!rows.valid() || !rows.data()) return {};
  return rows;
}

void CpuBridge::upload(wgpu::CommandEncoder& encoder, const wgpu::Texture& rows, Rect rect,
                       int mode, bool flip, const wgpu::Texture& destination) {
  const int H = destination.height();
  // The rows stand at (rect.x, rect.y) of a picture of the destination's
  // size; the pass reads them there, flipped when asked, and clears the
  // rest. The recorded pass holds the texture until it has run.
  Rect keep{0, 0, 1, 0}; // nothing kept: the destination is cleared
  if (rows.valid() && rect.w > 0 && rect.h > 0)
    keep = {0, 0, std::min(rect.w, rows.width()), std::min(rect.h, rows.height())};
  // Without rows of its own, any valid texture serves as the pass's source.
  const wgpu::Texture source = rows.valid() ? rows : scratch_->get(2, 1, 1);
  // Bounded so that a rectangle far outside cannot wrap the shift around.
  const auto bounded = [](std::int64_t v) {
    return int(std::clamp<std::int64_t>(v, -(std::int64_t{1} << 30), std::int64_t{1} << 30));
  };
  const DisplayConvert::Shift shift{
      bounded(-std::int64_t(rect.x)),
      bounded(flip ? std::int64_t(H) - 1 - rect.y : -std::int64_t(rect.y))};
  convert_.encodeShifted(encoder, source, destination, mode, flip, shift, keep);
}

void CpuBridge::upload(wgpu::CommandEncoder& encoder, const float* data, std::size_t floatsPerRow,
                       Rect rect, int mode, bool flip, const wgpu::Texture& destination) {
  const int W = destination.width(), H = destination.height();
  const wgpu::Texture staged = scratch_->get(1, W, H);
  const int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
  const int w0 = std::max(std::min(W, rect.x + rect.w) - x0, 0);
  const int h0 = std::max(std::min(H, rect.y + rect.h) - y0, 0);
  Rect keep{0, 0, 1, 0}; // nothing kept: the destination is cleared
  if (w0 > 0 && h0 > 0 && data && floatsPerRow >= std::size_t(w0) * 4) {
    const std::size_t offset =
        std::size_t(y0 - rect.y) * floatsPerRow + std::size_t(x0 - rect.x) * 4;
    const std::size_t floats = std::size_t(h0 - 1) * floatsPerRow + std::size_t(w0) * 4;
    context_->queue().writeTexture(
        {staged, 0, {std::uint32_t(x0), std::uint32_t(y0), 0}}, data + offset,
        floats * sizeof(float), {0, std::uint32_t(floatsPerRow * sizeof(float)), std::uint32_t(h0)},
        {std::uint32_t(w0), std::uint32_t(h0), 1});
    keep = {x0, y0, w0, h0};
  }
  convert_.encode(encoder, staged, destination, mode, flip, keep);
}

void CpuBridge::unmap() {
  downloaded_ = {};
}

void CpuBridge::release() {
  unmap();
  // The scratch textures' memory goes back to the image pool.
  scratch_->purge(std::numeric_limits<double>::infinity());
}

std::vector<float> readTexture(gpu::Context& context, const wgpu::Texture& texture) {
  const int w = texture.width(), h = texture.height();
  std::vector<float> out(std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)) * 4, 0.0f);
  if (w <= 0 || h <= 0) return out;
  const std::uint32_t pitch = pitchFor(w);
  wgpu::BufferDescriptor descriptor;
  descriptor.usage = wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst;
  descriptor.size = std::uint64_t(h) * pitch;
  wgpu::Buffer buffer = context.device().createBuffer(descriptor);
  wgpu::CommandEncoder encoder = context.device().createCommandEncoder();
  wgpu::TexelCopyBufferInfo to;
  to.buffer = buffer;
  to.layout = {0, pitch, std::uint32_t(h)};
  encoder.copyTextureToBuffer({texture, 0, {}}, to, {std::uint32_t(w), std::uint32_t(h), 1});
  context.queue().submit(encoder.finish());
  bool ok = false;
  buffer.mapAsync(wgpu::MapMode::Read, 0, std::size_t(descriptor.size),
                  [&](wgpu::MapAsyncStatus status, std::string_view) {
                    ok = status == wgpu::MapAsyncStatus::Success;
                  });
  if (!ok) return out;
  if (const auto* bytes = static_cast<const std::byte*>(buffer.getConstMappedRange())) {
    for (int y = 0; y < h; ++y)
      std::memcpy(out.data() + std::size_t(y) * std::size_t(w) * 4, bytes + std::size_t(y) * pitch,
                  std::size_t(w) * 16);
  }
  buffer.unmap();
  return out;
}

void writeTexture(gpu::Context& context, const wgpu::Texture& texture,
                  const std::vector<float>& data) {
  const int w = texture.width(), h = texture.height();
  context.queue().writeTexture({texture, 0, {}}, data.data(), data.size() * sizeof(float),
                               {0, std::uint32_t(w) * 16, std::uint32_t(h)},
                               {std::uint32_t(w), std::uint32_t(h), 1});
}

} // namespace tarn::effects
