#pragma once
// The action journal: a script in the log folder that replays the session,
// from a snapshot of the project saved beside it, one block per undo step.
#include "app/state/journal_files.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarn::core {
class Document;
}
namespace tarn::script {
struct SharedProject;
}

namespace tarn::app {

class JournalWorker;
using script::SharedProject;

// The journal of one program run over its document. Its files are written
// on a thread of its own; a step costs the caller what the step changed,
// not the size of the project.
class ActionJournal {
public:
  struct Services {
    std::function<std::string()> logFolder;   // empty: no journal is kept
    std::function<std::string()> projectPath; // the open project's file, or ""
    std::function<std::time_t()> wallNow;
    std::function<void(std::string_view)> log;
  };

  ActionJournal(core::Document& doc, Services services);
  // Writes whatever was handed over, then ends its thread.
  ~ActionJournal();
  ActionJournal(const ActionJournal&) = delete;
  ActionJournal& operator=(const ActionJournal&) = delete;

  // Starts the journal file when there is none and records a starting point:
  // a snapshot of the project and the line that opens it.
  void start();
  // Records one undo step under its name; starts the journal when none runs.
  void step(const std::string& name);
  // Whether the journal runs, its file (empty until it starts) and how many
  // snapshots it took.
  bool started() const { return worker_ != nullptr; }
  const std::string& path() const { return path_; }
  std::int32_t snapshots() const { return snapshots_; }
  // Returns once everything recorded so far is in the files, and logs what
  // failed.
  void flush();
  // Logs what the writer could not write since the last call.
  void logFailures();

private:
  core::Document& doc_;
  Services services_;
  std::string path_;
  std::int32_t snapshots_ = 0;
  // The project as last handed to the writer.
  std::shared_ptr<const SharedProject> shared_;
  // The document's revision at that hand-over: the next step copies what
  // changed since.
  std::int64_t sharedAt_ = 0;
  std::unique_ptr<JournalWorker> worker_; // null until the journal starts
};

} // namespace tarn::app
