#pragma once
// The 3D engine behind the renderer's seam: a run of 3D layers becomes one
// q3d scene (camera, lights, cards, shapes and particle splats), rendered
// once per distinct key and handed back as a picture at the output size.
#include "render/engine3d/ball_scatter_3d.h"
#include "render/engine3d/layer_cards.h"
#include "render/engine3d/layer_objects.h"
#include "render/engine3d/raster_road.h"
#include "render/engine3d/splats.h"
#include "render/frame/engine_seam.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {

class SceneEngine : public Engine3D {
public:
  // With a context the GPU rasterizer's road is open to the engine (when
  // switched on); its creation starts here, on another thread. Without one
  // nothing that needs the device (Ball Scatter) is drawn either.
  explicit SceneEngine(gpu::Context* context = nullptr) : context_(context), road_(context) {
    cards_.useGpu(context, [this] { return road_.rasterizer(); });
  }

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

  // A picture laid over the finished 3D picture (source-over, top row
  // first) of the given size, with the scene's depth (view distances, rows
  // bottom-up, 1e30 where nothing was hit) of depthWidth × depthHeight, or
  // none; null draws nothing.
  using DrawOver = std::function<gfx::ImageRef(
      int width, int height, const std::vector<float>* depth, int depthWidth, int depthHeight)>;
  // Renders a finished scene at w × h (the particle splats and their glow
  // drawn into it, then `draw` over it) and hands it back upright at the
  // output size (0 or less: the render size; never larger). Null when the
  // render fails.
  gfx::ImageRef renderScene(const q3d::Scene& scene, int w, int h, bool preview, int outW, int outH,
                            std::vector<Splat>* splats, const DrawOver* draw);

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
  double keyMs_ = 0; // the last key's build time, for the timing line
  std::unique_ptr<BallScatter3D> balls_;
  // The picture behind the run, held during one render only.
  wgpu::Texture behindImage_;
  // Destroyed first: waits for a creation still running and clears the
  // drawing thread's hooks before anything else goes.
  RasterRoad road_;
};

// Gives each splat its glow kernel (`group`): -1 without glow, else the
// entry of its radius (at least 2, to the half pixel) and intensity (to the
// 1/20) in the table, appended while it holds fewer than 8; later new pairs
// share the last entry.
void assignGlowKernels(std::vector<Splat>& splats, std::vector<float>& radii,
                       std::vector<float>& intensities);

// The scene document (indented) and one comment block per object and the
// camera, as TARN_Q3D_DUMP writes them.
std::string sceneDump(const q3d::Scene& scene);
// Width and height as two 32-bit integers, then the w × h × 4 floats, in the
// machine's byte order, as TARN_Q3D_RAW writes them. False when the file
// could not be written whole.
bool writeRawPicture(const std::string& path, int width, int height, const float* colour);

// Makes every renderer built from now on own a SceneEngine on its context.
void installSceneEngine();

// The frame's camera in scene space: placement and vertical field of view.
void sceneCamera(const core::SceneFrame& frame, q3d::Camera& camera);
// The frame's lights in scene space; the first Environment light sets the
// environment instead.
void sceneLights(const core::SceneFrame& frame, q3d::Scene& scene);

} // namespace tarn::render
