#pragma once
// An export on a thread of its own: the thread starts the exporter, steps it
// to the end and cancels it when asked, so a frame that draws slowly (or a
// plug-in that never returns) holds up the export alone. The owner's thread
// reads the progress the thread publishes and asks for a cancel; it never
// waits on a frame. The exporter belongs to the thread from `start` until
// `done` answers true, and to the owner again after.
#include "core/model/project.h"
#include "export/export_settings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarn::render {

class SequenceExporter;

class ExportRunner {
public:
  explicit ExportRunner(SequenceExporter& exporter);
  // Asks a running export to cancel and joins its thread.
  ~ExportRunner();
  ExportRunner(const ExportRunner&) = delete;
  ExportRunner& operator=(const ExportRunner&) = delete;

  // Starts an export of `project` (the thread's own copy). Only while
  // nothing runs (`done` has answered true since the last start).
  void start(core::Project project, core::ObjectId comp, ExportSettings settings);
  // Asks the running export to end as cancelled and returns at once; false
  // when none runs or it has ended or was asked already.
  bool cancel();
  // True once the export has ended: the exporter may be read and used on
  // this thread again. The thread may still be finishing its own teardown;
  // it is joined by the next start or by the runner's end.
  bool done();
  bool running() const { return thread_.joinable() && !ended_.load(); }
  // Whether a cancel was asked of the running export.
  bool cancelAsked() const { return running() && cancel_.load(); }
  // Asks the running export to cancel and waits up to `seconds` for it to
  // end. True when it ended (or none ran): its thread is joined. False when
  // its frame has not returned (a plug-in that never does): the thread is
  // then detached, and this runner with the exporter and all the thread
  // draws with must never be destroyed (keepForGood).
  bool finishWithin(double seconds);

  // Keeps a runner whose thread was left behind, and what that thread uses,
  // for the rest of the process: nothing of it is ever destroyed.
  static void keepForGood(std::unique_ptr<ExportRunner> runner,
                          std::vector<std::shared_ptr<void>> uses);
  // Threads of runners kept for good that have not ended yet.
  static int leftBehindRunning();

  struct Progress {
    std::int32_t first = 0, next = 0, end = 0;
  };
  // The export's frames so far; false until the export has begun.
  bool progress(Progress& out) const;
  // Why the export could not start; empty when it started (read after done).
  const std::string& startError() const { return startError_; }

private:
  void run(core::Project project, core::ObjectId comp, ExportSettings settings);

  SequenceExporter& exporter_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> begun_{false}; // the exporter's frame range is this export's
  std::string startError_;         // written by the thread before `ended_`
};

} // namespace tarn::render
