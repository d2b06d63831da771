#pragma once
// Effect and parameter definitions, the builders every catalogue row is made
// from, and the process-wide registry of rows.
//
// The core only declares the registry. The built-in rows live in the catalogue
// library (src/effects/catalog), which registers them with
// `effects::installCatalogue()`; programs call that once at start-up, before
// the plug-in hosts append their own rows through `addEffectDefs`. Every
// lookup here works on whatever rows are registered at the moment it runs.
#include "core/base/time.h"
#include "core/base/value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::core {

// Stored in project files as its number: never renumber.
enum class EffectKind : std::uint32_t {
  picture = 0,
  layerStyle = 1,
  threeD = 2,
  sound = 3,
  physics = 4,
  text = 5,
};

// One parameter definition. The const char* fields point at text with static
// or interned (`internString`) lifetime.
struct ParamDef {
  std::string match;
  std::string label;
  Value defaultValue;
  std::optional<double> min;
  std::optional<double> max;
  std::vector<std::string> menu;
  std::int32_t precision = -1;
  double step = 0;
  bool layerPicker = false;
  bool layerPoint = false;
  const char* group = nullptr;
  const char* visibleIf = nullptr;
  bool onForGenerated = false;
  std::int32_t altDefault = -1;
  std::int32_t fontRole = 0;
  const char* fontParam = nullptr;
  bool gradient = false;
  const char* pairWith = nullptr;
  const char* pairLabel = nullptr;
  bool pairEnd = false;
  bool button = false;
  std::vector<std::string> menuKeys;
  std::vector<std::int32_t> menuValues;
  const char* companion = nullptr;
  bool isCompanion = false;
  const char* suffix = nullptr;
  bool logScale = false;
  bool angle = false;
  std::int32_t pointMode = 0;
  bool compPoint = false;
  const char* noneLabel = nullptr;
  bool physicsLayersOnly = false;
};

struct EffectPlace;   // core/model/effect_rules.h
struct ParamFollowUp; // core/model/effect_rules.h
struct Layer;
struct Project;
struct PropertyRef;

// Why the effect cannot act where it is placed, or none when it can.
using EffectFitCheck = std::function<std::optional<const char*>(const EffectPlace& place)>;
// Whether the effect may be added to the layer.
using EffectAdmission = std::function<bool(const Project& project, const Layer& layer)>;
// The edits that follow a new value of one of the effect's parameters.
using ParamReaction = std::function<std::vector<ParamFollowUp>(
    const Project& project, const PropertyRef& changed, const Value& value, Time t)>;

// One catalogue row.
struct EffectDef {
  std::string match;
  std::string name;
  std::string category;
  std::vector<ParamDef> params;
  bool renders = true;
  EffectKind kind = EffectKind::picture;
  // Behaviour of this effect alone, set by whoever registers the row (the
  // catalogue, a plug-in host). Empty: the rules of its kind decide.
  EffectFitCheck fitCheck = {};
  EffectAdmission admits = {};
  std::vector<std::pair<std::string, ParamReaction>> reactions = {}; // by parameter key
};

// The menu of a parameter as the editors and scripts see it.
struct ParamMenu {
  std::vector<std::string> labels;
  std::vector<std::string> keys;
  std::vector<std::int32_t> values;
};

// A drag-range hint that a plug-in host hands in with its rows.
struct SliderHint {
  std::string match;
  double low = 0;
  double high = 0;
};

// ---- builders (the kind words of the catalogue tables) ----
ParamDef sliderParam(std::string match, std::string label, double def, double min, double max,
                     std::int32_t precision, const char* group = nullptr);
ParamDef angleParam(std::string match, std::string label, const char* group = nullptr);
ParamDef angleParam(std::string match, std::string label, double def, const char* group);
ParamDef checkboxParam(std::string match, std::string label, bool def, const char* group = nullptr);
ParamDef menuParam(std::string match, std::string label, std::vector<std::string> entries,
                   std::int64_t def, const char* group = nullptr);
ParamDef colorParam(std::string match, std::string label, Color def, const char* group = nullptr);
ParamDef pointParam(std::string match, std::string label, Vec2 fractions,
                    const char* group = nullptr);
ParamDef scaledPointParam(std::string match, std::string label, Vec2 fractions);
ParamDef sizeParam(std::string match, std::int32_t pointMode, Vec2 fractions);
ParamDef compPointParam(std::string match, std::string label);
ParamDef layerParam(std::string match, std::string label);
ParamDef textParam(std::string match, std::string label, std::string text,
                   const char* group = nullptr);
ParamDef fontFamilyParam(std::string match, std::string label, std::string family);
ParamDef fontStyleParam(std::string match, std::string label, std::string style,
                        const char* fontParamMatch);
ParamDef gradientParam(std::string match, std::string label, std::string gradientText);
ParamDef maskModeParam(std::string_view effectMatch);

// Settings applied to a built definition.
ParamDef withGroup(ParamDef def, const char* group);
ParamDef withVisibleIf(ParamDef def, const char* condition);
ParamDef withStep(ParamDef def, double step);
ParamDef withSuffix(ParamDef def, const char* suffix);
ParamDef withLogScale(ParamDef def);
ParamDef withPairEnd(ParamDef def);
ParamDef withPair(ParamDef def, const char* pairWith, const char* pairLabel);

// Prefabricated definitions shared by several rows.
ParamDef tracerFontParam();
ParamDef tracerFontStyleParam();
ParamDef physicsAffectsParam(std::string match);
ParamDef connectToParam(std::string match);
ParamDef flareOccluderParam();
ParamDef displacePinningParam();

// Keys of the shape masks' own parameters: "rectMask.", "circleMask." or
// "polyMask." followed by the name.
std::string maskParamName(std::string_view effectMatch, std::string_view name);
// The same text with a lifetime until exit.
const char* maskParamMatch(std::string_view effectMatch, std::string_view name);

// Appends "Mask Layer", "Mask Channel", "Invert Mask" and "Effect Opacity"
// to rows that render pictures (shape masks, Duplicate and Rigging excepted).
void addCommonMaskParams(EffectDef& def);

// A drag step of a round size (1, 2 or 5 times a power of ten) for a range,
// at least one unit of the last shown decimal. 0 for an empty or invalid range.
double stepForRange(double low, double high, std::int32_t precision);

// Chained editing of a two-component value: the other component follows the
// ratio of the edited one.
Vec2 keepAspect(Vec2 old, Vec2 edited, int axis);
Vec2 setLinkedComponent(Vec2 value, int axis, double component);

// The default of a point parameter in pixels of a layer of the given size.
Vec2 defaultPointValue(const ParamDef* def, Vec2 layerSize);

// ---- the registry ----

struct EffectTable;

// The rows registered when it was taken, in catalogue order. Reading takes no
// lock; rows never move, so pointers into them stay valid until exit, and
// rows appended later do not show in a list taken before.
class EffectDefList {
public:
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = EffectDef;
    using difference_type = std::ptrdiff_t;
    using pointer = const EffectDef*;
    using reference = const EffectDef&;
    iterator() = default;
    iterator(const EffectTable* table, std::size_t index) : table_(table), index_(index) {}
    reference operator*() const;
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const iterator&) const = default;

  private:
    const EffectTable* table_ = nullptr;
    std::size_t index_ = 0;
  };

  EffectDefList(const EffectTable* table, std::size_t count) : table_(table), count_(count) {}
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const EffectDef& operator[](std::size_t i) const;
  iterator begin() const { return iterator(table_, 0); }
  iterator end() const { return iterator(table_, count_); }

private:
  const EffectTable* table_;
  std::size_t count_;
};

EffectDefList effectDefs();
const EffectDef* findEffectDef(std::string_view match);
// Rig-pin templates first, then the first row (in order) with the key.
const ParamDef* findParamDef(std::string_view match);
// The parameter of one effect row; null when either is unknown.
const ParamDef* findParamDef(std::string_view effect, std::string_view match);

// Plug-in rows: derives missing drag steps (from the hints, then from ranges
// under 1,000,000), adds the common mask parameters and appends every row
// whose match is new. `defs` is left empty.
void addEffectDefs(std::vector<EffectDef>&& defs, const std::vector<SliderHint>& hints = {});
// Built-in rows, already in their final form: appended as they are (a row
// whose match is already registered is dropped). `defs` is left empty.
void addBuiltInEffectDefs(std::vector<EffectDef>&& defs);

// The pool's copy of an equal text, added on first use; lives until exit.
const char* internString(const std::string& text);

// Pins of the rigging effect: each pin n is a group of effect parameters
// keyed "rig.pin.<n>.<setting>", described by thirteen templates. They sit
// with the definitions so findParamDef knows them.
inline constexpr std::string_view kRigPinPrefix = "rig.pin.";
const std::vector<ParamDef>& rigPinParamDefs();
std::string rigPinMatch(std::int32_t n, std::string_view setting);
// True with the pin number and the rest of the key (a view into it).
bool parseRigPinMatch(std::string_view key, std::int32_t& n, std::string_view& rest);
const ParamDef* findRigPinParamDef(std::string_view key);

} // namespace tarn::core
