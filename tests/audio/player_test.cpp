#include "audio/player.h"

#include "core/base/clock.h"

#include "alloc_watch.h"
#include "project_fixture.h"
#include "signals.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

namespace tarn::audio {
namespace {

using namespace std::chrono_literals;
using test::ProjectFixture;

// Stands in for the device: the test pulls periods from it, and it keeps
// everything it was given.
class FakeOutput final : public SoundOutput {
public:
  FakeOutput(FillFn fill, void* user) : fill_(fill), user_(user) {}
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  void pause() override { running = false; }
  void resume() override { running = true; }
  std::int64_t queuedBytes() override { return queued; }
  void clearQueued() override { queued = 0; }
  void put(const float* frames, int count) override {
    received.insert(received.end(), frames, frames + 2 * count);
  }

  // One device period of `frames`, as the device thread would ask for it.
  void pull(int frames) {
    std::lock_guard lock(mutex_);
    fill_(user_, 8 * frames);
  }

  bool running = false;
  std::int64_t queued = 0;
  std::vector<float> received;

private:
  FillFn fill_;
  void* user_;
  std::mutex mutex_;
};

struct FakeDevice {
  FakeOutput* output = nullptr;
  Player player{[this](FillFn fill, void* user) {
    auto o = std::make_unique<FakeOutput>(fill, user);
    output = o.get();
    return o;
  }};
};

// A plan whose left channel is the composition time in seconds / 10 and
// whose right channel is 0.5: easy to follow through loops.
std::shared_ptr<const MixPlan> timePlan(ProjectFixture& fx) {
  const auto sound = fx.footage("ramp:10");
  const auto top = fx.comp(10);
  fx.layer(top, sound, 0, 10);
  return std::make_shared<const MixPlan>(fx.plan(top));
}

std::vector<float> mixed(const MixPlan& plan, double t, int frames) {
  std::vector<float> out(2 * static_cast<std::size_t>(frames));
  plan.mix(t, frames, out.data(), nullptr);
  return out;
}

TEST(Player, LoopsWithoutAGapAndNeverReportsTheLoopEnd) {
  ProjectFixture fx;
  const auto plan = timePlan(fx);
  FakeDevice dev;
  dev.player.play(plan, 3.9, 2, 4);
  EXPECT_TRUE(dev.output->running);
  for (int i = 0; i < 40; ++i) {
    dev.output->pull(1024);
    dev.output->queued = 8 * 512; // half a period still to be heard
    const double p = dev.player.position();
    ASSERT_LT(p, 4.0);
    ASSERT_GE(p, 2.0);
  }
  // 0.1 s up to the loop end, then on from the loop start.
  std::vector<float> expected = mixed(*plan, 3.9, 4800);
  const std::vector<float> rest = mixed(*plan, 2.0, 40 * 1024 - 4800);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(dev.output->received, expected);
}

TEST(Player, TheReportedPositionGlidesOverSmallGapsAndSnapsOverLargeOnes) {
  ProjectFixture fx;
  const auto plan = timePlan(fx);
  core::ManualClock clock(100);
  FakeOutput* output = nullptr;
  Player player(
      [&](FillFn fill, void* user) {
        auto o = std::make_unique<FakeOutput>(fill, user);
        output = o.get();
        return o;
      },
      clock);
  player.play(plan, 1.0, 0, 10);
  output->pull(4800); // 0.1 s mixed and, with nothing queued, heard
  EXPECT_NEAR(player.position(), 1.1, 1e-9);
  clock.advance(0.1);
  output->pull(4800);
  EXPECT_NEAR(player.position(), 1.2, 1e-9); // heard where predicted
  // 30 ms on with nothing more heard: the prediction is 30 ms ahead, so a
  // tenth of the 0.3 s glide pulls it back a tenth of the way.
  clock.advance(0.03);
  EXPECT_NEAR(player.position(), 1.23 - 0.003, 1e-9);
  // Far past what was heard: the position snaps back to it.
  clock.advance(0.2);
  EXPECT_NEAR(player.position(), 1.2, 1e-9);
}

TEST(Player, ATinyLoopIs48Frames) {
  ProjectFixture fx;
  const auto plan = timePlan(fx);
  FakeDevice dev;
  dev.player.play(plan, 1, 1, 1);
  dev.output->pull(480);
  const auto& r = dev.output->received;
  const std::vector<float> once = mixed(*plan, 1, 48);
  for (std::size_t i = 0; i < r.size(); ++i)
    ASSERT_EQ(r[i], once[i % once.size()]) << i;
}

TEST(Player, PauseStopsAtOnceAndKeepsTheMixedPosition) {
  ProjectFixture fx;
  const auto plan = timePlan(fx);
  FakeDevice dev;
  dev.player.play(plan, 1, 0, 10);
  dev.output->pull(4800);
  dev.output->queued = 8 * 4800;
  dev.player.pause();
  EXPECT_FALSE(dev.output->running);
  EXPECT_EQ(dev.output->queued, 0);
  EXPECT_NEAR(dev.player.position(), 1.1, 1e-9);
  const std::size_t before = dev.output->received.size();
  dev.output->pull(480);
  for (std::size_t i = before; i < dev.output->received.size(); ++i)
    ASSERT_EQ(dev.output->received[i], 0.0f);
}

TEST(Player, SetLoopJumpsOnlyWhenThePlayheadLeavesTheRange) {
  ProjectFixture fx;
  const auto plan = timePlan(fx);
  FakeDevice dev;
  dev.player.play(plan, 3, 0, 10);
  dev.output->pull(4800);
  dev.player.setLoop(2, 5); // still contains 3.1
  dev.output->pull(480);
  EXPECT_EQ(std::vector<float>(dev.output->received.end() - 960, dev.output->received.end()),
            mixed(*plan, 3.1, 480));
  dev.player.setLoop(6, 7); // does not: on from 6 at once
  dev.output->pull(480);
  EXPECT_EQ(std::vector<float>(dev.output->received.end() - 960, dev.output->received.end()),
            mixed(*plan, 6, 480));
}

TEST(Player, GainScalesTheOutput) {
  ProjectFixture fx;
  const auto plan = timePlan(fx);
  for (float g : {0.0f, 0.5f}) {
    FakeDevice dev;
    dev.player.gain = g;
    dev.player.play(plan, 1, 0, 10);
    dev.output->pull(480);
    const std::vector<float> m = mixed(*plan, 1, 480);
    for (std::size_t i = 0; i < m.size(); ++i)
      ASSERT_EQ(dev.output->received[i], m[i] * g);
  }
}

TEST(Player, ScrubSnippetsFadeInAndOut) {
  struct Case {
    double seconds;
    long frames, fadeIn, fadeOut;
  };
  const Case cases[] = {{1.0 / 30, 1600, 96, 240},
                        {100 / 48000.0, 100, 50, 50},
                        {2 / 48000.0, 2, 1, 1},
                        {1 / 48000.0, 1, 0, 0}};
  ProjectFixture fx;
  const auto sound = fx.footage("dc:1:10");
  const auto top = fx.comp(10);
  fx.layer(top, sound, 0, 10);
  const MixPlan plan = fx.plan(top);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    FakeDevice dev;
    dev.player.scrub(plan, 1, c.seconds);
    EXPECT_TRUE(dev.output->running);
    dev.output->pull(2000);
    const auto& r = dev.output->received;
    for (long i = 0; i < 2000; ++i) {
      float want = 0;
      if (i < c.frames) {
        want = 1;
        if (i < c.fadeIn) want *= static_cast<float>(i) / c.fadeIn;
        const long fromEnd = c.frames - 1 - i;
        if (fromEnd < c.fadeOut) want *= static_cast<float>(fromEnd) / c.fadeOut;
      }
      ASSERT_FLOAT_EQ(r[2 * i], want) << i;
    }
  }
  // Scrubbing does nothing while playing.
  FakeDevice dev;
  dev.player.play(std::make_shared<const MixPlan>(plan), 0, 0, 10);
  dev.player.scrub(plan, 5, 0.1);
  dev.output->pull(480);
  EXPECT_EQ(std::vector<float>(dev.output->received.begin(), dev.output->received.begin() + 960),
            mixed(plan, 0, 480));
}

TEST(Player, TheFillStepAllocatesNothing) {
  ProjectFixture fx;
  const auto sound = fx.footage("sine:300:10");
  const auto top = fx.comp(10);
  core::Layer& l = fx.layer(top, sound, 0, 10);
  for (const char* id :
       {"tarn.eq", "tarn.compressor", "tarn.reverb", "tarn.limiter", "tarn.filter"}) {
    core::EffectInstance e;
    e.id = fx.project.nextId++;
    e.effect = id;
    l.effects.push_back(e);
  }
  const auto plan = std::make_shared<const MixPlan>(fx.plan(top));
  FakeDevice dev;
  dev.output->received.reserve(2 * 48000 * 4);
  dev.player.play(plan, 0, 0, 0.5); // loops, so the chains jump and warm up
  // A rebuilt plan of the same layers carries the chains on.
  dev.player.setPlan(std::make_shared<const MixPlan>(fx.plan(top)));
  long allocations = 0;
  {
    testing::AllocationWatch watch;
    for (int i = 0; i < 100; ++i)
      dev.output->pull(1024);
    allocations = watch.count();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_GT(test::rms(dev.output->received, 0, 100 * 1024), 0.01);
}

TEST(Player, WithoutADeviceEverythingIsANoOp) {
  Player player([](FillFn, void*) { return std::unique_ptr<SoundOutput>(); });
  EXPECT_FALSE(player.isOpen());
  player.play(std::make_shared<const MixPlan>(), 2, 0, 10);
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.position(), 0);
  player.pause();
  player.scrub(MixPlan(), 1, 0.1);
}

// SDL's disk driver writes what the device received into a file, at the pace
// of a real device.
TEST(Player, TheSdlDiskDeviceReceivesTheMix) {
  test::TempDir dir;
  const std::string file = (dir.path() / "out.raw").string();
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  ProjectFixture fx;
  const auto plan = timePlan(fx);
  {
    Player player;
    if (!player.isOpen()) GTEST_SKIP() << "SDL has no disk audio driver here";
    player.play(plan, 3.9, 2, 4);
    // The disk device writes in real time; under load it may fall behind, so
    // wait for 0.2 s of sound to arrive rather than for a fixed time.
    const auto until = std::chrono::steady_clock::now() + 20s;
    const std::uintmax_t wanted = 4u * 9600u * sizeof(float);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < until &&
           !(std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) >= wanted)) {
      const double p = player.position();
      ASSERT_LT(p, 4.0);
      ASSERT_GE(p, 2.0);
      std::this_thread::sleep_for(2ms);
    }
    player.pause();
  }
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("SDL_DISKAUDIOFILE");
  std::ifstream in(file, std::ios::binary);
  std::vector<float> got((std::filesystem::file_size(file) / 4));
  in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size() * 4));
  std::vector<float> expected = mixed(*plan, 3.9, 4800);
  const std::vector<float> rest = mixed(*plan, 2.0, 9600 - 4800);
  expected.insert(expected.end(), rest.begin(), rest.end());
  ASSERT_NE(expected[0], 0.0f);
  // The device may run before play() and write silence first.
  std::size_t start = 0;
  while (start < got.size() && got[start] == 0.0f)
    ++start;
  ASSERT_GE(got.size() - start, expected.size()) << "at least 0.2 s of the mix arrived";
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(got[start + i], expected[i]) << i;
}

} // namespace
} // namespace tarn::audio
