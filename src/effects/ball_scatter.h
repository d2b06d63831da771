#pragma once
// Ball Scatter: a flat layer's picture broken into a grid of balls facing the
// camera, coloured by the picture at each cell's centre, scattered or
// displaced in 3D, vanishing at random and blurred by depth of field. One
// placing kernel per layer, then one disc rasteriser for solid insides (with
// a depth test and write) and soft rims (test only).
#include "gpu/wgpu.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

struct BallLayer {
  wgpu::Texture card; // RGBA32F, premultiplied linear
  double cardPad = 0;
  double cardScale = 1;
  double originX = 0, originY = 0;
  double width = 0, height = 0;
  std::array<double, 16> layerToCamera{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double opacity = 1;
  double grid = 8;
  double size = 1;
  double vanish = 0;
  int priority = 0; // 0 luminance, 1 hue, 2 saturation
  int mode = 0;     // 0 scatter, 1 displace
  double scatter = 0;
  bool scatterX = true, scatterY = true, scatterZ = true;
  double seed = 0;
  double displace = 0;
  int property = 0;
  int axis = 2;
  double offset = 0;
};

struct BallDraw {
  int width = 1, height = 1;
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0; // composition to output
  double zoom = 1, cx = 0, cy = 0;
  double dofAmount = 0; // output pixels per unit; 0 is off
  double dofFocus = 1;
  double dofLargest = 0;
  int dofRange = 0;
};

// What the placing kernel reads, one block of thirteen float4.
struct BallParams {
  float toCamX[4], toCamY[4], toCamZ[4];
  float cam[4];  // zoom, cx, cy, near
  float out0[4]; // a, b, c, d
  float out1[4]; // tx, ty, layer scale, opacity
  float grid[4]; // cells across, cells down, cell size, ball radius
  float card[4]; // origin x, origin y, card pad, card scale
  float scat[4]; // scatter (0 when displacing), x, y, z
  float disp[4]; // displace / 100 (0 when scattering), property, axis, pivot
  float misc[4]; // vanish, priority property code, seed, z displacement scale
  float size[4]; // layer height
  float dof[4];  // amount, focus, largest radius, range
};
static_assert(sizeof(BallParams) == 208);

// One placed ball: output x, y, radius (0: none), camera depth; premultiplied
// linear colour; priority value and soft rim width.
struct Ball {
  float pos[4];
  float col[4];
  float ext[4];
};
static_assert(sizeof(Ball) == 48);

// The cells of a layer: their size (layer pixels), how many across and down
// and the ball radius. At most about four million balls.
struct BallGrid {
  double cell = 1;
  std::uint32_t across = 0, down = 0;
  double radius = 0;
};
BallGrid ballGrid(const BallLayer& layer);

class BallScatter {
public:
  explicit BallScatter(gpu::Context& context);
  // The picture of the layers' balls ("balls", RGBA16F, the draw's size);
  // `sceneDepth` (bottom-up rows, `depthUnits` per composition pixel) hides
  // balls behind a 3D scene when given.
  wgpu::Texture render(const std::vector<BallLayer>& layers, const BallDraw& draw,
                       const wgpu::Texture* sceneDepth = nullptr, double depthUnits = 1);
  // The balls placed for each layer by the last render, in cell order.
  std::vector<Ball> placed(std::size_t slot) const;
  // Frees the ball buffers when unused since `time`.
  void purge(double time);
  std::size_t bufferCount() const { return buffers_.size(); }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline place_;
  wgpu::Texture noDepth_;
  std::vector<wgpu::Buffer> buffers_;
  std::vector<std::size_t> counts_;
  double lastUse_ = 0;
};

} // namespace tarn::effects
