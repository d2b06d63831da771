#pragma once
// Scene frame building: one composition of a project at one time becomes a
// SceneFrame (size, background, camera, lights, render settings and the
// evaluated layers in drawing order), each layer built by sceneLayer. The
// two call each other for nested compositions, so they are one module.
//
// Every entry point reads a project that must not change while it runs. The
// render and export threads build from a ProjectSnapshot: an immutable copy
// of the project taken on the editing thread, shared by reference count, so
// no edit can reach a build in progress and no lock is held while building.
#include "core/model/project.h"
#include "core/scene/scene_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarn::core {

// An immutable copy of a project. The editing thread keeps one and takes a
// new copy only when the project's revision has moved on, so frames of an
// unchanged project share one copy.
class ProjectSnapshot {
public:
  // The copy for the project as it is now; call on the thread that edits it.
  std::shared_ptr<const Project> take(const Project& project);

private:
  std::shared_ptr<const Project> copy_;
};

// Supplies the frame builder's own layers in place of sceneLayer.
class LayerRecords {
public:
  virtual ~LayerRecords() = default;
  // The layer as the frame will share it: never changed while anything else holds it.
  virtual SceneLayers::Shared layer(const Project& project, const CompData& comp,
                                    const Layer& layer, Time t, const SceneCamera& camera) = 0;
};

// The frame builder with `records` supplying its own layers.
SceneFrame buildSceneFrame(const Project& project, ObjectId compId, Time t, bool showingBefore,
                           LayerRecords& records);

// `showingBefore`: the colour corrector's before view, which the requester
// carries (every graded layer then keeps only its input and tone mapping).
SceneFrame sceneFrame(const Project& project, ObjectId compId, Time t, bool showingBefore = false);
// With a camera override only 3D layers are drawn (the viewer's 3D view).
SceneFrame buildSceneFrame(const Project& project, ObjectId compId, Time t,
                           const std::optional<SceneCamera>& cameraOverride,
                           bool showingBefore = false);
// One motion-blur sample: layers active at the centre, evaluated at the sample.
SceneFrame sceneFrameSample(const Project& project, ObjectId compId, Time centre, Time sample);
// The builder proper; stopAt (a layer id or 0) leaves that layer and those above it out.
SceneFrame compSceneFrame(const Project& project, const CompData& comp, Time t,
                          const std::optional<SceneCamera>& cameraOverride, ObjectId stopAt);
SceneCamera sceneCamera(const Project& project, const CompData& comp, Time t);
// The engine is read in `project` (none: its keyed value); the form without
// one reads in the thread's current project.
SceneRenderSettings renderSettings(const Project* project, const CompData& comp, Time t);
SceneRenderSettings renderSettings(const CompData& comp, Time t);

// Consecutive 3D layers collected before they are sorted by distance.
struct DepthRunEntry {
  SceneLayers::Shared layer;
  double distance = 0;
};
using DepthRun = std::vector<DepthRunEntry>;
// Sorts the run (farthest first, coplanar layers kept together in stack
// order) onto the frame's layers and empties it.
void flushDepthRun(DepthRun& run, SceneFrame& frame);

// One layer of a composition at one time as a SceneLayer: what it shows,
// where it sits, how it blends, its material and its effects. depth: the
// reference depth, 0 for the frame builder's own layers; track mattes are
// followed while it is below 4, other layer references below 3.
SceneLayer sceneLayer(const Project& project, const CompData& comp, const Layer& layer, Time t,
                      int depth, const SceneCamera& camera);

// The layer in composition space. Within a frame build each layer's matrix
// is computed once per time, so long parent chains stay linear. Values are
// read in `project` (none: keyed values).
Mat4 sceneWorldMatrix(const Project* project, const CompData& comp, const Layer& layer, Time t,
                      bool flat);

// Keeps world matrices for the duration of the outermost frame build on this
// thread; nested scopes share the outer one.
class WorldMatrixCacheScope {
public:
  WorldMatrixCacheScope();
  ~WorldMatrixCacheScope();
  WorldMatrixCacheScope(const WorldMatrixCacheScope&) = delete;
  WorldMatrixCacheScope& operator=(const WorldMatrixCacheScope&) = delete;
};

} // namespace tarn::core
