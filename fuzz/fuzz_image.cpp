// Raster pictures from outside: whatever decodes has the size its pixels
// say, within the cap, and a failure always says why.
#include "core/base/log.h"
#include "fuzz_check.h"
#include "media/image.h"
#include "media/raster.h"

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static's initialiser runs once per process, so the empty log sink is in place before the
  // first decode and stays for later inputs.
  static const bool quiet = (core::setLogOutput([](std::string_view, std::string_view) {}), true);
  (void)quiet;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  media::VideoFrame frame;
  std::string error;
  if (!media::decodeImage(bytes, false, frame, &error)) {
    fuzz::check(!error.empty(), "a refused picture without a reason");
    // Frame and error start empty for each input, so pixels found here can only come from this
    // decode.
    fuzz::check(frame.pixels8.empty(), "a refused picture left pixels");
    return 0;
  }
  fuzz::check(frame.width >= 1 && frame.height >= 1, "a picture without pixels");
  fuzz::check(frame.width <= media::kMaxImageSide && frame.height <= media::kMaxImageSide,
              "a picture over the side limit");
  // Four bytes a pixel: a 3 by 2 picture must hold 24. Each side is widened first, so the product
  // is not formed in int.
  fuzz::check(frame.pixels8.size() == std::size_t(frame.width) * std::size_t(frame.height) * 4,
              "pixels that do not match the size");
  int width = 0, height = 0;
  // The probe gets the same raw bytes, so its answer is held against what decoding produced.
  const media::RasterResult probed = media::rasterSize(data, size, width, height);
  fuzz::check(probed.ok && width == frame.width && height == frame.height,
              "the size probe disagrees with the decoded picture");
  return 0;
}
