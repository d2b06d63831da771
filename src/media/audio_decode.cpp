#include "media/audio.h"

#include "media/ff_common.h"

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

} // namespace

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
    setError(error, "cannot open");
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

// A resampler from sound of that layout, sample format and rate into the
// application's format.
bool makeResampler(DecodeState& state, const AVChannelLayout& layout, int format, int rate) {
  swr_free(&state.resampler);
  av_channel_layout_uninit(&state.inLayout);
  AVChannelLayout in{};
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels < 1)
    av_channel_layout_default(&in, std::max(layout.nb_channels, 1));
  else if (av_channel_layout_copy(&in, &layout) < 0)
    return false;
  AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
  int r = swr_alloc_set_opts2(&state.resampler, &out, AV_SAMPLE_FMT_FLT, 48'000, &in,
                              static_cast<AVSampleFormat>(format), rate, 0, nullptr);
  const int inChannels = in.nb_channels;
  av_channel_layout_uninit(&in);
  if (r < 0 || !state.resampler) return false;
  if (inChannels == 1) {
    // A mono file plays at full level on both sides.
    const double matrix[2] = {1.0, 1.0};
    if (swr_set_matrix(state.resampler, matrix, 1) < 0) return false;
  }
  if (swr_init(state.resampler) < 0) return false;
  if (av_channel_layout_copy(&state.inLayout, &layout) < 0) return false;
  state.inFormat = format;
  state.inRate = rate;
  return true;
}

// Converts one decoded frame (or, with none, the resampler's delayed tail).
void convertInto(DecodeState& state, const AVFrame* frame, std::vector<float>& samples) {
  const int room = (frame ? swr_get_out_samples(state.resampler, frame->nb_samples)
                          : swr_get_out_samples(state.resampler, 0)) +
                   32;
  if (room <= 0) return;
  state.scratch.resize(static_cast<std::size_t>(room) * 2);
  std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(state.scratch.data())};
  const int got =
      frame ? swr_convert(state.resampler, out, room,
                          const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples)
            : swr_convert(state.resampler, out, room, nullptr, 0);
  if (got <= 0) return;
  // Float files may hold any bits: NaN or infinite samples would poison
  // every filter and mix that hears them, so they become silence.
  const auto end = state.scratch.begin() + got * 2;
  std::replace_if(
      state.scratch.begin(), end, [](float v) { return !std::isfinite(v); }, 0.0f);
  samples.insert(samples.end(), state.scratch.begin(), end);
}

// Converts a decoded frame, first making a new resampler when the frame's
// channels, sample format or rate differ from the ones before: the old one
// would read the frame's buffers as the sound they no longer hold.
bool convertFrame(DecodeState& state, const AVFrame* frame, std::vector<float>& samples) {
  if (frame->format != state.inFormat || frame->sample_rate != state.inRate ||
      av_channel_layout_compare(&frame->ch_layout, &state.inLayout) != 0) {
    convertInto(state, nullptr, samples);
    if (!makeResampler(state, frame->ch_layout, frame->format, frame->sample_rate)) return false;
  }
  convertInto(state, frame, samples);
  return true;
}

// False when a frame's sound cannot be converted.
bool receiveAll(DecodeState& state, std::vector<float>& samples) {
  while (avcodec_receive_frame(state.decoder, state.frame) >= 0) {
    const bool converted = convertFrame(state, state.frame, samples);
    av_frame_unref(state.frame);
    if (!converted) return false;
  }
  return true;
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
    setError(error, "cannot open");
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
  if (!makeResampler(state, state.decoder->ch_layout, state.decoder->sample_fmt,
                     state.decoder->sample_rate)) {
    setError(error, "cannot resample audio");
    return false;
  }
  state.frame = av_frame_alloc();
  state.packet = av_packet_alloc();
  if (!state.frame || !state.packet) {
    setError(error, "out of memory");
    return false;
  }
  // The declared duration is outside input: reserve at most a bounded amount.
  const double seconds =
      file.format->duration > 0 ? static_cast<double>(file.format->duration) / 1e6 : 0;
  const double wanted = seconds * 48'000.0 * 2.0 + 4096.0;
  samples.reserve(
      static_cast<std::size_t>(std::min(wanted, static_cast<double>(kAudioReserveLimit))));
  const std::int64_t lead = soundLead(file.format, index);
  if (lead > 0) samples.assign(static_cast<std::size_t>(lead) * 2, 0.0f);
  bool converted = true;
  while (converted && av_read_frame(file.format, state.packet) >= 0) {
    if (state.packet->stream_index == index &&
        avcodec_send_packet(state.decoder, state.packet) >= 0)
      converted = receiveAll(state, samples);
    av_packet_unref(state.packet);
  }
  if (converted) {
    avcodec_send_packet(state.decoder, nullptr);
    converted = receiveAll(state, samples);
  }
  if (!converted) {
    setError(error, "cannot resample audio");
    return false;
  }
  convertInto(state, nullptr, samples);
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
