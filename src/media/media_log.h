#pragma once
// FFmpeg's and its encoders' warnings and errors go through the program's one
// log ("media: h264: error while decoding …"), never to standard error behind
// the program's back.

namespace tarn::media {

// Takes FFmpeg's messages over; done by every media entry point, so callers
// need not.
void routeLibraryMessages();

} // namespace tarn::media
