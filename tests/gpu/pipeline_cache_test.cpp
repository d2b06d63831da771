#include "gpu/pipeline_cache.h"
#include "temp_folder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace tarn::gpu {
namespace {

using tarn::testing::readFile;

namespace fs = std::filesystem;
using testing::TempDir;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i)
    out[std::size_t(i)] = char((v >> (8 * i)) & 0xff);
  return out;
}

std::string entryBytes(const std::string& magic, std::uint64_t keySize, std::uint64_t valueSize,
                       const std::string& key, const std::string& value) {
  return magic + le64(keySize) + le64(valueSize) + key + value;
}

std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder))
    names.insert(item.path().filename());
  return names;
}

void setAge(const fs::path& path, int hoursAgo) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
}

constexpr std::uint64_t kNoTrim = std::uint64_t{1} << 40;

TEST(PipelineCache, FileNamesComeFromTheKeyHashAndLength) {
  const struct {
    std::string key;
    std::uint64_t hash;
    const char* name;
  } cases[] = {{"", 0x14650fb0739d0383ull, "14650fb0739d0383.bin"},
               {"a", 0x44bd8ad473cd9906ull, "da8af36d0c87e513.bin"},
               {"tarn", 0xbbada5682f480b6cull, "c370438dd261fb38.bin"},
               {std::string(3, '\0'), 0xa944454f3a925281ull, "73e22863474d26be.bin"}};
  for (const auto& c : cases) {
    EXPECT_EQ(PipelineCache::hashKey(c.key.data(), c.key.size()), c.hash);
    EXPECT_EQ(PipelineCache::fileName(c.key.data(), c.key.size()), c.name);
  }
  TempDir dir;
  PipelineCache cache(dir.str() + "///", kNoTrim);
  EXPECT_EQ(cache.folder(), dir.str());
  EXPECT_EQ(cache.pathFor("a", 1), dir.str() + "/da8af36d0c87e513.bin");
}

TEST(PipelineCache, StoreWritesTheLayoutByteForByte) {
  TempDir dir;
  PipelineCache cache(dir.str(), kNoTrim);
  cache.store("key", 3, "value", 5);
  EXPECT_EQ(readFile(cache.pathFor("key", 3)), entryBytes("QSC1", 3, 5, "key", "value"));
  // Nothing empty is stored, and no temporary file stays behind.
  cache.store("", 0, "value", 5);
  cache.store("other", 5, "", 0);
  EXPECT_EQ(filesIn(dir.path()),
            std::set<std::string>{fs::path(cache.pathFor("key", 3)).filename()});
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
}

// The entries are code the program loads back: the folder and its entries
// are the user's alone, also a folder an earlier run left open to others.
TEST(PipelineCache, TheFolderAndItsEntriesAreTheUsersAlone) {
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an open folder of an earlier run" : "a folder it makes");
    TempDir dir;
    const fs::path folder = dir.path() / "cache" / "ShaderCache";
    if (earlier) {
      fs::create_directories(folder);
      fs::permissions(folder, static_cast<fs::perms>(0755));
    }
    PipelineCache cache(folder.string(), kNoTrim);
    cache.store("key", 3, "value", 5);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(cache.pathFor("key", 3)), 0600u);
    EXPECT_EQ(readFile(cache.pathFor("key", 3)), entryBytes("QSC1", 3, 5, "key", "value"));
  }
}

TEST(PipelineCache, SizeQueryThenShortBufferThenFetchReadTheFileOnce) {
  TempDir dir;
  PipelineCache cache(dir.str(), kNoTrim);
  cache.store("key", 3, "value", 5);
  const fs::path path = cache.pathFor("key", 3);
  EXPECT_EQ(cache.load("key", 3, nullptr, 0), 5u);
  fs::remove(path); // the pair is remembered: the fetch needs no file
  char buffer[16] = {};
  EXPECT_EQ(cache.load("key", 3, buffer, 4), 0u);
  EXPECT_EQ(cache.load("key", 3, buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "value");
  // The fetch forgot the pair, so the next query reads the (now missing) file.
  EXPECT_EQ(cache.load("key", 3, nullptr, 0), 0u);
  // A store forgets the pair too.
  cache.store("key", 3, "v2", 2);
  EXPECT_EQ(cache.load("key", 3, nullptr, 0), 2u);
  cache.store("key", 3, "v33", 3);
  EXPECT_EQ(cache.load("key", 3, nullptr, 0), 3u);
}

TEST(PipelineCache, DamagedEntriesAreMisses) {
  const std::string key = "key";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"other magic", entryBytes("QSC2", 3, 5, key, "value")},
      {"other key size", entryBytes("QSC1", 4, 5, key + "!", "value")},
      {"value of 2^31 bytes", entryBytes("QSC1", 3, std::uint64_t{1} << 31, key, "value")},
      {"huge value size", entryBytes("QSC1", 3, ~std::uint64_t{0} - 10, key, "value")},
      {"short value", entryBytes("QSC1", 3, 6, key, "value")},
      {"bytes after the value", entryBytes("QSC1", 3, 5, key, "value") + "x"},
      {"short header", std::string("QSC1") + le64(3)},
      {"other key, same name", entryBytes("QSC1", 3, 5, "kez", "value")},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    PipelineCache cache(dir.str(), kNoTrim);
    writeFile(cache.pathFor(key.data(), key.size()), c.bytes);
    EXPECT_EQ(cache.load(key.data(), key.size(), nullptr, 0), 0u) << c.what;
    char buffer[8];
    EXPECT_EQ(cache.load(key.data(), key.size(), buffer, sizeof buffer), 0u) << c.what;
    // A miss never deletes the file: the next store replaces it.
    EXPECT_TRUE(fs::exists(cache.pathFor(key.data(), key.size()))) << c.what;
  }
}

TEST(PipelineCache, ArbitraryFileContentsNeverCrashALookup) {
  TempDir dir;
  const std::string key = "key";
  const std::string good = entryBytes("QSC1", 3, 5, key, "value");
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  int hits = 0;
  for (int round = 0; round < 200; ++round) {
    std::string bytes = good;
    // Damage a good entry: flip bytes, cut it, or grow it.
    const std::uint32_t kind = next() % 3;
    if (kind == 0)
      for (int i = 0; i < 3; ++i)
        bytes[next() % bytes.size()] = char(next());
    else if (kind == 1)
      bytes.resize(next() % bytes.size());
    else
      bytes += std::string(next() % 8 + 1, char(next()));
    // A fresh cache each round: a miss is remembered until the next store.
    PipelineCache cache(dir.str(), kNoTrim);
    writeFile(cache.pathFor(key.data(), key.size()), bytes);
    char buffer[64];
    const std::size_t size = cache.load(key.data(), key.size(), nullptr, 0);
    const std::size_t fetched = cache.load(key.data(), key.size(), buffer, sizeof buffer);
    // Either a miss, or exactly what the file holds after a whole header.
    EXPECT_EQ(size, fetched) << round;
    if (fetched) {
      ++hits;
      EXPECT_EQ(bytes.size(), 20 + key.size() + fetched);
      EXPECT_EQ(std::string(buffer, fetched), bytes.substr(23)) << round;
    }
  }
  // Flips inside the value still read back; everything else misses.
  EXPECT_GT(hits, 0);
  EXPECT_LT(hits, 200);
}

TEST(PipelineCache, AHitMovesTheLastWriteTimeToNow) {
  TempDir dir;
  PipelineCache cache(dir.str(), kNoTrim);
  cache.store("key", 3, "value", 5);
  const fs::path path = cache.pathFor("key", 3);
  setAge(path, 48);
  const auto old = fs::last_write_time(path);
  EXPECT_EQ(cache.load("key", 3, nullptr, 0), 5u);
  EXPECT_GT(fs::last_write_time(path) - old, std::chrono::hours(47));
  // A miss leaves the time alone.
  writeFile(cache.pathFor("abc", 3), entryBytes("QSC1", 3, 1, "abd", "v"));
  setAge(cache.pathFor("abc", 3), 48);
  const auto missed = fs::last_write_time(cache.pathFor("abc", 3));
  EXPECT_EQ(cache.load("abc", 3, nullptr, 0), 0u);
  EXPECT_EQ(fs::last_write_time(cache.pathFor("abc", 3)), missed);
}

TEST(PipelineCache, TrimDeletesTheOldestEntriesDownToThreeQuarters) {
  // Caches of 600 and 500 MiB over a 512 MiB limit, scaled down to bytes.
  const struct {
    int files;
    std::size_t kept;
  } cases[] = {{6, 3}, {5, 5}};
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < c.files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%016x.bin", 0xa0 + i);
      names.push_back(name);
      writeFile(dir.path() / name, std::string(100, 'x'));
      setAge(dir.path() / name, 100 - i); // the first is the oldest
    }
    // Files that are not the cache's are neither counted nor deleted.
    writeFile(dir.path() / "notes.txt", std::string(1000, 'n'));
    setAge(dir.path() / "notes.txt", 500);
    writeFile(dir.path() / "other.tmp", "t");
    writeFile(dir.path() / "0123456789abcdef.bin.tmp", "t");
    writeFile(dir.path() / "other.bin.tmp-0123abcd", "t");
    // A store that never finished is deleted whatever its age, in the names
    // of this version and of earlier ones.
    writeFile(dir.path() / "0123456789abcdef.bin.123456789.tmp", "t");
    writeFile(dir.path() / "0123456789abcdef.bin.tmp-0123abcd", "t");
    PipelineCache cache(dir.str(), 512);
    std::set<std::string> expected = {"notes.txt", "other.tmp", "0123456789abcdef.bin.tmp",
                                      "other.bin.tmp-0123abcd"};
    for (std::size_t i = names.size() - c.kept; i < names.size(); ++i)
      expected.insert(names[i]);
    EXPECT_EQ(filesIn(dir.path()), expected) << c.files << " files";
  }
}

TEST(PipelineCache, StoresFromTwoThreadsLeaveOneWholeEntry) {
  TempDir dir;
  PipelineCache cache(dir.str(), kNoTrim);
  const std::string a(4096, 'a'), b(4096, 'b');
  std::thread first([&] {
    for (int i = 0; i < 50; ++i)
      cache.store("key", 3, a.data(), a.size());
  });
  std::thread second([&] {
    for (int i = 0; i < 50; ++i)
      cache.store("key", 3, b.data(), b.size());
  });
  first.join();
  second.join();
  const std::string bytes = readFile(cache.pathFor("key", 3));
  EXPECT_TRUE(bytes == entryBytes("QSC1", 3, 4096, "key", a) ||
              bytes == entryBytes("QSC1", 3, 4096, "key", b));
  EXPECT_EQ(filesIn(dir.path()).size(), 1u);
}

} // namespace
} // namespace tarn::gpu
