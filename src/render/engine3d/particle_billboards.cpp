/*
 * Turns the particles of a layer into camera-facing quad meshes, grouped so that particles of
 * similar depth and colour share one material. The key is extended first; then the particles are
 * generated and sorted into a flat array of depth-by-colour bins, and each filled bin becomes one
 * object with one mesh and one unlit material. Depth fade and gradient colour are therefore
 * stepped per bin, not exact per particle. The bins point into the generated particle list, which
 * must stay unchanged until the meshes are built.
 */
#include "render/engine3d/particle_billboards.h"

#include "core/model/gradient.h"
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/layer_materials.h"
#include "render/engine3d/particle_splats.h"
#include "render/engine3d/scene_space.h"
#include "render/engine3d/splats.h"
#include "render/frame/particle_field.h"

#include <algorithm>
#include <cmath>

namespace tarn::render {

namespace {

// One column of the camera matrix as a unit direction; normalizing keeps any scale in that matrix
// out of the quad size.
q3d::vec3 axis(const q3d::mat4& camToWorld, int column) {
  return q3d::normalize({camToWorld(0, column), camToWorld(1, column), camToWorld(2, column)});
}

struct Bin {
  std::vector<const Particle*> particles;
};

std::shared_ptr<const q3d::Mesh> quads(const std::vector<const Particle*>& particles,
                                       const core::Mat4& toScene, double factor, double hx,
                                       double hy, const q3d::vec3 (&axes)[3]) {
  auto mesh = std::make_shared<q3d::Mesh>();
  mesh->positions.reserve(particles.size() * 4);
  mesh->normals.reserve(particles.size() * 4);
  mesh->uvs.reserve(particles.size() * 4);
  mesh->indices.reserve(particles.size() * 6);
  const auto& m = toScene.m;
  // Each corner holds its signs along right and up, then its texture coordinates, with v = 1 on
  // the lower edge.
  const q3d::vec3 corners[4][2] = {{{-1, -1, 0}, {0, 1, 0}},
                                   {{1, -1, 0}, {1, 1, 0}},
                                   {{1, 1, 0}, {1, 0, 0}},
                                   {{-1, 1, 0}, {0, 0, 0}}};
  for (const Particle* p : particles) {
    const q3d::vec3 c{float(m[0] * p->x + m[1] * p->y + m[2] * p->z + m[3]),
                      float(m[4] * p->x + m[5] * p->y + m[6] * p->z + m[7]),
                      float(m[8] * p->x + m[9] * p->y + m[10] * p->z + m[11])};
    const q3d::vec3 right = axes[0] * float(factor * p->size * hx);
    const q3d::vec3 up = axes[1] * float(factor * p->size * hy);
    // Taken before the corners are added, because the six indices count from the particle's own
    // first vertex.
    const auto first = static_cast<std::uint32_t>(mesh->positions.size());
    for (const auto& corner : corners) {
      mesh->positions.push_back(c + right * corner[0].x + up * corner[0].y);
      mesh->normals.push_back(axes[2]);
      mesh->uvs.push_back({corner[1].x, corner[1].y});
    }
    for (const std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u})
      mesh->indices.push_back(first + k);
  }
  mesh->primitives.push_back({0, static_cast<std::int32_t>(mesh->indices.size()), 0});
  mesh->computeBounds();
  return mesh;
}

} // namespace

void appendParticleBillboards(const core::SceneLayer& layer, const q3d::Camera& camera,
                              ObjectContext& ctx, std::vector<q3d::Object>& objects,
                              std::string& key) {
  // The negated comparison also turns away a NaN size.
  if (layer.particleCount < 1 || !(layer.particleSize > 0)) return;
  const CardTex* sprite = nullptr;
  if (const auto& source = layer.particleSource) {
    // Limits the longer side to 256 without enlarging: 1024 × 512 gives 0.25, 100 × 50 gives 1.
    // The 1.0 in the maximum prevents a division by zero for an empty size.
    const double scale = std::min(1.0, 256 / std::max({source->size.x, source->size.y, 1.0}));
    sprite = ctx.cards.cardTexture(*source, scale, source->id | kParticleCardTag, ctx.callbacks);
  }
  const bool wantsSprite = layer.particleSource != nullptr;
  const auto [hx, hy] = sprite ? spriteExtents(sprite->width, sprite->height) : spriteExtents(0, 0);
  const bool gradient = !wantsSprite && !layer.particleGradient.empty();
  // Sprites and gradients ignore the plain colour's alpha; a gradient brings its own alpha per bin
  // below.
  const double a = wantsSprite || gradient ? 1.0 : layer.particleColor.a;
  const double layerOpacity = std::clamp(a * layer.opacity, 0.0, 1.0);
  const double softEdge = layer.particleSoftEdge;
  const std::string disc = wantsSprite ? std::string() : particleDiscTexture(softEdge);
  // Must come before the return for a missing sprite, so that the layer's settings are in the key
  // even when nothing is drawn.
  appendParticleKey(key, layer, sprite ? sprite->texKey : disc, layerOpacity);
  if (wantsSprite && !sprite) return;

  ParticleSettings settings = particleSettings(layer);
  settings.count = std::min(settings.count, kMaxParticleCount);
  std::vector<Particle> particles;
  generateParticles(settings, particles);

  const double fade = layer.depthFade;
  const int depthBins = fade > 0 ? kBillboardDepthBins : 1;
  const int colourBins = gradient ? kBillboardColourBins : 1;
  const core::Mat4 toCamera = ctx.frame.camera.view * layer.world;
  const auto [zNear, zFar] = particleDepthRange(layer, toCamera);
  std::vector<Bin> bins(std::size_t(depthBins) * std::size_t(colourBins));
  for (const Particle& p : particles) {
    double weight = 1;
    // Without a usable depth range, as for a box wholly behind the camera, the weight stays 1 and
    // the particles land in depth bin 0.
    if (fade > 0 && zFar > zNear) {
      const auto& m = toCamera.m;
      const double z = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
      weight = 1 - std::clamp((z - zNear) / (zFar - zNear), 0.0, 1.0) * fade;
    }
    if (!(weight > 0.001)) continue;
    // Divides the fade out again to get the relative depth, then rounds to the nearest bin. With
    // fade 0.5, a particle halfway through has weight 0.75; 0.25 / 0.5 × 11 = 5.5 goes to bin 6,
    // whose opacity factor below is 1 - 6 × 0.5 / 11, about 0.73.
    const auto depthBin =
        static_cast<int>(std::lround((1 - weight) / std::max(fade, 1e-9) * (depthBins - 1)));
    // The clamp matters at the upper end: position 1 gives 16, which must fall into bin 15.
    const int colourBin =
        std::clamp(static_cast<int>(colourBins * p.colourPosition), 0, colourBins - 1);
    bins[std::size_t(std::clamp(depthBin, 0, depthBins - 1) * colourBins + colourBin)]
        .particles.push_back(&p);
  }

  const core::Mat4 toScene = compTo3D(ctx.frame.width / 2.0, ctx.frame.height / 2.0) * layer.world;
  const double factor = layerMeanScale(layer.world) * 0.01;
  const q3d::vec3 axes[3] = {axis(camera.camToWorld, 0), axis(camera.camToWorld, 1),
                             axis(camera.camToWorld, 2)};
  const q3d::vec3 colour =
      srgbToLinearClamped(layer.particleColor.r, layer.particleColor.g, layer.particleColor.b);
  const core::SceneMaterial plain;
  for (int d = 0; d < depthBins; ++d)
    for (int c = 0; c < colourBins; ++c) {
      const Bin& bin = bins[std::size_t(d * colourBins + c)];
      if (bin.particles.empty()) continue;
      q3d::Material m;
      m.name = "Particles";
      double binAlpha = 1;
      if (sprite) {
        m.baseColor = {1, 1, 1};
        m.baseColorTex = sprite->texKey;
      } else {
        m.baseColorTex = disc;
        m.baseColor = colour;
        if (gradient) {
          // Samples the middle of the bin, so bin 8 of 16 shows the colour at 0.53125.
          const core::Color g = core::sampleGradient(layer.particleGradient, (c + 0.5) / colourBins,
                                                     core::GradientSpace::RGB);
          m.baseColor = srgbToLinearClamped(g.r, g.g, g.b);
          binAlpha = std::clamp(g.a, 0.0, 1.0);
        }
      }
      const double opacity = (1 - d * fade / std::max(depthBins - 1, 1)) * layerOpacity * binAlpha;
      m.opacity = static_cast<float>(opacity);
      m.fade = true;
      // Mode 1 is kept for hard-edged discs at practically full opacity; sprites, soft edges and
      // faded bins take mode 2.
      m.alphaMode = !sprite && softEdge == 0 && opacity >= 0.999 ? 1 : 2;
      m = unlitMaterial(m);
      if (layer.glowIntensity > 0) {
        m.bloom = true;
        m.bloomIntensity = static_cast<float>(layer.glowIntensity);
        m.bloomRadius = static_cast<float>(layer.glowSize);
        m.lightShadows = false;
      }
      q3d::Object object;
      object.name = "Layer";
      object.useMatrix = true;
      object.type = 3;
      object.mesh = quads(bin.particles, toScene, factor, hx, hy, axes);
      object.slots.push_back(materialSlot(m, plain));
      objects.push_back(std::move(object));
    }
}

} // namespace tarn::render
