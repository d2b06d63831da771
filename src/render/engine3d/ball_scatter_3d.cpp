/*
 * Turns layers into records for the ball renderer and brings its result back as an ordinary float
 * image. BallScatter3D::render asks the card callback for each layer's picture, uploads it, pairs
 * it with the layer's placement and settings through ballCardRecord, and adds the view from
 * ballView. The scene's depth goes along when depthBufferUsable accepts it. The half-float texture
 * that comes back is widened to 32-bit floats.
 */
#include "render/engine3d/ball_scatter_3d.h"

#include "core/base/half.h"
#include "gpu/context.h"

#include <algorithm>
#include <cstring>

namespace tarn::render {

effects::BallLayer ballCardRecord(const core::SceneLayer& layer, const core::SceneCamera& camera,
                                  wgpu::Texture picture, int pictureWidth, double margin) {
  effects::BallLayer ball;
  ball.card = std::move(picture);
  ball.cardPad = margin;
  // Picture pixels per layer unit, margins included: a layer 200 wide with margin 10 and a picture
  // of 440 pixels gives 2. The lower bound of 1 keeps an empty layer from dividing by zero.
  ball.cardScale = pictureWidth / std::max(1.0, 2 * margin + layer.size.x);
  ball.originX = layer.origin.x;
  ball.originY = layer.origin.y;
  ball.width = layer.size.x;
  ball.height = layer.size.y;
  const core::Mat4 toCamera = camera.view * layer.world;
  std::copy(toCamera.m.begin(), toCamera.m.end(), ball.layerToCamera.begin());
  ball.opacity = layer.opacity;
  // A layer without these settings still yields a record, with the fields below left at
  // BallLayer's defaults.
  if (layer.ballScatter) {
    const core::SceneBallScatter& s = *layer.ballScatter;
    ball.grid = s.grid;
    ball.size = s.size;
    ball.vanish = s.vanish;
    ball.priority = s.priority;
    ball.mode = s.mode;
    ball.scatter = s.scatter;
    ball.scatterX = s.x;
    ball.scatterY = s.y;
    ball.scatterZ = s.z;
    ball.seed = s.seed;
    ball.displace = s.displace;
    ball.property = s.property;
    ball.axis = s.axis;
    ball.offset = s.offset;
  }
  return ball;
}

effects::BallDraw ballView(const core::SceneFrame& frame, int width, int height, bool viewport) {
  effects::BallDraw draw;
  draw.width = width;
  draw.height = height;
  // A 960-pixel output of a 1920-pixel frame gives 0.5. Width and height are scaled separately, so
  // the two factors may differ, and a frame size of 0 counts as 1.
  draw.a = double(width) / std::max(1, frame.width);
  draw.d = double(height) / std::max(1, frame.height);
  draw.zoom = frame.camera.zoom;
  draw.cx = frame.camera.centerX;
  draw.cy = frame.camera.centerY;
  const core::SceneCamera& cam = frame.camera;
  if (cam.dofEnabled && cam.dofAmount > 0 && !viewport) {
    // Blur sizes are relative to a height of 1080, so the same frame looks alike at any output
    // size: at 540 rows an amount of 10 becomes 5 and the largest blur 32. The focus and range are
    // passed on unscaled.
    draw.dofAmount = cam.dofAmount * height / 1080.0;
    draw.dofFocus = cam.dofFocus;
    draw.dofLargest = height * 64 / 1080.0;
    draw.dofRange = cam.dofRange;
  }
  return draw;
}

bool depthBufferUsable(const std::vector<float>* depth, int depthWidth, int depthHeight) {
  // The sizes are tested for being positive before the casts, since a negative one would turn into
  // a huge unsigned number.
  return depth && depthWidth > 0 && depthHeight > 0 &&
         depth->size() >= std::size_t(depthWidth) * std::size_t(depthHeight);
}

BallScatter3D::BallScatter3D(gpu::Context& context) : context_(&context) {}

BallScatter3D::~BallScatter3D() = default;

gfx::ImageRef BallScatter3D::render(const std::vector<const core::SceneLayer*>& layers,
                                    const Engine3D::Callbacks& callbacks,
                                    const core::SceneFrame& frame, bool viewport,
                                    const BallTarget& target) {
  if (target.width <= 0 || target.height <= 0) return nullptr;
  // Created on the first render with a valid target and kept for later frames.
  if (!balls_) balls_ = std::make_unique<effects::BallScatter>(*context_);
  std::vector<effects::BallLayer> records;
  for (const core::SceneLayer* layer : layers) {
    if (!layer || !callbacks.card) continue;
    // Cards are requested at scale 1; ballCardRecord works out the real ratio from the width that
    // comes back.
    const Engine3D::Card card = callbacks.card(*layer, 1);
    if (!card.image) continue;
    const int w = card.image->width(), h = card.image->height();
    wgpu::Texture texture = context_->makeTexture(w, h, "ball-card");
    if (texture.valid())
      for (int y = 0; y < h; ++y)
        card.image->pixels().loadRow(y, 0, w, texture.row<float>(y));
    records.push_back(ballCardRecord(*layer, frame.camera, std::move(texture), w, card.pad));
  }
  context_->submit(false);

  wgpu::Texture depth;
  // Rows are copied in the order they are stored, without a flip, and one at a time through row(),
  // so the texture's rows need not be packed like the vector. Without a usable buffer the texture
  // stays invalid and the renderer gets null.
  if (depthBufferUsable(target.depth, target.depthWidth, target.depthHeight)) {
    depth = context_->createTexture(
        target.depthWidth, target.depthHeight, wgpu::TextureFormat::R32Float,
        wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding, "scene-depth");
    if (depth.valid())
      for (int y = 0; y < target.depthHeight; ++y)
        std::memcpy(depth.row<float>(y),
                    target.depth->data() + std::size_t(y) * std::size_t(target.depthWidth),
                    sizeof(float) * std::size_t(target.depthWidth));
  }
  // The balls' camera space is in composition pixels, the scene's depth in
  // units of 100 pixels.
  const wgpu::Texture out =
      balls_->render(records, ballView(frame, target.width, target.height, viewport),
                     depth.valid() ? &depth : nullptr, 0.01);
  // The loop below reads the rows as 16-bit halves, which is right only for this format.
  if (!out.valid() || out.format() != wgpu::TextureFormat::RGBA16Float) return nullptr;
  const int w = out.width(), h = out.height();
  auto pixels = gfx::Pixels::makeForOverwrite(gfx::ImageInfo{w, h, gfx::PixelFormat::RGBA32F});
  if (!pixels) return nullptr;
  for (int y = 0; y < h; ++y) {
    const auto* in = out.row<const std::uint16_t>(y);
    auto* dst = reinterpret_cast<float*>(pixels->row(y));
    for (int i = 0; i < 4 * w; ++i)
      dst[i] = core::halfToFloat(in[i]);
  }
  return gfx::Image::wrap(std::move(pixels));
}

void BallScatter3D::purge(double time) {
  // Before the first render there is nothing to free. The renderer object itself stays, ready for
  // the next frame.
  if (balls_) balls_->purge(time);
}

} // namespace tarn::render
