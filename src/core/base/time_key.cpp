#include "core/base/time_key.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tarn::core {

std::string timeKey(double seconds) {
  std::string key = "@time:";
  if (std::isnan(seconds)) return key + (std::signbit(seconds) ? "-nan" : "+nan");
  if (std::isinf(seconds)) return key + (seconds < 0 ? "-inf" : "+inf");
  key += std::signbit(seconds) ? '-' : '+';
  // Fixed notation of the largest doubles runs to 309 digits: grow the
  // buffer until the text fits rather than trusting any fixed size.
  std::string digits(64, '\0');
  while (true) {
    const auto res = std::to_chars(digits.data(), digits.data() + digits.size(), std::fabs(seconds),
                                   std::chars_format::fixed, 6);
    if (res.ec == std::errc()) {
      digits.resize(std::size_t(res.ptr - digits.data()));
      break;
    }
    digits.resize(digits.size() * 2);
  }
  return key + digits;
}

} // namespace tarn::core
