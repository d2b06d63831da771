#pragma once
// The native plug-ins' part of the program's start: settings, the libraries
// of the run, and the summary line of the log.
#include <functional>
#include <string>
#include <string_view>

namespace tarn::qlx {

struct StartUp {
  std::string dataDir;    // the application's data folder, ending in a separator
  std::string productDir; // the product's folder in the user's documents, ending in a separator
  std::function<double()> now; // seconds
  std::function<void(std::string_view)> log;
};

// Does nothing at all when TARN_NO_QLX is set. Returns whether it ran.
bool startUp(const StartUp& start);

// Developer Mode as the window's layout file stores it.
bool developerModeIn(const std::string& layoutText);

} // namespace tarn::qlx
