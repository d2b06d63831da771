// The commands that put new things into the project: effects (after the
// test that refuses one its layer cannot carry), every kind of new layer,
// new compositions, markers at the playhead and the menus offering them.
#include "app/state/app_state.h"
#include "app/state/lifecycle_rules.h"
#include "app/state/playhead_marker.h"

#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "core/model/property_sets.h"
#include "core/model/retime.h"
#include "core/scene/caption_layout.h"
#include "platform/window.h"
#include "ui/menu.h"

#include <algorithm>
#include <cstdlib>

namespace tarn::app {

namespace {

// Counts layers of a composition that pass a test.
template <typename Test> std::int64_t countLayers(const core::CompData* comp, Test test) {
  if (!comp) return 0;
  return std::count_if(comp->layers.begin(), comp->layers.end(), test);
}

// 1 + the largest number written after `prefix` in a layer name, at least 1.
// The number is read the way atoi reads it, so a suffix that is not a number
// counts as 0.
std::int64_t nextSuffixNumber(const core::CompData& comp, const std::string& prefix,
                              std::size_t minLength) {
  std::int64_t n = 1;
  for (const core::Layer& layer : comp.layers) {
    if (layer.name.size() < minLength || !layer.name.starts_with(prefix)) continue;
    const std::int64_t found = std::atoll(layer.name.c_str() + prefix.size());
    n = std::max(n, found + 1);
  }
  return n;
}

std::string numbered(const std::string& base, std::int64_t n) {
  return base + " " + std::to_string(n);
}

} // namespace

std::int64_t nextLayerNumber(const core::CompData& comp, core::LayerKind kind) {
  return 1 + countLayers(&comp, [kind](const core::Layer& l) { return l.kind == kind; });
}

// ---- effects ----

bool AppState::checkEffectApplies(core::ObjectId layerId, const std::string& effect) {
  const core::EffectDef* def = core::findEffectDef(effect);
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), layerId);
  if (!def || !layer) return true;
  const auto refuse = [this](std::string message) {
    setStatus(std::move(message));
    return false;
  };
  const std::string& name = def->name;
  const bool threeD = def->kind == core::EffectKind::threeD;
  if (threeD && layer->adjustment)
    return refuse(name + " works on 3D layers: adjustment layers are always 2D");
  if (effect == "tarn.ballScatter" && !layer->threeD && !layer->adjustment) {
    const std::string layerName = layer->name;
    doc_.setLayerThreeD(nav_.activeComp(), layerId, true, time_.currentTime());
    setStatus(layerName + " is 3D now: Ball Scatter puts its balls in 3D space");
    return true;
  }
  if (threeD && !layer->threeD)
    return refuse(name + " works on 3D layers only (switch on the layer's 3D)");
  if (def->kind == core::EffectKind::text && layer->kind != core::LayerKind::Text)
    return refuse(name + " works on text layers only");
  if (def->kind == core::EffectKind::physics) {
    if (core::isPhysicsForceEffect(effect)) {
      if (layer->kind != core::LayerKind::Null)
        return refuse(name + " goes on a null layer (Null Object in the toolbar or New Layer)");
    } else if (!core::isExtrudable(*layer) || !layer->physics) {
      return refuse(name + " works on shape, text and SVG layers (with Physics on)");
    }
  }
  if (effect == core::kRetimeEffect && !core::hasTimedFootage(doc_.project, *layer))
    return refuse("Retime works on video and sound layers only");
  if (effect == "tarn.autoCut" && !doc_.project.hasVideo(*layer))
    return refuse("Auto Cut works on video layers only");
  if (def->kind == core::EffectKind::sound && !doc_.project.isSoundOnly(*layer))
    return refuse(name + " works on sound layers only");
  return true;
}

namespace {

// Adds the effect inside one "Add Effect" step that also holds a 3D switch
// the test made; 0 when refused or not added.
core::ObjectId addCheckedEffect(AppState& state, core::ObjectId layer, const std::string& effect) {
  state.doc().beginUndoGroup("Add Effect");
  if (!state.checkEffectApplies(layer, effect)) {
    state.doc().endUndoGroup();
    return 0;
  }
  core::ObjectId id = 0;
  try {
    id = state.doc().addEffect(state.navigation().activeComp(), layer, effect);
  } catch (...) {
    state.doc().endUndoGroup();
    throw;
  }
  state.doc().endUndoGroup();
  return id;
}

} // namespace

void AppState::addEffect(const std::string& effect) {
  if (selection_.selectedLayer() == 0) {
    setStatus("Select a layer first");
    return;
  }
  const core::ObjectId layer = selection_.selectedLayer();
  const core::ObjectId id = addCheckedEffect(*this, layer, effect);
  if (id != 0) afterEffectAdded(layer, id, effect);
}

void AppState::addEffectToLayer(core::ObjectId layer, const std::string& effect) {
  const core::ObjectId id = addCheckedEffect(*this, layer, effect);
  if (id == 0) return;
  selecting_.selectLayer(layer, false, false);
  afterEffectAdded(layer, id, effect);
}

void AppState::afterEffectAdded(core::ObjectId layer, core::ObjectId id,
                                const std::string& effect) {
  const core::EffectDef* def = core::findEffectDef(effect);
  const core::Layer* l = doc_.project.findLayer(nav_.activeComp(), layer);
  const core::EffectInstance* instance = l ? l->findEffect(id) : nullptr;
  std::string name = def ? def->name : effect;
  if (instance && !def) name = core::effectDisplayName(*instance);
  setStatus("Applied " + name);
  windowServices().showPanel("effectControls");
  editEffectInViewer(layer, id);
  if (effect == "tarn.aiMask") {
    // The AI mask workflow lies outside this program for now: its start
    // does nothing while no pick is pending.
  } else if (effect == "tarn.polyMask") {
    startMaskDrawing(layer, id);
  } else if (effect == "tarn.rigging") {
    showRigHelp();
  }
}

void AppState::showRigHelp() {
  tools_.restForRig();
  setStatus("Rigging - Setup: click the layer to put pins, drag them into place · Animate: drag "
            "pins to bend it");
}

// ---- new layers ----

namespace {

void selectNew(AppState& state, core::ObjectId id, bool list) {
  if (id == 0) return;
  if (list)
    state.selection().setLayerSelection(id, {id});
  else
    state.selection().setSelectedLayer(id);
}

} // namespace

void AppState::addAdjustmentLayer() {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const std::int64_t n = 1 + countLayers(comp, [](const core::Layer& l) { return l.adjustment; });
  selectNew(*this, doc_.addAdjustmentLayer(nav_.activeComp(), numbered("Adjustment Layer", n), 0),
            false);
}

void AppState::addCamera() {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Camera);
  selectNew(*this, doc_.addCamera(nav_.activeComp(), numbered("Camera", n), 0), false);
}

void AppState::addLight() {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Light);
  // Light type 2 is Point.
  selectNew(*this, doc_.addLight(nav_.activeComp(), numbered("Light", n), 2, 0), false);
  windowServices().showPanel("effectControls");
}

void AppState::addNull() {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Null);
  selectNew(*this, doc_.addNull(nav_.activeComp(), numbered("Null", n), 0), false);
}

void AppState::addParticles() {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextSuffixNumber(*comp, "Particles ", 10);
  selectNew(*this, doc_.addParticles(nav_.activeComp(), numbered("Particles", n), 0), true);
  windowServices().showPanel("effectControls");
}

void AppState::addSolid() {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  // Adjustment layers are solids underneath; they have their own numbers.
  const std::int64_t n = 1 + countLayers(comp, [](const core::Layer& l) {
                           return l.kind == core::LayerKind::Solid && !l.adjustment;
                         });
  const core::Vec2 size{static_cast<double>(comp->width), static_cast<double>(comp->height)};
  selectNew(
      *this,
      doc_.addSolid(nav_.activeComp(), numbered("Solid", n), core::Color{1, 1, 1, 1}, size, 0),
      false);
}

void AppState::addPrimitive(std::int32_t index) {
  const core::CompData* comp = time_.activeCompData();
  const std::vector<std::string>& shapes = core::primitiveShapes();
  if (!comp || index < 0 || static_cast<std::size_t>(index) >= shapes.size()) return;
  const std::string& base = shapes[static_cast<std::size_t>(index)];
  const std::int64_t n = nextSuffixNumber(*comp, base + " ", 0);
  selectNew(*this, doc_.addPrimitive(nav_.activeComp(), index, numbered(base, n), 0), true);
  windowServices().showPanel("effectControls");
}

void AppState::addPolyline(const core::Path& path) {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Shape);
  selectNew(*this, doc_.addPathLayer(nav_.activeComp(), numbered("Polyline", n), path, 0), false);
}

void AppState::addPolyline3D(const core::Path& path) {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Polyline3D);
  selectNew(*this, doc_.addPolyline3D(nav_.activeComp(), numbered("Polyline 3D", n), path, 0),
            false);
}

namespace {

const char* shapeWord(core::LayerKind kind) {
  switch (kind) {
  case core::LayerKind::Rectangle:
    return "Rectangle";
  case core::LayerKind::Ellipse:
    return "Circle";
  case core::LayerKind::Star:
    return "Star";
  default:
    return nullptr;
  }
}

// Runs `edit` inside one named undo group, closing it also when `edit` throws.
template <typename Edit> void inGroup(AppState& state, std::string name, Edit edit) {
  state.doc().beginUndoGroup(std::move(name));
  try {
    edit();
  } catch (...) {
    state.doc().endUndoGroup();
    throw;
  }
  state.doc().endUndoGroup();
}

} // namespace

void AppState::addShapeLayer(core::LayerKind kind, core::Vec2 centre, core::Vec2 size) {
  const core::CompData* comp = time_.activeCompData();
  const char* word = shapeWord(kind);
  if (!comp || !word) return;
  const std::int64_t n = nextLayerNumber(*comp, kind);
  const core::ObjectId compId = nav_.activeComp();
  core::ObjectId id = 0;
  inGroup(*this, std::string("New ") + word, [&] {
    id = doc_.addShape(compId, kind, numbered(word, n), size, 0);
    if (id != 0)
      doc_.setValue(core::PropertyRef{compId, id, 0, core::keys::transformPosition},
                    core::Value{centre}, time_.currentTime());
  });
  selectNew(*this, id, false);
}

void AppState::addShapeLayerCentred(core::LayerKind kind) {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const core::Vec2 compSize{static_cast<double>(comp->width), static_cast<double>(comp->height)};
  addShapeLayer(kind, core::Vec2{compSize.x / 2, compSize.y / 2},
                core::defaultShapeSize(kind, compSize));
}

void AppState::addTextLayerAt(core::Vec2 point) {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const double size = core::captionFontSize(*comp);
  const core::ObjectId compId = nav_.activeComp();
  core::ObjectId id = 0;
  inGroup(*this, "New Text Layer", [&] {
    id = doc_.addTextLayer(compId, "Text", "Text", size, 0);
    if (id != 0)
      doc_.setValue(core::PropertyRef{compId, id, 0, core::keys::transformPosition},
                    core::Value{point}, time_.currentTime());
  });
  selectNew(*this, id, false);
  windowServices().showPanel("effectControls");
}

void AppState::addTextLayer(bool typeText) {
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  addTextLayerAt(core::Vec2{comp->width / 2.0, comp->height / 2.0});
  if (typeText && selection_.selectedLayer() != 0)
    windowServices().editLayerText(selection_.selectedLayer());
}

void AppState::showOpenFileDialog(int kind, bool allowMany,
                                  const std::vector<platform::FileFilter>& filters) {
  if (fileDialogs_.lent())
    fileDialogs_.get().openFile(kind, allowMany, filters);
  else if (window())
    window()->showOpenDialog(kind, allowMany, filters);
}

void AppState::chooseModelFile() {
  showOpenFileDialog(kDialogModelFile, false, {platform::FileFilter{"glTF model", "glb;gltf"}});
}

// ---- compositions and markers ----

void AppState::newComp() {
  dialogs_.setCompBeforeNew(time_.activeCompData() ? nav_.activeComp() : 0);
  const std::string name = "Comp " + std::to_string(doc_.project.items.size() + 1);
  const core::Document::CompSettings& d = dialogs_.newCompDefaults();
  // Engine 2: new compositions draw with Tarn's 2.5D.
  const core::ObjectId id = doc_.createComp(name, d.width, d.height, d.frameRate, d.duration,
                                            d.background, 2, d.autoDuration);
  if (id == 0) return;
  nav_.setActiveComp(id);
  selection_.showItem(id);
  time_.setFrame(0);
  dialogs_.setLastNewComp(id);
  windowServices().showPanel("@compsettings");
}

void AppState::addMarkerAtPlayhead() {
  app::addMarkerAtPlayhead(doc_, nav_, time_, prefs_, marks_);
}

// ---- menus ----

std::vector<ui::MenuItem> AppState::newLayerItems() {
  const bool on = time_.activeCompData() != nullptr;
  const auto item = [on](std::string label, std::function<void()> action) {
    ui::MenuItem m;
    m.label = std::move(label);
    m.action = std::move(action);
    m.enabled = on;
    return m;
  };
  std::vector<ui::MenuItem> items;
  items.push_back(item("Text", [this] { addTextLayer(false); }));
  items.push_back(item("Solid", [this] { addSolid(); }));
  items.push_back(item("Rectangle", [this] { addShapeLayerCentred(core::LayerKind::Rectangle); }));
  items.push_back(item("Ellipse", [this] { addShapeLayerCentred(core::LayerKind::Ellipse); }));
  items.push_back(item("Star", [this] { addShapeLayerCentred(core::LayerKind::Star); }));
  items.push_back(item("Null Object", [this] { addNull(); }));
  items.push_back(item("Adjustment Layer", [this] { addAdjustmentLayer(); }));
  items.push_back(ui::MenuItem::makeSeparator());
  items.push_back(item("Camera", [this] { addCamera(); }));
  items.push_back(item("Light", [this] { addLight(); }));
  ui::MenuItem shapes = item("3D Shape", {});
  shapes.submenu = primitiveItems();
  items.push_back(std::move(shapes));
  items.push_back(item("3D Model…", [this] { chooseModelFile(); }));
  items.push_back(item("Particles", [this] { addParticles(); }));
  return items;
}

std::vector<ui::MenuItem> AppState::primitiveItems() {
  const bool on = time_.activeCompData() != nullptr;
  std::vector<ui::MenuItem> items;
  const std::vector<std::string>& shapes = core::primitiveShapes();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    ui::MenuItem m;
    m.label = shapes[i];
    m.action = [this, i] { addPrimitive(static_cast<std::int32_t>(i)); };
    m.enabled = on;
    items.push_back(std::move(m));
  }
  return items;
}

} // namespace tarn::app
