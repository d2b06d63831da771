#pragma once
// The raster frame: one flat, world-space triangle soup per render call,
// with everything the later stages need about the camera, the picture size,
// the materials and the lights. The frame build fills it object by object
// (materials first, then vertices and triangles); after projection it is
// read by many threads at once and no longer changes, except its shadow map
// slots.
//
// Other names for these fields: `triMaterial` triMaterials,
// `samplesPerSide` ss, `rasterWidth`/`rasterHeight` sampleWidth/sampleHeight,
// `cameraPosition` eye, `projection` proj, `objectOrdinal` objectIndex,
// `bloomIntensities` bloomStrengths, `focusPoint`/`hasFocusPoint`
// orbitCenter/orbitCenterSet, `transparent` blended, `fitAspect`/`fitMin`/
// `fitMax` projAspect/projUvMin/projUvMax, `planarPending`/`planarOrigin`/
// `planarU`/`planarV`/`planarWidth`/`planarHeight` projPlanar/projOrigin/
// projU/projV/projHalfWidth/projHalfHeight (both pairs are half extents),
// `lod` the texture level term, `normalSpread` the normal change rate and
// `flipped` the back-face flag.
#include "q3d/environment.h"
#include "q3d/scene.h"
#include "q3d/texture.h"
#include "q3d/vec.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::q3d {

struct ShadowMap;

// One material of a frame: a copy of the scene material with its textures
// resolved. Added only through Frame::addMaterial, never shared between
// objects, so its number stays valid for the life of the frame.
struct FrameMaterial {
  Material material;
  std::shared_ptr<const Texture> baseColorMap; // sRGB
  std::shared_ptr<const Texture> metalRoughMap;
  std::shared_ptr<const Texture> normalMap;
  std::shared_ptr<const Texture> occlusionMap;
  std::shared_ptr<const Texture> emissiveMap; // sRGB
  std::shared_ptr<const Texture> roughnessMap;
  std::shared_ptr<const Texture> metallicMap;
  std::shared_ptr<const Texture> matteMap;
  bool doubleSided = false; // back faces are drawn with flipped winding
  bool transparent = false; // drawn as blended fragments, not opaque samples
  std::int32_t objectKey = -1;
  std::int32_t objectOrdinal = -1;
  std::int32_t bloomGroup = -1;
  // The texture fit: the aspect (0 for none) and the rectangle in UV space.
  float fitAspect = 0;
  vec2 fitMin{0, 0};
  vec2 fitMax{1, 1};
  // A planar projection whose texture coordinates are still to be written.
  bool planarPending = false;
  vec3 planarOrigin{0, 0, 0};
  vec3 planarU{1, 0, 0};
  vec3 planarV{0, 1, 0};
  float planarWidth = 1; // half extent along planarU
  float planarHeight = 1;
};

// One projected triangle or clipped piece of one.
struct RTri {
  std::uint32_t v0 = 0, v1 = 0, v2 = 0; // v1 and v2 exchanged when flipped
  std::uint32_t material = 0;
  float sx[3] = {0, 0, 0}; // raster pixels, rounded to 1/256
  float sy[3] = {0, 0, 0}; // row 0 is the bottom of the picture
  float zw[3] = {0, 0, 0};
  float iw[3] = {0, 0, 0};
  float area = 0; // twice the screen area, positive after set-up
  float lod = 0;
  float normalVariance = 0;
  float normalSpread = 0;
  double planeA = 0, planeB = 0, planeC = 0; // 1/w = A x + B y + C
  bool flipped = false;
};

struct Frame {
  std::vector<vec3> positions; // world space
  std::vector<vec3> normals;   // one per position, unit length
  std::vector<vec2> uvs;       // one per position
  std::vector<std::uint32_t> indices;
  std::vector<std::uint32_t> triMaterial; // one per three indices
  std::vector<FrameMaterial> materials;
  vec3 boundsMin{1e30f, 1e30f, 1e30f};
  vec3 boundsMax{-1e30f, -1e30f, -1e30f};
  std::vector<Light> lights; // the scene's, then those of emitting surfaces
  std::vector<float> bloomRadii;
  std::vector<float> bloomIntensities;
  std::vector<std::shared_ptr<ShadowMap>> shadowMaps;
  std::vector<std::array<std::shared_ptr<ShadowMap>, 6>> cubeShadowMaps;
  std::uint64_t geometryHash = 0;
  std::shared_ptr<const EnvIBL> environment;
  float envRotation = 0; // radians
  float envIntensity = 1;
  vec3 cameraPosition{0, 0, 0};
  mat4 view;
  mat4 projection;
  mat4 viewProj;
  mat4 invViewProj;
  std::int32_t width = 0, height = 0;
  std::int32_t samplesPerSide = 1;
  std::int32_t rasterWidth = 0, rasterHeight = 0;
  bool transparency = true; // false: no material is ever transparent
  float opacity = 1;
  // The object being appended: its key (scene key + 0x1000000, or its
  // ordinal) and its ordinal in the scene's list.
  std::int32_t objectKey = -1;
  std::int32_t objectOrdinal = -1;
  float specClamp = 1;
  vec3 focusPoint{0, 0, 0};
  bool hasFocusPoint = false;

  bool empty() const { return boundsMax.x < boundsMin.x; }

  // Adds one material, its textures resolved, and returns its number.
  // Callers without a fit pass (0, (0, 0), (1, 1)).
  std::uint32_t addMaterial(const Material& m, float fitAspect = 0, vec2 fitMin = {0, 0},
                            vec2 fitMax = {1, 1});

  // Sums each object's light-emitting surface into one "Emission" point
  // light at its centre, with its average colour and strength and a size
  // that matches its apparent extent, appended after the scene's lights in
  // object order. With `pathTracing` the lights always cast full shadows.
  void addEmissionLights(bool pathTracing);

  // Fills the shadow slot of (light, face; −1 the light's single map) from
  // the process-wide cache of finished maps, or plans and draws the map on
  // the processor and caches it once it is whole. Nothing for an empty frame.
  void shadowMap(std::int32_t light, std::int32_t size, const std::atomic<bool>* cancel,
                 std::int32_t face);
  // Draws on the processor the calling thread's pending maps that still need
  // their depth, then empties the list.
  void drawPendingShadowMaps(const std::atomic<bool>* cancel);
};

} // namespace tarn::q3d
