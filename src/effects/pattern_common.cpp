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
    // The weights are symmetric: each pair of taps shares one multiply, and
    // four outputs are summed side by side so their chains overlap. Each
    // output's sum runs in the same order whatever the grouping.
    const auto interior = [&](int x) {
      const float* p = reinterpret_cast<const float*>(row + (x - r));
      k::V4 sum = k::load4(p + 4 * r) * w[r];
      for (int i = 0; i < r; ++i)
        sum += (k::load4(p + 4 * i) + k::load4(p + 4 * (2 * r - i))) * w[i];
      return sum;
    };
    const auto border = [&](int x) {
      k::V4 sum = k::load4(reinterpret_cast<const float*>(row + std::clamp(x, 0, last))) * w[r];
      for (int i = 0; i < r; ++i)
        sum += (k::load4(reinterpret_cast<const float*>(row + std::clamp(x - r + i, 0, last))) +
                k::load4(reinterpret_cast<const float*>(row + std::clamp(x + r - i, 0, last)))) *
               w[i];
      return sum;
    };
    int x = x0;
    for (; x < x1 && !(x - r >= 0 && x + r <= last); ++x)
      out[x] = k::toFloat4(border(x));
    for (; x + 4 <= x1 && x + 3 + r <= last; x += 4) {
      const float* p = reinterpret_cast<const float*>(row + (x - r));
      k::V4 s0 = k::load4(p + 4 * r) * w[r], s1 = k::load4(p + 4 * (r + 1)) * w[r];
      k::V4 s2 = k::load4(p + 4 * (r + 2)) * w[r], s3 = k::load4(p + 4 * (r + 3)) * w[r];
      for (int i = 0; i < r; ++i) {
        const float* a = p + 4 * i;
        const float* b = p + 4 * (2 * r - i);
        s0 += (k::load4(a) + k::load4(b)) * w[i];
        s1 += (k::load4(a + 4) + k::load4(b + 4)) * w[i];
        s2 += (k::load4(a + 8) + k::load4(b + 8)) * w[i];
        s3 += (k::load4(a + 12) + k::load4(b + 12)) * w[i];
      }
      out[x] = k::toFloat4(s0);
      out[x + 1] = k::toFloat4(s1);
      out[x + 2] = k::toFloat4(s2);
      out[x + 3] = k::toFloat4(s3);
    }
    for (; x < x1; ++x)
      out[x] = k::toFloat4(x + r <= last && x - r >= 0 ? interior(x) : border(x));
    return;
  }
  // Down the columns: each pair of tap rows is walked across the span, so
  // reads stay in order in memory.
  thread_local std::vector<k::V4> sums;
  sums.resize(std::size_t(std::max(x1 - x0, 0)));
  const auto rowAt = [&](int yy) {
    return reinterpret_cast<const float*>(src.row(std::clamp(yy, 0, src.height - 1)));
  };
  {
    const float* c = rowAt(y);
    for (int x = x0; x < x1; ++x)
      sums[std::size_t(x - x0)] = k::load4(c + 4 * x) * w[r];
  }
  for (int i = 0; i < r; ++i) {
    const float* a = rowAt(y - r + i);
    const float* b = rowAt(y + r - i);
    const float wi = w[i];
    for (int x = x0; x < x1; ++x)
      sums[std::size_t(x - x0)] += (k::load4(a + 4 * x) + k::load4(b + 4 * x)) * wi;
  }
  for (int x = x0; x < x1; ++x)
    out[x] = k::toFloat4(sums[std::size_t(x - x0)]);
}

void linePassAlpha(const KernelArgs& args, int y, int x0, int x1, const std::vector<float>& weights,
                   bool horizontal) {
  const Tex src = Tex::of(args, 0);
  if (y >= src.height || src.width <= 0) return;
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  float4* out = args.row<float4>(1, y);
  const int r = int(weights.size() / 2);
  const float* w = weights.data();
  const int count = x1 - x0;
  thread_local std::vector<float> line, sums;
  sums.resize(std::size_t(count));
  float* acc = sums.data();
  if (horizontal) {
    // The row's alphas from x0 − r to x1 − 1 + r, edges repeated.
    line.resize(std::size_t(count + 2 * r));
    const float4* row = src.row(y);
    for (int i = 0; i < count + 2 * r; ++i)
      line[std::size_t(i)] = row[std::clamp(x0 - r + i, 0, src.width - 1)].w;
    const float* a = line.data();
    for (int x = 0; x < count; ++x)
      acc[x] = a[x + r] * w[r];
    for (int i = 0; i < r; ++i) {
      const float wi = w[i];
      const float* lo = a + i;
      const float* hi = a + 2 * r - i;
      for (int x = 0; x < count; ++x)
        acc[x] += (lo[x] + hi[x]) * wi;
    }
    // Packed: the alpha of column x is float x of the row, so the
    // vertical pass reads a quarter of the memory, in order.
    float* packed = reinterpret_cast<float*>(out);
    for (int x = 0; x < count; ++x)
      packed[x0 + x] = acc[x];
    return;
  }
  const auto rowAt = [&](int yy) {
    return reinterpret_cast<const float*>(src.row(std::clamp(yy, 0, src.height - 1))) + x0;
  };
  const float* c = rowAt(y);
  for (int x = 0; x < count; ++x)
    acc[x] = c[x] * w[r];
  for (int i = 0; i < r; ++i) {
    const float* lo = rowAt(y - r + i);
    const float* hi = rowAt(y + r - i);
    const float wi = w[i];
    for (int x = 0; x < count; ++x)
      acc[x] += (lo[x] + hi[x]) * wi;
  }
  for (int x = 0; x < count; ++x)
    out[x0 + x] = {0, 0, 0, acc[x]};
}

} // namespace tarn::effects::pattern
