#pragma once
// An FFmpeg filter graph fed the same input frames over and over: the anchor
// that the effect and compositing benchmarks time beside their own work on
// the same picture.
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarn::bench {

// A frame with its buffers allocated; null when FFmpeg could not make one.
inline AVFrame* allocFrame(AVPixelFormat format, int width, int height) {
  AVFrame* f = av_frame_alloc();
  if (!f) return nullptr;
  f->format = format;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f, 64) < 0) av_frame_free(&f);
  return f;
}

class FfmpegGraph {
public:
  // The chain's inputs are labelled [in0], [in1], …; a chain of one input
  // may leave it unlabelled. The graph takes the input frames over, all of
  // one size and pixel format.
  FfmpegGraph(const std::string& chain, std::vector<AVFrame*> inputs, int threads)
      : frames_(std::move(inputs)) {
    graph_ = avfilter_graph_alloc();
    out_ = av_frame_alloc();
    bool ok = graph_ && out_ && !frames_.empty();
    for (AVFrame* f : frames_)
      ok = ok && f;
    if (!ok) return;
    graph_->nb_threads = threads;
    const AVFrame& first = *frames_.front();
    const std::string args = "video_size=" + std::to_string(first.width) + "x" +
                             std::to_string(first.height) +
                             ":pix_fmt=" + av_get_pix_fmt_name(AVPixelFormat(first.format)) +
                             ":time_base=1/25:pixel_aspect=1/1";
    AVFilterInOut* outputs = nullptr;
    for (std::size_t i = frames_.size(); ok && i-- > 0;) {
      const std::string name = frames_.size() == 1 ? "in" : "in" + std::to_string(i);
      AVFilterContext* src = nullptr;
      ok = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), name.c_str(),
                                        args.c_str(), nullptr, graph_) >= 0;
      sources_.insert(sources_.begin(), src);
      AVFilterInOut* link = avfilter_inout_alloc();
      link->name = av_strdup(name.c_str());
      link->filter_ctx = src;
      link->next = outputs;
      outputs = link;
    }
    AVFilterInOut* sinkLink = avfilter_inout_alloc();
    ok = ok && avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                            nullptr, nullptr, graph_) >= 0;
    if (ok) {
      sinkLink->name = av_strdup("out");
      sinkLink->filter_ctx = sink_;
      ok = avfilter_graph_parse_ptr(graph_, chain.c_str(), &sinkLink, &outputs, nullptr) >= 0 &&
           avfilter_graph_config(graph_, nullptr) >= 0;
    }
    avfilter_inout_free(&sinkLink);
    avfilter_inout_free(&outputs);
    ok_ = ok;
  }
  ~FfmpegGraph() {
    for (AVFrame*& f : frames_)
      av_frame_free(&f);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }
  FfmpegGraph(const FfmpegGraph&) = delete;
  FfmpegGraph& operator=(const FfmpegGraph&) = delete;

  bool ok() const { return ok_; }
  // The filters of the configured graph, buffers and sink included: more
  // than the chain's own means FFmpeg added a format conversion.
  int filters() const { return graph_ ? int(graph_->nb_filters) : 0; }

  // Feeds one frame to every input and takes one filtered frame (the first
  // call may need a few).
  bool step() {
    if (!ok_) return false;
    for (int tries = 0; tries < 4; ++tries) {
      for (std::size_t i = 0; i < sources_.size(); ++i) {
        frames_[i]->pts = pts_;
        if (av_buffersrc_add_frame_flags(sources_[i], frames_[i], AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
          return false;
      }
      ++pts_;
      const int r = av_buffersink_get_frame(sink_, out_);
      if (r >= 0) {
        av_frame_unref(out_);
        return true;
      }
      if (r != AVERROR(EAGAIN)) return false;
    }
    return false;
  }

private:
  std::vector<AVFrame*> frames_;
  AVFilterGraph* graph_ = nullptr;
  std::vector<AVFilterContext*> sources_;
  AVFilterContext* sink_ = nullptr;
  AVFrame* out_ = nullptr;
  std::int64_t pts_ = 0;
  bool ok_ = false;
};

// Seconds per call after one warm-up call.
template <class F> double secondsPerCall(F&& call, int calls) {
  call();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

} // namespace tarn::bench
