/*
 * Supplies the row functions that blend source pixels over destination pixels, four floats each
 * with alpha last, and wraps them in shared `Blender` objects. Fixed modes come from
 * `modeBlender`, which builds its table once and hands out the same objects again. Named blends go
 * through a locked registry: `registerBlender` adds or replaces an entry, and `makeBlender` looks
 * one up and binds it to its uniforms.
 */
#include "gfx/blend.h"

#include "gfx/blend_rows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace tarn::gfx {

namespace {

#define TARN_BLEND_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

// Source over, value by value: s + d · (1 − as), four pixels a step in this
// processor's widest vectors. Each block is read whole before it is
// written, so the row may be drawn in place.
TARN_BLEND_CLONES void srcOverRow(const float* src, const float* dst, float* out, int n) {
  using Floats = float __attribute__((vector_size(64)));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Floats s, d;
    // Copying through memcpy lets the rows start at any float, as a direct vector load would need
    // 64-byte alignment.
    std::memcpy(&s, src + i * 4, sizeof s);
    std::memcpy(&d, dst + i * 4, sizeof d);
    const float k0 = 1 - src[i * 4 + 3], k1 = 1 - src[i * 4 + 7], k2 = 1 - src[i * 4 + 11],
                k3 = 1 - src[i * 4 + 15];
    // Each pixel's factor is repeated for its four channels. With source alpha 0.25 the factor is
    // 0.75, so s = 0.25 over d = 0.5 gives 0.625.
    const Floats k = {k0, k0, k0, k0, k1, k1, k1, k1, k2, k2, k2, k2, k3, k3, k3, k3};
    const Floats r = s + d * k;
    std::memcpy(out + i * 4, &r, sizeof r);
  }
  // The last one to three pixels, which do not fill a vector. With n = 6 the loop above handles
  // pixels 0 to 3 and this one 4 and 5.
  for (; i < n; ++i) {
    const float k = 1 - src[i * 4 + 3];
    for (int c = 0; c < 4; ++c)
      out[i * 4 + c] = src[i * 4 + c] + dst[i * 4 + c] * k;
  }
}

template <BlendMode M>
void porterDuffRow(std::span<const float>, const float* src, const float* dst, float* out, int n) {
  // Modes that keep one side whole are a copy of it.
  if constexpr (M == BlendMode::Src || M == BlendMode::Dst) {
    const float* from = M == BlendMode::Src ? src : dst;
    // A row already in place needs no copy, and memmove allows the two to overlap. Checking n
    // first keeps a negative count from becoming a huge size.
    if (n > 0 && out != from)
      std::memmove(out, from, static_cast<std::size_t>(n) * 4 * sizeof(float));
    return;
  }
  if constexpr (M == BlendMode::SrcOver) {
    srcOverRow(src, dst, out, n);
    return;
  }
  for (int i = 0; i < n * 4; i += 4) {
    // Both alphas are read before any channel is written, so `out` may be `src` or `dst` itself.
    // The formulas expect colours already multiplied by their alpha.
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
  // Reached only by a value outside the listed modes, which then draws as source over.
  return porterDuffRow<BlendMode::SrcOver>;
}

// A blend function, and its form for a source of one colour where it has one.
struct Functions {
  // `colour` stays null for a blend without a one-colour form.
  BlendRowFn row = nullptr, colour = nullptr;
};

// `std::less<>` lets a lookup take a string_view without building a string. The mutex guards the
// map, as blends can be registered while others are looked up.
struct Registry {
  std::mutex mutex;
  std::map<std::string, Functions, std::less<>> functions{
      {"blend modes", {rows::blendModes, rows::blendModesColour}},
      {"behind", {rows::behind}},
      {"cross-fade", {rows::crossFade}},
      {"max-alpha", {rows::maxAlpha}},
  };
};

// Built on first use, so code that runs before main can already register blends.
Registry& registry() {
  static Registry r;
  return r;
}

} // namespace

BlenderRef modeBlender(BlendMode mode) {
  static const std::array<BlenderRef, 10> blenders = [] {
    std::array<BlenderRef, 10> all;
    // The table is indexed by the mode's numeric value, so its size must grow with the enum.
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i] = std::make_shared<const Blender>("mode", porterDuffFn(static_cast<BlendMode>(i)),
                                               std::vector<float>{}, true);
    return all;
  }();
  const auto index = static_cast<std::size_t>(mode);
  // A value outside the table, negative ones included once converted to unsigned, gets entry 1.
  return index < blenders.size() ? blenders[index] : blenders[1];
}

void registerBlender(std::string_view name, BlendRowFn fn, BlendRowFn colour) {
  if (!fn) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Replaces the whole pair: registering a name again without `colour` also drops its earlier
  // one-colour form.
  r.functions.insert_or_assign(std::string(name), Functions{fn, colour});
}

BlenderRef makeBlender(std::string_view name, std::span<const float> uniforms) {
  Registry& r = registry();
  Functions fn;
  {
    // The lock covers only the lookup; the pair is copied out so that the blender is allocated
    // without holding it. An unknown name gives null.
    std::lock_guard lock(r.mutex);
    const auto it = r.functions.find(name);
    if (it == r.functions.end()) return nullptr;
    fn = it->second;
  }
  // The uniforms are copied into a vector, so the caller's span need not outlive this call.
  return std::make_shared<const Blender>(std::string(name), fn.row,
                                         std::vector<float>(uniforms.begin(), uniforms.end()),
                                         false, fn.colour);
}

} // namespace tarn::gfx
