#pragma once
// Layers of a composition and the effect instances they carry.
#include "core/base/boxed_optional.h"
#include "core/base/matrix.h"
#include "core/base/time.h"
#include "core/model/char_style.h"
#include "core/model/grade.h"
#include "core/model/property.h"
#include "core/model/qta_setup.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

struct CompData;
struct Project;

// Numbers are stored in files: never renumber.
enum class LayerKind : std::uint32_t {
  Footage = 0,
  Comp = 1,
  Solid = 2,
  Null = 3,
  Rectangle = 4,
  Ellipse = 5,
  Text = 6,
  Shape = 7,
  Camera = 8,
  Light = 9,
  Model = 10,
  Primitive = 11,
  Particles = 12,
  Star = 13,
  Polyline3D = 14,
};

enum class BlendMode : std::uint32_t {
  Normal = 0,
  Darken,
  Multiply,
  ColorBurn,
  Add,
  Lighten,
  Screen,
  ColorDodge,
  Overlay,
  SoftLight,
  HardLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity,
};

enum class MatteMode : std::uint32_t { Alpha = 0, AlphaInverted = 1, Luma = 2, LumaInverted = 3 };

enum class LayerStreams : std::int8_t { All = 0, Picture = 1, Sound = 2 };

// Out-of-range values name value 0; the *FromName forms are exact and case-sensitive.
std::string_view layerKindName(LayerKind kind);
std::string_view blendModeName(BlendMode mode);
std::string_view matteModeName(MatteMode mode);
std::string_view layerStreamsName(LayerStreams streams);
std::optional<LayerKind> layerKindFromName(std::string_view name);
std::optional<BlendMode> blendModeFromName(std::string_view name);
std::optional<MatteMode> matteModeFromName(std::string_view name);
std::optional<LayerStreams> layerStreamsFromName(std::string_view name);

bool isNative3DKind(LayerKind kind);
bool isCameraOrLight(LayerKind kind);
bool kindHasPicture(LayerKind kind);
bool needs3DEngine(LayerKind kind);

// A fade after the in point and before the out point, in seconds, each with
// a curve −1 … 1 for curveEase.
struct LayerFade {
  double fadeIn = 0;
  double fadeOut = 0;
  double curveIn = 0;
  double curveOut = 0;

  bool isPresent() const { return fadeIn > 0 || fadeOut > 0; }
  bool operator==(const LayerFade&) const = default;
};

struct EffectInstance {
  ObjectId id = 0;
  std::string effect; // catalogue id, e.g. "tarn.gaussianBlur"
  std::string name;   // the user's name, empty when none was given
  bool enabled = true;
  std::vector<Property> params;
  std::string label; // catalogue display name recorded at save time

  Property* param(std::string_view key) { return findIn(params, key); }
  const Property* param(std::string_view key) const { return findIn(params, key); }
  bool operator==(const EffectInstance&) const = default;
};

inline constexpr std::string_view kRetimeEffect = "tarn.retime";

struct Layer {
  ObjectId id = 0;
  std::string name;
  LayerKind kind = LayerKind::Footage;
  ObjectId source = 0;
  Time in = 0;
  Time out = 0;
  Time start = 0;
  bool adjustment = false;
  bool audio = true;
  LayerStreams streams = LayerStreams::All;
  ObjectId link = 0;
  bool visible = true;
  BlendMode mode = BlendMode::Normal;
  ObjectId parent = 0;
  bool threeD = false;
  bool physics = false;
  ObjectId lineOf = 0;
  ObjectId lineEffect = 0;
  ObjectId matte = 0;
  std::optional<Mat3> bakedPlace;
  MatteMode matteMode = MatteMode::Alpha;
  std::vector<Property> contents;
  std::vector<Property> transform;
  std::vector<Property> material;
  std::vector<EffectInstance> effects;
  Time sourceIn = 0;
  Time sourceOut = 0;
  std::vector<double> spokenWords;
  BoxedOptional<qta::Setup> textAnimator;
  std::optional<grade::Grade> grade;
  std::vector<StyleRun> charStyles;
  std::array<EaseHandle, 2> retimeCurve{EaseHandle{1.0 / 3.0, 1.0 / 3.0},
                                        EaseHandle{2.0 / 3.0, 2.0 / 3.0}};
  LayerFade pictureFade;
  LayerFade soundFade;

  EffectInstance* findEffect(ObjectId effectId);
  const EffectInstance* findEffect(ObjectId effectId) const;
  Property* contentProperty(std::string_view key) { return findIn(contents, key); }
  const Property* contentProperty(std::string_view key) const { return findIn(contents, key); }
  Property* transformProperty(std::string_view key) { return findIn(transform, key); }
  const Property* transformProperty(std::string_view key) const { return findIn(transform, key); }
  Property* materialProperty(std::string_view key) { return findIn(material, key); }
  const Property* materialProperty(std::string_view key) const { return findIn(material, key); }
  // The first enabled retime effect, and a parameter of it.
  EffectInstance* retimeEffect();
  const EffectInstance* retimeEffect() const;
  Property* retimeParam(std::string_view key);
  const Property* retimeParam(std::string_view key) const;
  // A comp or solid layer, or a footage layer that carries pictures.
  bool hasImageSource() const;

  bool operator==(const Layer&) const = default;
};

namespace qta {
// The layer's setup, or the default one when it has none.
Setup setupOf(const Layer& layer);
} // namespace qta

} // namespace tarn::core
