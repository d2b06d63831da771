#include "export/proxy_storage.h"

#include "export/proxy_file.h"
#include "temp_folder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace tarn::app {
namespace {

using tarn::testing::readFile;

namespace fs = std::filesystem;

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Folder {
  tarn::testing::TempDir dir;
  std::string proxies = (dir.path() / "Proxies").string();
  std::string index = dir.file("proxies.json");

  // A file of `bytes` bytes in the Proxies folder.
  std::string proxy(const std::string& name, std::size_t bytes = 10) const {
    const std::string path = proxies + "/" + name;
    writeText(path, std::string(bytes, 'x'));
    return path;
  }
};

TEST(ProxyStorage, LoadsWhatItCanTrust) {
  Folder f;
  const std::string kept = f.proxy("A 0123abcd Proxy.mov");
  struct Case {
    const char* what;
    std::string text;
    std::size_t entries;
    std::size_t pending;
  };
  const Case cases[] = {
      {"only a path", R"({"proxies":[{"path":")" + kept + R"("}]})", 1, 0},
      {"gone file", R"({"proxies":[{"path":")" + f.proxies + R"(/gone 0123abcd Proxy.mov"}]})", 0,
       0},
      {"pending", R"({"pendingDeletes":["x"],"proxies":[]})", 0, 1},
      {"pending number", R"({"pendingDeletes":[3],"proxies":[{"path":")" + kept + R"("}]})", 0, 0},
      {"no path", R"({"proxies":[{"project":"p"}]})", 0, 0},
      {"bytes as text", R"({"proxies":[{"path":")" + kept + R"(","bytes":"9"}]})", 0, 0},
      {"negative bytes", R"({"proxies":[{"path":")" + kept + R"(","bytes":-5}]})", 0, 0},
      {"bytes past any count", R"({"proxies":[{"path":")" + kept + R"(","bytes":1e300}]})", 0, 0},
      {"fractional time", R"({"proxies":[{"path":")" + kept + R"(","lastUsed":1.5}]})", 0, 0},
      {"time past 64 bits",
       R"({"proxies":[{"path":")" + kept + R"(","lastUsed":18446744073709551615}]})", 0, 0},
      {"negative time", R"({"proxies":[{"path":")" + kept + R"(","lastUsed":-7}]})", 1, 0},
      {"pending as text", R"({"pendingDeletes":")" + kept + R"("})", 0, 0},
      {"pending as object", R"({"pendingDeletes":{"a":")" + kept + R"("}})", 0, 0},
      {"proxies as object", R"({"proxies":{"a":{"path":")" + kept + R"("}}})", 0, 0},
      {"proxies as text", R"({"proxies":")" + kept + R"("})", 0, 0},
      {"malformed", "{\"proxies\":[", 0, 0},
      {"not an object", "[1,2]", 0, 0},
      {"empty object", "{}", 0, 0},
  };
  for (const Case& c : cases) {
    writeText(f.index, c.text);
    ProxyStorage storage(f.index);
    EXPECT_EQ(storage.entries.size(), c.entries) << c.what;
    EXPECT_EQ(storage.pendingDeletes.size(), c.pending) << c.what;
  }
  writeText(f.index, R"({"proxies":[{"path":")" + kept + R"("}]})");
  const ProxyStorage one(f.index);
  ASSERT_EQ(one.entries.size(), 1u);
  EXPECT_EQ(one.entries[0].project, "");
  EXPECT_EQ(one.entries[0].sourceStamp, "");
  EXPECT_EQ(one.entries[0].bytes, 0u);
  EXPECT_EQ(one.entries[0].lastUsed, 0);
}

TEST(ProxyStorage, SavesSortedAndReadsBack) {
  Folder f;
  ProxyStorage storage(f.index);
  const std::string a = f.proxy("A 0123abcd Proxy.mov", 5);
  ASSERT_TRUE(storage.record(a, "/p/one.tarn", 100, "5:77"));
  storage.pendingDeletes.push_back(f.proxies + "/B 0123abcd Proxy.mov");
  storage.save();
  for (const auto& entry : fs::directory_iterator(fs::path(f.index).parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  EXPECT_EQ(readFile(f.index), "{\n \"pendingDeletes\": [\n  \"" + f.proxies +
                                   "/B 0123abcd Proxy.mov\"\n ],\n \"proxies\": [\n  {\n   "
                                   "\"bytes\": 5,\n   \"lastUsed\": 100,\n   \"path\": \"" +
                                   a +
                                   "\",\n   \"project\": \"/p/one.tarn\",\n   \"sourceStamp\": "
                                   "\"5:77\"\n  }\n ]\n}");
  const ProxyStorage back(f.index);
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].bytes, 5u);
  EXPECT_EQ(back.stampOf(f.proxies + "/./a 0123ABCD proxy.mov"), "5:77"); // same key
  EXPECT_EQ(back.pendingDeletes.size(), 1u);
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
}

// The index names the user's footage and projects: the user's alone, also
// when an earlier run left it readable by others, and in a folder it makes.
TEST(ProxyStorage, TheIndexIsTheUsersAlone) {
  struct Case {
    const char* what;
    const char* index; // below the temporary folder
    bool earlierFile;  // a 0644 index of an earlier run is there
  };
  const Case cases[] = {
      {"replacing an open file", "proxies.json", true},
      {"in folders it makes", "data/app/proxies.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    const fs::path index = f.dir.path() / c.index;
    if (c.earlierFile) {
      writeText(index.string(), R"({"proxies":[]})");
      fs::permissions(index, static_cast<fs::perms>(0644));
    }
    ProxyStorage storage(index.string());
    ASSERT_TRUE(storage.record(f.proxy("A 0123abcd Proxy.mov"), "/p/one.tarn", 100, ""));
    storage.save();
    EXPECT_EQ(modeOf(index), 0600u);
    if (!c.earlierFile) {
      EXPECT_EQ(modeOf(f.dir.path() / "data"), 0700u);
      EXPECT_EQ(modeOf(f.dir.path() / "data" / "app"), 0700u);
    }
    EXPECT_EQ(ProxyStorage(index.string()).entries.size(), 1u);
  }
}

TEST(ProxyStorage, Records) {
  Folder f;
  ProxyStorage storage("");
  const std::string a = f.proxy("A 0123abcd Proxy.mov", 7);
  storage.pendingDeletes.push_back(a);
  ASSERT_TRUE(storage.record(a, "/p/one.tarn", 200, "7:1"));
  EXPECT_TRUE(storage.pendingDeletes.empty());
  ASSERT_TRUE(storage.record(a, "/p/two.tarn", 100, "")); // older time, no stamp
  ASSERT_EQ(storage.entries.size(), 1u);
  EXPECT_EQ(storage.entries[0].lastUsed, 200);
  EXPECT_EQ(storage.entries[0].sourceStamp, "7:1");
  EXPECT_EQ(storage.entries[0].project, "/p/two.tarn");
  EXPECT_EQ(storage.entries[0].bytes, 7u);
  EXPECT_EQ(storage.totalBytes(), 7u);
  // Only proxy files inside a Proxies folder are ever recorded.
  writeText(f.dir.file("Holiday.mov"), "mine");
  EXPECT_FALSE(storage.record(f.dir.file("Holiday.mov"), "/p/one.tarn", 300, ""));
  EXPECT_FALSE(storage.record(f.dir.file("A 0123abcd Proxy.mov"), "/p/one.tarn", 300, ""));
  EXPECT_EQ(storage.entries.size(), 1u);
}

TEST(ProxyStorage, ForgetsAndDeletesOnlyProxies) {
  Folder f;
  const std::string own = f.dir.file("Holiday.mov");
  writeText(own, "mine");
  const std::string proxy = f.proxy("A 0123abcd Proxy.mov");
  // An index naming a user's file (written by hand or by an older version).
  writeText(f.index, R"({"proxies":[{"path":")" + own + R"(","bytes":1000}, {"path":")" + proxy +
                         R"(","bytes":1000}]})");
  ProxyStorage storage(f.index);
  ASSERT_EQ(storage.entries.size(), 2u);
  const auto deleted = storage.trim(0, 0, "", {});
  EXPECT_EQ(deleted.size(), 2u);
  EXPECT_TRUE(storage.entries.empty());
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(proxy));
  EXPECT_TRUE(storage.pendingDeletes.empty());
}

TEST(ProxyStorage, ForgetsAnEntryByItsOwnPath) {
  // The path handed in may live in the entry that forgetting removes.
  Folder f;
  const std::string a = f.proxy("A long enough name to live on the heap 0123abcd Proxy.mov");
  const std::string b = f.proxy("B long enough name to live on the heap 0123abcd Proxy.mov");
  ProxyStorage storage("");
  ASSERT_TRUE(storage.record(a, "/p/one.tarn", 100, ""));
  ASSERT_TRUE(storage.record(b, "/p/one.tarn", 200, ""));
  while (!storage.entries.empty())
    storage.forget(storage.entries.front().path);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(storage.pendingDeletes.empty());
}

// A path with a NUL byte reads as a proxy up to its end, but the system
// stops at the NUL: a hostile index would delete the file named before it.
TEST(ProxyStorage, NeverDeletesThroughAPathCutShortByANul) {
  Folder f;
  const std::string own = f.dir.file("Thesis.doc");
  writeText(own, "mine");
  const std::string disguised = own + std::string(1, '\0') + "/Proxies/A 0123abcd Proxy.mov";
  const std::string escaped = own + "\\u0000/Proxies/A 0123abcd Proxy.mov";
  struct Case {
    const char* what;
    std::string index;
    std::function<void(ProxyStorage&)> run;
  };
  const Case cases[] = {
      {"pending delete", R"({"pendingDeletes":[")" + escaped + R"("]})",
       [](ProxyStorage& s) { s.retryPendingDeletes(); }},
      {"trimmed entry", R"({"proxies":[{"path":")" + escaped + R"(","bytes":1000}]})",
       [](ProxyStorage& s) { s.trim(0, 0, "", {}); }},
      {"forgotten path", "{}", [&](ProxyStorage& s) { s.forget(disguised); }},
  };
  for (const Case& c : cases) {
    writeText(f.index, c.index);
    ProxyStorage storage(f.index);
    c.run(storage);
    EXPECT_TRUE(fs::exists(own)) << c.what;
    writeText(own, "mine");
  }
  EXPECT_FALSE(media::isProxyPath(disguised));
  ProxyStorage storage("");
  EXPECT_FALSE(storage.record(disguised, "/p/a.tarn", 1, ""));
}

// A registry path may pass through a folder link: what counts is the file the
// system reaches, and a link is removed, never followed.
TEST(ProxyStorage, NeverDeletesThroughALink) {
  Folder f;
  const std::string name = "x 0123abcd Proxy.mov";
  // Proxies/up leads to outside/inner, so Proxies/up/.. is outside.
  fs::create_directories(f.dir.path() / "outside" / "inner");
  fs::create_directories(f.proxies);
  fs::create_directory_symlink(f.dir.path() / "outside" / "inner", f.proxies + "/up");
  const std::string outsider = f.dir.file("outside/" + name);
  // A Proxies folder that is a link into a user's folder.
  fs::create_directories(f.dir.path() / "Documents");
  fs::create_directories(f.dir.path() / "project");
  fs::create_directory_symlink(f.dir.path() / "Documents", f.dir.path() / "project" / "Proxies");
  const std::string document = f.dir.file("Documents/" + name);
  // A proxy name that is itself a link to a user's file.
  const std::string own = f.dir.file("Holiday.mov");
  const std::string linked = f.proxies + "/L 0123abcd Proxy.mov";
  fs::create_symlink(own, linked);
  struct Case {
    const char* what;
    std::string path;
    std::string victim;
  };
  const Case cases[] = {
      {"folder link then ..", f.proxies + "/up/../" + name, outsider},
      {"Proxies as a link", f.dir.file("project/Proxies/" + name), document},
      {"proxy name as a link", linked, own},
  };
  for (const Case& c : cases) {
    using Run = std::function<void(ProxyStorage&)>;
    const std::pair<const char*, Run> runs[] = {
        {"forget", [&](ProxyStorage& s) { s.forget(c.path); }},
        {"retry", [&](ProxyStorage& s) {
           s.pendingDeletes.push_back(c.path);
           s.retryPendingDeletes();
         }}};
    for (const auto& [how, run] : runs) {
      writeText(c.victim, "mine");
      if (!fs::is_symlink(linked)) fs::create_symlink(own, linked);
      ProxyStorage storage("");
      run(storage);
      EXPECT_TRUE(fs::exists(c.victim)) << c.what << ", " << how;
    }
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked))); // the link itself is gone
  // A proxy reached through a link that stays inside a Proxies folder goes.
  fs::create_directory_symlink(f.proxies, f.dir.file("shortcut"));
  const std::string real = f.proxy(name);
  ProxyStorage storage("");
  storage.forget(f.dir.file("shortcut/../Proxies/" + name));
  EXPECT_FALSE(fs::exists(real));
}

TEST(ProxyStorage, Trims) {
  Folder f;
  struct Proxy {
    const char* name;
    const char* project;
    std::int64_t lastUsed;
  };
  const Proxy proxies[] = {
      {"Old 00000001 Proxy.mov", "/p/other.tarn", 10},
      {"Mine 00000002 Proxy.mov", "/p/Open.tarn", 20},
      {"Mid 00000003 Proxy.mov", "/p/other.tarn", 30},
      {"New 00000004 Proxy.mov", "/p/third.tarn", 40},
  };
  auto fill = [&](ProxyStorage& s) {
    s.entries.clear();
    for (const Proxy& p : proxies)
      s.entries.push_back({f.proxy(p.name, 100), p.project, 100, p.lastUsed, ""});
  };
  auto names = [](const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
      out.push_back(fs::path(p).filename().string().substr(0, 3));
    return out;
  };
  struct Case {
    const char* what;
    std::uint64_t limit, minFree;
    std::function<std::uint64_t()> freeSpace;
    std::vector<std::string> deleted;
  };
  const Case cases[] = {
      {"under the limit", 400, 0, {}, {}},
      {"over by one proxy", 350, 0, {}, {"Old"}},
      {"skips the open project", 150, 0, {}, {"Old", "Mid", "New"}},
      {"free space short", 1u << 30, 1000, [] { return std::uint64_t{850}; }, {"Old", "Mid"}},
      {"free space fine", 1u << 30, 1000, [] { return std::uint64_t{1000}; }, {}},
  };
  for (const Case& c : cases) {
    ProxyStorage storage("");
    fill(storage);
    EXPECT_EQ(names(storage.trim(c.limit, c.minFree, "/p/open.TARN", c.freeSpace)), c.deleted)
        << c.what;
    EXPECT_EQ(storage.entries.size(), 4 - c.deleted.size()) << c.what;
  }
  // Only the open project's proxies: nothing is deleted, however large.
  ProxyStorage only("");
  only.entries.push_back({f.proxy("Mine 00000002 Proxy.mov"), "/p/open.tarn", 5ull << 30, 1, ""});
  EXPECT_TRUE(only.trim(1ull << 30, 0, "/p/open.tarn", {}).empty());
}

TEST(ProxyStorage, DeletesOnlyUnusedProxyFiles) {
  Folder f;
  ProxyStorage storage("");
  struct File {
    const char* name;
    bool recorded;
    bool deleted;
  };
  const File files[] = {
      {"Unused 0000000a Proxy.mov", true, true},
      {"Used 0000000b Proxy.mov", true, false},
      {"Making 0000000c Proxy.mov.part", false, false},
      {"Left 0000000d Proxy.mov.part", false, true},
      {"Unrecorded 0000000e Proxy.mov", false, false},
      {"Holiday.mov", false, false}, // a user's own video
      {"Upper 0000000f Proxy.MOV", false, false},
      {"notes.txt", false, false},
  };
  for (const File& file : files) {
    const std::string path = f.proxy(file.name);
    if (file.recorded) {
      ASSERT_TRUE(storage.record(path, "/p/a.tarn", 1, ""));
    }
  }
  const auto deleted = storage.deleteUnused(f.proxies, {f.proxies + "/Used 0000000b Proxy.mov"},
                                            {f.proxies + "/Making 0000000c Proxy.mov"});
  EXPECT_EQ(deleted.size(), 2u);
  for (const File& file : files)
    EXPECT_EQ(fs::exists(f.proxies + "/" + file.name), !file.deleted) << file.name;
  EXPECT_EQ(storage.entries.size(), 1u);
  EXPECT_TRUE(storage.deleteUnused(f.dir.file("absent"), {}, {}).empty());
}

TEST(ProxyStorage, IndexPathFromTheEnvironment) {
  ::setenv("TARN_PROXY_INDEX", "", 1);
  EXPECT_EQ(proxyIndexPath("/data/"), "");
  ::setenv("TARN_PROXY_INDEX", "/x/index.json", 1);
  EXPECT_EQ(proxyIndexPath("/data/"), "/x/index.json");
  ::unsetenv("TARN_PROXY_INDEX");
  EXPECT_EQ(proxyIndexPath("/data/"), "/data/proxies.json");
}

} // namespace
} // namespace tarn::app
