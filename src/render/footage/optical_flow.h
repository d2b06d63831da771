#pragma once
// The picture between two video frames by optical flow: pyramidal
// Lucas-Kanade on luminance measures how each pixel moves from frame A to
// frame B, then both frames are pushed along that motion to the moment t and
// mixed (where they disagree, the nearer frame wins).
#include "gpu/wgpu.h"

#include <cstddef>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::render {

class OpticalFlow {
public:
  struct Level {
    int width = 0, height = 0;
    wgpu::Texture grayA, grayB, flow0, flow1;
  };

  explicit OpticalFlow(gpu::Context& context);
  ~OpticalFlow();
  OpticalFlow(const OpticalFlow&) = delete;
  OpticalFlow& operator=(const OpticalFlow&) = delete;

  // Frames are work textures (RGBA32Float, premultiplied, linear); B and the
  // output have A's size. Records both halves and submits them at once.
  void interpolate(const wgpu::Texture& a, const wgpu::Texture& b, float t,
                   const wgpu::Texture& output);
  void computeFlow(wgpu::CommandEncoder& encoder, const wgpu::Texture& a, const wgpu::Texture& b);
  void warp(wgpu::CommandEncoder& encoder, const wgpu::Texture& a, const wgpu::Texture& b, float t,
            const wgpu::Texture& output);

  // Finest first; rebuilt only when the frame size changes.
  const std::vector<Level>& levels() const { return levels_; }
  // Source pixels per texel of the finest level.
  double scale() const { return scale_; }

private:
  void pass(wgpu::CommandEncoder& encoder, const wgpu::ComputePipeline& pipeline,
            const std::vector<wgpu::Texture>& inputs, const wgpu::Texture& output,
            const void* params, std::size_t size);
  void buildPyramid(int width, int height);

  gpu::Context* context_;
  wgpu::ComputePipeline gray_, lk_, warp_;
  std::vector<Level> levels_;
  int width_ = 0, height_ = 0;
  double scale_ = 1.0;
};

} // namespace tarn::render
