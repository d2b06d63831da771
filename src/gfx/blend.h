#pragma once
// Blending of premultiplied linear float pixels: the Porter-Duff modes a
// paint can name, and blenders, functions over rows registered by name with
// their uniforms bound, which compute what the effects' shader programs compute.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::gfx {

enum class BlendMode : std::uint8_t {
  Src,
  SrcOver,
  SrcIn,
  DstIn,
  DstOut,
  DstOver,
  Plus, // clamped at 1, as the integer formats would
  Screen,
  Dst,
  Modulate,
};

// out[i] = blend(src[i], dst[i]) for n RGBA pixels (4 floats each), both
// premultiplied linear. out may be dst; nothing else may overlap.
using BlendRowFn = void (*)(std::span<const float> uniforms, const float* src, const float* dst,
                            float* out, int n);

// A blend function with its uniforms bound; immutable and shared freely
// between threads.
class Blender {
public:
  // `pixelwise`: each output pixel is worked out from its own source and
  // destination pixels alone, by the same operations wherever it lies in a row.
  // `colourFn`, when given, is fn for a source of one colour, told so.
  Blender(std::string name, BlendRowFn fn, std::vector<float> uniforms, bool pixelwise = false,
          BlendRowFn colourFn = nullptr)
      : name_(std::move(name)), fn_(fn), colourFn_(colourFn ? colourFn : fn),
        uniforms_(std::move(uniforms)), pixelwise_(pixelwise) {}

  void blendRow(const float* src, const float* dst, float* out, int n) const {
    fn_(uniforms_, src, dst, out, n);
  }
  // blendRow where src holds n pixels of one colour: the same result.
  void blendColourRow(const float* src, const float* dst, float* out, int n) const {
    colourFn_(uniforms_, src, dst, out, n);
  }
  const std::string& name() const { return name_; }
  std::span<const float> uniforms() const { return uniforms_; }
  bool pixelwise() const { return pixelwise_; }

private:
  std::string name_;
  BlendRowFn fn_, colourFn_;
  std::vector<float> uniforms_;
  bool pixelwise_ = false;
};
using BlenderRef = std::shared_ptr<const Blender>;

// The blender of a Porter-Duff mode (one object per mode for the process).
BlenderRef modeBlender(BlendMode mode);

// Blend functions by name. The built-in ones ("blend modes", "behind",
// "cross-fade", "max-alpha") are present from the start; registering a
// name again replaces its function for blenders made afterwards. `colour`,
// when given, serves rows whose source is one colour (with the same bits).
void registerBlender(std::string_view name, BlendRowFn fn, BlendRowFn colour = nullptr);
// A blender of the named function with these uniforms; null for an unknown name.
BlenderRef makeBlender(std::string_view name, std::span<const float> uniforms = {});

} // namespace tarn::gfx
