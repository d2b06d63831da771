#include "effects/cpu_bridge.h"

#include "effects/image_kernels.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gpu/context.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tarn::effects {

namespace {

struct ConvertParams {
  std::int32_t mode = 4;
  std::int32_t flip = 0;
  std::int32_t p1 = 0, p2 = 0;
  std::int32_t keep[4] = {0, 0, 0, 0};
};
static_assert(sizeof(ConvertParams) == 32);

using k::float3;
using k::float4;

float4 convertPixel(float4 c, int mode) {
  switch (mode) {
  case 0: {
    const float4 s = k::toDisplay(c);
    return gpu::cpu::withAlpha(gpu::cpu::rgb(s) * s.w, s.w);
  }
  case 1:
    return k::toDisplay(c);
  case 2: {
    if (!(c.w > 1e-6f)) return {};
    const float a = gpu::cpu::min(c.w, 1.0f);
    return gpu::cpu::withAlpha(k::srgbDecode(gpu::cpu::max(gpu::cpu::rgb(c) / c.w, float3{})) * a,
                               a);
  }
  case 3:
    return k::fromDisplay(c);
  default:
    return c;
  }
}

void convertKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ConvertParams& u = args.uniform<ConvertParams>(2);
  const k::Tex src = k::Tex::of(args, 0);
  if (y >= src.height) return;
  const int qy = u.flip == 1 ? src.height - 1 - y : y;
  float4* out = args.row<float4>(1, y);
  const bool keeping = u.keep[2] > 0;
  const bool rowKept = qy >= u.keep[1] && qy < u.keep[1] + u.keep[3];
  const int end = std::min(x1, src.width);
  if (x0 < end && u.mode >= 0 && u.mode <= 3) {
    // The display curves for a whole row at once, in vector registers.
    const float4* in = src.row(qy) + x0;
    if (u.mode == 0) img::displayPremultipliedRow(in, out + x0, end - x0);
    if (u.mode == 1) img::toDisplayRow(in, out + x0, end - x0);
    if (u.mode == 2) img::fromDisplayPremultipliedRow(in, out + x0, end - x0);
    if (u.mode == 3) img::fromDisplayRow(in, out + x0, end - x0);
    if (keeping)
      for (int x = x0; x < end; ++x)
        if (!(rowKept && x >= u.keep[0] && x < u.keep[0] + u.keep[2])) out[x] = {};
    return;
  }
  for (int x = x0; x < end; ++x) {
    if (keeping && !(rowKept && x >= u.keep[0] && x < u.keep[0] + u.keep[2])) {
      out[x] = {};
      continue;
    }
    out[x] = convertPixel(src.at(x, qy), u.mode);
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
  pipeline_ =
      kernelPipeline(context, "// display-convert 1: modes 0-4, flip, keep", "display-convert");
}

DisplayConvert::~DisplayConvert() = default;

void DisplayConvert::encode(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                            const wgpu::Texture& destination, int mode, bool flip, Rect keep) {
  ConvertParams params;
  params.mode = mode;
  params.flip = flip ? 1 : 0;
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

  const std::uint32_t pitch = pitchFor(rect.w);
  const std::size_t size = std::size_t(rect.h) * pitch;
  if (!readback_ || capacity_ < size) {
    wgpu::BufferDescriptor descriptor;
    descriptor.label = "cpu-bridge";
    descriptor.usage = wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst;
    descriptor.size = size;
    readback_ = context_->device().createBuffer(descriptor);
    capacity_ = size;
  }
  wgpu::CommandEncoder encoder = context_->device().createCommandEncoder();
  // Rows wanted as they are are copied straight out of the source, saving a
  // pass over the whole picture.
  const bool asStored =
      (mode < 0 || mode > 3) && !flip && source.format() == wgpu::TextureFormat::RGBA32Float;
  wgpu::Texture converted = source;
  if (!asStored) {
    converted = scratch_->get(0, W, H);
    convert_.encode(encoder, source, converted, mode, flip);
  }
  wgpu::TexelCopyBufferInfo to;
  to.buffer = readback_;
  to.layout = {0, pitch, std::uint32_t(rect.h)};
  encoder.copyTextureToBuffer({converted, 0, {std::uint32_t(rect.x), std::uint32_t(rect.y), 0}}, to,
                              {std::uint32_t(rect.w), std::uint32_t(rect.h), 1});
  context_->queue().submit(encoder.finish());

  bool ok = false;
  readback_.mapAsync(wgpu::MapMode::Read, 0, size,
                     [&](wgpu::MapAsyncStatus status, std::string_view) {
                       ok = status == wgpu::MapAsyncStatus::Success;
                     });
  const void* bytes = ok ? readback_.getConstMappedRange(0, size) : nullptr;
  if (!bytes) {
    if (ok) readback_.unmap();
    return {};
  }
  mapped_ = true;
  return {static_cast<const float*>(bytes), pitch / 4};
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
  if (mapped_ && readback_) readback_.unmap();
  mapped_ = false;
}

void CpuBridge::release() {
  unmap();
  readback_ = {};
  capacity_ = 0;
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
