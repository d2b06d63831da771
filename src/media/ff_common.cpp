#include "media/ff_common.h"

#include "media/media_log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <array>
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

// Demuxers that read other files or URLs named inside the file.
constexpr std::array<std::string_view, 7> kRefusedFormats = {"hls", "applehttp", "concat", "dash",
                                                             "imf", "ffconcat",  "sdp"};

bool isRefusedFormat(const char* names) {
  if (!names) return false;
  std::string_view list(names);
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    for (auto refused : kRefusedFormats)
      if (name == refused) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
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
  return options;
}

} // namespace

int openLocalInput(AVFormatContext** ctx, const std::string& path, std::string* refusal) {
  routeLibraryMessages();
  const std::string url = localFileUrl(path);
  // Find the format first, so a refused one never reads its header (which is
  // where playlists open what they list).
  AVIOContext* probe = nullptr;
  AVDictionary* ioOptions = localOnlyOptions();
  int r = avio_open2(&probe, url.c_str(), AVIO_FLAG_READ, nullptr, &ioOptions);
  av_dict_free(&ioOptions);
  if (r < 0) return r;
  const AVInputFormat* format = nullptr;
  r = av_probe_input_buffer2(probe, &format, url.c_str(), nullptr, 0, 0);
  avio_closep(&probe);
  if (r < 0) return r;
  if (isRefusedFormat(format ? format->name : nullptr)) {
    if (refusal) *refusal = "playlist files are not opened as footage";
    return AVERROR(EPERM);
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
