#pragma once
// The steps of building one scene layer, shared by the files that make it:
// the layer's own content, its materials, its text and its effects.
#include "core/base/value.h"
#include "core/model/project.h"
#include "core/scene/scene_types.h"

namespace tarn::core {

// What one evaluation of a layer reads: the layer, where it lives, the
// evaluation time, the reference depth and the frame's camera. `compId` is
// the id of the project's item holding `comp`; 0 when `comp` is not one of
// the project's compositions (a copy).
struct LayerBuild {
  const Project& project;
  const CompData& comp;
  const Layer& layer;
  Time t;
  int depth;
  const SceneCamera& camera;
  ObjectId compId = 0;
};

// The id of the project's composition item that is `comp` itself (by
// identity); 0 when there is none.
ObjectId compIdOf(const Project& project, const CompData& comp);

// The evaluated value at t (keys, expression, modifiers) of a property of
// the build's project, read through an explicit evaluation context, so no
// per-thread current project is needed. A property that does not live in the
// project (a copy, a synthetic one) reads as its keyed value.
Value layerValueAt(const LayerBuild& b, const Property& p, Time t);

// Surface, edge and slot materials and the extrusion of a 3D layer.
void readLayerMaterials(const LayerBuild& b, SceneLayer& sl);
// The texture taken from another layer's picture; prefix "material." or
// "material.edge.".
void readTextureLayer(const LayerBuild& b, SceneMaterial& material, std::string_view prefix);
// The slot materials of a model layer.
void readSlotMaterials(const LayerBuild& b, SceneLayer& sl);

// Emission and glass given by the layer's 3D effects, over every material.
void applyEffectMaterialOverrides(const LayerBuild& b, SceneLayer& sl);

// The text style, colour and measurement of a text layer, then its units,
// the text animator and the text effects.
void buildSceneText(const LayerBuild& b, SceneLayer& sl);

// The layer's effects: evaluated effects, duplicates, mask runs, the colour
// grade and the 3D effects with their material overrides.
void addLayerEffects(const LayerBuild& b, SceneLayer& sl);

// Strict material readers: a present property of another kind ends the frame.
double materialNumber(const LayerBuild& b, std::string_view key, Time t, double def);
bool materialBool(const LayerBuild& b, std::string_view key, Time t, bool def);

} // namespace tarn::core
