/*
 * Builds the scene records and views that the renderer's tests draw, and checks or saves the
 * pictures that come back. Layers go into frameWith, and viewFor supplies the view to render it
 * through. Both default to no background, so a pixel no layer touches is expected to read as zero
 * in all four channels. Tests that want a ground add a layer or switch the background on
 * themselves.
 */
#pragma once
// Scene records, views and pixel checks shared by the renderer's tests.
#include "core/scene/scene_types.h"
#include "gfx/colour.h"
#include "gpu/context.h"
#include "gpu/wgpu.h"
#include "media/image.h"
#include "media/video.h"
#include "render/frame/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace tarn::render::fixtures {

// Created on the first call and kept until the process exits, so renderers in different tests
// share one context and may hold the reference.
inline gpu::Context& sharedContext() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

// The matrix is stored by rows, with the shift in the third column; the other entries keep their
// defaults.
inline core::Mat3 translation(double x, double y) {
  core::Mat3 m;
  m.m[2] = x;
  m.m[5] = y;
  return m;
}

inline core::Mat3 scaling(double s) {
  core::Mat3 m;
  m.m[0] = m.m[4] = s;
  return m;
}

inline core::SceneLayer layerOf(core::SceneKind kind, double w, double h) {
  core::SceneLayer l;
  l.kind = int(kind);
  l.size = {w, h};
  return l;
}

// Sets both matrices alike, as tests that place a layer by hand also do. The colour is sRGB
// encoded: 0.6 reads back as its decoded linear value.
inline core::SceneLayer solidLayer(double x, double y, double w, double h, core::Color colour,
                                   double opacity = 1, int blend = 0) {
  core::SceneLayer l = layerOf(core::SceneKind::Solid, w, h);
  l.matrix = l.flatMatrix = translation(x, y);
  l.color = colour;
  l.opacity = opacity;
  l.blendMode = blend;
  return l;
}

// Layers are listed from the bottom up, so later ones draw over earlier ones.
inline core::SceneFrame frameWith(int w, int h, std::vector<core::SceneLayer> layers) {
  core::SceneFrame f;
  f.width = w;
  f.height = h;
  f.background = {0, 0, 0, 0};
  f.layers = std::move(layers);
  return f;
}

// The width and height are output pixels and are not multiplied by the scale: a 320 × 180 frame at
// 0.5 needs 160 × 90 here.
inline View viewFor(int w, int h, double scale = 1) {
  View v;
  v.width = w;
  v.height = h;
  v.transform = {scale, 0, 0, scale, 0, 0};
  v.background = false;
  return v;
}

// Linear premultiplied pixel at (x, y), compared per channel.
inline void expectRgba(const gfx::Color4f& got, const gfx::Color4f& want, float tolerance,
                       const std::string& where) {
  EXPECT_NEAR(got.r, want.r, tolerance) << where;
  EXPECT_NEAR(got.g, want.g, tolerance) << where;
  EXPECT_NEAR(got.b, want.b, tolerance) << where;
  EXPECT_NEAR(got.a, want.a, tolerance) << where;
}

// Writes the picture as an 8-bit sRGB PNG a person can look at, into
// "render-frame" under the tests' folder (nothing when that is not set).
inline void savePicture(const gfx::ImageRef& image, const std::string& name) {
  const char* root = std::getenv("TARN_TEST_TMP");
  if (!root || !*root) return;
  const std::filesystem::path folder = std::filesystem::path(root) / "render-frame";
  std::filesystem::create_directories(folder);
  media::VideoFrame picture;
  picture.width = image->width();
  picture.height = image->height();
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const gfx::Color4f p = image->readPixel(x, y);
      const float a = std::clamp(p.a, 0.0f, 1.0f);
      for (float c : {p.r, p.g, p.b}) {
        // PNG holds straight alpha, so the colour is divided by alpha before encoding: 0.25 at
        // alpha 0.5 becomes 0.5, code 188. Zero alpha gives black instead of a division by zero.
        const float straight = a > 0 ? c / a : 0;
        picture.pixels8.push_back(std::uint8_t(
            std::lround(gfx::srgbEncodeExact(std::clamp(straight, 0.0f, 1.0f)) * 255)));
      }
      // Alpha is a coverage and is stored linearly, without the sRGB curve.
      picture.pixels8.push_back(std::uint8_t(std::lround(a * 255)));
    }
  std::string error;
  EXPECT_TRUE(media::savePng((folder / name).string(), picture, &error)) << error;
}

} // namespace tarn::render::fixtures
