#pragma once
// The scripts compiled into the package code at build time.
#include <string_view>

namespace tarn::pkg {

std::string_view acornSource();  // the parser, which defines the global `acorn`
std::string_view minifySource(); // defines the global `__minify`

} // namespace tarn::pkg
