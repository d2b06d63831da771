#pragma once
// The 3D engine behind the renderer's seam: a run of 3D layers becomes one
// q3d scene (camera, lights, cards, shapes and particle splats), rendered
// once per distinct key and handed back as a picture at the output size.
#include "render/engine3d/layer_cards.h"
#include "render/engine3d/layer_objects.h"
#include "render/engine3d/raster_road.h"
#include "render/engine3d/splats.h"
#include "render/frame/engine_seam.h"

#include <string>

namespace tarn::render {

class SceneEngine : public Engine3D {
public:
  // With a context the GPU rasterizer's road is open to the engine (when
  // switched on); its creation starts here, on another thread. Without one
  // nothing that needs the device (Ball Scatter) is drawn either.
  explicit SceneEngine(gpu::Context* context = nullptr) : context_(context), road_(context) {}

  gfx::ImageRef render(const std::vector<const core::SceneLayer*>& run,
                       const core::SceneFrame& frame, int renderWidth, int renderHeight,
                       bool interactive, const Callbacks& callbacks, int outputWidth,
                       int outputHeight) override;
  bool stillRefining() const override { return morePasses_; }
  // Forgets cards unused for 20 spans.
  void dropUnused(double now, double seconds) override;
  RasterWgpu* rasterizer() override { return road_.rasterizer(); }
  // On the processor, whether or not the GPU road is on.
  bool lensBlur(const float* source, int width, int height, const double (&plane)[3], double focus,
                double amount, double largest, int range, float* target) override;

  // The scene of the last frame built (for inspection).
  const q3d::Scene& lastScene() const { return scene_; }
  const std::string& lastKey() const { return lastKey_; }
  const CardStore& cards() const { return cards_; }

private:
  gpu::Context* context_;
  CardStore cards_;
  MeshCache meshes_;
  q3d::Scene scene_;
  std::string lastKey_;
  gfx::ImageRef lastPicture_;
  bool morePasses_ = false;
  // Destroyed first: waits for a creation still running and clears the
  // drawing thread's hooks before anything else goes.
  RasterRoad road_;
};

// Makes every renderer built from now on own a SceneEngine on its context.
void installSceneEngine();

// The frame's camera in scene space: placement and vertical field of view.
void sceneCamera(const core::SceneFrame& frame, q3d::Camera& camera);
// The frame's lights in scene space; the first Environment light sets the
// environment instead.
void sceneLights(const core::SceneFrame& frame, q3d::Scene& scene);

} // namespace tarn::render
