// Number text: a text that reads as a number is exactly one number, and its
// shortest form reads back to it.
#include "core/base/numeric.h"
#include "fuzz_check.h"

#include <cmath>

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  if (const auto v = core::parseNumber(text)) {
    fuzz::check(text.find("+-") == std::string_view::npos, "two signs read as a number");
    if (std::isfinite(*v))
      fuzz::check(core::parseNumber(core::formatNumber(*v)) == *v, "number does not read back");
  }
  if (const auto i = core::parseInt(text)) {
    fuzz::check(text.find("+-") == std::string_view::npos, "two signs read as an integer");
    fuzz::check(core::parseInt(core::formatInt(*i)) == *i, "integer does not read back");
  }
  return 0;
}
