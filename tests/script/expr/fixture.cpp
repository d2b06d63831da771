/*
 * Builds the small project that the expression tests read and supplies the helper that evaluates a
 * text on it. The catalogue is installed first, since effects and the menu property are made from
 * its definitions; then come the layers, which are copied into the composition, and last the
 * project's items. Tests depend on the numbers chosen here, such as layer order, sizes, key times
 * and slider values, so a change shows up in their expected results.
 */
#include "fixture.h"

#include "core/model/effect_def.h"
#include "core/model/transform_sets.h"
#include "effects/catalog/catalogue.h"

namespace tarn::expr::test {
namespace {

core::Keyframe key(double seconds, core::Value v) {
  core::Keyframe k;
  k.t = core::secondsToTime(seconds);
  k.v = std::move(v);
  return k;
}

// Makes an effect with its parameters at their defaults, in the order of the definition. The
// definition is used without a null check, so the catalogue must be installed and must know the
// effect. An empty name leaves the effect to be found by its label.
core::EffectInstance control(core::ObjectId id, const char* effect, std::string name = {}) {
  const core::EffectDef* def = core::findEffectDef(effect);
  core::EffectInstance e;
  e.id = id;
  e.effect = effect;
  e.name = std::move(name);
  for (const core::ParamDef& p : def->params)
    e.params.push_back(core::makeProperty(p.match, p.label, p.defaultValue));
  return e;
}

core::Layer layer(core::ObjectId id, std::string name, core::LayerKind kind) {
  core::Layer l;
  l.id = id;
  l.name = std::move(name);
  l.kind = kind;
  l.in = 0;
  l.out = core::secondsToTime(10);
  // A size of 200 by 100 in a 1920 by 1080 frame puts the anchor at (100, 50) and the position at
  // (960, 540).
  l.transform = core::defaultTransformProperties({200, 100}, {1920, 1080});
  return l;
}

} // namespace

// The search runs once and its result lives as long as the program, so callers may keep the
// reference. Looking the key up again must lead back to the same parameter; otherwise the key
// would stand for another parameter, perhaps with a different number of entries.
const std::string& menuKey() {
  static const std::string key = [] {
    effects::installCatalogue();
    for (const core::EffectDef& def : core::effectDefs())
      for (const core::ParamDef& p : def.params)
        if (p.menu.size() == 3 && core::findParamDef(p.match) == &p) return p.match;
    return std::string();
  }();
  return key;
}

core::Project makeFixture() {
  effects::installCatalogue();
  core::Project project;

  core::Item main;
  main.id = kMainComp;
  main.name = "Main Comp";
  core::CompData comp;
  comp.frameRate = {25, 1};
  comp.duration = core::secondsToTime(10);
  comp.background = {0.1, 0.2, 0.3, 1};

  core::Layer solid = layer(kSolid, "Solid", core::LayerKind::Solid);
  solid.source = kSolidItem;
  solid.contents = {
      core::makeProperty(kNumber, "Number", 0.0),
      core::makeProperty(kKeyed, "Keyed", 0.0),
      core::makeProperty(kSingle, "Single", 0.0),
      core::makeProperty(kPointKey, "Point", core::Vec2{3, 4}),
      core::makeProperty(kColorKey, "Colour", core::Color{0, 0, 0, 1}),
      core::makeProperty(kBool, "Switch", false),
      core::makeProperty(kText, "Text", std::string("hello")),
      core::makeProperty(kPath, "Path", core::Path{}),
      core::makeProperty(kOtherA, "A", 0.0),
      core::makeProperty(kOtherB, "B", 0.0),
      core::makeProperty(menuKey(), "Menu", std::int64_t{0}),
      core::makeProperty("audio.levels", "Audio Levels", 0.0),
      // A solid layer's size is its own content property, matching its item.
      core::makeProperty("solid.size", "Size", core::Vec2{200, 100}),
  };
  // Keys are attached by place in the list above: 1 is the keyed property and 2 the single one.
  // Inserting a property before them means changing these indices.
  solid.contents[1].keys = {key(0, 0.0), key(1, 10.0)};
  solid.contents[2].keys = {key(0.5, 7.0)};
  solid.effects = {control(kSlider, "tarn.sliderControl", "Speed"),
                   control(kCheckbox, "tarn.checkboxControl"),
                   control(kAngle, "tarn.angleControl"),
                   control(kPoint, "tarn.pointControl"),
                   control(kColor, "tarn.colorControl"),
                   control(kPlainSlider, "tarn.sliderControl")};
  // Changes the first slider alone. The last one keeps its default, which lets tests tell the two
  // apart.
  solid.effects[0].params[0].name = "Slider";
  solid.effects[0].params[0].value = 5.0;

  core::Layer title = layer(kTitle, "Title", core::LayerKind::Text);
  title.contents = {core::makeProperty("text.source", "Source Text", std::string("Hi there"))};
  core::Layer child = layer(kChild, "Child", core::LayerKind::Null);
  child.parent = kSolid;
  core::Layer null = layer(kNull, "Null", core::LayerKind::Null);
  core::Layer camera = layer(kCamera, "Camera", core::LayerKind::Camera);
  camera.transform = core::pointOfInterestProperties(960, 540, -1000, 960, 540, 0);
  // The order sets the index that scripts see, from 1 for the solid to 5 for the camera. The
  // layers are copied, so they must be complete by now.
  comp.layers = {solid, title, child, null, camera};
  main.data = comp;

  core::Item other;
  other.id = kOtherComp;
  other.name = "Other Comp";
  other.data = core::CompData{};

  core::Item solidItem;
  solidItem.id = kSolidItem;
  solidItem.name = "Red Solid";
  solidItem.data = core::SolidData{{1, 0, 0, 1}, 200, 100};

  project.items = {main, other, solidItem};
  // Lies above the ids used in the fixture, so newly made objects don't collide with them.
  project.nextId = 100;
  return project;
}

core::PropertyRef solidRef(const std::string& key) {
  return core::PropertyRef{kMainComp, kSolid, 0, key};
}

Result run(core::Project& project, const std::string& key, const std::string& text,
           double seconds) {
  // A mistyped key comes back as a readable error instead of a null dereference.
  core::Property* p = project.findProperty(solidRef(key));
  if (!p) return Result{std::nullopt, "fixture has no property " + key};
  // The text stays on the property after the call. Tests use this to evaluate it again or to let
  // another property read it.
  p->expression = text;
  return threadEngine().evaluate(project, solidRef(key), core::secondsToTime(seconds));
}

} // namespace tarn::expr::test
