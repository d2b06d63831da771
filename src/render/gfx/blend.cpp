/*
 * Supplies the row functions that combine source and destination pixels, and wraps them as
 * shareable blenders. Fixed modes are template instances built once into a table, which
 * modeBlender indexes. Other blends are looked up by name in a mutex-guarded registry that starts
 * with four built-in entries and can be extended while running. A named blender is made afresh on
 * each request and carries its own uniforms.
 */
#include "render/gfx/blend.h"

#include "render/gfx/blend_rows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace tarn::gfx {

namespace {

// Works on premultiplied RGBA, so alpha goes through the same formula as the colours. The mode is
// settled at compile time, keeping the choice out of the pixel loop.
template <BlendMode M>
void porterDuffRow(std::span<const float>, const float* src, const float* dst, float* out, int n) {
  // Modes that keep one side whole are a copy of it.
  if constexpr (M == BlendMode::Src || M == BlendMode::Dst) {
    const float* from = M == BlendMode::Src ? src : dst;
    if (n > 0 && out != from)
      std::memmove(out, from, static_cast<std::size_t>(n) * 4 * sizeof(float));
    return;
  }
  for (int i = 0; i < n * 4; i += 4) {
    // Both alphas are read before the pixel is written, so out may be the same row as src or dst.
    const float sa = src[i + 3], da = dst[i + 3];
    for (int c = 0; c < 4; ++c) {
      const float s = src[i + c], d = dst[i + c];
      float r;
      if constexpr (M == BlendMode::Src)
        r = s;
      else if constexpr (M == BlendMode::SrcOver)
        r = s + d * (1 - sa);
      else if constexpr (M == BlendMode::SrcIn)
        r = s * da;
      else if constexpr (M == BlendMode::DstIn)
        r = d * sa;
      else if constexpr (M == BlendMode::DstOut)
        r = d * (1 - sa);
      else if constexpr (M == BlendMode::DstOver)
        r = d + s * (1 - da);
      else if constexpr (M == BlendMode::Plus)
        r = std::min(s + d, 1.0f);
      else if constexpr (M == BlendMode::Screen)
        r = s + d - s * d;
      else if constexpr (M == BlendMode::Dst)
        r = d;
      else
        r = s * d;
      out[i + c] = r;
    }
  }
}

BlendRowFn porterDuffFn(BlendMode m) {
  switch (m) {
  case BlendMode::Src:
    return porterDuffRow<BlendMode::Src>;
  case BlendMode::SrcOver:
    return porterDuffRow<BlendMode::SrcOver>;
  case BlendMode::SrcIn:
    return porterDuffRow<BlendMode::SrcIn>;
  case BlendMode::DstIn:
    return porterDuffRow<BlendMode::DstIn>;
  case BlendMode::DstOut:
    return porterDuffRow<BlendMode::DstOut>;
  case BlendMode::DstOver:
    return porterDuffRow<BlendMode::DstOver>;
  case BlendMode::Plus:
    return porterDuffRow<BlendMode::Plus>;
  case BlendMode::Screen:
    return porterDuffRow<BlendMode::Screen>;
  case BlendMode::Dst:
    return porterDuffRow<BlendMode::Dst>;
  case BlendMode::Modulate:
    return porterDuffRow<BlendMode::Modulate>;
  }
  return porterDuffRow<BlendMode::SrcOver>;
}

// The built-in names are part of the initialiser, so they are present before the first lookup. The
// transparent comparator lets find take a string_view without building a string.
struct Registry {
  std::mutex mutex;
  std::map<std::string, BlendRowFn, std::less<>> functions{
      {"blend modes", rows::blendModes},
      {"behind", rows::behind},
      {"cross-fade", rows::crossFade},
      {"max-alpha", rows::maxAlpha},
  };
};

Registry& registry() {
  static Registry r;
  return r;
}

} // namespace

// The table relies on enumerator values running from 0 to 9; any other value gets entry 1. A
// further mode needs both a larger array and a case in porterDuffFn.
BlenderRef modeBlender(BlendMode mode) {
  static const std::array<BlenderRef, 10> blenders = [] {
    std::array<BlenderRef, 10> all;
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i] = std::make_shared<const Blender>("mode", porterDuffFn(static_cast<BlendMode>(i)),
                                               std::vector<float>{});
    return all;
  }();
  const auto index = static_cast<std::size_t>(mode);
  return index < blenders.size() ? blenders[index] : blenders[1];
}

// A null function is ignored and a known name is replaced. Blenders made earlier were given the
// previous function.
void registerBlender(std::string_view name, BlendRowFn fn) {
  if (!fn) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.functions.insert_or_assign(std::string(name), fn);
}

// Returns null for an unknown name. The uniforms are copied, so the caller's span may be
// temporary.
BlenderRef makeBlender(std::string_view name, std::span<const float> uniforms) {
  Registry& r = registry();
  BlendRowFn fn = nullptr;
  {
    std::lock_guard lock(r.mutex);
    const auto it = r.functions.find(name);
    if (it == r.functions.end()) return nullptr;
    fn = it->second;
  }
  return std::make_shared<const Blender>(std::string(name), fn,
                                         std::vector<float>(uniforms.begin(), uniforms.end()));
}

} // namespace tarn::gfx
