#pragma once
// A video whose decoder is held back: every read waits until the test lets
// it go (or the shared 60 s bound passes), then gives a green 64 × 64
// picture. The gate tells whether a read has started and ended, and on
// which thread the last one ran.
#include "core/base/time.h"
#include "core/model/project.h"
#include "media/video.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarn::testing {

struct DecodeGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false, finished = false;
  std::thread::id readOn;

  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  bool waitEntered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return entered; });
  }
  bool hasEntered() {
    std::lock_guard lock(mutex);
    return entered;
  }
  bool hasFinished() {
    std::lock_guard lock(mutex);
    return finished;
  }
  bool waitFinished() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return finished; });
  }
  std::thread::id lastReadThread() {
    std::lock_guard lock(mutex);
    return readOn;
  }
};

class HeldReader : public media::VideoReader {
public:
  explicit HeldReader(DecodeGate& gate) : gate_(gate) {
    info.width = 64;
    info.height = 64;
    info.frameCount = 30;
    info.duration = 1;
  }
  bool read(std::int64_t, media::VideoFrame& out) override {
    std::unique_lock lock(gate_.mutex);
    gate_.entered = true;
    gate_.readOn = std::this_thread::get_id();
    gate_.changed.notify_all();
    gate_.changed.wait_for(lock, std::chrono::seconds(60), [this] { return gate_.released; });
    gate_.finished = true;
    gate_.changed.notify_all();
    out.width = 64;
    out.height = 64;
    out.pixels8.assign(std::size_t(64) * 64 * 4, 0);
    for (std::size_t p = 0; p < std::size_t(64) * 64; ++p) {
      out.pixels8[p * 4 + 1] = 255;
      out.pixels8[p * 4 + 3] = 255;
    }
    return true;
  }
  bool readForDisplay(std::int64_t frame, media::VideoFrame& out) override {
    return read(frame, out);
  }

private:
  DecodeGate& gate_;
};

// An opener that gives held readers of the gate for every path.
inline auto heldOpener(DecodeGate& gate) {
  return [&gate](const std::string&) -> std::unique_ptr<media::VideoReader> {
    return std::make_unique<HeldReader>(gate);
  };
}

// The footage of a one-second 64 × 64 clip at 30 fps kept at `path`, as
// an import of the file the held readers stand for would describe it.
inline core::FootageData heldClip(const std::string& path) {
  core::FootageData footage;
  footage.path = path;
  footage.width = footage.height = 64;
  footage.video = true;
  footage.rate = {30, 1};
  footage.duration = core::kTicksPerSecond;
  return footage;
}

} // namespace tarn::testing
