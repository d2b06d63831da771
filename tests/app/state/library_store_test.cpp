/*
 * Checks the functions that keep the library's recent list, its tabs per project, its thumbnail
 * names and its projects folder, down to the exact bytes they write. Path rules come first because
 * the rest leans on them: list entries and tab keys are matched by a path's normal form, so two
 * spellings of one path reach the same entry. Many tests plant a file's text, call one function,
 * then read the result back through another function or as raw text. Limits, damaged input and
 * access rights follow, and one test goes through LibraryStore to the same files.
 */
#include "app/state/library_operations.h"
#include "app/state/library_store.h"
#include "library_env.h"
#include "log_capture.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<core::ObjectId>;

// The normal form is worked out from the text alone, since none of these paths need exist. Stem
// and parent are cut from the path as given, not from its normal form: "/w/.." normalizes to "/",
// yet its stem is ".." and its parent "/w". A trailing slash leaves an empty stem, and a leading
// dot does not start an extension.
TEST(LibraryPaths, NormalFormsStemsAndParents) {
  struct Row {
    const char* path;
    const char* normal;
    const char* stem;
    const char* parent;
  };
  const Row rows[] = {
      {"/w/./Film/../Film/Film.tarn", "/w/Film/Film.tarn", "Film", "/w/./Film/../Film"},
      {"/../w//Film.tarn", "/w/Film.tarn", "Film", "/../w"},
      {"Film/./Film.tarn", "Film/Film.tarn", "Film", "Film/."},
      {"a/b/", "a/b/", "", "a/b"},
      {"/Film.tarn", "/Film.tarn", "Film", "/"},
      {"/w/.hidden", "/w/.hidden", ".hidden", "/w"},
      {"/w/x.y.tarn", "/w/x.y.tarn", "x.y", "/w"},
      {"/w/..", "/", "..", "/w"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(normalizePath(row.path), row.normal);
    EXPECT_EQ(fileStem(row.path), row.stem);
    EXPECT_EQ(parentFolder(row.path), row.parent);
  }
}

// Case matters, and so does a trailing slash. The fourth row differs only in the UTF-8 bytes of a
// capital and a small accented E, which no folding may join.
TEST(LibraryPaths, SamePathIsByteForByteOnTheNormalForm) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  };
  const Row rows[] = {
      {"Film/./Film.tarn", "Film/Film.tarn", true},
      {"/w/x/../Film.tarn", "/w/Film.tarn", true},
      {"/w/Film.tarn", "/w/film.tarn", false},
      {"/w/\xC3\x89t\xC3\xA9.tarn", "/w/\xC3\xA9t\xC3\xA9.tarn", false},
      {"/w/Film.tarn", "/w/Film.tarn/", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " | " + row.b);
    EXPECT_EQ(samePath(row.a, row.b), row.same);
    // The key must agree with samePath in both directions, or one project could own two tab
    // entries, or two projects share one.
    EXPECT_EQ(tabsKey(row.a) == tabsKey(row.b), row.same);
  }
  // Only A to Z change; bytes above ASCII pass through, so a UTF-8 sequence is never broken.
  EXPECT_EQ(asciiLower("FILM \xC3\x89t\xC3\xA9 Z9"), "film \xC3\x89t\xC3\xA9 z9");
}

TEST(LibraryPaths, ThumbnailNamesUseTheirOwnHashStart) {
  // The exact 64-bit results are pinned because a different hash would no longer lead to
  // thumbnails stored under the earlier names.
  EXPECT_EQ(thumbnailHash("abc"), 0xe16801510db89efdULL);
  EXPECT_EQ(thumbnailHash(""), 0x14650fb0739d0383ULL);
}

// Adds nothing to LibraryTest; the name of its own groups these tests in a separate suite.
class LibraryStoreTest : public LibraryTest {};

TEST_F(LibraryStoreTest, ThumbnailPathLiesInTheDataFolderAndFollowsTheNormalForm) {
  const std::string path = thumbnailPath("/w/Film.tarn");
  EXPECT_EQ(path.substr(0, dataDir().size()), dataDir());
  EXPECT_EQ(path.substr(dataDir().size(), 11), "thumbnails/");
  // The 11 characters are "thumbnails/", checked just above, which leaves 16 + 4 for the file
  // name.
  EXPECT_EQ(path.size(), dataDir().size() + 11 + 16 + 4);
  EXPECT_EQ(thumbnailPath("/w/../w/Film.tarn"), path);
  EXPECT_NE(thumbnailPath("/w/film.tarn"), path);
  // Asking for a path must not create the folder, unlike projectsDir(), which makes its folder
  // when called.
  EXPECT_FALSE(exists(dataDir() + "thumbnails"));
}

TEST_F(LibraryStoreTest, ProjectsFolderIsMadeAndBoundsTheLibrary) {
  const std::string dir = projectsDir();
  EXPECT_EQ(dir, projects());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(isInLibrary(dir + "Film.tarn"));
  EXPECT_TRUE(isInLibrary(dir + "Film/Film.tarn"));
  // The ".." is resolved before the test for the folder, so this one stays inside while
  // "../Film.tarn" below ends up outside.
  EXPECT_TRUE(isInLibrary(dir + "Film/../Other/Other.tarn"));
  // The folder itself, without its final slash, does not count as lying in the library.
  EXPECT_FALSE(isInLibrary(dir.substr(0, dir.size() - 1)));
  EXPECT_FALSE(isInLibrary(dir + "../Film.tarn"));
  // A sibling whose name merely begins with the folder's name: comparing without the slash would
  // wrongly accept it.
  EXPECT_FALSE(isInLibrary(dir.substr(0, dir.size() - 1) + "X/Film.tarn"));
}

TEST_F(LibraryStoreTest, AnEmptyPathWritesNothing) {
  addRecent("");
  EXPECT_FALSE(exists(libraryIndexPath().string()));
  // Even a damaged index keeps its bytes, so an empty path has to return before anything is
  // rewritten.
  write(libraryIndexPath().string(), "not json");
  addRecent("");
  EXPECT_EQ(read(libraryIndexPath().string()), "not json");
}

TEST_F(LibraryStoreTest, OneEntryIsFiveLinesWithoutAFinalBreak) {
  addRecent("/w/./Film/Film.tarn");
  // Pins the indentation of one space per level and shows that the path is stored in its normal
  // form.
  EXPECT_EQ(read(libraryIndexPath().string()), "{\n \"recent\": [\n  \"/w/Film/Film.tarn\"\n ]\n}");
}

TEST_F(LibraryStoreTest, AddingMovesTheProjectToTheFrontOnce) {
  // The third entry is spelled with "/./" so that the match has to work on normal forms. The
  // addition replaces it with the normalized spelling, and four entries stay four.
  writeRecent({"/w/A.tarn", "/w/B.tarn", "/w/Film/./Film.tarn", "/w/C.tarn"});
  addRecent("/w/Film/Film.tarn");
  EXPECT_EQ(loadRecent(),
            (std::vector<std::string>{"/w/Film/Film.tarn", "/w/A.tarn", "/w/B.tarn", "/w/C.tarn"}));
  // A path that differs in case is another project, so the list grows to five.
  addRecent("/w/film/film.tarn");
  EXPECT_EQ(loadRecent().size(), 5u);
  removeRecent("/w/x/../A.tarn");
  EXPECT_EQ(loadRecent(), (std::vector<std::string>{"/w/film/film.tarn", "/w/Film/Film.tarn",
                                                    "/w/B.tarn", "/w/C.tarn"}));
}

// The list holds at most 200 paths. P0 to P199 fill it; the new path takes the front, P0 moves to
// index 1, and P199, the last, falls off.
TEST_F(LibraryStoreTest, TheTwoHundredAndFirstProjectDropsTheOldest) {
  std::vector<std::string> list;
  for (int i = 0; i < 200; ++i)
    list.push_back("/w/P" + std::to_string(i) + ".tarn");
  writeRecent(list);
  addRecent("/w/New.tarn");
  const std::vector<std::string> after = loadRecent();
  ASSERT_EQ(after.size(), 200u);
  EXPECT_EQ(after.front(), "/w/New.tarn");
  EXPECT_EQ(after[1], "/w/P0.tarn");
  EXPECT_EQ(after.back(), "/w/P198.tarn");
}

// Anything that is not a string is skipped. A lone string counts as a list of one, and an object
// gives its values in key order, so "x" comes before "y". Text that does not parse, a comment
// included, gives an empty list rather than an error.
TEST_F(LibraryStoreTest, RecentListReadsOnlyTheStringsItFinds) {
  struct Row {
    const char* text;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {R"({"recent": ["a", 5, null, "b"]})", {"a", "b"}},
      {R"({"recent": "a"})", {"a"}},
      {R"({"recent": {"y": "q", "x": "p", "z": 3}})", {"p", "q"}},
      {R"({"recent": null})", {}},
      {R"({"other": ["a"]})", {}},
      {R"(["a", "b"])", {}},
      {R"({"recent": ["a" // comment
          ]})",
       {}},
      {"not json", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    write(libraryIndexPath().string(), row.text);
    EXPECT_EQ(loadRecent(), row.expected);
  }
  // A missing index reads the same as an empty one.
  fs::remove(libraryIndexPath());
  EXPECT_TRUE(loadRecent().empty());
}

TEST_F(LibraryStoreTest, ABrokenIndexIsReplacedByTheNextAddition) {
  // Valid JSON, but an array at the top where an object is needed, so there is nothing to merge
  // into.
  write(libraryIndexPath().string(), "[1, 2]");
  addRecent("/w/Film.tarn");
  EXPECT_EQ(loadRecent(), std::vector<std::string>{"/w/Film.tarn"});
}

// List and active id follow different rules. In "comps" the negative, text and fractional values
// are dropped, while an active of 2.9 is cut to 2. A missing "active" means 0, but one of the
// wrong type fails the call after the list has been filled.
TEST_F(LibraryStoreTest, TabsEntriesReadTheirNonNegativeIds) {
  struct Row {
    const char* entry;
    bool read;
    Ids comps;
    core::ObjectId active;
  };
  const Row rows[] = {
      {R"({"comps": [3, -1, "x", 2.5, 7], "active": 7})", true, {3, 7}, 7},
      {R"({"comps": [4]})", true, {4}, 0},
      {R"({"active": 9})", true, {}, 9},
      {R"({"comps": {"b": 2, "a": 1}, "active": 2.9})", true, {1, 2}, 2},
      {R"({"comps": 5, "active": 5})", true, {5}, 5},
      {R"({"comps": [8], "active": "x"})", false, {8}, 123},
      {R"({"comps": [8], "active": null})", false, {8}, 123},
      {R"([1, 2])", false, {99}, 123},
  };
  const std::string key = tabsKey("/w/Film.tarn");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    nlohmann::json doc = nlohmann::json::object();
    doc[key] = nlohmann::json::parse(row.entry);
    write(tabsPath().string(), doc.dump());
    // Marker values that appear in no row's input, so the expectations show which outputs were
    // written. An entry that is no object leaves both untouched.
    Ids comps{99};
    core::ObjectId active = 123;
    EXPECT_EQ(loadTabs("/w/./Film.tarn", comps, active), row.read);
    EXPECT_EQ(comps, row.comps);
    EXPECT_EQ(active, row.active);
  }
}

TEST_F(LibraryStoreTest, AMissingEntryLeavesTheCallersList) {
  // The first call finds no tabs file at all; the second finds one that holds only another
  // project. Neither may touch the caller's values.
  Ids comps{1, 2};
  core::ObjectId active = 5;
  EXPECT_FALSE(loadTabs("/w/Film.tarn", comps, active));
  saveTabs("/w/Other.tarn", {3}, 3);
  EXPECT_FALSE(loadTabs("/w/Film.tarn", comps, active));
  EXPECT_EQ(comps, (Ids{1, 2}));
  EXPECT_EQ(active, 5);
}

TEST_F(LibraryStoreTest, SavedTabsAreWrittenInKeyOrderAndReadBack) {
  saveTabs("", {1}, 1);
  EXPECT_FALSE(exists(tabsPath().string()));
  saveTabs("/w/Film.tarn", {3, 7}, 7);
  // Saved second but written first, because the JSON library keeps object members sorted by key.
  saveTabs("/w/A.tarn", {}, 0);
  EXPECT_EQ(read(tabsPath().string()), "{\n"
                                       " \"/w/A.tarn\": {\n"
                                       "  \"active\": 0,\n"
                                       "  \"comps\": []\n"
                                       " },\n"
                                       " \"/w/Film.tarn\": {\n"
                                       "  \"active\": 7,\n"
                                       "  \"comps\": [\n"
                                       "   3,\n"
                                       "   7\n"
                                       "  ]\n"
                                       " }\n"
                                       "}");
  saveTabs("/w/x/../Film.tarn", {9}, 9);
  Ids comps;
  core::ObjectId active = 0;
  ASSERT_TRUE(loadTabs("/w/Film.tarn", comps, active));
  EXPECT_EQ(comps, Ids{9});
  EXPECT_EQ(active, 9);
}

TEST_F(LibraryStoreTest, TabsKeepEveryLiveProjectAndDropOnlyEnoughVanishedOnes) {
  // 201 projects that exist: all are kept.
  std::vector<std::string> live;
  for (int i = 0; i < 201; ++i) {
    live.push_back(dir.str() + "/live/P" + std::to_string(1000 + i) + ".tarn");
    write(live.back());
  }
  // The last of these saves passes the limit of 200, but every file exists, so no entry may be
  // dropped.
  for (const std::string& path : live)
    saveTabs(path, {1}, 1);
  EXPECT_EQ(loadTabsDocument().size(), 201u);

  // Two vanished projects beside 201 live ones: both vanished ones go, every
  // live one stays, and the document keeps 201 members.
  fs::remove_all(dir.str() + "/live");
  for (int i = 0; i < 201; ++i)
    write(dir.str() + "/keep/P" + std::to_string(1000 + i) + ".tarn");
  nlohmann::json doc = nlohmann::json::object();
  for (int i = 0; i < 201; ++i)
    doc[tabsKey(dir.str() + "/keep/P" + std::to_string(1000 + i) + ".tarn")] = {{"comps", {1}},
                                                                                {"active", 1}};
  doc[tabsKey(dir.str() + "/gone/A.tarn")] = {{"comps", {1}}, {"active", 1}};
  doc[tabsKey(dir.str() + "/gone/B.tarn")] = {{"comps", {1}}, {"active", 1}};
  write(tabsPath().string(), doc.dump());
  // The document holds 203 members and this key is one of them, so nothing is added. Dropping
  // stops when the vanished entries run out, at 201, although that is still above the limit.
  saveTabs(dir.str() + "/keep/P1000.tarn", {2}, 2);
  const nlohmann::json after = loadTabsDocument();
  EXPECT_EQ(after.size(), 201u);
  EXPECT_FALSE(after.contains(tabsKey(dir.str() + "/gone/A.tarn")));
  EXPECT_FALSE(after.contains(tabsKey(dir.str() + "/gone/B.tarn")));
}

// Dropping goes in key order and stops at 200. Of the five vanished projects a0 and a1 go, while
// a2 stays although its file is missing too.
TEST_F(LibraryStoreTest, TabsDropVanishedProjectsOnlyDownToTheLimit) {
  nlohmann::json doc = nlohmann::json::object();
  // Keys sort "/.../a…" before "/.../b…": the vanished ones come first.
  for (int i = 0; i < 5; ++i)
    doc[dir.str() + "/a" + std::to_string(i) + ".tarn"] = {{"comps", {1}}, {"active", 1}};
  for (int i = 0; i < 196; ++i) {
    const std::string path = dir.str() + "/b" + std::to_string(100 + i) + ".tarn";
    write(path);
    doc[path] = {{"comps", {1}}, {"active", 1}};
  }
  write(tabsPath().string(), doc.dump());
  const std::string current = dir.str() + "/c.tarn";
  write(current);
  saveTabs(current, {1}, 1); // 202 members: two vanished ones must go
  const nlohmann::json after = loadTabsDocument();
  EXPECT_EQ(after.size(), 200u);
  EXPECT_FALSE(after.contains(dir.str() + "/a0.tarn"));
  EXPECT_FALSE(after.contains(dir.str() + "/a1.tarn"));
  EXPECT_TRUE(after.contains(dir.str() + "/a2.tarn"));
  EXPECT_TRUE(after.contains(current));
}

TEST_F(LibraryStoreTest, AKeyWhoseExistenceCannotBeToldCountsAsExisting) {
  nlohmann::json doc = nlohmann::json::object();
  // A name longer than any file system allows: asking for it fails with an
  // error other than "not found".
  const std::string unreadable = "/" + std::string(300, 'x') + "/A.tarn";
  doc[unreadable] = {{"comps", {1}}, {"active", 1}};
  // With the odd key this makes 201 members, one above the limit, so the save has to ask whether
  // files exist.
  for (int i = 0; i < 200; ++i) {
    const std::string path = dir.str() + "/b" + std::to_string(100 + i) + ".tarn";
    write(path);
    doc[path] = {{"comps", {1}}, {"active", 1}};
  }
  write(tabsPath().string(), doc.dump());
  const std::string current = dir.str() + "/b100.tarn";
  // The throwing form of the file system query would raise an exception for the overlong name and
  // lose the save.
  EXPECT_NO_THROW(saveTabs(current, {4}, 4));
  const nlohmann::json after = loadTabsDocument();
  EXPECT_EQ(after.size(), 201u);
  EXPECT_TRUE(after.contains(unreadable));
  EXPECT_EQ(after[current]["active"], 4);
}

// The class hands on to the free functions tested above, so what one side writes the other reads.
// Its loadTabs returns an empty optional where the free function returns false.
TEST_F(LibraryStoreTest, TheStoreSeamReachesTheLibraryFiles) {
  LibraryStore store;
  store.addRecent("/w/Film.tarn");
  EXPECT_EQ(loadRecent(), std::vector<std::string>{"/w/Film.tarn"});
  EXPECT_FALSE(store.loadTabs("/w/Film.tarn"));
  store.saveTabs("/w/Film.tarn", {2, 3}, 3);
  const std::optional<StoredTabs> tabs = store.loadTabs("/w/Film.tarn");
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->comps, (Ids{2, 3}));
  EXPECT_EQ(tabs->active, 3);
  EXPECT_EQ(store.thumbnailPath("/w/Film.tarn"), thumbnailPath("/w/Film.tarn"));
  EXPECT_EQ(store.projectsDir(), projects());
  EXPECT_EQ(store.libraryProjectPath("Film"), projects() + "Film/Film.tarn");
}

} // namespace
} // namespace tarn::app::testing

namespace tarn::app::testing {
namespace {

// Keeps only the nine permission bits. A failed stat gives 0, which matches none of the expected
// modes.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Damaged library files read as empty, with a log line, and the next write
// replaces them with what it stores: deep nesting no longer reaches the JSON
// library's recursive writer (a crash at quit), and a file that would swell
// when written indented is not written back.
TEST_F(LibraryStoreTest, DamagedFilesReadAsEmptyAndAreReplacedByTheNextWrite) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Shallow enough to be read, but one space of indentation per level and a
  // line per element would write it thirteen times its size.
  std::string swelling = "{\"/w/Old.tarn\":" + std::string(12, '[');
  for (int i = 0; i < 1000000; ++i)
    swelling += i ? ",1" : "1";
  swelling += std::string(12, ']') + "}";
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"cut", "{\n \"/w/Old.tarn\": {\n  \"active\": 5,\n  \"comps\": [\n   5,"},
      {"deep member", "{\"/w/Old.tarn\":" + deep + "}"},
      {"deep", deep},
      {"swelling", swelling},
      {"too large", "{\"/w/Old.tarn\":\"" + std::string(5u << 20, 'x') + "\"}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(tabsPath().string(), row.text);
    // The same text sits in the recent list beside a good string, so an index that was only partly
    // read would show up as "/w/Old.tarn".
    write(libraryIndexPath().string(), "{\"recent\":[\"/w/Old.tarn\"," + row.text + "]}");
    tarn::testing::LogCapture log;
    Ids comps{1};
    core::ObjectId active = 1;
    EXPECT_FALSE(loadTabs("/w/Old.tarn", comps, active));
    // The swelling index may still be read, because its list is well formed; the others must be
    // refused as a whole.
    EXPECT_TRUE(loadRecent().empty() || std::string(row.name) == "swelling");
    saveTabs("/w/Film.tarn", {3, 7}, 7);
    addRecent("/w/Film.tarn");
    EXPECT_FALSE(log.lines().empty());
    const std::string tabs = read(tabsPath().string());
    EXPECT_LT(tabs.size(), 1000u);
    ASSERT_TRUE(loadTabs("/w/Film.tarn", comps, active));
    EXPECT_EQ(comps, (Ids{3, 7}));
    EXPECT_EQ(loadRecent().front(), "/w/Film.tarn");
    // Written back with indentation, each of the million numbers would stand on a line behind 15
    // spaces, more than 15 million bytes and far over this bound of 8 MiB.
    EXPECT_LT(read(libraryIndexPath().string()).size(), 8u << 20);
  }
}

// Only the owner may read or write. A usual umask of 022 would leave 0644 and 0755, so the modes
// have to be set on purpose.
TEST_F(LibraryStoreTest, TheListsAreTheUsersAlone) {
  saveTabs("/w/Film.tarn", {3}, 3);
  addRecent("/w/Film.tarn");
  EXPECT_EQ(modeOf(tabsPath().string()), 0600u);
  EXPECT_EQ(modeOf(libraryIndexPath().string()), 0600u);
  EXPECT_EQ(modeOf(dataDir()), 0700u);
}

} // namespace
} // namespace tarn::app::testing
