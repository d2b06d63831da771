/*
 * Runs a disk cache of compressed frames against real files in temporary folders. Some tests write
 * files by hand and open a cache over them; others store frames and look at the files, or load
 * them in a second cache on the same folder. Stores and loads finish on a worker thread, so a test
 * asks first and then polls entry(), frameCount() or takeLoaded() through eventually(). Where the
 * order of work matters, a WriteGate set through beforeWrite holds the worker inside a write, so
 * that later requests stay queued. frameFile() and zeroFrameFile() build the same layout: four
 * magic bytes, then width, height and byte count, then one zstd frame.
 */
#include "preview/disk_frame_cache.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace tarn::render {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// 2^40 bytes, far above what any test writes, so that the budget trims nothing until a test lowers
// it.
constexpr std::uint64_t kLots = std::uint64_t{1} << 40;
// What the free-space callback returns when it has no answer, the largest 64-bit value.
constexpr std::uint64_t kNoAnswer = std::numeric_limits<std::uint64_t>::max();
// The largest picture the loads of these tests may make.
constexpr FrameSize kLargest{64, 64};

// Byte i is i * 7 + seed modulo 256, so seed 9 gives 9, 16, 23 and so on. Neighbouring bytes
// differ, which lets a comparison notice shifted pixels, and another seed gives another picture of
// the same size.
CachedFrameRef patterned(int width, int height, std::uint8_t seed = 0) {
  auto frame = CachedFrame::make(width, height);
  for (std::size_t i = 0; i < frame->byteSize(); ++i)
    frame->data()[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return frame;
}

// The first two fields stay 7 and 0 throughout; tests tell frames apart by number, and file names
// show the fields in this order as c, r, f and h.
FrameKey frameKey(std::int64_t frame, std::uint64_t hash = 0xab) {
  return {7, 0, frame, hash};
}

// Waits for something the worker does; a generous bound, not a speed check.
template <class F> bool eventually(F done) {
  // Sleeps at least five seconds in total before giving up. The condition runs again on each
  // round, so one that calls takeLoaded() has to keep what it was given.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One more look, since the work may have finished during the last sleep.
  return done();
}

// The stream closes when the function returns, so the whole file is there before a cache scans the
// folder.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty vector, so callers check the size before they look
// at bytes.
std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A frame file built by hand: header fields and the pixels it compresses.
std::vector<std::uint8_t> frameFile(const char* magic, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t count, std::size_t pixelBytes) {
  // The pixel length is separate from the header's count, so a test can make the two disagree.
  std::vector<std::uint8_t> pixels(pixelBytes, 0x40);
  // ZSTD_compressBound() is the worst case, so the buffer holds the result even if the pixels
  // don't shrink.
  std::vector<std::uint8_t> out(16 + ZSTD_compressBound(pixelBytes));
  std::memcpy(out.data(), magic, 4);
  // Lowest byte first, whatever the machine's own order: 60000 is 0xEA60 and is written as 60 EA
  // 00 00.
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<std::uint8_t>(width >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(height >> (8 * i));
    out[12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  const std::size_t packed =
      ZSTD_compress(out.data() + 16, out.size() - 16, pixels.data(), pixels.size(), 1);
  // Cuts the unused rest of the buffer. Left in place, it would count as bytes after the frame,
  // which a load refuses.
  out.resize(16 + packed);
  return out;
}

// A frame file whose pixels are all zero, compressed a slice at a time: a
// picture of a gigabyte makes a file of tens of kilobytes.
std::vector<std::uint8_t> zeroFrameFile(std::uint32_t width, std::uint32_t height) {
  // Widened to 64 bits before multiplying. 16384 x 16384 x 4 is 2^30, which still fits the
  // header's 32-bit count.
  const std::uint64_t count = std::uint64_t{width} * height * 4;
  std::vector<std::uint8_t> out(16);
  std::memcpy(out.data(), "QFC1", 4);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<std::uint8_t>(width >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(height >> (8 * i));
    out[12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  // A streaming compressor can't know the total by itself. The pledge has to equal the bytes fed
  // in by the end, or zstd reports an error.
  ZSTD_CCtx_setPledgedSrcSize(cctx, count); // the frame header states the size
  // One mebibyte of zeros is fed again and again, so a gigabyte of pixels takes 1024 rounds and
  // never has to be in memory at once.
  const std::vector<std::uint8_t> zeros(std::size_t{1} << 20, 0);
  std::vector<std::uint8_t> chunk(ZSTD_CStreamOutSize());
  // The round that reaches the count also ends the zstd frame. A 64 x 36 picture has 9216 bytes,
  // so its first round is its last.
  for (std::uint64_t done = 0;;) {
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), count - done));
    done += take;
    const ZSTD_EndDirective mode = done == count ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer in{zeros.data(), take, 0};
    std::size_t left = 0;
    // One call may not fit its output into the chunk. Earlier rounds repeat until their input is
    // used up; the closing round repeats until zstd has nothing left to flush.
    do {
      ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
      left = ZSTD_compressStream2(cctx, &o, &in, mode);
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(o.pos));
    } while (!ZSTD_isError(left) && (mode == ZSTD_e_end ? left != 0 : in.pos < in.size));
    if (ZSTD_isError(left) || mode == ZSTD_e_end) break;
  }
  ZSTD_freeCCtx(cctx);
  return out;
}

// Stores a frame and waits until it is written and indexed.
void storeAndWait(DiskFrameCache& cache, const FrameKey& k, std::uint64_t stamp,
                  CachedFrameRef frame) {
  cache.store(k, stamp, std::move(frame));
  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not
  // the test that called it.
  ASSERT_TRUE(eventually([&] { return cache.entry(DiskFrameKey(k, stamp)).has_value(); }));
}

// A name counts only if it is exactly what fileName() would write for some key: plain decimal
// numbers, then hash and stamp as 16 lower-case hex digits each.
TEST(DiskFrameCache, FileNamesAndWhatTheScanIndexes) {
  EXPECT_EQ(DiskFrameCache::fileName(DiskFrameKey(frameKey(12), 1)),
            "c7-r0-f12-h00000000000000ab-s0000000000000001.qfc");
  // Extreme values: the largest unsigned 64-bit number, and negative numbers whose minus sign
  // follows the letter directly, as in "f-3".
  DiskFrameKey negative(FrameKey{18446744073709551615ull, -1, -3, ~0ull}, 0);
  EXPECT_EQ(DiskFrameCache::fileName(negative),
            "c18446744073709551615-r-1-f-3-hffffffffffffffff-s0000000000000000.qfc");

  TempDir dir;
  // Every file gets the same valid contents, so only its name decides what happens to it.
  const auto good = frameFile("QFC1", 1, 1, 4, 4);
  struct Case {
    const char* name;
    bool staysOnDisk;
    bool indexed;
  };
  const Case cases[] = {
      {"c7-r0-f12-h00000000000000ab-s0000000000000001.qfc", true, true},
      {"c18446744073709551615-r-1-f-3-hffffffffffffffff-s0000000000000000.qfc", true, true},
      {"c7-r0-f12-hab-s0000000000000001.qfc", true, false},                // short hash
      {"c7-r0-f12-h00000000000000AB-s0000000000000001.qfc", true, false},  // upper case
      {"c07-r0-f13-h00000000000000ab-s0000000000000001.qfc", true, false}, // leading zero
      {"c7-r0-f14-h00000000000000ab-s0000000000000001.qfc.bak", true, false},
      {"c7-r0-f15-h00000000000000ab-s0000000000000001.QFC", true, false},
      {"notes.txt", true, false},
      {"c7-r0-f16-h00000000000000ab-s0000000000000001.qfc.tmp", false, false},
      {"anything.tmp", false, false},
      {"kept.TMP", true, false},
  };
  for (const Case& c : cases)
    writeBytes(dir.file(c.name), good);
  // Clearing leftover .tmp files must not touch a folder with such a name.
  fs::create_directory(dir.path() / "folder.tmp");

  // The constructor scans before it returns, so the checks below need no waiting.
  DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(dir.path() / c.name), c.staysOnDisk) << c.name;
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.tmp"));
  EXPECT_EQ(cache.frameCount(), 2u);
  EXPECT_TRUE(cache.entry(DiskFrameKey(frameKey(12), 1)));
  EXPECT_TRUE(cache.entry(negative));
  EXPECT_EQ(cache.totalBytes(), 2 * good.size());
  // Lists frame number and hash for one stamp: stamp 1 finds frame 12, while stamp 2 finds
  // nothing.
  EXPECT_EQ(cache.cachedFrames(7, 0, 1),
            (std::vector<std::pair<std::int64_t, std::uint64_t>>{{12, 0xab}}));
  EXPECT_TRUE(cache.cachedFrames(7, 0, 2).empty());
}

TEST(DiskFrameCache, MissingFolderIsMade) {
  TempDir dir;
  // None of the three nested folders exists yet.
  const std::string folder = dir.file("a/b/DiskCache");
  DiskFrameCache cache(folder, kLots, 0, nullptr);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(cache.frameCount(), 0u);
}

TEST(DiskFrameCache, RecencyFromLastWriteTimes) {
  TempDir dir;
  const auto bytes = frameFile("QFC1", 1, 1, 4, 4);
  // A day back, so that every time set below lies in the past.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
  const int hours[] = {10, 9, 11};
  for (int i = 0; i < 3; ++i) {
    const std::string path = dir.file(DiskFrameCache::fileName(DiskFrameKey(frameKey(i), 0)));
    writeBytes(path, bytes);
    fs::last_write_time(path, base + std::chrono::hours(hours[i]));
  }
  DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
  // Ranks count from 1 for the oldest file: hours 10, 9 and 11 give 2, 1 and 3.
  const std::int64_t expected[] = {2, 1, 3};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(cache.entry(DiskFrameKey(frameKey(i), 0))->useSeq, expected[i]);
  // Room for two files: the 09:00 one goes.
  cache.setBudget(2 * bytes.size());
  // Checked without waiting, because setBudget() trims before it returns.
  EXPECT_FALSE(cache.entry(DiskFrameKey(frameKey(1), 0)));
  EXPECT_FALSE(fs::exists(cache.pathOf(DiskFrameKey(frameKey(1), 0))));
  EXPECT_EQ(cache.frameCount(), 2u);
}

// A load carries its recency to the next run through the file's time, so
// the next run trims the file that was not loaded first.
TEST(DiskFrameCache, ALoadOutlivesTheRunInTheFileTime) {
  TempDir dir;
  const auto bytes = frameFile("QFC1", 1, 1, 4, 4);
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (int i = 0; i < 2; ++i) {
    const std::string path = dir.file(DiskFrameCache::fileName(DiskFrameKey(frameKey(i), 0)));
    writeBytes(path, bytes);
    // Frame 0 gets hour 10 and frame 1 hour 11, so without the load frame 0 would be trimmed
    // first.
    fs::last_write_time(path, base + std::chrono::hours(10 + i));
  }
  const std::string older = dir.file(DiskFrameCache::fileName(DiskFrameKey(frameKey(0), 0)));
  {
    // The inner block closes this cache before the second one scans the folder, as a new run
    // would.
    DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
    ASSERT_TRUE(cache.requestLoad(frameKey(0), 0, kLargest));
    std::vector<LoadedFrame> loaded;
    ASSERT_TRUE(eventually([&] {
      loaded = cache.takeLoaded();
      return !loaded.empty();
    }));
    ASSERT_TRUE(loaded[0].frame);
    // Polled separately from the load, since the file time may change after the frame is handed
    // over. Hour 12 is later than both starting times, so passing it puts frame 0 ahead of frame
    // 1.
    EXPECT_TRUE(
        eventually([&] { return fs::last_write_time(older) > base + std::chrono::hours(12); }));
  }
  DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
  // Room for one file only, so the trim has to choose between the two.
  cache.setBudget(bytes.size());
  EXPECT_TRUE(cache.entry(DiskFrameKey(frameKey(0), 0)));
  EXPECT_FALSE(cache.entry(DiskFrameKey(frameKey(1), 0)));
}

TEST(DiskFrameCache, StoreThenLoadAfterReopening) {
  TempDir dir;
  // 5 x 3 pixels of four bytes make 60 bytes; the header checks below look for 5, 3 and 60 in the
  // lowest byte of each field.
  const auto frame = patterned(5, 3, 9);
  {
    DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
    storeAndWait(cache, frameKey(4), 2, frame);
    const auto file = readBytes(cache.pathOf(DiskFrameKey(frameKey(4), 2)));
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ(std::memcmp(file.data(), "QFC1", 4), 0);
    EXPECT_EQ(file[4], 5);
    EXPECT_EQ(file[8], 3);
    EXPECT_EQ(file[12], 60);
    EXPECT_EQ(cache.totalBytes(), file.size());
    // Once the entry is visible, no temporary file may remain beside the finished one.
    EXPECT_FALSE(fs::exists(cache.pathOf(DiskFrameKey(frameKey(4), 2)) + ".tmp"));
  }
  DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
  EXPECT_FALSE(cache.requestLoad(frameKey(4), 3, kLargest)); // another stamp is another frame
  ASSERT_TRUE(cache.requestLoad(frameKey(4), 2, kLargest));
  std::vector<LoadedFrame> loaded;
  ASSERT_TRUE(eventually([&] {
    auto more = cache.takeLoaded();
    loaded.insert(loaded.end(), more.begin(), more.end());
    return !loaded.empty();
  }));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].key, DiskFrameKey(frameKey(4), 2));
  ASSERT_TRUE(loaded[0].frame);
  EXPECT_EQ(loaded[0].frame->width, 5);
  EXPECT_EQ(loaded[0].frame->height, 3);
  ASSERT_EQ(loaded[0].frame->byteSize(), frame->byteSize());
  EXPECT_EQ(std::memcmp(loaded[0].frame->data(), frame->data(), frame->byteSize()), 0);
  EXPECT_FALSE(cache.isPending(frameKey(4), 2));
  // The load made it the most recently used file.
  EXPECT_EQ(cache.entry(DiskFrameKey(frameKey(4), 2))->useSeq, 2);
}

// Holds the worker inside its next write until released.
struct WriteGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, open = false;
  // Runs on the worker through beforeWrite. The gate stays open once released, so later writes
  // pass straight through.
  void hold() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  // Returns once the worker is inside a write; from then on, what the test stores or requests has
  // to wait behind it.
  void waitEntered() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(DiskFrameCache, RefusedStores) {
  TempDir dir;
  DiskFrameCache cache(dir.str(), 10000, 0, nullptr);
  storeAndWait(cache, frameKey(0), 0, patterned(2, 2));
  // Kept to show further down that a refused store doesn't refresh the file's recency.
  const std::int64_t onDiskUse = cache.entry(DiskFrameKey(frameKey(0), 0))->useSeq;

  WriteGate gate;
  cache.beforeWrite = [&](const DiskFrameKey&) { gate.hold(); };
  cache.store(frameKey(1), 0, patterned(2, 2)); // in hand, held at the gate
  gate.waitEntered();
  cache.store(frameKey(0), 0, patterned(2, 2, 1)); // already on disk
  cache.store(frameKey(1), 0, patterned(2, 2, 1)); // already being written
  cache.store(frameKey(2), 0, nullptr);
  // A frame object with no picture in it, as opposed to the null reference above.
  cache.store(frameKey(3), 0, CachedFrameRef(new CachedFrame{}));
  cache.store(frameKey(4), 0, patterned(50, 50)); // 10,000 bytes + 32 exceed the budget
  // One more than the queue takes: frames 100 to 147 wait and frame 148 is refused.
  for (int i = 0; i < 49; ++i)
    cache.store(frameKey(100 + i), 0, patterned(1, 1));
  gate.release();
  ASSERT_TRUE(eventually([&] { return cache.frameCount() == 50; }));
  // Gives a frame that was wrongly accepted time to reach the disk and raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(cache.frameCount(), 50u); // 0, 1 and 48 of the 49 waiting
  EXPECT_EQ(cache.entry(DiskFrameKey(frameKey(0), 0))->useSeq, onDiskUse);
  for (int f : {2, 3, 4, 148})
    EXPECT_FALSE(cache.entry(DiskFrameKey(frameKey(f), 0))) << f;
  EXPECT_TRUE(cache.entry(DiskFrameKey(frameKey(147), 0)));
}

TEST(DiskFrameCache, BadFilesAreDeletedAndAnsweredNull) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // Both start from a valid file: one loses its last three bytes, the other gains a single byte
  // after the zstd frame.
  std::vector<std::uint8_t> truncated = frameFile("QFC1", 4, 4, 64, 64);
  truncated.resize(truncated.size() - 3);
  std::vector<std::uint8_t> trailing = frameFile("QFC1", 4, 4, 64, 64);
  trailing.push_back(0);
  // Most cases break one thing. Zero width keeps a matching count of 0, and the two 60s differ
  // from the correct 4 x 4 x 4 = 64 first in the header, then in the pixels. 60000 x 17000 x 4 is
  // 4,080,000,000, which just fits 32 bits, so that header agrees with itself.
  const Case cases[] = {
      {"wrong magic", frameFile("QFC2", 4, 4, 64, 64)},
      {"zero width", frameFile("QFC1", 0, 4, 0, 64)},
      {"count not width x height x 4", frameFile("QFC1", 4, 4, 60, 64)},
      {"pixels of another length", frameFile("QFC1", 4, 4, 64, 60)},
      {"huge header over a few bytes", frameFile("QFC1", 60000, 17000, 4080000000u, 64)},
      {"header beyond the image limits", frameFile("QFC1", 1u << 31, 1, 1u << 31, 64)},
      {"header only", {'Q', 'F', 'C', '1', 4, 0, 0, 0, 4, 0, 0, 0, 64, 0, 0, 0}},
      {"truncated data", truncated},
      {"bytes after the frame", trailing},
  };
  TempDir dir;
  std::int64_t f = 0;
  for (const Case& c : cases)
    writeBytes(dir.file(DiskFrameCache::fileName({frameKey(f++), 0})), c.bytes);
  // After the loop f equals the number of bad files, so this valid one has the last number and
  // shows that the worker still answers after the bad ones.
  writeBytes(dir.file(DiskFrameCache::fileName({frameKey(f), 0})), frameFile("QFC1", 4, 4, 64, 64));

  DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
  // The scan goes by names alone, so bad files are indexed too and are found out only when loaded.
  ASSERT_EQ(cache.frameCount(), std::size(cases) + 1);
  for (std::int64_t i = 0; i <= f; ++i)
    ASSERT_TRUE(cache.requestLoad(frameKey(i), 0, kLargest));
  std::map<std::int64_t, bool> answered;
  // Answers may arrive over several polls, so they are gathered by frame number until every
  // request has one. A failed load is answered too, with a null frame.
  ASSERT_TRUE(eventually([&] {
    for (auto& loaded : cache.takeLoaded())
      answered[loaded.key.frame] = loaded.frame != nullptr;
    return answered.size() == std::size(cases) + 1;
  }));
  for (std::int64_t i = 0; i < f; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(answered[i]);
    EXPECT_FALSE(fs::exists(cache.pathOf({frameKey(i), 0})));
    EXPECT_FALSE(cache.entry({frameKey(i), 0}));
  }
  EXPECT_TRUE(answered[f]);
  EXPECT_EQ(cache.frameCount(), 1u);
}

// A file is good only up to the largest picture its load may make, and
// one claiming more is refused before its pixels are allocated: a small
// file of zeros must not cost a gigabyte of memory.
TEST(DiskFrameCache, LoadsRefusePicturesLargerThanTheLargest) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    FrameSize largest;
    bool loads;
  };
  // The limit holds for each side and includes the limit itself: 64 x 36 loads under 64 x 36,
  // while 65 x 36 and 64 x 37 don't. A limit of 0 x 0 lets nothing load.
  const Case cases[] = {
      {"as large as the largest", 64, 36, {64, 36}, true},
      {"smaller than the largest", 32, 18, {64, 36}, true},
      {"one column too wide", 65, 36, {64, 36}, false},
      {"one row too tall", 64, 37, {64, 36}, false},
      {"a gigabyte over a composition of 1920 x 1080", 16384, 16384, {1920, 1080}, false},
      {"no largest picture given", 4, 4, {0, 0}, false},
  };
  TempDir dir;
  std::uint64_t hugeFile = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto bytes = zeroFrameFile(cases[i].width, cases[i].height);
    if (cases[i].width == 16384) hugeFile = bytes.size();
    writeBytes(dir.file(DiskFrameCache::fileName({frameKey(std::int64_t(i)), 0})), bytes);
  }
  ASSERT_LT(hugeFile, std::uint64_t{64} << 10); // the header claims 1 GiB

  DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
  ASSERT_EQ(cache.frameCount(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    ASSERT_TRUE(cache.requestLoad(frameKey(std::int64_t(i)), 0, cases[i].largest));
  std::map<std::int64_t, CachedFrameRef> answered;
  ASSERT_TRUE(eventually([&] {
    for (auto& loaded : cache.takeLoaded())
      answered[loaded.key.frame] = loaded.frame;
    return answered.size() == std::size(cases);
  }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const CachedFrameRef& frame = answered[std::int64_t(i)];
    EXPECT_EQ(frame != nullptr, c.loads);
    // A picture over the limit is treated like a damaged file: its entry and its file both go.
    EXPECT_EQ(cache.entry({frameKey(std::int64_t(i)), 0}).has_value(), c.loads);
    EXPECT_EQ(fs::exists(cache.pathOf({frameKey(std::int64_t(i)), 0})), c.loads);
    if (frame) {
      EXPECT_EQ(frame->width, std::int32_t(c.width));
      EXPECT_EQ(frame->height, std::int32_t(c.height));
    }
  }
}

TEST(DiskFrameCache, FileWaitingForALoadOutlivesTrim) {
  TempDir dir;
  DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
  for (int i = 0; i < 3; ++i)
    storeAndWait(cache, frameKey(i), 0, patterned(4, 4, static_cast<std::uint8_t>(i)));
  // The pictures have equal dimensions, so one file's size serves as the measure for the budget
  // below.
  const std::uint64_t one = cache.entry({frameKey(0), 0})->size;
  // Keep the worker in a write so the load of the oldest file stays queued.
  WriteGate gate;
  cache.beforeWrite = [&](const DiskFrameKey&) { gate.hold(); };
  cache.store(frameKey(9), 0, patterned(4, 4));
  gate.waitEntered();
  ASSERT_TRUE(cache.requestLoad(frameKey(0), 0, kLargest));
  // Two and a half files: one of the three has to go, and the half leaves slack for small
  // differences in compressed size.
  cache.setBudget(2 * one + one / 2);
  EXPECT_TRUE(cache.entry({frameKey(0), 0}));  // waiting for its load
  EXPECT_FALSE(cache.entry({frameKey(1), 0})); // the next oldest went instead
  EXPECT_TRUE(cache.entry({frameKey(2), 0}));
  gate.release();
  std::vector<LoadedFrame> loaded;
  ASSERT_TRUE(eventually([&] {
    for (auto& l : cache.takeLoaded())
      loaded.push_back(l);
    return !loaded.empty();
  }));
  EXPECT_TRUE(loaded[0].frame);
}

TEST(DiskFrameCache, FreeSpaceDecidesWithTheBudget) {
  struct Case {
    const char* name;
    std::uint64_t freeBytes;
    std::uint64_t minimumFree;
    std::size_t filesLeft;
  };
  const auto bytes = frameFile("QFC1", 1, 1, 4, 4);
  const std::uint64_t size = bytes.size();
  // With 3 files' worth free and 5 required, deleting two closes the gap and leaves 2 of 4. In the
  // last case no amount of deleting is enough, so all four go.
  const Case cases[] = {
      {"no answer: only the budget trims", kNoAnswer, kNoAnswer, 3},
      {"enough free space", 10 * size, 5 * size, 4},
      {"two files short of the minimum", 3 * size, 5 * size, 2},
      {"nothing free at all", 0, kNoAnswer - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (int i = 0; i < 4; ++i)
      writeBytes(dir.file(DiskFrameCache::fileName({frameKey(i), 0})), bytes);
    const std::uint64_t budget = c.freeBytes == kNoAnswer ? 3 * size : kLots;
    // The callback repeats the same number however many files are deleted. Two files can only be
    // left if the trim counts the bytes it frees itself instead of asking again after each
    // deletion.
    DiskFrameCache cache(dir.str(), budget, c.minimumFree, [&] { return c.freeBytes; });
    EXPECT_EQ(cache.frameCount(), c.filesLeft);
  }
}

TEST(DiskFrameCache, ClearWaitsForTheWriteInHand) {
  TempDir dir;
  DiskFrameCache cache(dir.str(), kLots, 0, nullptr);
  storeAndWait(cache, frameKey(0), 0, patterned(3, 3));
  WriteGate gate;
  cache.beforeWrite = [&](const DiskFrameKey&) { gate.hold(); };
  cache.store(frameKey(1), 0, patterned(3, 3));
  gate.waitEntered();
  cache.store(frameKey(2), 0, patterned(3, 3)); // still waiting: dropped by clear
  // clear() blocks this thread until the held write ends, so another thread has to open the gate.
  // The 30 ms give clear() time to start waiting first.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.release();
  });
  cache.clear();
  // Joined before the gate it refers to goes out of scope.
  releaser.join();
  EXPECT_EQ(cache.frameCount(), 0u);
  EXPECT_EQ(cache.totalBytes(), 0u);
  // Counts whatever is in the folder, so a leftover temporary file would fail the test as well.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
    ++files;
  EXPECT_EQ(files, 0u); // the frame written during clear went with the others
}

} // namespace
} // namespace tarn::render
