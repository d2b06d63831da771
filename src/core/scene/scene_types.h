#pragma once
// The evaluated scene: one composition at one time as plain values that the
// renderer, the 3D engine, the effects, the caches and the viewer read.
// Nothing refers back to the project except by id. Frames are values; what a
// record shares (nested frames, mattes, sources, texture layers, copies) is
// held through read-only shared pointers and never changed once built.
#include "core/base/matrix.h"
#include "core/base/time.h"
#include "core/base/value.h"
#include "core/model/char_style.h"
#include "core/model/gradient.h"
#include "core/model/text_style.h"
#include "core/scene/scene_effect.h"
#include "core/scene/text_unit_state.h"

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::core {

struct SceneFrame;
struct SceneLayer;

struct Vec3 {
  double x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};

struct SceneCamera {
  ObjectId id = 0; // the camera layer; 0 for the default or an orbit camera
  Mat4 matrix;     // camera to composition space, looking along +Z
  Mat4 view;       // composition to camera space
  double zoom = 1; // focal length in pixels
  double centerX = 0;
  double centerY = 0;
  Vec3 position;
  bool dofEnabled = false;
  std::int32_t dofRange = 1;
  bool dofTypeFlag = true;
  double dofFocus = 1;
  double dofAmount = 20;

  // Maps the plane z = 0 of the frame `M` into this camera's picture; the
  // result is divided through by the zoom, callers divide by the third
  // coordinate (Mat3::map).
  Mat3 planeHomography(const Mat4& M) const;
};

struct SceneLight {
  ObjectId id = 0;
  std::int32_t type = 2;
  Vec3 position;
  Vec3 direction{0, 0, 1};
  Color color{1, 1, 1, 1};
  double intensity = 1;
  double size = 5;
  double coneAngle = 35;
  double coneSoftness = 0.3;
  double range = 4000;
  bool castShadows = true;
  double shadowSoftness = 1;
  double shadowStrength = 1;
  std::string hdri;
  double envRotation = 0;
  bool showBackground = false;
};

struct SceneRenderSettings {
  std::int32_t engine = 0;
  std::int32_t antialias = 2;
  std::int32_t samples = 16;
  std::int32_t bounces = 4;
  double denoise = 0.5;
  double exposure = 1;
  bool highQuality = false;
  std::int32_t denoiser = 0;
  std::int32_t toneMap = 1;
  bool viewport = false; // the viewer's free 3D view
};

struct ScenePaint {
  double roundness = 0; // corner radius
  bool fill = true;
  Color fillColor{1, 1, 1, 1};
  bool stroke = false;
  Color strokeColor{1, 1, 1, 1};
  std::vector<GradientStop> strokeGradient;
  double strokeWidth = 0;
  std::int32_t lineCap = 0;
  std::int32_t lineStyle = 0;
  double dashLength = 20;
  double gapLength = 15;
  double softEdge = 0;
};

// The evaluated text style, and what the text animator and effects add.
struct SceneText : TextStyle {
  Color color{1, 1, 1, 1};
  double ascent = 0;
  std::vector<qta::UnitState> unitStates;
  std::shared_ptr<const qta::TextUnits> textUnits;
  std::int32_t pivotGroup = 0;
  double overhang = 0;
  double cameraZoom = 2666.67;
  // A copy of the frame's camera, only on 3D text layers.
  std::shared_ptr<const SceneCamera> camera;
  // The style's comparison would ignore everything added here.
  bool operator==(const SceneText&) const = delete;
};

struct SceneMaterial {
  bool lit = true;
  bool original = true;
  double roughness = 0.4;
  double metallic = 0;
  bool glass = false;
  double refraction = 1.5;
  double aberration = 0;
  Color color{1, 1, 1, 1};
  std::vector<GradientStop> gradient;
  std::string preset;
  double presetTiling = 1;
  double presetNormal = 1;
  bool emission = false;
  double emissionStrength = 1;
  double emissionScale = 1; // the 3D engine's own factor; scene evaluation leaves it
  double bloomRadius = 64;
  bool emissionCastShadows = true;
  double emissionShadowSoftness = 1;
  double emissionShadowStrength = 1;
  std::int32_t source = 0; // 0 the model's own, 1 colour, 2 layer, 3 preset
  std::shared_ptr<const SceneLayer> layer;
  double layerSize = 100;
  double layerRotation = 0;
  Vec2 layerPosition;
};

// One rig pin: rest and current position first, then what the pin warp reads.
struct LayerPin {
  Vec2 rest;
  Vec2 position;
  std::int32_t type = 0;
  std::int32_t pin = 0;
  std::int32_t parent = -1;
  bool flag = false;
};

struct SceneRigSettings {
  double stiffness = 3;
  std::int32_t iterations = 350;
  bool preview = false;
  double blend = 0.5;
};

// One drawn copy of a layer made by duplicate effects.
struct SceneInstance {
  Mat3 matrix;
  double opacity = 1;
  std::shared_ptr<const SceneLayer> copy; // the layer at a time offset, or none
  bool hasColor = false;
  Color color{0, 0, 0, 1};
  std::int32_t colorBlend = 0;
};

// A 3D deformation: 0 bend, 1 twist, 2 displace, 3 sphere wrap, 4 sphere front.
struct SceneDeformer {
  std::int32_t mode = 0;
  double amount = 0;
  double size = 1;
  double evolution = 0;
  double smoothness = 0.2;
};

struct SceneBallScatter {
  double grid = 8;
  double size = 1;
  double vanish = 0;
  std::int32_t priority = 0;
  std::int32_t mode = 0;
  double scatter = 0;
  bool x = true, y = true, z = true;
  double seed = 0;
  double displace = 0;
  std::int32_t property = 0;
  std::int32_t axis = 2;
  double offset = 0;
};

// Scene kinds: what a scene layer draws.
enum class SceneKind : std::int32_t {
  None = 0,
  Footage = 1,
  Solid = 2,
  Comp = 3,
  Null = 4,
  Rectangle = 5,
  Ellipse = 6,
  Text = 7,
  Path = 8,
  Model = 9,
  Primitive = 10,
  Particles = 11,
  Polyline3D = 12,
};

struct SceneLayer {
  ObjectId id = 0;
  std::int32_t kind = 0; // SceneKind
  ObjectId source = 0;
  std::string footagePath;
  std::string proxyPath;
  bool video = false;
  bool svgRecolor = false;
  std::int64_t frame = 0;
  std::int64_t firstFrame = 0;
  std::int64_t lastFrame = -1;
  double frameBlend = 0;
  std::int32_t interpolation = 0;
  bool skipDuplicates = false;
  Color color{0, 0, 0, 1};
  Vec2 origin;
  Vec2 size;
  Mat3 matrix;     // layer plane to picture (projective for 3D layers)
  Mat3 flatMatrix; // flat 2D placement, read by effects
  bool threeD = false;
  Mat4 world;
  std::optional<SceneBallScatter> ballScatter;
  SceneMaterial material;
  std::vector<SceneMaterial> slotMaterials;
  bool separateEdge = false;
  SceneMaterial edgeMaterial;
  std::int32_t geometryShape = 0;
  double width = 400;
  double height = 400;
  double boxDepth = 400;
  double radius = 200;
  double tubeRadius = 70;
  std::int32_t segments = 48;
  Path polylinePath;
  double thickness = 50;
  std::int32_t polylineCap = 1;
  double polylineTrimStart = 0, polylineTrimEnd = 1, polylineTrimOffset = 0;
  std::int32_t particleCount = 0;
  double spaceWidth = 1920, spaceHeight = 1080, spaceDepth = 1920;
  double particleSize = 12;
  double sizeRandom = 0.5;
  Color particleColor{1, 1, 1, 1};
  std::vector<GradientStop> particleGradient;
  double particleSoftEdge = 0;
  double depthFade = 0;
  double glowIntensity = 0;
  double glowSize = 64;
  double turbulence = 60;
  double turbulenceSize = 400;
  double turbulenceSpeed = 0.3;
  std::int32_t seed = 1;
  double localTime = 0;
  std::shared_ptr<const SceneLayer> particleSource;
  double depth = 0;
  double bevelWidth = 0;
  double bevelDepth = 0;
  std::int32_t bevelSegments = 8;
  std::int32_t bevelProfile = 0;
  std::vector<SceneDeformer> deformers;
  std::string modelFile;
  double modelSize = 0;
  double opacity = 1; // not clamped
  std::int32_t blendMode = 0;
  std::shared_ptr<const SceneLayer> matte;
  std::int32_t matteMode = 0;
  ScenePaint paint;
  Path path;
  double trimStart = 0, trimEnd = 1, trimOffset = 0;
  SceneText text;
  std::vector<SceneEffect> effects;
  bool adjustment = false;
  std::shared_ptr<const SceneFrame> nested;
  std::vector<SceneInstance> instances;
  std::uint64_t rigSelection = 0;
  std::vector<LayerPin> pins;
  SceneRigSettings rigSettings;
};

// A frame's layers. Each is held through a shared pointer, so a frame built
// again from kept records, or copied, shares its layers with them instead of
// copying two kilobytes per layer. Reading never copies; writing through an
// index (or front and back) first copies a layer held anywhere else too.
class SceneLayers {
public:
  using Shared = std::shared_ptr<SceneLayer>;
  using value_type = SceneLayer;
  using size_type = std::size_t;

  class const_iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = SceneLayer;
    using difference_type = std::ptrdiff_t;
    using pointer = const SceneLayer*;
    using reference = const SceneLayer&;

    const_iterator() = default;
    explicit const_iterator(std::vector<Shared>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;
    std::vector<Shared>::const_iterator base() const { return at_; }

  private:
    std::vector<Shared>::const_iterator at_;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using reverse_iterator = const_reverse_iterator;

  SceneLayers() = default;
  SceneLayers(std::initializer_list<SceneLayer> layers) {
    for (const SceneLayer& l : layers)
      push_back(l);
  }
  SceneLayers(std::vector<SceneLayer> layers) { // NOLINT: built as a list of values
    items_.reserve(layers.size());
    for (SceneLayer& l : layers)
      push_back(std::move(l));
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() { items_.clear(); }

  const SceneLayer& operator[](std::size_t i) const { return *items_[i]; }
  SceneLayer& operator[](std::size_t i) { return own(items_[i]); }
  const SceneLayer& at(std::size_t i) const { return *items_.at(i); }
  const SceneLayer& front() const { return *items_.front(); }
  SceneLayer& front() { return own(items_.front()); }
  const SceneLayer& back() const { return *items_.back(); }
  SceneLayer& back() { return own(items_.back()); }

  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  void push_back(const SceneLayer& layer) { items_.push_back(std::make_shared<SceneLayer>(layer)); }
  void push_back(SceneLayer&& layer) {
    items_.push_back(std::make_shared<SceneLayer>(std::move(layer)));
  }
  // Shares `layer`: whoever else holds it must not change it either.
  void push_back(Shared layer) { items_.push_back(std::move(layer)); }
  void pop_back() { items_.pop_back(); }
  const_iterator erase(const_iterator from, const_iterator to) {
    return const_iterator(items_.erase(from.base(), to.base()));
  }
  // The position of the layer `layer` points at, or size() when it is not one of these.
  std::size_t indexOf(const SceneLayer* layer) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == layer) return i;
    return items_.size();
  }

private:
  // The layer behind `p`, copied first unless this list alone holds it.
  static SceneLayer& own(Shared& p) {
    if (p.use_count() != 1)
      p = std::make_shared<SceneLayer>(*p);
    else
      std::atomic_thread_fence(std::memory_order_acquire); // after the last holder let go
    return *p;
  }

  std::vector<Shared> items_;
};

struct SceneFrame {
  Time time = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Color background{0, 0, 0, 1};
  SceneLayers layers; // drawing order, bottom of the stack first
  SceneCamera camera;
  std::vector<SceneLight> lights; // top of the stack first
  SceneRenderSettings render;
  // Set by the viewer on frames for its own display; clear from the builder.
  bool quickPreview = false;
  // Set when the viewer builds a frame for its own camera; clear from the builder.
  bool customView = false;
};

} // namespace tarn::core
