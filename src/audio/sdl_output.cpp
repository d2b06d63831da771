// The only file that sees SDL: the default playback device, fed from a ring
// of our own so that the device thread never allocates.
#include "audio/sound_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarn::audio {

namespace {

constexpr int kChannels = 2;
constexpr int kFrameBytes = kChannels * static_cast<int>(sizeof(float));

class SdlOutput final : public SoundOutput {
public:
  SdlOutput(FillFn fill, void* user) : fill_(fill), user_(user) {}

  ~SdlOutput() override {
    // Closing the device waits for a running callback to end, so the ring and the fill target are
    // no longer in use when the members go.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  // On failure the members already set tell the destructor what to undo. SDL opens a device
  // paused, so no callback can reach the ring before it has its size.
  bool open() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    initialised_ = true;
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32LSB;
    want.channels = kChannels;
    want.samples = 1024;
    want.callback = &SdlOutput::callback;
    want.userdata = this;
    SDL_AudioSpec got{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
    if (device_ == 0) return false;
    // Room for several device periods; sized once, here.
    ring_.assign(static_cast<std::size_t>(std::max<int>(got.samples, 1024)) * 8 * kChannels, 0.0f);
    return true;
  }

  // Holding this lock keeps the callback from running, which is what guards head_ and size_.
  void lock() override { SDL_LockAudioDevice(device_); }
  void unlock() override { SDL_UnlockAudioDevice(device_); }
  void pause() override { SDL_PauseAudioDevice(device_, 1); }
  void resume() override { SDL_PauseAudioDevice(device_, 0); }
  std::int64_t queuedBytes() override { return static_cast<std::int64_t>(size_) * sizeof(float); }
  void clearQueued() override { head_ = size_ = 0; }

  // Frames that do not fit are dropped without notice, and a negative count appends nothing.
  // Nothing queued is overwritten.
  void put(const float* frames, int count) override {
    std::size_t samples = static_cast<std::size_t>(std::max(count, 0)) * kChannels;
    samples = std::min(samples, ring_.size() - size_);
    for (std::size_t i = 0; i < samples; ++i)
      ring_[(head_ + size_ + i) % ring_.size()] = frames[i];
    size_ += samples;
  }

private:
  static void SDLCALL callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlOutput*>(user);
    const std::size_t wanted = static_cast<std::size_t>(len) / sizeof(float);
    const std::size_t have = self->size_;
    if (have < wanted) {
      const int missing = static_cast<int>((wanted - have) * sizeof(float));
      // Rounded up to whole frames: 12 missing bytes become (12 + 7) / 8 * 8 = 16.
      self->fill_(self->user_, (missing + kFrameBytes - 1) / kFrameBytes * kFrameBytes);
    }
    auto* out = reinterpret_cast<float*>(stream);
    // The fill function appends through put, which changes size_, so it is read afresh here rather
    // than taken from `have`. If too little came, the rest of the buffer becomes silence.
    const std::size_t take = std::min(wanted, self->size_);
    for (std::size_t i = 0; i < take; ++i)
      out[i] = self->ring_[(self->head_ + i) % self->ring_.size()];
    std::fill(out + take, out + wanted, 0.0f);
    self->head_ = (self->head_ + take) % self->ring_.size();
    self->size_ -= take;
  }

  FillFn fill_;
  void* user_;
  bool initialised_ = false;
  SDL_AudioDeviceID device_ = 0;
  // Circular store of interleaved samples. A period of 1024 frames gives 1024 * 8 * 2 = 16,384
  // samples, about 171 ms.
  std::vector<float> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0; // samples queued
};

} // namespace

std::unique_ptr<SoundOutput> openSdlOutput(FillFn fill, void* user) {
  auto output = std::make_unique<SdlOutput>(fill, user);
  if (!output->open()) return nullptr;
  return output;
}

} // namespace tarn::audio
