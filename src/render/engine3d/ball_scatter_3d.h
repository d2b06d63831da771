#pragma once
// 3D layers carrying Ball Scatter are not built into the scene: their
// pictures break into balls placed in the frame camera's space and drawn
// over the finished 3D picture, hidden where the scene is nearer.
#include "core/scene/scene_types.h"
#include "effects/ball_scatter.h"
#include "gfx/image.h"
#include "render/frame/engine_seam.h"

#include <memory>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::render {

// The record of one layer's picture: `pictureWidth` pixels across the layer
// and its margin on both sides.
effects::BallLayer ballCardRecord(const core::SceneLayer& layer, const core::SceneCamera& camera,
                                  wgpu::Texture picture, int pictureWidth, double margin);

// How the balls meet the picture: the composition scaled to width × height,
// the frame's camera, and depth of field unless it is off, without amount
// or drawn for the viewer's own 3D view.
effects::BallDraw ballView(const core::SceneFrame& frame, int width, int height, bool viewport);

// A depth buffer can be used when it covers depthWidth × depthHeight.
bool depthBufferUsable(const std::vector<float>* depth, int depthWidth, int depthHeight);

// The 3D picture the balls are drawn over, with its depth (rows bottom-up,
// scene units of 100 composition pixels) when there is one.
struct BallTarget {
  int width = 0, height = 0;
  const std::vector<float>* depth = nullptr;
  int depthWidth = 0, depthHeight = 0;
};

class BallScatter3D {
public:
  explicit BallScatter3D(gpu::Context& context);
  ~BallScatter3D();
  // The balls of `layers` as a linear premultiplied picture of the target's
  // size (top row first); null when nothing was drawn. Layers without a
  // picture are skipped.
  gfx::ImageRef render(const std::vector<const core::SceneLayer*>& layers,
                       const Engine3D::Callbacks& callbacks, const core::SceneFrame& frame,
                       bool viewport, const BallTarget& target);
  // Frees the ball renderer's buffers when unused since `time`.
  void purge(double time);

private:
  gpu::Context* context_;
  std::unique_ptr<effects::BallScatter> balls_;
};

} // namespace tarn::render
