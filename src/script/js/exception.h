#pragma once
// What a script threw, as its context keeps it for the caller.
#include <string>

namespace tarn::js {

struct Exception {
  std::string text; // "Name: message" for error objects, else the value's text
  bool isError = false;
  std::string stack; // the error's stack text ("fn@file:line:col" lines)
};

} // namespace tarn::js
