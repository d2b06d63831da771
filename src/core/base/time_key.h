#pragma once
// The key under which an effect finds its layer drawn at a time offset.
#include <string>

namespace tarn::core {

// "@time:" followed by the offset in seconds with an explicit sign and six
// decimals ("@time:+1.500000"). Any offset gives its full text, however long.
std::string timeKey(double seconds);

} // namespace tarn::core
