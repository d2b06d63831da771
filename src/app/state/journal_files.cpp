/*
 * Names, prunes and opens the action journal's files. The time stamp in a journal's name is what
 * pruning relies on: it runs from year to second with fixed widths, so sorting by name sorts by
 * age.
 */
#include "app/state/journal_files.h"

#include "script/journal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::string timeStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, n);
}

void pruneJournals(const std::string& folder, int keep) {
  // The listing is complete before anything is deleted, as removing files during the iteration
  // could change what it yields.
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
  // With 22 journals and 20 to keep, indexes 0 and 1 go. Adding on the left avoids the unsigned
  // wrap that size minus `kept` would give with fewer journals.
  for (std::size_t i = 0; i + kept < journals.size(); ++i) {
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
  // JSON quoting makes the path a valid script string, and bytes that are not UTF-8 are replaced
  // instead of throwing.
  const std::string snapshot =
      nlohmann::json(snapshotPath).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The path is the user's: a line break in it must not end the comment.
  return "\n// opened: " + script::commentSafe(opened) + "\ntarn.project.open(" + snapshot + ");\n";
}

} // namespace tarn::app
