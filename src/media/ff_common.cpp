#include "media/ff_common.h"

#include "media/codec_libraries.h"
#include "media/media_log.h"
#include "media/regular_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <span>
#include <string_view>

namespace tarn::media::detail {

std::string ffErrorText(int code) {
  char text[64] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

std::string ffStepError(std::string_view step, int code) {
  return std::string(step) + ": " + ffErrorText(code);
}

std::string localFileUrl(const std::string& path) {
  return "file:" + path;
}

namespace {

// The demuxers footage may open: containers and streams that read their own
// file and nothing else. Every other demuxer is refused, since some open
// files named inside the one given (playlists, subtitle indexes, references).
constexpr std::string_view kFootageFormats[] = {
    // video containers
    "mov", "mp4", "m4a", "3gp", "3g2", "mj2", "matroska", "webm", "avi", "mxf", "mpegts", "mpeg",
    "asf", "flv", "nut", "dv",
    // bare video streams and single pictures
    "h264", "hevc", "m4v", "mpegvideo", "mjpeg", "yuv4mpegpipe", "image2", "png_pipe", "jpeg_pipe",
    "gif",
    // sound
    "wav", "w64", "mp3", "aac", "flac", "ogg", "aiff", "caf", "ac3", "eac3", "wv", "ape", "dts",
    "au", "amr"};

// Demuxers whose refusal reads best as a playlist's.
constexpr std::string_view kPlaylistFormats[] = {"hls",  "applehttp", "concat",
                                                 "dash", "imf",       "ffconcat"};

bool anyNameIn(const char* names, std::span<const std::string_view> list) {
  if (!names) return false;
  std::string_view rest(names);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    for (auto known : list)
      if (name == known) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

AVDictionary* localOnlyOptions() {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  return options;
}

// Options of the demuxer: an image path is that one file, never a pattern
// that numbered or wildcard names expand to.
AVDictionary* demuxerOptions() {
  AVDictionary* options = localOnlyOptions();
  av_dict_set(&options, "pattern_type", "none", 0);
  // A movie's data references may name other files; they are never followed.
  av_dict_set(&options, "enable_drefs", "0", 0);
  return options;
}

} // namespace

int openLocalInput(AVFormatContext** ctx, const std::string& path, std::string* refusal,
                   const AVIOInterruptCB* interrupt) {
  // Without its libraries a file cannot be read: said, not ended on.
  if (!loadCodecLibraries(refusal)) return AVERROR(ENOSYS);
  routeLibraryMessages();
  if (!checkRegularFile(path, refusal)) return AVERROR(EPERM);
  const std::string url = localFileUrl(path);
  // Find the format first, so a refused one never reads its header (which is
  // where playlists open what they list).
  AVIOContext* probe = nullptr;
  AVDictionary* ioOptions = localOnlyOptions();
  int r = avio_open2(&probe, url.c_str(), AVIO_FLAG_READ, interrupt, &ioOptions);
  av_dict_free(&ioOptions);
  if (r < 0) return r;
  const AVInputFormat* format = nullptr;
  r = av_probe_input_buffer2(probe, &format, url.c_str(), nullptr, 0, 0);
  avio_closep(&probe);
  if (r < 0) return r;
  const char* names = format ? format->name : nullptr;
  if (!anyNameIn(names, kFootageFormats)) {
    if (refusal) {
      const std::string_view name = names ? std::string_view(names) : "unknown";
      *refusal = anyNameIn(names, kPlaylistFormats) ? "playlist files are not opened as footage"
                                                    : std::string(name.substr(0, name.find(','))) +
                                                          " files are not opened as footage";
    }
    return AVERROR(EPERM);
  }
  if (interrupt && !*ctx) {
    *ctx = avformat_alloc_context();
    if (!*ctx) return AVERROR(ENOMEM);
    (*ctx)->interrupt_callback = *interrupt;
  }
  AVDictionary* options = demuxerOptions();
  r = avformat_open_input(ctx, url.c_str(), format, &options);
  av_dict_free(&options);
  return r;
}

void keepFirstError(std::string* error, const std::string& text) {
  if (error && error->empty()) *error = text;
}

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

} // namespace tarn::media::detail
