#pragma once
// The update check: one request to the update server on a worker, its answer
// taken by a poll once per frame on the UI thread, reported in the log and
// the status line, and a newer version shown in the update dialog.
#include "app/updates/update_client.h"
#include "core/base/hook.h"

#include <functional>
#include <future>
#include <memory>

namespace tarn::ui {
class Host;
}

namespace tarn::app {

class ShellHost;

// One running check.
struct Check {
  std::future<updates::UpdateCheck> result;
  bool manual = false; // the user asked: the outcome is always reported
};

// The running check, null when none runs. Only the UI thread touches it.
extern std::shared_ptr<Check> currentCheck;

// What a check runs on its worker; empty means updates::fetchUpdate.
using UpdateFetcher = std::function<updates::UpdateCheck()>;
core::Hook<UpdateFetcher>& updateFetcher();

// Starts a check, or marks the running one as asked for by the user. The
// start-up calls it with manual false, the Help menu's "Check for Updates…"
// with manual true.
void checkForUpdates(ShellHost& host, bool manual);
// Called once per frame right after the application's tick; returns at once
// while the check runs.
void pollUpdateCheck(ShellHost& host, ui::Host& ui);

} // namespace tarn::app
