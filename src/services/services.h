#pragma once
// What the running program hands the libraries that draw, export and make
// proxies: the log, the clock, the font library and the row runner. `main`
// builds one record and installs it before any of them starts. Until then,
// and in tests, they get the process's own: the one log sink, the steady
// clock, the thread pool's rows, and no font library (its owner then keeps
// one of its own).
#include <functional>
#include <string_view>

namespace tarn::core {
class Clock;
}
namespace tarn::render {
class FontLibrary;
}

namespace tarn::services {

struct Services {
  // Receives a log line: the area that wrote it and its text.
  void (*log)(std::string_view area, std::string_view text) = nullptr;
  // Where time that decides behaviour is read; it outlives every user.
  const core::Clock* clock = nullptr;
  render::FontLibrary* fonts = nullptr;
  // Calls body over [0, count) in disjoint ranges of rows and returns when
  // all are done (the 2D library's row runner).
  std::function<void(int count, const std::function<void(int begin, int end)>& body)> rows;
};

// Puts the program's record in place, its empty members filled with the
// process's own. Once: a later call changes nothing and returns false, so
// whatever took the first record keeps what it was given.
bool installServices(Services services);

// The installed record, or the process's own when none was installed.
const Services& currentServices();

// The record with its empty members filled with the process's own.
Services completeServices(Services services);

} // namespace tarn::services
