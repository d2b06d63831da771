#include "core/scene/scene_frame.h"

#include "core/base/memory_reuse.h"
#include "core/model/expression_hook.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_transform.h"
#include "core/scene/layer_build.h"
#include "core/scene/scene_eval.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace tarn::core {

namespace {

// NaN fails the comparison and takes the limit.
double atLeast(double v, double lo) {
  return v >= lo ? v : lo;
}

double clampTo(double v, double lo, double hi) {
  return v >= lo ? std::min(v, hi) : lo;
}

Vec3 apply(const Mat4& m, double x, double y, double z, double w) {
  return {m.m[0] * x + m.m[1] * y + m.m[2] * z + m.m[3] * w,
          m.m[4] * x + m.m[5] * y + m.m[6] * z + m.m[7] * w,
          m.m[8] * x + m.m[9] * y + m.m[10] * z + m.m[11] * w};
}

double length(Vec3 v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

SceneLight sceneLight(const Project& project, const CompData& comp, ObjectId compId,
                      const Layer& layer, Time t) {
  const Time e = layerSampleTime(layer, t);
  const SceneCamera noCamera;
  const LayerBuild b{project, comp, layer, e, 0, noCamera, compId};
  const Mat4 M = sceneWorldMatrix(&project, comp, layer, e, false);
  SceneLight l;
  l.id = layer.id;
  l.position = apply(M, 0, 0, 0, 1);
  const Vec3 dir = apply(M, 0, 0, 1, 0);
  const double len = length(dir);
  l.direction = len > 1e-12 ? Vec3{dir.x / len, dir.y / len, dir.z / len} : Vec3{0, 0, 1};
  l.type =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(contentInt(b, "light.type", e, 2), 0, 3));
  l.color = contentColor(b, "light.color", e, {1, 1, 1, 1});
  l.intensity = atLeast(contentNumber(b, "light.intensity", e, 1), 0);
  l.size = atLeast(contentNumber(b, "light.size", e, 5), 0);
  l.coneAngle = contentNumber(b, "light.coneAngle", e, 35);
  l.coneSoftness = clampTo(contentNumber(b, "light.coneSoftness", e, 0.3), 0, 1);
  l.range = atLeast(contentNumber(b, "light.range", e, 4000), 1);
  l.castShadows = contentBool(b, "light.castShadows", e, true);
  l.shadowSoftness = atLeast(contentNumber(b, "light.shadowSoftness", e, 1), 0);
  l.shadowStrength = clampTo(contentNumber(b, "light.shadowStrength", e, 0.6), 0, 1);
  l.hdri = contentText(b, "light.hdri", e, {});
  l.envRotation = contentNumber(b, "light.envRotation", e, 0);
  l.showBackground = contentBool(b, "light.showBackground", e, false);
  return l;
}

// Marks the composition as being built on this thread for the scope.
class CompStackEntry {
public:
  explicit CompStackEntry(const CompData& comp) { evalThreadState().compStack.push_back(&comp); }
  ~CompStackEntry() { evalThreadState().compStack.pop_back(); }
  CompStackEntry(const CompStackEntry&) = delete;
  CompStackEntry& operator=(const CompStackEntry&) = delete;
};

} // namespace

std::shared_ptr<const Project> ProjectSnapshot::take(const Project& project) {
  if (!copy_ || copy_->revision != project.revision || project.revision == 0)
    copy_ = std::make_shared<const Project>(project);
  return copy_;
}

SceneFrame sceneFrame(const Project& project, ObjectId compId, Time t, bool showingBefore) {
  return buildSceneFrame(project, compId, t, std::nullopt, showingBefore);
}

namespace {

SceneFrame compFrame(const Project& project, const CompData& comp, Time t,
                     const std::optional<SceneCamera>& cameraOverride, ObjectId stopAt,
                     LayerRecords* records);

SceneFrame buildFrame(const Project& project, ObjectId compId, Time t,
                      const std::optional<SceneCamera>& cameraOverride, bool showingBefore,
                      LayerRecords* records) {
  const ScopedValue<bool> before(evalThreadState().showingBefore, showingBefore);
  const WorldMatrixCacheScope matrices;
  const CompData* comp = project.findComp(compId);
  if (!comp) {
    SceneFrame empty;
    empty.time = t;
    return empty;
  }
  try {
    return compFrame(project, *comp, t, cameraOverride, 0, records);
  } catch (const std::bad_variant_access&) {
    // A value of an unexpected kind read somewhere below: the frame ends
    // with an error the caller reports, like any other value-kind error.
    throw ValueKindError("a property holds a value of an unexpected kind");
  }
}

} // namespace

SceneFrame buildSceneFrame(const Project& project, ObjectId compId, Time t,
                           const std::optional<SceneCamera>& cameraOverride, bool showingBefore) {
  return buildFrame(project, compId, t, cameraOverride, showingBefore, nullptr);
}

SceneFrame buildSceneFrame(const Project& project, ObjectId compId, Time t, bool showingBefore,
                           LayerRecords& records) {
  return buildFrame(project, compId, t, std::nullopt, showingBefore, &records);
}

SceneFrame sceneFrameSample(const Project& project, ObjectId compId, Time centre, Time sample) {
  const ScopedValue<Time> offset(evalThreadState().subframeOffset, sample - centre);
  return buildSceneFrame(project, compId, sample, std::nullopt);
}

SceneRenderSettings renderSettings(const CompData& comp, Time t) {
  return renderSettings(currentProject(), comp, t);
}

SceneRenderSettings renderSettings(const Project* project, const CompData& comp, Time t) {
  SceneRenderSettings r;
  r.engine = static_cast<std::int32_t>(rendererEngineAt(project, comp, t));
  const std::int64_t aa =
      std::clamp<std::int64_t>(compRendererInt(comp, "renderer.aa", t, 1), 0, 3);
  r.antialias = 1 << aa;
  r.samples =
      clampedInt(finiteOr(compRendererNumber(comp, "renderer.samples", t, 16), 16), 1, 1024);
  r.bounces = clampedInt(finiteOr(compRendererNumber(comp, "renderer.bounces", t, 4), 4), 1, 16);
  r.denoise = clampTo(compRendererNumber(comp, "renderer.denoise", t, 0.5), 0, 1);
  r.highQuality = compRendererInt(comp, "renderer.quality", t, 0) == 1;
  r.denoiser = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(compRendererInt(comp, "renderer.denoiser", t, 0), 0, 2));
  r.exposure = atLeast(compRendererNumber(comp, "renderer.exposure", t, 1), 0);
  r.toneMap = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(compRendererInt(comp, "renderer.toneMap", t, 1), 0, 2));
  return r;
}

SceneCamera sceneCamera(const Project& project, const CompData& comp, Time t) {
  const ObjectId compId = compIdOf(project, comp);
  const SceneCamera noCamera;
  const double zoom0 = defaultCameraZoom(comp);
  SceneCamera cam;
  cam.centerX = comp.width * 0.5;
  cam.centerY = comp.height * 0.5;
  cam.zoom = zoom0;
  cam.matrix = translation(comp.width * 0.5, comp.height * 0.5, -zoom0);
  for (const Layer& layer : comp.layers) {
    if (layer.kind != LayerKind::Camera || !layer.visible || !layerActiveAt(layer, t)) continue;
    const Time e = layerSampleTime(layer, t);
    const LayerBuild b{project, comp, layer, e, 0, noCamera, compId};
    cam.id = layer.id;
    cam.matrix = sceneWorldMatrix(&project, comp, layer, e, false);
    cam.zoom = atLeast(contentNumber(b, "camera.zoom", e, zoom0), 1);
    cam.dofEnabled = contentBool(b, "camera.dof.enable", e, false);
    cam.dofRange = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(contentInt(b, "camera.dof.range", e, 0), 0, 2));
    cam.dofTypeFlag = contentInt(b, "camera.dof.type", e, 1) == 1;
    cam.dofFocus = atLeast(contentNumber(b, "camera.dof.focus", e, cam.zoom), 1);
    cam.dofAmount = atLeast(contentNumber(b, "camera.dof.amount", e, 20), 0);
    break;
  }
  cam.view = cam.matrix.inverse();
  cam.position = {cam.matrix.m[3], cam.matrix.m[7], cam.matrix.m[11]};
  return cam;
}

SceneFrame compSceneFrame(const Project& project, const CompData& comp, Time t,
                          const std::optional<SceneCamera>& cameraOverride, ObjectId stopAt) {
  return compFrame(project, comp, t, cameraOverride, stopAt, nullptr);
}

namespace {

SceneFrame compFrame(const Project& project, const CompData& comp, Time t,
                     const std::optional<SceneCamera>& cameraOverride, ObjectId stopAt,
                     LayerRecords* records) {
  const CompStackEntry building(comp);
  SceneFrame frame;
  frame.time = t;
  frame.width = comp.width;
  frame.height = comp.height;
  frame.background = comp.background;
  frame.camera = cameraOverride ? *cameraOverride : sceneCamera(project, comp, t);
  frame.render = renderSettings(&project, comp, t);

  const ObjectId compId = compIdOf(project, comp);
  for (const Layer& layer : comp.layers)
    if (layer.kind == LayerKind::Light && layer.visible && layerActiveAt(layer, t))
      frame.lights.push_back(sceneLight(project, comp, compId, layer, t));

  // Layers are large: growing the list would move every one built so far.
  frame.layers.reserve(listRoom(comp.layers.size()));
  DepthRun run;
  for (auto it = comp.layers.rbegin(); it != comp.layers.rend(); ++it) {
    const Layer& layer = *it;
    if (stopAt != 0 && layer.id == stopAt) break;
    if (!layer.visible || !layerActiveAt(layer, t)) continue;
    if (!kindHasPicture(layer.kind) && layer.kind != LayerKind::Null) continue;
    SceneLayers::Shared shared =
        records
            ? records->layer(project, comp, layer, t, frame.camera)
            : std::make_shared<SceneLayer>(sceneLayer(project, comp, layer, t, 0, frame.camera));
    const SceneLayer& sl = *shared;
    // A NaN opacity would spread through blending: it draws nothing, like 0.
    if (!(sl.opacity > 0) || sl.kind == static_cast<std::int32_t>(SceneKind::None)) continue;
    if (layer.threeD) {
      const Vec3 c =
          apply(sl.world, sl.origin.x + sl.size.x / 2, sl.origin.y + sl.size.y / 2, 0, 1);
      const Vec3 p = frame.camera.position;
      const double distance = length({c.x - p.x, c.y - p.y, c.z - p.z});
      run.push_back({std::move(shared), distance});
      continue;
    }
    if (cameraOverride) continue; // the viewer's 3D view shows 3D layers only
    if (!(sl.kind == static_cast<std::int32_t>(SceneKind::Null) && !sl.adjustment))
      flushDepthRun(run, frame);
    frame.layers.push_back(std::move(shared));
  }
  flushDepthRun(run, frame);
  return frame;
}

} // namespace

void flushDepthRun(DepthRun& run, SceneFrame& frame) {
  struct Plane {
    bool has = false;
    Vec3 n, o;
    double d = 0;
  };
  std::vector<Plane> planes(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) {
    const Mat4& W = run[i].layer->world;
    const Vec3 o = apply(W, 0, 0, 0, 1);
    const Vec3 x1 = apply(W, 1, 0, 0, 1), y1 = apply(W, 0, 1, 0, 1);
    const Vec3 X{x1.x - o.x, x1.y - o.y, x1.z - o.z}, Y{y1.x - o.x, y1.y - o.y, y1.z - o.z};
    Vec3 n{X.y * Y.z - X.z * Y.y, X.z * Y.x - X.x * Y.z, X.x * Y.y - X.y * Y.x};
    const double len = length(n);
    if (!(len >= 1e-12)) continue;
    n = {n.x / len, n.y / len, n.z / len};
    planes[i] = {true, n, o, n.x * o.x + n.y * o.y + n.z * o.z};
    for (std::size_t k = 0; k < i; ++k) {
      const Plane& pk = planes[k];
      if (!pk.has) continue;
      const double facing = pk.n.x * n.x + pk.n.y * n.y + pk.n.z * n.z;
      const double offset = pk.n.x * o.x + pk.n.y * o.y + pk.n.z * o.z - pk.d;
      if (std::fabs(facing) >= 0.999999999 && std::fabs(offset) <= 0.001) {
        run[i].distance = run[k].distance;
        break;
      }
    }
  }
  // NaN would break the ordering the sort relies on; such a layer goes nearest.
  for (DepthRunEntry& e : run)
    if (std::isnan(e.distance)) e.distance = -std::numeric_limits<double>::infinity();
  std::stable_sort(run.begin(), run.end(), [](const DepthRunEntry& a, const DepthRunEntry& b) {
    return a.distance > b.distance;
  });
  for (DepthRunEntry& e : run)
    frame.layers.push_back(std::move(e.layer));
  run.clear();
}

} // namespace tarn::core
