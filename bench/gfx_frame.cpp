// A ten-layer 1920×1080 frame drawn with the 2D library alone, the way the
// renderer lays layers down: solids, a nested picture drawn scaled through a
// blend mode, a second blend mode, a layer cut by an oval matte, antialiased
// path and stroke layers, and an adjustment blur of sigma 10 over the
// composite below, mixed back with the cross-fade blender. Scratch surfaces
// are made once and reused, as the renderer pools them. Prints the time per
// frame on one thread and on all threads, and the process's peak memory.
#include "gfx/blend_modes.h"
#include "gfx/canvas.h"
#include "gfx/image.h"
#include "gfx/surface.h"

#include "gfx_pool.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

using namespace tarn;

constexpr int kW = 1920, kH = 1080;

gfx::Paint layerPaint(gfx::Color4f srgb, int blendMode) {
  gfx::Paint p;
  p.color = srgb;
  p.antiAlias = true;
  p.blender = gfx::blendModeBlender(blendMode);
  return p;
}

gfx::Path star(gfx::Point c, float outer, float inner) {
  gfx::Path p;
  for (int k = 0; k < 10; ++k) {
    const float r = k % 2 ? inner : outer;
    const float a = static_cast<float>(k) * 0.6283185f;
    const gfx::Point q{c.x + r * std::sin(a), c.y - r * std::cos(a)};
    k == 0 ? p.moveTo(q) : p.lineTo(q);
  }
  return p.close();
}

void drawFrame(gfx::Surface& frame, gfx::Surface& nested, gfx::Surface& adjust) {
  gfx::Canvas& c = frame.canvas();
  c.clear({0, 0, 0, 0});
  // 1–2: background and a full solid.
  c.drawRect(gfx::Rect::makeWH(kW, kH), layerPaint({0.1f, 0.12f, 0.2f, 1}, gfx::kBlendNormal));
  c.drawRect({200, 100, 1700, 900}, layerPaint({0.8f, 0.4f, 0.2f, 0.8f}, gfx::kBlendNormal));
  // 3: a solid in Multiply.
  c.drawRect({600, 300, 1500, 1000}, layerPaint({0.3f, 0.7f, 0.9f, 1}, gfx::kBlendMultiply));
  // 4: a nested composition of its own layers, drawn at 2× in Screen.
  gfx::Canvas& n = nested.canvas();
  n.clear({0, 0, 0, 0});
  n.drawRect({40, 40, 900, 500}, layerPaint({0.2f, 0.9f, 0.3f, 0.7f}, gfx::kBlendNormal));
  n.drawOval({300, 100, 700, 450}, layerPaint({0.9f, 0.9f, 0.2f, 1}, gfx::kBlendNormal));
  gfx::Paint screen = layerPaint({0, 0, 0, 1}, gfx::kBlendScreen);
  c.drawImageRect(nested.snapshot(), gfx::Rect::makeWH(kW / 2, kH / 2), gfx::Rect::makeWH(kW, kH),
                  gfx::SamplingOptions::linear(), &screen);
  // 5: a layer cut by an oval matte, composited as one picture.
  gfx::Paint normal = layerPaint({0, 0, 0, 1}, gfx::kBlendNormal);
  c.saveLayer(nullptr, &normal);
  gfx::Paint gradient;
  gradient.shader = gfx::makeLinearGradient({0, 0}, {kW, 0}, {{1, 0, 0, 1}, {0, 0, 1, 1}}, {},
                                            gfx::TileMode::Clamp);
  c.drawRect({100, 500, 1800, 1000}, gradient);
  // The matte: everything outside the oval is taken out of the layer.
  gfx::Paint matte;
  matte.antiAlias = true;
  matte.blendMode = gfx::BlendMode::DstOut;
  gfx::Path outside = gfx::Path().addOval({300, 450, 1600, 1050});
  outside.setFillType(gfx::PathFillType::InverseWinding);
  c.drawPath(outside, matte);
  c.restore();
  // 6–7: an antialiased star and a dashed round stroke.
  c.drawPath(star({960, 540}, 400, 160), layerPaint({1, 1, 1, 0.6f}, gfx::kBlendNormal));
  gfx::Paint stroke = layerPaint({0.9f, 0.2f, 0.6f, 1}, gfx::kBlendNormal);
  stroke.setStroke(12);
  stroke.stroke.cap = gfx::StrokeCap::Round;
  stroke.stroke.join = gfx::StrokeJoin::Round;
  stroke.dashIntervals = {60, 30};
  c.drawPath(gfx::Path().addRRect({150, 150, 1770, 930}, 80, 80), stroke);
  // 8: an adjustment layer: the composite below, blurred, mixed back.
  gfx::Canvas& a = adjust.canvas();
  a.clear({0, 0, 0, 0});
  gfx::Paint blur;
  blur.imageFilter = gfx::makeBlurFilter(10, 10);
  blur.blendMode = gfx::BlendMode::Src;
  a.saveLayer(nullptr, &blur);
  a.drawImage(frame.snapshot(), 0, 0);
  a.restore();
  gfx::Paint fade;
  fade.blender = gfx::crossFadeBlender(1.0f);
  c.drawImage(adjust.snapshot(), 0, 0, {}, &fade);
  // 9–10: two more solids above the adjustment.
  c.drawRect({50, 50, 450, 350}, layerPaint({0.2f, 0.2f, 0.2f, 1}, gfx::kBlendLighten));
  c.drawRect({1400, 700, 1850, 1030}, layerPaint({0.95f, 0.95f, 0.9f, 0.9f}, gfx::kBlendNormal));
}

void BM_TenLayerFrame(benchmark::State& state) {
  const int threads =
      state.range(0) == 0 ? tarn::bench::allThreads() : static_cast<int>(state.range(0));
  tarn::bench::ScopedRows rows(threads);
  auto frame = gfx::Surface::make(kW, kH);
  auto nested = gfx::Surface::make(kW / 2, kH / 2);
  auto adjust = gfx::Surface::make(kW, kH);
  for (auto _ : state) {
    drawFrame(*frame, *nested, *adjust);
    benchmark::ClobberMemory();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["threads"] = threads;
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_TenLayerFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mip levels a 3840 × 2160 video frame (8-bit straight sRGB, as decoded
// footage is kept) needs when it is drawn at a quarter of its size, built
// afresh for each new frame as playback does.
void BM_VideoFrameMipLevels(benchmark::State& state) {
  const int threads =
      state.range(0) == 0 ? tarn::bench::allThreads() : static_cast<int>(state.range(0));
  tarn::bench::ScopedRows rows(threads);
  constexpr int w = 3840, h = 2160;
  const gfx::ImageInfo info{w, h, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul};
  std::vector<std::byte> bytes(info.byteSize());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::byte>(i % 4 == 3 ? 255 : (i * 2654435761u) >> 24);
  const auto pixels = gfx::Pixels::copyOf(info, bytes.data());
  for (auto _ : state) {
    const gfx::ImageRef frame = gfx::Image::wrap(pixels);
    benchmark::DoNotOptimize(frame->mipLevels(2));
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_VideoFrameMipLevels)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
