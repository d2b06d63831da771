// Parameter values both ways: the project's evaluated values written into
// the plug-in instance before it is asked anything, changed ones announced
// to it, and values the plug-in sets itself read back as project changes
// for the main loop to apply as one undo step.
// The effect object's own unit: its header comes first.
#include "plugins/ofx/effect.h"

#include "core/base/numeric.h"
#include "plugins/ofx/binaries.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarn::ofx {

namespace {

// A plug-in's own value stays in force this many pushes at most while the
// project does not show it yet.
constexpr int kMostHeldPushes = 60;

// Queue between announce, which appends what a plug-in set, and takeParamChanges, which empties
// it. The mutex guards the list, and both sides hold it only for the moves themselves.
struct PendingChanges {
  std::mutex mutex;
  std::vector<ParamChange> list;
};

// A function-local static is built on first use, and the language makes that first use safe from
// several threads at once.
PendingChanges& pending() {
  static PendingChanges changes;
  return changes;
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int toInt(double v) {
  return core::saturateToInt32(std::round(v));
}

// Keeps the low 32 bits and drops the rest, so -1 stays -1 but 4294967297 becomes 1; toInt is the
// one to use where a large number must not wrap.
int low32(std::int64_t v) {
  return static_cast<int>(static_cast<std::uint32_t>(v));
}

// Grows but never shrinks, so writing one or two components leaves the later ones of the record as
// they were.
void ensureSize(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n, 0.0);
}
void ensureSize(std::vector<int>& v, std::size_t n) {
  if (v.size() < n) v.resize(n, 0);
}

// Only a double counts. A missing key or a value of another kind gives nothing, and the caller
// then leaves the third component alone.
std::optional<double> numberAt(const core::SceneEffect& fx, const std::string& key) {
  const core::Value* v = fx.param(key);
  if (!v) return std::nullopt;
  if (const double* d = std::get_if<double>(v)) return *d;
  return std::nullopt;
}

// An integer-valued parameter's component from a number, an integer or a
// flag.
std::optional<int> integerOf(const core::Value& v) {
  // A number is rounded by toInt, an integer keeps its low 32 bits and a flag becomes 1 or 0;
  // colours, points and texts give nothing.
  if (const double* d = std::get_if<double>(&v)) return toInt(*d);
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return low32(*i);
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return std::nullopt;
}

// Where the layer sits in the picture the plug-in sees: W × H is that picture in pixels, s the
// pixels per layer unit, offX and offY the box's left and top edge in those pixels, and x0 and y0
// the same corner in layer units.
struct Geometry {
  int W = 1, H = 1;
  double s = 1, offX = 0, offY = 0, x0 = 0, y0 = 0;
  double w = 0, h = 0; // the layer box in layer units: canonical pixels
};

Geometry geometryOf(const core::SceneEffect& fx, int W, int H, double s) {
  Geometry g;
  g.W = W;
  g.H = H;
  // The conversions below divide by s, so zero, a negative scale or NaN falls back to 1.
  g.s = s > 0 ? s : 1.0;
  // Centres the layer box on a whole pixel: a picture 101 wide and a box of 50.2 at scale 1 give
  // ceil 51, half of 50, offset 25. The offset is negative when the box is larger than the
  // picture.
  g.offX = std::floor((W - std::ceil(g.s * fx.boundsWidth)) * 0.5);
  g.offY = std::floor((H - std::ceil(g.s * fx.boundsHeight)) * 0.5);
  g.x0 = fx.boundsX;
  g.y0 = fx.boundsY;
  g.w = fx.boundsWidth;
  g.h = fx.boundsHeight;
  return g;
}

// Goes from layer units to picture pixels and back to units at scale 1, flipping y because
// canonical y runs upwards. With H 1080, s 1, y0 0 and offY 40, a y of 100 becomes 1080 - 140 =
// 940, or 940 / 1080 when normalised.
core::Vec2 toCanonical(core::Vec2 p, const Geometry& g, bool normalised) {
  double X = ((p.x - g.x0) * g.s + g.offX) / g.s;
  double Y = (g.H - ((p.y - g.y0) * g.s + g.offY)) / g.s;
  if (normalised) {
    X /= g.W / g.s;
    Y /= g.H / g.s;
  }
  return {X, Y};
}

// The exact inverse of toCanonical, undoing its steps in reverse order: the 940 of that example
// returns (1080 - 940 - 40) / 1 + 0 = 100. A change to one must be made in the other, or values
// drift each time they make the round trip.
core::Vec2 fromCanonical(double X, double Y, const Geometry& g, bool normalised) {
  if (normalised) {
    X *= g.W / g.s;
    Y *= g.H / g.s;
  }
  return {(X * g.s - g.offX) / g.s + g.x0, (g.H - Y * g.s - g.offY) / g.s + g.y0};
}

// A size in project units (canonical) as a fraction of the project the
// plug-in is told of, and back.
core::Vec2 toProjectFraction(core::Vec2 p, const Geometry& g) {
  // W / s is the picture's width in canonical units: 960 pixels at scale 0.5 are 1920 units, so a
  // size of 192 becomes 0.1. Sizes have no origin, so neither the offset nor the flip applies.
  return {p.x / (g.W / g.s), p.y / (g.H / g.s)};
}
core::Vec2 fromProjectFraction(double X, double Y, const Geometry& g) {
  return {X * (g.W / g.s), Y * (g.H / g.s)};
}

// A one-component value kept in the project as a fraction of the layer's
// width or height; 0 when it is neither.
double fractionSide(const ParamInfo* info, const Geometry& g) {
  // The type is spelled out because both callers are already in their one-component branch. They
  // test the result with > 0, so a box of no width is left unscaled instead of being divided by.
  const SpatialKind kind = info ? spatialKind("OfxParamTypeDouble", *info) : SpatialKind::None;
  if (kind == SpatialKind::FractionOfWidth) return g.w;
  if (kind == SpatialKind::FractionOfHeight) return g.h;
  return 0;
}

} // namespace

// Decides which conversion writeValue and toProjectValue apply. Both must ask here, so that a
// value is read back by the inverse of how it was written.
SpatialKind spatialKind(const std::string& paramType, const ParamInfo& info) {
  const std::string& d = info.doubleType;
  if (paramType == "OfxParamTypeDouble2D") {
    if (isPointDoubleType(d)) return SpatialKind::Position;
    if (d == "OfxParamDoubleTypeNormalisedXY") return SpatialKind::NormalisedSize;
    if (d == "OfxParamDoubleTypeXY") return SpatialKind::Size;
    return SpatialKind::None;
  }
  // An X or Y type alone is not enough: without normalisedDefault the value passes through
  // unscaled.
  if (paramType == "OfxParamTypeDouble" && info.normalisedDefault) {
    if (d == "OfxParamDoubleTypeX" || d == "OfxParamDoubleTypeXAbsolute")
      return SpatialKind::FractionOfWidth;
    if (d == "OfxParamDoubleTypeY" || d == "OfxParamDoubleTypeYAbsolute")
      return SpatialKind::FractionOfHeight;
  }
  return SpatialKind::None;
}

// The two absolute XY types name a place, so they get the offset and the flip; the other XY types
// are extents.
bool isPointDoubleType(const std::string& type) {
  return type == "OfxParamDoubleTypeXYAbsolute" || type == "OfxParamDoubleTypeNormalisedXYAbsolute";
}

// Says whether a value is a fraction of the picture, which for positions adds the division by its
// width and height.
bool isNormalisedDoubleType(const std::string& type) {
  return type == "OfxParamDoubleTypeNormalisedXY" ||
         type == "OfxParamDoubleTypeNormalisedXYAbsolute";
}

// Gives one text for each option: the enum entry at the same index, or the option's label where
// that entry is missing or empty. Options Low and High with the single enum lo give lo and High;
// enum entries past the last option are ignored.
std::vector<std::string> choiceValues(const PropertySet& properties) {
  std::vector<std::string> values;
  const int options = dimension(properties, "OfxParamPropChoiceOption");
  const int enums = dimension(properties, "OfxParamPropChoiceEnum");
  for (int i = 0; i < options; ++i) {
    std::string e = i < enums ? getText(properties, "OfxParamPropChoiceEnum", i) : std::string();
    values.push_back(e.empty() ? getText(properties, "OfxParamPropChoiceOption", i) : e);
  }
  return values;
}

// Swapping under the lock takes the whole list and leaves it empty, so a change is handed out
// once.
std::vector<ParamChange> takeParamChanges() {
  PendingChanges& p = pending();
  std::vector<ParamChange> out;
  std::lock_guard lock(p.mutex);
  out.swap(p.list);
  return out;
}

// Writes the project value into the record by its type; the third
// component of a 3D parameter comes from its own key.
static void writeValue(Param& param, const ParamInfo* info, const core::Value& v,
                       std::optional<double> z, const Geometry& g,
                       const std::vector<std::string>& strChoices) {
  // A value whose kind does not suit the type leaves the record untouched, so the plug-in keeps
  // seeing its previous value.
  const std::string& t = param.type;
  auto& d = param.doubles;
  auto& i = param.ints;
  if (t == "OfxParamTypeDouble") {
    if (const double* n = std::get_if<double>(&v)) {
      // The project holds a fraction of the layer's side: 0.25 on a layer 800 wide is written as
      // 200.
      const double side = fractionSide(info, g);
      ensureSize(d, 1), d[0] = side > 0 ? *n * side : *n;
    }
  } else if (t == "OfxParamTypeInteger" || t == "OfxParamTypeBoolean") {
    if (const std::optional<int> n = integerOf(v)) ensureSize(i, 1), i[0] = *n;
  } else if (t == "OfxParamTypeChoice") {
    // Only an integer selects a choice; unlike the branch above, a number or a flag is ignored.
    if (const std::int64_t* n = std::get_if<std::int64_t>(&v)) ensureSize(i, 1), i[0] = low32(*n);
  } else if (t == "OfxParamTypeRGB" || t == "OfxParamTypeRGBA") {
    if (const core::Color* c = std::get_if<core::Color>(&v)) {
      const bool alpha = t == "OfxParamTypeRGBA";
      ensureSize(d, alpha ? 4 : 3);
      d[0] = c->r, d[1] = c->g, d[2] = c->b;
      if (alpha) d[3] = c->a;
    }
  } else if (t == "OfxParamTypeDouble2D" || t == "OfxParamTypeDouble3D") {
    // A lone number sets the first component and leaves the others as they are.
    if (const double* n = std::get_if<double>(&v)) {
      ensureSize(d, 1), d[0] = *n;
    } else if (const core::Vec2* p = std::get_if<core::Vec2>(&v)) {
      core::Vec2 q = *p;
      // Positions are flipped and shifted into the picture; sizes and
      // offsets are canonical as they stand.
      const SpatialKind kind = info ? spatialKind(t, *info) : SpatialKind::None;
      // Position is only reached when info is not null, which makes reading its doubleType valid
      // here.
      if (kind == SpatialKind::Position)
        q = toCanonical(*p, g, isNormalisedDoubleType(info->doubleType));
      else if (kind == SpatialKind::NormalisedSize)
        q = toProjectFraction(*p, g);
      ensureSize(d, 2), d[0] = q.x, d[1] = q.y;
      // Without a number under its own key, the third component keeps what it held.
      if (t == "OfxParamTypeDouble3D" && z) ensureSize(d, 3), d[2] = *z;
    }
  } else if (t == "OfxParamTypeInteger2D" || t == "OfxParamTypeInteger3D") {
    if (const core::Vec2* p = std::get_if<core::Vec2>(&v)) {
      ensureSize(i, 2), i[0] = toInt(p->x), i[1] = toInt(p->y);
      if (t == "OfxParamTypeInteger3D" && z) ensureSize(i, 3), i[2] = toInt(*z);
    }
  } else if (t == "OfxParamTypeString" || t == "OfxParamTypeCustom") {
    if (const std::string* s = std::get_if<std::string>(&v)) param.text = *s;
  } else if (t == "OfxParamTypeStrChoice") {
    if (const std::string* s = std::get_if<std::string>(&v)) {
      param.text = *s;
    } else if (const std::int64_t* n = std::get_if<std::int64_t>(&v); n && !strChoices.empty()) {
      // An index outside the list is pulled to its ends: with three choices, 7 selects the last
      // and -1 the first.
      const std::int64_t last = std::int64_t(strChoices.size()) - 1;
      param.text = strChoices[std::size_t(std::clamp<std::int64_t>(*n, 0, last))];
    }
  }
}

// Writes each project value into its record, compares the result with what was last pushed and
// passes the names that differ to announce. A quiet push writes values but touches neither the
// held counts nor the pushed records, so it never announces, whatever notify says. With notify off
// and quiet off, values are still recorded as pushed, so a later push of the same values does not
// announce them.
void OfxEffect::pushParams(InstanceEntry& entry, const core::SceneEffect& fx, int W, int H,
                           double s, bool notify, bool quiet) {
  const Geometry g = geometryOf(fx, W, H, s);
  std::vector<std::string> changed;
  for (const auto& record : entry.instance->params.params) {
    Param& param = *record;
    const std::string key = paramKey(info_.id, param.name);
    const core::Value* value = fx.param(key);
    // A parameter the project has no value for keeps what the instance holds.
    if (!value) continue;
    // The project keeps a count of presses, and a rise since the last push is one press to
    // announce, however large the rise.
    if (param.type == "OfxParamTypePushButton") {
      const std::int64_t* presses = std::get_if<std::int64_t>(value);
      if (!presses || quiet) continue;
      std::vector<int>& last = entry.pushedIntegers[param.name];
      // The first push only records the count, so an effect that arrives with a count of 5 does
      // not fire its button.
      if (!last.empty() && *presses > last[0]) changed.push_back(param.name);
      last = {low32(*presses)};
      continue;
    }
    // writeValue overwrites in place, so the old state is copied first, both to detect a
    // difference and to restore it.
    const std::vector<double> oldNumbers = param.doubles;
    const std::vector<int> oldIntegers = param.ints;
    const std::string oldText = param.text;
    const auto found = paramIndex_.find(param.name);
    const ParamInfo* info = found == paramIndex_.end() ? nullptr : found->second;
    const std::vector<std::string> strChoices = param.type == "OfxParamTypeStrChoice"
                                                    ? choiceValues(param.properties)
                                                    : std::vector<std::string>();
    writeValue(param, info, *value, numberAt(fx, paramKeyZ(info_.id, param.name)), g, strChoices);

    // The plug-in set this value itself and the project may not have caught up. Writing the older
    // project value now would undo the plug-in's change.
    if (const auto held = entry.pluginHeld.find(param.name); held != entry.pluginHeld.end()) {
      const bool same =
          param.doubles == oldNumbers && param.ints == oldIntegers && param.text == oldText;
      if (!quiet) {
        // The hold ends once the project shows the value, or once too many differing pushes have
        // passed. Erasing comes before the restore below, so the push that crosses the limit still
        // keeps the plug-in's value and the project's takes effect from the next one.
        if (!same) ++held->second;
        if (same || held->second > kMostHeldPushes) entry.pluginHeld.erase(held);
      }
      if (!same) {
        // The plug-in's own value stays until the project shows it.
        param.doubles = oldNumbers;
        param.ints = oldIntegers;
        param.text = oldText;
      }
    }
    if (quiet) continue;
    // Compared after any restore, so a held value matches the record collectParamChanges left and
    // is not announced. A parameter with no record yet counts as changed.
    bool differs = false;
    if (isStringParamType(param.type)) {
      const auto pushed = entry.pushedTexts.find(param.name);
      differs = pushed == entry.pushedTexts.end() || pushed->second != param.text;
      entry.pushedTexts[param.name] = param.text;
    } else if (!param.ints.empty()) {
      const auto pushed = entry.pushedIntegers.find(param.name);
      differs = pushed == entry.pushedIntegers.end() || pushed->second != param.ints;
      entry.pushedIntegers[param.name] = param.ints;
    } else {
      const auto pushed = entry.pushedNumbers.find(param.name);
      differs = pushed == entry.pushedNumbers.end() || pushed->second != param.doubles;
      entry.pushedNumbers[param.name] = param.doubles;
    }
    if (differs) changed.push_back(param.name);
  }
  entry.width = W;
  entry.height = H;
  // Passes g.s, not s, so that announce works with the corrected scale that the offsets were
  // computed from.
  if (notify && !changed.empty()) announce(entry, fx, changed, g.W, g.H, g.s, g.offX, g.offY);
}

// Tells the plug-in of the changed parameters between a begin and an end action, then queues
// whatever it set in response and republishes its menus and visibility.
void OfxEffect::announce(InstanceEntry& entry, const core::SceneEffect& fx,
                         const std::vector<std::string>& names, int W, int H, double s, double offX,
                         double offY) {
  ImageEffect* instance = entry.instance.get();
  // Clears earlier marks, so that only values set during the calls below are collected.
  for (const auto& param : instance->params.params)
    param->changed = false;
  PropertySet reason;
  setValues(reason, "OfxPropChangeReason", {PropertyValue(std::string("OfxChangeUserEdited"))});
  plugin_->callEntry("OfxActionBeginInstanceChanged", instance, handleOf(reason), nullptr);
  for (const std::string& name : names) {
    PropertySet in;
    setValues(in, "OfxPropType", {PropertyValue(std::string("OfxTypeParameter"))});
    setValues(in, "OfxPropName", {PropertyValue(name)});
    setValues(in, "OfxPropChangeReason", {PropertyValue(std::string("OfxChangeUserEdited"))});
    setValues(in, "OfxPropTime", {ofxTime(fx)});
    setValues(in, "OfxImageEffectPropRenderScale", {s, s});
    plugin_->callEntry("OfxActionInstanceChanged", instance, handleOf(in), nullptr);
  }
  plugin_->callEntry("OfxActionEndInstanceChanged", instance, handleOf(reason), nullptr);
  // Collected after the end action, so values set in any of the three kinds of call are included.
  std::vector<ParamChange> changes = collectParamChanges(entry, fx, W, H, s, offX, offY);
  if (!changes.empty()) {
    PendingChanges& p = pending();
    // Taken only after the plug-in has returned, so no plug-in code runs while the queue is
    // locked.
    std::lock_guard lock(p.mutex);
    for (ParamChange& c : changes)
      p.list.push_back(std::move(c));
  }
  // The plug-in may have hidden parameters or changed options while it handled the edit.
  publishParamUi(entry, fx);
}

// Turns the records marked as changed into project changes, clearing each mark. Parameters missing
// from the index, or with no project form, are dropped.
std::vector<ParamChange> OfxEffect::collectParamChanges(InstanceEntry& entry,
                                                        const core::SceneEffect& fx, int W, int H,
                                                        double s, double offX, double offY) {
  std::vector<ParamChange> out;
  for (const auto& record : entry.instance->params.params) {
    Param& param = *record;
    if (!param.changed) continue;
    param.changed = false;
    const auto found = paramIndex_.find(param.name);
    if (found == paramIndex_.end()) continue;
    std::optional<core::Value> value =
        toProjectValue(param, *found->second, fx, W, H, s, offX, offY);
    if (!value) continue;
    out.push_back({fx.id, paramKey(info_.id, param.name), std::move(*value)});
    // A project point has two components, so the third travels as a separate change under its own
    // key.
    if (param.type == "OfxParamTypeDouble3D" && param.doubles.size() >= 3)
      out.push_back({fx.id, paramKeyZ(info_.id, param.name), param.doubles[2]});
    if (param.type == "OfxParamTypeInteger3D" && param.ints.size() >= 3)
      out.push_back({fx.id, paramKeyZ(info_.id, param.name), double(param.ints[2])});
    // Starts the hold that pushParams honours and records the value as already pushed; otherwise
    // the next push would announce the plug-in's own change back to it as a user edit.
    entry.pluginHeld[param.name] = 0;
    entry.pushedNumbers[param.name] = param.doubles;
    entry.pushedIntegers[param.name] = param.ints;
    entry.pushedTexts[param.name] = param.text;
  }
  return out;
}

// The inverse of writeValue, giving nothing when the type has no project value or the record has
// too few components.
std::optional<core::Value> OfxEffect::toProjectValue(const Param& param, const ParamInfo& info,
                                                     const core::SceneEffect& fx, int W, int H,
                                                     double s, double offX, double offY) {
  const std::string& t = param.type;
  const auto& d = param.doubles;
  const auto& i = param.ints;
  Geometry g = geometryOf(fx, W, H, s);
  // The caller's offsets replace the derived ones, so values return through the same placement
  // they were pushed with.
  g.offX = offX;
  g.offY = offY;
  if (t == "OfxParamTypeDouble" && !d.empty()) {
    const double side = fractionSide(&info, g);
    // 200 on a layer 800 wide returns to 0.25; a side of 0 means the value is not a fraction.
    return side > 0 ? d[0] / side : d[0];
  }
  // Integers go back as numbers, a kind that integerOf accepts on the next push.
  if (t == "OfxParamTypeInteger" && !i.empty()) return double(i[0]);
  if (t == "OfxParamTypeBoolean" && !i.empty()) return i[0] != 0;
  if (t == "OfxParamTypeChoice" && !i.empty()) return std::int64_t(i[0]);
  if (t == "OfxParamTypeRGB" && d.size() >= 3) return core::Color{d[0], d[1], d[2], 1.0};
  if (t == "OfxParamTypeRGBA" && d.size() >= 4) return core::Color{d[0], d[1], d[2], d[3]};
  if (t == "OfxParamTypeDouble2D" && d.size() >= 2) {
    const SpatialKind kind = spatialKind(t, info);
    if (kind == SpatialKind::Position)
      return fromCanonical(d[0], d[1], g, isNormalisedDoubleType(info.doubleType));
    if (kind == SpatialKind::NormalisedSize) return fromProjectFraction(d[0], d[1], g);
    return core::Vec2{d[0], d[1]};
  }
  if (t == "OfxParamTypeDouble3D" && d.size() >= 2) return core::Vec2{d[0], d[1]};
  if ((t == "OfxParamTypeInteger2D" || t == "OfxParamTypeInteger3D") && i.size() >= 2)
    return core::Vec2{double(i[0]), double(i[1])};
  if (t == "OfxParamTypeString" || t == "OfxParamTypeCustom" || t == "OfxParamTypeStrChoice")
    return param.text;
  return std::nullopt;
}

} // namespace tarn::ofx

namespace tarn::ofx {

namespace {

// What the plug-ins last said about showing their parameters, by effect id and then parameter key.
// One mutex guards all three maps, for publishParamUi writes them and the two find functions read
// them.
struct ParamUi {
  std::mutex mutex;
  std::map<std::int64_t, std::map<std::string, bool>> visibility;
  std::map<std::int64_t, std::map<std::string, core::ParamMenu>> menus;
  std::map<std::string, core::ParamMenu> lastMenus; // by key, whichever instance published last
};

ParamUi& paramUi() {
  static ParamUi ui;
  return ui;
}

} // namespace

// Builds both maps before locking, then replaces the effect's entries whole, so keys no longer
// present disappear. lastMenus is only added to or overwritten.
void OfxEffect::publishParamUi(InstanceEntry& entry, const core::SceneEffect& fx) {
  const ImageEffect& instance = *entry.instance;
  std::map<std::string, bool> visible;
  for (const auto& param : instance.params.params)
    visible[paramKey(info_.id, param->name)] =
        getDouble(param->properties, "OfxParamPropSecret", 0, 0.0) == 0;
  std::map<std::string, core::ParamMenu> menus;
  for (auto& [name, list] : choiceLists(instance)) {
    // A list without options publishes no menu, so findParamMenu finds nothing for it.
    if (list.options.empty()) continue;
    core::ParamMenu menu;
    menu.labels = list.options;
    const Param* param = instance.findParam(name);
    // A string choice is stored by text and gets keys; an integer choice gets values, but only
    // when there is one for each option, since the two lists are matched by index.
    if (param && param->type == "OfxParamTypeStrChoice")
      menu.keys = choiceValues(param->properties);
    else if (list.choiceOrder.size() == list.options.size())
      menu.values = list.choiceOrder;
    menus[paramKey(info_.id, name)] = std::move(menu);
  }
  ParamUi& ui = paramUi();
  std::lock_guard lock(ui.mutex);
  // Copied before the move below empties the local map.
  for (const auto& [key, menu] : menus)
    ui.lastMenus[key] = menu;
  ui.visibility[fx.id] = std::move(visible);
  ui.menus[fx.id] = std::move(menus);
}

// Nothing means that no state was published for this effect or key, which differs from false, a
// parameter the plug-in hides.
std::optional<bool> findParamVisibility(const core::EffectInstance& instance,
                                        std::string_view key) {
  ParamUi& ui = paramUi();
  std::lock_guard lock(ui.mutex);
  const auto id = ui.visibility.find(instance.id);
  if (id == ui.visibility.end()) return std::nullopt;
  const auto found = id->second.find(std::string(key));
  if (found == id->second.end()) return std::nullopt;
  return found->second;
}

// Returns a copy, so the menu stays valid after the lock is released and a later publish replaces
// it.
std::optional<core::ParamMenu> findParamMenu(std::uint64_t effectId, std::string_view key) {
  ParamUi& ui = paramUi();
  std::lock_guard lock(ui.mutex);
  // Id 0 asks without a particular effect and gets the menu published last for the key.
  if (effectId == 0) {
    const auto found = ui.lastMenus.find(std::string(key));
    if (found == ui.lastMenus.end()) return std::nullopt;
    return found->second;
  }
  const auto id = ui.menus.find(std::int64_t(effectId));
  if (id == ui.menus.end()) return std::nullopt;
  const auto found = id->second.find(std::string(key));
  if (found == id->second.end()) return std::nullopt;
  return found->second;
}

} // namespace tarn::ofx
