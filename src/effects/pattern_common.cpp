#include "effects/pattern_common.h"

#include "gpu/kernel.h"

namespace tarn::effects::pattern {

void addPixelKernel(const char* label, std::vector<BindingSlot> bindings,
                    gpu::cpu::PixelKernel kernel) {
  gpu::cpu::KernelDef def;
  def.label = label;
  def.bindings = std::move(bindings);
  def.pixel = kernel;
  gpu::cpu::registerKernel(std::move(def));
}

void copyWhole(wgpu::CommandEncoder& encoder, const wgpu::Texture& from, const wgpu::Texture& to) {
  encoder.copyTextureToTexture({from, 0, {}}, {to, 0, {}},
                               {std::uint32_t(std::min(from.width(), to.width())),
                                std::uint32_t(std::min(from.height(), to.height())), 1});
}

void run(gpu::Context& context, wgpu::CommandEncoder& encoder,
         const wgpu::ComputePipeline& pipeline, const std::vector<Binding>& bindings,
         const wgpu::Texture& over) {
  dispatch(context, encoder, pipeline, bindings, groupsFor(over.width()), groupsFor(over.height()));
}

std::vector<float> lineWeights(double sigma, int radius, bool box) {
  std::vector<double> w(std::size_t(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += w[std::size_t(i + radius)] = box ? 1.0 : std::exp(-double(i) * i / (2 * sigma * sigma));
  std::vector<float> out(w.size());
  for (std::size_t i = 0; i < w.size(); ++i)
    out[i] = float(w[i] / sum);
  return out;
}

void linePass(const KernelArgs& args, int y, int x0, int x1, const std::vector<float>& weights,
              bool horizontal) {
  const Tex src = Tex::of(args, 0);
  if (y >= src.height || src.width <= 0) return;
  x1 = std::min(x1, src.width);
  float4* out = args.row<float4>(1, y);
  const int r = int(weights.size() / 2);
  const float* w = weights.data();
  if (horizontal) {
    const float4* row = src.row(y);
    const int last = src.width - 1;
    for (int x = x0; x < x1; ++x) {
      k::V4 sum{0, 0, 0, 0};
      if (x - r >= 0 && x + r <= last) {
        const float* p = reinterpret_cast<const float*>(row + (x - r));
        for (int i = 0; i <= 2 * r; ++i)
          sum += k::load4(p + 4 * i) * w[i];
      } else {
        for (int i = -r; i <= r; ++i)
          sum +=
              k::load4(reinterpret_cast<const float*>(row + std::clamp(x + i, 0, last))) * w[i + r];
      }
      out[x] = k::toFloat4(sum);
    }
    return;
  }
  // Down the columns: each tap's row is walked across the span, so reads
  // stay in order in memory.
  thread_local std::vector<k::V4> sums;
  sums.assign(std::size_t(std::max(x1 - x0, 0)), k::V4{0, 0, 0, 0});
  for (int i = -r; i <= r; ++i) {
    const float* p = reinterpret_cast<const float*>(src.row(std::clamp(y + i, 0, src.height - 1)));
    const float wi = w[i + r];
    for (int x = x0; x < x1; ++x)
      sums[std::size_t(x - x0)] += k::load4(p + 4 * x) * wi;
  }
  for (int x = x0; x < x1; ++x)
    out[x] = k::toFloat4(sums[std::size_t(x - x0)]);
}

} // namespace tarn::effects::pattern
