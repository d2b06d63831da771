#pragma once
// Hands the heaps' free pages back to the system on a thread of its own.
// The give-back walks every free chunk of every heap: milliseconds on a
// quiet machine, tens of them beside other busy programs, which the
// window's loop would otherwise spend with input waiting.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarn::app {

// Runs `giveBack`; a failure leaves the memory to be reused, and nothing is
// lost, so it is not passed on.
void giveBackQuietly(const std::function<void()>& giveBack);

class GiveBackThread {
public:
  explicit GiveBackThread(std::function<void()> giveBack);
  // Lets a give-back under way finish, then ends the thread.
  ~GiveBackThread();
  GiveBackThread(const GiveBackThread&) = delete;
  GiveBackThread& operator=(const GiveBackThread&) = delete;

  // Starts a give-back unless one is under way; whether it started.
  bool start();
  // No give-back is under way.
  bool idle();
  // Whether a give-back finished since the last call; clears it.
  bool takeFinished();
  // Returns once no give-back is under way.
  void wait();

private:
  void run();

  std::function<void()> giveBack_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool wanted_ = false; // started, not yet taken up by the thread
  bool busy_ = false;
  bool finished_ = false;
  bool stop_ = false;
  std::thread thread_; // last: starts once everything above is in place
};

} // namespace tarn::app
