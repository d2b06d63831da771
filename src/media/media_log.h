#pragma once
// Where the media libraries' own messages go: FFmpeg's and its encoders'
// warnings and errors, one line each ("h264: error while decoding …"), never
// standard error behind the program's back.
#include <functional>
#include <string_view>

namespace tarn::media {

using MediaLogSink = std::function<void(std::string_view line)>;

// Makes `sink` receive every line from now on and returns the one it
// replaces; an empty sink restores standard error ("media: line").
MediaLogSink setMediaLogSink(MediaLogSink sink);

// Takes FFmpeg's messages over; done by every media entry point, so callers
// need not.
void routeLibraryMessages();

} // namespace tarn::media
