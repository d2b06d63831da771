#pragma once
// FFmpeg's libraries are opened at the first call into them, not when the
// program starts: with their own dependencies they are over a hundred shared
// libraries, whose loading and set-up would otherwise come before the first
// window.
#include <string>

namespace tarn::media {

// Opens the codec libraries and binds every function this folder calls, once
// per process (later calls return the first answer at once). False, with the
// library or function that is missing in `error`, when they cannot be used.
// Calling it early (on a worker) spares the first media call the wait; a
// call into FFmpeg before it binds on the spot. The readers and writers ask
// it first and refuse with its reason when the libraries are missing.
bool loadCodecLibraries(std::string* error = nullptr);

} // namespace tarn::media
