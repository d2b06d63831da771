/*
 * Adds layers, effects, compositions and markers for the active composition, and builds the menus
 * that offer them. A new layer mostly takes one path: look up the active composition, work out a
 * number for the name, let the document create the layer, then pass its id to selectNew, where 0
 * means nothing was made. Effects go through addCheckedEffect, which tests the rules and adds
 * inside one undo group, and then afterEffectAdded, which sets up the panel and the viewer.
 * Document edits come before selection and panel changes, because those need the new id.
 */
#include "app/state/layer_creation.h"
#include "app/state/lifecycle_rules.h"
#include "app/state/playhead_marker.h"
#include "app/state/window_services.h"

#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "core/model/property_sets.h"
#include "core/model/retime.h"
#include "core/scene/caption_layout.h"
#include "platform/events.h"
#include "ui/menu.h"

#include <algorithm>
#include <cstdlib>

namespace tarn::app {

namespace {

// Counts layers of a composition that pass a test.
template <typename Test> std::int64_t countLayers(const core::CompData* comp, Test test) {
  // Without a composition the count is 0, so a caller that adds 1 numbers its layer 1.
  if (!comp) return 0;
  return std::count_if(comp->layers.begin(), comp->layers.end(), test);
}

// 1 + the largest number written after `prefix` in a layer name, at least 1.
// The number is read the way atoi reads it, so a suffix that is not a number
// counts as 0.
std::int64_t nextSuffixNumber(const core::CompData& comp, const std::string& prefix,
                              std::size_t minLength) {
  // Starting at 1 covers a composition with no match, and names whose number is zero or negative.
  std::int64_t n = 1;
  for (const core::Layer& layer : comp.layers) {
    if (layer.name.size() < minLength || !layer.name.starts_with(prefix)) continue;
    // The prefix has matched, so the pointer lands inside the name or on its terminator, where
    // atoll reads 0. "Particles 7" with the prefix "Particles " reads 7 and proposes 8.
    const std::int64_t found = std::atoll(layer.name.c_str() + prefix.size());
    // Keeping the maximum makes layer order irrelevant and leaves gaps unfilled: numbers 2 and 5
    // give 6, not 3.
    n = std::max(n, found + 1);
  }
  return n;
}

// The single space matters: nextSuffixNumber finds these names again by a prefix that ends in it.
std::string numbered(const std::string& base, std::int64_t n) {
  return base + " " + std::to_string(n);
}

} // namespace

// Counts layers of the kind and ignores their names, so a renamed camera still counts: two cameras
// give 3 for the next one.
std::int64_t nextLayerNumber(const core::CompData& comp, core::LayerKind kind) {
  return 1 + countLayers(&comp, [kind](const core::Layer& l) { return l.kind == kind; });
}

// ---- effects ----

bool LayerCreation::checkEffectApplies(core::ObjectId layerId, const std::string& effect) {
  // The definition may be missing for an effect that can still be added; afterEffectAdded has a
  // display name for that case.
  const core::EffectDef* def = core::findEffectDef(effect);
  const core::Layer* layer = parts_.doc.project.findLayer(activeComp(), layerId);
  // An unknown effect or layer is not refused here, because the rules below need both. The
  // decision then falls to the document's addEffect.
  if (!def || !layer) return true;
  // Sets the message and returns false, so each rule below can refuse in a single return
  // statement.
  const auto refuse = [this](std::string message) {
    next_.status.setStatus(std::move(message));
    return false;
  };
  const std::string& name = def->name;
  const bool threeD = def->kind == core::EffectKind::threeD;
  // This comes before the general 3D rule, whose message would tell the user to switch on 3D for a
  // layer that cannot have it.
  if (threeD && layer->adjustment)
    return refuse(name + " works on 3D layers: adjustment layers are always 2D");
  // The one rule that changes the layer instead of refusing it. It must stand before the general
  // 3D rule, which would otherwise turn a 2D layer away.
  if (effect == "tarn.ballScatter" && !layer->threeD && !layer->adjustment) {
    // The name is copied before the edit, so the message does not depend on the layer pointer once
    // the document has changed.
    const std::string layerName = layer->name;
    parts_.doc.setLayerThreeD(activeComp(), layerId, true, next_.time.currentTime());
    next_.status.setStatus(layerName + " is 3D now: Ball Scatter puts its balls in 3D space");
    return true;
  }
  if (threeD && !layer->threeD)
    return refuse(name + " works on 3D layers only (switch on the layer's 3D)");
  if (def->kind == core::EffectKind::text && layer->kind != core::LayerKind::Text)
    return refuse(name + " works on text layers only");
  // Physics effects split in two: forces act from a null layer, while the others need an
  // extrudable layer whose physics is already on.
  if (def->kind == core::EffectKind::physics) {
    if (core::isPhysicsForceEffect(effect)) {
      if (layer->kind != core::LayerKind::Null)
        return refuse(name + " goes on a null layer (Null Object in the toolbar or New Layer)");
    } else if (!core::isExtrudable(*layer) || !layer->physics) {
      return refuse(name + " works on shape, text and SVG layers (with Physics on)");
    }
  }
  if (effect == core::kRetimeEffect && !core::hasTimedFootage(parts_.doc.project, *layer))
    return refuse("Retime works on video and sound layers only");
  if (effect == "tarn.autoCut" && !parts_.doc.project.hasVideo(*layer))
    return refuse("Auto Cut works on video layers only");
  if (def->kind == core::EffectKind::sound && !parts_.doc.project.isSoundOnly(*layer))
    return refuse(name + " works on sound layers only");
  return true;
}

// Returns the new effect's id, or 0 when a rule refused it. The undo group opens before the check
// because checkEffectApplies may switch the layer to 3D, and that switch has to be undone together
// with the added effect.
core::ObjectId LayerCreation::addCheckedEffect(core::ObjectId layer, const std::string& effect) {
  core::Document& doc = parts_.doc;
  doc.beginUndoGroup("Add Effect");
  if (!checkEffectApplies(layer, effect)) {
    doc.endUndoGroup();
    return 0;
  }
  core::ObjectId id = 0;
  try {
    id = doc.addEffect(activeComp(), layer, effect);
  } catch (...) {
    // The group is closed before the exception travels on; left open, it would take in edits that
    // have nothing to do with this effect.
    doc.endUndoGroup();
    throw;
  }
  doc.endUndoGroup();
  return id;
}

void LayerCreation::addEffect(const std::string& effect) {
  if (parts_.selection.selectedLayer() == 0) {
    next_.status.setStatus("Select a layer first");
    return;
  }
  // The layer id is held in a local, so the effect is added to and set up on the same layer.
  const core::ObjectId layer = parts_.selection.selectedLayer();
  const core::ObjectId id = addCheckedEffect(layer, effect);
  if (id != 0) afterEffectAdded(layer, id, effect);
}

void LayerCreation::addEffectToLayer(core::ObjectId layer, const std::string& effect) {
  const core::ObjectId id = addCheckedEffect(layer, effect);
  if (id == 0) return;
  // Selection follows success, so a refused effect leaves the user's selection alone. It also
  // precedes the set-up, since mask drawing counts as active only while its layer is the selected
  // one.
  next_.selecting.selectLayer(layer, false, false);
  afterEffectAdded(layer, id, effect);
}

void LayerCreation::afterEffectAdded(core::ObjectId layer, core::ObjectId id,
                                     const std::string& effect) {
  const core::EffectDef* def = core::findEffectDef(effect);
  // The layer is looked up afresh because adding the effect has just changed the document.
  const core::Layer* l = parts_.doc.project.findLayer(activeComp(), layer);
  const core::EffectInstance* instance = l ? l->findEffect(id) : nullptr;
  // The name falls back in steps: the definition's name, then the instance's display name when
  // there is no definition, and last the raw effect id.
  std::string name = def ? def->name : effect;
  if (instance && !def) name = core::effectDisplayName(*instance);
  next_.status.setStatus("Applied " + name);
  next_.status.windowServices().showPanel("effectControls");
  // This can be asked for effects of all kinds: EditTargeting ignores one that is disabled or has
  // no controls on the picture. It comes before mask drawing, which builds on the same edit
  // target.
  next_.viewerTools.editEffectInViewer(layer, id);
  if (effect == "tarn.aiMask") {
    // The AI mask workflow lies outside this program for now: its start
    // does nothing while no pick is pending.
  } else if (effect == "tarn.polyMask") {
    next_.viewerTools.startMaskDrawing(layer, id);
  } else if (effect == "tarn.rigging") {
    showRigHelp();
  }
}

// Its message takes the place of the "Applied" text that afterEffectAdded has set just before.
void LayerCreation::showRigHelp() {
  parts_.viewerTools.restForRig();
  next_.status.setStatus(
      "Rigging - Setup: click the layer to put pins, drag them into place · Animate: drag "
      "pins to bend it");
}

// ---- new layers ----

void LayerCreation::selectNew(core::ObjectId id, bool list) {
  // An id of 0 means the document made no layer, so the earlier selection stays.
  if (id == 0) return;
  if (list)
    parts_.selection.setLayerSelection(id, {id});
  else
    parts_.selection.setSelectedLayer(id);
}

void LayerCreation::addAdjustmentLayer() {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  // Adjustment layers are told apart by their flag, not their kind, so nextLayerNumber cannot
  // count them.
  const std::int64_t n = 1 + countLayers(comp, [](const core::Layer& l) { return l.adjustment; });
  selectNew(parts_.doc.addAdjustmentLayer(activeComp(), numbered("Adjustment Layer", n), 0), false);
}

void LayerCreation::addCamera() {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Camera);
  selectNew(parts_.doc.addCamera(activeComp(), numbered("Camera", n), 0), false);
}

void LayerCreation::addLight() {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Light);
  // Light type 2 is Point.
  selectNew(parts_.doc.addLight(activeComp(), numbered("Light", n), 2, 0), false);
  next_.status.windowServices().showPanel("effectControls");
}

void LayerCreation::addNull() {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Null);
  selectNew(parts_.doc.addNull(activeComp(), numbered("Null", n), 0), false);
}

void LayerCreation::addParticles() {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  // Numbered from the names in use, not from a layer kind: with "Particles 2" and "Particles 5"
  // present, the new layer becomes "Particles 6".
  const std::int64_t n = nextSuffixNumber(*comp, "Particles ", 10);
  selectNew(parts_.doc.addParticles(activeComp(), numbered("Particles", n), 0), true);
  next_.status.windowServices().showPanel("effectControls");
}

void LayerCreation::addSolid() {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  // Adjustment layers are solids underneath; they have their own numbers.
  const std::int64_t n = 1 + countLayers(comp, [](const core::Layer& l) {
                           return l.kind == core::LayerKind::Solid && !l.adjustment;
                         });
  // The solid covers the whole composition: 1920 by 1080 gives a solid of that size.
  const core::Vec2 size{static_cast<double>(comp->width), static_cast<double>(comp->height)};
  selectNew(
      parts_.doc.addSolid(activeComp(), numbered("Solid", n), core::Color{1, 1, 1, 1}, size, 0),
      false);
}

void LayerCreation::addPrimitive(std::int32_t index) {
  const core::CompData* comp = next_.time.activeCompData();
  const std::vector<std::string>& shapes = core::primitiveShapes();
  // The index comes from a menu position. A negative one is refused before the cast to an unsigned
  // type, and one past the end before it can read outside the list.
  if (!comp || index < 0 || static_cast<std::size_t>(index) >= shapes.size()) return;
  const std::string& base = shapes[static_cast<std::size_t>(index)];
  // The prefix ends in a space so that one shape's name cannot match a longer word: for a base
  // "Cube", "Cube 4" counts and "Cubes 9" does not.
  const std::int64_t n = nextSuffixNumber(*comp, base + " ", 0);
  selectNew(parts_.doc.addPrimitive(activeComp(), index, numbered(base, n), 0), true);
  next_.status.windowServices().showPanel("effectControls");
}

void LayerCreation::addPolyline(const core::Path& path) {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  // The number counts layers of kind Shape under whatever name, so the first polyline after two
  // other Shape layers is "Polyline 3".
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Shape);
  selectNew(parts_.doc.addPathLayer(activeComp(), numbered("Polyline", n), path, 0), false);
}

void LayerCreation::addPolyline3D(const core::Path& path) {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  const std::int64_t n = nextLayerNumber(*comp, core::LayerKind::Polyline3D);
  selectNew(parts_.doc.addPolyline3D(activeComp(), numbered("Polyline 3D", n), path, 0), false);
}

namespace {

// Gives the word used in layer names and undo titles. An ellipse is called "Circle" there, though
// the menu says "Ellipse". A null result marks a kind that addShapeLayer does not make.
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
template <typename Edit> void inGroup(core::Document& doc, std::string name, Edit edit) {
  doc.beginUndoGroup(std::move(name));
  try {
    edit();
  } catch (...) {
    doc.endUndoGroup();
    throw;
  }
  doc.endUndoGroup();
}

} // namespace

// Creates the shape and then moves it to `centre`. Both edits share one undo group, so a single
// undo removes the layer instead of first putting it back at its starting place.
void LayerCreation::addShapeLayer(core::LayerKind kind, core::Vec2 centre, core::Vec2 size) {
  const core::CompData* comp = next_.time.activeCompData();
  const char* word = shapeWord(kind);
  if (!comp || !word) return;
  const std::int64_t n = nextLayerNumber(*comp, kind);
  // The composition id is read once, so the layer and the position written to it refer to the same
  // composition.
  const core::ObjectId compId = activeComp();
  core::ObjectId id = 0;
  inGroup(parts_.doc, std::string("New ") + word, [&] {
    id = parts_.doc.addShape(compId, kind, numbered(word, n), size, 0);
    // If no layer was created there is no property to set, and selectNew then ignores the 0.
    if (id != 0)
      parts_.doc.setValue(core::PropertyRef{compId, id, 0, core::keys::transformPosition},
                          core::Value{centre}, next_.time.currentTime());
  });
  // Runs after the group has closed; if an edit throws, the selection is not touched.
  selectNew(id, false);
}

void LayerCreation::addShapeLayerCentred(core::LayerKind kind) {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  const core::Vec2 compSize{static_cast<double>(comp->width), static_cast<double>(comp->height)};
  // Half the size on each axis is the centre: 1920 by 1080 gives the point (960, 540).
  addShapeLayer(kind, core::Vec2{compSize.x / 2, compSize.y / 2},
                core::defaultShapeSize(kind, compSize));
}

void LayerCreation::addTextLayerAt(core::Vec2 point) {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  // The font size is derived from the composition, so new text is not tied to one fixed size.
  const double size = core::captionFontSize(*comp);
  const core::ObjectId compId = activeComp();
  core::ObjectId id = 0;
  inGroup(parts_.doc, "New Text Layer", [&] {
    // Unlike most other new layers, a text layer gets a plain name without a number.
    id = parts_.doc.addTextLayer(compId, "Text", "Text", size, 0);
    if (id != 0)
      parts_.doc.setValue(core::PropertyRef{compId, id, 0, core::keys::transformPosition},
                          core::Value{point}, next_.time.currentTime());
  });
  selectNew(id, false);
  next_.status.windowServices().showPanel("effectControls");
}

void LayerCreation::addTextLayer(bool typeText) {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp) return;
  // Dividing by 2.0 keeps the half pixel of an odd size: a width of 1921 gives 960.5.
  addTextLayerAt(core::Vec2{comp->width / 2.0, comp->height / 2.0});
  // addTextLayerAt returns no id, so the layer to edit is reached through the selection it has
  // set.
  if (typeText && parts_.selection.selectedLayer() != 0)
    next_.status.windowServices().editLayerText(parts_.selection.selectedLayer());
}

void LayerCreation::chooseModelFile() {
  // Only opens the dialog; no layer is made in this call.
  next_.fileDialogs.showOpenFileDialog(kDialogModelFile, false,
                                       {platform::FileFilter{"glTF model", "glb;gltf"}});
}

// ---- compositions and markers ----

void LayerCreation::newComp() {
  // Recorded before setActiveComp below, after which the earlier composition could no longer be
  // read. 0 stands for none.
  parts_.dialogs.setCompBeforeNew(next_.time.activeCompData() ? activeComp() : 0);
  // Counts all project items, not just compositions: a project with four items gets "Comp 5".
  const std::string name = "Comp " + std::to_string(parts_.doc.project.items.size() + 1);
  const core::Document::CompSettings& d = parts_.dialogs.newCompDefaults();
  // Engine 2: new compositions draw with Tarn's 2.5D.
  const core::ObjectId id = parts_.doc.createComp(name, d.width, d.height, d.frameRate, d.duration,
                                                  d.background, 2, d.autoDuration);
  // Navigation, selection and time change only once a composition exists.
  if (id == 0) return;
  parts_.navigation.setActiveComp(id);
  parts_.selection.showItem(id);
  next_.time.setFrame(0);
  parts_.dialogs.setLastNewComp(id);
  next_.status.windowServices().showPanel("@compsettings");
}

void LayerCreation::addMarkerAtPlayhead() {
  // The qualifier is required: inside the class the plain name finds this method, which takes no
  // arguments, and hides the free function.
  app::addMarkerAtPlayhead(parts_.doc, parts_.navigation, next_.time, parts_.preferences,
                           parts_.marks);
}

// ---- menus ----

std::vector<ui::MenuItem> LayerCreation::newLayerItems() {
  // Read once while the menu is built, so the items keep that enabled state until the menu is
  // built again.
  const bool on = next_.time.activeCompData() != nullptr;
  const auto item = [on](std::string label, std::function<void()> action) {
    ui::MenuItem m;
    m.label = std::move(label);
    m.action = std::move(action);
    m.enabled = on;
    return m;
  };
  std::vector<ui::MenuItem> items;
  // The actions hold `this`, so the items must not outlive this object. Passing false creates the
  // layer without opening its text for editing.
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
  // The action is empty because this entry serves only to open its submenu.
  ui::MenuItem shapes = item("3D Shape", {});
  shapes.submenu = primitiveItems();
  items.push_back(std::move(shapes));
  items.push_back(item("3D Model…", [this] { chooseModelFile(); }));
  items.push_back(item("Particles", [this] { addParticles(); }));
  return items;
}

std::vector<ui::MenuItem> LayerCreation::primitiveItems() {
  const bool on = next_.time.activeCompData() != nullptr;
  std::vector<ui::MenuItem> items;
  const std::vector<std::string>& shapes = core::primitiveShapes();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    ui::MenuItem m;
    m.label = shapes[i];
    // The index is captured by value, since the loop variable is gone by the time the item is
    // chosen. addPrimitive checks it against the list again.
    m.action = [this, i] { addPrimitive(static_cast<std::int32_t>(i)); };
    m.enabled = on;
    items.push_back(std::move(m));
  }
  return items;
}

} // namespace tarn::app
