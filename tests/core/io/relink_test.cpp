/*
 * Covers finding media files that have moved. relinkScore rates how well a candidate's folders
 * agree with those of a missing path, and relinkSearch walks a root folder and maps missing paths
 * to the best candidate of the same name. A path without a candidate is left out of the map. The
 * search tests build real folder trees in temporary folders.
 */
#include "core/io/relink.h"
#include "core/project_file_test_util.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

TEST(RelinkScore, CountsSharedFoldersFromTheInside) {
  // Counting starts at the folder next to the file and stops at the first difference. In the
  // second row Day1 agrees and Shoot does not, which gives 1. The file name itself adds nothing,
  // and letter case and the kind of slash do not matter.
  const struct {
    const char* missing;
    const char* candidate;
    int score;
  } cases[] = {
      {"/old/Shoot/Day1/clip.mp4", "/new/Shoot/Day1/clip.mp4", 2},
      {"/old/Shoot/Day1/clip.mp4", "/new/Other/Day1/clip.mp4", 1},
      {"/old/Shoot/Day1/clip.mp4", "/new/clip.mp4", 0},
      {"C:\\Media\\SHOOT\\clip.mov", "/backup/shoot/clip.mov", 1},
      {"C:/a/clip.mov", "D:/a/clip.mov", 1},
      {"/a/b/clip.mov", "/a/b/clip.mov", 2},
      {"clip.mov", "/a/clip.mov", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(relinkScore(c.missing, c.candidate), c.score) << c.missing << " " << c.candidate;
}

TEST(RelinkSearch, FindsByCaseFoldedNameAndBestFolders) {
  TempDir dir;
  const fs::path root = dir.path();
  writeFile(root / "Backup" / "Day1" / "clip.mov", "x");
  writeFile(root / "Backup" / "Day2" / "clip.mov", "x");
  writeFile(root / "other" / "\xc3\x89t\xc3\xa9.mp4", "x"); // "Été"
  const std::string d1 = (root / "Backup" / "Day1" / "clip.mov").generic_string();
  const std::string d2 = (root / "Backup" / "Day2" / "clip.mov").generic_string();
  // Both clip paths fold to the same file name, so the folder decides: Day2 scores 1 against
  // Backup/Day2 and 0 against Backup/Day1. The result is keyed by the missing path exactly as
  // given, with its case and backslashes.
  const std::vector<std::string> missing = {"C:/Media/Day2/Clip.MOV", "C:\\Media\\Day1\\CLIP.mov",
                                            "/x/\xc3\xa9t\xc3\xa9.mp4", "/x/none.mp4"};
  const auto result = relinkSearch(missing, root.string(), 200000);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result.at("C:/Media/Day2/Clip.MOV"), d2);
  EXPECT_EQ(result.at("C:\\Media\\Day1\\CLIP.mov"), d1);
  EXPECT_EQ(result.count("/x/\xc3\xa9t\xc3\xa9.mp4"), 0u); // non-ASCII case is not folded
}

TEST(RelinkSearch, BothMayGetTheOnlyFile) {
  TempDir dir;
  writeFile(dir.path() / "a" / "clip.mov", "x");
  // A file is not used up by its first match, and sharing no folder, a score of 0, is still
  // enough.
  const auto result = relinkSearch({"/p/one/clip.mov", "/p/two/clip.mov"}, dir.path().string(), 1000);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result.at("/p/one/clip.mov"), result.at("/p/two/clip.mov"));
}

TEST(RelinkSearch, TiesGoToTheFirstMetInTheWalk) {
  TempDir dir;
  writeFile(dir.path() / "a" / "clip.mov", "x");
  writeFile(dir.path() / "b" / "clip.mov", "x");
  std::string first;
  // The order of a directory walk is unspecified, so the expected winner is found with the same
  // kind of walk and not assumed to be in "a".
  for (fs::recursive_directory_iterator it(dir.path()), end; it != end; ++it)
    if (it->is_regular_file()) {
      first = it->path().generic_string();
      break;
    }
  const auto result = relinkSearch({"/p/x/clip.mov"}, dir.path().string(), 1000);
  EXPECT_EQ(result.at("/p/x/clip.mov"), first);
}

TEST(RelinkSearch, SymbolicLinksAreNeitherCandidatesNorFollowed) {
  TempDir dir;
  TempDir outside;
  writeFile(outside.path() / "deep" / "clip.mov", "x");
  writeFile(dir.path() / "real.mov", "x");
  // One link has the wanted name itself, the other leads to a folder that holds a real clip.mov;
  // neither may produce a match.
  fs::create_symlink(dir.path() / "real.mov", dir.path() / "clip.mov");
  fs::create_directory_symlink(outside.path() / "deep", dir.path() / "linked");
  EXPECT_TRUE(relinkSearch({"/p/clip.mov"}, dir.path().string(), 1000).empty());
  // The same name through a linked folder is not found either.
  writeFile(dir.path() / "sub" / "inner.mov", "x");
  // This file lies in an ordinary folder beside the links and is found, which shows that the links
  // are skipped without ending the walk.
  EXPECT_EQ(relinkSearch({"/p/inner.mov"}, dir.path().string(), 1000).size(), 1u);
}

TEST(RelinkSearch, EntryLimitAndEmptyInputs) {
  TempDir dir;
  writeFile(dir.path() / "a" / "clip.mov", "x");
  // The folder "a" is the first entry: with a limit of 1 the file is never seen.
  EXPECT_TRUE(relinkSearch({"/p/clip.mov"}, dir.path().string(), 1).empty());
  // Folders count towards the limit as well, so the file is the second entry and a limit of 2 just
  // reaches it.
  EXPECT_EQ(relinkSearch({"/p/clip.mov"}, dir.path().string(), 2).size(), 1u);
  EXPECT_TRUE(relinkSearch({}, "/definitely/not/here", 1000).empty());
  // A root that does not exist gives an empty result, not an exception.
  EXPECT_TRUE(relinkSearch({"/p/clip.mov"}, (dir.path() / "missing").string(), 1000).empty());
}

} // namespace
} // namespace tarn::core
