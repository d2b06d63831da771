// Gradient text: every stop that reads is written and read back; sampling
// anywhere (NaN included) stays inside the stop list.
#include "core/model/gradient.h"
#include "fuzz_check.h"

#include <cmath>
#include <limits>

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto stops = core::parseGradient(fuzz::text(data, size));
  fuzz::check(!stops.empty() && stops.size() <= core::kMaxGradientStops, "stop count out of range");
  const std::string once = core::gradientToText(stops);
  const auto back = core::parseGradient(once);
  fuzz::check(back.size() == stops.size(), "a written stop does not read back");
  fuzz::check(core::gradientToText(back) == once, "gradient text changes on a second write");
  for (double x :
       {-1.0, 0.0, 0.3, 0.5, 1.0, 2.0, std::nan(""), std::numeric_limits<double>::infinity()})
    for (auto space : {core::GradientSpace::RGB, core::GradientSpace::HSL, core::GradientSpace::HSV,
                       core::GradientSpace::Lab})
      (void)core::sampleGradient(stops, x, space);
  return 0;
}
