#pragma once
// The sound device as the player sees it: a stream of interleaved stereo
// float at 48 kHz that asks for more sound from its own thread.
#include <cstdint>
#include <memory>

namespace tarn::audio {

// Called on the device's thread, with the stream's lock held, when the
// stream needs `bytes` more bytes; answers by calling `put`.
using FillFn = void (*)(void* user, int bytes);

class SoundOutput {
public:
  virtual ~SoundOutput() = default;
  // The stream's lock; the device holds it while it calls the fill function.
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // Device pause and resume; called without the stream's lock.
  virtual void pause() = 0;
  virtual void resume() = 0;
  // Bytes put but not yet taken by the device; with the lock held.
  virtual std::int64_t queuedBytes() = 0;
  virtual void clearQueued() = 0;
  // Appends `count` frames; only from inside the fill function.
  virtual void put(const float* frames, int count) = 0;
};

// The default playback device through SDL, paused; null when there is no
// sound subsystem or device.
std::unique_ptr<SoundOutput> openSdlOutput(FillFn fill, void* user);

} // namespace tarn::audio
