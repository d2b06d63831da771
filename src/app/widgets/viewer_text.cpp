/*
 * Turns frame rates, frame numbers and playback states into the short strings the viewer shows,
 * keeping no state between calls. Both functions that take a rate as a fraction fall back to 30
 * when its denominator is zero.
 */
#include "app/widgets/viewer_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarn::app {

std::string frameRateText(std::int32_t num, std::int32_t den) {
  const double rate = den != 0 ? double(num) / double(den) : 30.0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", rate);
  std::string text = buffer;
  // Zeros are cut only when there is a decimal point, since a plain 100 would shrink to 1; 25/2
  // goes from 12.500 to 12.5.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0')
      text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

std::string timecodeText(std::int64_t frame, std::int32_t num, std::int32_t den) {
  const double rate = den != 0 ? double(num) / double(den) : 30.0;
  // Rates are bounded by what a composition allows; the clamp keeps a damaged
  // one from overflowing the conversion.
  const double rounded = std::isfinite(rate) ? std::round(std::clamp(rate, 1.0, 1e6)) : 1.0;
  const std::int64_t r = std::max<std::int64_t>(1, static_cast<std::int64_t>(rounded));
  // At 30000/1001 r is 30, so frame 3725 gives s = 124 and reads 00:02:04:05.
  const std::int64_t s = frame / r;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld:%02lld",
                static_cast<long long>(s / 3600), static_cast<long long>(s / 60 - (s / 3600) * 60),
                static_cast<long long>(s % 60), static_cast<long long>(frame % r));
  return buffer;
}

StatusChip statusChip(std::int32_t kind, double fps, float progress, const std::string& rateText,
                      std::uint32_t tertiary) {
  constexpr std::uint32_t kGreen = 0xff2fc977, kAmber = 0xfff2a93b;
  char buffer[96];
  switch (kind) {
  case 2:
    std::snprintf(buffer, sizeof buffer, "Realtime · %.0f fps", fps);
    return {buffer, kGreen};
  case 3:
    std::snprintf(buffer, sizeof buffer, "%.1f fps · Not Realtime", fps);
    return {buffer, kAmber};
  case 5:
    std::snprintf(buffer, sizeof buffer, "Cached · %s", rateText.c_str());
    return {buffer, kGreen};
  case 1:
  case 4:
    // progress is a fraction, so 0.42 reads as 42 %; snprintf cuts a rateText too long for the
    // buffer.
    std::snprintf(buffer, sizeof buffer, "Caching %.0f %% · %s", double(progress) * 100.0,
                  rateText.c_str());
    return {buffer, tertiary};
  default:
    // Other kinds show the bare rate with the quiet dot.
    return {rateText, tertiary};
  }
}

} // namespace tarn::app
