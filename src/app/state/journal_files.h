#pragma once
// The action journal's files: where they go, what opens them and how many
// stay. The journal's writer and the state's journal both use them.
#include <ctime>
#include <string>
#include <string_view>

namespace tarn::app {

// How many older journals stay when a new one starts.
inline constexpr int kJournalsKept = 20;

inline constexpr std::string_view kJournalHeader =
    "// Tarn Orrery action journal: every undo step of a session. Run it (Tools \xE2\x96\xB8 "
    "Scripts "
    "\xE2\x96\xB8 Run Script File\xE2\x80\xA6) to\n"
    "// play the session again from the project it started with (its snapshot, opened by the "
    "line below).\n";

// The local time in the form "%Y%m%d-%H%M%S".
std::string timeStamp(std::time_t when);

// Deletes the oldest journals ("journal-*.js") of the folder beyond `keep`,
// each with every file whose name begins with its own name less ".js" (its
// snapshots). What cannot be deleted stays; a listing that fails prunes what
// was listed before.
void pruneJournals(const std::string& folder, int keep);

// The lines of one starting point: the project it opened (its path, or
// "(new project)" when empty) and the statement that opens its snapshot.
std::string journalStartText(const std::string& projectPath, const std::string& snapshotPath);

} // namespace tarn::app
