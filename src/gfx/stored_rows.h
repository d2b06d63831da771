#pragma once
// Rows of interface surfaces (8-bit values blended as stored): one colour
// laid over a row of pixels in a single pass, without widening the row to
// floats first.
#include <cstddef>
#include <cstdint>

namespace tarn::gfx {

// Lays a premultiplied colour (0..1, in the pixels' own channel order, alpha
// last) over n 4-byte pixels, each let in by its coverage (null: all 1).
// `source` replaces what lies below (the Src blend) instead of covering it
// (SrcOver). Colour and coverage are taken to 8 bits first and the blend is
// worked in integers, rounded to nearest: a colour fully covering a pixel
// stores exactly its own bytes.
void blendSolidStoredRow(std::uint8_t* pixels, int n, const float colour[4], const float* coverage,
                         bool source);

// The same with coverage as bytes (0..255, a mask's row); blocks of pixels
// the mask leaves uncovered are skipped.
void blendSolidStoredMaskRow(std::uint8_t* pixels, int n, const float colour[4],
                             const std::uint8_t* coverage, bool source);

// The same over `rows` rows `stride` bytes apart, each under its own row of
// coverage bytes, `coverageStride` apart (a mask laid down whole).
void blendSolidStoredMaskRows(std::uint8_t* pixels, std::size_t stride, int rows, int n,
                              const float colour[4], const std::uint8_t* coverage,
                              std::size_t coverageStride, bool source);

// The same over `rows` rows `stride` bytes apart, each with the same
// coverage (null: all 1): the middle rows of a rectangle in one call.
void blendSolidStoredRows(std::uint8_t* pixels, std::size_t stride, int rows, int n,
                          const float colour[4], const std::uint8_t* coverage, bool source);

// Lays n premultiplied pixels of an interface image (stored values, the
// same channel order) over n pixels, each let in by its coverage (null: all
// 1): an opaque pixel fully covering is copied as it is. `source` replaces
// what lies below (Src) instead of covering it (SrcOver).
void blendImageStoredRow(std::uint8_t* pixels, const std::uint8_t* image, int n,
                         const float* coverage, bool source);

// The same, all 1, over `rows` rows `stride` bytes apart from image rows
// `imageStride` apart (a small picture laid down whole).
void blendImageStoredRows(std::uint8_t* pixels, std::size_t stride, const std::uint8_t* image,
                          std::size_t imageStride, int rows, int n, bool source);

} // namespace tarn::gfx
