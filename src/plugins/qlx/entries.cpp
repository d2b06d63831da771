/*
 * Turns what a plug-in registers into rows of the effect catalogue. During describe(), addEntry
 * checks an id and appends an entry to the bundle. From the stored entry, makeEffectDef then
 * builds the effect's row, with one parameter row per ParamDesc through makeParamDef. Rows,
 * visibility conditions and slider hints name a parameter by the same key, the entry id, a slash
 * and the parameter id, so a change to paramKey must be matched in findScopeParam, which compares
 * keys piece by piece.
 */
#include "plugins/qlx/entries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarn::qlx {

namespace {

std::string textOf(const char* text) {
  return text ? std::string(text) : std::string();
}

// NaN counts as set, so a NaN bound is carried over as a range instead of reading as "no range
// given".
bool nonZero(double v) {
  return v != 0 || std::isnan(v);
}

std::string quoted(const char* id) {
  return "\"" + textOf(id) + "\"";
}

} // namespace

bool isValidId(const char* id, bool dots) {
  if (!id || !*id) return false;
  for (const char* c = id; *c; ++c) {
    const unsigned char ch = static_cast<unsigned char>(*c);
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || (dots && ch == '.');
    if (!ok) return false;
  }
  return true;
}

std::string entryId(const std::string& pluginId, const std::string& id) {
  return "qlx." + pluginId + "." + id;
}

std::string paramKey(const std::string& entryId, const char* paramId) {
  return entryId + "/" + textOf(paramId);
}

// The bundle's own id has to be filled in first, because it prefixes the full id that the
// duplicate check compares. Kind 0 is an effect, 1 a modifier.
Entry* addEntry(RegistrationContext* context, const char* id, std::uint8_t kind) {
  if (!isValidId(id, false)) {
    context->problems.push_back("an entry with an invalid id " + quoted(id));
    return nullptr;
  }
  Bundle& bundle = *context->bundle;
  const std::string full = entryId(bundle.info.id, id);
  for (const auto& existing : bundle.entries)
    if (existing->id == full) {
      context->problems.push_back("two entries named " + quoted(id));
      return nullptr;
    }
  auto entry = std::make_unique<Entry>();
  entry->kind = kind;
  entry->id = full;
  entry->bundle = &bundle;
  // The entry lives on the heap, so the pointer given to the plug-in as its handle stays valid
  // when more entries are added.
  bundle.entries.push_back(std::move(entry));
  return bundle.entries.back().get();
}

const ParamDesc* findParam(const Entry& entry, const char* id) {
  if (!id) return nullptr;
  for (const ParamDesc& param : entry.params)
    if (param.id && std::strcmp(param.id, id) == 0) return &param;
  return nullptr;
}

// Puts the entry's key prefix before each name of an '&'-separated condition and leaves '!' and
// "=value" in place. For the entry qlx.acme.glow, "mode=1&!soft" becomes
// "qlx.acme.glow/mode=1&!qlx.acme.glow/soft".
std::string qualifyCondition(const Entry& entry, const char* condition) {
  const std::string text = textOf(condition);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('&', start);
    std::string clause =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const bool negated = !clause.empty() && clause.front() == '!';
    if (negated) clause.erase(0, 1);
    const std::size_t equals = clause.find('=');
    const std::string name = clause.substr(0, equals);
    const std::string rest = equals == std::string::npos ? std::string() : clause.substr(equals);
    if (start != 0) out += '&';
    out += (negated ? "!" : "") + paramKey(entry.id, name.c_str()) + rest;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

core::ParamDef makeParamDef(const Entry& entry, const ParamDesc& param,
                            std::vector<core::SliderHint>& hints) {
  core::ParamDef def;
  def.match = paramKey(entry.id, param.id);
  def.label = textOf(param.name);
  switch (param.kind) {
  case TARN_PARAM_NUMBER:
  case TARN_PARAM_INTEGER:
  case TARN_PARAM_ANGLE:
  case TARN_PARAM_PERCENT: {
    def.defaultValue = param.value[0];
    // Min and max both zero mean that no range was given, and the row keeps its defaults. One
    // nonzero bound is enough: 0 to 100 is taken as it is.
    if (nonZero(param.min) || nonZero(param.max)) {
      def.min = param.min;
      def.max = param.max;
    }
    def.precision =
        param.kind == TARN_PARAM_INTEGER ? 0 : (param.precision > 0 ? param.precision : -1);
    def.angle = param.kind == TARN_PARAM_ANGLE;
    def.logScale = (param.flags & TARN_PARAM_LOGARITHMIC) != 0;
    if (param.kind == TARN_PARAM_PERCENT) def.suffix = " %";
    // A unit replaces the percent suffix set just above, so this has to come second.
    if (param.unit) def.suffix = core::internString(param.unit);
    if (param.kind == TARN_PARAM_NUMBER && (param.flags & TARN_PARAM_SHORT_SIDE)) def.pointMode = 2;
    if (nonZero(param.sliderMin) || nonZero(param.sliderMax))
      hints.push_back(core::SliderHint{def.match, param.sliderMin, param.sliderMax});
    break;
  }
  case TARN_PARAM_CHECKBOX:
    def.defaultValue = nonZero(param.value[0]);
    break;
  case TARN_PARAM_MENU: {
    for (std::int32_t i = 0; i < param.itemCount; ++i)
      def.menu.push_back(textOf(param.items[i]));
    // A default past the items (2.5 of two rounds to 3) starts on the last one.
    const double rounded = std::round(param.value[0]);
    // With no items `last` is -1, and clamping to an upper bound below the lower one is undefined,
    // as is casting NaN to an integer. Both cases are therefore sent to 0 before the clamp.
    const double last = static_cast<double>(def.menu.size()) - 1;
    def.defaultValue = static_cast<std::int64_t>(
        std::isnan(rounded) || last < 0 ? 0 : std::clamp(rounded, 0.0, last));
    break;
  }
  case TARN_PARAM_COLOR:
    def.defaultValue = core::Color{param.value[0], param.value[1], param.value[2], param.value[3]};
    break;
  case TARN_PARAM_POINT:
    def.defaultValue = core::Vec2{param.value[0], param.value[1]};
    def.layerPoint = true;
    break;
  case TARN_PARAM_LAYER:
    def.defaultValue = std::int64_t{0};
    def.layerPicker = true;
    break;
  default:
    def.defaultValue = param.value[0];
    break;
  }
  if (param.group && *param.group) def.group = core::internString(param.group);
  if (param.visibleIf && *param.visibleIf)
    def.visibleIf = core::internString(qualifyCondition(entry, param.visibleIf));
  return def;
}

core::EffectDef makeEffectDef(const Entry& entry, std::vector<core::SliderHint>& hints) {
  core::EffectDef def;
  def.match = entry.id;
  def.name = textOf(entry.effect.name);
  std::string category = textOf(entry.effect.category);
  // A slash would open a further category level: "Blur/Soft" ends up as "Plugins/Blur-Soft".
  for (char& c : category)
    if (c == '/') c = '-';
  def.category = category.empty() ? "Plugins" : "Plugins/" + category;
  for (const ParamDesc& param : entry.params)
    def.params.push_back(makeParamDef(entry, param, hints));
  def.renders = true;
  def.kind = core::EffectKind::picture;
  return def;
}

} // namespace tarn::qlx
