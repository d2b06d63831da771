#pragma once
// Shaders: what colour each pixel of a draw gets before blending.
#include "gfx/image.h"

#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tarn::gfx {

enum class TileMode : std::uint8_t { Clamp, Repeat, Mirror, Decal };
enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class MipmapMode : std::uint8_t { None, Nearest, Linear };

struct SamplingOptions {
  FilterMode filter = FilterMode::Nearest;
  MipmapMode mipmap = MipmapMode::None;
  // Above 1: anisotropic, up to this many taps (at most 16) along the
  // footprint's long axis, on the mip level of its short axis.
  int maxAniso = 0;

  static SamplingOptions linear() { return {FilterMode::Linear, MipmapMode::None, 0}; }
  static SamplingOptions mipmapped() { return {FilterMode::Linear, MipmapMode::Linear, 0}; }
  static SamplingOptions anisotropic(int taps) {
    return {FilterMode::Linear, MipmapMode::Linear, taps};
  }
};

class Shader {
public:
  explicit Shader(const Matrix3& local) : local_(local) {}
  virtual ~Shader() = default;
  // Linear premultiplied colours of n pixels of device row y from column x,
  // taken at pixel centres; deviceToShader maps device points into the
  // shader's own space (the inverse of the total matrix times localMatrix()).
  virtual void shadeRow(const Matrix3& deviceToShader, int y, int x, int n, float* out) const = 0;
  // True when every pixel gets one colour (solid shaders skip the mapping).
  virtual bool isConstant() const { return false; }
  const Matrix3& localMatrix() const { return local_; }

private:
  Matrix3 local_;
};
using ShaderRef = std::shared_ptr<const Shader>;

// A colour given in sRGB with straight alpha.
ShaderRef makeColorShader(const Color4f& srgb);
// Colours in sRGB with straight alpha; positions in [0, 1] increasing, or
// empty for even spacing. Colours are interpolated unpremultiplied in linear
// light and premultiplied after. Null for fewer than two colours or a
// position count that does not match.
ShaderRef makeLinearGradient(Point p0, Point p1, std::vector<Color4f> colours,
                             std::vector<float> positions, TileMode tile,
                             const Matrix3& local = Matrix3());
// The same with colours taken as stored 8-bit values over 255 and
// interpolated as they are, for the canvas of an interface surface.
ShaderRef makeStoredLinearGradient(Point p0, Point p1, std::vector<Color4f> colours,
                                   std::vector<float> positions, TileMode tile,
                                   const Matrix3& local = Matrix3());
ShaderRef makeRadialGradient(Point centre, float radius, std::vector<Color4f> colours,
                             std::vector<float> positions, TileMode tile,
                             const Matrix3& local = Matrix3());
// Colours around `centre`: the parameter is the angle from the +x axis
// towards +y (clockwise on a y-down surface) over one turn, so the first
// colour lies along +x and the last one just before it, a full turn later.
ShaderRef makeSweepGradient(Point centre, std::vector<Color4f> colours,
                            std::vector<float> positions, const Matrix3& local = Matrix3());
// The same interpolating stored 8-bit values, for an interface surface.
ShaderRef makeStoredSweepGradient(Point centre, std::vector<Color4f> colours,
                                  std::vector<float> positions, const Matrix3& local = Matrix3());
// Image texels are at integer coordinates of the shader space, the image's
// pixel (i, j) covering [i, i + 1) × [j, j + 1). `subset`, when given, keeps
// sampling inside those texels (the strict source rectangle). A mipmapped
// shader reads no level below `lowestLevel` (see lowestMipLevel), and only
// those levels are built.
ShaderRef makeImageShader(ImageRef image, TileMode tileX, TileMode tileY, SamplingOptions sampling,
                          const Matrix3& local = Matrix3(), const IRect* subset = nullptr,
                          int lowestLevel = 0);
// The lowest mip level an image shader samples when its texel space maps to
// the device by `total` (affine; 0 otherwise).
int lowestMipLevel(const Matrix3& total, SamplingOptions sampling);

// Shaders computed per pixel by a C++ function, registered by name: the
// place of programs written in a shading language. The function gets the
// pixel centre in the shader's space, the uniforms, and the colours its
// children give at the same pixel (4 floats each, in order).
using ShadeFn = void (*)(std::span<const float> uniforms, Point local, const float* children,
                         int childCount, float out[4]);

// The built-in "restUv" is present from the start: uniforms offset (2) and
// invSize (2); the colour is ((p + offset) × invSize, 0, 1).
void registerShaderFunction(std::string_view name, ShadeFn fn);
// Null for an unknown name or a null child.
ShaderRef makeRuntimeShader(std::string_view name, std::vector<float> uniforms,
                            std::vector<ShaderRef> children = {}, const Matrix3& local = Matrix3());

} // namespace tarn::gfx
