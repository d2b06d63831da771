#pragma once
// Photos as a phone stores them, made in the tests: a grey JPEG written by
// the library that reads it, and the EXIF segment that tells a reader to
// turn it.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarn::media::testing {

// A JPEG made by the library that reads it, from samples of the given
// colour space, row by row.
inline std::string encodeJpeg(int width, int height, J_COLOR_SPACE space, int components,
                              const std::vector<std::uint8_t>& samples, bool progressive = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 98, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPROW>(samples.data() + static_cast<std::size_t>(info.next_scanline) *
                                                          static_cast<std::size_t>(width) *
                                                          static_cast<std::size_t>(components));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A grey JPEG of width × height samples, row by row.
inline std::string greyJpeg(int width, int height, const std::vector<std::uint8_t>& samples) {
  return encodeJpeg(width, height, JCS_GRAYSCALE, 1, samples);
}

inline void put16(std::string& out, unsigned v, bool big) {
  out += static_cast<char>(big ? v >> 8 : v & 0xff);
  out += static_cast<char>(big ? v & 0xff : v >> 8);
}

inline void put32(std::string& out, std::uint32_t v, bool big) {
  put16(out, big ? v >> 16 : v & 0xffff, big);
  put16(out, big ? v & 0xffff : v >> 16, big);
}

// An EXIF APP1 segment whose first directory holds one entry: the tag with
// this type and value (by default the orientation, 6 for a phone held
// upright).
inline std::string exifSegment(unsigned value, bool big, unsigned tag = 0x0112, unsigned type = 3) {
  std::string tiff = big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  put32(tiff, 8, big); // the first directory follows the header
  put16(tiff, 1, big);
  put16(tiff, tag, big);
  put16(tiff, type, big);
  put32(tiff, 1, big);
  put16(tiff, value, big);
  put16(tiff, 0, big);
  put32(tiff, 0, big); // no next directory
  const std::string content = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xff\xe1";
  put16(segment, static_cast<unsigned>(content.size() + 2), true);
  return segment + content;
}

// The JPEG with these segments placed right after its start marker.
inline std::string withSegments(const std::string& jpeg, const std::string& segments) {
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

} // namespace tarn::media::testing
