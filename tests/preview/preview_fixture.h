#pragma once
// A preview over a real document: a host that answers from it, a clock the
// test moves, and a render thread whose drawer the test can hold.
#include "audio/library.h"
#include "core/document/document.h"
#include "log_capture.h"
#include "preview/preview.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tarn::app::testing {

inline gpu::Context& sharedContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return *context;
}

class FakeHost : public PreviewHost {
public:
  core::Document doc;
  core::ObjectId comp = 0;
  std::int64_t playhead = 0;
  bool isPlaying = false;
  int level = 0;
  bool adaptive = false, transparency = false, proxies = false;
  int depth = 0; // stands for an open undo group
  std::int64_t extraRevision = 0;
  bool rendering = false;
  gpu::Context* context = &sharedContext();
  audio::Player* player = nullptr;
  std::int64_t planRevision = -1;
  audio::Library library;
  std::vector<std::string> statuses;
  int rendererClears = 0;
  bool before = false; // the colour corrector's before view

  FakeHost(int width, int height, std::int64_t frames, core::Rational rate = {30, 1}) {
    comp = doc.createComp("Main", width, height, rate,
                          frames * core::kTicksPerSecond * rate.den / rate.num, {0.1, 0.1, 0.1, 1},
                          0, false);
    doc.addSolid(comp, "Red", {1, 0, 0, 1}, {width / 2.0, height / 2.0}, 0);
  }
  const core::CompData& compData() const { return *doc.project.findComp(comp); }

  core::ObjectId activeComp() const override { return comp; }
  std::int64_t playheadFrame() const override { return playhead; }
  void setPlayheadFrame(std::int64_t f) override { playhead = f; }
  bool playing() const override { return isPlaying; }
  void setPlaying(bool on) override { isPlaying = on; }
  int resolutionLevel() const override { return level; }
  bool adaptiveResolution() const override { return adaptive; }
  bool transparencyGrid() const override { return transparency; }
  bool useProxies() const override { return proxies; }
  std::int64_t documentRevision() const override { return doc.revision() + extraRevision; }
  int undoGroupDepth() const override { return depth; }
  gpu::Context* gpuContext() override { return context; }
  audio::Player* audioPlayer() override { return player; }
  std::int64_t audioPlanRevision() const override { return planRevision; }
  void setAudioPlanRevision(std::int64_t r) override { planRevision = r; }
  audio::Library& audioSources() override { return library; }
  std::pair<std::int64_t, std::int64_t> playRange() const override {
    const core::CompData& c = compData();
    const auto frameOf = [&](core::Time t) {
      return static_cast<std::int64_t>(t * c.frameRate.num /
                                       (c.frameRate.den * core::kTicksPerSecond));
    };
    const std::int64_t n = frameCount();
    const std::int64_t end = c.workAreaEnd > 0 ? std::min(n, frameOf(c.workAreaEnd)) : n;
    return {std::min(frameOf(c.workAreaStart), n), end};
  }
  std::int64_t frameCount() const override {
    const core::CompData& c = compData();
    return std::max<std::int64_t>(1, c.duration * c.frameRate.num /
                                         (c.frameRate.den * core::kTicksPerSecond));
  }
  std::pair<std::int32_t, std::int32_t> frameRate() const override {
    return {static_cast<std::int32_t>(compData().frameRate.num),
            static_cast<std::int32_t>(compData().frameRate.den)};
  }
  core::Time frameToTime(std::int64_t f) const override {
    const auto r = frameRate();
    return f * r.second * core::kTicksPerSecond / r.first;
  }
  core::Time currentTime() const override { return frameToTime(playhead); }
  bool isRendering() const override { return rendering; }
  void setStatus(std::string text) override { statuses.push_back(std::move(text)); }
  void clearRendererCaches() override { ++rendererClears; }
  void showRigAtRest(core::SceneFrame&) const override {}
  bool showingBefore() const override { return before; }
};

// The test's clock, shared by the preview and its render thread.
struct Clock {
  core::ManualClock manual{1000};
  double operator()() const { return manual.now(); }
  void advance(double s) { manual.advance(s); }
};

// A drawer that fills the frame with one colour, takes as long as the test
// says (on the test's clock), and can be held.
struct Drawing {
  std::mutex mutex;
  std::condition_variable cv;
  Clock* clock = nullptr;
  std::vector<double> drawMs;
  bool hold = false;
  int held = 0; // draws that have reached the hold
  bool cacheable = true;
  std::atomic<int> draws{0};
  std::vector<bool> livePlays; // the view's flag of each draw, in order
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    cv.notify_all();
  }
  void setHold() {
    std::lock_guard lock(mutex);
    hold = true;
  }
  // Waits until the render thread has taken a job and stands at the hold:
  // a loaded machine can leave a job in its slot for a long while, and a
  // job still in the slot can be replaced rather than drawn.
  void waitHeld(int count = 1) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held >= count; }))
        << "the render thread never took the job";
  }
};

class HeldDrawer : public render::FrameDrawer {
public:
  explicit HeldDrawer(Drawing& d) : d_(d) {}
  bool draw(const core::SceneFrame&, const render::View& view, wgpu::Texture& target) override {
    std::unique_lock lock(d_.mutex);
    d_.livePlays.push_back(view.livePlay);
    if (d_.hold) {
      ++d_.held;
      d_.cv.notify_all();
    }
    d_.cv.wait(lock, [&] { return !d_.hold; });
    ++d_.draws;
    for (int y = 0; y < target.height(); ++y) {
      float* row = target.row<float>(y);
      for (int x = 0; x < target.width(); ++x) {
        row[4 * x] = 0.5f;
        row[4 * x + 1] = 0.25f;
        row[4 * x + 2] = 0;
        row[4 * x + 3] = 1;
      }
    }
    if (!d_.drawMs.empty()) {
      if (d_.clock) d_.clock->advance(d_.drawMs.front() / 1000);
      d_.drawMs.erase(d_.drawMs.begin());
    }
    return d_.cacheable;
  }
  void purge(double) override {}
  void clearCaches() override {}
  void prefetch(const std::vector<render::FootageRequest>&) override {}
  render::PrefetchStats stats() override { return {}; }

private:
  Drawing& d_;
};

struct Rig {
  FakeHost host;
  Clock clock;
  Drawing drawing;
  std::unique_ptr<Preview> preview;
  ::tarn::testing::LogCapture log;

  explicit Rig(int width = 16, int height = 8, std::int64_t frames = 300,
               core::Rational rate = {30, 1},
               platform::PhysicalMemory memory = {32ull << 30, 30ull << 30})
      : host(width, height, frames, rate) {
    drawing.clock = &clock;
    Preview::Services services;
    services.clock = &clock.manual;
    services.memory = [memory] { return memory; };
    services.sleep = [](double) {};
    services.renderThread.makeDrawer = [this](gpu::Context&) {
      return std::make_unique<HeldDrawer>(drawing);
    };
    services.renderThread.timingFile = "";
    preview = std::make_unique<Preview>(host, host.doc.project, std::move(services));
    preview->noteActivity(-100); // the user is idle
  }
  ~Rig() { drawing.release(); }

  // Puts a frame's current picture into RAM.
  void cache(std::int64_t frame) {
    auto f = render::CachedFrame::make(2, 2);
    std::memset(f->data(), 0x80, f->byteSize());
    ASSERT_TRUE(preview->ramCache().put(preview->frameKey(frame, preview->contentHash(frame)), f));
  }
  void cache(std::int64_t first, std::int64_t end) {
    for (std::int64_t f = first; f < end; ++f)
      cache(f);
  }
  // Waits for the render thread's results (a generous bound, not a speed check).
  void waitForResults() { ASSERT_TRUE(preview->renderThread()->waitResults(10000)); }
  std::vector<std::string> logLines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : log.lines())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  void setWorkArea(std::int64_t first, std::int64_t end) {
    ASSERT_TRUE(host.doc.setWorkArea(host.comp, host.frameToTime(first), host.frameToTime(end)));
  }
};

} // namespace tarn::app::testing
