/*
 * Tests the project library's operations on real files: checking and choosing names, listing,
 * duplicating, renaming and deleting. Each fixture test lays out projects inside or outside the
 * Projects folder, calls an operation, then checks the returned path or flag, the files on disk
 * and often the recent list. Much of the behaviour turns on two questions: whether the project
 * lies in the library, and whether its folder bears the same name as its file.
 */
#include "app/state/library_operations.h"
#include "app/state/library_store.h"
#include "library_env.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

// Keeps the list's order, so comparing the result checks sorting as well as content.
std::vector<std::string> names(const std::vector<ProjectEntry>& list) {
  std::vector<std::string> out;
  for (const ProjectEntry& entry : list)
    out.push_back(entry.name);
  return out;
}

// Takes seconds since the Unix epoch. The file clock may count from another epoch, so the value
// goes through from_sys rather than being used directly.
void setWriteTime(const std::string& path, std::int64_t seconds) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
                                std::chrono::seconds(seconds))));
}

TEST(LibraryNames, ValidFileNames) {
  struct Row {
    const char* name;
    bool valid;
  };
  // Position matters for spaces and dots: a trailing one is refused, while a leading one passes,
  // as in " Film" and ".x". A name of spaces alone is refused like the empty one. Device names
  // such as "CON" and non-ASCII bytes are accepted.
  const Row rows[] = {
      {"", false},
      {"   ", false},
      {"a:b", false},
      {"Film.", false},
      {"Film ", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {" Film", true},
      {"CON", true},
      {"Film 2", true},
      {"\xC3\x89t\xC3\xA9", true},
      {".x", true},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message, as the expectation line is the same for each row.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isValidFileName(row.name), row.valid);
  }
}

class LibraryOperationsTest : public LibraryTest {
protected:
  // Lays out a project in its own folder, so "Film" becomes Projects/Film/Film.tarn. The name is
  // also written into the content, which lets a test tell whose bytes a file holds.
  std::string project(const std::string& name) {
    const std::string path = projects() + name + "/" + name + ".tarn";
    write(path, "{\"project\": \"" + name + "\"}");
    return path;
  }
};

TEST_F(LibraryOperationsTest, UniqueNamesSkipListedProjectsAndTakenFolders) {
  EXPECT_EQ(uniqueProjectName("Film"), "Film");
  // An empty folder is enough to take the name, even with no project file inside.
  fs::create_directories(projects() + "Film");
  EXPECT_EQ(uniqueProjectName("Film"), "Film 2");
  project("Film");
  // Lower case on purpose: "film 2" must block "Film 2", because names clash regardless of case.
  // With "Film" taken as well, the next candidate is "Film 3".
  project("film 2");
  EXPECT_EQ(uniqueProjectName("Film"), "Film 3");
  // A recent project outside the library takes its name too.
  write(dir.str() + "/elsewhere/Other.tarn");
  addRecent(dir.str() + "/elsewhere/Other.tarn");
  // The clash is found against "Other", yet the result keeps the case that was asked for.
  EXPECT_EQ(uniqueProjectName("other"), "other 2");
  EXPECT_EQ(libraryProjectPath("Film 3"), projects() + "Film 3/Film 3.tarn");
}

TEST_F(LibraryOperationsTest, ListingSkipsAutosavesAndDeepFilesAndDropsVanishedRecents) {
  const std::string film = project("Film");
  write(projects() + "Film/Autosave/Film 2025-03-01 14-05-09.tarn");
  // Two folders below Projects, which is too deep to be listed. By contrast x.TARN below lies
  // directly in Projects and counts despite its upper-case extension.
  write(projects() + "A/B/c.tarn");
  write(projects() + "x.TARN");
  write(projects() + "notes.txt");
  const std::string outside = dir.str() + "/elsewhere/Outside.tarn";
  write(outside);
  setWriteTime(film, 1000);
  setWriteTime(projects() + "x.TARN", 3000);
  setWriteTime(outside, 2000);
  // A replayed journal's snapshot in the logs folder, from an earlier run.
  const std::string snapshot = dataDir() + "logs/journal-20250301-140509-1.tarn";
  write(snapshot);
  // Sets the recent list directly. Gone.tarn was not created, and film is also found in the
  // library, so it must still be listed only once.
  writeRecent({dir.str() + "/elsewhere/Gone.tarn", snapshot, outside, film});

  const std::vector<ProjectEntry> list = listProjects();
  // Newest first by write time: x at 3000, Outside at 2000, Film at 1000.
  EXPECT_EQ(names(list), (std::vector<std::string>{"x", "Outside", "Film"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[0].outsideLibrary);
  EXPECT_TRUE(list[1].outsideLibrary);
  EXPECT_EQ(list[1].path, outside);
  EXPECT_EQ(list[1].modified, 2000);
  EXPECT_FALSE(list[2].outsideLibrary);
  EXPECT_EQ(list[2].path, film);
  // The vanished one and the snapshot left the file; the library project
  // stays in it.
  EXPECT_EQ(loadRecent(), (std::vector<std::string>{outside, film}));
}

TEST_F(LibraryOperationsTest, NamesWhoseStatusCannotBeReadEndTheSearch) {
  // Longer than any file name may be: every candidate's status fails with an
  // error other than "not found". The search ends, counting them as taken,
  // and the copy then says why it failed.
  const std::string longName(300, 'n');
  // The numbering stops at 10000 and that last candidate is returned although it was not found to
  // be free. A caller must therefore still expect creating the project to fail.
  EXPECT_EQ(uniqueProjectName(longName), longName + " 10000");
  write(dir.str() + "/elsewhere/Film.tarn");
  std::string error;
  // Here the over-long part is the source's folder, so the source itself can't be reached. Failure
  // shows as an empty path plus a message.
  EXPECT_EQ(duplicateProject(dir.str() + "/elsewhere/" + longName + "/Film.tarn", &error), "");
  EXPECT_FALSE(error.empty());
}

TEST_F(LibraryOperationsTest, DuplicatingInTheLibraryMakesProjectFoldersWithThumbnails) {
  const std::string film = project("Film");
  // The thumbnail's path is derived from the project's path, so each copy needs a thumbnail of its
  // own.
  write(thumbnailPath(film), "picture");
  std::string error;
  const std::string first = duplicateProject(film, &error);
  EXPECT_EQ(first, projects() + "Film Copy/Film Copy.tarn");
  const std::string second = duplicateProject(film, &error);
  EXPECT_EQ(second, projects() + "Film Copy 2/Film Copy 2.tarn");
  EXPECT_EQ(error, "");
  // The copy is byte for byte, so its content still says "Film" although the file is called "Film
  // Copy 2".
  EXPECT_EQ(read(second), read(film));
  EXPECT_EQ(read(thumbnailPath(first)), "picture");
  EXPECT_EQ(read(thumbnailPath(second)), "picture");
  // Copies inside the library stay off the recent list, as listing finds them by their folder.
  EXPECT_TRUE(loadRecent().empty());
}

TEST_F(LibraryOperationsTest, DuplicatingOutsideGoesBesideItAndToTheFrontOfTheList) {
  const std::string film = dir.str() + "/elsewhere/Film.tarn";
  write(film, "data");
  // The error pointer may be null when the caller doesn't want the message.
  const std::string first = duplicateProject(film, nullptr);
  EXPECT_EQ(first, dir.str() + "/elsewhere/Film Copy.tarn");
  EXPECT_EQ(loadRecent().front(), first);
  const std::string second = duplicateProject(film, nullptr);
  EXPECT_EQ(second, dir.str() + "/elsewhere/Film Copy 2.tarn");
  // The later copy goes in front of the earlier one. The original was not on the list and isn't
  // added by being duplicated.
  EXPECT_EQ(loadRecent(), (std::vector<std::string>{second, first}));
  EXPECT_EQ(read(second), "data");
  // The original has no thumbnail here, and duplicating it still succeeds without making one.
  EXPECT_FALSE(exists(thumbnailPath(second)));
}

TEST_F(LibraryOperationsTest, ADuplicateThatCannotBeCopiedSaysWhyAndListsNothing) {
  std::string error;
  EXPECT_EQ(duplicateProject(dir.str() + "/elsewhere/Missing.tarn", &error), "");
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(loadRecent().empty());
}

TEST_F(LibraryOperationsTest, RenamingFolderAndFileKeepsTheAutosaves) {
  const std::string film = project("Film");
  write(projects() + "Film/Autosave/Film 2025-03-01 14-05-09.tarn", "auto");
  write(thumbnailPath(film), "picture");
  std::string error;
  // Only the case changes, so the project must not be refused as a clash with its own old name.
  const std::string renamed = renameProject(film, "film", &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(renamed, projects() + "film/film.tarn");
  EXPECT_TRUE(exists(renamed));
  EXPECT_FALSE(exists(projects() + "Film"));
  // The autosave moves along with the folder, and the project name at the start of its file name
  // changes too, while the timestamp and content stay.
  EXPECT_EQ(read(projects() + "film/Autosave/film 2025-03-01 14-05-09.tarn"), "auto");
  EXPECT_EQ(read(thumbnailPath(renamed)), "picture");
  EXPECT_FALSE(exists(thumbnailPath(film)));
  EXPECT_TRUE(loadRecent().empty());
}

TEST_F(LibraryOperationsTest, RenamingAFileAloneAndOutsideTheLibrary) {
  // Lies directly in Projects without a folder of its own, so only the file is renamed.
  const std::string loose = projects() + "Film.tarn";
  write(loose);
  EXPECT_EQ(renameProject(loose, "Other", nullptr), projects() + "Other.tarn");
  EXPECT_FALSE(exists(loose));

  const std::string other = projects() + "Film/Other.tarn"; // not its own folder
  write(other);
  // The folder is called Film and the file Other, so the folder isn't taken as the project's own
  // and keeps its name.
  EXPECT_EQ(renameProject(other, "Third", nullptr), projects() + "Film/Third.tarn");
  EXPECT_TRUE(fs::is_directory(projects() + "Film"));

  const std::string outside = dir.str() + "/elsewhere/Film.tarn";
  write(outside);
  addRecent(outside);
  const std::string moved = renameProject(outside, "Cut", nullptr);
  EXPECT_EQ(moved, dir.str() + "/elsewhere/Cut.tarn");
  // The old path's entry is replaced by the new one, so the list doesn't grow or point at a file
  // that has moved.
  EXPECT_EQ(loadRecent(), std::vector<std::string>{moved});
}

TEST_F(LibraryOperationsTest, RefusedRenamesSayWhyAndChangeNothing) {
  const std::string film = project("Film");
  project("Other");
  const std::string outside = dir.str() + "/elsewhere/Film.tarn";
  write(outside, "film");
  write(dir.str() + "/elsewhere/Other.tarn", "other");
  struct Row {
    std::string path;
    std::string name;
    std::string message;
  };
  // The wording of a clash depends on the place: in the library another project holds the name,
  // outside it a file in the same folder does. Invalid names give the same message in both.
  const Row rows[] = {
      {film, "Other", "A project called \"Other\" already exists"},
      {outside, "Other", "A file called \"Other.tarn\" already exists there"},
      {film, "Film?", "That name can't be used for a file"},
      {outside, "", "That name can't be used for a file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " -> " + row.name);
    std::string error;
    EXPECT_EQ(renameProject(row.path, row.name, &error), "");
    EXPECT_EQ(error, row.message);
  }
  EXPECT_TRUE(exists(film));
  EXPECT_TRUE(exists(projects() + "Other/Other.tarn"));
  EXPECT_EQ(read(outside), "film");
  EXPECT_EQ(read(dir.str() + "/elsewhere/Other.tarn"), "other");
}

TEST_F(LibraryOperationsTest, AFileThatCannotFollowItsFolderPutsTheFolderBack) {
  const std::string film = project("Film");
  // The file's new name is taken inside the folder, so its rename fails
  // after the folder's succeeded.
  write(projects() + "Film/Other.tarn", "in the way");
  std::string error;
  // Projects/Other doesn't exist yet, so the folder can move. The clash only appears when
  // Film.tarn should become Other.tarn within it.
  EXPECT_EQ(renameProject(film, "Other", &error), "");
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(exists(film));
  EXPECT_EQ(read(projects() + "Film/Other.tarn"), "in the way");
  EXPECT_FALSE(exists(projects() + "Other"));
}

TEST_F(LibraryOperationsTest, DeletingOutsideOnlyForgets) {
  const std::string outside = dir.str() + "/elsewhere/Film.tarn";
  write(outside);
  addRecent(outside);
  std::string error;
  // Reports success although the file stays where it is: outside the library, deleting means
  // leaving the recent list.
  EXPECT_TRUE(deleteProject(outside, &error));
  EXPECT_TRUE(exists(outside));
  EXPECT_TRUE(loadRecent().empty());
  EXPECT_FALSE(exists(trashFiles()));
}

TEST_F(LibraryOperationsTest, DeletingInTheLibraryTrashesItsOwnFolderOrTheFileAlone) {
  const std::string film = project("Film");
  write(projects() + "Film/Autosave/Film 2025-03-01 14-05-09.tarn");
  write(thumbnailPath(film), "picture");
  std::string error;
  EXPECT_TRUE(deleteProject(film, &error));
  EXPECT_FALSE(exists(projects() + "Film"));
  // The folder goes to the trash whole, so the autosaves can be recovered with the project.
  EXPECT_TRUE(exists(trashFiles() + "Film/Autosave/Film 2025-03-01 14-05-09.tarn"));
  EXPECT_FALSE(exists(thumbnailPath(film)));

  const std::string loose = projects() + "Loose.tarn";
  write(loose);
  EXPECT_TRUE(deleteProject(loose, &error));
  EXPECT_TRUE(exists(trashFiles() + "Loose.tarn"));

  // The folder's name differs from the file's, so only Other.tarn may go. Moving the folder would
  // take Keep.tarn along.
  const std::string other = projects() + "Shared/Other.tarn";
  write(other);
  write(projects() + "Shared/Keep.tarn");
  EXPECT_TRUE(deleteProject(other, &error));
  EXPECT_TRUE(exists(trashFiles() + "Other.tarn"));
  EXPECT_TRUE(exists(projects() + "Shared/Keep.tarn"));

  // Nothing exists at this path in the library, so the move fails and the caller gets false with a
  // message.
  EXPECT_FALSE(deleteProject(projects() + "Gone/Gone.tarn", &error));
  EXPECT_EQ(error, "Couldn't move it to the recycle bin");
}

} // namespace
} // namespace tarn::app::testing
