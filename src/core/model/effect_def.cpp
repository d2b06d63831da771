/*
 * Builds effect parameter definitions and keeps the process-wide table of effect rows. Builders
 * fill a ParamDef, the with... functions adjust it by value, and finished rows enter the table
 * through addBuiltInEffectDefs or addEffectDefs. Both hand their rows to appendNew, which indexes
 * each new row by its key and by its parameters' keys. Lookups read the current table through
 * currentTable and return pointers into rows that stay in place. The rest is arithmetic for
 * editors: drag steps, linked components and default points in pixels.
 */
#include "core/model/effect_def.h"

#include "core/base/hook.h"
#include "core/base/shared_text.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace tarn::core {

// ---- builders ----

namespace {

// Fields not set here keep their ParamDef defaults, such as no range, precision -1 and step 0, so
// a builder only states what differs.
ParamDef base(std::string match, std::string label, Value def) {
  ParamDef p;
  p.match = std::move(match);
  p.label = std::move(label);
  p.defaultValue = std::move(def);
  return p;
}

} // namespace

ParamDef sliderParam(std::string match, std::string label, double def, double min, double max,
                     std::int32_t precision, const char* group) {
  ParamDef p = base(std::move(match), std::move(label), def);
  p.min = min;
  p.max = max;
  p.precision = precision;
  p.group = group;
  return p;
}

// The overload with a default value has no default group, so a caller that wants a starting angle
// must pass a group too, even a null one.
ParamDef angleParam(std::string match, std::string label, const char* group) {
  return angleParam(std::move(match), std::move(label), 0.0, group);
}

ParamDef angleParam(std::string match, std::string label, double def, const char* group) {
  ParamDef p = base(std::move(match), std::move(label), def);
  p.angle = true;
  p.precision = 1;
  p.group = group;
  return p;
}

ParamDef checkboxParam(std::string match, std::string label, bool def, const char* group) {
  ParamDef p = base(std::move(match), std::move(label), def);
  p.group = group;
  return p;
}

ParamDef menuParam(std::string match, std::string label, std::vector<std::string> entries,
                   std::int64_t def, const char* group) {
  ParamDef p = base(std::move(match), std::move(label), def);
  p.menu = std::move(entries);
  p.group = group;
  return p;
}

ParamDef colorParam(std::string match, std::string label, Color def, const char* group) {
  ParamDef p = base(std::move(match), std::move(label), def);
  p.group = group;
  return p;
}

// The default is a fraction of the layer, not pixels: {0.5, 0.5} becomes {960, 540} on a 1920 by
// 1080 layer in defaultPointValue.
ParamDef pointParam(std::string match, std::string label, Vec2 fractions, const char* group) {
  ParamDef p = base(std::move(match), std::move(label), fractions);
  p.layerPoint = true;
  p.group = group;
  return p;
}

// Leaves layerPoint unset, unlike pointParam, so pointSpace does not report this parameter as a
// layer point although its default scales with the layer.
ParamDef scaledPointParam(std::string match, std::string label, Vec2 fractions) {
  ParamDef p = base(std::move(match), std::move(label), fractions);
  p.precision = 1;
  p.pointMode = 1;
  return p;
}

// Only the lower bound is set. A pointMode of 2 makes defaultPointValue scale both components by
// the shorter side, so equal fractions give a square.
ParamDef sizeParam(std::string match, std::int32_t pointMode, Vec2 fractions) {
  ParamDef p = base(std::move(match), "Size", fractions);
  p.min = 0.0;
  p.precision = 1;
  p.pointMode = pointMode;
  return p;
}

ParamDef compPointParam(std::string match, std::string label) {
  ParamDef p = base(std::move(match), std::move(label), Vec2{0, 0});
  p.compPoint = true;
  return p;
}

ParamDef layerParam(std::string match, std::string label) {
  // The explicit type makes the default the 64-bit integer alternative of Value; a plain 0 would
  // leave that choice to conversion rules.
  ParamDef p = base(std::move(match), std::move(label), std::int64_t{0});
  p.layerPicker = true;
  return p;
}

ParamDef textParam(std::string match, std::string label, std::string text, const char* group) {
  ParamDef p = base(std::move(match), std::move(label), std::move(text));
  p.group = group;
  return p;
}

ParamDef fontFamilyParam(std::string match, std::string label, std::string family) {
  ParamDef p = base(std::move(match), std::move(label), std::move(family));
  p.fontRole = 1;
  return p;
}

// The pointer fontParamMatch is stored, not its text, so it must outlive the definition. It names
// the family parameter that this style belongs to, as tracerFontStyleParam does with
// "tracer.font".
ParamDef fontStyleParam(std::string match, std::string label, std::string style,
                        const char* fontParamMatch) {
  ParamDef p = base(std::move(match), std::move(label), std::move(style));
  p.fontRole = 2;
  p.fontParam = fontParamMatch;
  return p;
}

ParamDef gradientParam(std::string match, std::string label, std::string gradientText) {
  ParamDef p = base(std::move(match), std::move(label), std::move(gradientText));
  p.gradient = true;
  return p;
}

ParamDef maskModeParam(std::string_view effectMatch) {
  return menuParam(maskParamMatch(effectMatch, "mode"), "Mode",
                   {"Add", "Subtract", "Intersect", "Difference"}, 0);
}

// Taking and returning the definition by value lets these settings nest around a builder call. The
// group text is not copied and must live as long as the row.
ParamDef withGroup(ParamDef def, const char* group) {
  def.group = group;
  return def;
}

ParamDef withVisibleIf(ParamDef def, const char* condition) {
  def.visibleIf = condition;
  return def;
}

ParamDef withStep(ParamDef def, double step) {
  def.step = step;
  return def;
}

ParamDef withSuffix(ParamDef def, const char* suffix) {
  def.suffix = suffix;
  return def;
}

ParamDef withLogScale(ParamDef def) {
  def.logScale = true;
  return def;
}

ParamDef withPairEnd(ParamDef def) {
  def.pairEnd = true;
  return def;
}

ParamDef withPair(ParamDef def, const char* pairWith, const char* pairLabel) {
  def.pairWith = pairWith;
  def.pairLabel = pairLabel;
  return def;
}

ParamDef tracerFontParam() {
  return withGroup(fontFamilyParam("tracer.font", "Font", "Consolas"), "Coords");
}

ParamDef tracerFontStyleParam() {
  return withGroup(fontStyleParam("tracer.fontStyle", "Style", "Regular", "tracer.font"), "Coords");
}

ParamDef physicsAffectsParam(std::string match) {
  ParamDef p = layerParam(std::move(match), "Affects");
  p.noneLabel = "All Physics Layers";
  p.physicsLayersOnly = true;
  return p;
}

ParamDef connectToParam(std::string match) {
  ParamDef p = layerParam(std::move(match), "Connect To");
  p.noneLabel = "Comp";
  p.physicsLayersOnly = true;
  return p;
}

ParamDef flareOccluderParam() {
  ParamDef p = layerParam("flare.occluder", "Occluder");
  p.group = "Occlusion";
  p.noneLabel = "Image Brightness";
  return p;
}

ParamDef displacePinningParam() {
  ParamDef p = menuParam("displace.pinning", "Pinning",
                         {"None", "Pin All", "Pin All Locked", "Resize Layer"}, 1, "Pinning");
  // Both defaults are zero-based menu positions: 1 is "Pin All" and the alternative 3 is "Resize
  // Layer". Reordering the entries changes what both mean.
  p.altDefault = 3;
  return p;
}

// An effect key other than the rectangle and circle masks falls through to "polyMask.", with no
// error for an unrelated effect.
std::string maskParamName(std::string_view effectMatch, std::string_view name) {
  std::string prefix = effectMatch == "tarn.rectMask"     ? "rectMask."
                       : effectMatch == "tarn.circleMask" ? "circleMask."
                                                          : "polyMask.";
  return prefix + std::string(name);
}

const char* maskParamMatch(std::string_view effectMatch, std::string_view name) {
  // Entries are only appended, so their characters never move. Locked, so a
  // plug-in row built on another thread cannot race the catalogue's build.
  static std::mutex mutex;
  // A deque leaves its elements in place when it grows at the end. A vector would move the
  // strings, and short ones hold their characters inside the object, so earlier pointers would
  // dangle. Equal keys are stored again on each call.
  static std::deque<std::string> names;
  std::lock_guard lock(mutex);
  return names.emplace_back(maskParamName(effectMatch, name)).c_str();
}

// Must run once per row, since it appends without looking for parameters already there. Layer
// styles and text effects get them as well as pictures, provided the row renders.
void addCommonMaskParams(EffectDef& def) {
  if (!def.renders || def.kind == EffectKind::threeD || def.kind == EffectKind::sound ||
      def.kind == EffectKind::physics)
    return;
  for (const char* skipped :
       {"tarn.circleMask", "tarn.rectMask", "tarn.polyMask", "tarn.duplicate", "tarn.rigging"})
    if (def.match == skipped) return;
  const char* group = "Effect Mask";
  def.params.push_back(withGroup(layerParam("effect.mask", "Mask Layer"), group));
  def.params.push_back(
      menuParam("effect.maskChannel", "Mask Channel", {"Alpha", "Luma"}, 0, group));
  def.params.push_back(checkboxParam("effect.maskInvert", "Invert Mask", false, group));
  // The step of 0.2 equals what stepForRange gives for 0 to 100 with one decimal. It is set here
  // because addEffectDefs derives steps before these parameters exist.
  def.params.push_back(
      withStep(sliderParam("effect.opacity", "Effect Opacity", 100, 0, 100, 1, group), 0.2));
}

// Aims at about 300 steps across the range. For 0 to 1000 the raw step is 3.33 and the power of
// ten is 1; 2 is accepted because 3.33 reaches 1.5, 5 is not because it needs 3.75, so the result
// is 2.
double stepForRange(double low, double high, std::int32_t precision) {
  const double r = (high - low) / 300;
  // Written as a negated comparison so that NaN is caught along with zero and negative ranges,
  // before the logarithm is taken.
  if (!(r > 0) || !std::isfinite(r)) return 0;
  const double d = std::pow(10.0, std::floor(std::log10(r)));
  double result = d;
  for (double factor : {2.0, 5.0, 10.0})
    if (r >= 0.75 * d * factor) result = d * factor;
  // Keeps a drag from moving less than the display shows: 0 to 1 gives 0.002, raised to 0.01 at
  // two decimals. Precision 0 or -1 sets no floor.
  if (precision > 0) result = std::max(result, std::pow(10.0, -precision));
  return result;
}

namespace {

double& component(Vec2& v, int axis) {
  return axis == 0 ? v.x : v.y;
}

} // namespace

// Scales the other component by the change of the edited one: {100, 50} with x set to 200 gives
// {200, 100}. When the old component is about zero there is no ratio, so both take the new value:
// {0, 50} with x set to 30 gives {30, 30}.
Vec2 keepAspect(Vec2 old, Vec2 edited, int axis) {
  // Any axis but 0 means y. Without this, an axis such as 2 would make the other axis -1, which
  // component also reads as y.
  axis = axis == 0 ? 0 : 1;
  const int other = 1 - axis;
  const double e = component(edited, axis);
  const double o = component(old, axis);
  component(edited, other) = std::abs(o) > 1e-9 ? e / o * component(old, other) : e;
  return edited;
}

Vec2 setLinkedComponent(Vec2 value, int axis, double newComponent) {
  Vec2 edited = value;
  component(edited, axis == 0 ? 0 : 1) = newComponent;
  return keepAspect(value, edited, axis);
}

Vec2 defaultPointValue(const ParamDef* def, Vec2 layerSize) {
  // The kind check must come before std::get, which throws when the value holds another type.
  if (def == nullptr || valueKind(def->defaultValue) != ValueKind::Vec2) return {0, 0};
  const Vec2 f = std::get<Vec2>(def->defaultValue);
  if (def->pointMode == 2) {
    // With fractions {0.5, 0.5} on a 1920 by 1080 layer, this mode gives {540, 540}.
    const double side = layerSize.x <= layerSize.y ? layerSize.x : layerSize.y;
    return {f.x * side, f.y * side};
  }
  return {f.x * layerSize.x, f.y * layerSize.y};
}

// ---- the registry ----
//
// Render threads read rows while a plug-in host may append. Each row is built
// whole before it is published and is shared by every later version of the
// table, so its address never changes; the versions themselves are kept by
// the hook until exit.

// Maps hold views into the rows' own texts.
struct EffectTable {
  // Copying the table copies these pointers and not the rows, so the views and addresses in the
  // maps below hold in the copy too.
  std::vector<std::shared_ptr<const EffectDef>> rows;
  std::unordered_map<std::string_view, const EffectDef*> byMatch;
  // The first row's parameter for a key that several rows share.
  std::unordered_map<std::string_view, const ParamDef*> paramByMatch;
  std::unordered_map<const EffectDef*, std::unordered_map<std::string_view, const ParamDef*>>
      paramsOf;
};

namespace {

Hook<EffectTable>& registry() {
  // Built on first use, which also serves callers that run during static initialisation. It starts
  // with an empty table, so currentTable has one to dereference before rows are registered.
  static Hook<EffectTable> h(EffectTable{});
  return h;
}

const EffectTable& currentTable() {
  return *registry().get();
}

// Appends every row whose match is new; false when none was.
bool appendNew(EffectTable& table, std::vector<EffectDef>& defs) {
  bool changed = false;
  for (EffectDef& def : defs) {
    // Rows added earlier in the same batch are already in byMatch, so a repeated key within one
    // batch is dropped as well.
    if (table.byMatch.count(def.match) != 0) continue;
    // The row must reach its final place before views of its texts are taken, because moving a
    // short string moves its characters.
    auto row = std::make_shared<const EffectDef>(std::move(def));
    table.byMatch.emplace(row->match, row.get());
    auto& own = table.paramsOf[row.get()];
    for (const ParamDef& p : row->params) {
      // emplace leaves an existing entry alone, so the first parameter with a key wins, within the
      // row and across rows.
      own.emplace(p.match, &p);
      table.paramByMatch.emplace(p.match, &p);
    }
    table.rows.push_back(std::move(row));
    changed = true;
  }
  return changed;
}

// Fills in a step only for floating-point parameters that have none. There is no break in the hint
// loop, so the last usable hint for a key decides; the range is tried only if the step is still 0.
void deriveStep(ParamDef& p, const std::vector<SliderHint>& hints) {
  if (p.step > 0 || valueKind(p.defaultValue) != ValueKind::Float) return;
  for (const SliderHint& h : hints)
    if (h.match == p.match && h.low < h.high) p.step = stepForRange(h.low, h.high, p.precision);
  if (p.step <= 0 && p.min && p.max && *p.max - *p.min < 1'000'000)
    p.step = stepForRange(*p.min, *p.max, p.precision);
}

} // namespace

const EffectDef& EffectDefList::iterator::operator*() const {
  return *table_->rows[index_];
}

// Checks against the count taken with the list and throws past it, whereas the iterator reads
// without a check.
const EffectDef& EffectDefList::operator[](std::size_t i) const {
  if (i >= count_) throw std::out_of_range("effect row index out of range");
  return *table_->rows[i];
}

EffectDefList effectDefs() {
  const EffectTable& t = currentTable();
  return EffectDefList(&t, t.rows.size());
}

const EffectDef* findEffectDef(std::string_view match) {
  const EffectTable& t = currentTable();
  const auto it = t.byMatch.find(match);
  return it == t.byMatch.end() ? nullptr : it->second;
}

const ParamDef* findParamDef(std::string_view match) {
  // A pin key that matches no template still goes on to the table below.
  if (match.substr(0, kRigPinPrefix.size()) == kRigPinPrefix)
    if (const ParamDef* pin = findRigPinParamDef(match)) return pin;
  const EffectTable& t = currentTable();
  const auto it = t.paramByMatch.find(match);
  return it == t.paramByMatch.end() ? nullptr : it->second;
}

const ParamDef* findParamDef(std::string_view effect, std::string_view match) {
  const EffectTable& t = currentTable();
  const auto row = t.byMatch.find(effect);
  if (row == t.byMatch.end()) return nullptr;
  // appendNew gives each row in byMatch an entry here, so at() finds one.
  const auto& own = t.paramsOf.at(row->second);
  const auto it = own.find(match);
  if (it != own.end()) return it->second;
  // Pins are made per instance, so no row lists them.
  return match.starts_with(kRigPinPrefix) ? findRigPinParamDef(match) : nullptr;
}

// The rows are completed before the update, so readers never meet one that lacks its steps or mask
// parameters.
void addEffectDefs(std::vector<EffectDef>&& defs, const std::vector<SliderHint>& hints) {
  for (EffectDef& def : defs) {
    for (ParamDef& p : def.params)
      deriveStep(p, hints);
    addCommonMaskParams(def);
  }
  registry().update([&](EffectTable& t) { return appendNew(t, defs); });
  defs.clear();
}

void addBuiltInEffectDefs(std::vector<EffectDef>&& defs) {
  registry().update([&](EffectTable& t) { return appendNew(t, defs); });
  defs.clear();
}

const char* internString(const std::string& text) {
  // Lasting texts are kept to exit, one per distinct text.
  return SharedText::lasting(text).c_str();
}

} // namespace tarn::core
