#include "media/exif.h"

#include <cstring>

namespace tarn::media::detail {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// The TIFF block after the "Exif\0\0" mark, read in its own byte order.
struct Tiff {
  const std::uint8_t* data;
  std::size_t size;
  bool bigEndian;

  bool has(std::size_t at, std::size_t count) const { return at <= size && count <= size - at; }
  std::uint16_t u16(std::size_t at) const {
    return bigEndian ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                     : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
  }
  std::uint32_t u32(std::size_t at) const {
    return bigEndian ? std::uint32_t{u16(at)} << 16 | u16(at + 2)
                     : std::uint32_t{u16(at + 2)} << 16 | u16(at);
  }
};

} // namespace

int exifOrientation(const std::uint8_t* data, std::size_t size) {
  if (!data || size < 6 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  Tiff tiff{data + 6, size - 6, false};
  if (!tiff.has(0, 8)) return 1;
  if (std::memcmp(tiff.data, "MM\0*", 4) == 0)
    tiff.bigEndian = true;
  else if (std::memcmp(tiff.data, "II*\0", 4) != 0)
    return 1;
  // Only the first directory describes the main picture; the tag lies there.
  const std::uint32_t directory = tiff.u32(4);
  if (!tiff.has(directory, 2)) return 1;
  const std::uint16_t entries = tiff.u16(directory);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t at = directory + 2 + std::size_t{12} * i;
    if (!tiff.has(at, 12)) return 1;
    if (tiff.u16(at) != kOrientationTag) continue;
    if (tiff.u16(at + 2) != kShortType || tiff.u32(at + 4) < 1) return 1;
    const int value = tiff.u16(at + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

Orientation orientationOfExif(int value) {
  // Display pixel (X, Y) shows stored pixel (x, y), as Orientation describes.
  switch (value) {
  case 2: // mirrored left to right
    return {false, true, false};
  case 3: // turned half round
    return {false, true, true};
  case 4: // mirrored top to bottom
    return {false, false, true};
  case 5: // mirrored along the main diagonal
    return {true, false, false};
  case 6: // stored a quarter turn anticlockwise: shown turned clockwise
    return {true, false, true};
  case 7: // mirrored along the other diagonal
    return {true, true, true};
  case 8: // stored a quarter turn clockwise: shown turned anticlockwise
    return {true, true, false};
  default:
    return {};
  }
}

} // namespace tarn::media::detail
