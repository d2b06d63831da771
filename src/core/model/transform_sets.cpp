/*
 * Builds three fixed lists of default properties and returns each by value, so every call yields a
 * fresh vector that its caller may change. The functions share no state and don't call each other.
 * The ordinary and the aimed transform lists use the same keys for position and rotation, so a
 * lookup by key works on both, although the last rotation is labelled "Rotation" in one and "Z
 * Rotation" in the other.
 */
#include "core/model/transform_sets.h"
#include "core/base/property_keys.h"

namespace tarn::core {

// With a 200 × 100 layer in a 1920 × 1080 composition the anchor is (100, 50) and the position
// (960, 540), so the layer's middle lands on the composition's middle.
std::vector<Property> defaultTransformProperties(Vec2 layerSize, Vec2 compSize) {
  return {
      makeProperty(keys::transformAnchorPoint, "Anchor Point", Vec2{layerSize.x * 0.5, layerSize.y * 0.5}),
      makeProperty(keys::transformPosition, "Position", Vec2{compSize.x * 0.5, compSize.y * 0.5}),
      makeProperty(keys::transformPositionZ, "Z Position", 0.0),
      makeProperty(keys::transformScale, "Scale", Vec2{100, 100}),
      makeProperty(keys::transformRotationX, "X Rotation", 0.0),
      makeProperty(keys::transformRotationY, "Y Rotation", 0.0),
      makeProperty(keys::transformRotation, "Rotation", 0.0),
      makeProperty(keys::transformOpacity, "Opacity", 100.0, 0.0, 100.0),
  };
}

// Six plain doubles, position first and then the point aimed at: swapped arguments still compile.
// Each point is split the same way, x and y in one Vec2 entry and z in an entry of its own.
std::vector<Property> pointOfInterestProperties(double posX, double posY, double posZ, double poiX, double poiY,
                                                double poiZ) {
  return {
      makeProperty(keys::transformPointOfInterest, "Point of Interest", Vec2{poiX, poiY}),
      makeProperty(keys::transformPointOfInterestZ, "Point of Interest Z", poiZ),
      makeProperty(keys::transformPosition, "Position", Vec2{posX, posY}),
      makeProperty(keys::transformPositionZ, "Z Position", posZ),
      makeProperty(keys::transformRotationX, "X Rotation", 0.0),
      makeProperty(keys::transformRotationY, "Y Rotation", 0.0),
      makeProperty(keys::transformRotation, "Z Rotation", 0.0),
  };
}

std::vector<Property> defaultRendererProperties() {
  using I = std::int64_t;
  // Menu choices are written as I{…} so that the value holds a 64-bit integer; a bare literal
  // would leave the stored type to conversion rules. Two entries share the label "Quality", so
  // only the key tells the renderer's from the physics world's.
  return {
      makeProperty(keys::rendererEngine, "Renderer", I{kEngineRasterizer}),
      makeProperty(keys::rendererAa, "Anti-Aliasing", I{1}),
      makeProperty(keys::rendererSamples, "Samples", 16.0, 1.0, 1024.0),
      makeProperty(keys::rendererBounces, "Bounces", 4.0, 1.0, 16.0),
      makeProperty(keys::rendererDenoiser, "Denoiser", I{0}),
      makeProperty(keys::rendererDenoise, "Denoise", 0.5, 0.0, 1.0),
      makeProperty(keys::rendererQuality, "Quality", I{0}),
      makeProperty(keys::rendererExposure, "Exposure", 1.0, 0.0, 100.0),
      makeProperty(keys::rendererToneMap, "Tone Mapping", I{1}),
      makeProperty("physics.world.gravity", "Gravity", 9.8, -100.0, 100.0),
      makeProperty("physics.world.direction", "Gravity Direction", 0.0),
      makeProperty("physics.world.floor", "Floor", true),
      makeProperty("physics.world.left", "Left Wall", true),
      makeProperty("physics.world.right", "Right Wall", true),
      makeProperty("physics.world.ceiling", "Ceiling", false),
      makeProperty("physics.world.timeScale", "Time Scale", 1.0, 0.05, 10.0),
      makeProperty("physics.world.quality", "Quality", I{1}),
      makeProperty("physics.world.wind", "Wind", 0.0, -100000.0, 100000.0),
      makeProperty("physics.world.windDirection", "Wind Direction", 0.0),
      makeProperty("physics.world.gusts", "Gusts", 0.0, 0.0, 100.0),
  };
}

} // namespace tarn::core
