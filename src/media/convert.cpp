/*
 * Converts pictures between planar YUV and interleaved RGBA with swscale, at 8 or 16 bits per RGBA
 * channel. Towards RGBA, yuvToRgba checks its planes, wraps them in a ScaleSource and hands them
 * to scaleToRgba, which sizes the output and runs the scaler. The scaler context belongs to the
 * caller, who may pass it in again for the next picture. rgbaToYuv goes the other way with a
 * context of its own and takes fully opaque pictures. Colour spaces and matrix numbers (601, 709,
 * 2020) are mapped onto each other so that both directions tell swscale which coefficients to use.
 */
#include "media/convert.h"

#include "media/ff_common.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace tarn::media::detail {

// The limit is on the height alone: an untagged picture of 576 rows resolves to SMPTE170M, one of
// 720 rows to BT709. A tagged space passes through whatever the height.
int resolveColorSpace(int colorSpace, int height) {
  if (colorSpace == AVCOL_SPC_UNSPECIFIED)
    return height < 720 ? AVCOL_SPC_SMPTE170M : AVCOL_SPC_BT709;
  return colorSpace;
}

// Resolving first means an untagged 480-row picture gives 601 and an untagged 1080-row one 709.
// Spaces without a case of their own also count as 709.
int matrixOfColorSpace(int colorSpace, int height) {
  switch (resolveColorSpace(colorSpace, height)) {
  case AVCOL_SPC_BT470BG:
  case AVCOL_SPC_SMPTE170M:
    return 601;
  case AVCOL_SPC_BT2020_NCL:
  case AVCOL_SPC_BT2020_CL:
    return 2020;
  default:
    return 709;
  }
}

bool scaleToRgba(SwsContext** scaler, const ScaleSource& source, bool deep, bool keepAlpha,
                 VideoFrame& out, std::string* error) {
  const AVPixelFormat target = deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
  const int width = source.outWidth > 0 ? source.outWidth : source.width;
  *scaler = sws_getCachedContext(
      *scaler, source.width, source.height, static_cast<AVPixelFormat>(source.pixelFormat), width,
      source.height, target, SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr, nullptr,
      nullptr);
  // swscale frees a context that does not fit before making the new one, so after a failure
  // *scaler is null and the caller has no stale pointer to free.
  if (!*scaler) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(source.pixelFormat));
    setError(error, std::string("cannot convert from ") + (name ? name : "this pixel format"));
    return false;
  }
  // Set on every call, since a cached context is matched by size, format and flags, not by matrix
  // or range: a reused one would keep the previous picture's colours. The RGB side is full range;
  // 1 << 16 is 1.0 in 16.16 fixed point, for neutral contrast and saturation.
  sws_setColorspaceDetails(*scaler, sws_getCoefficients(source.colorSpace),
                           source.fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);
  // Counts channel samples, not pixels or bytes: 1920 x 1080 gives 8,294,400. The cast comes first
  // so that the product is not formed in int.
  const std::size_t count = static_cast<std::size_t>(width) * source.height * 4;
  out.width = width;
  out.height = source.height;
  out.planes.reset();
  std::uint8_t* destination[4] = {};
  int stride[4] = {};
  if (deep) {
    out.pixels8.clear();
    out.pixels16.resize(count);
    destination[0] = reinterpret_cast<std::uint8_t*>(out.pixels16.data());
    // Strides are in bytes: four channels of two bytes each make 8 per pixel.
    stride[0] = width * 8;
  } else {
    out.pixels16.clear();
    out.pixels8.resize(count);
    destination[0] = out.pixels8.data();
    stride[0] = width * 4;
  }
  sws_scale(*scaler, source.data, source.linesize, 0, source.height, destination, stride);
  if (!keepAlpha) {
    if (deep)
      for (std::size_t i = 3; i < count; i += 4)
        out.pixels16[i] = 65535;
    else
      for (std::size_t i = 3; i < count; i += 4)
        out.pixels8[i] = 255;
  }
  return true;
}

} // namespace tarn::media::detail

namespace tarn::media {

using detail::setError;

namespace {

int colorSpaceOfMatrix(int matrix) {
  if (matrix == 601) return AVCOL_SPC_SMPTE170M;
  if (matrix == 2020) return AVCOL_SPC_BT2020_NCL;
  return AVCOL_SPC_BT709;
}

// The pitch limit is what lets yuvToRgba narrow each pitch to int without changing its value.
bool planesHold(const YuvPlanes& planes, int count) {
  for (int i = 0; i < count; ++i)
    // The scaler takes a row pitch as an int.
    if (!planes.holdsPlane(i) || planes.plane(i).pitch > 0x7fffffff) return false;
  return true;
}

} // namespace

bool yuvToRgba(const YuvPlanes& planes, VideoFrame& out, std::string* error) {
  const PlanarFormat* row =
      findPlanarFormat(planes.chromaShiftX, planes.chromaShiftY, planes.bits, planes.alpha);
  const int count = planes.alpha ? 4 : 3;
  // Short planes would be read past their end by the scaler.
  if (!row || planes.width <= 0 || planes.height <= 0 || !planesHold(planes, count)) {
    setError(error, "not a planar YUV format");
    return false;
  }
  const std::uint8_t* data[4] = {};
  int linesize[4] = {};
  for (int i = 0; i < count; ++i) {
    const PlaneView plane = planes.plane(i);
    data[i] = plane.data;
    linesize[i] = static_cast<int>(plane.pitch);
  }
  detail::ScaleSource source;
  source.pixelFormat = av_get_pix_fmt(row->pixelFormat);
  source.width = planes.width;
  source.height = planes.height;
  source.data = data;
  source.linesize = linesize;
  source.colorSpace = colorSpaceOfMatrix(planes.matrix);
  source.fullRange = planes.fullRange;
  SwsContext* scaler = nullptr;
  // Planes of more than 8 bits fill pixels16, so 10-bit input comes out as 16-bit RGBA. outWidth
  // stays 0, which keeps the width.
  bool ok = detail::scaleToRgba(&scaler, source, planes.bits > 8, planes.alpha, out, error);
  sws_freeContext(scaler);
  return ok;
}

bool rgbaToYuv(const VideoFrame& picture, std::int32_t chromaShiftX, std::int32_t chromaShiftY,
               YuvPlanes& out, std::string* error) {
  const bool deep = !picture.pixels16.empty();
  // Negative sides are raised to 0 before the cast, which would otherwise turn them into huge
  // sizes.
  const std::size_t count = static_cast<std::size_t>(std::max(picture.width, 0)) *
                            static_cast<std::size_t>(std::max(picture.height, 0)) * 4;
  const std::size_t have = deep ? picture.pixels16.size() : picture.pixels8.size();
  if (picture.width <= 0 || picture.height <= 0 || have != count) {
    setError(error, "no picture");
    return false;
  }
  for (std::size_t i = 3; i < count; i += 4) {
    // The planes made here carry no alpha, so a single pixel that is not fully opaque refuses the
    // picture. This return leaves `error` untouched.
    if (deep ? picture.pixels16[i] != 65535 : picture.pixels8[i] != 255) return false;
  }
  YuvPlanes planes;
  planes.width = picture.width;
  planes.height = picture.height;
  // A shift of 2 or more becomes 1, so chroma is at most halved in each direction.
  planes.chromaShiftX = std::clamp(chromaShiftX, 0, 1);
  planes.chromaShiftY = std::clamp(chromaShiftY, 0, 1);
  // 16-bit samples are stored as 12-bit ones, each still taking two bytes.
  planes.bits = deep ? 12 : 8;
  planes.alpha = false;
  planes.matrix = 709;
  planes.fullRange = true;
  const PlanarFormat* row =
      findPlanarFormat(planes.chromaShiftX, planes.chromaShiftY, planes.bits, false);
  if (!row) {
    setError(error, "no planar format for that");
    return false;
  }
  const AVPixelFormat source = deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
  SwsContext* scaler = sws_getContext(planes.width, planes.height, source, planes.width,
                                      planes.height, av_get_pix_fmt(row->pixelFormat),
                                      SWS_BICUBIC | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND, nullptr,
                                      nullptr, nullptr);
  if (!scaler) {
    setError(error, "swscale");
    return false;
  }
  // The target coefficients and range must agree with the matrix (709) and fullRange recorded in
  // the planes above, or a later conversion back would shift the colours.
  sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           sws_getCoefficients(SWS_CS_ITU709), 1, 0, 1 << 16, 1 << 16);
  const std::size_t luma = static_cast<std::size_t>(planes.width) * planes.height;
  const std::size_t chroma = static_cast<std::size_t>(planes.chromaWidth()) * planes.chromaHeight();
  const int bytes = deep ? 2 : 1;
  std::uint8_t* destination[4] = {};
  int stride[4] = {};
  for (int i = 0; i < 3; ++i) {
    const bool isChroma = i > 0;
    if (deep) {
      planes.planes16[i].resize(isChroma ? chroma : luma);
      destination[i] = reinterpret_cast<std::uint8_t*>(planes.planes16[i].data());
    } else {
      planes.planes8[i].resize(isChroma ? chroma : luma);
      destination[i] = planes.planes8[i].data();
    }
    // The stores are sized in samples but strides count bytes: a row of 960 deep chroma samples
    // has a stride of 1920.
    stride[i] = (isChroma ? planes.chromaWidth() : planes.width) * bytes;
  }
  const std::uint8_t* sourceData[4] = {
      deep ? reinterpret_cast<const std::uint8_t*>(picture.pixels16.data())
           : picture.pixels8.data(),
      nullptr, nullptr, nullptr};
  const int sourceStride[4] = {picture.width * 4 * bytes, 0, 0, 0};
  sws_scale(scaler, sourceData, sourceStride, 0, planes.height, destination, stride);
  sws_freeContext(scaler);
  // Assigned last, so every refusal above leaves the caller's planes as they were.
  out = std::move(planes);
  return true;
}

} // namespace tarn::media
