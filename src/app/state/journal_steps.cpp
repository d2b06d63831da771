#include "app/state/action_journal.h"
#include "app/state/journal_worker.h"
#include "core/document/document.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace tarn::app {

namespace fs = std::filesystem;

ActionJournal::ActionJournal(core::Document& doc, Services services)
    : doc_(doc), services_(std::move(services)) {}

ActionJournal::~ActionJournal() = default;

// What is handed to the writer shares every unchanged item and layer with
// the step before: a step copies what it changed, and making texts, saving
// and writing happen on the writer's thread.
void ActionJournal::start() {
  const std::string folder = services_.logFolder ? services_.logFolder() : std::string();
  if (folder.empty()) return;
  if (!worker_) {
    worker_ = std::make_unique<JournalWorker>();
    path_ = folder + "journal-" +
            timeStamp(services_.wallNow ? services_.wallNow() : std::time(nullptr)) + ".js";
    worker_->create(folder, kJournalsKept, path_, std::string(kJournalHeader));
  }
  ++snapshots_;
  const fs::path file = fs::u8path(path_);
  const std::string snapshot = (file.parent_path() / file.stem()).generic_string() + "-" +
                               std::to_string(snapshots_) + ".tarn";
  // A starting point may follow a project opened in place of the last one:
  // every piece is compared, whatever the document says it touched.
  shared_ = shareProject(doc_.project, shared_.get());
  sharedAt_ = doc_.revision();
  const std::string opened = services_.projectPath ? services_.projectPath() : std::string();
  worker_->start(shared_, snapshot, journalStartText(opened, snapshot));
  logFailures();
}

void ActionJournal::step(const std::string& name) {
  if (!worker_) {
    start();
    return;
  }
  const core::Document::Touched touched = doc_.touchedSince(sharedAt_);
  shared_ = shareProject(doc_.project, shared_.get(), &touched);
  sharedAt_ = doc_.revision();
  worker_->step(shared_, name);
  logFailures();
}

void ActionJournal::flush() {
  if (!worker_) return;
  worker_->flush();
  logFailures();
}

void ActionJournal::logFailures() {
  if (!worker_ || !services_.log) return;
  for (const std::string& line : worker_->takeLogLines())
    services_.log(line);
}

} // namespace tarn::app
