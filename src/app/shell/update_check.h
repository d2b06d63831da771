#pragma once
// The update check: one request to the update server on a worker, its answer
// taken by a poll once per frame on the UI thread, reported in the log and
// the status line, and a newer version shown in the update dialog.
#include "app/updates/update_client.h"

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace tarn::ui {
class Host;
}

namespace tarn::app {

class ShellHost;

// What a check runs on its worker; empty means updates::fetchUpdate.
using UpdateFetcher = std::function<updates::UpdateCheck()>;

// The program's update checks, one at a time. Only the UI thread calls it.
class UpdateChecker {
public:
  explicit UpdateChecker(UpdateFetcher fetch = {}) : fetch_(std::move(fetch)) {}
  // Waits for a running request: its worker must not outlive the checker.
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Starts a check, or marks the running one as asked for by the user. The
  // start-up calls it with manual false, the Help menu's "Check for
  // Updates…" with manual true.
  void check(ShellHost& host, bool manual);
  // Called once per frame right after the application's tick; returns at
  // once while the check runs.
  void poll(ShellHost& host, ui::Host& ui);
  // Whether a check runs whose outcome no poll has taken yet.
  bool running() const { return current_ != nullptr; }
  // Blocks until the running check's request has answered (nothing when
  // none runs); its outcome is still the next poll's.
  void waitForAnswer() const;

private:
  struct Check {
    std::future<updates::UpdateCheck> result;
    bool manual = false; // the user asked: the outcome is always reported
  };

  UpdateFetcher fetch_;
  std::unique_ptr<Check> current_;
};

} // namespace tarn::app
