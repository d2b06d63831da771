#pragma once
// The orientation a camera records in a JPEG file's EXIF segment.
#include "media/orientation.h"

#include <cstddef>
#include <cstdint>

namespace tarn::media::detail {

// The orientation tag (1 to 8) of an APP1 segment's content (from "Exif\0\0"
// on), or 1 when the segment holds none or is damaged.
int exifOrientation(const std::uint8_t* data, std::size_t size);

// How a picture stored under an EXIF orientation is turned for display;
// upright for 1 and for values outside 1 to 8.
Orientation orientationOfExif(int value);

} // namespace tarn::media::detail
