/*
 * Maps a layer kind to the content entries that a new layer of that kind starts with. A single
 * switch appends them to a list local to the call, and their order in the code is their order in
 * the result. Text and shape kinds share the rope block through one helper.
 */
#include "core/new_layer_lists.h"

namespace tarn::core::editsupport {

namespace {

using I = std::int64_t;

// Appends to what the caller has already added. The rope starts switched off, yet its companion
// entries come with it, so an edit that turns it on finds them in place.
void addPhysicsRope(std::vector<Property>& list) {
  list.push_back(makeProperty("physics.rope", "Rope", false));
  list.push_back(makeProperty("physics.ropeStart", "Start", I{0}));
  list.push_back(makeProperty("physics.ropeStartLayer", "Start Layer", I{0}));
  list.push_back(makeProperty("physics.ropeEnd", "End", I{0}));
  list.push_back(makeProperty("physics.ropeEndLayer", "End Layer", I{0}));
  list.push_back(makeProperty("physics.startFrame", "Start Frame", 0.0, 0.0));
}

} // namespace

std::vector<Property> newLayerContents(LayerKind kind) {
  std::vector<Property> list;
  switch (kind) {
  case LayerKind::Solid:
    list.push_back(makeProperty("solid.color", "Color", Color{1, 1, 1, 1}));
    list.push_back(makeProperty("solid.size", "Size", Vec2{1920, 1080}));
    break;
  case LayerKind::Text:
    list.push_back(makeProperty("text.source", "Source Text", std::string("Text")));
    list.push_back(makeProperty("text.size", "Size", 96.0, 1.0));
    addPhysicsRope(list);
    break;
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
  case LayerKind::Star:
  case LayerKind::Shape:
    // A Shape starts with an empty path and no size entry; the rectangle, ellipse and star get a
    // size and no path. Fill, stroke and rope follow for all four.
    if (kind == LayerKind::Shape)
      list.push_back(makeProperty("shape.path", "Path", Path{}));
    else
      list.push_back(makeProperty("shape.size", "Size", Vec2{640, 360}));
    list.push_back(makeProperty("shape.fill", "Fill", true));
    list.push_back(makeProperty("shape.stroke", "Stroke", false));
    addPhysicsRope(list);
    break;
  case LayerKind::Polyline3D:
    list.push_back(makeProperty("shape.path", "Path", Path{}));
    break;
  case LayerKind::Camera:
    // Zoom and focus distance start at the same value; changing one default alone would part them
    // on new cameras.
    list.push_back(makeProperty("camera.zoom", "Zoom", 2666.7, 1.0));
    list.push_back(makeProperty("camera.dof.focus", "Focus Distance", 2666.7, 1.0));
    break;
  case LayerKind::Light:
    list.push_back(makeProperty("light.type", "Light Type", I{2}));
    break;
  case LayerKind::Model:
    list.push_back(makeProperty("model.file", "Model File", std::string()));
    list.push_back(makeProperty("model.size", "Model Size", 600.0, 0.0));
    break;
  case LayerKind::Primitive:
    // The measures are added together whatever the shape index says, so changing the shape later
    // needs no new entries.
    list.push_back(makeProperty("geometry.shape", "Shape", I{0}));
    list.push_back(makeProperty("geometry.width", "Width", 400.0, 0.0));
    list.push_back(makeProperty("geometry.height", "Height", 400.0, 0.0));
    list.push_back(makeProperty("geometry.boxDepth", "Depth", 400.0, 0.0));
    list.push_back(makeProperty("geometry.radius", "Radius", 200.0, 0.0));
    list.push_back(makeProperty("geometry.tubeRadius", "Tube Radius", 70.0, 0.0));
    break;
  case LayerKind::Particles:
    list.push_back(makeProperty("particles.space.width", "Width", 1920.0, 0.0));
    list.push_back(makeProperty("particles.space.height", "Height", 1080.0, 0.0));
    list.push_back(makeProperty("particles.space.depth", "Depth", 1920.0, 0.0));
    break;
  // Kinds without a case return an empty list. Because of this default a compiler's usual switch
  // warning won't point out a newly added kind.
  default:
    break;
  }
  return list;
}

} // namespace tarn::core::editsupport
