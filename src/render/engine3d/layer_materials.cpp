/*
 * Fills in the parts of a q3d material that depend on layer pictures and wraps the result in a
 * slot. Layer textures and mattes are both requested from the card store under a tagged layer id,
 * so they sit beside the layer's own card; the texture key that comes back goes into the material
 * and into the frame key. The colour, scale and projection functions keep no state.
 */
#include "render/engine3d/layer_materials.h"

#include "core/scene/scene_hash.h"
#include "render/engine3d/layer_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarn::render {

namespace {

void appendFixed(std::string& key, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f,", value);
  key += text;
}

} // namespace

float srgbToLinearClamped(double c) {
  // NaN would pass through std::clamp, so it is turned into 0 first. An input of 0.5 gives about
  // 0.214.
  c = std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 1.0);
  return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

q3d::vec3 srgbToLinearClamped(double r, double g, double b) {
  return {srgbToLinearClamped(r), srgbToLinearClamped(g), srgbToLinearClamped(b)};
}

double layerTextureScale(double width, double height) {
  // The 1.0 inside the max keeps an empty layer from dividing by zero. A 4096 by 1024 layer gets
  // 0.5, while a 1000 by 500 one stays at 1.
  return std::min(1.0, 2048.0 / std::max({1.0, width, height}));
}

void applyLayerTexture(q3d::Material& m, const core::SceneMaterial& sm, CardStore& cards,
                       const Engine3D::Callbacks& callbacks, std::string& frameKey) {
  if (sm.source != 2 || !sm.layer) return;
  const core::SceneLayer& source = *sm.layer;
  const double scale = layerTextureScale(source.size.x, source.size.y);
  if (const CardTex* card =
          cards.cardTexture(source, scale, source.id | kTextureCardTag, callbacks)) {
    m.baseColor = {1, 1, 1};
    m.baseColorTex = card->texKey;
    // Position and size arrive in percent and are stored as fractions: 50 becomes 0.5. The
    // rotation is passed on as it is.
    m.basePosX = static_cast<float>(sm.layerPosition.x / 100);
    m.basePosY = static_cast<float>(sm.layerPosition.y / 100);
    m.baseSize = static_cast<float>(sm.layerSize / 100);
    m.baseRot = static_cast<float>(sm.layerRotation);
    m.clampTex = true;
    m.screen = true;
    frameKey += card->texKey + "|";
  }
  // Without a picture the numbers still go in, so a later success differs.
  appendFixed(frameKey, sm.source);
  appendFixed(frameKey, sm.layerSize);
  appendFixed(frameKey, sm.layerRotation);
  appendFixed(frameKey, sm.layerPosition.x);
  appendFixed(frameKey, sm.layerPosition.y);
}

float matteOutside(std::int32_t mode) {
  return mode == 1 || mode == 3 ? 1.0f : 0.0f;
}

std::string matteKey(const core::SceneLayer& matte, std::int32_t mode, int width, int height) {
  std::string key = "matte|" + std::to_string(core::sceneLayerHash(matte)) + "|" +
                    std::to_string(mode) + "|" + std::to_string(width) + "x" +
                    std::to_string(height) + "|";
  for (const double v : matte.matrix.m)
    appendKeyNumber(key, v);
  return key;
}

std::array<float, 12> matteProjection(const core::SceneFrame& frame) {
  const double wc = std::max(1, frame.width);
  const double hc = std::max(1, frame.height);
  // Scene units (100 pixels, y and z flipped) into composition pixels
  // around the frame's centre, then into the camera.
  core::Mat4 toComp;
  toComp.m = {100, 0, 0, wc / 2, 0, -100, 0, hc / 2, 0, 0, -100, 0, 0, 0, 0, 1};
  const core::Mat4 M = frame.camera.view * toComp;
  const double f = frame.camera.zoom;
  const double cx = frame.camera.centerX;
  const double cy = frame.camera.centerY;
  std::array<float, 12> xf{};
  // Dividing u by w gives (f * X / Z + cx) / width: with f 1000, cx 960, width 1920 and a view
  // point at X 96, Z 1000 that is 1056 / 1920 = 0.55. The last row of M is not used, since the
  // view depth serves as w.
  for (int i = 0; i < 4; ++i) {
    const double m0 = M.m[i], m1 = M.m[4 + i], m2 = M.m[8 + i];
    xf[i] = static_cast<float>((f * m0 + cx * m2) / wc);
    xf[4 + i] = static_cast<float>((f * m1 + cy * m2) / hc);
    xf[8 + i] = static_cast<float>(m2);
  }
  return xf;
}

void applyMatte(q3d::Material& m, const core::SceneLayer& layer, const core::SceneFrame& frame,
                int width, int height, CardStore& cards, const Engine3D::Callbacks& callbacks,
                std::string& frameKey) {
  if (!layer.matte || !callbacks.matte) return;
  const std::string key = matteKey(*layer.matte, layer.matteMode, width, height);
  const CardTex* card = cards.makeCardTexture(key, layer.id | kMatteCardTag, [&]() {
    return Engine3D::Card{callbacks.matte(layer, width, height), 0.0};
  });
  // Without a picture neither the material nor the frame key is touched.
  if (!card) return;
  m.matteTex = card->texKey;
  frameKey += "matte:" + card->texKey + "|";
  m.matteOutside = matteOutside(layer.matteMode);
  m.matteXf = matteProjection(frame);
}

q3d::MatSlot materialSlot(const q3d::Material& m, const core::SceneMaterial& sm) {
  q3d::MatSlot slot;
  slot.mode = 3;
  slot.custom = m;
  slot.presetPath = "";
  slot.presetTiling = 1;
  slot.presetNormal = 1;
  slot.texSource = 0;
  slot.texSize = 1;
  slot.transparency = 0;
  slot.texFromInput = false;
  if (sm.glass && !sm.emission) {
    slot.transparency = 1;
    slot.custom.ior = static_cast<float>(sm.refraction);
    slot.custom.dispersion = static_cast<float>(sm.aberration);
    // Glass trades its opacity for coverage: a material at 0.4 ends with coverage 0.4 and opacity
    // 1. The value is read from m, which the lines below leave alone.
    slot.custom.coverage = std::clamp(m.opacity, 0.0f, 1.0f);
    slot.custom.opacity = 1;
    slot.custom.fade = false;
  }
  return slot;
}

} // namespace tarn::render
