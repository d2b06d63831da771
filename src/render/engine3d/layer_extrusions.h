#pragma once
// Layers given depth: text, shape outlines and the coloured parts of vector
// footage extruded into closed, bevelled solids from the outlines the 2D
// renderer hands over, with an optional second material (the edge) on
// their bevel and sides.
#include "core/scene/scene_types.h"
#include "q3d/scene.h"
#include "render/engine3d/layer_objects.h"

#include <functional>
#include <string>
#include <vector>

namespace tarn::render {

// True when the layer is drawn as a solid: a depth above 0, or a thin slab
// when the face material has a preset or a layer picture and does not emit.
bool extrudedLayer(const core::SceneLayer& layer);

// The mesh settings of the layer's depth and bevel (layer pixels into scene
// units); a thin slab is 0.0001 deep without bevel.
q3d::TextParams extrusionSettings(const core::SceneLayer& layer);

// The slot of extruded faces: "Extrusion" in the sRGB colour at the
// opacity, with the face material's surface, preset and layer picture.
q3d::MatSlot extrusionSlot(const core::SceneLayer& layer, const double* rgb, double opacity,
                           bool lit, ObjectContext& ctx, std::string& key);

// Gives a material the preset or layer picture of a scene material.
using MaterialHook = std::function<void(q3d::Material&, const core::SceneMaterial&)>;

// Appends the face slot and, when the layer has an edge material, an
// "Edge" slot so that the slots read face, edge, edge, face (the mesh's
// front, bevel, side and back). An empty hook throws
// std::bad_function_call once an edge is built.
void addEdgeSlots(q3d::Object& object, const q3d::MatSlot& faceSlot, const core::SceneLayer& layer,
                  bool lit, double opacity, const MaterialHook& hook);

// "edge:" with the edge colour, surface and glass, then the edge
// material's fragment; nothing without an edge material.
void appendEdgeKey(std::string& key, const core::SceneLayer& layer);

// The coloured parts of a vector footage layer, each its own solid, later
// parts 0.1 px nearer the camera. False, with nothing added, when the
// callbacks give no parts: the layer is then a card.
bool appendExtrudedParts(const core::SceneLayer& layer, ObjectContext& ctx,
                         std::vector<q3d::Object>& objects, std::string& key);

// A text layer's glyphs: one solid per colour, or one per glyph when the
// text animates its characters. False, with nothing added, without a
// glyphs callback: the layer is then a card.
bool appendExtrudedText(const core::SceneLayer& layer, ObjectContext& ctx,
                        std::vector<q3d::Object>& objects, std::string& key);

// A rectangle, ellipse, shape or star layer's outline as one solid in its
// fill colour (its stroke colour with the fill off and the stroke on). The
// caller appends the object after the layer's common key values.
void buildExtrudedOutline(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                          std::string& key);

} // namespace tarn::render
