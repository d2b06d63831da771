#include "media/rgb_to_yuv.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tarn::media::detail {

namespace {

// Band edges sit on multiples of this: whole chroma rows, and the same rows of
// the scaler's 8 × 8 dither pattern as in one piece.
constexpr int kBandAlign = 16;
// Rows converted on each side of a band and thrown away: more than the
// 2 : 1 bicubic chroma filter reaches (about 5 rows).
constexpr int kMargin = 16;
// Bands thinner than this cost more in set-up and margins than they save.
constexpr int kMinBandRows = 64;
constexpr int kMaxBands = 64;

} // namespace

RgbToYuv::~RgbToYuv() {
  freeBands();
  sws_freeContext(whole_);
}

void RgbToYuv::freeBands() {
  for (Band& b : bands_) {
    sws_freeContext(b.scaler);
    av_freep(&b.scratch[0]);
  }
  bands_.clear();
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
  freeBands();
  sws_freeContext(whole_);
  width_ = width;
  height_ = height;
  sourceFormat_ = sourceFormat;
  destinationFormat_ = destinationFormat;
  whole_ = makeScaler(height);
  return whole_ != nullptr;
}

bool RgbToYuv::makeBands(int count) {
  if (static_cast<int>(bands_.size()) == count) return true;
  freeBands();
  int rows = (height_ + count - 1) / count;
  rows = (rows + kBandAlign - 1) / kBandAlign * kBandAlign;
  for (int y0 = 0; y0 < height_; y0 += rows) {
    Band b;
    b.y0 = y0;
    b.y1 = std::min(height_, y0 + rows);
    b.sourceY0 = std::max(0, y0 - kMargin);
    const int sourceRows = std::min(height_, b.y1 + kMargin) - b.sourceY0;
    b.scaler = makeScaler(sourceRows);
    if (b.scaler && av_image_alloc(b.scratch, b.scratchStride, width_, sourceRows,
                                   static_cast<AVPixelFormat>(destinationFormat_), 64) < 0)
      b.scratch[0] = nullptr;
    bands_.push_back(b);
    if (!b.scaler || !b.scratch[0]) {
      freeBands();
      return false;
    }
  }
  return true;
}

bool RgbToYuv::convert(const std::uint8_t* source, int stride, std::uint8_t* const destination[4],
                       const int destinationStride[4], int bands) {
  if (!whole_) return false;
  const auto format = static_cast<AVPixelFormat>(destinationFormat_);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (bands <= 0) bands = core::parallelThreadCount();
  bands = std::clamp(std::min(bands, height_ / kMinBandRows), 1, kMaxBands);
  // With vertically halved chroma and an odd height, the chroma filter's step
  // is not exactly 2, so its taps differ from row to row: one piece only.
  if (!desc || height_ % (1 << desc->log2_chroma_h) != 0) bands = 1;
  if (bands == 1 || !makeBands(bands)) {
    const std::uint8_t* planes[4] = {source, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    return sws_scale(whole_, planes, strides, 0, height_, destination, destinationStride) ==
           height_;
  }

  int rowBytes[4] = {};
  if (av_image_fill_linesizes(rowBytes, format, width_) < 0) return false;
  const int planeCount = av_pix_fmt_count_planes(format);
  std::atomic<bool> ok{true};
  core::parallelFor(
      static_cast<std::int64_t>(bands_.size()), 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
          Band& b = bands_[static_cast<std::size_t>(i)];
          const int sourceRows = std::min(height_, b.y1 + kMargin) - b.sourceY0;
          const std::uint8_t* planes[4] = {
              source + static_cast<std::ptrdiff_t>(b.sourceY0) * stride, nullptr, nullptr, nullptr};
          const int strides[4] = {stride, 0, 0, 0};
          if (sws_scale(b.scaler, planes, strides, 0, sourceRows, b.scratch, b.scratchStride) !=
              sourceRows) {
            ok = false;
            continue;
          }
          for (int p = 0; p < planeCount; ++p) {
            const int shift = (p == 1 || p == 2) ? desc->log2_chroma_h : 0;
            const int rowEnd = -((-b.y1) >> shift); // rounded up
            const int skip = (b.y0 - b.sourceY0) >> shift;
            for (int y = b.y0 >> shift; y < rowEnd; ++y)
              std::memcpy(destination[p] + static_cast<std::ptrdiff_t>(y) * destinationStride[p],
                          b.scratch[p] + static_cast<std::ptrdiff_t>(y - (b.y0 >> shift) + skip) *
                                             b.scratchStride[p],
                          static_cast<std::size_t>(rowBytes[p]));
          }
        }
      });
  return ok;
}

} // namespace tarn::media::detail
