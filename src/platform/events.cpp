/*
 * Holds the window's queued events and the arithmetic for dragging and frame pacing. Dialog
 * threads add answers to one queue under a mutex; EventQueue hands out its own synthetic events
 * first, then turns one answer per poll into an event. Cursor, drag and pacing state takes no
 * lock.
 */
#include "platform/events.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarn::platform {

namespace {

// Built at first use, which C++ makes thread-safe, so a dialog thread may get here first.
std::mutex& dialogMutex() {
  static std::mutex mutex;
  return mutex;
}
std::deque<FileDialogResult>& dialogResults() {
  static std::deque<FileDialogResult> results;
  return results;
}

} // namespace

void pushDialogResult(FileDialogResult result) {
  std::lock_guard lock(dialogMutex());
  dialogResults().push_back(std::move(result));
}

bool takeDialogResult(FileDialogResult& out) {
  std::lock_guard lock(dialogMutex());
  if (dialogResults().empty()) return false;
  out = std::move(dialogResults().front());
  dialogResults().pop_front();
  return true;
}

bool EventQueue::hasQueued() const {
  if (!pending_.empty()) return true;
  std::lock_guard lock(dialogMutex());
  return !dialogResults().empty();
}

bool EventQueue::pollQueued(Event& out) {
  out = Event{};
  if (!pending_.empty()) {
    out = std::move(pending_.front());
    pending_.pop_front();
    return true;
  }
  FileDialogResult result;
  if (!takeDialogResult(result)) return false;
  out.kind = FileDialog;
  out.dialogKind = result.kind;
  out.dialogRequest = result.request;
  out.path = std::move(result.path);
  return true;
}

void CursorSelector::set(int kind) {
  if (kind == current_) return;
  if (apply_) apply_(kind);
  current_ = kind;
}

namespace {

// When the visible cursor has stopped at an edge while the hand moves on,
// SDL's relative motion carries what the global position no longer shows.
float stepAlong(float global, float lastGlobal, float low, float extent, float relative) {
  const float d = global - lastGlobal;
  // Stuck at the left edge, global stays 0, so d is 0; a relative motion of -5 is smaller and is
  // returned.
  if (global <= low && d > relative) return relative;
  if (global >= low + extent - 1 && relative > d) return relative;
  return d;
}

} // namespace

void RelativeDrag::move(float globalX, float globalY, const Rect& window, float relX, float relY) {
  x += stepAlong(globalX, lastGlobalX, window.left, window.width, relX);
  y += stepAlong(globalY, lastGlobalY, window.top, window.height, relY);
  lastGlobalX = globalX;
  lastGlobalY = globalY;
}

float displayRate(float reported) {
  return std::isfinite(reported) && reported > 1 ? reported : 60.0f;
}

double FramePacer::frameTime() const {
  const double t = now_();
  // Within 4 ms the planned time stands in for the clock, so uneven wake-ups don't reach the
  // update.
  return std::abs(deadline_ - t) < 0.004 ? deadline_ : t;
}

double FramePacer::afterPresent(float rate) {
  const double period = 1.0 / std::max(double(displayRate(rate)), 30.0);
  // After a stall the deadline trails now by at most one period, so missed frames aren't made up
  // in a burst: at 50 Hz, deadline 1.00 and now 1.50 give 1.48, not 1.02.
  deadline_ = std::max(now_() - period, deadline_ + period);
  const double wait = deadline_ - now_();
  return wait > 0.0005 ? wait : 0.0;
}

} // namespace tarn::platform
