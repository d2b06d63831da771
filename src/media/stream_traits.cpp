/*
 * Picks a libvpx decoder for VP8 and VP9 streams whose metadata marks alpha, and works out the
 * width a picture is shown at from its pixel shape. The pair sampleAspectOf writes has the form
 * shownWidth takes, where a zero or negative part means the shape is unknown.
 */
#include "media/stream_traits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cmath>
#include <cstdlib>

namespace tarn::media::detail {

bool streamCarriesAlpha(const AVStream& stream) {
  const AVDictionaryEntry* mode = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
  return mode && mode->value && std::atoi(mode->value) == 1;
}

const AVCodec* alphaDecoderFor(const AVStream& stream) {
  if (!stream.codecpar || !streamCarriesAlpha(stream)) return nullptr;
  switch (stream.codecpar->codec_id) {
  case AV_CODEC_ID_VP9:
    return avcodec_find_decoder_by_name("libvpx-vp9");
  case AV_CODEC_ID_VP8:
    return avcodec_find_decoder_by_name("libvpx");
  default:
    return nullptr;
  }
}

std::int32_t shownWidth(std::int32_t width, int sampleNum, int sampleDen, std::int32_t limit) {
  if (width <= 0 || sampleNum <= 0 || sampleDen <= 0 || sampleNum == sampleDen) return width;
  const double shape = static_cast<double>(sampleNum) / sampleDen;
  // Real footage stays within 1:4 and 4:1 (anamorphic lenses squeeze 2x);
  // a shape past that is damage, not a lens.
  if (!(shape >= 0.25 && shape <= 4.0)) return width;
  // 1440 stored pixels of shape 4:3 give 1920. Past `limit` the stored width comes back, not the
  // limit itself.
  const double shown = std::round(width * shape);
  if (shown < 1) return 1;
  return shown > limit ? width : static_cast<std::int32_t>(shown);
}

void sampleAspectOf(AVFormatContext* format, AVStream* stream, int& num, int& den) {
  const AVRational shape = av_guess_sample_aspect_ratio(format, stream, nullptr);
  num = shape.num;
  den = shape.den;
}

} // namespace tarn::media::detail
