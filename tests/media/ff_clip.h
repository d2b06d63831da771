#pragma once
// Clips made with FFmpeg's own encoders and muxers for the media tests, in
// containers the project's writers do not make (.ts, .m2ts, .mpg, .flv) and
// with what they do not write (a sound stream that starts late, a display
// rotation). Each picture carries its frame number as a row of black and
// white bars, so the number can be read back from any decoded picture.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include "media/video.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::media::testing {

inline constexpr int kCodeBits = 8;

struct ClipRecipe {
  std::string path;       // the extension chooses the container
  std::string videoCodec; // "libx264", "mpeg2video", …
  int width = 256, height = 64;
  int fps = 30;
  int frames = 90;
  int gop = 30;
  int bFrames = 2;
  bool grain = false;            // noise under the code, for pictures of a realistic size
  double videoStart = 0;         // seconds of the first picture
  double rotation = 0;           // display matrix, degrees counter-clockwise
  bool hflip = false;            // display matrix mirrors horizontally
  AVRational sampleAspect{0, 1}; // width : height of one pixel; 0/1: unset
  bool alpha = false;            // yuva420p with the left half transparent ("alpha_mode" 1)
  // Variable rate: each picture's time in 1/timeScale s (frames and fps
  // then only set the encoder's nominal rate). Empty: frame f at f / fps.
  std::vector<std::int64_t> pts;
  int timeScale = 0;
  std::string movFlags;   // the MP4 muxer's "movflags", such as "+faststart"
  std::string audioCodec; // empty: no sound
  double audioStart = 0;  // seconds of the first sound sample
  double toneStart = 0;   // the tone begins this long after the sound does
  double audioSeconds = 0;
};

// The luma of frame f's picture at (x, y): bar b of kCodeBits across the top
// half is white when bit b of f is set; the bottom half is dark on the left
// quarter and light elsewhere, so a turned or mirrored picture shows it.
inline std::uint8_t codeLuma(int f, int x, int y, int width, int height) {
  if (y < height / 2) {
    const int bar = x * kCodeBits / width;
    return (f >> bar) & 1 ? 235 : 16;
  }
  return x < width / 4 ? 40 : 200;
}

// The brightness of an upright picture of any store at (x, y), 0 … 255.
inline double brightnessAt(const VideoFrame& f, int x, int y) {
  if (f.planes) {
    const YuvPlanes& p = *f.planes;
    const PlaneView luma = p.plane(0);
    const std::uint8_t* row = luma.data + static_cast<std::size_t>(y) * luma.pitch;
    if (p.bits > 8)
      return reinterpret_cast<const std::uint16_t*>(row)[x] / double(1 << (p.bits - 8));
    return row[x];
  }
  const std::size_t at = (static_cast<std::size_t>(y) * f.width + x) * 4 + 1;
  return !f.pixels8.empty() ? f.pixels8[at] : f.pixels16[at] / 257.0;
}

// The frame number shown by an upright picture of the coded layout.
inline int readCode(const VideoFrame& f) {
  int n = 0;
  for (int b = 0; b < kCodeBits; ++b) {
    const int x = (2 * b + 1) * f.width / (2 * kCodeBits);
    if (brightnessAt(f, x, f.height / 4) > 128) n |= 1 << b;
  }
  return n;
}

// Noise of ±12 that changes every frame, in the bottom half only.
inline int grainAt(int f, int x, int y) {
  const auto h = static_cast<std::uint32_t>(x) * 73856093u ^
                 static_cast<std::uint32_t>(y) * 19349663u ^
                 static_cast<std::uint32_t>(f) * 83492791u;
  return static_cast<int>((h >> 7) % 25u) - 12;
}

namespace detail {

struct Timed {
  AVPacket* packet;
  double seconds; // decode time, for interleaving
};

inline bool drainEncoder(AVCodecContext* enc, AVStream* st, std::vector<Timed>& out) {
  for (;;) {
    AVPacket* p = av_packet_alloc();
    const int r = avcodec_receive_packet(enc, p);
    if (r < 0) {
      av_packet_free(&p);
      return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
    }
    av_packet_rescale_ts(p, enc->time_base, st->time_base);
    p->stream_index = st->index;
    const std::int64_t t = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    out.push_back({p, static_cast<double>(t) * av_q2d(st->time_base)});
  }
}

} // namespace detail

// Writes the clip; false (with a reason) when an encoder or muxer is missing.
inline bool makeClip(const ClipRecipe& recipe, std::string* why) {
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, nullptr, recipe.path.c_str()) < 0 || !out)
    return fail("no muxer for " + recipe.path);
  struct Cleanup {
    AVFormatContext*& out;
    std::vector<AVCodecContext*> encoders;
    std::vector<detail::Timed> packets;
    ~Cleanup() {
      for (auto* e : encoders)
        avcodec_free_context(&e);
      for (auto& t : packets)
        av_packet_free(&t.packet);
      if (out && !(out->oformat->flags & AVFMT_NOFILE)) avio_closep(&out->pb);
      avformat_free_context(out);
    }
  } cleanup{out, {}, {}};

  const AVCodec* vcodec = avcodec_find_encoder_by_name(recipe.videoCodec.c_str());
  if (!vcodec) return fail("no encoder " + recipe.videoCodec);
  AVStream* vs = avformat_new_stream(out, nullptr);
  AVCodecContext* venc = avcodec_alloc_context3(vcodec);
  cleanup.encoders.push_back(venc);
  venc->width = recipe.width;
  venc->height = recipe.height;
  venc->pix_fmt = recipe.alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
  venc->sample_aspect_ratio = recipe.sampleAspect;
  const bool variable = !recipe.pts.empty();
  venc->time_base = {1, variable ? recipe.timeScale : recipe.fps};
  venc->framerate = {recipe.fps, 1};
  venc->gop_size = recipe.gop;
  venc->max_b_frames = recipe.bFrames;
  venc->bit_rate = 2'000'000;
  venc->thread_count = 1;
  if (recipe.videoCodec == "libx264") {
    av_opt_set(venc->priv_data, "preset", "veryfast", 0);
    const std::string params = "keyint=" + std::to_string(recipe.gop) +
                               ":min-keyint=" + std::to_string(recipe.gop) + ":scenecut=0";
    av_opt_set(venc->priv_data, "x264-params", params.c_str(), 0);
  }
  if (recipe.videoCodec.rfind("libvpx", 0) == 0) {
    av_opt_set(venc->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(venc->priv_data, "cpu-used", 8, 0);
    av_opt_set_int(venc->priv_data, "lag-in-frames", 0, 0);
  }
  if (out->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(venc, vcodec, nullptr) < 0) return fail("cannot open " + recipe.videoCodec);
  avcodec_parameters_from_context(vs->codecpar, venc);
  vs->time_base = venc->time_base;
  if (!variable) vs->avg_frame_rate = {recipe.fps, 1};
  vs->sample_aspect_ratio = recipe.sampleAspect;
  // How a WebM file says its VP8 or VP9 frames carry an alpha picture.
  if (recipe.alpha) av_dict_set(&vs->metadata, "alpha_mode", "1", 0);
  if (recipe.rotation != 0 || recipe.hflip) {
    auto* matrix = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (!matrix) return fail("no display matrix");
    av_display_rotation_set(matrix, recipe.rotation);
    if (recipe.hflip) av_display_matrix_flip(matrix, 1, 0);
  }

  AVCodecContext* aenc = nullptr;
  AVStream* as = nullptr;
  if (!recipe.audioCodec.empty()) {
    const AVCodec* acodec = avcodec_find_encoder_by_name(recipe.audioCodec.c_str());
    if (!acodec) return fail("no encoder " + recipe.audioCodec);
    as = avformat_new_stream(out, nullptr);
    aenc = avcodec_alloc_context3(acodec);
    cleanup.encoders.push_back(aenc);
    aenc->sample_rate = 48'000;
    aenc->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    aenc->sample_fmt = acodec->sample_fmts ? acodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    aenc->bit_rate = 192'000;
    aenc->time_base = {1, 48'000};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(aenc, acodec, nullptr) < 0) return fail("cannot open " + recipe.audioCodec);
    avcodec_parameters_from_context(as->codecpar, aenc);
    as->time_base = aenc->time_base;
  }

  if (!(out->oformat->flags & AVFMT_NOFILE) &&
      avio_open(&out->pb, recipe.path.c_str(), AVIO_FLAG_WRITE) < 0)
    return fail("cannot write " + recipe.path);
  AVDictionary* options = nullptr;
  if (!recipe.movFlags.empty()) av_dict_set(&options, "movflags", recipe.movFlags.c_str(), 0);
  const int header = avformat_write_header(out, &options);
  av_dict_free(&options);
  if (header < 0) return fail("cannot write the header");

  std::vector<detail::Timed>& packets = cleanup.packets;
  AVFrame* frame = av_frame_alloc();
  frame->format = venc->pix_fmt;
  frame->width = recipe.width;
  frame->height = recipe.height;
  av_frame_get_buffer(frame, 0);
  const auto videoOffset = static_cast<std::int64_t>(std::llround(recipe.videoStart * recipe.fps));
  bool ok = true;
  const int pictures = variable ? static_cast<int>(recipe.pts.size()) : recipe.frames;
  for (int f = 0; f < pictures && ok; ++f) {
    av_frame_make_writable(frame);
    for (int y = 0; y < recipe.height; ++y)
      for (int x = 0; x < recipe.width; ++x)
        frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(
            codeLuma(f, x, y, recipe.width, recipe.height) +
            (recipe.grain && y >= recipe.height / 2 ? grainAt(f, x, y) : 0));
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < recipe.height / 2; ++y)
        std::fill_n(frame->data[p] + y * frame->linesize[p], recipe.width / 2, 128);
    if (recipe.alpha)
      for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x)
          frame->data[3][y * frame->linesize[3] + x] = x < recipe.width / 2 ? 0 : 255;
    frame->pts = variable ? recipe.pts[static_cast<std::size_t>(f)] : videoOffset + f;
    ok = avcodec_send_frame(venc, frame) >= 0 && detail::drainEncoder(venc, vs, packets);
  }
  av_frame_free(&frame);
  ok = ok && avcodec_send_frame(venc, nullptr) >= 0 && detail::drainEncoder(venc, vs, packets);

  if (aenc && ok) {
    AVFrame* sound = av_frame_alloc();
    const int size = aenc->frame_size > 0 ? aenc->frame_size : 1024;
    const auto total = static_cast<std::int64_t>(recipe.audioSeconds * 48'000);
    const auto toneFrom = static_cast<std::int64_t>(std::llround(recipe.toneStart * 48'000));
    const auto audioOffset = static_cast<std::int64_t>(std::llround(recipe.audioStart * 48'000));
    for (std::int64_t at = 0; at < total && ok; at += size) {
      sound->format = aenc->sample_fmt;
      sound->nb_samples = size;
      sound->sample_rate = 48'000;
      av_channel_layout_copy(&sound->ch_layout, &aenc->ch_layout);
      av_frame_get_buffer(sound, 0);
      for (int i = 0; i < size; ++i) {
        const std::int64_t s = at + i;
        const double v =
            s >= toneFrom ? 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(s) / 48'000) : 0;
        for (int c = 0; c < 2; ++c) {
          if (aenc->sample_fmt == AV_SAMPLE_FMT_S16)
            reinterpret_cast<std::int16_t*>(sound->data[0])[2 * i + c] =
                static_cast<std::int16_t>(v * 32'767);
          else if (aenc->sample_fmt == AV_SAMPLE_FMT_FLTP)
            reinterpret_cast<float*>(sound->data[c])[i] = static_cast<float>(v);
        }
      }
      sound->pts = audioOffset + at;
      ok = avcodec_send_frame(aenc, sound) >= 0 && detail::drainEncoder(aenc, as, packets);
      av_frame_unref(sound);
    }
    av_frame_free(&sound);
    ok = ok && avcodec_send_frame(aenc, nullptr) >= 0 && detail::drainEncoder(aenc, as, packets);
  }
  if (!ok) return fail("encoding failed");
  std::stable_sort(
      packets.begin(), packets.end(),
      [](const detail::Timed& a, const detail::Timed& b) { return a.seconds < b.seconds; });
  for (auto& t : packets) {
    if (av_interleaved_write_frame(out, t.packet) < 0) return fail("cannot write a packet");
    av_packet_free(&t.packet);
  }
  packets.clear();
  if (av_write_trailer(out) < 0) return fail("cannot finish the file");
  return true;
}

} // namespace tarn::media::testing
