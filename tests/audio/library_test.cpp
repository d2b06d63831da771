#include "audio/library.h"

#include "signals.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace tarn::audio {
namespace {

using namespace std::chrono_literals;

// Polls for up to 3,000 × 10 ms, about 30 seconds, so a stuck worker fails the test instead of
// hanging it. The final load also counts a clip that became ready during the last sleep.
bool waitReady(const std::shared_ptr<const Clip>& clip) {
  for (int i = 0; i < 3000 && !clip->ready.load(); ++i)
    std::this_thread::sleep_for(10ms);
  return clip->ready.load();
}

// A gate that decoders and engines wait on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m. Nothing sets it back to false, so a wait that begins after the release returns
  // at once.
  bool open = false;
  void wait() {
    std::unique_lock lock(m);
    // The predicate covers both a spurious wake-up and a release that came before the wait.
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(m);
    // Set under the lock: otherwise the change could fall between a waiter's check and its sleep,
    // and the notification would be lost.
    open = true;
    cv.notify_all();
  }
};

// Two seconds of a 440 Hz tone for every path; counts its calls.
struct FakeDecoder {
  // Shared with every decoder made from this object, so the test reads the same counter the worker
  // threads raise, and the counter lives as long as any of them.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Gate> gate;
  // Copied into the decoder when decoder() is called; a change after that has no effect on it. The
  // same holds for the gate.
  double seconds = 2;

  Decoder decoder() const {
    // Captures copies rather than this, so a decoder made from a temporary, as in
    // FakeDecoder{}.decoder(), stays valid.
    return [calls = calls, gate = gate, seconds = seconds](const std::string&,
                                                           std::vector<float>& out, std::string*) {
      // Counted before the gate, so a call that is still blocked already shows.
      ++*calls;
      if (gate) gate->wait();
      out = test::sine(440, seconds);
      return true;
    };
  }
};

// Halves the sound; counts its calls.
struct FakeIsolator {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Gate> gate;

  Isolator isolator() const {
    return [calls = calls, gate = gate](const std::vector<float>& in, int, std::vector<float>& out,
                                        const std::function<bool(double)>& progress) {
      ++*calls;
      // Reported before the gate, so a test can find the job halted at exactly 0.25. The answer,
      // which tells an engine whether to go on, is ignored here.
      progress(0.25);
      if (gate) gate->wait();
      out.resize(in.size());
      for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = in[i] * 0.5f;
      progress(1);
      return true;
    };
  }
};

TEST(SoundLibrary, ClipsAreDecodedOnceInTheBackground) {
  FakeDecoder fake;
  fake.gate = std::make_shared<Gate>();
  Library lib(fake.decoder());
  const auto a = lib.clip("/media/take1.wav");
  const auto b = lib.clip("/media/take1.wav");
  EXPECT_EQ(a, b);
  // The gate is still closed, so the decoder cannot have finished and these two checks do not
  // depend on timing.
  EXPECT_FALSE(a->ready.load());
  EXPECT_TRUE(a->samples.empty());
  // Written differently: decoded again.
  const auto c = lib.clip("/media//take1.wav");
  // Clips are told apart by the text of the path; the doubled slash makes another clip although
  // both spellings name one file.
  EXPECT_NE(a, c);
  fake.gate->release();
  ASSERT_TRUE(waitReady(a));
  ASSERT_TRUE(waitReady(c));
  EXPECT_FALSE(a->failed);
  EXPECT_EQ(a->frameCount(), 96000);
  // One peak for each 256 frames: 96,000 / 256 = 375.
  EXPECT_EQ(a->peaks.size(), 375u);
  // One call served a and b together, the other served c.
  EXPECT_EQ(*fake.calls, 2);
}

TEST(SoundLibrary, FailuresGiveReadyFailedClips) {
  // The clip keeps why it failed, so a render that lacks its sound can say so.
  struct Case {
    const char* name;
    Decoder decoder;
    // Counts floats, not frames: a stereo frame takes two.
    std::size_t samples;
    const char* error;
  };
  const Case cases[] = {
      {"no decoder", {}, 0, "no sound decoder"},
      {"decoder fails with part of the sound",
       [](const std::string&, std::vector<float>& out, std::string* error) {
         // 1,001 floats are 500 stereo frames and one float over; the clip must drop the odd one
         // and keep 1,000.
         out.assign(1001, 0.25f); // and half a frame
         if (error) *error = "cannot decode audio";
         return false;
       },
       1000, "cannot decode audio"},
      {"decoder fails without a word",
       [](const std::string&, std::vector<float>&, std::string*) { return false; }, 0,
       "no sound in the file"},
      {"allocation failure on a hostile file",
       [](const std::string&, std::vector<float>&, std::string*) -> bool {
         // Thrown on the worker thread, where an exception that escapes would end the whole
         // process through std::terminate.
         throw std::bad_alloc();
       },
       0, "not enough memory to decode it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib(c.decoder);
    const auto clip = lib.clip("/x.wav");
    ASSERT_TRUE(waitReady(clip));
    EXPECT_TRUE(clip->failed);
    EXPECT_EQ(clip->samples.size(), c.samples);
    EXPECT_EQ(clip->error, c.error);
  }
  // A clip that decodes keeps no reason.
  Library lib(FakeDecoder{}.decoder());
  const auto clip = lib.clip("/x.wav");
  ASSERT_TRUE(waitReady(clip));
  EXPECT_FALSE(clip->failed);
  EXPECT_EQ(clip->error, "");
}

TEST(SoundLibrary, ARefusedThreadMarksTheClipReadyAndFailed) {
  FakeDecoder fake;
  Library lib(fake.decoder());
  lib.setIsolator(FakeIsolator{}.isolator());
  // Throws the error std::thread itself throws when the system has no thread to give.
  lib.setThreadStarter([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  const auto clip = lib.clip("/a.wav");
  // No wait here: without a worker nobody would set the flag later, so the clip must be ready when
  // the call returns.
  EXPECT_TRUE(clip->ready.load());
  EXPECT_TRUE(clip->failed);
  EXPECT_EQ(clip->error, "no thread to decode on");
  const auto voice = lib.isolated("/a.wav", 0, 1, 2, true);
  EXPECT_TRUE(voice->ready.load());
  EXPECT_TRUE(voice->failed);
  // Zero calls also shows that the library does not fall back to decoding on the caller's thread.
  EXPECT_EQ(*fake.calls, 0);
}

TEST(SoundLibrary, SegmentsAreWholeEvenSecondsWithAMargin) {
  struct Case {
    double from, to;
    std::int64_t start, end;
  };
  // The rows fit a margin of one second on each side, then rounding outwards to even seconds,
  // never below 0. For 3.5 to 7.2 that is 2.5 down to 2 and 8.2 up to 10. Ends given in reverse
  // order yield the same segment.
  const Case cases[] = {
      {3.5, 7.2, 2, 10}, {7.2, 3.5, 2, 10}, {0.5, 0.9, 0, 2}, {0, 0, 0, 2},
      {10, 10, 8, 12},   {-5, 1, 0, 2},     {4, 6, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " … " << c.to);
    EXPECT_EQ(voiceSegment(c.from, c.to), std::make_pair(c.start, c.end));
  }
}

TEST(SoundLibrary, SegmentsFarPastTheSoundAreEmptyNotReadOutOfRange) {
  // Source seconds from a damaged project: the segment lies past any sound,
  // however far its frame numbers would reach.
  FakeDecoder fake;
  FakeIsolator engine;
  Library lib(fake.decoder());
  lib.setIsolator(engine.isolator());
  // At 48,000 frames a second 1e14 s is frame 4.8e18, which a signed 64-bit number still holds;
  // 1e15 s would be 4.8e19, past its limit of about 9.2e18. 1e300 does not even fit as whole
  // seconds.
  for (const double at : {1e14, 1e15, 1e18, 1e300}) {
    SCOPED_TRACE(at);
    const auto v = lib.isolated("/far.wav", 0, at, at + 1, true);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(waitReady(v));
    EXPECT_TRUE(v->failed);
    EXPECT_TRUE(v->samples.empty());
    // A product that wrapped around could come out negative and seem to lie before the sound.
    EXPECT_GT(v->startFrame, 0);
  }
  EXPECT_EQ(*engine.calls, 0);
}

TEST(SoundLibrary, WithoutAnEngineIsolationFailsAtOnce) {
  FakeDecoder fake;
  Library lib(fake.decoder());
  // With false as the last argument the call only looks up what exists, and gives null when there
  // is nothing.
  EXPECT_EQ(lib.isolated("C:/rec/take1.wav", 0, 3.5, 7.2, false), nullptr);
  EXPECT_EQ(*fake.calls, 0); // looking starts nothing
  const auto v = lib.isolated("C:/rec/take1.wav", 0, 3.5, 7.2, true);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->ready.load());
  EXPECT_TRUE(v->failed);
  EXPECT_TRUE(v->samples.empty());
  EXPECT_EQ(v->startFrame, 2 * 48000);
  // The failed result is kept and handed out again, so asking repeatedly does not make a new clip
  // each time.
  EXPECT_EQ(lib.isolated("C:/rec/take1.wav", 0, 3.5, 7.2, true), v);
  // Seconds 4 to 6 need the segment 2 to 8, which lies inside the 2 to 10 already held.
  EXPECT_EQ(lib.isolated("C:/rec/take1.wav", 0, 4, 6, false), v);
  EXPECT_EQ(lib.isolated("C:/rec/take1.wav", 1, 4, 6, false), nullptr); // another model
  lib.clear();
  EXPECT_EQ(lib.isolated("C:/rec/take1.wav", 0, 4, 6, false), nullptr);
}

TEST(SoundLibrary, IsolationsCoverLaterRequestsAndListWhileRunning) {
  FakeDecoder fake;
  // Long enough to fill the segment 2 to 10; the default two seconds would end where it begins.
  fake.seconds = 12;
  FakeIsolator engine;
  engine.gate = std::make_shared<Gate>();
  Library lib(fake.decoder());
  lib.setIsolator(engine.isolator());
  const auto v = lib.isolated("C:/rec/take1.wav", 0, 3.5, 7.2, true);
  // A later request inside 2 … 10 is served by the running isolation.
  EXPECT_EQ(lib.isolated("C:/rec/take1.wav", 0, 4, 6, true), v);
  // The worker reports 0.25 and then stops at the gate, so once this loop sees the value the job
  // list below cannot change.
  for (int i = 0; i < 3000 && v->progress.load() < 0.25f; ++i)
    std::this_thread::sleep_for(10ms);
  const auto jobs = lib.isolationJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].file, "take1.wav");
  EXPECT_FLOAT_EQ(static_cast<float>(jobs[0].progress), 0.25f);
  engine.gate->release();
  ASSERT_TRUE(waitReady(v));
  EXPECT_FALSE(v->failed);
  EXPECT_EQ(v->progress.load(), 1.0f);
  EXPECT_TRUE(lib.isolationJobs().empty());
  // Source seconds 2 … 10 at half level.
  const auto source = lib.clip("C:/rec/take1.wav");
  ASSERT_EQ(v->samples.size(), 2u * 8 * 48000);
  // Frame 1,000 of the voice is frame 96,000 + 1,000 of the source, because the segment starts at
  // second 2; the factor 2 steps over both channels.
  EXPECT_EQ(v->samples[2 * 1000], source->samples[2 * (2 * 48000 + 1000)] * 0.5f);
  EXPECT_EQ(*engine.calls, 1);
}

TEST(SoundLibrary, VoiceCacheServesASecondRunUntilTheSourceChanges) {
  test::TempDir dir;
  // The source has to exist on disk, since its size and modification time go into the cache name.
  const std::string source = (dir.path() / "take1.wav").string();
  { std::ofstream(source) << "sound"; }
  const std::string cache = (dir.path() / "cache" / "voice").string();
  FakeDecoder fake;
  FakeIsolator first;
  std::vector<float> made;
  {
    // The block ends this library before the next one starts, so the second run can get the voice
    // only from the disk.
    Library lib(fake.decoder());
    lib.setCacheDir(cache);
    lib.setIsolator(first.isolator());
    const auto v = lib.isolated(source, 0, 0.2, 0.5, true);
    ASSERT_TRUE(waitReady(v));
    made = v->samples;
  }
  EXPECT_EQ(*first.calls, 1);
  const std::string file = voiceCachePath(cache, source, 0, 0, 2);
  ASSERT_TRUE(std::filesystem::exists(file));
  // The entry is bare 32-bit floats with no header: 2 channels × 2 s × 48,000 × 4 bytes = 768,000
  // bytes.
  EXPECT_EQ(std::filesystem::file_size(file), made.size() * 4);
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  FakeIsolator second;
  {
    Library lib(fake.decoder());
    lib.setCacheDir(cache);
    lib.setIsolator(second.isolator());
    const auto v = lib.isolated(source, 0, 0.2, 0.5, true);
    ASSERT_TRUE(waitReady(v));
    EXPECT_EQ(v->samples, made);
  }
  EXPECT_EQ(*second.calls, 0);

  // A touched source gets a new cache name and is isolated again.
  std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + 5s);
  EXPECT_NE(voiceCachePath(cache, source, 0, 0, 2), file);
  {
    Library lib(fake.decoder());
    lib.setCacheDir(cache);
    lib.setIsolator(second.isolator());
    ASSERT_TRUE(waitReady(lib.isolated(source, 0, 0.2, 0.5, true)));
  }
  // The counter was 0 after the run served from the cache, so this one call belongs to the touched
  // source.
  EXPECT_EQ(*second.calls, 1);
}

TEST(SoundLibrary, ACorruptCacheEntryIsIsolatedAgain) {
  // An entry of the right length whose bytes are not sound (NaN or infinite
  // values) would silence the whole mix: it is made again.
  test::TempDir dir;
  const std::string source = (dir.path() / "take1.wav").string();
  { std::ofstream(source) << "sound"; }
  const std::string cache = (dir.path() / "voice").string();
  // Worked out after the source is written, because the name depends on the file's size and time.
  const std::string file = voiceCachePath(cache, source, 0, 0, 2);
  std::filesystem::create_directories(cache);
  for (const float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    // Exactly the length of segment 0 to 2, so a check of the length alone would accept the entry.
    std::vector<float> garbage(2u * 2 * 48000, 0.1f);
    garbage[1234] = bad;
    {
      // Truncates, so the second round replaces whatever the first one left under this name.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(garbage.data()),
                static_cast<std::streamsize>(garbage.size() * sizeof(float)));
    }
    FakeDecoder fake;
    FakeIsolator engine;
    Library lib(fake.decoder());
    lib.setCacheDir(cache);
    lib.setIsolator(engine.isolator());
    const auto v = lib.isolated(source, 0, 0.2, 0.5, true);
    ASSERT_TRUE(waitReady(v));
    EXPECT_FALSE(v->failed);
    EXPECT_EQ(*engine.calls, 1);
    ASSERT_EQ(v->samples.size(), garbage.size());
    EXPECT_TRUE(std::all_of(v->samples.begin(), v->samples.end(),
                            [](float x) { return std::isfinite(x); }));
  }
}

TEST(SoundLibrary, AnEngineResultThatIsNotSoundFailsAndIsNotCached) {
  // An engine that answers NaN or infinite values broke its contract as
  // much as one that changed the length: the unprocessed sound plays.
  test::TempDir dir;
  const std::string source = (dir.path() / "take1.wav").string();
  { std::ofstream(source) << "sound"; }
  const std::string cache = (dir.path() / "voice").string();
  for (const float bad :
       {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    FakeDecoder fake;
    Library lib(fake.decoder());
    lib.setCacheDir(cache);
    lib.setIsolator([bad](const std::vector<float>& in, int, std::vector<float>& out,
                          const std::function<bool(double)>&) {
      out = in;
      // One bad value in the middle: a check of only the first or last samples would miss it.
      out[out.size() / 2] = bad;
      // Reports success, so the failure expected below must come from the library's own look at
      // the result.
      return true;
    });
    const auto v = lib.isolated(source, 0, 0.2, 0.5, true);
    ASSERT_TRUE(waitReady(v));
    EXPECT_TRUE(v->failed);
    EXPECT_TRUE(v->samples.empty());
    // A stored entry would carry the bad result into later runs.
    EXPECT_FALSE(std::filesystem::exists(voiceCachePath(cache, source, 0, 0, 2)));
  }
}

TEST(SoundLibrary, CacheNamesFollowTheirByteRecipe) {
  // For a file that cannot be read: the path bytes, size −1, the smallest
  // time, model, the number 2, start and end, as little-endian integers.
  const std::string path = "/no/such/file.wav";
  std::vector<unsigned char> input(path.begin(), path.end());
  // Appends the lowest byte first whatever the machine's own byte order: put(3, 4) adds 3, 0, 0,
  // 0.
  auto put = [&input](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      input.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  // All 64 bits set is −1 in two's complement; the top bit alone, put next, is the smallest signed
  // 64-bit value.
  put(~0ull, 8);
  put(1ull << 63, 8);
  put(3, 4);
  put(2, 4);
  put(4, 8);
  put(12, 8);
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char b : input)
    h = (h ^ b) * 1099511628211ull;
  char name[32];
  // Padded to 16 hex digits, so names have one length even when the hash starts with zeros.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(voiceCachePath("/cache", path, 3, 4, 12), std::string("/cache/voice-") + name + ".f32");
}

TEST(SoundLibrary, PeakOverviewTakesTheLargestOf256Frames) {
  EXPECT_TRUE(peakOverview({}).empty());
  EXPECT_TRUE(peakOverview({0.5f}).empty()); // half a frame
  // 513 frames make two full blocks of 256 and a last block of a single frame, which still gets
  // its peak.
  std::vector<float> s(2 * 513, 0.1f);
  // The right channel of the first block's last frame, and negative: both channels count, by
  // magnitude. The next value sits on the first frame of the second block, so an edge off by one
  // would show.
  s[2 * 255 + 1] = -0.75f;
  s[2 * 256] = 0.5f;
  s[2 * 512] = -0.3f;
  EXPECT_EQ(peakOverview(s), (std::vector<float>{0.75f, 0.5f, 0.3f}));
}

TEST(SoundLibrary, ShutdownStopsIsolationsAndJoinsThreads) {
  FakeDecoder fake;
  std::shared_ptr<const Clip> voice;
  {
    Library lib(fake.decoder());
    // An engine that runs until it is told to stop.
    lib.setIsolator([](const std::vector<float>&, int, std::vector<float>&,
                       const std::function<bool(double)>& progress) {
      // Progress answers true while the engine may go on; the loop ends when the library, as it
      // shuts down, answers false.
      while (progress(0.5))
        std::this_thread::sleep_for(1ms);
      return false;
    });
    voice = lib.isolated("/long.wav", 0, 0, 1, true);
    // Makes sure the engine is really running when the library is destroyed, not still waiting to
    // start.
    for (int i = 0; i < 3000 && voice->progress.load() < 0.5f; ++i)
      std::this_thread::sleep_for(10ms);
  }
  // Checked without a wait: the destructor must have seen the work to its end. The clip itself
  // outlives the library through the shared pointer.
  EXPECT_TRUE(voice->ready.load());
  EXPECT_TRUE(voice->failed);
}

} // namespace
} // namespace tarn::audio
