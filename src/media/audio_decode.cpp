#include "media/audio.h"

#include "media/ff_common.h"
#include "media/regular_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

namespace tarn::media {

using detail::setError;

namespace {

std::string extensionOf(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
  for (auto& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

template <std::size_t N>
bool oneOf(const std::string& ext, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

constexpr std::array<std::string_view, 14> kVideoExtensions = {"mp4",  "mov", "m4v", "mkv",  "webm",
                                                               "avi",  "mxf", "mts", "m2ts", "mpg",
                                                               "mpeg", "wmv", "flv", "3gp"};
constexpr std::array<std::string_view, 10> kAudioExtensions = {"wav", "mp3",  "aac", "m4a",  "flac",
                                                               "ogg", "opus", "aif", "aiff", "wma"};

template <std::size_t N> std::string listed(const std::array<std::string_view, N>& list) {
  std::string text;
  for (std::string_view ext : list)
    text.append(text.empty() ? "" : ", ").append(ext);
  return text;
}

} // namespace

std::string videoKindsText() {
  return listed(kVideoExtensions);
}
std::string soundKindsText() {
  return listed(kAudioExtensions);
}

bool isVideoFile(const std::string& path) {
  return oneOf(extensionOf(path), kVideoExtensions);
}
bool isAudioFile(const std::string& path) {
  return oneOf(extensionOf(path), kAudioExtensions);
}

AudioStream::~AudioStream() {
  close();
}

void AudioStream::close() {
  avformat_close_input(&format);
  streamIndex = -1;
  decoder = nullptr;
}

bool openAudioStream(AudioStream& out, const std::string& path, std::string* error) {
  out.close();
  std::string refusal;
  int r = detail::openLocalInput(&out.format, path, &refusal);
  if (r < 0) {
    setError(error, refusal == kNotRegularFile ? refusal : "cannot open");
    return false;
  }
  if (avformat_find_stream_info(out.format, nullptr) < 0) {
    out.close();
    setError(error, "no stream info");
    return false;
  }
  const AVCodec* decoder = nullptr;
  r = av_find_best_stream(out.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  out.streamIndex = r >= 0 ? r : -1;
  out.decoder = r >= 0 ? decoder : nullptr;
  return true;
}

AudioInfo probeAudio(const std::string& path, std::string* error) {
  AudioInfo info;
  AudioStream file;
  if (!openAudioStream(file, path, error)) return info;
  if (file.streamIndex < 0) return info;
  const AVStream* stream = file.format->streams[file.streamIndex];
  info.hasAudio = true;
  info.channels = stream->codecpar->ch_layout.nb_channels;
  info.sampleRate = stream->codecpar->sample_rate;
  if (file.decoder) info.codec = file.decoder->name;
  if (stream->duration >= 1)
    info.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  else if (file.format->duration > 0)
    info.duration = static_cast<double>(file.format->duration) / 1'000'000.0;
  return info;
}

namespace {

struct DecodeState {
  AVCodecContext* decoder = nullptr;
  SwrContext* resampler = nullptr;
  // What the resampler was made for: frames may change these mid-stream.
  AVChannelLayout inLayout{};
  int inFormat = -1;
  int inRate = 0;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<float> scratch;

  ~DecodeState() {
    swr_free(&resampler);
    av_channel_layout_uninit(&inLayout);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
  }
};

std::string rateRefusal(int rate) {
  if (rate >= kMinSampleRate && rate <= kMaxSampleRate) return {};
  return "unsupported sample rate: " + std::to_string(rate) + " Hz";
}

std::string resampleError(int code) {
  return detail::ffStepError("cannot resample audio", code);
}

// A resampler from sound of that layout, sample format and rate into the
// application's format; empty text when it is ready.
std::string makeResampler(DecodeState& state, const AVChannelLayout& layout, int format, int rate) {
  swr_free(&state.resampler);
  av_channel_layout_uninit(&state.inLayout);
  if (std::string refusal = rateRefusal(rate); !refusal.empty()) return refusal;
  AVChannelLayout in{};
  int r = 0;
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels < 1)
    av_channel_layout_default(&in, std::max(layout.nb_channels, 1));
  else if ((r = av_channel_layout_copy(&in, &layout)) < 0)
    return resampleError(r);
  AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
  r = swr_alloc_set_opts2(&state.resampler, &out, AV_SAMPLE_FMT_FLT, 48'000, &in,
                          static_cast<AVSampleFormat>(format), rate, 0, nullptr);
  const int inChannels = in.nb_channels;
  av_channel_layout_uninit(&in);
  if (r < 0) return resampleError(r);
  if (!state.resampler) return resampleError(AVERROR(ENOMEM));
  if (inChannels == 1) {
    // A mono file plays at full level on both sides.
    const double matrix[2] = {1.0, 1.0};
    if ((r = swr_set_matrix(state.resampler, matrix, 1)) < 0) return resampleError(r);
  }
  if ((r = swr_init(state.resampler)) < 0) return resampleError(r);
  if ((r = av_channel_layout_copy(&state.inLayout, &layout)) < 0) return resampleError(r);
  state.inFormat = format;
  state.inRate = rate;
  return {};
}

// Converts one decoded frame (or, with none, the resampler's delayed tail);
// empty text when it went well. Output stops at `limit` floats.
std::string convertInto(DecodeState& state, const AVFrame* frame, std::vector<float>& samples,
                        std::size_t limit) {
  const int expected = frame ? swr_get_out_samples(state.resampler, frame->nb_samples)
                             : swr_get_out_samples(state.resampler, 0);
  if (expected < 0) return resampleError(expected);
  const int room = expected + 32;
  state.scratch.resize(static_cast<std::size_t>(room) * 2);
  std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(state.scratch.data())};
  const int got =
      frame ? swr_convert(state.resampler, out, room,
                          const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples)
            : swr_convert(state.resampler, out, room, nullptr, 0);
  if (got < 0) return resampleError(got);
  const std::size_t take =
      std::min(static_cast<std::size_t>(got) * 2, limit - std::min(limit, samples.size()));
  // Float files may hold any bits: NaN or infinite samples would poison
  // every filter and mix that hears them, so they become silence.
  const auto end = state.scratch.begin() + static_cast<std::ptrdiff_t>(take);
  std::replace_if(
      state.scratch.begin(), end, [](float v) { return !std::isfinite(v); }, 0.0f);
  samples.insert(samples.end(), state.scratch.begin(), end);
  return {};
}

// Converts a decoded frame, first making a new resampler when the frame's
// channels, sample format or rate differ from the ones before: the old one
// would read the frame's buffers as the sound they no longer hold.
std::string convertFrame(DecodeState& state, const AVFrame* frame, std::vector<float>& samples,
                         std::size_t limit) {
  if (frame->format != state.inFormat || frame->sample_rate != state.inRate ||
      av_channel_layout_compare(&frame->ch_layout, &state.inLayout) != 0) {
    if (std::string failed = convertInto(state, nullptr, samples, limit); !failed.empty())
      return failed;
    if (std::string failed =
            makeResampler(state, frame->ch_layout, frame->format, frame->sample_rate);
        !failed.empty())
      return failed;
  }
  return convertInto(state, frame, samples, limit);
}

// Receives and converts every frame the decoder has; empty text when the
// sound converted.
std::string receiveAll(DecodeState& state, std::vector<float>& samples, std::size_t limit) {
  while (avcodec_receive_frame(state.decoder, state.frame) >= 0) {
    std::string failed = convertFrame(state, state.frame, samples, limit);
    av_frame_unref(state.frame);
    if (!failed.empty()) return failed;
  }
  return {};
}

// The most floats a file of this size decodes to.
std::size_t sampleLimit(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(std::filesystem::path(path), ec);
  const std::uint64_t cap = std::numeric_limits<std::size_t>::max() / 2 / kMaxFramesPerFileByte;
  if (ec || bytes > cap) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(bytes * kMaxFramesPerFileByte * 2);
}

// Frames by which the sound stream starts after the picture's second 0
// (negative: before it). The picture counts from its own stream's start, so
// that is the sound's reference too; a file without a picture counts from
// its own start. Offsets beyond ten minutes are damaged time stamps, not a
// real lead, and count as none.
std::int64_t soundLead(const AVFormatContext* format, int soundIndex) {
  const AVStream* sound = format->streams[soundIndex];
  if (sound->start_time == AV_NOPTS_VALUE) return 0;
  const double soundStart = static_cast<double>(sound->start_time) * av_q2d(sound->time_base);
  double reference = 0;
  const int video = av_find_best_stream(const_cast<AVFormatContext*>(format), AVMEDIA_TYPE_VIDEO,
                                        -1, -1, nullptr, 0);
  const AVStream* picture = video >= 0 ? format->streams[video] : nullptr;
  if (picture && !(picture->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
      picture->start_time != AV_NOPTS_VALUE)
    reference = static_cast<double>(picture->start_time) * av_q2d(picture->time_base);
  else if (format->start_time != AV_NOPTS_VALUE)
    reference = static_cast<double>(format->start_time) / AV_TIME_BASE;
  else
    return 0;
  const double lead = (soundStart - reference) * 48'000.0;
  if (!std::isfinite(lead) || std::fabs(lead) > 600.0 * 48'000.0) return 0;
  return std::llround(lead);
}

bool decodeInto(const std::string& path, std::vector<float>& samples, std::string* error) {
  AudioStream file;
  std::string refusal;
  int r = detail::openLocalInput(&file.format, path, &refusal);
  if (r < 0) {
    setError(error, refusal == kNotRegularFile ? refusal : "cannot open");
    return false;
  }
  if (avformat_find_stream_info(file.format, nullptr) < 0) {
    setError(error, "no stream info");
    return false;
  }
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(file.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (index < 0 || !codec) {
    setError(error, "no audio stream");
    return false;
  }
  DecodeState state;
  state.decoder = avcodec_alloc_context3(codec);
  if (!state.decoder ||
      avcodec_parameters_to_context(state.decoder, file.format->streams[index]->codecpar) < 0 ||
      avcodec_open2(state.decoder, codec, nullptr) < 0) {
    setError(error, "cannot decode audio");
    return false;
  }
  if (std::string failed = makeResampler(state, state.decoder->ch_layout, state.decoder->sample_fmt,
                                         state.decoder->sample_rate);
      !failed.empty()) {
    setError(error, failed);
    return false;
  }
  state.frame = av_frame_alloc();
  state.packet = av_packet_alloc();
  if (!state.frame || !state.packet) {
    setError(error, "out of memory");
    return false;
  }
  // The file's own size bounds its sound; its declared duration is outside
  // input and only sizes the first reservation, within the same bound.
  std::size_t limit = sampleLimit(path);
  const double seconds =
      file.format->duration > 0 ? static_cast<double>(file.format->duration) / 1e6 : 0;
  const double wanted = seconds * 48'000.0 * 2.0 + 4096.0;
  const std::int64_t lead = soundLead(file.format, index);
  // Silence put in front is not the file's own sound, so it does not use up
  // the file's budget.
  if (lead > 0) {
    samples.assign(static_cast<std::size_t>(lead) * 2, 0.0f);
    limit = limit > std::numeric_limits<std::size_t>::max() - samples.size()
                ? std::numeric_limits<std::size_t>::max()
                : limit + samples.size();
  }
  samples.reserve(std::max(samples.size(), static_cast<std::size_t>(std::min(
                                               {wanted, static_cast<double>(kAudioReserveLimit),
                                                static_cast<double>(limit)}))));
  std::string failed;
  while (failed.empty() && samples.size() < limit &&
         av_read_frame(file.format, state.packet) >= 0) {
    if (state.packet->stream_index == index &&
        avcodec_send_packet(state.decoder, state.packet) >= 0)
      failed = receiveAll(state, samples, limit);
    av_packet_unref(state.packet);
  }
  if (failed.empty() && samples.size() < limit) {
    avcodec_send_packet(state.decoder, nullptr);
    failed = receiveAll(state, samples, limit);
  }
  if (failed.empty() && samples.size() < limit)
    failed = convertInto(state, nullptr, samples, limit);
  if (!failed.empty()) {
    setError(error, failed);
    return false;
  }
  // Silence put in front is no sound of the file's.
  if (lead > 0 && samples.size() <= static_cast<std::size_t>(lead) * 2) return false;
  if (lead < 0)
    samples.erase(samples.begin(),
                  samples.begin() + static_cast<std::ptrdiff_t>(std::min(
                                        static_cast<std::size_t>(-lead) * 2, samples.size())));
  return !samples.empty();
}

} // namespace

bool decodeAudio(const std::string& path, std::vector<float>& samples, std::string* error) {
  samples.clear();
  try {
    if (decodeInto(path, samples, error)) return true;
  } catch (const std::bad_alloc&) {
    setError(error, "not enough memory to decode the sound");
  } catch (const std::length_error&) {
    setError(error, "not enough memory to decode the sound");
  }
  samples.clear();
  samples.shrink_to_fit();
  return false;
}

} // namespace tarn::media
