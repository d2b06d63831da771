#pragma once
// The action journal's writer: a thread of its own that compares each
// step's project with the one before, makes the step's text, saves the
// snapshots and appends to the journal file, so that none of that work,
// which grows with the project, is done by the interface thread. The
// interface hands over shared copies that nobody changes; the work is done
// in the order it was handed over, and everything handed over is written
// before the writer ends.
#include "core/document/document.h"
#include "core/model/project.h"
#include "script/journal.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::app {

// A project as the journal's writer receives it: items and layers shared and
// never changed afterwards.
using script::SharedItem;
using script::SharedProject;

// `now` as shared pieces, reusing every item and layer of `last` (none when
// null) that is equal to its counterpart. Without `touched` (or when it
// says anything may have changed) every piece is compared, and only what
// changed is copied; with it, what it does not name is taken from `last`
// as it is, and only what it names is copied, uncompared.
std::shared_ptr<const SharedProject> shareProject(const core::Project& now,
                                                  const SharedProject* last,
                                                  const core::Document::Touched* touched = nullptr);

class JournalWorker {
public:
  // A step text at least this long leaves the writer's heap holding several
  // times its size in freed copies.
  static constexpr std::size_t kLargeStepText = std::size_t{1} << 20;

  // `giveBack` runs on the writer's thread once it has written a large
  // step and nothing else waits: by default the heaps' free pages go back
  // (unless playback or a drag holds give-backs), so that the interface
  // thread's own give-back does not hand back the writer's leftovers.
  explicit JournalWorker(std::function<void()> giveBack = {});
  // Writes what is still waiting, then ends the thread.
  ~JournalWorker();
  JournalWorker(const JournalWorker&) = delete;
  JournalWorker& operator=(const JournalWorker&) = delete;

  // Prunes the older journals of the folder beyond `keep`, then makes the
  // journal file (replacing any of that name) holding `header`.
  void create(std::string folder, int keep, std::string path, std::string header);
  // A starting point: saves `project` to `snapshot`; when that worked,
  // appends `openingText` to the journal. Later steps compare with it.
  void start(std::shared_ptr<const SharedProject> project, std::string snapshot,
             std::string openingText);
  // One step: the project after it, compared with the one handed over last.
  void step(std::shared_ptr<const SharedProject> project, std::string name);
  // Returns once everything handed over so far is written.
  void flush();
  // The log lines of failures since the last call, oldest first.
  std::vector<std::string> takeLogLines();

private:
  enum class Kind { Create, Start, Step };
  struct Job {
    Kind kind = Kind::Step;
    std::shared_ptr<const SharedProject> project;
    std::string folder; // Create
    int keep = 0;       // Create
    std::string text;   // the header, the opening lines or the step's name
    std::string target; // the snapshot's path (Start)
  };

  void post(Job job);
  void run();
  void perform(const Job& job);

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::function<void()> giveBack_;
  bool owesGiveBack_ = false; // writer thread only
  std::vector<std::string> logLines_;
  // Worker thread only: the file and the project as the journal last recorded it.
  std::string path_;
  std::shared_ptr<const SharedProject> last_;
  std::thread thread_; // last: starts once everything above is in place
};

} // namespace tarn::app
