/*
 * Keeps a replayable script of the session in the log folder. startJournal copies the project into
 * journal_, saves it as a numbered snapshot and appends the line that opens it. journalStep then
 * hands that copy and the current project to the script module and appends the text it gets back.
 */
#include "app/state/action_journal.h"

#include "app/state/app_state.h"
#include "core/base/own_files.h"
#include "core/io/project_file.h"
#include "script/journal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

// Each write opens the file, appends and closes it again; a file that cannot
// be opened loses the text and the session goes on. The journal replays the
// user's work step by step: it is the user's alone.
void appendTo(const std::string& path, std::string_view text, bool create) {
  core::appendPrivateFile(fs::u8path(path), text, create);
}

// A text shorter than the prefix compares unequal, so short names need no check of their own.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Fixed-width fields, largest first, make name order the same as time order, which pruneJournals
// relies on: 5 March 2024, 14:07:09 local time gives 20240305-140709.
std::string timeStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, n);
}

void pruneJournals(const std::string& folder, int keep) {
  // The listing is finished before anything is removed, and it serves again below to find each
  // journal's snapshots.
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(fs::u8path(folder), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error))
    entries.push_back(it->path());
  std::vector<fs::path> journals;
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (startsWith(name, "journal-") && entry.extension() == ".js") journals.push_back(entry);
  }
  std::sort(journals.begin(), journals.end());
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 0));
  // Adding kept to i avoids an unsigned subtraction that would wrap when there are fewer journals
  // than that. With 12 journals and keep 10, only i = 0 and 1, the oldest, go.
  for (std::size_t i = 0; i + kept < journals.size(); ++i) {
    // Snapshots are named after their journal's stem, so journal-20240305-140709 also matches
    // journal-20240305-140709-1.tarn and both go together.
    const std::string prefix = journals[i].stem().string();
    for (const fs::path& entry : entries) {
      if (!startsWith(entry.filename().string(), prefix)) continue;
      std::error_code ignored;
      fs::remove(entry, ignored);
    }
  }
}

std::string journalStartText(const std::string& projectPath, const std::string& snapshotPath) {
  const std::string opened = projectPath.empty() ? "(new project)" : projectPath;
  // Dumping as JSON quotes and escapes the path for the script; the replace handler substitutes
  // invalid UTF-8 where the default would throw.
  const std::string snapshot =
      nlohmann::json(snapshotPath).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The path is the user's: a line break in it must not end the comment.
  return "\n// opened: " + script::commentSafe(opened) + "\ntarn.project.open(" + snapshot + ");\n";
}

void AppState::startJournal() {
  const std::string folder = logFolder();
  if (folder.empty()) return;
  if (!journal_) {
    journal_ = std::make_shared<core::Project>();
    journalPath_ = folder + "journal-" + timeStamp(wallNow()) + ".js";
    // Runs before the new file exists, so the new journal isn't counted among those kept.
    pruneJournals(folder, kJournalsKept);
    appendTo(journalPath_, kJournalHeader, true);
  }
  *journal_ = doc_.project;
  ++journalSnapshots_;
  const fs::path file = fs::u8path(journalPath_);
  const std::string snapshot = (file.parent_path() / file.stem()).generic_string() + "-" +
                               std::to_string(journalSnapshots_) + ".tarn";
  std::string error;
  if (!core::saveProjectPrivately(doc_.project, fs::u8path(snapshot), &error)) {
    log("journal: snapshot failed: " + error);
    return;
  }
  appendTo(journalPath_, journalStartText(file_.path(), snapshot), false);
}

void AppState::journalStep(const std::string& name) {
  if (!journal_) {
    // The snapshot taken here already holds the project as it is now, so this call writes no step
    // text.
    startJournal();
    return;
  }
  const std::string text = script::journalStep(*journal_, doc_.project, name);
  if (!text.empty()) appendTo(journalPath_, text, false);
}

} // namespace tarn::app
