// Tracker data text: every reader takes any text; decoded data encodes and
// decodes to the same text.
#include "core/model/tracker_data.h"
#include "fuzz_check.h"

#include <cmath>
#include <limits>

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const core::TrackHeader header = core::parseTrackHeader(text);
  (void)core::trackReferenceFrame(text);
  (void)core::hasTrackedSample(text);
  // The reference frame comes from the input itself, and the largest 64-bit value leaves a reader
  // no room to add to the frame.
  for (std::int64_t frame : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{3},
                             header.referenceFrame, std::numeric_limits<std::int64_t>::max()}) {
    (void)core::rawTrackSample(text, frame);
    (void)core::trackSampleAt(text, frame, 0.5, 50);
    (void)core::trackSampleAt(text, frame, std::nan(""), 1e300);
  }
  // The count also comes from the text, so smoothing runs only for a valid header that claims
  // fewer than 64.
  if (header.valid && header.count < 64)
    (void)core::smoothedTrackSample(text, header, 2.0, header.referenceFrame);
  // The input need not be in the encoder's own form, so the first encoding is compared with the
  // second, not with the input.
  const std::string once = core::encodeTrackData(core::decodeTrackData(text));
  fuzz::check(core::encodeTrackData(core::decodeTrackData(once)) == once,
              "tracker data does not read back");
  return 0;
}
