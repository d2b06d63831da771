#include "render/engine3d/scene_engine.h"

#include "q3d/render_scene.h"
#include "render/engine3d/area_downsample.h"
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/layer_materials.h"
#include "render/engine3d/layer_meshes.h"
#include "render/engine3d/layer_picture.h"
#include "render/engine3d/lens_depth.h"
#include "render/engine3d/particle_splats.h"
#include "render/engine3d/scene_doc.h"
#include "render/engine3d/scene_space.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

namespace tarn::render {

namespace {

constexpr double kPi = 3.14159265358979;

q3d::mat4 floatMatrix(const core::Mat4& m) {
  double rows[16];
  std::copy(m.m.begin(), m.m.end(), rows);
  return toMat4(rows);
}

bool sceneIsLit(const std::vector<const core::SceneLayer*>& run, const core::SceneFrame& frame) {
  if (!frame.lights.empty()) return true;
  return std::any_of(run.begin(), run.end(), [](const core::SceneLayer* l) {
    return l && (l->material.emission || (l->separateEdge && l->edgeMaterial.emission));
  });
}

void appendTiming(const std::string& line) {
  const char* path = timingSwitch();
  if (!path || !*path) return;
  std::ofstream out(path, std::ios::app);
  out << line;
}

} // namespace

void sceneCamera(const core::SceneFrame& frame, q3d::Camera& camera) {
  core::Mat4 d;
  d.m = {100, 0, 0, 0, 0, -100, 0, 0, 0, 0, -100, 0, 0, 0, 0, 1};
  camera.orbit = false;
  camera.useMatrix = true;
  camera.camToWorld =
      floatMatrix(compTo3D(frame.width / 2.0, frame.height / 2.0) * frame.camera.matrix * d);
  camera.fov = static_cast<float>(
      2 * std::atan((frame.height * 0.5) / std::max(frame.camera.zoom, 1.0)) * 180 / kPi);
  const bool viewport = frame.render.viewport;
  camera.dof = frame.camera.dofEnabled && frame.camera.dofAmount > 0 && !viewport;
  camera.focusDistance = static_cast<float>(frame.camera.dofFocus * 0.01);
  camera.blurAmount = static_cast<float>(frame.camera.dofAmount);
  camera.dofMode = frame.camera.dofRange;
}

void sceneLights(const core::SceneFrame& frame, q3d::Scene& scene) {
  const core::Mat4 toScene = compTo3D(frame.width / 2.0, frame.height / 2.0);
  const bool viewport = frame.render.viewport;
  bool environmentSet = false;
  for (const core::SceneLight& l : frame.lights) {
    if (l.type == 3) {
      if (environmentSet) continue;
      environmentSet = true;
      const bool isPath = l.hdri.find_first_of("/\\") != std::string::npos;
      scene.environment.preset = isPath ? 3 : 2;
      (isPath ? scene.environment.hdrPath : scene.environment.hdrName) = l.hdri;
      scene.environment.intensity = static_cast<float>(l.intensity);
      scene.environment.rotation = static_cast<float>(l.envRotation);
      scene.environment.showBackground = l.showBackground;
      continue;
    }
    q3d::Light light;
    light.name = "Light";
    light.type = l.type == 1 ? 2 : l.type == 2 ? 1 : 0;
    light.enabled = true;
    light.color = srgbToLinearClamped(l.color.r, l.color.g, l.color.b);
    light.intensity = static_cast<float>(l.intensity * 3);
    const auto& m = toScene.m;
    const core::Vec3 p = l.position;
    light.position = {static_cast<float>(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3]),
                      static_cast<float>(m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7]),
                      static_cast<float>(m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11])};
    double dx = l.direction.x, dy = -l.direction.y, dz = -l.direction.z;
    double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (len < 1e-12) {
      dx = 0;
      dy = 0;
      dz = 1;
      len = 1;
    }
    const double x = -dx / len, y = -dy / len, z = -dz / len;
    light.yaw = static_cast<float>(std::atan2(x, z) * 180 / kPi);
    light.pitch = static_cast<float>(std::asin(std::clamp(y, -1.0, 1.0)) * 180 / kPi);
    light.range = static_cast<float>(l.range * 0.01);
    light.coneAngle = static_cast<float>(l.coneAngle);
    light.coneSoftness = static_cast<float>(l.coneSoftness);
    light.castShadow = l.castShadows && !viewport;
    light.shadowSoftness = static_cast<float>(l.shadowSoftness);
    light.shadowStrength = static_cast<float>(l.shadowStrength);
    light.size = static_cast<float>(l.size);
    scene.lights.push_back(light);
  }
}

gfx::ImageRef SceneEngine::render(const std::vector<const core::SceneLayer*>& run,
                                  const core::SceneFrame& frame, int w, int h, bool preview,
                                  const Callbacks& callbacks, int outW, int outH) {
  const auto started = std::chrono::steady_clock::now();
  morePasses_ = false;
  if (run.empty() || w < 1 || h < 1 || frame.width < 1 || frame.height < 1) return nullptr;
  const bool viewport = frame.render.viewport;
  const bool lit = sceneIsLit(run, frame);

  q3d::Scene scene;
  scene.lights.clear();
  scene.objects.clear();
  scene.render.supersample = viewport ? 2 : frame.render.antialias;
  // The path tracer's passes are drawn by the rasterizer here, so every
  // render is complete and the picture can be reused.
  scene.render.engine = 0;
  scene.render.ptSamples = frame.render.samples;
  scene.render.ptBounces = frame.render.bounces;
  scene.render.ptDenoise = static_cast<float>(frame.render.denoise);
  scene.render.ptFinal = frame.render.highQuality || !preview;
  scene.render.ptDenoiser = frame.render.denoiser;
  scene.render.exposure = lit ? static_cast<float>(frame.render.exposure) : 1.0f;
  scene.render.toneMap = lit ? frame.render.toneMap : 0;
  scene.render.encoding = 2;
  scene.render.transparency = true;
  scene.render.dither = false;
  sceneCamera(frame, scene.camera);
  sceneLights(frame, scene);

  std::string key = std::to_string(w) + "x" + std::to_string(h) + ">" + std::to_string(outW) + "x" +
                    std::to_string(outH) + (preview ? "p|" : "f|");
  const int matteW = std::min(w, 4096);
  const int matteH = std::max(1, static_cast<int>(std::lround(double(matteW) * h / w)));
  ObjectContext ctx{cards_, meshes_, callbacks, frame, matteW, matteH, lit};
  std::vector<Splat> splats;
  SplatView splatView{&frame.camera, w, h, frame.width};
  for (const core::SceneLayer* layer : run) {
    if (!layer || layer->kind == 0 || layer->kind == 4) continue;
    if (layer->kind == 11) {
      appendParticleSplats(*layer, splatView, cards_, callbacks, splats, key);
      continue;
    }
    if (appendMeshObjects(*layer, ctx, scene.objects, key)) continue;
    // Extrusions have no builder in this engine yet, and Ball Scatter layers
    // need the device: they add nothing.
    if (layer->depth > 0 || layer->ballScatter) continue;
    q3d::Object object;
    object.name = "Layer";
    object.useMatrix = true;
    const bool built = layer->kind == 10 ? buildPrimitiveObject(*layer, ctx, object, key)
                                         : buildCardObject(*layer, ctx, object, key);
    if (!built) continue;
    for (const double v : layer->world.m)
      appendKeyNumber(key, v);
    scene.objects.push_back(std::move(object));
  }
  if (scene.objects.empty() && splats.empty()) return nullptr;

  key += writeSceneDoc(scene, false);
  char number[32];
  for (const float v : scene.camera.camToWorld.m) {
    std::snprintf(number, sizeof number, "%.6g|", double(v));
    key += number;
  }
  appendKeyNumber(key, scene.camera.fov);
  key += "|cpu";
  scene_ = scene;
  if (key == lastKey_ && lastPicture_) {
    char line[96];
    std::snprintf(
        line, sizeof line, "3d same picture as before: scene + key %.1f ms\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
    appendTiming(line);
    return lastPicture_;
  }

  const std::size_t count = std::size_t(w) * std::size_t(h);
  std::vector<float> colour(count * 4, 0.0f);
  std::vector<float> depth(count, std::numeric_limits<float>::infinity());
  q3d::RenderOptions options;
  options.width = w;
  options.height = h;
  options.preview = preview;
  options.depth = depth.data();
  options.allowGpu = true;
  road_.installHook();
  q3d::RenderStats stats;
  if (!q3d::renderScene(scene, options, colour.data(), &stats)) return nullptr;
  if (!splats.empty()) drawSplats(colour.data(), depth, w, h, splats, nullptr);

  // The output size never enlarges; 0 keeps the render size.
  const int ow = outW > 0 ? std::min(outW, w) : w;
  const int oh = outH > 0 ? std::min(outH, h) : h;
  std::vector<float> reduced;
  const float* src = colour.data();
  if (ow != w || oh != h) {
    reduced.resize(std::size_t(ow) * std::size_t(oh) * 4);
    areaDownsample(colour.data(), w, h, reduced.data(), ow, oh);
    src = reduced.data();
  }
  auto pixels = gfx::Pixels::makeForOverwrite(gfx::ImageInfo{ow, oh, gfx::PixelFormat::RGBA32F});
  if (!pixels) return nullptr;
  // The scene's rows run bottom-up; pictures are upright.
  for (int y = 0; y < oh; ++y)
    std::memcpy(pixels->row(y), src + std::size_t(oh - 1 - y) * std::size_t(ow) * 4,
                sizeof(float) * 4 * std::size_t(ow));
  lastPicture_ = gfx::Image::wrap(std::move(pixels));
  lastKey_ = key;
  return lastPicture_;
}

bool SceneEngine::lensBlur(const float* source, int width, int height, const double (&plane)[3],
                           double focus, double amount, double largest, int range, float* target) {
  LensParams params;
  params.ix = float(plane[0]);
  params.iy = float(plane[1]);
  params.i0 = float(plane[2]);
  params.focus = float(focus);
  params.amount = float(amount);
  params.maxRadius = float(largest);
  params.mode = range;
  return lensDepth(source, width, height, params, target);
}

void installSceneEngine() {
  engine3DMaker().set(Engine3DMaker([](gpu::Context& context) -> std::unique_ptr<Engine3D> {
    return std::make_unique<SceneEngine>(&context);
  }));
}

void SceneEngine::dropUnused(double now, double seconds) {
  cards_.dropUsedBefore(now - 20 * seconds);
}

} // namespace tarn::render
