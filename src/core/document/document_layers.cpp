// New layers: layers made from nothing, layers of project items, and the
// insertion every layer-adding edit shares.
#include "core/document/document.h"

#include "core/base/property_keys.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_transform.h"
#include "core/model/property_sets.h"
#include "core/model/transform_sets.h"

#include <algorithm>
#include <cmath>

namespace tarn::core {

namespace {

// Builds new layers and puts them into a composition with undo. The add methods follow one
// pattern: check the composition, open an undo group, make a layer with a fresh id and the default
// content of its kind, set its times, fill in content and transform, and hand it to insertLayer.
// insertLayer settles material, 3D state and renderer, then records the change. addLayer starts
// from a project item instead and can yield two linked layers, picture and sound. A refused
// request returns 0.
constexpr Time kNewLayerLength = 5 * kTicksPerSecond;

// Only fills an entry that exists; a key the kind does not have is passed over silently. The
// default contents must therefore be in place first.
void setContent(Layer& l, std::string_view key, Value v) {
  if (Property* p = l.contentProperty(key)) p->value = std::move(v);
}

// Must run after the transform has been assigned, because that assignment replaces the anchor
// along with everything else.
void anchorAtOrigin(Layer& l) {
  if (Property* p = l.transformProperty(keys::transformAnchorPoint)) p->value = Vec2{0, 0};
}

// A drawn path in composition coordinates, moved into the space of a layer
// whose anchor is (0, 0) and whose position is the composition's centre.
Path toLayerSpace(const Path& path, const CompData& c) {
  // Only x and y move. In a 1920 by 1080 composition the point (960, 540) becomes (0, 0) and (0,
  // 0) becomes (-960, -540).
  Path moved = path;
  for (PathVertex& v : moved.vertices) {
    v.x -= c.width / 2.0;
    v.y -= c.height / 2.0;
  }
  return moved;
}

Property audioLevels() {
  return makeProperty("audio.levels", "Audio Levels", 0.0, -96.0, 24.0);
}

Vec2 compSize(const CompData& c) {
  return {double(c.width), double(c.height)};
}

// The default layer with an id of its own, the name, the kind and the content
// entries of that kind.
Layer freshLayer(Project& p, std::string name, LayerKind kind) {
  Layer l;
  l.id = p.takeId();
  l.name = std::move(name);
  l.kind = kind;
  l.contents = defaultContentProperties(kind);
  return l;
}

} // namespace

// In a composition of fixed length the layer spans all of it, as cameras and lights do in any
// composition. With automatic duration other kinds start at the playhead and last five seconds: a
// playhead at 3 s gives in 3 s, out 8 s and start 3 s.
void Document::placeNewLayer(Layer& layer, const CompData& comp) const {
  layer.in = 0;
  layer.out = comp.duration;
  if (!comp.autoDuration || isCameraOrLight(layer.kind)) return;
  // A playhead before zero counts as zero.
  const Time t = playhead > 0 ? playhead : 0;
  layer.in = t;
  layer.out = addTimesOrRefuse(t, kNewLayerLength);
  layer.start = t;
}

// Relies on the caller to have checked the composition, and gives back the id the layer already
// carries. The layer is adjusted before it is recorded, so redo brings back the same state.
ObjectId Document::insertLayer(ObjectId comp, Layer layer, int index) {
  if (const CompData* c = project.findComp(comp);
      c && needs3DEngine(layer.kind) && rendererEngineAt(*c, 0) == 2) {
    // The keys go as well as the value, as a keyed setting could otherwise bring engine 2 back at
    // some time.
    mutateProperty(PropertyRef{comp, 0, 0, keys::rendererEngine}, [](Property& p) {
      p.keys.clear();
      p.value = std::int64_t{0};
      return true;
    });
    tell("Renderer switched to Tarn's Rasterizer: 3D models, 3D Shapes and lights need it "
         "(Tarn's 2.5D draws "
         "flat layers and particles only)");
  }
  // A layer that brings its own material keeps it, as a model from addModel or a layer from a
  // saved set does.
  if (layer.material.empty()) layer.material = defaultMaterialProperties(layer.kind);
  if (isCameraOrLight(layer.kind) || isNative3DKind(layer.kind)) layer.threeD = true;
  // Looked up again because the renderer edit above may have changed the project.
  const CompData* c = project.findComp(comp);
  const int count = c ? static_cast<int>(c->layers.size()) : 0;
  // An index of -1 lands at the top of the list, and one past the end lands last.
  const int at = std::clamp(index, 0, count);
  const ObjectId id = layer.id;
  Change change;
  // The stored layer is copied in, not moved, so the change can be applied again after an undo.
  // The position is limited once more in case the list is shorter by then.
  change.apply = [comp, at, layer = std::move(layer)](Project& p) {
    CompData* d = p.findComp(comp);
    if (!d) return;
    const auto pos = std::min<std::size_t>(static_cast<std::size_t>(at), d->layers.size());
    d->layers.insert(d->layers.begin() + static_cast<std::ptrdiff_t>(pos), layer);
  };
  // Finds the layer by id, so undo does not depend on its position.
  change.revert = [comp, id](Project& p) {
    if (CompData* d = p.findComp(comp))
      std::erase_if(d->layers, [id](const Layer& l) { return l.id == id; });
  };
  change.touches = {Touch{comp, id}};
  record(std::move(change));
  return id;
}

ObjectId Document::addSolid(ObjectId comp, std::string name, Color color, Vec2 size, int index) {
  const CompData* c = project.findComp(comp);
  // Leaves before an id is taken or an undo group is opened; the other add methods do the same.
  if (!c) return 0;
  UndoGroup g(*this, "New Solid");
  Layer l = freshLayer(project, std::move(name), LayerKind::Solid);
  placeNewLayer(l, *c);
  setContent(l, keys::solidColor, color);
  setContent(l, keys::solidSize, size);
  l.transform = defaultTransformProperties(size, compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

// An adjustment layer is a white solid as large as the composition with the adjustment flag set;
// it has no kind of its own.
ObjectId Document::addAdjustmentLayer(ObjectId comp, std::string name, int index) {
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New Adjustment Layer");
  Layer l = freshLayer(project, std::move(name), LayerKind::Solid);
  placeNewLayer(l, *c);
  l.adjustment = true;
  setContent(l, keys::solidColor, Color{1, 1, 1, 1});
  setContent(l, keys::solidSize, compSize(*c));
  l.transform = defaultTransformProperties(compSize(*c), compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addNull(ObjectId comp, std::string name, int index) {
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New Null Object");
  Layer l = freshLayer(project, std::move(name), LayerKind::Null);
  placeNewLayer(l, *c);
  // A null has no content entries. The 100 by 100 size below serves only to work out the default
  // transform.
  l.contents.clear();
  l.transform = defaultTransformProperties({100, 100}, compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addTextLayer(ObjectId comp, std::string name, std::string text, double textSize,
                                int index) {
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New Text Layer");
  Layer l = freshLayer(project, std::move(name), LayerKind::Text);
  placeNewLayer(l, *c);
  setContent(l, keys::textSource, std::move(text));
  setContent(l, keys::textSize, textSize);
  // The size passed is zero, as the extent of the text is not worked out here.
  l.transform = defaultTransformProperties({0, 0}, compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addShape(ObjectId comp, LayerKind kind, std::string name, Vec2 size, int index) {
  const char* step = kind == LayerKind::Rectangle ? "New Rectangle"
                     : kind == LayerKind::Ellipse ? "New Ellipse"
                     : kind == LayerKind::Star    ? "New Star"
                                                  : nullptr;
  // Only rectangles, ellipses and stars are made here. Another kind returns 0 before anything is
  // touched.
  if (!step) return 0;
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, step);
  Layer l = freshLayer(project, std::move(name), kind);
  placeNewLayer(l, *c);
  setContent(l, keys::shapeSize, size);
  l.transform = defaultTransformProperties(size, compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

// Takes the path in composition coordinates. The rope and joint lines are made through this method
// too. An empty path returns 0.
ObjectId Document::addPathLayer(ObjectId comp, std::string name, const Path& path, int index) {
  if (path.vertices.empty()) return 0;
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New Shape Layer");
  Layer l = freshLayer(project, std::move(name), LayerKind::Shape);
  placeNewLayer(l, *c);
  setContent(l, keys::shapePath, toLayerSpace(path, *c));
  // A closed path starts with a fill and no stroke, an open one with a stroke and no fill.
  setContent(l, keys::shapeFill, path.closed);
  setContent(l, keys::shapeStroke, !path.closed);
  l.transform = defaultTransformProperties({0, 0}, compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addPolyline3D(ObjectId comp, std::string name, const Path& path, int index) {
  if (path.vertices.empty()) return 0;
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New Polyline 3D");
  Layer l = freshLayer(project, std::move(name), LayerKind::Polyline3D);
  placeNewLayer(l, *c);
  l.threeD = true;
  // The drawn path gets the same move into layer space as in addPathLayer, but no fill or stroke
  // is chosen.
  setContent(l, keys::shapePath, toLayerSpace(path, *c));
  l.transform = defaultTransformProperties({0, 0}, compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addPrimitive(ObjectId comp, int shape, std::string name, int index) {
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New 3D Shape");
  Layer l = freshLayer(project, std::move(name), LayerKind::Primitive);
  placeNewLayer(l, *c);
  l.threeD = true;
  // The size follows the shorter side of the composition. At 1920 by 1080 the side is 378, the
  // radius 189 and the tube radius 64. The values are set whatever the shape, so a change of shape
  // finds fitting sizes.
  const double side = std::round(std::min(c->width, c->height) * 0.35);
  setContent(l, keys::geometryShape, std::int64_t{shape});
  setContent(l, keys::geometryWidth, side);
  setContent(l, keys::geometryHeight, side);
  setContent(l, keys::geometryBoxDepth, side);
  setContent(l, keys::geometryRadius, std::round(side * 0.5));
  setContent(l, keys::geometryTubeRadius, std::round(side * 0.17));
  l.transform = defaultTransformProperties({0, 0}, compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addModel(ObjectId comp, std::string name, std::string file, int index) {
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New 3D Model");
  Layer l = freshLayer(project, std::move(name), LayerKind::Model);
  placeNewLayer(l, *c);
  setContent(l, keys::modelFile, std::move(file));
  setContent(l, keys::modelSize, std::round(std::min(c->width, c->height) * 0.5));
  l.material = defaultMaterialProperties(LayerKind::Model);
  // Comes after the file and the default material have been set, as it works on the layer that
  // holds them. insertLayer then finds a material and leaves it alone.
  syncModelMaterialSlots(l);
  l.transform = defaultTransformProperties({0, 0}, compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addParticles(ObjectId comp, std::string name, int index) {
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New Particles");
  Layer l = freshLayer(project, std::move(name), LayerKind::Particles);
  placeNewLayer(l, *c);
  l.threeD = true;
  setContent(l, "particles.space.width", double(c->width));
  setContent(l, "particles.space.height", double(c->height));
  // A composition has no depth, so the width stands in for it.
  setContent(l, "particles.space.depth", double(c->width));
  l.transform = defaultTransformProperties({0, 0}, compSize(*c));
  anchorAtOrigin(l);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addCamera(ObjectId comp, std::string name, int index) {
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New Camera");
  Layer l = freshLayer(project, std::move(name), LayerKind::Camera);
  placeNewLayer(l, *c);
  // The camera stands at -z in front of the centre and looks at the plane z = 0. Its distance to
  // that plane thus equals the zoom, and the focus is set to the same distance.
  const double z = defaultCameraZoom(*c);
  setContent(l, keys::cameraZoom, z);
  setContent(l, "camera.dof.focus", z);
  const double w = c->width, h = c->height;
  l.transform = pointOfInterestProperties(w / 2, h / 2, -z, w / 2, h / 2, 0);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addLight(ObjectId comp, std::string name, int type, int index) {
  const CompData* c = project.findComp(comp);
  if (!c) return 0;
  UndoGroup g(*this, "New Light");
  Layer l = freshLayer(project, std::move(name), LayerKind::Light);
  placeNewLayer(l, *c);
  setContent(l, keys::lightType, std::int64_t{type});
  const double w = c->width, h = c->height;
  // Places the light right of the centre, above it and in front, aimed at the centre. At 1920 by
  // 1080 that is (1152, 378, -486) aimed at (960, 540, 0).
  l.transform = pointOfInterestProperties(0.6 * w, 0.35 * h, -0.45 * h, 0.5 * w, 0.5 * h, 0);
  return insertLayer(comp, std::move(l), index);
}

ObjectId Document::addLayer(ObjectId comp, ObjectId itemId, int index) {
  const CompData* c = project.findComp(comp);
  const Item* item = project.findItem(itemId);
  // Folders have nothing to show and can't become layers.
  if (!c || !item || std::holds_alternative<FolderData>(item->data)) return 0;
  // Nesting a composition that uses the target would close a loop.
  if (item->comp() && project.compUsesComp(itemId, comp)) return 0;
  UndoGroup g(*this, "Add Layer");

  Layer l;
  l.id = project.takeId();
  l.name = item->name;
  l.source = itemId;
  l.in = 0;
  // The length for items without a duration of their own, such as solids; a known duration
  // replaces it below.
  l.out = c->autoDuration ? kNewLayerLength : c->duration;

  std::optional<Time> d;
  const FootageData* f = item->footage();
  if (const CompData* inner = item->comp()) {
    l.kind = LayerKind::Comp;
    d = inner->duration;
  } else if (f && (f->video || f->audioOnly)) {
    d = f->duration;
  }
  // A fixed composition cuts a long source: 8 s of video in a 5 s composition ends at 5 s. With
  // automatic duration it keeps its 8 s.
  if (d) l.out = c->autoDuration ? *d : std::min(*d, c->duration);
  // Set before the shift to the playhead, since these times count within the source and not in the
  // composition.
  if (f && f->video) {
    l.sourceIn = 0;
    l.sourceOut = l.out;
  }
  // Moves the whole layer: an 8 s clip with the playhead at 2 s gets in 2 s, out 10 s and start 2
  // s, while sourceOut stays 8 s.
  if (c->autoDuration && playhead > 0) {
    l.in = addTimesOrRefuse(l.in, playhead);
    l.out = addTimesOrRefuse(l.out, playhead);
    l.start = addTimesOrRefuse(l.start, playhead);
  }
  // Video with sound becomes two layers, and the levels then go on the sound layer alone.
  // Otherwise a composition or a source with sound carries them itself.
  const bool split = f && f->video && f->audio;
  if (!split && (item->comp() || (f && f->audio))) l.contents.push_back(audioLevels());
  ensureSvgLayerProperties(project, l);

  if (const auto* solid = std::get_if<SolidData>(&item->data)) {
    l.kind = LayerKind::Solid;
    // The default entries must exist before setContent can fill in the colour and the size.
    l.contents = defaultContentProperties(LayerKind::Solid);
    setContent(l, keys::solidColor, solid->color);
    setContent(l, keys::solidSize, Vec2{double(solid->width), double(solid->height)});
  }
  l.transform = defaultTransformProperties(itemSize(*item), compSize(*c));
  // Kinds whose content is centred on the layer origin.
  if (kindHasBoxSize(l.kind)) anchorAtOrigin(l);

  if (!split) return insertLayer(comp, std::move(l), index);

  // Copied once the times, source and transform are final, so picture and sound start out aligned.
  Layer sound = l;
  sound.id = project.takeId();
  sound.streams = LayerStreams::Sound;
  sound.contents.push_back(audioLevels());
  l.streams = LayerStreams::Picture;
  // Both ids are known before either layer is inserted, so the links can be stored in the layers
  // themselves and need no later edit.
  l.link = sound.id;
  sound.link = l.id;
  const ObjectId picture = insertLayer(comp, std::move(l), index);
  // Asks for the real index of the picture, since insertLayer may have limited the one requested.
  // The sound lands directly below it.
  insertLayer(comp, std::move(sound), project.layerIndex(comp, picture) + 1);
  return picture;
}

} // namespace tarn::core
