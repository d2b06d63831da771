#pragma once
// Scene records, views and pixel checks shared by the renderer's tests.
#include "core/scene/scene_types.h"
#include "gpu/wgpu.h"
#include "render/context.h"
#include "render/frame/renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarn::render::fixtures {

inline gpu::Context& sharedContext() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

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

inline core::SceneLayer solidLayer(double x, double y, double w, double h, core::Color colour) {
  core::SceneLayer l = layerOf(core::SceneKind::Solid, w, h);
  l.matrix = l.flatMatrix = translation(x, y);
  l.color = colour;
  return l;
}

inline core::SceneFrame frameWith(int w, int h, std::vector<core::SceneLayer> layers) {
  core::SceneFrame f;
  f.width = w;
  f.height = h;
  f.background = {0, 0, 0, 0};
  f.layers = std::move(layers);
  return f;
}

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

} // namespace tarn::render::fixtures
