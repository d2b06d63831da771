/*
 * Runs a given callback on one long-lived thread, a single request at a time. start() raises
 * wanted_, run() trades it for busy_ and then finished_, and these flags change only under mutex_.
 */
#include "app/state/give_back_thread.h"

#include <utility>

namespace tarn::app {

void giveBackQuietly(const std::function<void()>& giveBack) {
  try {
    giveBack();
  } catch (...) {
    // Memory not handed back stays for reuse.
  }
}

GiveBackThread::GiveBackThread(std::function<void()> giveBack)
    : giveBack_(std::move(giveBack)), thread_([this] { run(); }) {}

GiveBackThread::~GiveBackThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool GiveBackThread::start() {
  {
    std::lock_guard lock(mutex_);
    if (wanted_ || busy_) return false;
    wanted_ = true;
  }
  wake_.notify_one();
  return true;
}

bool GiveBackThread::idle() {
  std::lock_guard lock(mutex_);
  return !wanted_ && !busy_;
}

bool GiveBackThread::takeFinished() {
  std::lock_guard lock(mutex_);
  return std::exchange(finished_, false);
}

void GiveBackThread::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return !wanted_ && !busy_; });
}

void GiveBackThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || wanted_; });
    // Stopping waits for a pending request: one accepted before destruction still runs, and the
    // join waits for it.
    if (!wanted_) return;
    wanted_ = false;
    busy_ = true;
    // Unlocked during the callback so that start() and idle() can answer at once.
    lock.unlock();
    giveBackQuietly(giveBack_);
    lock.lock();
    busy_ = false;
    finished_ = true;
    done_.notify_all();
  }
}

} // namespace tarn::app
