/*
 * Runs one update request at a time on a worker thread and reports its outcome on the UI thread. A
 * check starts the request; the poll takes the answer once it is ready and turns it into a dialog,
 * a status message or a log entry. Both meet in current_, which is set from the start of a request
 * until its outcome is taken.
 */
#include "app/shell/update_check.h"

#include "app/shell/shell_host.h"
#include "app/shell/update_dialog.h"
#include "platform/log.h"
#include "ui/host.h"

#include <chrono>
#include <exception>
#include <utility>

namespace tarn::app {

namespace {

// Runs on the worker: whatever happens comes back as a result, never as an
// exception out of the task.
updates::UpdateCheck runFetch(UpdateFetcher fetch) {
  try {
    return fetch ? fetch() : updates::fetchUpdate();
  } catch (const std::exception& e) {
    return {2, std::nullopt, e.what()};
  } catch (...) {
    return {2, std::nullopt, "unknown error"};
  }
}

void showUpdateDialog(ShellHost& host, ui::Host& ui, updates::Update update) {
  auto dialog = std::make_unique<UpdateDialog>(host, std::move(update));
  const ui::Widget* root = ui.root();
  dialog->centerIn(root ? root->bounds : gfx::Rect::makeWH(ui.width(), ui.height()));
  ui.pushOverlay(std::move(dialog), true);
}

} // namespace

UpdateChecker::~UpdateChecker() {
  waitForAnswer();
}

void UpdateChecker::waitForAnswer() const {
  if (current_ && current_->result.valid()) current_->result.wait();
}

void UpdateChecker::check(ShellHost& host, bool manual) {
  if (current_) {
    // A check is running already: the user hears of its outcome.
    if (manual) current_->manual = true;
    return;
  }
  auto check = std::make_unique<Check>();
  check->manual = manual;
  // The async policy forces a real thread: a deferred task would never report ready to the
  // zero-second wait in poll. The task gets its own copy of fetch_, so the next check can use the
  // member again.
  check->result = std::async(std::launch::async, runFetch, fetch_);
  current_ = std::move(check);
  if (manual) host.status().setStatus("Checking for updates\u2026");
}

void UpdateChecker::poll(ShellHost& host, ui::Host& ui) {
  if (!current_) return;
  if (current_->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  // Emptied before the outcome is reported, so a new check can start from here on and this result
  // is taken just once.
  const std::unique_ptr<Check> check = std::exchange(current_, nullptr);
  updates::UpdateCheck outcome = check->result.get();
  if (outcome.status == 1 && outcome.update) {
    platform::log("update: " + outcome.update->version + " available");
    showUpdateDialog(host, ui, std::move(*outcome.update));
  } else if (check->manual) {
    if (outcome.status == 0)
      host.status().setStatus("Tarn Orrery Lite " + std::string(updates::kRunningVersion) +
                              " is up to date");
    else
      host.status().setStatus("Couldn't check for updates: " + outcome.error);
  } else if (outcome.status == 2) {
    platform::log("update check: " + outcome.error);
  }
}

} // namespace tarn::app
