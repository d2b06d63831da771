/*
 * Exercises a cache that holds mask frames by key and frame number, and the text forms that refer
 * to those keys. A frame that is put is pending in memory and readable at once; flush then writes
 * it, together with the readable frames already there, to the key's file in the current folder.
 * The tests damage, cut or remove that file between steps and read it back through their own
 * parser, so the file layout is checked independently of the cache's reader. The folder and the
 * frames are state shared by the whole process, which is why the fixture takes a new key and
 * folder for each test.
 */
#include "core/scene/mask_cache.h"

#include "temp_folder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tarn::core::aimask {
namespace {

using tarn::testing::readFile;

using tarn::testing::TempDir;

// Opening truncates, so this replaces the whole file, and binary mode keeps newline bytes as they
// are. The stream closes on return, before the cache looks at the file.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Nothing an unfinished write leaves behind, whatever its name.
void expectNoTemporaryFile(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

MaskFrame makeFrame(std::int32_t score, std::int8_t fill) {
  MaskFrame f;
  f.score = score;
  f.mask.assign(kMaskBytes, fill);
  f.mask[0] = -7; // something that is not the fill
  // Multiples of one half are exact in a float, so features[10] can be compared for equality with
  // 5.0 after the round trip.
  for (std::size_t i = 0; i < kFeatureCount; ++i)
    f.features[i] = static_cast<float>(i) * 0.5f;
  return f;
}

// Assembles the value with the least significant byte first, whatever the host's byte order: 2C 01
// 00 00 gives 300. The step through unsigned char keeps bytes from 0x80 up from being
// sign-extended over the higher ones. The caller has to make sure that at + sizeof(T) lies within
// bytes.
template <typename T> T little(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return static_cast<T>(v);
}

// On disk a record takes 8 + 8 + 4 = 20 bytes without padding. The struct may be larger in memory,
// so its fields are read one by one and not copied as a block.
struct IndexRecord {
  std::int64_t frame;
  std::uint64_t offset;
  std::uint32_t size;
};

// Reads a cache file's index the way its layout says, checking the frame.
std::vector<IndexRecord> readIndex(const std::string& bytes) {
  // These checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a function
  // that returns a value.
  EXPECT_EQ(bytes.substr(0, 4), "QMSK");
  EXPECT_EQ(little<std::uint32_t>(bytes, 4), 1u);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "QMSK");
  // The last 12 bytes are the 8-byte position of the index and the 4-byte mark, so a reader starts
  // from the end of the file. The index itself opens with a 32-bit record count.
  const auto at = little<std::uint64_t>(bytes, bytes.size() - 12);
  const auto n = little<std::uint32_t>(bytes, at);
  // The index has to end exactly where the trailer begins, with no gap and no bytes left over.
  EXPECT_EQ(at + 4 + 20 * n + 12, bytes.size());
  std::vector<IndexRecord> records;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t r = at + 4 + 20 * i;
    records.push_back({little<std::int64_t>(bytes, r), little<std::uint64_t>(bytes, r + 8),
                       little<std::uint32_t>(bytes, r + 16)});
  }
  return records;
}

class MaskCache : public ::testing::Test {
protected:
  void SetUp() override {
    key = newKey();
    setFolder(dir.path().string());
  }
  // Runs before the members are destroyed, so the cache has let go of the folder by the time dir
  // goes away.
  void TearDown() override { setFolder(""); }
  std::string file() const { return dir.file(key + ".qmask"); }
  // Forgets what is in memory, so the next read goes to the file.
  void reopen() {
    // Tests flush before they call this, so what they read afterwards can be held against the
    // file.
    setFolder(dir.file("elsewhere"));
    setFolder(dir.path().string());
  }
  TempDir dir;
  std::string key;
};

TEST_F(MaskCache, OneFlushWritesEveryFrameInOrder) {
  // Put out of order on purpose: the index has to come out sorted by frame number.
  for (std::int64_t f : {9, 3, 7})
    putFrame(key, f, makeFrame(static_cast<std::int32_t>(f), 5));
  ASSERT_TRUE(flush(key));
  const std::string bytes = readFile(file());
  const auto index = readIndex(bytes);
  ASSERT_EQ(index.size(), 3u);
  std::uint64_t blobs = 0, expectedOffset = 8;
  std::vector<std::int64_t> frames;
  for (const auto& r : index) {
    frames.push_back(r.frame);
    EXPECT_EQ(r.offset, expectedOffset); // blobs back to back from byte 8
    expectedOffset += r.size;
    blobs += r.size;
  }
  EXPECT_EQ(frames, (std::vector<std::int64_t>{3, 7, 9}));
  // 8 bytes of header, the blobs, a 4-byte count, 3 records of 20 bytes and the 12-byte trailer.
  EXPECT_EQ(bytes.size(), 8 + blobs + 4 + 60 + 12);
  expectNoTemporaryFile(dir.path());

  reopen();
  EXPECT_TRUE(hasFrame(key, 7));
  EXPECT_FALSE(hasFrame(key, 8));
  auto seven = frame(key, 7);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->score, 7);
  EXPECT_EQ(seven->mask[0], -7);
  EXPECT_EQ(seven->mask[1], 5);
  EXPECT_EQ(seven->features[10], 5.0f);
}

TEST_F(MaskCache, ReplacingAFrameKeepsTheOthers) {
  for (std::int64_t f : {3, 7, 9})
    putFrame(key, f, makeFrame(static_cast<std::int32_t>(f), 1));
  ASSERT_TRUE(flush(key));
  // Frame 7 is already in the file, so this flush has to merge one new frame with two old ones. An
  // index of three shows that the old entry was replaced and not kept beside the new one.
  putFrame(key, 7, makeFrame(70, 2));
  ASSERT_TRUE(flush(key));
  const auto index = readIndex(readFile(file()));
  ASSERT_EQ(index.size(), 3u);
  reopen();
  EXPECT_EQ(frame(key, 7)->score, 70);
  EXPECT_EQ(frame(key, 7)->mask[1], 2);
  EXPECT_EQ(frame(key, 3)->score, 3);
  EXPECT_EQ(frame(key, 9)->score, 9);
}

// Frames added in a later session, before anything read the file, join
// those already in it rather than replace them.
TEST_F(MaskCache, FramesAddedAfterReopeningKeepThoseInTheFile) {
  for (std::int64_t f : {3, 7})
    putFrame(key, f, makeFrame(static_cast<std::int32_t>(f), 1));
  ASSERT_TRUE(flush(key));
  reopen();
  // Memory has been forgotten and nothing has asked for frames 3 and 7 since. A flush that wrote
  // just what it holds in memory would leave an index of one.
  putFrame(key, 9, makeFrame(9, 2));
  ASSERT_TRUE(flush(key));
  EXPECT_EQ(readIndex(readFile(file())).size(), 3u);
  reopen();
  for (std::int64_t f : {3, 7, 9}) {
    auto kept = frame(key, f);
    ASSERT_NE(kept, nullptr) << f;
    EXPECT_EQ(kept->score, f);
  }
}

TEST_F(MaskCache, PendingFramesServeAtOnceAndThenFromMemory) {
  setFolder("");
  putFrame(key, 4, makeFrame(4, 0));
  auto first = frame(key, 4);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->score, 4);
  // Compares the pointers and not the contents, so a second decode would fail here.
  EXPECT_EQ(frame(key, 4), first); // the decoded frame, not a new decode
  // Without a folder a flush writes nothing and keeps the frame pending.
  EXPECT_TRUE(flush(key));
  EXPECT_TRUE(hasFrame(key, 4));
  EXPECT_FALSE(hasFrame("", 4));
  EXPECT_EQ(frame("", 4), nullptr);
  // Putting the frame again replaces what was decoded.
  putFrame(key, 4, makeFrame(44, 0));
  EXPECT_EQ(frame(key, 4)->score, 44);
  // The first folder set later receives it.
  setFolder(dir.path().string());
  EXPECT_TRUE(flush(key));
  EXPECT_EQ(readIndex(readFile(file())).size(), 1u);
}

TEST_F(MaskCache, DamagedFilesGiveNoFramesAndAreNotReadAgain) {
  putFrame(key, 1, makeFrame(1, 0));
  ASSERT_TRUE(flush(key));
  const std::string good = readFile(file());
  std::string badTrailer = good;
  // Spoils the last byte of the closing mark, which is enough for the whole file to be refused.
  badTrailer[badTrailer.size() - 1] = 'X';
  writeBytes(file(), badTrailer);
  reopen();
  EXPECT_FALSE(hasFrame(key, 1));
  writeBytes(file(), good);
  EXPECT_FALSE(hasFrame(key, 1)); // the index is read once per folder
  reopen();
  EXPECT_TRUE(hasFrame(key, 1));

  // An index that claims more records than the file holds, and records that
  // point outside the blobs, are bounded by the file before anything is read.
  const auto at = little<std::uint64_t>(good, good.size() - 12);
  std::string claims = good;
  // The count becomes 4294967295, yet the one real record still has to be found.
  for (int i = 0; i < 4; ++i)
    claims[at + i] = '\xff';
  writeBytes(file(), claims);
  reopen();
  EXPECT_TRUE(hasFrame(key, 1));
  std::string outside = good;
  // A record starts 4 bytes into the index, and its size follows 8 bytes of frame number and 8 of
  // offset. With a size this large the blob would end far past the file, so the record is dropped.
  for (int i = 0; i < 4; ++i)
    outside[at + 4 + 16 + i] = '\xff'; // blob size
  writeBytes(file(), outside);
  reopen();
  EXPECT_FALSE(hasFrame(key, 1));
  EXPECT_EQ(frame(key, 1), nullptr);
}

// Old frames that can no longer be read are dropped; the new ones are written
// all the same, or they would be lost at exit.
TEST_F(MaskCache, FlushWritesNewFramesWhenOldOnesCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    std::vector<std::int64_t> kept; // old frames still in the file
  };
  // The damage is done without reopening, so the cache still believes in the file it wrote and
  // meets the damage during the next flush.
  const Case cases[] = {
      {"file gone", [](const std::string& path) { std::filesystem::remove(path); }, {}},
      {"blobs cut off",
       [](const std::string& path) { writeBytes(path, readFile(path).substr(0, 10)); },
       {}},
      {"last blob cut off",
       [&](const std::string& path) {
         // Frame 2's blob lies past the cut; frame 1's stays whole.
         const auto records = readIndex(readFile(path));
         // A fatal failure leaves just the lambda, not the test around it.
         ASSERT_EQ(records.size(), 2u);
         // The cut also removes the index and the trailer, so saving frame 1 depends on what the
         // cache remembers and not on what the file still says.
         writeBytes(path, readFile(path).substr(0, records[1].offset + 1));
       },
       {1}},
  };
  for (const Case& c : cases) {
    // A new key gives each case its own file, untouched by the damage done before.
    key = newKey();
    for (std::int64_t f : {1, 2})
      putFrame(key, f, makeFrame(static_cast<std::int32_t>(f), 0));
    ASSERT_TRUE(flush(key)) << c.what;
    c.damage(file());
    putFrame(key, 3, makeFrame(3, 0));
    EXPECT_TRUE(flush(key)) << c.what;
    expectNoTemporaryFile(dir.path());
    std::vector<std::int64_t> written;
    for (const IndexRecord& r : readIndex(readFile(file())))
      written.push_back(r.frame);
    std::vector<std::int64_t> expected = c.kept;
    expected.push_back(3);
    EXPECT_EQ(written, expected) << c.what;
    // Read back from the file alone.
    reopen();
    const auto three = frame(key, 3);
    ASSERT_NE(three, nullptr) << c.what;
    EXPECT_EQ(three->score, 3) << c.what;
    EXPECT_FALSE(hasFrame(key, 2)) << c.what;
  }
}

TEST_F(MaskCache, OnlyGeneratedKeysNameFiles) {
  const std::string evil = "../escaped";
  putFrame(evil, 1, makeFrame(1, 0));
  // As a file name this key would land in the parent folder. The flush reports failure and the
  // frame stays in memory.
  EXPECT_FALSE(flush(evil));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escaped.qmask"));
  EXPECT_TRUE(hasFrame(evil, 1)); // still served from memory
  EXPECT_TRUE(isFileKey(key));
  EXPECT_EQ(key.size(), 18u);
  EXPECT_NE(newKey(), key);
}

TEST_F(MaskCache, TrimKeepsListedAndPendingKeysAndOtherFiles) {
  const std::string kept = newKey(), dropped = newKey(), busy = newKey();
  for (const auto& k : {kept, dropped, busy}) {
    putFrame(k, 0, makeFrame(1, 0));
    ASSERT_TRUE(flush(k));
  }
  // busy is left out of the list below and survives only because this frame has not been written
  // yet.
  putFrame(busy, 1, makeFrame(1, 0)); // pending again
  // Leftovers of an unfinished write go together with the key they belong to, under either naming
  // scheme.
  writeBytes(dir.file(dropped + ".qmask.part"), "half");
  writeBytes(dir.file(dropped + ".qmask.tmp-0123abcd"), "half");
  writeBytes(dir.file("notes.txt"), "mine");
  trim({kept});
  EXPECT_TRUE(std::filesystem::exists(dir.file(kept + ".qmask")));
  EXPECT_FALSE(std::filesystem::exists(dir.file(dropped + ".qmask")));
  EXPECT_FALSE(std::filesystem::exists(dir.file(dropped + ".qmask.part")));
  EXPECT_FALSE(std::filesystem::exists(dir.file(dropped + ".qmask.tmp-0123abcd")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(busy + ".qmask")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("notes.txt")));
  EXPECT_FALSE(hasFrame(dropped, 0));
  // An empty list removes kept as well, while busy is still held by its pending frame.
  trim({});
  EXPECT_FALSE(std::filesystem::exists(dir.file(kept + ".qmask")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(busy + ".qmask")));
}

TEST(MaskTexts, OpsParseAndFormat) {
  struct Case {
    std::string text;
    std::string formatted;
  };
  // Limits given in reverse are swapped, spaces around numbers are dropped and blank entries are
  // skipped, so "k, 7 ,-3;;z,1,1" becomes "k,-3,7;z,1,1".
  const Case cases[] = {
      {"b,5,2", "b,2,5"},
      {"a,1", ""},
      {",1,2", ""},
      {"a,", ""},
      {"x,1,2;y,3,4", "x,1,2;y,3,4"},
      {"k, 7 ,-3;;z,1,1", "k,-3,7;z,1,1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatOps(parseOps(c.text)), c.formatted) << c.text;
}

TEST(MaskTexts, PromptsParseAndFormat) {
  // Frame 4 has two full triples, but the one with label 7 is dropped. The entries "9:" and "x"
  // give no frame at all, which leaves frames 4 and 2.
  auto parsed = parsePrompts("4:0.5 0.25 1 0.1 0.2 7|9:|x|2:1 2 3 4 5");
  // The size has to be checked first, because indexing the map with a missing frame would add it.
  ASSERT_EQ(parsed.size(), 2u);
  ASSERT_EQ(parsed[4].size(), 1u);
  EXPECT_EQ(parsed[4][0].x, 0.5);
  EXPECT_EQ(parsed[4][0].y, 0.25);
  EXPECT_EQ(parsed[4][0].label, 1);
  ASSERT_EQ(parsed[2].size(), 1u); // a partial triple is not read
  std::map<std::int64_t, std::vector<Prompt>> prompts;
  prompts[4] = {{0.5, 0.25, 1}, {0.75, 0.5, 0}};
  prompts[6] = {};
  prompts[1] = {{1.0 / 3, 1234567.0, 2}};
  // Frames come out in ascending order, and frame 6 is left out because it has no prompts. Numbers
  // keep six significant digits, so 1/3 does not survive a round trip exactly.
  EXPECT_EQ(formatPrompts(prompts), "1:0.333333 1.23457e+06 2|4:0.5 0.25 1 0.75 0.5 0");
  EXPECT_EQ(parsePrompts(formatPrompts(prompts)).at(4).size(), 2u);
}

TEST(MaskTexts, KeysInText) {
  const std::string a = "am0123456789abcdef", b = "am00000000000000ff";
  const auto keys =
      keysIn("{\"ops\":\"" + b + ",1,2;" + a + ",3,4\",\"x\":\"" + b + "\",\"amZZ\":1,am0123}");
  // b occurs twice and is listed once; the shorter runs that begin with "am" are not keys.
  EXPECT_EQ(keys, (std::vector<std::string>{b, a}));
}

TEST_F(MaskCache, LatestOpWithTheFrameServesIt) {
  const std::string k1 = newKey(), k2 = newKey();
  const auto ops = parseOps(k1 + ",0,100;" + k2 + ",50,60");
  putFrame(k1, 55, makeFrame(1, 0));
  // Frame 55 lies in both ranges. The later op has priority, but only once its key really holds
  // the frame; until then the earlier one serves it.
  EXPECT_EQ(findOp(ops, 55)->key, k1); // k2 has no frame 55 yet
  putFrame(k2, 55, makeFrame(2, 0));
  EXPECT_EQ(findOp(ops, 55)->key, k2);
  // Past the end of both ranges, so no op applies.
  EXPECT_FALSE(findOp(ops, 101).has_value());
}

} // namespace
} // namespace tarn::core::aimask
