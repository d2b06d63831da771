#pragma once
// The scripts compiled into the program at build time.
#include <string_view>

namespace tarn::expr {

std::string_view acornSource();   // the parser, which defines the global `acorn`
std::string_view runtimeSource(); // the expression runtime

} // namespace tarn::expr
