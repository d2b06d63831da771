#include "fixture.h"
#include "script/file_access.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarn::script::testing {
namespace {

using tarn::testing::readFile;

namespace fs = std::filesystem;

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

const std::string kRefusal = "this extension may only use files the user picks (it needs the "
                             "\"files\" permission in its manifest): ";

TEST(FileAccess, DefaultApiRefusesEveryPathCommand) {
  Fixture f;
  TempDir dir;
  std::string p = (dir.path / "x.txt").string();
  writeFile(p, "keep");
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"file.read", {{"path", p}}},
      {"file.write", {{"path", p}, {"text", "new"}}},
      {"file.exists", {{"path", p}}},
      {"comp.renderFrame", {{"comp", kComp}, {"path", p}}},
      {"comp.export", {{"comp", kComp}, {"folder", p}}},
      {"project.open", {{"path", p}}},
      {"project.import", {{"path", p}}},
      {"footage.replace", {{"item", kVideo}, {"path", p}}},
      {"footage.relink", {{"item", kVideo}, {"path", p}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.error(c.command, c.args), kRefusal + p) << c.command;
  EXPECT_TRUE(f.host.calls.empty());
  EXPECT_EQ(readFile(p), "keep");
}

TEST(FileAccess, PickedFilesComparedCanonicallyAndCaseSensitively) {
  TempDir dir;
  fs::create_directories(dir.path / "a" / "b");
  fs::create_directories(dir.path / "other");
  writeFile(dir.path / "a" / "f.txt", "picked");
  writeFile(dir.path / "other" / "f.txt", "secret");
  // link points into "other": link/.. is "other"'s parent on disk, not "a".
  fs::create_directory_symlink(dir.path / "other", dir.path / "a" / "link");
  Api api;
  api.pickedFiles = {(dir.path / "a" / "f.txt").string()};
  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {dir.path / "a" / "f.txt", true},           {dir.path / "a" / "b" / ".." / "f.txt", true},
      {dir.path / "a" / "." / "f.txt", true},     {dir.path / "a" / "F.txt", false},
      {dir.path / "A" / "f.txt", false},          {dir.path / "a" / "link" / ".." / "f.txt", false},
      {dir.path / "a" / "link" / "f.txt", false}, {dir.path / "other" / "f.txt", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::fileAllowed(api, c.path.string()), c.allowed) << c.path;
  api.filesAllowed = true;
  EXPECT_TRUE(detail::fileAllowed(api, (dir.path / "other" / "f.txt").string()));
  EXPECT_FALSE(Api{}.filesAllowed);
}

TEST(FileAccess, PickedFileIsReadThroughTheCheckedPath) {
  Fixture f;
  TempDir dir;
  writeFile(dir.path / "f.txt", std::string("a\0b", 3));
  f.api.pickedFiles = {(dir.path / "f.txt").string()};
  EXPECT_EQ(f.run("file.read", {{"path", (dir.path / "sub" / ".." / "f.txt").string()}}),
            std::string("a\0b", 3));
  EXPECT_EQ(f.error("file.read", {{"path", (dir.path / "sub" / ".." / "g.txt").string()}}),
            kRefusal + (dir.path / "sub" / ".." / "g.txt").string());
}

TEST(FileCommands, ReadWriteExists) {
  Fixture f;
  f.api.filesAllowed = true;
  TempDir dir;
  fs::path deep = dir.path / "x" / "y" / "out.txt";
  EXPECT_TRUE(f.run("file.write", {{"path", deep.string()}, {"text", "héllo"}}).is_null());
  EXPECT_EQ(readFile(deep), "héllo");
  EXPECT_EQ(f.run("file.read", {{"path", deep.string()}}), "héllo");
  EXPECT_EQ(f.run("file.write", {{"path", deep.string()}, {"text", ""}}), nullptr);
  EXPECT_EQ(f.run("file.read", {{"path", deep.string()}}), "");
  EXPECT_EQ(f.run("file.exists", {{"path", (dir.path / "x").string()}}), true);
  EXPECT_EQ(f.run("file.exists", {{"path", (dir.path / "no" / "f").string()}}), false);
  // No stray temporary files beside the target.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(deep.parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(FileCommands, FailuresLeaveFilesIntact) {
  Fixture f;
  f.api.filesAllowed = true;
  TempDir dir;
  fs::path p = dir.path / "keep.txt";
  writeFile(p, "old");
  EXPECT_EQ(f.error("file.write", {{"path", p.string()}}), "'text' must be text");
  EXPECT_EQ(f.error("file.write", {{"path", p.string()}, {"text", 5}}), "'text' must be text");
  EXPECT_EQ(readFile(p), "old");
  // A folder in the way of the target: the old content of nothing is lost.
  fs::create_directories(dir.path / "dir");
  EXPECT_EQ(f.error("file.write", {{"path", (dir.path / "dir").string()}, {"text", "x"}}),
            "can't write " + (dir.path / "dir").string());
  EXPECT_EQ(f.error("file.read", {{"path", (dir.path / "dir").string()}}),
            "can't read " + (dir.path / "dir").string());
  EXPECT_EQ(f.error("file.read", {{"path", (dir.path / "none").string()}}),
            "can't read " + (dir.path / "none").string());
  EXPECT_EQ(f.error("file.read", {{"path", "/dev/zero"}}), "can't read /dev/zero");
  EXPECT_EQ(f.error("file.read", {{"path", nullptr}}), "'path' must be text");
}

} // namespace
} // namespace tarn::script::testing
