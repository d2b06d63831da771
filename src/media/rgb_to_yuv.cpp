#include "media/rgb_to_yuv.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tarn::media::detail {

namespace {

// Band edges sit on multiples of this: whole chroma rows, as the scaler
// asks of every output slice but the last.
constexpr int kBandAlign = 16;
// Bands thinner than this cost more in set-up than they save: each one
// filters again the few source rows its first output rows reach.
constexpr int kMinBandRows = 64;
constexpr int kMaxBands = 64;

// The caller's pictures lent to the scaler as frames: the scaler keeps
// references while it works, and the memory stays the caller's.
void keepCallersMemory(void*, std::uint8_t*) {}

struct LentFrame {
  AVFrame* frame = av_frame_alloc();
  LentFrame() = default;
  LentFrame(const LentFrame&) = delete;
  LentFrame& operator=(const LentFrame&) = delete;
  ~LentFrame() { av_frame_free(&frame); }

  bool lend(std::uint8_t* const planes[4], const int strides[4], int width, int height, int format,
            bool readOnly) {
    if (!frame) return false;
    for (int p = 0; p < 4; ++p) {
      frame->data[p] = planes[p];
      frame->linesize[p] = planes[p] ? strides[p] : 0;
    }
    frame->width = width;
    frame->height = height;
    frame->format = format;
    const std::size_t bytes =
        static_cast<std::size_t>(strides[0]) * static_cast<std::size_t>(height);
    frame->buf[0] = av_buffer_create(planes[0], bytes, keepCallersMemory, nullptr,
                                     readOnly ? AV_BUFFER_FLAG_READONLY : 0);
    return frame->buf[0] != nullptr;
  }
};

// The probe: this many rows, cut into bands at kBandAlign, in pictures of
// twice that height so that a slice written too low stays inside them.
constexpr int kProbeRows = 3 * kBandAlign;

} // namespace

RgbToYuv::~RgbToYuv() {
  freeScalers(bands_);
  sws_freeContext(whole_);
}

void RgbToYuv::freeScalers(std::vector<Band>& bands) {
  for (Band& b : bands)
    sws_freeContext(b.scaler);
  bands.clear();
}

SwsContext* RgbToYuv::makeScaler(int height) const {
  SwsContext* c = sws_alloc_context();
  if (!c) return nullptr;
  av_opt_set_int(c, "srcw", width_, 0);
  av_opt_set_int(c, "srch", height, 0);
  av_opt_set_int(c, "src_format", sourceFormat_, 0);
  av_opt_set_int(c, "dstw", width_, 0);
  av_opt_set_int(c, "dsth", height, 0);
  av_opt_set_int(c, "dst_format", destinationFormat_, 0);
  av_opt_set_int(c, "sws_flags", SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, 0);
  // The bands are the parallelism; a scaler with threads of its own would compete.
  av_opt_set_int(c, "threads", 1, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  return c;
}

bool RgbToYuv::init(int width, int height, int sourceFormat, int destinationFormat) {
  freeScalers(bands_);
  bandsAskedFor_ = 0;
  sws_freeContext(whole_);
  width_ = width;
  height_ = height;
  sourceFormat_ = sourceFormat;
  destinationFormat_ = destinationFormat;
  const AVPixFmtDescriptor* desc =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(destinationFormat));
  chromaShift_ = desc ? desc->log2_chroma_h : 0;
  placement_ = desc ? Placement::Unknown : Placement::Unusable;
  whole_ = makeScaler(height);
  return whole_ != nullptr;
}

bool RgbToYuv::makeBands(int count) {
  if (placement_ == Placement::Unknown) placement_ = findPlacement();
  if (placement_ == Placement::Unusable) return false;
  // Rounding bands to whole alignment rows can give fewer than asked for:
  // what was asked last is remembered, so a picture never rebuilds the same
  // scalers, nor retries a build that failed.
  if (count == bandsAskedFor_) return !bands_.empty();
  freeScalers(bands_);
  bandsAskedFor_ = count;
  int rows = (height_ + count - 1) / count;
  rows = (rows + kBandAlign - 1) / kBandAlign * kBandAlign;
  for (int y0 = 0; y0 < height_; y0 += rows) {
    Band b;
    b.y0 = y0;
    b.y1 = std::min(height_, y0 + rows);
    b.scaler = makeScaler(height_);
    bands_.push_back(b);
    if (!b.scaler || sws_receive_slice_alignment(b.scaler) > kBandAlign) {
      freeScalers(bands_);
      return false;
    }
  }
  return true;
}

RgbToYuv::Placement RgbToYuv::findPlacement() const {
  if (height_ < kProbeRows) return Placement::Unusable;
  const auto format = static_cast<AVPixelFormat>(destinationFormat_);
  const int stride = av_image_get_linesize(static_cast<AVPixelFormat>(sourceFormat_), width_, 0);
  if (stride <= 0) return Placement::Unusable;
  // Detail everywhere, so that a row out of place shows.
  std::vector<std::uint8_t> source(static_cast<std::size_t>(stride) * kProbeRows);
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& byte : source) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  struct Picture {
    std::uint8_t* data[4] = {};
    int stride[4] = {};
    int bytes = 0;
    ~Picture() { av_freep(&data[0]); }
  } whole, banded;
  for (Picture* p : {&whole, &banded}) {
    p->bytes = av_image_alloc(p->data, p->stride, width_, 2 * kProbeRows, format, 64);
    if (p->bytes < 0) return Placement::Unusable;
    std::memset(p->data[0], 0xA5, static_cast<std::size_t>(p->bytes));
  }
  SwsContext* one = makeScaler(kProbeRows);
  const std::uint8_t* planes[4] = {source.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  const bool wholeOk =
      one && sws_scale(one, planes, strides, 0, kProbeRows, whole.data, whole.stride) == kProbeRows;
  sws_freeContext(one);
  if (!wholeOk) return Placement::Unusable;

  std::vector<Band> probe;
  for (int y0 = 0; y0 < kProbeRows; y0 += kBandAlign) {
    probe.push_back({makeScaler(kProbeRows), y0, y0 + kBandAlign});
    if (!probe.back().scaler) {
      freeScalers(probe);
      return Placement::Unusable;
    }
  }
  Placement found = Placement::Unusable;
  for (Placement candidate : {Placement::Exact, Placement::ChromaRows}) {
    std::memset(banded.data[0], 0xA5, static_cast<std::size_t>(banded.bytes));
    if (convertBands(probe, kProbeRows, source.data(), stride, banded.data, banded.stride,
                     candidate, false) &&
        std::memcmp(whole.data[0], banded.data[0], static_cast<std::size_t>(whole.bytes)) == 0) {
      found = candidate;
      break;
    }
  }
  freeScalers(probe);
  return found;
}

bool RgbToYuv::convertBands(const std::vector<Band>& bands, int height, const std::uint8_t* source,
                            int stride, std::uint8_t* const destination[4],
                            const int destinationStride[4], Placement placement,
                            bool parallel) const {
  // The source is only read: it is lent through a buffer marked read-only.
  LentFrame in;
  std::uint8_t* sourcePlanes[4] = {const_cast<std::uint8_t*>(source), nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {stride, 0, 0, 0};
  if (!in.lend(sourcePlanes, sourceStrides, width_, height, sourceFormat_, true)) return false;
  std::atomic<bool> ok{true};
  auto run = [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) {
      const Band& b = bands[static_cast<std::size_t>(i)];
      // Planes handed over where this scaler puts the band's rows.
      std::uint8_t* planes[4] = {};
      for (int p = 0; p < 4 && destination[p]; ++p) {
        const int shift = (p == 1 || p == 2) ? chromaShift_ : 0;
        const int move =
            placement == Placement::ChromaRows ? (b.y0 >> shift) - (b.y0 >> chromaShift_) : 0;
        planes[p] = destination[p] + static_cast<std::ptrdiff_t>(move) * destinationStride[p];
      }
      LentFrame out;
      if (!out.lend(planes, destinationStride, width_, height, destinationFormat_, false) ||
          sws_frame_start(b.scaler, out.frame, in.frame) < 0) {
        ok = false;
        continue;
      }
      if (sws_send_slice(b.scaler, 0, static_cast<unsigned>(height)) < 0 ||
          sws_receive_slice(b.scaler, static_cast<unsigned>(b.y0),
                            static_cast<unsigned>(b.y1 - b.y0)) < 0)
        ok = false;
      sws_frame_end(b.scaler);
    }
  };
  const auto count = static_cast<std::int64_t>(bands.size());
  if (parallel)
    core::parallelFor(count, 1, run);
  else
    run(0, count);
  return ok;
}

bool RgbToYuv::convert(const std::uint8_t* source, int stride, std::uint8_t* const destination[4],
                       const int destinationStride[4], int bands) {
  if (!whole_) return false;
  if (bands <= 0) bands = core::parallelThreadCount();
  bands = std::clamp(std::min(bands, height_ / kMinBandRows), 1, kMaxBands);
  // The scaler takes no last slice of an odd number of rows when the chroma
  // is vertically halved: such pictures go in one piece.
  if (height_ % (1 << chromaShift_) != 0) bands = 1;
  if (bands == 1 || !makeBands(bands)) {
    const std::uint8_t* planes[4] = {source, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    return sws_scale(whole_, planes, strides, 0, height_, destination, destinationStride) ==
           height_;
  }
  return convertBands(bands_, height_, source, stride, destination, destinationStride, placement_,
                      true);
}

} // namespace tarn::media::detail
