#pragma once
// Sound decoding into the application's format (interleaved stereo float at
// 48,000 frames a second) and the file-kind tests by extension.
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodec;

namespace tarn::media {

struct AudioInfo {
  bool hasAudio = false;
  double duration = 0;
  std::int32_t channels = 0;
  std::int32_t sampleRate = 0;
  std::string codec;
};

bool isVideoFile(const std::string& path);
bool isAudioFile(const std::string& path);
// The extensions the two tests accept, as "mp4, mov, …" for messages.
std::string videoKindsText();
std::string soundKindsText();

AudioInfo probeAudio(const std::string& path, std::string* error = nullptr);
// Decodes the whole sound of a file; the output is empty on failure.
bool decodeAudio(const std::string& path, std::vector<float>& samples,
                 std::string* error = nullptr);

// A file opened for its sound, without decoding: the demuxer, the best sound
// stream (−1 when the file has none) and its decoder. Closes on destruction.
struct AudioStream {
  AVFormatContext* format = nullptr;
  int streamIndex = -1;
  const AVCodec* decoder = nullptr;

  AudioStream() = default;
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;
  ~AudioStream();
  void close();
};

bool openAudioStream(AudioStream& out, const std::string& path, std::string* error = nullptr);

// Sound at rates outside these bounds is refused: below, a few bytes would
// stretch into hours; above, the resampler's filters grow without use.
inline constexpr int kMinSampleRate = 1'000;
inline constexpr int kMaxSampleRate = 768'000;
// A file decodes to at most this many output frames per byte it holds (far
// beyond what any codec gives for real sound); the rest is not decoded.
inline constexpr std::uint64_t kMaxFramesPerFileByte = 1'000;

// Room reserved up front for decoded sound is capped at this many floats
// (ten minutes); longer files grow as they decode.
inline constexpr std::size_t kAudioReserveLimit = 48'000u * 2u * 600u;

} // namespace tarn::media
