#pragma once
// The interface's drawing caches (PaintCaches) keep the coverage a steady
// frame repaints (glyphs, composed lines, panel shapes, shadows; kept
// outlines and clips live in the canvas's shape cache, under its own limits).
// Each is bounded in bytes as well as in entries: window-sized shapes and
// large glyphs would otherwise let a count alone hold gigabytes. A cache
// that a new entry would take past its bound is emptied whole, as it is at
// its entry count, and an entry larger than a quarter of the bound is drawn
// without being kept.
#include <cstddef>

namespace tarn::ui {

inline constexpr std::size_t kGlyphCacheBytes = std::size_t{8} << 20;
inline constexpr std::size_t kLineCacheBytes = std::size_t{16} << 20;
inline constexpr std::size_t kShapeCacheBytes = std::size_t{32} << 20;
inline constexpr std::size_t kShadowCacheBytes = std::size_t{16} << 20;

} // namespace tarn::ui
