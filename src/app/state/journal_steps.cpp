#include "app/state/app_state.h"

#include "app/state/action_journal.h"
#include "app/state/journal_worker.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tarn::app {

namespace fs = std::filesystem;

// What is handed to the journal's writer shares every unchanged item and
// layer with the step before: a step copies what it changed, and making
// texts, saving and writing happen on the writer's thread.
void AppState::startJournal() {
  const std::string folder = logFolder();
  if (folder.empty()) return;
  if (!journal_) {
    journal_ = std::make_unique<JournalWorker>();
    journalPath_ = folder + "journal-" + timeStamp(wallNow()) + ".js";
    journal_->create(folder, kJournalsKept, journalPath_, std::string(kJournalHeader));
  }
  ++journalSnapshots_;
  const fs::path file = fs::u8path(journalPath_);
  const std::string snapshot = (file.parent_path() / file.stem()).generic_string() + "-" +
                               std::to_string(journalSnapshots_) + ".tarn";
  journalShared_ = shareProject(doc_.project, journalShared_.get());
  journal_->start(journalShared_, snapshot, journalStartText(file_.path(), snapshot));
  logJournalFailures();
}

void AppState::journalStep(const std::string& name) {
  if (!journal_) {
    startJournal();
    return;
  }
  journalShared_ = shareProject(doc_.project, journalShared_.get());
  journal_->step(journalShared_, name);
  logJournalFailures();
}

void AppState::flushJournal() {
  if (!journal_) return;
  journal_->flush();
  logJournalFailures();
}

void AppState::logJournalFailures() {
  if (!journal_) return;
  for (const std::string& line : journal_->takeLogLines())
    log(line);
}

} // namespace tarn::app
