#pragma once
// The conversion to straight RGBA shared by the reader and yuvToRgba.
#include "media/video.h"

#include <cstdint>
#include <string>

struct SwsContext;

namespace tarn::media::detail {

struct ScaleSource {
  int pixelFormat = -1; // an FFmpeg pixel format
  int width = 0;
  int height = 0;
  const std::uint8_t* const* data = nullptr;
  const int* linesize = nullptr;
  int colorSpace = 0; // an FFmpeg colour space, already resolved from "unspecified"
  bool fullRange = false;
  int outWidth = 0; // the width of the converted picture; 0: the source's
};

// Converts into out.pixels8 (or out.pixels16 when deep), emptying the other
// stores. `scaler` is reused when it fits and replaced otherwise. Without
// keepAlpha every alpha value becomes opaque.
bool scaleToRgba(SwsContext** scaler, const ScaleSource& source, bool deep, bool keepAlpha,
                 VideoFrame& out, std::string* error);

// The colour space an unspecified one stands for: SD pictures are BT.601.
int resolveColorSpace(int colorSpace, int height);
// The YCbCr matrix number of a colour space (601, 709 or 2020).
int matrixOfColorSpace(int colorSpace, int height);

} // namespace tarn::media::detail
