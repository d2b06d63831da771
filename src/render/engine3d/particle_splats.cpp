/*
 * Projects a layer's particles through the composition camera into screen-space splats, and holds
 * the key, depth range, mean scale and sprite shape helpers that the billboard code uses as well.
 * Each particle goes from layer space to camera space, is divided by its depth, scaled to render
 * pixels, and dropped if it is too near, off screen, too small or too faint. The key is extended
 * before the sprite texture is looked up, so it also describes a layer that ends up drawing
 * nothing.
 */
#include "render/engine3d/particle_splats.h"

#include "core/model/gradient.h"
#include "q3d/texture_cache.h"
#include "render/engine3d/layer_materials.h"
#include "render/engine3d/layer_picture.h"
#include "render/frame/particle_field.h"

#include <algorithm>
#include <cmath>

namespace tarn::render {

namespace {

struct Vec3d {
  double x, y, z;
};

// Applies the upper three rows of a row-major matrix to a point; there is no perspective divide.
Vec3d apply(const core::Mat4& m, double x, double y, double z) {
  return {m.m[0] * x + m.m[1] * y + m.m[2] * z + m.m[3],
          m.m[4] * x + m.m[5] * y + m.m[6] * z + m.m[7],
          m.m[8] * x + m.m[9] * y + m.m[10] * z + m.m[11]};
}

} // namespace

// The absolute value lets mirrored layers keep a positive size, and the floor of 1e-12 keeps the
// result at 0.0001 or more for a flattened layer. Scales of 2, 4 and 1 give a determinant of 8 and
// a mean of 2.
double layerMeanScale(const core::Mat4& w) {
  const auto& m = w.m;
  const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                     m[2] * (m[4] * m[9] - m[5] * m[8]);
  return std::cbrt(std::max(std::fabs(det), 1e-12));
}

// A setting that changes the particles' look has to be listed here, or two different pictures
// could share a key. The layer's own opacity enters through `baseOpacity`, and `localTime` makes
// the key follow the animation.
void appendParticleKey(std::string& key, const core::SceneLayer& layer,
                       const std::string& textureKey, double baseOpacity) {
  key += std::to_string(layer.id);
  key += textureKey;
  key += "|";
  for (const double v : {double(layer.particleCount),
                         double(layer.seed),
                         layer.spaceWidth,
                         layer.spaceHeight,
                         layer.spaceDepth,
                         layer.particleSize,
                         layer.sizeRandom,
                         layer.particleSoftEdge,
                         layer.depthFade,
                         layer.particleColor.r,
                         layer.particleColor.g,
                         layer.particleColor.b,
                         layer.particleColor.a,
                         layer.turbulence,
                         layer.turbulenceSize,
                         layer.turbulenceSpeed,
                         layer.localTime,
                         baseOpacity,
                         layer.glowIntensity,
                         layer.glowSize})
    appendKeyNumber(key, v);
  for (const auto& s : layer.particleGradient)
    for (const double v : {s.position, s.color.r, s.color.g, s.color.b, s.color.a})
      appendKeyNumber(key, v);
  for (const double v : layer.world.m)
    appendKeyNumber(key, v);
}

// Depth is a linear function of the position, so the extremes of the box lie at its corners. Only
// the near value is raised to 1: a box from -200 to 800 gives 1 and 800, while one wholly behind
// the camera gives a far value below the near one. Callers must check for that order before
// dividing by the difference.
std::pair<double, double> particleDepthRange(const core::SceneLayer& layer,
                                             const core::Mat4& toCamera) {
  double zNear = 1e300, zFar = -1e300;
  for (int i = 0; i < 8; ++i) {
    // The three low bits of `i` choose the sign along x, y and z, which visits the eight corners
    // once each.
    const Vec3d c =
        apply(toCamera, (i & 1 ? 0.5 : -0.5) * layer.spaceWidth,
              (i & 2 ? 0.5 : -0.5) * layer.spaceHeight, (i & 4 ? 0.5 : -0.5) * layer.spaceDepth);
    zNear = std::min(zNear, c.z);
    zFar = std::max(zFar, c.z);
  }
  return {std::max(1.0, zNear), zFar};
}

// A 200 × 100 picture gives 0.5 and 0.25. A zero or negative size gives the square 0.5 by 0.5,
// which the disc uses.
std::pair<double, double> spriteExtents(std::int32_t width, std::int32_t height) {
  double hx = 0.5, hy = 0.5;
  if (width > 0 && height > 0) {
    const double aspect = double(std::min(width, height)) / double(std::max(width, height));
    (width < height ? hx : hy) *= aspect;
  }
  return {hx, hy};
}

// An empty or reversed range counts as no fade, which also avoids dividing by zero. Between 100
// and 300 with `depthFade` 0.6, a depth of 200 gives 0.7; particles outside the box are held at
// the end values.
double depthFadeWeight(double z, double zNear, double zFar, double depthFade) {
  if (depthFade <= 0 || !(zNear < zFar)) return 1;
  return 1 - depthFade * std::clamp((z - zNear) / (zFar - zNear), 0.0, 1.0);
}

void appendParticleSplats(const core::SceneLayer& layer, const SplatView& view, CardStore& cards,
                          const Engine3D::Callbacks& callbacks, std::vector<Splat>& splats,
                          std::string& key) {
  if (layer.particleCount < 1 || !(layer.particleSize > 0) || !view.camera) return;
  const core::SceneCamera& cam = *view.camera;

  const CardTex* sprite = nullptr;
  if (const auto& source = layer.particleSource) {
    const double scale = std::min(1.0, 256 / std::max({source->size.x, source->size.y, 1.0}));
    sprite = cards.cardTexture(*source, scale, source->id | kParticleCardTag, callbacks);
  }
  const bool wantsSprite = layer.particleSource != nullptr;
  const auto [hx, hy] = sprite ? spriteExtents(sprite->width, sprite->height) : spriteExtents(0, 0);
  const bool gradient = !wantsSprite && !layer.particleGradient.empty();
  const double a = wantsSprite || gradient ? 1.0 : layer.particleColor.a;
  const double baseOpacity = std::clamp(a * layer.opacity, 0.0, 1.0);

  appendParticleKey(key, layer, sprite ? sprite->texKey : std::string(wantsSprite ? "" : "disc"),
                    baseOpacity);

  std::shared_ptr<const q3d::Texture> texture;
  if (sprite) texture = q3d::findTexture(sprite->texKey);
  // A sprite may have a card but no cached texture yet. Leaving here, after the key and before the
  // particles are generated, spares the costly part for a layer that would not show.
  if (!(baseOpacity > 0.001) || (wantsSprite && !texture)) return;

  ParticleSettings settings = particleSettings(layer);
  settings.count = std::min(settings.count, kMaxParticleCount);
  std::vector<Particle> particles;
  generateParticles(settings, particles);

  const core::Mat4 toCamera = cam.view * layer.world;
  const auto [zNear, zFar] = particleDepthRange(layer, toCamera);

  const double scale3 = layerMeanScale(layer.world);
  // Converts composition pixels to render pixels; a missing composition width counts as a scale of
  // 1.
  const double scale = view.compWidth > 0 ? double(view.renderWidth) / view.compWidth : 1.0;
  const double h = view.renderHeight;
  const q3d::vec3 layerColour =
      srgbToLinearClamped(layer.particleColor.r, layer.particleColor.g, layer.particleColor.b);
  const bool glows = layer.glowIntensity > 0;
  splats.reserve(splats.size() + particles.size());
  for (const Particle& p : particles) {
    const Vec3d c = apply(toCamera, p.x, p.y, p.z);
    // Also keeps the divisions by depth below well defined, since NaN fails the comparison too.
    if (!(c.z >= 1)) continue; // behind the camera
    Splat s;
    s.x = float((c.x * cam.zoom / c.z + cam.centerX) * scale);
    // Subtracting from the height turns the top-down composition row into a bottom-up buffer row.
    s.y = float(h - (c.y * cam.zoom / c.z + cam.centerY) * scale);
    // The full projected size in render pixels; the half extents bring it down to radii. Size 10
    // at mean scale 1, zoom 1000, depth 500 and render scale 0.5 gives 10, so a disc has a radius
    // of 5.
    const double r = scale3 * p.size * cam.zoom / c.z * scale;
    s.rx = float(r * hx);
    s.ry = float(r * hy);
    // Rejects splats whose extents lie wholly outside the picture or whose horizontal radius is
    // under a twentieth of a pixel.
    if (s.x + s.rx < 0 || s.x - s.rx > view.renderWidth || s.y + s.ry < 0 || s.y - s.ry > h ||
        s.rx < 0.05f)
      continue;
    s.depth = float(c.z * 0.01);
    s.softness = float(layer.particleSoftEdge);
    double opacity = depthFadeWeight(c.z, zNear, zFar, layer.depthFade) * baseOpacity;
    if (wantsSprite) {
      s.r = s.g = s.b = 1;
    } else if (gradient) {
      const core::Color g =
          core::sampleGradient(layer.particleGradient, p.colourPosition, core::GradientSpace::RGB);
      const q3d::vec3 lin = srgbToLinearClamped(g.r, g.g, g.b);
      s.r = lin.x;
      s.g = lin.y;
      s.b = lin.z;
      opacity *= std::clamp(g.a, 0.0, 1.0);
    } else {
      s.r = layerColour.x;
      s.g = layerColour.y;
      s.b = layerColour.z;
    }
    if (!(opacity > 0.0005)) continue;
    s.opacity = float(opacity);
    // Sprite splats share one texture; for discs the pointer is null.
    s.texture = texture;
    if (glows) {
      s.glowSize = float(layer.glowSize);
      s.glowIntensity = float(layer.glowIntensity * 3);
    }
    splats.push_back(std::move(s));
  }
}

} // namespace tarn::render
