#include "core/base/srgb.h"
#include "core/base/thread_pool.h"
#include "effect_fixture.h"
#include "effects/cpu_bridge.h"
#include "effects/kernel.h"
#include "effects/tracer.h"
#include "effects/tracer_canvas.h"
#include "effects/tracer_detect.h"
#include "effects/tracer_draw_list.h"
#include "effects/tracer_params.h"
#include "effects/tracer_replay.h"
#include "media/image.h"
#include "media/video.h"
#include "services/text_hooks.h"
#include "temp_folder.h"
#include "text/font_library.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::effects {
namespace {

using namespace test;

// A drawing canvas of w × h pixels that all start as `under`.
tracer::Canvas filledCanvas(int w, int h, const float4& under) {
  tracer::Canvas c;
  c.reset(w, h);
  for (std::size_t i = 0; i < c.pixels.size(); i += 4) {
    c.pixels[i] = under.x;
    c.pixels[i + 1] = under.y;
    c.pixels[i + 2] = under.z;
    c.pixels[i + 3] = under.w;
  }
  return c;
}

// What a draw pass binds: the footage, the binned lists and the target.
std::vector<Binding> drawPassBindings(gpu::Context& ctx, const tracer::DrawLists& lists,
                                      const wgpu::Texture& footage, const wgpu::Texture& target) {
  const auto bytes = [](const auto& v) { return v.size() * sizeof(v[0]); };
  return {Binding(footage),
          Binding(storageBuffer(ctx, lists.ops.data(), bytes(lists.ops)), bytes(lists.ops)),
          Binding(storageBuffer(ctx, lists.rowStart.data(), bytes(lists.rowStart)),
                  bytes(lists.rowStart)),
          Binding(storageBuffer(ctx, lists.rowSpans.data(), bytes(lists.rowSpans)),
                  bytes(lists.rowSpans)),
          Binding(storageBuffer(ctx, lists.aux.data(), bytes(lists.aux)), bytes(lists.aux)),
          Binding(target),
          uniformBinding(ctx, lists.params)};
}

// A canvas that records its drawing into `recorder` instead of drawing.
tracer::Canvas recordingCanvas(int w, int h, tracer::Recorder& recorder) {
  tracer::Canvas c;
  c.width = w;
  c.height = h;
  c.recorder = &recorder;
  return c;
}

TEST(TracerEffect, LayerBoxAndFrameNumber) {
  const struct {
    int W, H;
    double scale, w, h;
    tracer::LayerBox box;
  } boxes[] = {
      {100, 60, 1, 40, 20, {40, 20, 30, 20}},
      {100, 60, 1, 400, 200, {100, 60, 0, 0}}, // larger than the texture
      {100, 60, 1, 0.3, 0, {1, 1, 49, 29}},    // 0.3 → 1 (ceil), 0 → 1
      {100, 60, 0.5, 41, 21, {21, 11, 39, 24}},
      {100, 60, 1, std::nan(""), -5, {1, 1, 49, 29}},
  };
  for (const auto& c : boxes) {
    const tracer::LayerBox b = tracer::layerBox(c.W, c.H, c.scale, c.w, c.h);
    EXPECT_EQ(std::vector<int>({b.cw, b.ch, b.ox, b.oy}),
              std::vector<int>({c.box.cw, c.box.ch, c.box.ox, c.box.oy}))
        << c.w << " x " << c.h;
  }
  const struct {
    double seconds, rate;
    int frame;
  } frames[] = {
      {1.0, 29.97, 30},       {2.4, 0, 2}, {2.6, 0, 3}, {0.5, 24, 12}, {1e300, 30, INT32_MAX},
      {-1e300, 30, INT32_MIN}};
  for (const auto& c : frames)
    EXPECT_EQ(tracer::frameNumber(c.seconds, c.rate), c.frame);
}

// Bright shapes on a darker gradient: several blobs of different sizes.
wgpu::Texture scene(int w, int h) {
  return picture(w, h, [w, h](int x, int y) {
    const auto inDisc = [&](float cx, float cy, float r) {
      return std::hypot(float(x) + 0.5f - cx * float(w), float(y) + 0.5f - cy * float(h)) < r;
    };
    const bool bright = inDisc(0.25f, 0.3f, float(h) * 0.16f) ||
                        inDisc(0.7f, 0.6f, float(h) * 0.22f) ||
                        (x > w * 8 / 10 && x < w * 9 / 10 && y > h / 10 && y < h * 3 / 10) ||
                        inDisc(0.4f, 0.8f, float(h) * 0.08f);
    const float v = bright ? 0.85f : 0.15f * float(x) / float(w);
    return solid(v);
  });
}

core::SceneEffect tracerEffect(Params params, int w, int h, double time = 0) {
  core::SceneEffect e = effectOf("tarn.tracer", std::move(params), w, h);
  e.id = 42;
  e.frameRate = 25;
  e.layerTime = time;
  return e;
}

wgpu::Texture draw(Effect& tracer, const core::SceneEffect& e, const wgpu::Texture& source) {
  wgpu::Texture out = context().makeTexture(source.width(), source.height(), "out");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  tracer.encode(encoder, e, 1, source, out, {});
  submit(encoder);
  return out;
}

// Draws two frames with a fresh tracer on the chosen path.
wgpu::Texture onPath(bool processor, const core::SceneEffect& e, const wgpu::Texture& source) {
  TracerOptions options;
  options.onProcessor = processor;
  auto tracer = makeTracer(context(), options);
  core::SceneEffect first = e;
  first.layerTime -= 1.0 / 25;
  draw(*tracer, first, source);
  return draw(*tracer, e, source);
}

class StubFonts : public ::testing::Test {
protected:
  void SetUp() override {
    services::TextHooks hooks;
    hooks.width = [](const services::TextFont&, float, const std::string& t) {
      return 4.5f * float(t.size());
    };
    hooks.mask = [](const services::TextFont&, float size, const std::string& t,
                    services::TextMask& m) {
      m.x = 0;
      m.y = -1;
      m.width = int(4.5f * float(t.size())) + 1;
      m.height = int(size) + 1;
      m.advance = 4.5f * float(t.size());
      m.coverage.resize(std::size_t(m.width * m.height));
      for (std::size_t i = 0; i < m.coverage.size(); ++i)
        m.coverage[i] = float(i % 7) / 6.0f;
      return true;
    };
    services::setTextHooks(std::move(hooks));
  }
  void TearDown() override {
    services::setTextHooks({});
    core::setParallelThreadCount(threads_);
  }
  int threads_ = core::parallelThreadCount();
};

// Every op kind across the table (lines, boxes, dots, rings, glyphs, invert,
// window, the mask base): the replayed draw list gives exactly the pixels of
// the processor canvas, on one thread and on all, for a box inside the
// texture and for one as wide as the texture (which the processor draws
// where the texture's rows lie).
TEST_F(StubFonts, BothPathsGiveTheSamePixels) {
  const int w = 160, h = 96;
  for (const int margin : {8, 0}) {
    const wgpu::Texture source = scene(w + margin, h + 6);
    const Params common = {{"tracer.resolution", 0.25}, {"tracer.blur", 8.0},
                           {"tracer.box", true},        {"tracer.crossShape", std::int64_t(3)},
                           {"tracer.fixPoints", true},  {"tracer.fixBlobLines", true},
                           {"tracer.arrow", true}};
    const struct {
      const char* name;
      Params extra;
    } cases[] = {
        {"rectangles and labels", {}},
        {"corners, dashed curves",
         {{"tracer.rectShape", std::int64_t(1)},
          {"tracer.lineShape", std::int64_t(1)},
          {"tracer.lineStyle", std::int64_t(1)}}},
        {"circles, dotted splines with guides",
         {{"tracer.rectShape", std::int64_t(3)},
          {"tracer.lineShape", std::int64_t(2)},
          {"tracer.lineStyle", std::int64_t(2)},
          {"tracer.splineGuides", true}}},
        {"axes, circuits",
         {{"tracer.rectShape", std::int64_t(4)},
          {"tracer.lineShape", std::int64_t(3)},
          {"tracer.fixShape", std::int64_t(3)}}},
        {"invert, dash-dot circuits",
         {{"tracer.rectShape", std::int64_t(5)},
          {"tracer.lineShape", std::int64_t(3)},
          {"tracer.lineStyle", std::int64_t(3)}}},
        {"mask windows, data blocks",
         {{"tracer.rectShape", std::int64_t(6)},
          {"tracer.metadata", std::int64_t(6)},
          {"tracer.footage", std::int64_t(1)}}},
        {"cross rectangles, K-nearest",
         {{"tracer.rectShape", std::int64_t(2)},
          {"tracer.connection", std::int64_t(1)},
          {"tracer.crossShape", std::int64_t(1)}}},
        {"mask view", {{"tracer.viewMask", true}}},
    };
    for (const auto& c : cases) {
      Params params = common;
      params.insert(params.end(), c.extra.begin(), c.extra.end());
      const core::SceneEffect e = tracerEffect(params, w, h, 2.0);
      core::setParallelThreadCount(1);
      const wgpu::Texture replayOne = onPath(false, e, source);
      core::setParallelThreadCount(threads_);
      const wgpu::Texture replay = onPath(false, e, source);
      const wgpu::Texture canvas = onPath(true, e, source);
      EXPECT_TRUE(samePixels(replay, canvas))
          << c.name << ", margin " << margin << ": " << maxDifference(replay, canvas);
      EXPECT_TRUE(samePixels(replay, replayOne)) << c.name << ", margin " << margin;
      // Something white was drawn (the footage never reaches it), and outside
      // the box everything is transparent.
      float brightest = 0;
      for (int y = 3; y < 3 + h; ++y)
        for (int x = margin / 2; x < margin / 2 + w; ++x)
          brightest = std::max(brightest, texel(canvas, x, y).x);
      EXPECT_GT(brightest, 0.95f) << c.name;
      EXPECT_EQ(texel(canvas, margin / 2 + 1, 1).w, 0.0f) << c.name;
    }
  }
}

TEST_F(StubFonts, ProcessorPathFramesDoNotLeakIntoEachOther) {
  // One tracer keeps its scratch between frames; a smaller box after a larger
  // one on the same texture must not show what the larger one drew, nor a
  // frame on a transparent base what the frame before drew.
  const wgpu::Texture source = scene(168, 102);
  const Params footage = {
      {"tracer.resolution", 0.25}, {"tracer.box", true}, {"tracer.fixPoints", true}};
  Params transparent = footage;
  transparent.emplace_back("tracer.footage", std::int64_t(1));
  const struct {
    int w, h;
    const Params* params;
  } boxes[] = {{160, 96, &footage},     {60, 40, &footage},     {160, 96, &footage},
               {90, 30, &footage},      {90, 30, &transparent}, {160, 96, &transparent},
               {160, 96, &transparent}, {160, 96, &footage},    {168, 96, &footage},
               {168, 30, &transparent}, {168, 102, &footage},   {60, 40, &footage}};
  TracerOptions onProcessor;
  onProcessor.onProcessor = true;
  auto shared = makeTracer(context(), onProcessor);
  std::int64_t id = 100;
  for (const auto& b : boxes) {
    core::SceneEffect e = tracerEffect(*b.params, b.w, b.h, 2.0);
    e.id = ++id; // tracking state of its own, as a fresh tracer has
    core::SceneEffect first = e;
    first.layerTime -= 1.0 / 25;
    draw(*shared, first, source);
    const wgpu::Texture reused = draw(*shared, e, source);
    const wgpu::Texture fresh = onPath(true, e, source);
    EXPECT_TRUE(samePixels(reused, fresh))
        << b.w << " x " << b.h << ": " << maxDifference(reused, fresh);
    EXPECT_TRUE(samePixels(reused, onPath(false, e, source))) << b.w << " x " << b.h;
    // The scratch let go after one size is made again for the next.
    if (b.w == 60) shared->releaseCache(nowSeconds() + 1);
  }
}

// A frame whose overlay throws while its footage is being converted beside
// it records nothing into the command list, and the frame after it is drawn
// whole from its own footage, nothing of the failed one showing: on one
// thread and on several.
TEST_F(StubFonts, AFrameThatThrowsLeavesNothingHalfDone) {
  const int w = 160, h = 96;
  const wgpu::Texture source = scene(w, h);
  const wgpu::Texture other =
      picture(w, h, [](int x, int y) { return solid((x / 20 + y / 16) % 2 ? 0.85f : 0.1f); });
  const core::SceneEffect e = tracerEffect({{"tracer.resolution", 0.25}}, w, h, 2.0);
  static std::atomic<bool> failing{false};
  services::TextHooks hooks = *services::textHooks();
  const auto mask = hooks.mask;
  hooks.mask = [mask](const services::TextFont& f, float size, const std::string& t,
                      services::TextMask& m) {
    if (failing) throw std::runtime_error("no fonts today");
    return mask(f, size, t, m);
  };
  services::setTextHooks(hooks);
  for (const int t : {1, 4}) {
    core::setParallelThreadCount(t);
    const wgpu::Texture expected = onPath(false, e, source);
    auto tracer = makeTracer(context());
    core::SceneEffect first = e;
    first.layerTime -= 1.0 / 25;
    draw(*tracer, first, source);
    const wgpu::Texture out = picture(w, h, [](int, int) { return solid(0.5f, 0.5f); });
    const std::vector<std::uint32_t> before = textureBits(out);
    failing = true;
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    EXPECT_THROW(tracer->encode(encoder, e, 1, other, out, {}), std::runtime_error) << t;
    failing = false;
    submit(encoder);
    EXPECT_EQ(textureBits(out), before) << t;
    const wgpu::Texture again = draw(*tracer, e, source);
    EXPECT_EQ(textureBits(again), textureBits(expected)) << t;
  }
}

TEST_F(StubFonts, DepthMapDrawsNoRectangle) {
  const wgpu::Texture source = scene(120, 80);
  const wgpu::Texture depth =
      onPath(false, tracerEffect({{"tracer.rectShape", std::int64_t(7)}}, 120, 80), source);
  const wgpu::Texture none =
      onPath(true, tracerEffect({{"tracer.rectangles", false}}, 120, 80), source);
  EXPECT_TRUE(samePixels(depth, none));
}

// The lines drawn by the canvas and replayed by "tracer-draw" from the draw
// list, pixel for pixel, in a box that lies inside a larger texture.
TEST(TracerDrawPass, ReplayedLinesMatchTheCanvas) {
  tracer::registerTracerKernels();
  const int W = 70, H = 50, ox = 3, oy = 2, w = 61, h = 45;
  struct Line {
    float x0, y0, x1, y1, thickness;
  };
  std::vector<Line> lines = {
      {2, 10.5f, 58, 10.5f, 1},          // along pixel centres
      {20.5f, 1, 20.5f, 44, 1},          // down pixel centres
      {0, 30, 60, 30.006f, 2.5f},        // nearly level
      {40, 0, 40.004f, 44, 0.3f},        // nearly upright
      {-1e6f, 5, 1e6f, 40, 1.5f},        // far ends
      {0, 0, 1e8f, 1e8f, 2},             // one end very far
      {12, 12, 12.0005f, 12.0005f, 4},   // shorter than a pixel
      {-9, -3, -2, 60, 14},              // off the box, its width reaching in
      {15.25f, 40.75f, 47.5f, 3.125f, 6} // thick, across several tiles
  };
  // A fan through every angle, each with another thickness.
  const float thicknesses[] = {0.3f, 1, 2.5f, 6};
  for (int i = 0; i < 48; ++i) {
    const double a = i * std::numbers::pi / 24 + 0.01;
    lines.push_back({30.3f, 22.7f, float(30.3 + 27 * std::cos(a)), float(22.7 + 27 * std::sin(a)),
                     thicknesses[i % 4]});
  }
  // The replay starts from the footage: so does the canvas.
  const float4 under = solid(0.3f, 0.6f);
  tracer::Canvas drawn = filledCanvas(w, h, under);
  tracer::Recorder recorder;
  tracer::Canvas recording = recordingCanvas(w, h, recorder);
  for (tracer::Canvas* c : {&drawn, &recording})
    for (const Line& l : lines)
      c->line(l.x0, l.y0, l.x1, l.y1, l.thickness, 0.9f, 0.5f, 0.2f, 0.7f);
  ASSERT_FALSE(recorder.ops.empty());

  const tracer::DrawLists lists = tracer::binOps(recorder, W, H, ox, oy, w, h);
  gpu::Context& ctx = context();
  const wgpu::Texture footage = picture(W, H, [&](int, int) { return under; });
  const wgpu::Texture target = ctx.makeTexture(W, H, "replayed");
  const std::vector<Binding> bindings = drawPassBindings(ctx, lists, footage, target);
  wgpu::CommandEncoder encoder = ctx.device().createCommandEncoder();
  dispatch(ctx, encoder, kernelPipeline(ctx, "// tracer-draw test", "tracer-draw"), bindings,
           groupsFor(W), groupsFor(H));
  submit(encoder);

  int differing = 0, covered = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float4 got = texel(target, x, y);
      const bool inside = x >= ox && y >= oy && x < ox + w && y < oy + h;
      const float* want = inside ? drawn.at(x - ox, y - oy) : nullptr;
      const float4 expected = want ? float4{want[0], want[1], want[2], want[3]} : float4{};
      if (got.x != expected.x || got.y != expected.y || got.z != expected.z || got.w != expected.w)
        ++differing;
      covered += expected.w > under.w;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(covered, w * h / 4); // the lines did draw
}

// Two crossing lines of a tile row, recorded with none, a few or many ops of
// other rows between them: the replay blends them in recording order (the
// crossing shows which came last), as the canvas does, however far apart
// the two lie in the list.
TEST(TracerDrawPass, ReplayKeepsRecordingOrderOfOpsFarApartInTheList) {
  tracer::registerTracerKernels();
  const int W = 40, H = 40;
  const float4 under = solid(0.3f, 0.6f);
  for (int between : {0, 20, 300}) {
    tracer::Canvas drawn = filledCanvas(W, H, under);
    tracer::Recorder recorder;
    tracer::Canvas recording = recordingCanvas(W, H, recorder);
    for (tracer::Canvas* c : {&drawn, &recording}) {
      c->line(2, 5.5f, 38, 5.5f, 3, 0.9f, 0.1f, 0.1f, 0.8f);
      for (int i = 0; i < between; ++i) {
        const float y = 34.5f + float(i % 5);
        c->line(float(i % 30), y, float(i % 30) + 6, y + 1, 1, 0.1f, float(i % 7) / 7, 0.5f, 0.9f);
      }
      c->line(20.5f, 1, 20.5f, 14, 3, 0.1f, 0.2f, 0.9f, 0.6f);
    }
    const tracer::DrawLists lists = tracer::binOps(recorder, W, H, 0, 0, W, H);
    gpu::Context& ctx = context();
    const wgpu::Texture footage = picture(W, H, [&](int, int) { return under; });
    const wgpu::Texture target = ctx.makeTexture(W, H, "replayed");
    const std::vector<Binding> bindings = drawPassBindings(ctx, lists, footage, target);
    wgpu::CommandEncoder encoder = ctx.device().createCommandEncoder();
    dispatch(ctx, encoder, kernelPipeline(ctx, "// tracer-draw test", "tracer-draw"), bindings,
             groupsFor(W), groupsFor(H));
    submit(encoder);
    int differing = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const float4 got = texel(target, x, y);
        const float* want = drawn.at(x, y);
        if (got.x != want[0] || got.y != want[1] || got.z != want[2] || got.w != want[3])
          ++differing;
      }
    EXPECT_EQ(differing, 0) << between << " ops between";
    // The crossing is the second line's colour over the first's.
    EXPECT_GT(texel(target, 20, 5).z, texel(target, 20, 5).x) << between << " ops between";
  }
}

// The detection grid sampled from the linear source gives, bit for bit, what
// the display-convert pass and then "tracer-sample" give.
TEST(TracerDrawPass, SamplingTheLinearSourceEqualsConvertingThenSampling) {
  tracer::registerTracerKernels();
  gpu::Context& ctx = context();
  const struct {
    int W, H, cw, ch;
    float resolution;
  } cases[] = {
      {64, 40, 64, 40, 0.2f}, {70, 50, 33, 21, 0.3f},  {50, 30, 1, 1, 0.2f},
      {40, 90, 40, 90, 1.0f}, {97, 13, 96, 12, 0.05f},
  };
  for (const auto& c : cases) {
    const wgpu::Texture source = picture(c.W, c.H, [](int x, int y) {
      const float a = float((x + 2 * y) % 5) / 4.0f;
      return float4{float(x * 7 % 13) / 6.0f - 0.3f, float(y % 9) / 8.0f * a, 0.25f * a, a};
    });
    tracer::TRParams p;
    p.resolution = c.resolution;
    const tracer::GridSize g = tracer::gridSize(c.cw, c.ch, p);
    const tracer::SampleParams u{(c.W - c.cw) / 2, (c.H - c.ch) / 2, c.cw, c.ch,
                                 g.lowW,           g.lowH,           g.sx, g.sy};
    const wgpu::Texture display = ctx.makeTexture(c.W, c.H, "two-pass display");
    const wgpu::Texture grid = ctx.makeTexture(g.lowW, g.lowH, "two-pass grid");
    DisplayConvert convert(ctx);
    wgpu::CommandEncoder encoder = ctx.device().createCommandEncoder();
    convert.encode(encoder, source, display, 0, false);
    dispatch(ctx, encoder, kernelPipeline(ctx, "// tracer-sample test", "tracer-sample"),
             {Binding(display), Binding(grid), uniformBinding(ctx, u)}, groupsFor(g.lowW),
             groupsFor(g.lowH));
    const wgpu::Texture oneGrid = ctx.makeTexture(g.lowW, g.lowH, "one-pass grid");
    dispatch(ctx, encoder,
             kernelPipeline(ctx, "// tracer-sample-linear test", "tracer-sample-linear"),
             {Binding(source), Binding(oneGrid), uniformBinding(ctx, u)}, groupsFor(g.lowW),
             groupsFor(g.lowH));
    submit(encoder);
    EXPECT_EQ(textureBits(oneGrid), textureBits(grid))
        << c.W << "x" << c.H << " at " << c.resolution;
  }
}

// The draw pass over the linear source, converting its footage on the way
// in and its pixels on the way out, gives bit for bit what the
// display-convert pass, "tracer-draw" and the conversion back give, for
// every base and op kind, in a box inside a larger texture and filling it,
// on one thread and on all; and so does it where some of its footage rows
// were converted beforehand.
TEST(TracerDrawPass, DrawingOverTheLinearSourceEqualsConvertDrawConvert) {
  tracer::registerTracerKernels();
  gpu::Context& ctx = context();
  const int threads = core::parallelThreadCount();
  const struct {
    const char* name;
    int W, H, ox, oy, cw, ch;
    std::int32_t base;
  } cases[] = {
      {"footage, box inside", 75, 52, 5, 3, 61, 45, tracer::kBaseFootage},
      {"footage, box filling", 64, 48, 0, 0, 64, 48, tracer::kBaseFootage},
      {"transparent, windows", 75, 52, 5, 3, 61, 45, tracer::kBaseTransparent},
      {"mask", 70, 40, 3, 2, 60, 36, tracer::kBaseMask},
      {"one pixel", 9, 7, 4, 3, 1, 1, tracer::kBaseFootage},
  };
  for (const auto& c : cases) {
    // Values the display curves bend: out of range, dark, half transparent.
    const wgpu::Texture source = picture(c.W, c.H, [](int x, int y) {
      const float a = float((x + 3 * y) % 6) / 5.0f;
      return float4{float(x * 5 % 11) / 7.0f - 0.2f, float(y % 7) / 6.0f * a, 0.03f * a, a};
    });
    tracer::Recorder recorder;
    tracer::Canvas recording = recordingCanvas(c.cw, c.ch, recorder);
    const float w = float(c.cw), h = float(c.ch);
    recording.line(1, 2, w - 3, h - 1, 2.5f, 0.9f, 0.5f, 0.2f, 0.7f);
    recording.strokeRect(w * 0.2f, h * 0.1f, w * 0.7f, h * 0.6f, 1.5f, 0.2f, 0.8f, 0.4f, 1, 0);
    recording.dot(w / 2, h / 2, 3.5f, 1, 1, 1, 0.8f);
    recording.ring(w / 3, h / 2, 6, 1, 0.3f, 0.3f, 1, 1);
    const std::uint32_t glyphAt = std::uint32_t(recorder.aux.size());
    for (int i = 0; i < 6 * 4; ++i)
      recorder.aux.push_back(float(i % 5) / 4.0f);
    recorder.record(tracer::kOpGlyph, 2, 3, 6, 4, 0, 1, 0.9f, 0.1f, 1, glyphAt, 2, 3, 7, 6);
    recorder.record(tracer::kOpInvert, 0, 0, w / 2, h / 3, 0, 0, 0, 0, 0, 0, 0, 0, int(w / 2),
                    int(h / 3));
    recorder.record(tracer::kOpWindow, w / 4, h / 4, w - 2, h - 2, 0, 0, 0, 0, 0, 0, int(w / 4),
                    int(h / 4), int(w - 2), int(h - 2));
    recorder.base = c.base;
    if (c.base == tracer::kBaseMask) {
      recorder.maskWidth = 12;
      recorder.maskHeight = 9;
      for (int i = 0; i < 12 * 9; ++i)
        recorder.mask.push_back(float(i % 3 == 0));
    }
    const tracer::DrawLists lists = tracer::binOps(recorder, c.W, c.H, c.ox, c.oy, c.cw, c.ch);
    const auto bindings = [&](const wgpu::Texture& footage, const wgpu::Texture& target) {
      return drawPassBindings(ctx, lists, footage, target);
    };
    for (int t : {1, threads}) {
      core::setParallelThreadCount(t);
      DisplayConvert convert(ctx);
      const wgpu::Texture display = ctx.makeTexture(c.W, c.H, "display");
      const wgpu::Texture drawn = ctx.makeTexture(c.W, c.H, "drawn");
      const wgpu::Texture threePasses = ctx.makeTexture(c.W, c.H, "three passes");
      wgpu::CommandEncoder encoder = ctx.device().createCommandEncoder();
      convert.encode(encoder, source, display, 0, false);
      dispatch(ctx, encoder, kernelPipeline(ctx, "// tracer-draw test", "tracer-draw"),
               bindings(display, drawn), groupsFor(c.W), groupsFor(c.H));
      convert.encode(encoder, drawn, threePasses, 2, false);
      const wgpu::Texture onePass = ctx.makeTexture(c.W, c.H, "one pass");
      dispatch(ctx, encoder,
               kernelPipeline(ctx, "// tracer-convert-draw test", "tracer-convert-draw"),
               bindings(source, onePass), groupsFor(c.W), groupsFor(c.H));
      submit(encoder);
      EXPECT_EQ(textureBits(onePass), textureBits(threePasses))
          << c.name << " on " << t << " threads";
      EXPECT_FALSE(samePixels(onePass, source)) << c.name; // the pass did draw
      // The same pass reading some footage rows converted beforehand; the
      // other rows of that texture hold values no pass may read.
      const struct {
        int first, last;
      } splits[] = {{0, 0}, {0, c.H}, {c.oy + 1, c.oy + c.ch - 2}, {-4, 2}, {c.H - 1, c.H + 9}};
      for (const auto& split : splits) {
        const wgpu::Texture partly = ctx.makeTexture(c.W, c.H, "partly converted");
        for (int y = 0; y < c.H; ++y)
          for (int x = 0; x < c.W; ++x)
            partly.row<float4>(y)[x] = y >= split.first && y < split.last
                                           ? display.row<const float4>(y)[x]
                                           : float4{9, -3, 0.5f, 0.25f};
        const wgpu::Texture mixed = ctx.makeTexture(c.W, c.H, "mixed");
        std::vector<Binding> rowBindings = bindings(source, mixed);
        rowBindings.push_back(Binding(partly));
        rowBindings.push_back(
            uniformBinding(ctx, tracer::ConvertedRows{split.first, split.last, 0, 0}));
        wgpu::CommandEncoder rows = ctx.device().createCommandEncoder();
        dispatch(
            ctx, rows,
            kernelPipeline(ctx, "// tracer-convert-draw-rows test", "tracer-convert-draw-rows"),
            rowBindings, groupsFor(c.W), groupsFor(c.H));
        submit(rows);
        EXPECT_EQ(textureBits(mixed), textureBits(threePasses))
            << c.name << " on " << t << " threads, rows " << split.first << " to " << split.last;
      }
    }
    core::setParallelThreadCount(threads);
  }
}

TEST(TracerPerfLog, OneLinePerThirtyFrames) {
  tracer::PerfSums sums;
  const double stages[6] = {1, 2, 3, 4, 5, 6.125};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 29; ++i)
      EXPECT_FALSE(sums.add(1920, 1080, stages)) << i;
    const auto line = sums.add(1920, 1080, stages);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "1920x1080 ms/frame: readback 1.00  split 2.00  detect 3.00  draw 4.00  "
                     "other 5.00  upload 6.12  = 21.12\n");
  }
}

TEST(TracerPerfLog, AppendsOnlyToARegularFileOfItsOwn) {
  testing::TempDir dir;
  const std::filesystem::path log = dir.path() / "tarn_tracer_perf.txt";
  ASSERT_TRUE(tracer::appendPerfLine(log, "one\n"));
  ASSERT_TRUE(tracer::appendPerfLine(log, "two\n"));
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "one\ntwo\n");

  const std::filesystem::path target = dir.path() / "elsewhere.txt";
  std::ofstream(target) << "keep";
  const std::filesystem::path link = dir.path() / "link.txt";
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(tracer::appendPerfLine(link, "planted\n"));
  std::ifstream kept(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
            "keep");
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_FALSE(tracer::appendPerfLine(dir.path() / "folder", "x\n"));
}

} // namespace
} // namespace tarn::effects

namespace tarn::effects {
namespace {

TEST(TracerEffect, ReadsParametersWithSaturation) {
  const struct {
    const char* name;
    Params params;
    double scale;
    std::function<bool(const tracer::TRParams&)> holds;
  } cases[] = {
      {"defaults",
       {},
       1,
       [](const tracer::TRParams& p) {
         return p.blobCount == 8 && p.decimals == 2 && p.fixShape == 1 && p.font == "Consolas" &&
                p.customLabel == "TRK ##ID##" && p.boxColor.r == 0 && p.textColor.g == 1;
       }},
      {"huge counts",
       {{"tracer.blobCount", 1e20}, {"tracer.decimals", 1e9}, {"tracer.kCount", -1e20}},
       1,
       [](const tracer::TRParams& p) {
         return p.blobCount == INT32_MAX && p.decimals == 15 && p.kCount == INT32_MIN;
       }},
      {"not numbers",
       {{"tracer.blobCount", std::nan("")}, {"tracer.decimals", -4.0}},
       1,
       [](const tracer::TRParams& p) { return p.blobCount == 0 && p.decimals == 0; }},
      {"rounded counts",
       {{"tracer.blobCount", 2.5}, {"tracer.fixCount", 3.4}},
       1,
       [](const tracer::TRParams& p) { return p.blobCount == 3 && p.fixCount == 3; }},
      {"wrong kinds fall back",
       {{"tracer.box", 1.0}, {"tracer.font", 3.0}, {"tracer.blobCount", std::string("9")}},
       1,
       [](const tracer::TRParams& p) {
         return !p.box && p.font == "Consolas" && p.blobCount == 8;
       }},
      {"colours to 1/255",
       {{"tracer.lineColor", core::Color{0.5, 2, -1, 0.3}}},
       1,
       [](const tracer::TRParams& p) {
         return p.lineColor.r == float(128.0 / 255.0) && p.lineColor.g == 1 && p.lineColor.b == 0;
       }},
      {"sizes by scale",
       {{"tracer.lineThickness", 2.0}},
       0.5,
       [](const tracer::TRParams& p) {
         return p.lineThickness == 1 && p.crossSize == 5 && p.boxSize == 1 && p.fixSize == 3;
       }},
  };
  for (const auto& c : cases) {
    const core::SceneEffect e = effectOf("tarn.tracer", c.params, 100, 100);
    EXPECT_TRUE(c.holds(tracer::readParams(e, c.scale))) << c.name;
  }
}

// Display-encoded picture of the observable frame: a dark gradient with
// bright discs and a bar, converted to the linear work form.
wgpu::Texture observableLayer(int w, int h, std::vector<float>& displayLuma) {
  displayLuma.assign(std::size_t(w * h), 0);
  return picture(w, h, [&](int x, int y) {
    const auto disc = [&](float cx, float cy, float r) {
      return std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy) < r;
    };
    float v = 0.05f + 0.2f * float(y) / float(h);
    if (disc(150, 110, 55) || disc(430, 220, 75) || disc(250, 290, 30) ||
        (x > 520 && x < 600 && y > 40 && y < 100))
      v = 0.7f;
    displayLuma[std::size_t(y * w + x)] = v;
    const float linear = core::srgbDecodeExact(v);
    return float4{linear, linear, linear, 1};
  });
}

float tracerDisplayAt(const wgpu::Texture& t, int x, int y) {
  const float4 p = texel(t, x, y);
  return p.w > 0 ? core::srgbEncodeExact(p.x / p.w) * p.w : 0.0f;
}

TEST(TracerEffect, ObservableFrameWithRealFonts) {
  render::FontLibrary::install();
  const int w = 640, h = 360;
  std::vector<float> luma;
  const wgpu::Texture layer = observableLayer(w, h, luma);
  const auto render = [&](Params params) {
    auto tracer = makeTracer(context());
    core::SceneEffect e = effectOf("tarn.tracer", std::move(params), w, h);
    e.frameRate = 25;
    return draw(*tracer, e, layer);
  };
  const wgpu::Texture frame = render({});
  const wgpu::Texture noRects = render({{"tracer.rectangles", false}});
  const wgpu::Texture noCross = render({{"tracer.cross", false}});
  const wgpu::Texture noText = render({{"tracer.text", false}});
  services::setTextHooks({});

  media::VideoFrame out;
  out.width = w;
  out.height = h;
  out.pixels8.resize(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &out.pixels8[(std::size_t(y) * w + std::size_t(x)) * 4];
      p[0] = p[1] = p[2] =
          std::uint8_t(std::lround(std::clamp(tracerDisplayAt(frame, x, y), 0.0f, 1.0f) * 255));
      p[3] = 255;
    }
  const std::filesystem::path folder = tarn::testing::keptFolder("effects-pictures");
  const std::string file = (folder / "tracer.png").string();
  std::string error;
  ASSERT_TRUE(media::savePng(file, out, &error)) << error;
  std::printf("tracer frame written to %s\n", file.c_str());

  // Where the blobs are, found from the picture alone with the defaults.
  std::vector<float> planes[3] = {luma, luma, luma};
  const tracer::TRParams defaults;
  const tracer::Detection found = tracer::detectBlobs(planes[0].data(), planes[1].data(),
                                                      planes[2].data(), w, h, nullptr, defaults);
  ASSERT_EQ(found.blobs.size(), 4u);
  const tracer::Blob& big = found.blobs[0];
  // A box edge: the left side, a quarter down, lies on a pixel boundary, so
  // its 1 px white line covers half of each neighbouring pixel.
  const int edgeX = int(std::lround(big.x0)), edgeY = int(big.y0 + big.h / 4);
  for (int x : {edgeX - 1, edgeX}) {
    const float under = tracerDisplayAt(noRects, x, edgeY);
    EXPECT_NEAR(tracerDisplayAt(frame, x, edgeY), under + 0.5f * (1 - under), 0.01f) << x;
  }
  // A cross: the vertical arm below the centre, a 1 px white line at x = cx
  // over the grey disc, covering the pixel by 1 − |pixel centre − cx|.
  const int cx = int(big.cx), cy = int(big.cy);
  const float cover = std::clamp(1 - std::fabs(float(cx) + 0.5f - big.cx), 0.0f, 1.0f);
  const float under = tracerDisplayAt(noCross, cx, cy + 6);
  EXPECT_NEAR(under, 0.7f, 0.01f);
  EXPECT_NEAR(tracerDisplayAt(frame, cx, cy + 6), under + cover * (1 - under), 0.03f);
  // The label: white text in the box above and right of the centre.
  const float size = 0.02f * float(w);
  int lit = 0;
  for (int y = int(big.cy - size - 2); y < int(big.cy - 2); ++y)
    for (int x = cx + 2; x < cx + 2 + int(8 * size); ++x)
      if (tracerDisplayAt(frame, x, y) > 0.9f && tracerDisplayAt(noText, x, y) < 0.8f) ++lit;
  EXPECT_GT(lit, 20);
}

} // namespace
} // namespace tarn::effects
