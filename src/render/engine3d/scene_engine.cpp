/*
 * Draws a run of 3D layers into one upright picture. SceneEngine::render turns the layers into a
 * q3d scene, a list of splats and a list of ball layers, and builds a key of what the picture
 * depends on; when the key equals the last one, the last picture is returned. Otherwise
 * renderScene draws on the GPU or the processor, adds splats, shrinks, turns the rows and lays the
 * balls on top. The two share the engine's members: the key time waits in keyMs_ for the next
 * timing line, and the picture behind glass is held in behindImage_ just for the call.
 */
#include "render/engine3d/scene_engine.h"

#include "core/base/atomic_file.h"
#include "gpu/context.h"
#include "q3d/bloom.h"
#include "q3d/model.h"
#include "q3d/render_scene.h"
#include "q3d/texture_cache.h"
#include "render/engine3d/area_downsample.h"
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/layer_deforms.h"
#include "render/engine3d/layer_materials.h"
#include "render/engine3d/layer_meshes.h"
#include "render/engine3d/layer_picture.h"
#include "render/engine3d/lens_depth.h"
#include "render/engine3d/particle_billboards.h"
#include "render/engine3d/particle_splats.h"
#include "render/engine3d/scene_doc.h"
#include "render/engine3d/scene_key.h"
#include "render/engine3d/scene_space.h"
#include "render/raster_gpu/raster_wgpu.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

namespace tarn::render {

namespace {

constexpr double kPi = 3.14159265358979;

// Goes through an array of 16 doubles because that is what toMat4 takes; the element order is
// kept.
q3d::mat4 floatMatrix(const core::Mat4& m) {
  double rows[16];
  std::copy(m.m.begin(), m.m.end(), rows);
  return toMat4(rows);
}

// Decides whether exposure and tone mapping apply: without a light or an emissive material, render
// leaves the layers' colours alone. An edge material counts only when the layer uses a separate
// edge. Null layers are skipped.
bool sceneIsLit(const std::vector<const core::SceneLayer*>& run, const core::SceneFrame& frame) {
  if (!frame.lights.empty()) return true;
  return std::any_of(run.begin(), run.end(), [](const core::SceneLayer* l) {
    return l && (l->material.emission || (l->separateEdge && l->edgeMaterial.emission));
  });
}

// Opens the file anew for each line and appends, so lines from earlier runs stay. Does nothing
// when the switch gives no path.
void appendTiming(const std::string& line) {
  const char* path = timingSwitch();
  if (!path || !*path) return;
  std::ofstream out(path, std::ios::app);
  out << line;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The depth where nothing was hit.
constexpr float kNoSurface = 1.0e30f;

// Which back end drew this thread's last 3D picture, for diagnosis.
std::string& lastBackend() {
  thread_local std::string text;
  return text;
}

// A Ball Scatter layer enters the key with what its balls depend on: its
// picture, its settings, its opacity and its place.
void appendBallKey(const core::SceneLayer& layer, std::string& key) {
  appendKeyNumber(key, double(layer.id));
  key += layerPictureKey(layer);
  key += "|balls|";
  // The caller must have checked that the layer has ball settings; they are read here without a
  // test.
  const core::SceneBallScatter& b = *layer.ballScatter;
  for (const double v : {b.grid, b.size, b.vanish, double(b.priority), double(b.mode), b.scatter,
                         double(b.x), double(b.y), double(b.z), b.seed, b.displace,
                         double(b.property), double(b.axis), b.offset, layer.opacity})
    appendKeyNumber(key, v);
  // The whole world matrix goes in, so moving, turning or scaling the layer leads to a new
  // picture.
  for (const double v : layer.world.m)
    appendKeyNumber(key, v);
}

// `over` (premultiplied, top row first) source-over onto `under` where both
// have pixels.
void layOver(gfx::Pixels& under, const gfx::Image& over) {
  // Pixels beyond the smaller of the two sizes keep what `under` has.
  const int w = std::min(under.info.width, over.width());
  const int h = std::min(under.info.height, over.height());
  std::vector<float> row(std::size_t(std::max(w, 0)) * 4);
  for (int y = 0; y < h; ++y) {
    over.pixels().loadRow(y, 0, w, row.data());
    // Rows of `under` are written as floats, so it has to be an RGBA32F picture, as the one
    // renderScene makes is.
    auto* dst = reinterpret_cast<float*>(under.row(y));
    for (int x = 0; x < w; ++x) {
      const float* s = &row[std::size_t(x) * 4];
      float* d = dst + std::size_t(x) * 4;
      // Premultiplied colour is added without scaling by its own alpha. A red of 0.25 at alpha
      // 0.25 over a red of 0.8 gives 0.25 + 0.8 * 0.75 = 0.85. Alpha follows the same formula.
      const float keep = 1 - s[3];
      for (int c = 0; c < 4; ++c)
        d[c] = s[c] + d[c] * keep;
    }
  }
}

// The picture the GPU road kept, upright and reduced to at most width ×
// height, presented straight into pixels the 2D library owns: on the
// processor device a texture can be made over that memory, so the picture
// reaches the 2D side without a copy.
gfx::ImageRef presented(gpu::Context& context, RasterWgpu& raster, int width, int height) {
  // Asks the rasterizer for the final size first, because memory and texture must match what
  // present will draw.
  const auto [dw, dh] = raster.presentSize(width, height);
  if (dw < 1 || dh < 1) return nullptr;
  std::shared_ptr<gfx::Pixels> pixels =
      gfx::Pixels::makeForOverwrite(gfx::ImageInfo{dw, dh, gfx::PixelFormat::RGBA32F});
  if (!pixels) return nullptr;
  wgpu::TextureDescriptor d;
  d.label = "q3d presented picture";
  d.usage = wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::TextureBinding |
            wgpu::TextureUsage::StorageBinding;
  d.size = {std::uint32_t(dw), std::uint32_t(dh), 1};
  d.format = wgpu::TextureFormat::RGBA32Float;
  // The last argument hands over the shared pointer to the pixels whose memory the texture is made
  // over; the same pixels become the returned picture.
  const wgpu::Texture target =
      context.device().wrapTexture(d, pixels->bytes.data(), pixels->info.byteSize(), pixels);
  if (!raster.present(width, height, target)) return nullptr;
  return gfx::Image::wrap(std::move(pixels));
}

// How far along the viewing axis the scene's origin lies from the camera
// (at least 0.001): where the picture behind the 3D layers is taken to lie.
float behindDistance(const q3d::mat4& camToWorld) {
  // Column 3 of the matrix holds the camera's position and column 2 its viewing axis.
  const q3d::vec3 position{camToWorld(0, 3), camToWorld(1, 3), camToWorld(2, 3)};
  const q3d::vec3 forward =
      q3d::normalize(q3d::vec3{camToWorld(0, 2), camToWorld(1, 2), camToWorld(2, 2)});
  // The projection's sign is dropped, so it does not matter which way the axis points. A camera at
  // (0, 0, 5) with the axis (0, 0, 1) gives 5.
  return std::max(0.001f, std::abs(q3d::dot(position, forward)));
}

// The format must take exactly one double. A number longer than 31 characters is cut off, not
// written past the buffer.
void appendFloats(std::string& text, const char* format, const float* values, int count) {
  char number[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(number, sizeof number, format, double(values[i]));
    text += number;
  }
}

} // namespace

// Sorts glowing splats into at most eight blur kernels, so that one blur per kernel serves many
// splats. radii and intensities grow side by side, and a splat's group is its position in both, or
// -1 for no glow.
void assignGlowKernels(std::vector<Splat>& splats, std::vector<float>& radii,
                       std::vector<float>& intensities) {
  constexpr std::size_t kKernels = 8;
  for (Splat& s : splats) {
    // Written as a negated test so that a NaN intensity counts as no glow too.
    if (!(s.glowIntensity > 0)) {
      s.group = -1;
      continue;
    }
    // Rounding lets similar glows share a kernel: the radius goes to steps of 0.5 with a floor of
    // 2, the intensity to steps of 0.05. Size 3.3 becomes 3.5 and intensity 0.52 becomes 0.5.
    const float radius = std::round(std::max(s.glowSize, 2.0f) * 2) / 2;
    const float intensity = std::round(s.glowIntensity * 20) / 20;
    std::size_t k = 0;
    // Comparing floats for equality works here because both sides went through the same rounding.
    while (k < radii.size() && !(radii[k] == radius && intensities[k] == intensity))
      ++k;
    if (k == radii.size()) {
      if (radii.size() < kKernels) {
        radii.push_back(radius);
        intensities.push_back(intensity);
      } else {
        // Once eight kernels exist, a splat with a new pair takes the last one, at index 7, so the
        // result depends on the order of the splats.
        k = kKernels - 1;
      }
    }
    s.group = static_cast<std::int32_t>(k);
  }
}

// Follows the scene's document with lines for what the document leaves out: triangle counts,
// bounds, matrices and the objects' slots. Those lines start with // and readSceneDoc does not
// accept them, so the dump is for reading by eye.
std::string sceneDump(const q3d::Scene& scene) {
  std::string text = writeSceneDoc(scene, true);
  char line[512];
  for (const q3d::Object& o : scene.objects) {
    // Three indices make a triangle; an object without a mesh reports 0 and gets no bounds.
    const std::size_t tris = o.mesh ? o.mesh->indices.size() / 3 : 0;
    std::snprintf(line, sizeof line, "\n// object type %d useMatrix %d tris %zu", int(o.type),
                  int(o.useMatrix), tris);
    text += line;
    if (o.mesh) {
      const q3d::vec3 lo = o.mesh->boundsMin, hi = o.mesh->boundsMax;
      std::snprintf(line, sizeof line, " bounds %.4f %.4f %.4f .. %.4f %.4f %.4f", double(lo.x),
                    double(lo.y), double(lo.z), double(hi.x), double(hi.y), double(hi.z));
      text += line;
    }
    text += "\n// matrix";
    appendFloats(text, " %.5f", o.matrix.m.data(), 16);
    for (const q3d::MatSlot& slot : o.slots) {
      const q3d::Material& m = slot.custom;
      std::snprintf(line, sizeof line,
                    "\n// slot mode %d base %.3f %.3f %.3f rough %.3f metal %.3f spec %.3f "
                    "opacity %.3f alpha %d twoSided %d emis %.3f tr %.3f",
                    int(slot.mode), double(m.baseColor.x), double(m.baseColor.y),
                    double(m.baseColor.z), double(m.roughness), double(m.metallic),
                    double(m.specular), double(m.opacity), int(m.alphaMode), int(m.doubleSided),
                    double(m.emissiveStrength), double(slot.transparency));
      text += line;
    }
  }
  text += "\n// camToWorld";
  appendFloats(text, " %.5f", scene.camera.camToWorld.m.data(), 16);
  std::snprintf(line, sizeof line, " fov %.4f\n", double(scene.camera.fov));
  text += line;
  return text;
}

// Writes two 32-bit integers, width and height, then the rows as RGBA floats in the order of the
// buffer, all in the machine's byte order. A picture of 2 by 1 takes 8 + 32 = 40 bytes. The buffer
// must hold width * height * 4 floats.
bool writeRawPicture(const std::string& path, int width, int height, const float* colour) {
  return core::writeFileAtomically(path, [&](const core::ByteSink& sink) {
    const std::int32_t size[2] = {width, height};
    sink(std::string_view(reinterpret_cast<const char*>(size), sizeof size));
    const std::size_t rowBytes = std::size_t(width) * 4 * sizeof(float);
    for (int y = 0; y < height; ++y)
      sink(std::string_view(reinterpret_cast<const char*>(colour) + std::size_t(y) * rowBytes,
                            rowBytes));
  });
}

// Places the camera by matrix instead of by orbit, turning composition pixels with y down into
// scene units with y up.
void sceneCamera(const core::SceneFrame& frame, q3d::Camera& camera) {
  core::Mat4 d;
  // Applied first, this takes the camera's own axes from scene units to pixels, 100 to a unit, and
  // reverses y and z. The camera matrix then works in composition space, and compTo3D brings the
  // result into the scene.
  d.m = {100, 0, 0, 0, 0, -100, 0, 0, 0, 0, -100, 0, 0, 0, 0, 1};
  camera.orbit = false;
  camera.useMatrix = true;
  camera.camToWorld =
      floatMatrix(compTo3D(frame.width / 2.0, frame.height / 2.0) * frame.camera.matrix * d);
  // The vertical angle in degrees, from half the frame height over the zoom: height 1080 with zoom
  // 540 gives 90. The floor of 1 keeps a zero zoom from dividing by zero.
  camera.fov = static_cast<float>(
      2 * std::atan((frame.height * 0.5) / std::max(frame.camera.zoom, 1.0)) * 180 / kPi);
  const bool viewport = frame.render.viewport;
  // The viewport goes without depth of field, whatever the camera asks for.
  camera.dof = frame.camera.dofEnabled && frame.camera.dofAmount > 0 && !viewport;
  // From pixels to scene units, so a focus at 500 pixels lies at 5.
  camera.focusDistance = static_cast<float>(frame.camera.dofFocus * 0.01);
  camera.blurAmount = static_cast<float>(frame.camera.dofAmount);
  camera.dofMode = frame.camera.dofRange;
}

// Adds the frame's lights to the scene; a light of type 3 sets the environment instead of joining
// the list.
void sceneLights(const core::SceneFrame& frame, q3d::Scene& scene) {
  const core::Mat4 toScene = compTo3D(frame.width / 2.0, frame.height / 2.0);
  const bool viewport = frame.render.viewport;
  bool environmentSet = false;
  for (const core::SceneLight& l : frame.lights) {
    if (l.type == 3) {
      // The first environment light wins and later ones are ignored.
      if (environmentSet) continue;
      environmentSet = true;
      // A slash or backslash marks a file path, which selects preset 3 and hdrPath. Anything else
      // is taken as a name, with preset 2 and hdrName.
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
    // The two sides number the types differently: 1 and 2 change places and other values become 0.
    light.type = l.type == 1 ? 2 : l.type == 2 ? 1 : 0;
    light.enabled = true;
    light.color = srgbToLinearClamped(l.color.r, l.color.g, l.color.b);
    light.intensity = static_cast<float>(l.intensity * 3);
    // The matrix is stored row by row, with the translation in elements 3, 7 and 11.
    const auto& m = toScene.m;
    const core::Vec3 p = l.position;
    light.position = {static_cast<float>(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3]),
                      static_cast<float>(m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7]),
                      static_cast<float>(m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11])};
    // y and z are negated to match the scene's axes; x stays.
    double dx = l.direction.x, dy = -l.direction.y, dz = -l.direction.z;
    double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A direction of practically no length cannot be normalized, so a fixed one along z stands in.
    if (len < 1e-12) {
      dx = 0;
      dy = 0;
      dz = 1;
      len = 1;
    }
    // Negated because yaw and pitch describe where the light comes from, not where it shines. A
    // light shining straight down the composition, direction (0, 1, 0), ends with a pitch of 90.
    const double x = -dx / len, y = -dy / len, z = -dz / len;
    light.yaw = static_cast<float>(std::atan2(x, z) * 180 / kPi);
    // Rounding in the division can push y slightly past 1, where asin gives NaN; the clamp
    // prevents that.
    light.pitch = static_cast<float>(std::asin(std::clamp(y, -1.0, 1.0)) * 180 / kPi);
    light.range = static_cast<float>(l.range * 0.01);
    light.coneAngle = static_cast<float>(l.coneAngle);
    light.coneSoftness = static_cast<float>(l.coneSoftness);
    // Shadows are left out in the viewport.
    light.castShadow = l.castShadows && !viewport;
    light.shadowSoftness = static_cast<float>(l.shadowSoftness);
    light.shadowStrength = static_cast<float>(l.shadowStrength);
    light.size = static_cast<float>(l.size);
    scene.lights.push_back(light);
  }
}

// Returns null when there is nothing to draw or drawing fails. Scene and key are built in the same
// pass over the layers, so whatever a new layer setting changes in the picture must also reach the
// key, or an outdated picture is returned.
gfx::ImageRef SceneEngine::render(const std::vector<const core::SceneLayer*>& run,
                                  const core::SceneFrame& frame, int w, int h, bool preview,
                                  const Callbacks& callbacks, int outW, int outH) {
  const auto started = std::chrono::steady_clock::now();
  morePasses_ = false;
  if (run.empty() || w < 1 || h < 1 || frame.width < 1 || frame.height < 1) return nullptr;
  const bool viewport = frame.render.viewport;
  const bool lit = sceneIsLit(run, frame);

  q3d::Scene scene;
  // A new scene's lights and objects are dropped first, so that the picture holds those of this
  // run alone.
  scene.lights.clear();
  scene.objects.clear();
  scene.render.supersample = viewport ? 2 : frame.render.antialias;
  // The path tracer's passes are drawn by the rasterizer here, so every
  // render is complete and the picture can be reused; the frame still
  // renders as path traced (its glowing surfaces light the scene, the
  // picture behind glass goes along, splats take a rasterized depth).
  scene.render.engine = viewport ? 0 : frame.render.engine;
  scene.render.ptSamples = frame.render.samples;
  scene.render.ptBounces = frame.render.bounces;
  scene.render.ptDenoise = static_cast<float>(frame.render.denoise);
  scene.render.ptFinal = frame.render.highQuality || !preview;
  scene.render.ptDenoiser = frame.render.denoiser;
  // An unlit scene uses exposure 1 and tone map 0 and so ignores the frame's settings for both.
  scene.render.exposure = lit ? static_cast<float>(frame.render.exposure) : 1.0f;
  scene.render.toneMap = lit ? frame.render.toneMap : 0;
  scene.render.encoding = 2;
  scene.render.transparency = true;
  scene.render.dither = false;
  sceneCamera(frame, scene.camera);
  sceneLights(frame, scene);

  // The output size belongs in the key beside the render size, because the stored picture has
  // already been reduced to it.
  std::string key = std::to_string(w) + "x" + std::to_string(h) + ">" + std::to_string(outW) + "x" +
                    std::to_string(outH) + (preview ? "p|" : "f|");
  // Mattes keep the picture's proportions but are at most 4096 wide: a render of 8192 by 4320
  // gives 4096 by 2160. The height is at least 1 even for very flat pictures.
  const int matteW = std::min(w, 4096);
  const int matteH = std::max(1, static_cast<int>(std::lround(double(matteW) * h / w)));
  ObjectContext ctx{cards_, meshes_, callbacks, frame, matteW, matteH, lit};
  std::vector<Splat> splats;
  std::vector<const core::SceneLayer*> ballLayers;
  SplatView splatView{&frame.camera, w, h, frame.width};
  for (const core::SceneLayer* layer : run) {
    // Layers of kind 0 and 4 add nothing, neither to the scene nor to the key.
    if (!layer || layer->kind == 0 || layer->kind == 4) continue;
    // Ball scatter applies to layers without depth whose kind is outside 9 to 12. Others with ball
    // settings go on to the branches below and are drawn as usual.
    if (layer->ballScatter && (layer->kind < 9 || layer->kind > 12) && !(layer->depth > 0)) {
      ballLayers.push_back(layer);
      appendBallKey(*layer, key);
      continue;
    }
    if (layer->kind == 11) {
      // The path tracer shades particles as quads; the rasterizer splats them.
      if (!viewport && frame.render.engine != 0)
        appendParticleBillboards(*layer, scene.camera, ctx, scene.objects, key);
      else
        appendParticleSplats(*layer, splatView, cards_, callbacks, splats, key);
      continue;
    }
    // A true result means the layer has been dealt with, its objects and key included.
    if (appendMeshObjects(*layer, ctx, scene.objects, key)) continue;
    q3d::Object object;
    object.name = "Layer";
    object.useMatrix = true;
    const bool built = layer->kind == 10 ? buildPrimitiveObject(*layer, ctx, object, key)
                                         : buildCardObject(*layer, ctx, object, key);
    // A layer whose object could not be built is left out, while the rest of the run is still
    // drawn.
    if (!built) continue;
    for (const double v : layer->world.m)
      appendKeyNumber(key, v);
    // Card and primitive meshes are in layer pixels, whose y and z run the
    // other way.
    layerDeforms(key, object.deformers, *layer, true);
    scene.objects.push_back(std::move(object));
  }
  // Leaves the stored picture and its key in place for a later frame.
  if (scene.objects.empty() && splats.empty() && ballLayers.empty()) return nullptr;

  const auto keyStarted = std::chrono::steady_clock::now();
  // The document's values, folded without writing it.
  key += std::to_string(sceneDocDigest(scene));
  key += '|';
  char number[32];
  // The document leaves the camera matrix out, so the digest cannot tell two camera positions
  // apart; the matrix has to be added by itself.
  for (const float v : scene.camera.camToWorld.m) {
    std::snprintf(number, sizeof number, "%.6g|", double(v));
    key += number;
  }
  appendKeyNumber(key, scene.camera.fov);
  // Switching the GPU road draws the frame again.
  key += nativeRasterEnabled() ? "|native" : "|cpu";
  // Glass of a path-traced frame on the GPU road takes the picture behind
  // the run along; its identity joins the key.
  const bool glass = std::any_of(run.begin(), run.end(),
                                 [](const core::SceneLayer* l) { return l && l->material.glass; });
  const bool behind = glass && scene.render.engine == 1 && nativeRasterEnabled() &&
                      callbacks.backdropKey && callbacks.backdropTexture;
  // The key is asked for here, but the texture itself is fetched further down, once it is clear
  // that the frame will be drawn.
  if (behind) key += "|behind" + std::to_string(callbacks.backdropKey());
  keyMs_ = millisecondsSince(keyStarted);
  // Kept before the comparison, so scene_ describes this frame even when the stored picture is
  // reused.
  scene_ = scene;
  if (key == lastKey_ && lastPicture_) {
    char line[96];
    std::snprintf(line, sizeof line, "3d same picture as before: scene + key %.1f ms\n",
                  millisecondsSince(started));
    appendTiming(line);
    // The key time was meant for renderScene's timing line, which does not come in this case; left
    // standing, it would be counted to a later frame.
    keyMs_ = 0;
    return lastPicture_;
  }
  const double sceneMs = millisecondsSince(started);
  if (const char* dump = std::getenv("TARN_Q3D_DUMP"); dump && *dump)
    core::writeFileAtomically(dump, sceneDump(scene));

  DrawOver balls;
  // The function captures locals of this call by reference and must not outlive it; renderScene
  // uses it before returning. Without a GPU context ball layers are not drawn.
  if (!ballLayers.empty() && context_)
    balls = [this, &ballLayers, &callbacks, &frame, viewport](int width, int height,
                                                              const std::vector<float>* depth,
                                                              int depthWidth, int depthHeight) {
      // Made when first needed and then kept, until dropUnused or the engine lets go of its
      // contents.
      if (!balls_) balls_ = std::make_unique<BallScatter3D>(*context_);
      return balls_->render(ballLayers, callbacks, frame, viewport,
                            BallTarget{width, height, depth, depthWidth, depthHeight});
    };
  if (behind) behindImage_ = callbacks.backdropTexture();
  gfx::ImageRef picture =
      renderScene(scene, w, h, preview, outW, outH, &splats, balls ? &balls : nullptr);
  // Cleared again so that the next renderScene call cannot pick up the backdrop of this frame.
  behindImage_ = {};

  char line[128];
  std::snprintf(line, sizeof line,
                "3d total %.1f ms (scene + key %.1f: glyphs %.1f, flatten %.1f, mesh %.1f)\n",
                millisecondsSince(started), sceneMs, 0.0, 0.0, 0.0);
  appendTiming(line);
  // On failure the previous key and picture stay a matching pair, and the same frame will be tried
  // again.
  if (!picture) return nullptr;
  lastPicture_ = picture;
  lastKey_ = std::move(key);
  return lastPicture_;
}

// Takes a finished scene and returns an upright picture of at most the output size, or null.
// Splats and the draw function may be null. The colour buffer comes from a shared pool, so each
// way out has to give it back, and release the picture behind the scene as well.
gfx::ImageRef SceneEngine::renderScene(const q3d::Scene& source, int w, int h, bool preview,
                                       int outW, int outH, std::vector<Splat>* splats,
                                       const DrawOver* draw) {
  q3d::Scene scene = source;
  scene.render.encoding = 2;
  const bool hasSplats = splats && !splats->empty();
  const bool drawsOver = draw && *draw;
  const bool wantsDepth = hasSplats || drawsOver;
  // Widened before multiplying, so that large pictures do not overflow an int.
  const std::size_t count = std::size_t(w) * std::size_t(h);
  FloatPool& pool = FloatPool::instance();
  FloatPool::Entry colour = pool.take(count * 4);
  std::vector<float> depth;
  // Starts at the far value, so where no surface is drawn nothing hides the splats.
  if (wantsDepth) depth.assign(count, kNoSurface);
  const char* raw = std::getenv("TARN_Q3D_RAW");
  const bool rawDump = raw && *raw;

  q3d::RenderOptions options;
  options.width = w;
  options.height = h;
  options.samplesPerSide = scene.render.supersample;
  options.preview = preview;
  options.allowGpu = true;
  options.depth = wantsDepth ? depth.data() : nullptr;
  // The GPU rasterizer's hook while its road is on; otherwise this thread
  // draws on the processor, whatever an earlier engine left installed.
  RasterWgpu* raster = road_.installHook() ? road_.rasterizer() : nullptr;
  // Nothing is drawn over the picture on the processor: it may stay on the
  // GPU and be presented from there.
  options.keepOnGpu = raster && !hasSplats && !drawsOver && !rawDump;
  const bool pathTraced = scene.render.engine == 1;
  if (raster && pathTraced && behindImage_.valid()) {
    // The rasterizer holds the picture for the time of drawing; releaseBehind below ends that and
    // is called on each return that follows.
    raster->holdBehind(behindImage_);
    options.behind[0] = options.behind[1] = true;
    options.backgroundWidth = behindImage_.width();
    options.backgroundHeight = behindImage_.height();
    options.behindDistance = behindDistance(scene.camera.camToWorld);
  }
  auto releaseBehind = [raster] {
    if (raster) raster->releaseBehind();
  };

  const auto engineStarted = std::chrono::steady_clock::now();
  q3d::RenderStats stats;
  if (!scene.objects.empty()) {
    if (wantsDepth && pathTraced) {
      // The splats and the drawing over the picture need a surface depth,
      // which only the rasterizer gives.
      q3d::Scene rasterized = scene;
      // The extra pass runs with engine 0 for its depth alone: its colours go to a scratch buffer
      // that is given back at once, and what concerns the picture behind is switched off.
      rasterized.render.engine = 0;
      q3d::RenderOptions depthOnly = options;
      depthOnly.behind[0] = depthOnly.behind[1] = false;
      depthOnly.backgroundWidth = depthOnly.backgroundHeight = 0;
      depthOnly.behindDistance = 0;
      depthOnly.keepOnGpu = false;
      depthOnly.progressive = nullptr;
      FloatPool::Entry scratch = pool.take(count * 4);
      // A failed pass may have left part of a depth picture; it is reset so that everything counts
      // as lying in front.
      if (!q3d::renderScene(rasterized, depthOnly, scratch.data.get(), nullptr))
        std::fill(depth.begin(), depth.end(), kNoSurface);
      pool.give(std::move(scratch));
      // The depth is complete now, so the path-traced pass must not write over it.
      options.depth = nullptr;
    }
    if (!q3d::renderScene(scene, options, colour.data.get(), &stats)) {
      pool.give(std::move(colour));
      releaseBehind();
      return nullptr;
    }
  } else {
    // Pooled memory is not known to be empty; with no objects to draw it has to become transparent
    // before splats are added.
    std::fill_n(colour.data.get(), count * 4, 0.0f);
  }
  lastBackend() = stats.backend;
  const double engineMs = millisecondsSince(engineStarted);

  if (stats.onGpu && raster) {
    // The picture stayed on the GPU, so the processor's buffer is not needed and goes back unread.
    pool.give(std::move(colour));
    const auto presentStarted = std::chrono::steady_clock::now();
    // An output size of 0 or less means the render size.
    gfx::ImageRef picture = presented(*context_, *raster, outW > 0 ? outW : w, outH > 0 ? outH : h);
    releaseBehind();
    const CardTimes cards = takeCardTimes();
    char line[256];
    std::snprintf(line, sizeof line,
                  "3d %dx%d: card %.1f (readback %.1f, mips %.1f), key %.1f, engine %.1f (gather "
                  "%.1f shadow %.1f setup %.1f tile %.1f, %s), shrink 0.0, upload + upright %.1f "
                  "ms (on the GPU)\n",
                  picture ? picture->width() : 0, picture ? picture->height() : 0, cards.card,
                  cards.readback, cards.mips, keyMs_, engineMs, stats.buildMs, stats.shadowMs,
                  stats.setupMs, stats.rasterMs, "gpu", millisecondsSince(presentStarted));
    appendTiming(line);
    keyMs_ = 0;
    return picture;
  }

  const auto shrinkStarted = std::chrono::steady_clock::now();
  // Splats are drawn at render size, before shrinking, because the depth they are tested against
  // has that size.
  if (hasSplats) {
    std::vector<float> radii, intensities;
    assignGlowKernels(*splats, radii, intensities);
    // Stays empty when no splat glows; the glow pointer is then null and the bloom is skipped.
    std::vector<float> glow(radii.empty() ? 0 : count * 4, 0.0f);
    drawSplats(colour.data.get(), depth, w, h, *splats, radii.empty() ? nullptr : glow.data());
    if (!radii.empty()) q3d::bloomCPU(colour.data.get(), glow.data(), w, h, radii, intensities);
  }
  // Written before shrinking and turning: render size, rows bottom-up, splats included, balls not.
  if (rawDump) writeRawPicture(raw, w, h, colour.data.get());

  // The output size never enlarges; 0 or less keeps the render size.
  int ow = w, oh = h;
  // Each side is limited by itself: a render of 3840 by 2160 with an output of 1920 by 4000 gives
  // 1920 by 2160.
  if (outW > 0 && outH > 0 && (outW < w || outH < h)) {
    ow = std::min(w, outW);
    oh = std::min(h, outH);
    FloatPool::Entry reduced = pool.take(std::size_t(ow) * std::size_t(oh) * 4);
    areaDownsample(colour.data.get(), w, h, reduced.data.get(), ow, oh);
    // The large buffer goes back to the pool before the reduced one takes its place in `colour`.
    pool.give(std::move(colour));
    colour = std::move(reduced);
  }
  const double shrinkMs = millisecondsSince(shrinkStarted);

  const auto uploadStarted = std::chrono::steady_clock::now();
  auto pixels = gfx::Pixels::makeForOverwrite(gfx::ImageInfo{ow, oh, gfx::PixelFormat::RGBA32F});
  if (pixels) {
    // The scene's rows run bottom-up; pictures are upright.
    const float* src = colour.data.get();
    // Row y comes from row oh - 1 - y, so with four rows the top one is copied from row 3.
    for (int y = 0; y < oh; ++y)
      std::memcpy(pixels->row(y), src + std::size_t(oh - 1 - y) * std::size_t(ow) * 4,
                  sizeof(float) * 4 * std::size_t(ow));
    if (draw && *draw) {
      // Drawn after the turn, onto the upright picture at output size. The depth still has the
      // render size, which is why w and h are passed too; without objects there is no depth to
      // give.
      const gfx::ImageRef over = (*draw)(ow, oh, scene.objects.empty() ? nullptr : &depth, w, h);
      if (over) layOver(*pixels, *over);
    }
  }
  pool.give(std::move(colour));
  releaseBehind();
  gfx::ImageRef picture = pixels ? gfx::Image::wrap(std::move(pixels)) : nullptr;

  const CardTimes cards = takeCardTimes();
  char line[256];
  std::snprintf(line, sizeof line,
                "3d %dx%d: card %.1f (readback %.1f, mips %.1f), key %.1f, engine %.1f (gather "
                "%.1f shadow %.1f setup %.1f tile %.1f, %s), shrink %.1f, upload + upright %.1f "
                "ms\n",
                ow, oh, cards.card, cards.readback, cards.mips, keyMs_, engineMs, stats.buildMs,
                stats.shadowMs, stats.setupMs, stats.rasterMs, stats.rendered ? "gpu" : "cpu",
                shrinkMs, millisecondsSince(uploadStarted));
  appendTiming(line);
  keyMs_ = 0;
  return picture;
}

// Packs the arguments into LensParams, narrowed to float, and leaves the work to lensDepth, whose
// result it returns. The three plane values become ix, iy and i0 in that order. No state of the
// engine is touched.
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

// Registers how to make an engine and builds none itself; the maker must be set before an engine
// is asked for through it.
void installSceneEngine() {
  engine3DMaker().set(Engine3DMaker([](gpu::Context& context) -> std::unique_ptr<Engine3D> {
    return std::make_unique<SceneEngine>(&context);
  }));
}

// The ages are multiples of `seconds`: with 1, cards go after 20 seconds without use, balls after
// 5, models and textures after 180.
void SceneEngine::dropUnused(double /*rendererNow*/, double seconds) {
  // Cards, balls, models and textures are stamped by the process clock, so
  // they age by it, whatever clock the renderer keeps.
  const double now = q3d::nowSeconds();
  cards_.dropUsedBefore(now - 20 * seconds);
  if (balls_) balls_->purge(now - 5 * seconds);
  // Models and textures are shared by every engine: each purge may drop
  // those no frame has used for long.
  q3d::evictModels(now - 180 * seconds);
  q3d::evictTextures(now - 180 * seconds);
}

} // namespace tarn::render
