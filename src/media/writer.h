#pragma once
// Video and sound writers: MP4 (H.264, HEVC) and MOV (ProRes, DNxHR) video
// files with an optional sound track, and WAV or MP3 sound files. Writers
// never throw; they answer false (factories: null) with a message.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::media {

// 0 H.264, 1 HEVC (both MP4), 2 Apple ProRes, 3 Avid DNxHR (both MOV).
enum VideoCodec : std::int32_t { H264 = 0, Hevc = 1, ProRes = 2, DnxHr = 3 };

struct VideoWriterSettings {
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  std::int32_t fpsNum = 30;
  std::int32_t fpsDen = 1;
  std::int32_t codec = 0;
  std::int32_t profile = 0; // ProRes 0-5 or DNxHR 0-4
  bool alpha = false;       // ProRes profiles 4 and 5 carry alpha
  std::int32_t kbps = 0;    // H.264 and HEVC; 0 or less: estimated from size and rate
  bool sound = false;
};

struct EncoderCandidate {
  const char* name;  // the FFmpeg encoder
  const char* label; // shown to the user and returned by encoderName()
};

// In order of preference; hardware encoders first, a software one last.
std::vector<EncoderCandidate> encoderCandidates(int codec);

// One caller thread at a time. The FFmpeg video writer encodes on threads of
// its own: a failure to encode or write a picture or sound may be answered by
// a later call (after that call's own step) or by finish().
class VideoWriter {
public:
  virtual ~VideoWriter();
  // width × height × 4 bytes, straight RGBA, rows packed from the top.
  virtual bool writeFrame(const std::uint8_t* rgba, std::string* error = nullptr) = 0;
  // width × height × 4 unsigned 16-bit values.
  virtual bool writeFrame16(const std::uint16_t* rgba, std::string* error = nullptr);
  // Interleaved stereo float at 48,000 frames a second.
  virtual bool writeAudio(const float* samples, int frames, std::string* error = nullptr) = 0;
  virtual bool finish(std::string* error = nullptr) = 0;
  virtual std::string encoderName() const;
  // Sets up ahead what converting the first picture (16-bit when `deep`)
  // would set up, on the thread that writes the pictures; nothing is written.
  virtual void prepare(bool deep);
};

class AudioWriter {
public:
  virtual ~AudioWriter();
  virtual bool write(const float* samples, int frames, std::string* error = nullptr) = 0;
  virtual bool finish(std::string* error = nullptr) = 0;
};

std::unique_ptr<VideoWriter> createVideoWriter(const std::string& path,
                                               const VideoWriterSettings& settings,
                                               std::string* error = nullptr);
// MP3 when mp3 is true, else 24-bit WAV.
std::unique_ptr<AudioWriter> createAudioWriter(const std::string& path, bool mp3,
                                               std::string* error = nullptr);

bool encoderAvailable(int codec);
bool audioEncoderAvailable(bool mp3);
const char* videoExtension(int codec);

// Bit rate in bits a second used for H.264 and HEVC when no kbps is set.
std::int64_t estimatedBitRate(const VideoWriterSettings& settings);

// Sound frames waiting for a full encoder frame (for tests and diagnostics);
// 0 for writers without pending sound.
std::int64_t pendingSoundFrames(const VideoWriter& writer);
std::int64_t pendingSoundFrames(const AudioWriter& writer);

} // namespace tarn::media
