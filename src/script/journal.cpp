/*
 * Turns the difference between two project states into script text that repeats it.
 * journalStepText first tries propertyStatement, which narrows the change down to one property of
 * one layer and has propertyStepText write it as a short assignment or call. When that yields
 * nothing, the step becomes one tarn.$restore call with the item order, the new or changed items
 * whole and, where changedLayers allows it, just the changed layers of a composition. Shared
 * pieces are recognised by their address, so equal pointers end a comparison early.
 */
#include "script/journal.h"

#include "core/io/item_record.h"
#include "core/io/property_record.h"
#include "script/readers.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <unordered_map>
#include <unordered_set>

namespace tarn::script {

namespace {

using json = nlohmann::json;

// A quoted and escaped literal. Bytes that aren't valid UTF-8 become replacement characters, where
// the library's default would throw.
std::string jsonText(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Values of different kinds are never the same, even if they would print alike.
bool sameValue(const core::Value& a, const core::Value& b) {
  return a.index() == b.index() && a == b;
}

bool propertyChanged(const core::Property& a, const core::Property& b) {
  return a.match != b.match || a.name != b.name || !sameValue(a.value, b.value) ||
         a.keys != b.keys || a.min != b.min || a.max != b.max || a.expression != b.expression ||
         a.expressionEnabled != b.expressionEnabled || a.modifiers != b.modifiers;
}

// Collects the single changed property over several compare calls. Once several is set the search
// has failed, and later calls can't undo it.
struct Finder {
  std::optional<PropertyChange> found;
  bool several = false;

  void compare(const std::vector<core::Property>& a, const std::vector<core::Property>& b,
               core::ObjectId effect) {
    // Properties are paired by position, so lists of different lengths can't be matched up.
    if (a.size() != b.size()) {
      several = true;
      return;
    }
    for (std::size_t i = 0; i < a.size() && !several; ++i) {
      if (!propertyChanged(a[i], b[i])) continue;
      // A second change, or another property standing in this place, is more than one statement
      // can set.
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

// Leaves out the id and, for a composition held in shared form, its layers, which sameItem
// compares one by one.
bool sameItemContent(const core::Item& a, const core::Item& b) {
  return a.name == b.name && a.parent == b.parent && a.data.index() == b.data.index() &&
         a.data == b.data;
}

using SharedLayer = std::shared_ptr<const core::Layer>;

// Pieces the two sides share are the same; others are compared.
bool sameLayer(const SharedLayer& a, const SharedLayer& b) {
  return a == b || *a == *b;
}

bool sameItem(const SharedItem& a, const SharedItem& b) {
  // A piece carried over from the step before is the same object, so none of its layers need a
  // look.
  if (&a == &b) return true;
  if (a.item.id != b.item.id || !sameItemContent(a.item, b.item) ||
      a.layers.size() != b.layers.size())
    return false;
  for (std::size_t i = 0; i < a.layers.size(); ++i)
    if (!sameLayer(a.layers[i], b.layers[i])) return false;
  return true;
}

// The shared item's composition holds no layers of its own, so appending the shared ones in order
// makes it whole without doubling any.
core::Item assembled(const SharedItem& shared) {
  core::Item item = shared.item;
  if (core::CompData* comp = item.comp()) {
    comp->layers.reserve(shared.layers.size());
    for (const SharedLayer& layer : shared.layers)
      comp->layers.push_back(*layer);
  }
  return item;
}

// Returns an empty text as soon as the step proves to be more than one changed property. The next
// id must have stayed too, since a property statement doesn't set it.
std::string propertyStatement(const SharedProject& before, const SharedProject& after) {
  if (before.items.size() != after.items.size() || before.nextId != after.nextId) return {};
  // The item count, one past the last index, means that no changed item has been found yet; the
  // layer search below marks it the same way.
  std::size_t changed = before.items.size();
  for (std::size_t i = 0; i < before.items.size(); ++i) {
    if (before.items[i]->item.id != after.items[i]->item.id) return {};
    if (sameItem(*before.items[i], *after.items[i])) continue;
    if (changed != before.items.size()) return {};
    changed = i;
  }
  if (changed == before.items.size()) return {};
  const SharedItem& a = *before.items[changed];
  const SharedItem& b = *after.items[changed];
  // Both hold their compositions without layers: the rest must be the same.
  if (!a.item.comp() || !b.item.comp() || !sameItemContent(a.item, b.item) ||
      a.layers.size() != b.layers.size())
    return {};
  std::size_t layer = a.layers.size();
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    // Ids are compared by position, so a reordered composition is left to the restore statement.
    if (a.layers[i]->id != b.layers[i]->id) return {};
    if (sameLayer(a.layers[i], b.layers[i])) continue;
    if (layer != a.layers.size()) return {};
    layer = i;
  }
  if (layer == a.layers.size()) return {};
  auto change = singlePropertyChange(*a.layers[layer], *b.layers[layer]);
  if (!change) return {};
  return propertyStepText(b.item.id, b.layers[layer]->id, *change);
}

// A composition whose own settings stayed, as its layers' order and the
// layers that are new or changed, when every layer id in it is its own;
// null otherwise (the composition is then restored whole).
std::optional<json> changedLayers(const SharedItem& before, const SharedItem& after) {
  // Serves twice: first to find repeated ids among the old layers, then, once cleared, among the
  // new. With a repeated id, a lookup by id could pair the wrong layers.
  std::unordered_set<core::ObjectId> ids;
  ids.reserve(std::max(before.layers.size(), after.layers.size()));
  for (const SharedLayer& l : before.layers)
    if (!ids.insert(l->id).second) return std::nullopt;
  ids.clear();
  const auto idOf = [](const core::Layer& layer) { return layer.id; };
  // Looked up in rising order, which suits its remembered shift. With one layer inserted at the
  // top, the layer now at 1 is found at 0, the shift becomes -1, and the layer at 2 is then found
  // at 1 on the first try.
  Earlier<core::Layer, decltype(idOf)> earlier(&before.layers, idOf);
  json order = json::array();
  json layers = json::array();
  for (std::size_t i = 0; i < after.layers.size(); ++i) {
    const SharedLayer& l = after.layers[i];
    if (!ids.insert(l->id).second) return std::nullopt;
    order.push_back(l->id);
    const SharedLayer* was = earlier.find(i, l->id);
    // A layer that only moved is left out here, since the order alone puts it back. A removed
    // layer shows by its absence from the order.
    if (!was || !sameLayer(*was, l)) layers.push_back(core::layerToJsonText(*l));
  }
  return json{{"comp", after.item.id}, {"order", std::move(order)}, {"layers", std::move(layers)}};
}

} // namespace

// Step names come from scripts and extensions. In the comment line a line
// break (or a JavaScript line terminator) would end the comment and turn the
// rest of the name into code that runs when the journal is replayed.
std::string commentSafe(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The unsigned byte matters: where char is signed, bytes from 0x80 up would be negative, pass
    // the test below and lose all non-ASCII text.
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xE2 && i + 2 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(name[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(name[i + 2]) == 0xA9)) {
      out += ' ';
      // The three bytes E2 80 A8 or E2 80 A9 become one space, so the two bytes after the first
      // are skipped.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string formatNumber(double v) {
  char buffer[64];
  // 17 digits bring back the same double when read again; 0.1 is written as 0.10000000000000001.
  // The longest result is far shorter than the buffer, so the error code needs no check.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 17);
  return std::string(buffer, result.ptr);
}

std::optional<PropertyChange> singlePropertyChange(const core::Layer& before,
                                                   const core::Layer& after) {
  // Works in two passes: the finder picks a candidate from the property lists, then the change is
  // applied to a copy of the old layer, which must come out equal to the new one.
  Finder f;
  f.compare(before.contents, after.contents, 0);
  f.compare(before.transform, after.transform, 0);
  f.compare(before.material, after.material, 0);
  if (before.effects.size() != after.effects.size()) return std::nullopt;
  for (std::size_t i = 0; i < before.effects.size() && !f.several; ++i) {
    const core::EffectInstance& a = before.effects[i];
    const core::EffectInstance& b = after.effects[i];
    // Effects are paired by position, so a reordered effect, like a renamed or switched one, rules
    // out a property statement.
    if (a.id != b.id || a.effect != b.effect || a.name != b.name || a.enabled != b.enabled ||
        a.label != b.label)
      return std::nullopt;
    f.compare(a.params, b.params, a.id);
  }
  if (f.several || !f.found) return std::nullopt;

  // Nothing else of the layer may have changed.
  core::Layer check = before;
  const core::Property& next = f.found->after;
  // The property is replaced by its match name, the way the statement addresses it. If another
  // property of the layer shares that name it is overwritten as well, and the comparison below
  // then fails unless the new layer holds the same.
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

// Chooses the statement by which fields stayed equal: first the expression or its switch, then the
// keys or the plain value. The effect is written as its id, or as null for the layer's own
// property.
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
    // Both the expression and its switch changed, which takes two assignments; the empty text
    // sends the caller to the restore statement.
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
    // A plain value is set only if there were no keys before either. When the step removed the
    // last keys, the empty text below leads to a restore.
    if (a.keys.empty()) return prefix + ".setValue(" + core::valueToJsonText(b.value) + ");\n";
  }
  return {};
}

core::Project SharedProject::assemble() const {
  core::Project project;
  project.nextId = nextId;
  project.revision = revision;
  project.items.reserve(items.size());
  for (const std::shared_ptr<const SharedItem>& shared : items)
    project.items.push_back(assembled(*shared));
  return project;
}

SharedProject shareAll(const core::Project& project) {
  SharedProject shared;
  shared.nextId = project.nextId;
  shared.revision = project.revision;
  shared.items.reserve(project.items.size());
  for (const core::Item& item : project.items) {
    auto piece = std::make_shared<SharedItem>();
    // Copies the item with its layers first; they are then moved out of the copy, so the caller's
    // project stays untouched.
    piece->item = item;
    if (core::CompData* comp = piece->item.comp()) {
      piece->layers.reserve(comp->layers.size());
      for (core::Layer& layer : comp->layers)
        piece->layers.push_back(std::make_shared<const core::Layer>(std::move(layer)));
      // Moved-from layers must not stay behind, because sameItemContent compares this data and
      // assembled appends to it.
      comp->layers.clear();
    }
    shared.items.push_back(std::move(piece));
  }
  return shared;
}

std::string journalStepText(const SharedProject& before, const SharedProject& after,
                            const std::string& stepName) {
  // Items are compared by position, so a new order counts as a change, and so does a different
  // next id alone. The revision isn't looked at.
  if (before.items.size() == after.items.size() && before.nextId == after.nextId &&
      std::equal(before.items.begin(), before.items.end(), after.items.begin(),
                 [](const auto& a, const auto& b) { return sameItem(*a, *b); }))
    return {};

  std::string header = "// " + commentSafe(stepName) + "\n";
  std::string statement = propertyStatement(before, after);
  if (!statement.empty()) return header + statement;

  std::unordered_map<core::ObjectId, const SharedItem*> earlier;
  for (const std::shared_ptr<const SharedItem>& item : before.items)
    earlier.emplace(item->item.id, item.get());
  json order = json::array();
  json items = json::array();
  json compLayers = json::array();
  for (const std::shared_ptr<const SharedItem>& shared : after.items) {
    const SharedItem& item = *shared;
    order.push_back(item.item.id);
    const auto old = earlier.find(item.item.id);
    if (old != earlier.end() && sameItemContent(old->second->item, item.item)) {
      // The item is unchanged and at most stands elsewhere, which the order already records.
      if (sameItem(*old->second, item)) continue;
      // Without a result, as when a layer id repeats, control falls through and the composition is
      // written whole.
      if (std::optional<json> layers = changedLayers(*old->second, item)) {
        compLayers.push_back(std::move(*layers));
        continue;
      }
    }
    items.push_back(core::itemToJsonText(assembled(item)));
  }
  // The raw step name can go in here, since dump escapes it inside a string; only the comment line
  // needs commentSafe.
  json restore{{"name", stepName},
               {"nextId", after.nextId},
               {"order", std::move(order)},
               {"items", std::move(items)}};
  if (!compLayers.empty()) restore["compLayers"] = std::move(compLayers);
  return header + "tarn.$restore(" + restore.dump(-1, ' ', false, json::error_handler_t::replace) +
         ");\n";
}

std::string journalStepText(const core::Project& before, const core::Project& after,
                            const std::string& stepName) {
  return journalStepText(shareAll(before), shareAll(after), stepName);
}

std::string journalStep(core::Project& copy, const core::Project& present,
                        const std::string& stepName) {
  // The text must be made before the copy is overwritten, as the copy is the state before the
  // step. The copy is brought up to date even when the text is empty, so a new revision still
  // reaches it.
  std::string text = journalStepText(copy, present, stepName);
  copy.items = present.items;
  copy.nextId = present.nextId;
  copy.revision = present.revision;
  return text;
}

} // namespace tarn::script
