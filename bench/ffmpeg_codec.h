#pragma once
// FFmpeg alone as the anchor of the media, footage and export benchmarks:
// decoding a file with its own frame threads, and libx264 encoding frames
// already in its pixel format with the writer's settings.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

namespace tarn::bench {

// A fresh folder under the system's temporary folder.
inline std::string tempFolder(const std::string& name) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("tarn-bench-" + name + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  return pattern;
}

// Seconds to decode every video frame of the file with `threads` decoding
// threads (0: FFmpeg's automatic count), each frame handed to onFrame (when
// set) before it is released; −1 when the file does not open.
inline double ffmpegDecodeSeconds(const std::string& path,
                                  const std::function<void(AVFrame*)>& onFrame = {},
                                  int threads = 0) {
  const auto start = std::chrono::steady_clock::now();
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
  decoder->thread_count = threads;
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame) >= 0) {
      if (onFrame) onFrame(frame);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
    av_packet_unref(packet);
    drain();
  }
  avcodec_send_packet(decoder, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// RGBA pictures converted to NV12 frames for libx264; the caller frees them.
inline std::vector<AVFrame*> nv12Frames(const std::vector<std::vector<std::uint8_t>>& rgba,
                                        int width, int height, int swsFlags) {
  std::vector<AVFrame*> frames;
  SwsContext* convert = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height,
                                       AV_PIX_FMT_NV12, swsFlags, nullptr, nullptr, nullptr);
  for (const auto& picture : rgba) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_NV12;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    const std::uint8_t* src[4] = {picture.data(), nullptr, nullptr, nullptr};
    const int stride[4] = {width * 4, 0, 0, 0};
    sws_scale(convert, src, stride, 0, height, f->data, f->linesize);
    frames.push_back(f);
  }
  sws_freeContext(convert);
  return frames;
}

// Seconds for libx264 to encode `count` frames (the pictures over and over)
// with the writer's settings: High profile, BT.709 limited range, closed
// groups of `gop` frames, two B-frames, the given bit rate; −1 without
// libx264.
inline double x264EncodeSeconds(const std::vector<AVFrame*>& pictures, int count, int fps, int gop,
                                std::int64_t bitRate) {
  const auto start = std::chrono::steady_clock::now();
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx || pictures.empty()) return -1;
  ctx->width = pictures.front()->width;
  ctx->height = pictures.front()->height;
  ctx->time_base = {1, fps};
  ctx->framerate = {fps, 1};
  ctx->sample_aspect_ratio = {1, 1};
  ctx->pix_fmt = AV_PIX_FMT_NV12;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_range = AVCOL_RANGE_MPEG;
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_CLOSED_GOP;
  ctx->bit_rate = bitRate;
  ctx->rc_max_rate = bitRate * 3 / 2;
  ctx->rc_buffer_size = static_cast<int>(2 * bitRate);
  ctx->gop_size = gop;
  ctx->max_b_frames = 2;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "profile", "high", 0);
  avcodec_open2(ctx, codec, &options);
  av_dict_free(&options);
  AVPacket* packet = av_packet_alloc();
  const auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) >= 0)
      av_packet_unref(packet);
  };
  for (int i = 0; i < count; ++i) {
    AVFrame* f = pictures[std::size_t(i) % pictures.size()];
    f->pts = i;
    avcodec_send_frame(ctx, f);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace tarn::bench
