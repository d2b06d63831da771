/*
 * Feeds a stereo output stream from a mix plan. The stream calls back into fill(), which mixes
 * ahead from cursor_ and wraps at the loop end, or, when not playing, copies out the current scrub
 * snippet. The control methods change that shared state under mutex_, taking the stream's lock
 * first wherever they also touch its queue. position() works back from cursor_ and the queue to
 * the second being heard.
 */
#include "audio/player.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tarn::audio {

namespace {

constexpr double kRate = kSampleRate;
// Two channels of four-byte floats.
constexpr int kFrameBytes = 8;
// The fill step's buffers are sized for this many frames up front, so the
// device thread does not allocate for any ordinary period.
constexpr int kReservedFrames = 48000;

// The stream's lock, then the player's mutex: the order the device uses.
class StreamLock {
public:
  explicit StreamLock(SoundOutput& s) : stream_(s) { stream_.lock(); }
  ~StreamLock() { stream_.unlock(); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

private:
  SoundOutput& stream_;
};

} // namespace

Player::Player() : Player(OutputOpener(openSdlOutput)) {}

Player::Player(const OutputOpener& opener, const core::Clock& clock) : clock_(clock) {
  mixBuffer_.reserve(2 * kReservedFrames);
  if (opener) stream_ = opener(&Player::fillThunk, this);
}

Player::~Player() {
  // Goes first, while the mutex, plan and buffers that fill() uses still exist.
  stream_.reset();
}

void Player::fillThunk(void* user, int bytes) {
  static_cast<Player*>(user)->fill(bytes);
}

void Player::play(std::shared_ptr<const MixPlan> plan, double start, double loopStart,
                  double loopEnd) {
  if (!stream_) return;
  {
    StreamLock streamLock(*stream_);
    std::lock_guard lock(mutex_);
    plan_ = std::move(plan);
    // Chains are made here, on the caller's thread, not in the device's.
    if (plan_) playState_.prepare(*plan_);
    scrubBuffer_.clear();
    scrubRead_ = 0;
    cursor_ = start;
    loopStart_ = loopStart;
    // A loop of at least 1 ms keeps the wrapping in fill() and position() finite.
    loopEnd_ = std::max(loopStart + 0.001, loopEnd);
    stream_->clearQueued();
    playing_.store(true);
    // Makes the next position() take the measured second instead of gliding on from the old one.
    wasPlaying_ = false;
  }
  stream_->resume();
}

void Player::pause() {
  if (!stream_) return;
  // Cleared first, so a fill step that starts before the pause takes hold
  // sends silence.
  playing_.store(false);
  stream_->pause();
  StreamLock streamLock(*stream_);
  std::lock_guard lock(mutex_);
  stream_->clearQueued();
}

double Player::position() {
  if (!stream_) {
    std::lock_guard lock(mutex_);
    return cursor_;
  }
  StreamLock streamLock(*stream_);
  std::lock_guard lock(mutex_);
  const double now = clock_.now();
  const double loop = loopEnd_ - loopStart_;
  // cursor_ runs ahead of the ear by what is queued. Just after a wrap this falls before the loop:
  // with loop 2 to 6, cursor 2.1 and 0.3 s queued, 1.8 becomes 5.8.
  double heard = cursor_ - static_cast<double>(stream_->queuedBytes() / kFrameBytes) / kRate;
  if (loop > 0)
    while (heard < loopStart_)
      heard += loop;
  double predicted = now - lastReportTime_ + lastReported_;
  if (loop > 0)
    while (predicted >= loopEnd_)
      predicted -= loop;
  double d = heard - predicted;
  // Takes the short way round the loop: heard 2.01 against predicted 5.99 in a loop of 4 s gives
  // 0.02, not -3.98.
  if (loop > 0) {
    if (d > loop / 2)
      d -= loop;
    else if (d < -loop / 2)
      d += loop;
  }
  const bool running = playing_.load();
  double result = heard;
  // Small errors are worked off gradually: 0.02 s off and 0.03 s after the last report, a tenth is
  // corrected, 0.002 s. Beyond 50 ms the measured second is taken at once.
  if (wasPlaying_ && running && std::fabs(d) <= 0.05)
    result = predicted + std::min((now - lastReportTime_) / 0.3, 1.0) * d;
  if (loop > 0) {
    while (result >= loopEnd_)
      result -= loop;
    while (result < loopStart_)
      result += loop;
  }
  wasPlaying_ = running;
  lastReported_ = result;
  lastReportTime_ = now;
  return result;
}

void Player::setLoop(double loopStart, double loopEnd) {
  if (!stream_ || !playing_.load()) return;
  StreamLock streamLock(*stream_);
  std::lock_guard lock(mutex_);
  loopStart_ = loopStart;
  loopEnd_ = std::max(loopStart + 0.001, loopEnd);
  // The last reported second stands for what is heard, since cursor_ is already further on. If it
  // lies inside the new loop, the queue plays on undisturbed.
  const double at = wasPlaying_ ? lastReported_ : cursor_;
  if (at < loopStart_ || at >= loopEnd_) {
    cursor_ = loopStart_;
    stream_->clearQueued();
    wasPlaying_ = false;
  }
}

// Cursor, loop and queued sound stay, and chains with unchanged effects keep their state, so
// playback runs on into the new plan.
void Player::setPlan(std::shared_ptr<const MixPlan> plan) {
  std::lock_guard lock(mutex_);
  plan_ = std::move(plan);
  if (plan_) playState_.prepare(*plan_);
}

void Player::scrub(const MixPlan& plan, double t, double seconds) {
  if (!stream_ || playing_.load()) return;
  const long c = std::max(1L, std::lround(seconds * kRate));
  std::vector<float> buffer(2 * static_cast<std::size_t>(c), 0.0f);
  // Each fade gets at most half the snippet, so they never overlap: 400 frames give 96 in and 200
  // out. A single frame gets none.
  const long h = c / 2;
  const long fadeIn = std::min(h, 96L);
  const long fadeOut = std::min(h, 240L);
  // Mixed before locking, with a state apart from the one fill() uses, so the device thread need
  // not wait.
  plan.mix(t, static_cast<int>(c), buffer.data(), &scrubState_);
  for (long i = 0; i < fadeIn; ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(fadeIn);
    buffer[2 * i] *= f;
    buffer[2 * i + 1] *= f;
  }
  for (long j = 0; j < fadeOut; ++j) {
    const float f = static_cast<float>(j) / static_cast<float>(fadeOut);
    buffer[2 * (c - 1 - j)] *= f;
    buffer[2 * (c - 1 - j) + 1] *= f;
  }
  {
    StreamLock streamLock(*stream_);
    std::lock_guard lock(mutex_);
    stream_->clearQueued();
    scrubBuffer_.swap(buffer);
    scrubRead_ = 0;
  }
  // The old snippet goes here, outside the locks.
  buffer = {};
  stream_->resume();
}

void Player::fill(int bytes) {
  const int n = bytes / kFrameBytes;
  if (n < 1) return;
  std::lock_guard lock(mutex_);
  // Keeps its capacity from call to call: no allocation once it has grown.
  mixBuffer_.assign(2 * static_cast<std::size_t>(n), 0.0f);
  if (!playing_.load()) {
    // Counted in floats, not frames. Once the snippet runs out, the zeroed buffer gives silence.
    const std::int64_t left = static_cast<std::int64_t>(scrubBuffer_.size()) - scrubRead_;
    const std::int64_t take = std::min<std::int64_t>(left, 2 * static_cast<std::int64_t>(n));
    if (take > 0) {
      std::copy_n(scrubBuffer_.begin() + scrubRead_, take, mixBuffer_.begin());
      scrubRead_ += take;
    }
  } else if (plan_) {
    int produced = 0;
    while (produced < n) {
      // Stops each chunk at the loop end: with 100 frames left of a block of 480, 380 follow from
      // the loop start. At least one frame is mixed, so the loop always advances.
      const double room = std::floor((loopEnd_ - cursor_) * kRate);
      const int chunk = static_cast<int>(std::min<double>(std::max(1.0, room), n - produced));
      plan_->mix(cursor_, chunk, mixBuffer_.data() + 2 * produced, &playState_);
      produced += chunk;
      cursor_ += chunk / kRate;
      // Subtracting the length keeps any overshoot, so repeats do not drift; the tolerance absorbs
      // rounding in the summed seconds.
      if (cursor_ >= loopEnd_ - 1 / 96000.0) cursor_ = cursor_ - loopEnd_ + loopStart_;
    }
  }
  const float g = gain.load();
  if (g != 1.0f)
    for (float& v : mixBuffer_)
      v *= g;
  stream_->put(mixBuffer_.data(), n);
}

} // namespace tarn::audio
