#pragma once
// What a script threw, as its context keeps it for the caller.
#include <string>

namespace tarn::js {

struct Exception {
  std::string text; // "Name: message" for error objects, else the value's text
  bool isError = false;
  std::string stack; // the error's stack text ("fn@file:line:col" lines)
  // Where the engine placed the error: for a script that does not compile
  // (whose stack is empty) the place of the fault, for a thrown error the
  // place where it was made. Empty and 0 when unknown or not an error.
  std::string fileName;
  int line = 0;
  int column = 0; // 1-based; 0 when unknown
};

} // namespace tarn::js
