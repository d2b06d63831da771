#pragma once
// Scene objects that carry geometry of their own beyond a card or a
// primitive: tubes along 3D paths and glTF models with their material
// overrides; and the one dispatch that hands such layers to their builders.
#include "core/scene/scene_types.h"
#include "q3d/scene.h"
#include "render/engine3d/layer_objects.h"

#include <string>
#include <vector>

namespace tarn::render {

// Models keep at most this many material overrides; the rest keep their
// own look.
inline constexpr std::size_t kModelSlots = 32;

// A 3D path as a tube, its mesh cached by the path and tube settings; a
// line gradient colours it along its length. False when it has no triangles.
bool buildTubeObject(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                     std::string& key);

// A glTF model placed by the layer. Its own materials stay unless the layer
// overrides them (slots, unlit, not original, glass, faded or a preset);
// then up to 32 materials become slots. Always true: a model that does not
// load keeps its object without overrides.
bool buildModelObject(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                      std::string& key);

// Every object a layer of geometry of its own gives (tube, model, extruded
// text, outline or footage parts), appended to `objects` with their key
// values and deformers. False when the layer is none of these and is left
// to the card and primitive builders.
bool appendMeshObjects(const core::SceneLayer& layer, ObjectContext& ctx,
                       std::vector<q3d::Object>& objects, std::string& key);

} // namespace tarn::render
