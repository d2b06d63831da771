#include "effects/tracer_replay.h"

#include "effects/tracer_coverage.h"
#include "gpu/kernel.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

namespace tarn::effects::tracer {

namespace {

using gpu::cpu::BindingKind;
using gpu::cpu::BindingSlot;
using gpu::cpu::KernelArgs;
using gpu::cpu::TextureFormat;

// Bindings of "tracer-sample".
enum { kSampleSource = 0, kSampleGrid = 1, kSampleParams = 2 };
// Bindings of "tracer-draw".
enum {
  kDrawFootage = 0,
  kDrawOps = 1,
  kDrawTileStart = 2,
  kDrawTileOps = 3,
  kDrawAux = 4,
  kDrawTarget = 5,
  kDrawParams = 6,
};

void sampleKernel(const KernelArgs& args, int y, int x0, int x1) {
  const SampleParams& u = args.uniform<SampleParams>(kSampleParams);
  if (y >= u.lowH || u.inW < 1 || u.inH < 1) return;
  const int row = std::min(u.inH - 1, int(float(y) * u.sy));
  const int sourceY = u.oy + row;
  if (sourceY < 0 || sourceY >= args.height(kSampleSource)) return;
  const float* source = args.row<const float>(kSampleSource, sourceY);
  float* grid = args.row<float>(kSampleGrid, y);
  for (int x = x0; x < std::min(x1, u.lowW); ++x) {
    const int sourceX = u.ox + std::min(u.inW - 1, int(float(x) * u.sx));
    if (sourceX < 0 || sourceX >= args.width(kSampleSource)) continue;
    std::copy(source + 4 * sourceX, source + 4 * sourceX + 4, grid + 4 * x);
  }
}

// The side data of one op, or null when the list would be read past its end.
const float* auxOf(const float* aux, std::size_t auxCount, std::uint32_t at, std::size_t count) {
  if (at > auxCount || count > auxCount - at) return nullptr;
  return aux + at;
}

void applyOp(const Op& op, float* d, int x, int y, const float* aux, std::size_t auxCount,
             const float* footageRow) {
  const float px = float(x) + 0.5f, py = float(y) + 0.5f;
  float c = 0;
  switch (op.kind) {
  case kOpLine:
    c = coverage::line(coverage::prepareLine(op.a[0], op.a[1], op.a[2], op.a[3], op.b[0]), px, py);
    break;
  case kOpBoxes: {
    const auto count = std::size_t(std::max(0.0f, std::min(op.a[0], 8.0f)));
    const float* pieces = auxOf(aux, auxCount, op.aux, 4 * count);
    if (!pieces) return;
    c = coverage::boxes(pieces, int(count), x, y);
    break;
  }
  case kOpDot:
    c = coverage::dot(op.a[0], op.a[1], op.a[2], px, py);
    break;
  case kOpRing:
    c = coverage::ring(op.a[0], op.a[1], op.a[2], op.a[3], px, py);
    break;
  case kOpGlyph: {
    const int left = int(op.a[0]), top = int(op.a[1]);
    const int width = int(op.a[2]), height = int(op.a[3]);
    const int column = x - left, row = y - top;
    if (column < 0 || row < 0 || column >= width || row >= height) return;
    const float* mask = auxOf(aux, auxCount, op.aux, std::size_t(width) * std::size_t(height));
    if (!mask) return;
    c = mask[std::size_t(row) * std::size_t(width) + std::size_t(column)];
    break;
  }
  case kOpInvert:
  case kOpWindow:
    if (x < int(op.a[0]) || x > int(op.a[2]) || y < int(op.a[1]) || y > int(op.a[3])) return;
    if (op.kind == kOpInvert) {
      for (int k = 0; k < 3; ++k)
        d[k] = std::max(0.0f, d[3] - d[k]);
    } else {
      std::copy(footageRow, footageRow + 4, d);
    }
    return;
  default:
    return;
  }
  if (!(c > 0)) return;
  const float a = op.col[3] * c;
  if (a <= 1e-6f) return;
  coverage::over(d, op.col[0], op.col[1], op.col[2], a);
}

void drawKernel(const KernelArgs& args, int y, int x0, int x1) {
  const DrawParams& u = args.uniform<DrawParams>(kDrawParams);
  if (y >= u.H) return;
  const Op* ops = args.bufferData<const Op>(kDrawOps);
  const std::size_t opCount = args.bufferSize(kDrawOps) / sizeof(Op);
  const auto* tileStart = args.bufferData<const std::uint32_t>(kDrawTileStart);
  const std::size_t tileStartCount = args.bufferSize(kDrawTileStart) / 4;
  const auto* tileOps = args.bufferData<const std::uint32_t>(kDrawTileOps);
  const std::size_t tileOpCount = args.bufferSize(kDrawTileOps) / 4;
  const float* aux = args.bufferData<const float>(kDrawAux);
  const std::size_t auxCount = args.bufferSize(kDrawAux) / 4;
  float* out = args.row<float>(kDrawTarget, y);
  const int cy = y - u.oy;
  const bool footageRowInside = y < args.height(kDrawFootage);
  const float* footage = footageRowInside ? args.row<const float>(kDrawFootage, y) : nullptr;
  for (int px = x0; px < std::min(x1, u.W); ++px) {
    float* d = out + 4 * px;
    const int cx = px - u.ox;
    if (cx < 0 || cy < 0 || cx >= u.cw || cy >= u.ch) {
      d[0] = d[1] = d[2] = d[3] = 0;
      continue;
    }
    const bool footageInside = footage && px < args.width(kDrawFootage);
    const float* here = footageInside ? footage + 4 * px : nullptr;
    static const float kClear[4] = {0, 0, 0, 0};
    if (u.base == kBaseMask) {
      const int row = std::clamp(int(float(cy) * (float(u.lowH) / float(u.ch))), 0, u.lowH - 1);
      const int column = std::clamp(int(float(cx) * (float(u.lowW) / float(u.cw))), 0, u.lowW - 1);
      const std::size_t at =
          std::size_t(u.maskAt) + std::size_t(row) * std::size_t(u.lowW) + std::size_t(column);
      const float v = u.maskAt >= 0 && at < auxCount ? aux[at] : 0.0f;
      d[0] = d[1] = d[2] = v;
      d[3] = 1;
      continue;
    }
    float value[4] = {0, 0, 0, 0};
    if (u.base == kBaseFootage && here) std::copy(here, here + 4, value);
    const std::size_t tile = std::size_t(cy / 16) * std::size_t(u.tilesX) + std::size_t(cx / 16);
    if (tile + 1 < tileStartCount) {
      const std::uint32_t first = tileStart[tile], last = tileStart[tile + 1];
      for (std::uint32_t k = first; k < last && k < tileOpCount; ++k) {
        const std::uint32_t index = tileOps[k];
        if (index < opCount)
          applyOp(ops[index], value, cx, cy, aux, auxCount, here ? here : kClear);
      }
    }
    std::copy(value, value + 4, d);
  }
}

} // namespace

DrawLists binOps(const Recorder& recorder, int W, int H, int ox, int oy, int cw, int ch) {
  DrawLists lists;
  DrawParams& u = lists.params;
  u.W = W;
  u.H = H;
  u.ox = ox;
  u.oy = oy;
  u.cw = cw;
  u.ch = ch;
  const int tilesX = (std::max(cw, 0) + 15) / 16, tilesY = (std::max(ch, 0) + 15) / 16;
  u.tilesX = tilesX;
  u.base = recorder.base;
  u.lowW = recorder.maskWidth;
  u.lowH = recorder.maskHeight;
  const std::size_t tiles = std::size_t(tilesX) * std::size_t(tilesY);
  std::vector<std::uint32_t> count(tiles + 1, 0);
  struct Clamped {
    int x0, y0, x1, y1;
  };
  std::vector<Clamped> clamped;
  clamped.reserve(recorder.ops.size());
  for (const auto& b : recorder.bounds) {
    // Bounds clamped to the canvas, then turned into tile rows and columns;
    // an op off the canvas reaches no tile.
    const int x0 = std::max(b[0], 0), y0 = std::max(b[1], 0);
    const int x1 = std::min(b[2], cw - 1), y1 = std::min(b[3], ch - 1);
    if (x1 < x0 || y1 < y0) {
      clamped.push_back({1, 1, 0, 0});
      continue;
    }
    const Clamped c{x0 / 16, y0 / 16, x1 / 16, y1 / 16};
    clamped.push_back(c);
    for (int ty = c.y0; ty <= c.y1; ++ty)
      for (int tx = c.x0; tx <= c.x1; ++tx)
        ++count[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx) + 1];
  }
  for (std::size_t t = 1; t <= tiles; ++t)
    count[t] += count[t - 1];
  lists.tileStart = count;
  lists.tileOps.assign(std::max<std::size_t>(1, count[tiles]), 0);
  std::vector<std::uint32_t> cursor(count.begin(), count.end() - 1);
  for (std::size_t i = 0; i < clamped.size(); ++i) {
    const Clamped& c = clamped[i];
    for (int ty = c.y0; ty <= c.y1; ++ty)
      for (int tx = c.x0; tx <= c.x1; ++tx)
        lists.tileOps[cursor[std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx)]++] =
            std::uint32_t(i);
  }
  lists.aux = recorder.aux;
  u.maskAt = u.depthAt = u.guideAt = std::int32_t(lists.aux.size());
  if (recorder.base == kBaseMask)
    lists.aux.insert(lists.aux.end(), recorder.mask.begin(), recorder.mask.end());
  if (lists.aux.empty()) lists.aux.push_back(0);
  lists.ops = recorder.ops;
  if (lists.ops.empty()) lists.ops.emplace_back();
  return lists;
}

void registerTracerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    const BindingSlot sampled{BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0};
    const BindingSlot storage{BindingKind::StorageTexture, TextureFormat::RGBA32Float, 0};
    const BindingSlot buffer{BindingKind::StorageBuffer, TextureFormat::Undefined, 4};
    gpu::cpu::KernelDef sample;
    sample.label = "tracer-sample";
    sample.bindings = {
        sampled,
        storage,
        {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(SampleParams)}};
    sample.pixel = sampleKernel;
    gpu::cpu::registerKernel(std::move(sample));
    gpu::cpu::KernelDef draw;
    draw.label = "tracer-draw";
    draw.bindings = {sampled,
                     {BindingKind::StorageBuffer, TextureFormat::Undefined, sizeof(Op)},
                     buffer,
                     buffer,
                     buffer,
                     storage,
                     {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(DrawParams)}};
    draw.pixel = drawKernel;
    gpu::cpu::registerKernel(std::move(draw));
  });
}

} // namespace tarn::effects::tracer
