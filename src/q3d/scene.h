#pragma once
// The records that describe one 3D picture before anything is drawn: the
// scene with its materials, slots, objects, lights, environment, camera and
// render settings. Plain values: copies are deep except for the shared meshes,
// moves leave the source's strings empty. Angles are degrees; one scene unit
// is 100 composition pixels, x right, y up, z towards the viewer.
//
// Names other parts of the program use: `Object` is also SceneObject,
// `objectKey` the object id, `useMatrix`/`matrix` the matrix override,
// `ObjectAnim` TextAnim and `AnimChannel` PartChannel (`curve` its mode,
// `value` its from value), `Light::group` the owner object index,
// `clampTex` the clip-texture flag and `fitCover` the projected flag,
// `Scene::padMatSlots` ensureMaterialSlots.
#include "q3d/mesh.h"
#include "q3d/vec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::q3d {

struct Transform {
  vec3 position{0, 0, 0};
  vec3 rotation{0, 0, 0}; // degrees
  vec3 scale{1, 1, 1};
};

struct Environment {
  bool enabled = true;
  // 0 none, 1 procedural studio, 2 the assets' HDRI named `hdrName`, 3 the
  // file at `hdrPath`.
  std::int32_t preset = 2;
  std::string hdrName = "Studio 2.exr";
  std::string hdrPath;
  float intensity = 1;
  float rotation = 0; // about the vertical axis, degrees
  bool showBackground = false;
  float backgroundBlur = 0;
  float backgroundIntensity = 1;
  vec3 backgroundColor{0, 0, 0};
  bool solidBackground = false;
};

struct Camera {
  bool orbit = true; // orbit `target` at `distance`; else `position` and `rotation` place it
  vec3 orbitRotation{0, 0, 0};
  float distance = 5;
  vec3 target{0, 0, 0};
  float fov = 35; // vertical
  float near = 0.05f;
  float far = 500;
  bool dof = false;
  float focusDistance = 5;
  float blurAmount = 20;
  float maxBlur = 64;
  std::int32_t dofMode = 0; // 0 both sides of the focus, 1 behind it, 2 in front of it
  vec3 position{0, 0.3f, 5};
  vec3 rotation{-3, 0, 0};
  bool useMatrix = false; // `camToWorld` places the camera; the fields above are ignored
  mat4 camToWorld;
};

struct RenderSettings {
  std::int32_t supersample = 2;
  float exposure = 1;
  std::int32_t toneMap = 1;  // 0 none, 1 fitted filmic, 2 x / (1 + x)
  std::int32_t encoding = 0; // 0 sRGB curve, 1 power 1/2.4, other values linear
  bool transparency = true;
  float specClamp = 1;
  std::int32_t filter = 1; // 1 Blackman-Harris, other values Gaussian
  bool ambientOcclusion = true;
  float aoStrength = 1;
  float aoRadius = 0.5f;
  bool dither = false;
  float ditherAmount = 1;
  std::int32_t engine = 0; // 0 rasterizer, 1 progressive path tracing
  std::int32_t ptSamples = 16;
  std::int32_t ptBounces = 4;
  float ptDenoise = 0.5f;
  std::int32_t ptSeed = 0;
  bool reflectBg = false;
  bool ptFinal = false;
  std::int32_t ptDenoiser = 1;
};

// One surface. Fields marked runtime are set by the frame driver and its
// builders and stay out of the scene document.
struct Material {
  std::string name = "Material";
  vec3 baseColor{0.8f, 0.8f, 0.8f};
  float metallic = 0;
  float roughness = 0.45f;
  float specular = 0.5f; // non-metals reflect 0.08 × this at normal incidence
  float opacity = 1;
  vec3 emissive{0, 0, 0};
  float emissiveStrength = 0;
  float normalScale = 1;
  float occlusionStrength = 1;
  float uvScale = 1;
  float uvRotation = 0;
  bool doubleSided = false;
  float uvOffsetX = 0, uvOffsetY = 0;
  std::int32_t uvFlip = 0;       // bit 0 mirrors u, bit 1 mirrors v of a fitted picture
  bool clampTex = false;         // runtime: the base colour picture does not repeat
  bool fitCover = false;         // runtime: the base colour picture is fitted by its aspect
  std::int32_t alphaMode = 0;    // 0 opaque, 1 cut-out at alphaCutoff, 2 blended
  bool fade = false;             // runtime: the object fades as a whole
  bool bloom = false;            // runtime
  float bloomIntensity = 0;      // runtime
  float bloomRadius = 64;        // runtime, pixels
  bool emitLight = false;        // runtime: the emitting surface also lights the scene
  float lightRange = 40;         // runtime
  bool lightShadows = true;      // runtime
  float lightShadowSoftness = 1; // runtime
  float lightShadowStrength = 1; // runtime
  float basePosX = 0, basePosY = 0;
  float baseSize = 1;
  float baseRot = 0;
  bool screen = false;
  float screenAspect = 0; // runtime: the aspect of the picture projected from the screen
  float alphaCutoff = 0.5f;
  float ior = 1.5f;
  float dispersion = 0;
  float coverage = 1;
  std::string matteTex;
  std::array<float, 12> matteXf{}; // rows u, v, w of a 3 × 4 map from world to matte picture
  float matteOutside = 0;
  std::string baseColorTex;
  std::string metalRoughTex;
  std::string normalTex;
  std::string occlusionTex;
  std::string emissiveTex;
  std::string roughnessTex;
  std::string metallicTex;
  bool metalRoughPacked = true;
};

struct MatSlot {
  std::int32_t mode = 0; // 3: `custom` is used unchanged
  Material custom;
  std::string presetPath;
  float presetTiling = 1;
  float presetNormal = 1;
  std::int32_t texSource = 0; // 0 none, 1 the material's own picture, 2 the input layer's
  float texSize = 1;
  float transparency = 0;
  bool texFromInput = false; // always texSource == 2
};

struct TextParams {
  std::string text = "TARN";
  std::string font = "Open Sans Bold";
  float size = 1;
  float depth = 0.35f;
  float bevelWidth = 0.04f;
  float bevelDepth = 0.04f;
  std::int32_t bevelSegments = 8;
  std::int32_t bevelProfile = 0;
  float midExpand = 0;
  float tracking = 0;
  float lineSpacing = 1;
  std::int32_t align = 1;
  bool singleMaterial = false;
  std::array<std::int32_t, 4> materials{0, 1, 2, 3}; // front, bevel, side, back
};

struct ShapeParams {
  std::int32_t type = 0;
  float width = 1;
  float height = 1;
  float roundness = 0;
  std::int32_t starPoints = 5;
  float starInner = 0.45f;
  std::int32_t sides = 6;
  float arrowNotch = 0.35f;
  float triApex = 0;
  std::string svgPath;
};

struct AnimChannel {
  bool enabled = false;
  std::int32_t curve = 0; // 0 linear, 1 exponential, 2 damped spring
  float duration = 60;
  float value = 0; // where an in channel starts, or an out channel ends
  float damping = 6;
  float frequency = 10;

  // An in channel moves from `value` to `target` from `start` (seconds) on,
  // an out channel from `current` to `value`; a disabled channel passes its
  // input through. `noOvershoot` makes a spring approach exponentially.
  float in(float target, float start, float time, bool noOvershoot) const;
  float out(float current, float start, float time, bool noOvershoot) const;
};

struct ObjectAnim {
  std::int32_t follower = 0;
  float delay = 2;
  float start = 0;
  std::int32_t seed = 0;
  AnimChannel opacity, x, y, z, rotX, rotY, rotZ, scale;
};

struct AnimPair {
  ObjectAnim in;
  ObjectAnim out;
  AnimPair() { out.start = 100; }
};

struct Scatter {
  float rotation = 0;
  float translation = 0;
  std::int32_t seed = 0;
};

// One deformer: nineteen 4-byte fields. The object's own bend names the first
// five `mode`, `amount`, `size`, `time` and `smooth` in the scene document.
struct Deformer {
  std::int32_t kind = 0; // 0 bend, 1 twist, 2 displace, 3 and 4 sphere wrap, 5 swing
  float amount = 0;
  float size = 0;
  float evolution = 0;
  float smoothness = 0;
  vec3 linear{0, 0, 0};
  vec3 angular{0, 0, 0};
  vec3 anchor{0, 0, 0};
  vec3 anchorSide{0, 0, 0};
  float scaleExponent = 0;
  std::int32_t anchorRelative = 0;
};

struct Object {
  std::string name = "Text";
  std::int32_t type = 0; // 0 extruded text, 1 model, 2 extruded shape, 3 own mesh
  bool visible = true;
  TextParams text;
  ShapeParams shape;
  std::string modelPath;
  std::vector<std::int32_t> modelMaterials;
  float modelNormalize = 1;
  float opacity = 1;
  std::int32_t objectKey = -1; // objects with one key fade and blend as one; -1 none
  AnimPair anim;
  Scatter scatter;
  Deformer bend = defaultBend();
  Transform transform;
  std::vector<Deformer> deformers;
  vec3 deformMin{kEmptyLow};
  vec3 deformMax{kEmptyHigh};
  std::shared_ptr<const Mesh> mesh;
  bool useMatrix = false; // `matrix` places the object; `transform` is ignored
  mat4 matrix;
  std::vector<MatSlot> slots;

  static Deformer defaultBend() {
    Deformer d;
    d.size = 1;
    d.smoothness = 0.2f;
    return d;
  }
};

struct Light {
  std::string name = "Key";
  std::int32_t type = 0; // 0 directional, 1 point, 2 spot
  bool enabled = true;
  vec3 color{1, 1, 1};
  float intensity = 3;
  float yaw = -35;
  float pitch = 40;
  vec3 position{2, 3, 4};
  float range = 20;
  float coneAngle = 35;
  float coneSoftness = 0.3f;
  bool castShadow = true;
  float shadowSoftness = 1;
  float shadowStrength = 1;
  float size = 5;
  std::int32_t group = -1; // the owner object of a light made from an emitting surface
};

inline constexpr std::size_t kSceneSlots = 32;

struct Scene {
  float time = 0;
  std::int32_t version = 1;
  std::vector<Material> materials;
  std::vector<Object> objects;
  std::vector<Light> lights;
  Environment environment;
  Camera camera;
  Transform world;
  RenderSettings render;
  std::vector<MatSlot> matSlots; // 32 once read or padded

  // Appends default "Custom PBR" slots until there are 32; more are kept.
  void padMatSlots();
};

// The slot that pads a scene to 32 slots.
MatSlot defaultMatSlot();

} // namespace tarn::q3d
