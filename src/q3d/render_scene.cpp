/*
 * Renders a scene into a float picture, on the GPU when the thread's raster hook takes the frame
 * and on the processor otherwise. renderScene builds the frame, places the camera, plans shadow
 * maps and projects the triangles once, and both roads draw from those results. runBackend either
 * delivers the GPU picture or leaves a reason, after which the frame falls through to the tile
 * rasterizer and its effects. The camera needs the built frame's bounds, so that order is fixed.
 * Shadow maps left for the GPU wait in per-thread state and are drawn here if the processor takes
 * over.
 */
#include "q3d/render_scene.h"

#include "q3d/bloom.h"
#include "q3d/coverage_groups.h"
#include "q3d/depth_of_field.h"
#include "q3d/env_sources.h"
#include "q3d/model.h"
#include "q3d/parallel.h"
#include "q3d/picture_finish.h"
#include "q3d/raster_math.h"
#include "q3d/raster_switches.h"
#include "q3d/raster_tile.h"
#include "q3d/raster_tris.h"
#include "q3d/render_hooks.h"
#include "q3d/shade_sample.h"
#include "q3d/shadow_cache.h"
#include "q3d/shadow_camera.h"
#include "q3d/texture.h"
#include "q3d/tile_borders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tarn::q3d {
namespace {

using Clock = std::chrono::steady_clock;

// Counts whole nanoseconds and scales them, so fractions survive: 2,500,000 ns gives 2.5 ms.
double msSince(Clock::time_point start) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) *
         1e-6;
}

// These switches are read at every render, so a running program can be
// steered while it draws.
bool switchOn(const char* name) {
  // Only presence counts: a variable set to 0 still turns its switch on.
  return std::getenv(name) != nullptr;
}

// A null cancel pointer means the render cannot be cancelled.
bool cancelled(const RenderOptions& options) {
  return options.cancel && options.cancel->load();
}

constexpr std::int32_t kCpuTile = 48;
constexpr std::size_t kMaxFadePasses = 13;
constexpr std::size_t kBorderBudget = std::size_t{192} << 20;

// Derives the eye and the view matrix from a full matrix, an orbit or a plain position and
// rotation, in that order of precedence. Then it fits the near and far planes to the frame's
// bounds. It reads the bounds and focus point, so the frame must be built first.
void placeCamera(const Scene& scene, Frame& frame, std::int32_t W, std::int32_t H) {
  const Camera& cam = scene.camera;
  vec3 eye = cam.position;
  vec3 rotation = cam.rotation;
  if (cam.useMatrix) {
    eye = transformPoint(cam.camToWorld, {0, 0, 0});
  } else if (cam.orbit) {
    const mat4 R = eulerToMatrix(cam.orbitRotation.x, cam.orbitRotation.y, cam.orbitRotation.z);
    // The eye starts at the orbit distance on the +z axis and is turned around the target: with no
    // rotation, a target at the origin and distance 5 it sits at (0, 0, 5), looking down -z.
    eye = cam.target + frame.focusPoint + transformPoint(R, {0, 0, cam.distance});
    rotation = cam.orbitRotation;
  }
  const mat4 view =
      cam.useMatrix ? inverse(cam.camToWorld) : inverse(trsMatrix(eye, rotation, {1, 1, 1}));

  float n = std::max(cam.near, 0.001f);
  float f = std::max(n + 0.1f, cam.far);
  if (!frame.empty()) {
    float zmin = 1e30f, zmax = -1e30f;
    for (int i = 0; i < 8; ++i) {
      // The three low bits of i choose min or max per axis: i = 5 takes the largest x, smallest y
      // and largest z.
      const vec3 corner{i & 1 ? frame.boundsMax.x : frame.boundsMin.x,
                        i & 2 ? frame.boundsMax.y : frame.boundsMin.y,
                        i & 4 ? frame.boundsMax.z : frame.boundsMin.z};
      // The camera looks along -z, so the sign is flipped to get a distance that is positive in
      // front of it.
      const float z = -transformPoint(view, corner).z;
      zmin = std::min(zmin, z);
      zmax = std::max(zmax, z);
    }
    // With every corner at or behind the eye there is nothing to fit, and the camera's own range
    // stays.
    if (zmax > 0) {
      // The range only narrows from the camera's near and far. With 0.1 and 1000 and corners 4 to
      // 10 away, near becomes 3.2 and far 12.5; the slack keeps surfaces on the bounds from being
      // clipped.
      n = std::max({zmin * 0.8f, 0.001f, n});
      f = std::min(f, std::max(2 * n, zmax * 1.25f));
    }
  }
  const float fovY = std::clamp(cam.fov, 1.0f, 170.0f) * 0.017453292f;
  frame.view = view;
  frame.projection = perspective(fovY, static_cast<float>(W) / static_cast<float>(H), n, f);
  frame.viewProj = mulMat4(frame.projection, view);
  frame.invViewProj = inverse(frame.viewProj);
  frame.cameraPosition = eye;
}

} // namespace

// Plans maps for the first eight enabled casters with positive intensity; later ones get none from
// here. False means the render was cancelled, which is checked after each light, so some maps may
// already be planned.
bool planShadowMaps(Frame& frame, const RenderOptions& options, bool gpuShadows) {
  std::vector<std::int32_t> lights;
  for (std::size_t i = 0; i < frame.lights.size() && lights.size() < 8; ++i) {
    const Light& l = frame.lights[i];
    if (l.enabled && l.castShadow && l.intensity > 0)
      lights.push_back(static_cast<std::int32_t>(i));
  }
  // More than four casters halve the side of every map, a quarter of the texels each: with five
  // lights 2048 becomes 1024, and a cube face goes from 1536 to 768.
  const std::int32_t shrink = lights.size() > 4 ? 2 : 1;
  for (const std::int32_t i : lights) {
    const Light light = frame.lights[static_cast<std::size_t>(i)];
    if (light.type == 1 && !frame.empty()) {
      const std::int32_t size = (options.preview ? 768 : 1536) / shrink;
      // A type 1 light gets one map per cube face. The face's camera is worked out first, so that
      // faces whose view misses the frame's bounds are never planned.
      for (std::int32_t face = 0; face < 6; ++face) {
        mat4 viewProj;
        float texelWorld = 0;
        bool perspective = false;
        shadowCamera(frame, light, size, face, viewProj, texelWorld, perspective);
        if (boundsVisible(frame, viewProj))
          planShadowMap(frame, i, size, face, gpuShadows, options.cancel);
      }
    } else {
      // Face -1 marks a single map for the whole light, as opposed to faces 0 to 5 above.
      planShadowMap(frame, i, (options.preview ? 1024 : 2048) / shrink, -1, gpuShadows,
                    options.cancel);
    }
    if (cancelled(options)) return false;
  }
  return true;
}

namespace {

// The depth ramp around the focus that Q3D_DEBUG_DEPTH shows.
void depthRamp(float* out, const float* depth, std::size_t pixels, float focus) {
  for (std::size_t i = 0; i < pixels; ++i) {
    float* p = out + i * 4;
    // Pixels without a surface hold 1e30, so anything this far becomes transparent black instead
    // of white.
    if (depth[i] >= 1e29f) {
      p[0] = p[1] = p[2] = p[3] = 0;
      continue;
    }
    // Runs from black 1.5 in front of the focus to white 1.5 behind it: for a focus of 5, depth
    // 3.5 gives 0, 5 gives 0.5 and 6.5 gives 1.
    const float v = std::clamp((depth[i] - (focus - 1.5f)) / 3.0f, 0.0f, 1.0f);
    p[0] = p[1] = p[2] = v;
    p[3] = 1;
  }
}

} // namespace

std::int32_t gpuBinSize(std::int64_t samples, std::size_t triangles) {
  // d is the triangles of a 48-sample tile were they spread evenly. Dense
  // meshes cluster (a text, a model mid-frame), so a tile over them holds
  // several times d, and every sample tests every triangle of its tile: 46k
  // text triangles at d = 13 took half the time with tiles of 12 as of 48.
  const double d = 2304.0 / static_cast<double>(std::max<std::int64_t>(samples, 1)) *
                   static_cast<double>(triangles);
  // At 1920 × 1080 samples, 10,000 triangles give d = 11.1 and tiles of 12, 5,000 give 5.6 and 24,
  // and 800 give 0.9 and 48.
  return d > 8 ? 12 : d > 1 ? 24 : 48;
}

// Gathers the transparent triangles by object, then puts each object in the first later pass whose
// rectangle it stays clear of, opening a new pass when none fits. Pass 0 is always present, even
// with no solid triangles. Triangles are stored as indices into tris, so the passes are valid only
// for that same list.
std::vector<GpuPass> planFadePasses(const Frame& frame, const std::vector<RTri>& tris,
                                    std::int32_t height) {
  struct Group {
    std::int32_t ordinal = -1;
    std::int32_t key = -1;
    std::vector<std::uint32_t> tris;
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
  };
  std::vector<GpuPass> passes(1);
  std::vector<Group> groups;
  for (std::size_t i = 0; i < tris.size(); ++i) {
    const RTri& t = tris[i];
    const FrameMaterial& m = frame.materials[t.material];
    if (!m.transparent) {
      passes[0].tris.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const Group& x) { return x.ordinal == m.objectOrdinal; });
    if (g == groups.end()) {
      groups.push_back({m.objectOrdinal, m.objectKey, {}});
      g = groups.end() - 1;
    }
    g->tris.push_back(static_cast<std::uint32_t>(i));
    g->minX = std::min({g->minX, t.sx[0], t.sx[1], t.sx[2]});
    g->maxX = std::max({g->maxX, t.sx[0], t.sx[1], t.sx[2]});
    g->minY = std::min({g->minY, t.sy[0], t.sy[1], t.sy[2]});
    g->maxY = std::max({g->maxY, t.sy[0], t.sy[1], t.sy[2]});
  }
  // The margin in samples around each object, growing with supersampling: 2 samples per side give
  // 6. Two objects share a pass only if the gap between them is wider than this.
  const float P = static_cast<float>(2 * std::max(frame.samplesPerSide, 1) + 2);
  for (const Group& g : groups) {
    GpuPass* home = nullptr;
    for (std::size_t k = 1; k < passes.size() && !home; ++k) {
      const GpuPass& p = passes[k];
      // The test is against the rectangle around the whole pass, not its single regions, so an
      // object lying in a gap between two members is still turned away. One separated axis is
      // enough.
      const bool apart =
          g.minX - P > p.maxX || p.minX > g.maxX + P || g.minY - P > p.maxY || p.minY > g.maxY + P;
      if (apart) home = &passes[k];
    }
    // Adding a pass may move the others in memory, so home comes from the new element and is not
    // kept beyond this object.
    if (!home) home = &passes.emplace_back();
    home->tris.insert(home->tris.end(), g.tris.begin(), g.tris.end());
    home->minX = std::min(home->minX, g.minX);
    home->minY = std::min(home->minY, g.minY);
    home->maxX = std::max(home->maxX, g.maxX);
    home->maxY = std::max(home->maxY, g.maxY);
    // The regions carry the margin, but the pass rectangle above stays unwidened; the test and the
    // rows below add it themselves.
    home->regions.push_back({g.minX - P, g.minY - P, g.maxX + P, g.maxY + P, g.key});
  }
  const float ss = static_cast<float>(std::max(frame.samplesPerSide, 1));
  passes[0].rowFirst = 0;
  // Without solid triangles the last row is -1, below the first, which marks a pass that draws
  // nothing.
  passes[0].rowLast = passes[0].tris.empty() ? -1 : height - 1;
  for (std::size_t k = 1; k < passes.size(); ++k) {
    GpuPass& p = passes[k];
    // Samples become output rows, rounded outwards: with 2 samples per side, margin 6 and y from
    // 20 to 41, the rows are 7 to 24. A pass wholly above or below the picture ends with last <
    // first.
    p.rowFirst = std::max(0, static_cast<std::int32_t>(std::floor((p.minY - P) / ss)));
    p.rowLast = std::min(static_cast<std::int32_t>(std::ceil((p.maxY + P) / ss)), height - 1);
  }
  return passes;
}

// True only when the GPU drew the frame; kept is written only then, while reason is set on every
// path. With keepOnGpu the backend gets no colour buffer, so the caller's picture is not filled.
bool runBackend(const Frame& frame, const Scene& scene, const BackendInput& input, float* colour,
                float* depth, bool keepOnGpu, bool* kept, std::string* reason) {
  const bool hook = static_cast<bool>(threadRenderState().rasterHook);
  auto say = [&](const char* text) {
    if (reason) *reason = text;
  };
  if (hook && !switchOn("Q3D_CPU")) {
    if (!renderSceneBackend(frame, scene, input, keepOnGpu ? nullptr : colour, depth)) {
      say("WebGPU could not take the frame -> CPU");
      return false;
    }
    say(keepOnGpu ? "WebGPU, kept on the GPU" : "WebGPU");
    if (kept) *kept = keepOnGpu;
    return true;
  }
  say(hook ? "Q3D_CPU set -> CPU" : "no GPU backend -> CPU");
  return false;
}

bool renderScene(const Scene& scene, const RenderOptions& options, float* out, RenderStats* stats) {
  // Built on the first call and shared by later ones from all threads.
  static const FrameSources sources = defaultFrameSources();
  return renderScene(scene, options, out, stats, sources);
}

// False means cancelled. A cancel noticed before drawing leaves the picture untouched, while one
// during the tiles clears it.
bool renderScene(const Scene& scene, const RenderOptions& options, float* out, RenderStats* stats,
                 const FrameSources& sources) {
  RenderStats local;
  RenderStats& st = stats ? *stats : local;
  const Clock::time_point start = Clock::now();
  srgbToLinearTable();
  Frame frame;

  const std::int32_t W = std::max(options.width, 1), H = std::max(options.height, 1);
  const std::int32_t ss = std::clamp(
      options.samplesPerSide > 0 ? options.samplesPerSide : scene.render.supersample, 1, 8);
  const std::int32_t SW = W * ss, SH = H * ss;
  frame.width = W;
  frame.height = H;
  frame.samplesPerSide = ss;
  frame.rasterWidth = SW;
  frame.rasterHeight = SH;
  frame.transparency = scene.render.transparency;
  frame.specClamp = std::max(scene.render.specClamp, 0.0f);
  const std::size_t pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);

  Clock::time_point step = Clock::now();
  buildFrame(scene, frame, &st, sources);
  st.triangles = frame.indices.size() / 3;
  st.buildMs = msSince(step);

  frame.lights = scene.lights;
  formBloomGroups(frame);
  frame.addEmissionLights(scene.render.engine == 1);
  // Sized once the emission lights are in, so every light has a slot under its own index.
  frame.shadowMaps.assign(frame.lights.size(), nullptr);
  frame.cubeShadowMaps.assign(frame.lights.size(), {});

  Environment env = scene.environment;
  // A disabled environment is still resolved, from preset 0, but lights with zero intensity. The
  // edit is made on a copy, leaving the scene as it was.
  if (!env.enabled) env.preset = 0;
  frame.environment = resolveEnvironment(env);
  frame.envRotation = env.rotation * 0.017453292f;
  frame.envIntensity = env.enabled ? std::max(env.intensity, 0.0f) : 0.0f;

  placeCamera(scene, frame, W, H);
  if (cancelled(options)) {
    st.cancelled = true;
    return false;
  }

  ThreadRenderState& thread = threadRenderState();
  const bool hook = static_cast<bool>(thread.rasterHook);
  step = Clock::now();
  if (!frame.indices.empty()) {
    // The list belongs to the thread and outlives a render, so leftovers of an earlier frame are
    // dropped before this one plans its own.
    thread.pendingMaps.clear();
    // allowGpu plays no part here: if the processor ends up drawing, the waiting maps get their
    // depth further down.
    const bool gpuShadows = hook && !switchOn("Q3D_CPU_SHADOWS") && !switchOn("Q3D_CPU");
    if (!planShadowMaps(frame, options, gpuShadows)) {
      st.cancelled = true;
      return false;
    }
  }
  st.shadowMs = msSince(step);

  step = Clock::now();
  std::vector<RTri> tris;
  buildRasterTris(frame, frame.viewProj, SW, SH, true, tris, false);
  // Multiplied in 64 bits, as large supersampled pictures can pass the 32-bit range. The tile
  // counts round up so a partial tile covers the edge: 1000 samples in tiles of 48 take 21.
  const std::int32_t gpuTile = gpuBinSize(std::int64_t{SW} * SH, tris.size());
  const std::int32_t gpuTilesX = (SW + gpuTile - 1) / gpuTile;
  const std::int32_t gpuTilesY = (SH + gpuTile - 1) / gpuTile;
  st.setupMs = msSince(step);
  const Clock::time_point tileStart = Clock::now();

  bool fading = false, glass = false;
  // Transparent materials split into fading ones and glass; a scene can hold both, and the choice
  // of road below depends on which are present.
  for (const FrameMaterial& m : frame.materials) {
    if (!m.transparent) continue;
    (m.material.fade ? fading : glass) = true;
  }
  const Environment& senv = scene.environment;
  const bool visibleBackground = senv.enabled && senv.showBackground;
  const Camera& cam = scene.camera;
  const bool dof = cam.dof && cam.blurAmount > 0;
  // Dithering and the caller's background are applied to the picture in memory, so either one
  // forces it back from the GPU.
  const bool keepOnGpu = options.keepOnGpu && !options.background && !scene.render.dither;

  // Finishes either GPU road. A kept picture never reached out, so dither and background are
  // applied only to one that was read back.
  auto finishGpu = [&](bool kept, const std::string& reason) {
    st.onGpu = kept;
    if (!kept) {
      if (scene.render.dither) applyDither(out, W, H, scene.render.ditherAmount);
      compositeBackground(out, W, H, options);
    }
    st.rendered = true;
    st.backend = reason;
    st.rasterMs = msSince(tileStart);
    st.totalMs = msSince(start);
    return true;
  };

  std::string fallback;
  // Fading objects alone can be drawn as separate passes. Glass, a visible background or depth of
  // field rule this road out.
  if (options.allowGpu && fading && !glass && !visibleBackground && !dof && !tris.empty()) {
    const std::vector<GpuPass> passes = planFadePasses(frame, tris, H);
    // The limit includes pass 0, which leaves room for twelve passes of fading objects.
    if (passes.size() <= kMaxFadePasses) {
      BackendInput input;
      input.tris = &tris;
      input.tileSize = gpuTile;
      input.tilesX = gpuTilesX;
      input.tilesY = gpuTilesY;
      input.passes = &passes;
      bool kept = false;
      std::string reason;
      if (runBackend(frame, scene, input, out, options.depth, keepOnGpu, &kept, &reason))
        return finishGpu(kept, reason + ", " + std::to_string(passes.size()) + " passes");
      // After a failure here the GPU is not tried again: this road excludes what would ask for a
      // transparency pass, so skipGpu comes out true and this reason is the one reported.
      fallback = reason;
    } else {
      fallback = "too many overlapping fading objects -> CPU";
    }
  }

  // Takes what the fade passes cannot, including fading objects with depth of field, but only with
  // a hook installed. A solid scene needs neither and goes to the backend plainly, even without a
  // hook, so that runBackend can name the reason.
  const bool transparencyPass = hook && (glass || visibleBackground || (fading && dof));
  const bool skipGpu = !options.allowGpu || tris.empty() ||
                       ((fading || glass || visibleBackground) && !transparencyPass);
  std::string backend;
  if (skipGpu) {
    if (!fallback.empty())
      backend = fallback;
    else if (glass)
      backend = "glass (Transparency) -> CPU";
    else if (visibleBackground)
      backend = "visible background -> CPU";
    else if (fading && dof)
      backend = "fading objects with depth of field -> CPU";
    else
      backend = "GPU off";
  } else {
    std::vector<std::vector<std::uint32_t>> bins;
    binRasterTris(tris, gpuTile, gpuTilesX, gpuTilesY, bins, 0);
    BackendInput input;
    input.tris = &tris;
    input.tiles = &bins;
    input.tileSize = gpuTile;
    input.tilesX = gpuTilesX;
    input.tilesY = gpuTilesY;
    input.transparencyPass = transparencyPass;
    bool kept = false;
    std::string reason;
    if (runBackend(frame, scene, input, out, options.depth, keepOnGpu, &kept, &reason))
      return finishGpu(kept, transparencyPass ? reason + ", transparency pass" : reason);
    backend = reason;
  }
  st.backend = backend;

  // The processor road.
  frame.drawPendingShadowMaps(options.cancel);
  const RasterSwitches& switches = rasterSwitches();
  const std::int32_t margin = filterMargin(ss, scene.render.filter);
  const std::int32_t tilesX = (SW + kCpuTile - 1) / kCpuTile;
  const std::int32_t tilesY = (SH + kCpuTile - 1) / kCpuTile;
  const std::vector<float> filter = resolveFilter(ss, scene.render.filter, switches.boxFilter);
  const bool wantDepth = dof || options.depth;
  // Neighbouring tiles share the samples along their edges instead of each
  // drawing and shading a margin, within a memory budget (past it, 4 × 4
  // samples at 1080p for one, the tiles draw margins); the storage is kept
  // per rendering thread from frame to frame.
  thread_local TileBorders borders;
  const bool shareBorders = borders.prepare(
      tilesX, tilesY, kCpuTile, resolveReach(filter.data(), ss, margin), wantDepth, kBorderBudget);
  std::vector<std::vector<std::uint32_t>> bins;
  // Tiles that share borders need only the triangles over their own samples; otherwise each also
  // takes those reaching into its margin.
  binRasterTris(tris, kCpuTile, tilesX, tilesY, bins, shareBorders ? 0 : margin);

  // Every tile writes all the pixels it owns, so the picture is cleared
  // only when a cancel has left some of them unwritten.
  auto clearPicture = [&] {
    // Bands of 16 rows are cleared in parallel, the last one cut to the picture: 1080 rows make 68
    // bands, and the last has 8.
    constexpr std::int32_t kClearRows = 16;
    parallelFor((H + kClearRows - 1) / kClearRows, [&](std::int32_t band) {
      const std::size_t row = static_cast<std::size_t>(W) * 4;
      const std::size_t first = static_cast<std::size_t>(band) * kClearRows;
      const std::size_t last =
          std::min<std::size_t>(first + kClearRows, static_cast<std::size_t>(H));
      std::fill(out + first * row, out + last * row, 0.0f);
    });
  };
  const bool bloom = !frame.bloomRadii.empty();
  std::vector<float> emission(bloom ? pixels * 4 : 0, 0.0f);
  // Starts at 1e30, so pixels no triangle covers read as very far away; depthRamp relies on this.
  std::vector<float> depth(wantDepth ? pixels : 0, 1e30f);

  std::atomic<bool> aborted{false};
  // The context only borrows: it points at locals of this call, which must stay in place until
  // rasterTiles returns.
  TileContext ctx;
  ctx.options = &options;
  ctx.aborted = &aborted;
  ctx.tilesX = tilesX;
  ctx.tileSize = kCpuTile;
  ctx.margin = margin;
  ctx.frame = &frame;
  ctx.tris = &tris;
  ctx.bins = &bins;
  ctx.environment = &senv;
  ctx.bloomWanted = bloom;
  ctx.keepLinear = dof;
  ctx.settings = scene.render;
  ctx.filter = filter.data();
  ctx.colour = out;
  ctx.bloom = bloom ? emission.data() : nullptr;
  ctx.depthWanted = wantDepth;
  ctx.depth = wantDepth ? depth.data() : nullptr;
  ctx.shade = [](const Frame& f, const RTri& t, float b1, float b2) {
    return shadeSample(f, t, b1, b2);
  };
  ctx.shadeBatch = [](const Frame& f, const RTri* t, const ShadePoint* points, std::size_t count,
                      vec4* colours) { shadeSamples(f, t, points, count, colours); };
  ctx.switches = &switches;
  ctx.borders = shareBorders ? &borders : nullptr;
  rasterTiles(ctx, tilesY);

  // The ramp replaces the picture outright, so blur, bloom, dither and background are skipped.
  if (dof && !aborted.load() && switchOn("Q3D_DEBUG_DEPTH")) {
    depthRamp(out, depth.data(), pixels, cam.focusDistance);
    return true;
  }
  if (!aborted.load() && options.depth)
    std::memcpy(options.depth, depth.data(), pixels * sizeof(float));
  // Each effect works in place on the result of the one before. Blur comes before bloom, and
  // dither and background come last, in the same order as in finishGpu.
  if (!aborted.load() && dof) dofCPU(out, depth.data(), W, H, cam, scene.render, true);
  if (!aborted.load() && dof && !switchOn("Q3D_DOF_NOSMOOTH"))
    smoothDepthOfField(out, depth.data(), W, H, cam);
  if (!aborted.load() && bloom)
    bloomCPU(out, emission.data(), W, H, frame.bloomRadii, frame.bloomIntensities, false,
             scene.render);
  if (!aborted.load() && scene.render.dither) applyDither(out, W, H, scene.render.ditherAmount);
  if (!aborted.load()) compositeBackground(out, W, H, options);
  if (aborted.load()) {
    // Some tiles may have been written and others not, so the whole picture is zeroed rather than
    // handed back half drawn.
    clearPicture();
    st.cancelled = true;
    return false;
  }
  st.rasterMs = msSince(tileStart);
  st.totalMs = msSince(start);
  return true;
}

} // namespace tarn::q3d
