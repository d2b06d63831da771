#pragma once
// Footage whose pictures do not come at one steady rate, made with FFmpeg's
// own encoder and muxer: a screen recording that dropped 20 frames, a phone
// clip that goes from 30 to 60 pictures a second, and an MP4 cut off in the
// middle of its pictures. Beside each, what FFmpeg itself decodes: every
// picture with its number, so the picture that frame n shows can be worked
// out without the reader under test.
#include "ff_clip.h"
#include "media_test_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::media::testing {

struct VariableRateCase {
  const char* name;
  ClipRecipe recipe;
  // Of the written file, the share kept (1: the whole file).
  double kept = 1;
};

inline std::vector<VariableRateCase> variableRateCases(const TempDir& dir) {
  std::vector<VariableRateCase> cases;
  {
    // 90 frames at 30 a second, of which 35 … 54 were never recorded.
    VariableRateCase c{"dropped frames", {}, 1};
    c.recipe.path = dir.file("dropped.mp4");
    c.recipe.videoCodec = "libx264";
    c.recipe.timeScale = 30;
    for (std::int64_t t = 0; t < 90; ++t)
      if (t < 35 || t >= 55) c.recipe.pts.push_back(t);
    cases.push_back(c);
  }
  {
    // Two seconds at 30 a second, then 1.25 s at 60.
    VariableRateCase c{"30 then 60 fps", {}, 1};
    c.recipe.path = dir.file("phone.mp4");
    c.recipe.videoCodec = "libx264";
    c.recipe.timeScale = 60;
    for (std::int64_t t = 0; t < 120; t += 2)
      c.recipe.pts.push_back(t);
    for (std::int64_t t = 120; t < 195; ++t)
      c.recipe.pts.push_back(t);
    cases.push_back(c);
  }
  {
    // A recording whose index was written first and whose pictures were cut
    // off part way, in the middle of a picture.
    VariableRateCase c{"truncated", {}, 0.55};
    c.recipe.path = dir.file("truncated.mp4");
    c.recipe.videoCodec = "libx264";
    c.recipe.frames = 90;
    c.recipe.movFlags = "+faststart";
    cases.push_back(c);
  }
  for (VariableRateCase& c : cases) {
    c.recipe.width = 256;
    c.recipe.height = 64;
    c.recipe.gop = 15;
    c.recipe.bFrames = 2;
    c.recipe.grain = true; // pictures of a size worth cutting into
  }
  return cases;
}

// Writes the case's file (cut to its share); false with the reason.
inline bool makeVariableRateClip(const VariableRateCase& c, std::string* why) {
  if (!makeClip(c.recipe, why)) return false;
  if (c.kept < 1) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(c.recipe.path, ec);
    if (ec) return false;
    std::filesystem::resize_file(
        c.recipe.path, static_cast<std::uintmax_t>(static_cast<double>(size) * c.kept), ec);
    if (ec) return false;
  }
  return true;
}

struct DecodedPicture {
  std::int64_t number; // as the reader numbers pictures: by time at its rate
  int code;            // the picture's own index, read from its bars
};

// Every picture FFmpeg decodes from the file, in display order, numbered by
// floor(seconds from the stream's start × fps + 0.5).
inline std::vector<DecodedPicture> decodeAll(const std::string& path, int fpsNum, int fpsDen) {
  std::vector<DecodedPicture> pictures;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return pictures;
  const AVCodec* codec = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const int stream = avformat_find_stream_info(format, nullptr) < 0
                         ? -1
                         : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream >= 0 && codec) {
    decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    decoder->thread_count = 1;
  }
  if (decoder && avcodec_open2(decoder, codec, nullptr) >= 0) {
    const AVStream* st = format->streams[stream];
    const double tb = av_q2d(st->time_base);
    const double fps = static_cast<double>(fpsNum) / fpsDen;
    const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    auto drain = [&] {
      while (avcodec_receive_frame(decoder, frame) >= 0) {
        std::int64_t t = frame->best_effort_timestamp;
        if (t == AV_NOPTS_VALUE) t = frame->pts;
        const auto number =
            static_cast<std::int64_t>(std::floor(tb * static_cast<double>(t - start) * fps + 0.5));
        auto planes = std::make_shared<YuvPlanes>();
        planes->width = frame->width;
        planes->height = frame->height;
        planes->shared[0] = frame->data[0];
        planes->sharedPitch[0] = static_cast<std::size_t>(frame->linesize[0]);
        VideoFrame luma{frame->width, frame->height, {}, {}, planes};
        pictures.push_back({number, readCode(luma)});
        av_frame_unref(frame);
      }
    };
    bool more = true;
    while (more) {
      more = av_read_frame(format, packet) >= 0;
      if (!more) {
        avcodec_send_packet(decoder, nullptr);
      } else if (packet->stream_index == stream) {
        avcodec_send_packet(decoder, packet);
      }
      av_packet_unref(packet);
      drain();
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return pictures;
}

// The code of the picture frame n shows: the last picture numbered at or
// below n (the first of those sharing n's own number), the first picture
// when none is numbered that low, the last one past the end.
inline int codeShownAt(const std::vector<DecodedPicture>& pictures, std::int64_t n) {
  int shown = pictures.empty() ? -1 : pictures.front().code;
  for (const DecodedPicture& p : pictures) {
    if (p.number > n) break;
    shown = p.code;
    if (p.number == n) break;
  }
  return shown;
}

} // namespace tarn::media::testing
