#pragma once
// The 2.5D particle draw: every visible particle as one record, laid down in
// one pass over row bands of a float picture, far to near.
#include "core/scene/scene_types.h"
#include "gfx/image.h"

#include <vector>

namespace tarn::render {

struct ParticleDraw {
  double x = 0, y = 0;   // output pixels
  double rx = 0, ry = 0; // radii, output pixels
  double z = 0;          // camera depth
  double alpha = 0;
  double colour[4] = {}; // sRGB, straight
  double blur = 0;       // mask blur sigma, 0 for none
};

// How the discs are drawn: the soft edge fraction, and the sprite (linear
// premultiplied texels) with its source rectangle in texels.
struct ParticleLook {
  double softEdge = 0;
  gfx::ImageRef sprite;
  gfx::Rect spriteSource;
};

// Lays the particles, in order, onto `pixels` (RGBA32F, linear, premultiplied)
// with source-over; with `clearFirst`, onto transparent pixels, whatever
// `pixels` held before.
void drawParticleDiscs(gfx::Pixels& pixels, const std::vector<ParticleDraw>& particles,
                       const ParticleLook& look, bool clearFirst = false);

struct Particle;
struct View;
// The layer's particles (generated into `buffer`) through the camera onto the
// view: culled, faded and coloured, farthest first. `fx`, `fy` the radius
// factors (0.5 each for discs).
std::vector<ParticleDraw> projectParticles(const core::SceneLayer& layer,
                                           const core::SceneFrame& frame, const View& view,
                                           double fx, double fy, std::vector<Particle>& buffer);
// The same into `draws`, whose storage is reused.
void projectParticles(const core::SceneLayer& layer, const core::SceneFrame& frame,
                      const View& view, double fx, double fy, std::vector<Particle>& buffer,
                      std::vector<ParticleDraw>& draws);

} // namespace tarn::render
