#include "script/journal.h"

#include "core/io/item_record.h"
#include "core/io/property_record.h"
#include "script/readers.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace tarn::script {

namespace {

using json = nlohmann::json;

std::string jsonText(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool sameValue(const core::Value& a, const core::Value& b) {
  return a.index() == b.index() && a == b;
}

bool propertyChanged(const core::Property& a, const core::Property& b) {
  return a.match != b.match || a.name != b.name || !sameValue(a.value, b.value) ||
         a.keys != b.keys || a.min != b.min || a.max != b.max || a.expression != b.expression ||
         a.expressionEnabled != b.expressionEnabled || a.modifiers != b.modifiers;
}

struct Finder {
  std::optional<PropertyChange> found;
  bool several = false;

  void compare(const std::vector<core::Property>& a, const std::vector<core::Property>& b,
               core::ObjectId effect) {
    if (a.size() != b.size()) {
      several = true;
      return;
    }
    for (std::size_t i = 0; i < a.size() && !several; ++i) {
      if (!propertyChanged(a[i], b[i])) continue;
      if (found || a[i].match != b[i].match)
        several = true;
      else
        found = PropertyChange{a[i], b[i], effect};
    }
  }
};

std::string keyText(const core::Keyframe& k) {
  return "{time: " + formatNumber(core::toSeconds(k.t)) + ", value: " + core::valueToJsonText(k.v) +
         ", interpolation: \"" + detail::interpolationName(static_cast<int>(k.out)) +
         "\", easeIn: [" + formatNumber(k.easeIn.x) + ", " + formatNumber(k.easeIn.y) +
         "], easeOut: [" + formatNumber(k.easeOut.x) + ", " + formatNumber(k.easeOut.y) + "]}";
}

bool sameItemContent(const core::Item& a, const core::Item& b) {
  return a.name == b.name && a.parent == b.parent && a.data.index() == b.data.index() &&
         a.data == b.data;
}

std::string propertyStatement(const std::vector<core::Item>& before, core::ObjectId beforeNext,
                              const core::Project& present) {
  const std::vector<core::Item>& after = present.items;
  if (before.size() != after.size() || beforeNext != present.nextId) return {};
  std::size_t changed = before.size();
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].id != after[i].id) return {};
    if (before[i] == after[i]) continue;
    if (changed != before.size()) return {};
    changed = i;
  }
  if (changed == before.size()) return {};
  const core::Item& a = before[changed];
  const core::Item& b = after[changed];
  const core::CompData* ca = a.comp();
  const core::CompData* cb = b.comp();
  if (!ca || !cb || a.name != b.name || a.parent != b.parent) return {};
  core::CompData bareA = *ca, bareB = *cb;
  bareA.layers.clear();
  bareB.layers.clear();
  if (!(bareA == bareB) || ca->layers.size() != cb->layers.size()) return {};
  std::size_t layer = ca->layers.size();
  for (std::size_t i = 0; i < ca->layers.size(); ++i) {
    if (ca->layers[i].id != cb->layers[i].id) return {};
    if (ca->layers[i] == cb->layers[i]) continue;
    if (layer != ca->layers.size()) return {};
    layer = i;
  }
  if (layer == ca->layers.size()) return {};
  auto change = singlePropertyChange(ca->layers[layer], cb->layers[layer]);
  if (!change) return {};
  return propertyStepText(b.id, cb->layers[layer].id, *change);
}

} // namespace

// Step names come from scripts and extensions. In the comment line a line
// break (or a JavaScript line terminator) would end the comment and turn the
// rest of the name into code that runs when the journal is replayed.
std::string commentSafe(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xE2 && i + 2 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(name[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(name[i + 2]) == 0xA9)) {
      out += ' ';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string formatNumber(double v) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 17);
  return std::string(buffer, result.ptr);
}

std::optional<PropertyChange> singlePropertyChange(const core::Layer& before,
                                                   const core::Layer& after) {
  Finder f;
  f.compare(before.contents, after.contents, 0);
  f.compare(before.transform, after.transform, 0);
  f.compare(before.material, after.material, 0);
  if (before.effects.size() != after.effects.size()) return std::nullopt;
  for (std::size_t i = 0; i < before.effects.size() && !f.several; ++i) {
    const core::EffectInstance& a = before.effects[i];
    const core::EffectInstance& b = after.effects[i];
    if (a.id != b.id || a.effect != b.effect || a.name != b.name || a.enabled != b.enabled ||
        a.label != b.label)
      return std::nullopt;
    f.compare(a.params, b.params, a.id);
  }
  if (f.several || !f.found) return std::nullopt;

  // Nothing else of the layer may have changed.
  core::Layer check = before;
  const core::Property& next = f.found->after;
  if (f.found->effect) {
    core::EffectInstance* e = check.findEffect(f.found->effect);
    if (!e) return std::nullopt;
    for (core::Property& p : e->params)
      if (p.match == next.match) p = next;
  } else {
    for (auto* list : {&check.contents, &check.transform, &check.material})
      for (core::Property& p : *list)
        if (p.match == next.match) p = next;
  }
  if (!(check == after)) return std::nullopt;
  return f.found;
}

std::string propertyStepText(core::ObjectId comp, core::ObjectId layer,
                             const PropertyChange& change) {
  const core::Property& a = change.before;
  const core::Property& b = change.after;
  std::string prefix = "tarn.$prop(" + std::to_string(comp) + ", " + std::to_string(layer) + ", " +
                       (change.effect ? std::to_string(change.effect) : std::string("null")) +
                       ", " + jsonText(b.match) + ")";
  if (sameValue(a.value, b.value) && a.keys == b.keys && a.modifiers == b.modifiers &&
      a.min == b.min && a.max == b.max) {
    if (a.expressionEnabled == b.expressionEnabled)
      return prefix + ".expression = " + jsonText(b.expression) + ";\n";
    if (a.expression == b.expression)
      return prefix + ".expressionEnabled = " + (b.expressionEnabled ? "true" : "false") + ";\n";
    return {};
  }
  if (a.modifiers == b.modifiers && a.expression == b.expression &&
      a.expressionEnabled == b.expressionEnabled && a.min == b.min && a.max == b.max) {
    if (!b.keys.empty()) {
      std::string keys;
      for (std::size_t i = 0; i < b.keys.size(); ++i)
        keys += (i ? ", " : "") + keyText(b.keys[i]);
      return prefix + ".setKeys([" + keys + "]);\n";
    }
    if (a.keys.empty()) return prefix + ".setValue(" + core::valueToJsonText(b.value) + ");\n";
  }
  return {};
}

std::string journalStepText(const core::Project& before, const core::Project& after,
                            const std::string& stepName) {
  if (before.items.size() == after.items.size() && before.nextId == after.nextId &&
      std::equal(before.items.begin(), before.items.end(), after.items.begin()))
    return {};

  std::string header = "// " + commentSafe(stepName) + "\n";
  std::string statement = propertyStatement(before.items, before.nextId, after);
  if (!statement.empty()) return header + statement;

  json order = json::array();
  json items = json::array();
  for (const core::Item& item : after.items) {
    order.push_back(item.id);
    const core::Item* old = before.findItem(item.id);
    if (!old || !sameItemContent(*old, item)) items.push_back(core::itemToJsonText(item));
  }
  json restore{{"name", stepName},
               {"nextId", after.nextId},
               {"order", std::move(order)},
               {"items", std::move(items)}};
  return header + "tarn.$restore(" + restore.dump(-1, ' ', false, json::error_handler_t::replace) +
         ");\n";
}

std::string journalStep(core::Project& copy, const core::Project& present,
                        const std::string& stepName) {
  std::string text = journalStepText(copy, present, stepName);
  copy.items = present.items;
  copy.nextId = present.nextId;
  copy.revision = present.revision;
  return text;
}

} // namespace tarn::script
