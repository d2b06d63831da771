#include "core/model/transform_sets.h"

namespace tarn::core {

std::vector<Property> defaultTransformProperties(Vec2 layerSize, Vec2 compSize) {
  return {
      makeProperty("transform.anchorPoint", "Anchor Point", Vec2{layerSize.x * 0.5, layerSize.y * 0.5}),
      makeProperty("transform.position", "Position", Vec2{compSize.x * 0.5, compSize.y * 0.5}),
      makeProperty("transform.positionZ", "Z Position", 0.0),
      makeProperty("transform.scale", "Scale", Vec2{100, 100}),
      makeProperty("transform.rotationX", "X Rotation", 0.0),
      makeProperty("transform.rotationY", "Y Rotation", 0.0),
      makeProperty("transform.rotation", "Rotation", 0.0),
      makeProperty("transform.opacity", "Opacity", 100.0, 0.0, 100.0),
  };
}

std::vector<Property> pointOfInterestProperties(double posX, double posY, double posZ, double poiX, double poiY,
                                                double poiZ) {
  return {
      makeProperty("transform.pointOfInterest", "Point of Interest", Vec2{poiX, poiY}),
      makeProperty("transform.pointOfInterestZ", "Point of Interest Z", poiZ),
      makeProperty("transform.position", "Position", Vec2{posX, posY}),
      makeProperty("transform.positionZ", "Z Position", posZ),
      makeProperty("transform.rotationX", "X Rotation", 0.0),
      makeProperty("transform.rotationY", "Y Rotation", 0.0),
      makeProperty("transform.rotation", "Z Rotation", 0.0),
  };
}

std::vector<Property> defaultRendererProperties() {
  using I = std::int64_t;
  return {
      makeProperty("renderer.engine", "Renderer", I{kEngineRasterizer}),
      makeProperty("renderer.aa", "Anti-Aliasing", I{1}),
      makeProperty("renderer.samples", "Samples", 16.0, 1.0, 1024.0),
      makeProperty("renderer.bounces", "Bounces", 4.0, 1.0, 16.0),
      makeProperty("renderer.denoiser", "Denoiser", I{0}),
      makeProperty("renderer.denoise", "Denoise", 0.5, 0.0, 1.0),
      makeProperty("renderer.quality", "Quality", I{0}),
      makeProperty("renderer.exposure", "Exposure", 1.0, 0.0, 100.0),
      makeProperty("renderer.toneMap", "Tone Mapping", I{1}),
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
