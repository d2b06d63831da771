#pragma once
// Playback: plays a mix plan through the sound device, loops a range, plays
// scrub snippets, and is the clock of the playhead while playing.
#include "audio/mix_plan.h"
#include "audio/sound_output.h"
#include "core/base/clock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarn::audio {

using OutputOpener = std::function<std::unique_ptr<SoundOutput>(FillFn fill, void* user)>;

class Player {
public:
  // Opens the default playback device through SDL.
  Player();
  // Opens the output the opener gives (a device seam for tests and other
  // back ends); a null output leaves the player silent. The glide of the
  // reported position is timed on `clock`, which must outlive the player.
  explicit Player(const OutputOpener& opener, const core::Clock& clock = core::steadyClock());
  // Closes the device (joining its thread) before anything else goes.
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool isOpen() const { return stream_ != nullptr; }
  void play(std::shared_ptr<const MixPlan> plan, double start, double loopStart, double loopEnd);
  void pause();
  // The heard playback position, glided over 0.3 s.
  double position();
  void setLoop(double loopStart, double loopEnd);
  void setPlan(std::shared_ptr<const MixPlan> plan);
  // One faded snippet of `seconds` from second t; only while stopped.
  void scrub(const MixPlan& plan, double t, double seconds);
  bool playing() const { return playing_.load(); }

  // Output gain, stored at any time without locks; 1 leaves the mix as is.
  std::atomic<float> gain{1.0f};

  // The stream's fill step: mixes `bytes` more bytes into the stream.
  void fill(int bytes);

private:
  static void fillThunk(void* user, int bytes);
  void prepareBuffers(int frames);

  std::unique_ptr<SoundOutput> stream_;
  std::mutex mutex_;
  std::shared_ptr<const MixPlan> plan_;
  std::atomic<bool> playing_{false};
  double cursor_ = 0;
  double loopStart_ = 0;
  double loopEnd_ = 0;
  std::vector<float> mixBuffer_;
  std::vector<float> scrubBuffer_;
  std::int64_t scrubRead_ = 0;
  MixState scrubState_;
  MixState playState_;
  bool wasPlaying_ = false;
  double lastReported_ = 0;
  double lastReportTime_ = 0;
  const core::Clock& clock_;
};

} // namespace tarn::audio
