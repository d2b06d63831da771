// Export of 10 s of a 1920×1080 composition at 30 fps (solids moving back
// and forth, a text layer, an image and a Gaussian blur on an adjustment
// layer, with one sound) to H.264, with the exporter's own split of the time
// per frame; beside it, in the same program, the encoder alone (the same
// writer with the same settings) encoding the same frames: the motion
// repeats every second, so 30 frames rendered beforehand are the whole
// picture stream; and libx264 alone with the writer's settings on the same
// frames converted beforehand to its pixel format. Each anchor prints the
// export's time over its own. Then the export's frames drawn alone, and
// last, the read-back conversion of one 1080p frame on all threads.
// Counters: frames per second, milliseconds per frame, and the process's
// processor time per frame (every thread counted).
#include "audio/mix_plan.h"
#include "core/base/clock.h"
#include "core/base/thread_pool.h"
#include "core/document/document.h"
#include "core/scene/scene_frame.h"
#include "effects/catalog/catalogue.h"
#include "export/frame_readback.h"
#include "export/sequence_exporter.h"
#include "gfx/surface.h"
#include "media/image.h"
#include "media/rgb_to_yuv.h"
#include "media/writer.h"
#include "render/frame/renderer.h"

#include <benchmark/benchmark.h>

#include "ffmpeg_codec.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include <sys/resource.h>

namespace {

using namespace tarn;

constexpr int kW = 1920, kH = 1080, kFps = 30, kSeconds = 10;

core::Time secs(double s) {
  return static_cast<core::Time>(std::llround(s * core::kTicksPerSecond));
}

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

struct Scratch {
  std::filesystem::path dir;
  Scratch() : dir(bench::tempFolder("export")) {}
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Moves a layer between two places every half second, so the picture
// repeats exactly every second.
void swing(core::Document& doc, core::ObjectId comp, core::ObjectId layer, core::Vec2 a,
           core::Vec2 b) {
  const core::PropertyRef ref{comp, layer, 0, "transform.position"};
  for (int k = 0; k <= 2 * kSeconds; ++k)
    doc.setKeyframe(ref, secs(k * 0.5), k % 2 ? core::Value(b) : core::Value(a));
}

struct Project {
  Scratch scratch;
  core::Document doc;
  core::ObjectId comp = 0;
  std::shared_ptr<const audio::MixPlan> sound;

  Project() {
    effects::installCatalogue();
    comp = doc.createComp("Main", kW, kH, {kFps, 1}, secs(kSeconds), core::Color{0.1, 0.12, 0.2, 1},
                          0, false);
    doc.addSolid(comp, "Ground", {0.2, 0.25, 0.3, 1}, {double(kW), double(kH)}, -1);
    const auto a = doc.addSolid(comp, "A", {0.8, 0.4, 0.2, 0.8}, {900, 600}, -1);
    swing(doc, comp, a, {700, 500}, {1200, 580});
    const auto b = doc.addSolid(comp, "B", {0.3, 0.7, 0.9, 1}, {500, 500}, -1);
    swing(doc, comp, b, {1300, 400}, {600, 700});

    // A picture with detail, so the image layer costs what an image costs.
    media::VideoFrame picture;
    picture.width = 800;
    picture.height = 600;
    picture.pixels8.resize(800 * 600 * 4);
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) {
        std::uint8_t* p = picture.pixels8.data() + (y * 800 + x) * 4;
        p[0] = static_cast<std::uint8_t>(x * 255 / 799);
        p[1] = static_cast<std::uint8_t>(y * 255 / 599);
        p[2] = static_cast<std::uint8_t>((x ^ y) & 255);
        p[3] = 255;
      }
    const std::string image = (scratch.dir / "picture.png").string();
    media::savePng(image, picture);
    const auto item = doc.importFootage("picture.png", image, 800, 600);
    const auto imageLayer = doc.addLayer(comp, item, -1);
    swing(doc, comp, imageLayer, {500, 300}, {560, 340});

    const auto text = doc.addTextLayer(comp, "Title", "Tarn Orrery export", 120, -1);
    swing(doc, comp, text, {960, 900}, {1000, 880});

    const auto blur = doc.addAdjustmentLayer(comp, "Blur", -1);
    const auto effect = doc.addEffect(comp, blur, "tarn.gaussianBlur");
    doc.setValue({comp, blur, effect, "amount"}, core::Value(10.0), 0);

    auto clip = std::make_shared<audio::Clip>();
    clip->samples.resize(2 * 48000 * kSeconds);
    for (std::size_t i = 0; i < clip->samples.size(); ++i)
      clip->samples[i] = 0.2f * static_cast<float>(std::sin(i * 0.02));
    clip->ready = true;
    audio::MixEntry entry;
    entry.clip = clip;
    entry.to = kSeconds;
    entry.gains = {1.0f};
    sound = std::make_shared<audio::MixPlan>(std::vector<audio::MixEntry>{entry});
  }

  render::ExportSettings settings() const {
    render::ExportSettings s;
    s.format = render::H264;
    s.folder = scratch.dir.string();
    s.stem = "Main";
    s.mixPlan = sound;
    return s;
  }
};

Project& project() {
  static Project p;
  return p;
}

// Seconds of the last whole export, for the anchors' ratios.
double exportSeconds = 0;

// The distinct pictures of the export (one second of them), converted as
// the encoder thread receives them.
const std::vector<std::vector<std::uint8_t>>& pictures() {
  static const std::vector<std::vector<std::uint8_t>> frames = [] {
    Project& p = project();
    render::Renderer renderer(context());
    media::ExportGpuResources readback;
    std::vector<std::vector<std::uint8_t>> out(kFps);
    render::View view;
    view.width = kW;
    view.height = kH;
    view.interactive = false;
    for (int i = 0; i < kFps; ++i) {
      const core::SceneFrame scene =
          core::sceneFrame(p.doc.project, p.comp, render::frameTimeOf(i, {kFps, 1}));
      readback.readRgba8(renderer.render(scene, view).image, out[static_cast<std::size_t>(i)]);
    }
    return out;
  }();
  return frames;
}

// Processor time of the whole process, every thread counted, in seconds.
double processSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

void setProcessorTime(benchmark::State& state, double seconds, int frames) {
  state.counters["cpu_ms/frame"] = benchmark::Counter(1000.0 * seconds / std::max(frames, 1));
}

void reportRatio(benchmark::State& state, const char* name, double seconds) {
  if (exportSeconds <= 0 || seconds <= 0) return;
  state.counters[name] = exportSeconds / seconds;
  std::printf("%s: %.2f (export %.1f s, anchor %.1f s)\n", name, exportSeconds / seconds,
              exportSeconds, seconds);
}

void setPerFrame(benchmark::State& state, const char* name, double seconds, int frames) {
  state.counters[name] = benchmark::Counter(1000.0 * seconds / std::max(frames, 1));
}

void BM_ExportH264(benchmark::State& state) {
  Project& p = project();
  render::Renderer renderer(context());
  for (auto _ : state) {
    const double c0 = processSeconds();
    render::SequenceExporter exporter(renderer);
    if (!exporter.begin(p.doc.project, p.comp, p.settings())) {
      state.SkipWithError(exporter.error().c_str());
      return;
    }
    while (exporter.step(0.03)) {
    }
    const double cpu = processSeconds() - c0;
    if (!exporter.error().empty()) {
      state.SkipWithError(exporter.error().c_str());
      return;
    }
    const render::ExportTimings t = exporter.timings();
    exportSeconds = t.elapsed;
    state.counters["frames/s"] = benchmark::Counter(t.frames / t.elapsed);
    setPerFrame(state, "evaluate_ms", t.evaluate, t.frames);
    setPerFrame(state, "render_ms", t.render, t.frames);
    setPerFrame(state, "readback_ms", t.readback, t.frames);
    setPerFrame(state, "encoder_wait_ms", t.wait, t.frames);
    setPerFrame(state, "sound_ms", t.sound, t.frames);
    setPerFrame(state, "encoder_thread_ms", t.encoder, t.frames);
    setProcessorTime(state, cpu, t.frames);
    std::printf("%s\n", exporter.summary().c_str());
  }
}
BENCHMARK(BM_ExportH264)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The writer the exporter's encoder thread runs, fed the same pictures and
// sound blocks as fast as it takes them.
void BM_EncoderAlone(benchmark::State& state) {
  Project& p = project();
  const auto& frames = pictures();
  media::VideoWriterSettings s;
  s.width = kW;
  s.height = kH;
  s.fpsNum = kFps;
  s.codec = media::H264;
  s.sound = true;
  const std::string path = (p.scratch.dir / "alone.mp4").string();
  std::vector<float> block;
  double seconds = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = core::steadyClock().now();
    const double c0 = processSeconds();
    std::string error;
    auto writer = media::createVideoWriter(path, s, &error);
    if (!writer) {
      state.SkipWithError(error.c_str());
      return;
    }
    audio::MixState mix;
    for (int i = 0; i < kFps * kSeconds; ++i) {
      const std::int64_t a = render::frameSample(i, {kFps, 1});
      const std::int64_t b = render::frameSample(i + 1, {kFps, 1});
      block.resize(static_cast<std::size_t>(2 * (b - a)));
      p.sound->mix(double(a) / 48000.0, static_cast<int>(b - a), block.data(), &mix);
      writer->writeFrame(frames[static_cast<std::size_t>(i % kFps)].data());
      writer->writeAudio(block.data(), static_cast<int>(b - a));
    }
    writer->finish();
    seconds = core::steadyClock().now() - t0;
    cpu = processSeconds() - c0;
  }
  state.counters["frames/s"] = benchmark::Counter(kFps * kSeconds / seconds);
  setProcessorTime(state, cpu, kFps * kSeconds);
  reportRatio(state, "export_over_writer", seconds);
}
BENCHMARK(BM_EncoderAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The pictures as the writer hands them to libx264: NV12 from the writer's
// own converter (BT.709, limited range).
std::vector<AVFrame*> writerPictures(const std::vector<std::vector<std::uint8_t>>& rgba) {
  std::vector<AVFrame*> out;
  media::detail::RgbToYuv convert;
  if (!convert.init(kW, kH, AV_PIX_FMT_RGBA, AV_PIX_FMT_NV12)) return out;
  for (const auto& picture : rgba) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_NV12;
    f->width = kW;
    f->height = kH;
    av_frame_get_buffer(f, 0);
    convert.convert(picture.data(), kW * 4, f->data, f->linesize);
    out.push_back(f);
  }
  return out;
}

// libx264 with the writer's settings for 1080p30 H.264 (its estimated bit
// rate, half-second closed GOPs, two B-frames, High profile), fed the
// writer's own pictures.
void BM_X264Alone(benchmark::State& state) {
  std::vector<AVFrame*> nv12 = writerPictures(pictures());
  media::VideoWriterSettings s;
  s.width = kW;
  s.height = kH;
  s.fpsNum = kFps;
  const std::int64_t rate = media::estimatedBitRate(s);
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    const double c0 = processSeconds();
    seconds = bench::x264EncodeSeconds(nv12, kFps * kSeconds, kFps, kFps / 2, rate);
    cpu = processSeconds() - c0;
    if (seconds < 0) {
      state.SkipWithError("no libx264");
      break;
    }
  }
  for (AVFrame* f : nv12)
    av_frame_free(&f);
  if (seconds > 0) {
    state.counters["frames/s"] = benchmark::Counter(kFps * kSeconds / seconds);
    setProcessorTime(state, cpu, kFps * kSeconds);
  }
  reportRatio(state, "export_over_x264", seconds);
}
BENCHMARK(BM_X264Alone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The export's frames drawn alone, as its renderer draws them (the
// background behind), after one second of them has filled the caches: the
// render's share of the export's processor time, every thread counted.
void BM_RenderOnly(benchmark::State& state) {
  Project& p = project();
  render::Renderer renderer(context());
  render::View view;
  view.width = kW;
  view.height = kH;
  view.interactive = false;
  view.background = true;
  const gfx::SurfaceRef surface = gfx::Surface::make(kW, kH);
  const auto draw = [&](int frame) {
    renderer.renderTo(
        *surface,
        core::sceneFrame(p.doc.project, p.comp, render::frameTimeOf(frame % kFps, {kFps, 1})),
        view);
  };
  for (int k = 0; k < kFps; ++k)
    draw(k);
  int frames = 0;
  const double c0 = processSeconds();
  for (auto _ : state)
    draw(frames++);
  setProcessorTime(state, processSeconds() - c0, frames);
}
BENCHMARK(BM_RenderOnly)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

void BM_ReadbackConversion(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  Project& p = project();
  render::Renderer renderer(context());
  render::View view;
  view.width = kW;
  view.height = kH;
  const gfx::ImageRef frame =
      renderer.render(core::sceneFrame(p.doc.project, p.comp, 0), view).image;
  media::ExportGpuResources readback;
  std::vector<std::uint8_t> out8;
  std::vector<std::uint16_t> out16;
  for (auto _ : state) {
    if (deep)
      readback.readRgba16(frame, out16);
    else
      readback.readRgba8(frame, out8);
    benchmark::DoNotOptimize(deep ? static_cast<void*>(out16.data()) : out8.data());
  }
  state.counters["threads"] = core::parallelThreadCount();
}
BENCHMARK(BM_ReadbackConversion)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("deep")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
