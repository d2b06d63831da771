// SVG text from outside: parsing and drawing finish within the fuzzer's time
// limit whatever the strokes ask for, and a drawn picture keeps to 4096
// pixels a side.
#include "fuzz_check.h"
#include "media/image.h"

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  media::VideoFrame frame;
  std::string error;
  if (!media::decodeImage(text, true, frame, &error)) {
    fuzz::check(error == "not a readable SVG", "an SVG refused for another reason");
    return 0;
  }
  fuzz::check(frame.width >= 1 && frame.height >= 1 && frame.width <= 4096 && frame.height <= 4096,
              "a drawn SVG outside 1 to 4096 pixels a side");
  fuzz::check(frame.pixels8.size() == std::size_t(frame.width) * std::size_t(frame.height) * 4,
              "pixels that do not match the size");
  return 0;
}
