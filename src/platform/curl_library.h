#pragma once
// libcurl is opened at the first request, not when the program starts: with
// its own dependencies (TLS, name lookup, directory and shell protocols) it
// is a few dozen shared libraries whose loading came before the window.
#include <string>

namespace tarn::platform {

// Opens libcurl and binds every function the requests call, once per
// process; false with the reason in `error` when it cannot be used.
bool loadCurl(std::string* error = nullptr);

} // namespace tarn::platform
