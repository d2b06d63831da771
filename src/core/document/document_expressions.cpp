// Expressions, modifiers and the entries of the one-frame modifier: what
// drives a property besides its value and keys.
#include "core/document/document.h"
#include "core/document/layer_edits.h"
#include "core/model/modifier_table.h"

#include <algorithm>
#include <limits>

namespace tarn::core {

bool Document::setExpression(const PropertyRef& ref, std::string text) {
  // Only a new text is refused, so an expression already sitting on such a property can still be
  // removed.
  if (!text.empty() && isUnanimatableRef(ref))
    return refuse(quotedName(project, ref) + " takes no expression");
  UndoGroup g(*this, text.empty() ? "Remove Expression" : "Change Expression");
  return mutateProperty(ref, [&text](Property& p) {
    if (p.expression == text) return false;
    // A first expression starts enabled. Changing the text of a disabled one leaves it disabled.
    if (p.expression.empty()) p.expressionEnabled = true;
    p.expression = text;
    return true;
  });
}

bool Document::setExpressionEnabled(const PropertyRef& ref, bool on) {
  UndoGroup g(*this, on ? "Enable Expression" : "Disable Expression");
  return mutateProperty(ref, [on](Property& p) {
    if (p.expressionEnabled == on) return false;
    p.expressionEnabled = on;
    return true;
  });
}

bool Document::addModifier(const PropertyRef& ref, std::string_view type) {
  if (isUnanimatableRef(ref) || isModifierParamKey(ref.match))
    return refuse(quotedName(project, ref) + " takes no modifier");
  const ModifierDef* def = findModifierDef(type);
  if (!def) return refuse("there is no modifier called \"" + std::string(type) + "\"");
  // Checked ahead of the mutation so that the refusal can carry a message. A property that is not
  // found passes this test and is left to mutateProperty.
  if (const Property* p = project.findProperty(ref); p && !modifierAppliesTo(type, *p))
    return refuse("the " + def->label + " modifier does not apply to " + quotedName(project, ref));
  UndoGroup g(*this, "Add " + def->label);
  return mutateProperty(ref, [&](Property& p) {
    // Repeated on the property actually being edited, before makeModifier builds from it.
    if (!modifierAppliesTo(type, p)) return false;
    Modifier m = makeModifier(type, p);
    if (type == "audioReactivity") {
      // The nearest sound-carrying layer below the property's layer.
      const CompData* c = project.findComp(ref.comp);
      // Layers further down have higher indexes, so for a layer at 2 the search begins at 3. A
      // negative index, for a layer that is not found, starts it at 0. If no layer has sound, the
      // setting keeps what makeModifier gave it.
      const int at = project.layerIndex(ref.comp, ref.layer);
      if (c)
        for (std::size_t i = at < 0 ? 0 : static_cast<std::size_t>(at) + 1; i < c->layers.size();
             ++i)
          if (project.hasAudio(c->layers[i])) {
            if (Property* s = m.setting("audio.layer")) s->value = Value{c->layers[i].id};
            break;
          }
    }
    p.modifiers.push_back(std::move(m));
    return true;
  });
}

bool Document::removeModifier(const PropertyRef& ref, std::size_t index) {
  // The index counts from 0 and the message from 1: index 2 is reported as modifier number 3.
  if (const Property* p = project.findProperty(ref); p && index >= p->modifiers.size())
    return refuse(quotedName(project, ref) + " has no modifier number " +
                  std::to_string(index + 1));
  UndoGroup g(*this, "Remove Modifier");
  return mutateProperty(ref, [index](Property& p) {
    // Erasing past the end would be undefined, so the bound is tested again on the property in
    // hand.
    if (index >= p.modifiers.size()) return false;
    p.modifiers.erase(p.modifiers.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  });
}

bool Document::setModifierEnabled(const PropertyRef& ref, std::size_t index, bool on) {
  UndoGroup g(*this, on ? "Enable Modifier" : "Disable Modifier");
  return mutateProperty(ref, [index, on](Property& p) {
    // A bad index and an unchanged state both return false, so neither counts as an edit.
    if (index >= p.modifiers.size() || p.modifiers[index].enabled == on) return false;
    p.modifiers[index].enabled = on;
    return true;
  });
}

bool Document::addOneFrame(const PropertyRef& ref, std::size_t index) {
  UndoGroup g(*this, "Add Frame");
  return mutateProperty(ref, [index](Property& p) {
    if (index >= p.modifiers.size() || p.modifiers[index].type != "oneFrame") return false;
    Modifier& m = p.modifiers[index];
    // The new entry takes the highest number plus one: entries 1, 2 and 5 lead to 6, and gaps are
    // not refilled. With no entries the first number is 1.
    std::int64_t n = 0;
    for (std::int64_t present : oneFrameIndices(m))
      n = std::max(n, present);
    // A file may hold the largest number already: no entry can follow it.
    if (n == std::numeric_limits<std::int64_t>::max()) return false;
    for (Property& s : oneFrameParams(n + 1, p))
      m.settings.push_back(std::move(s));
    return true;
  });
}

bool Document::removeOneFrame(const PropertyRef& ref, std::size_t index, int entry) {
  UndoGroup g(*this, "Remove Frame");
  return mutateProperty(ref, [index, entry](Property& p) {
    if (index >= p.modifiers.size() || p.modifiers[index].type != "oneFrame") return false;
    Modifier& m = p.modifiers[index];
    // The last entry is never removed: the modifier needs one.
    if (oneFrameIndices(m).size() < 2) return false;
    const std::size_t before = m.settings.size();
    // An entry may span several settings that share its number, and all of them go together.
    // Settings whose key does not parse as an entry stay, and the remaining entries keep their
    // numbers.
    std::erase_if(m.settings, [entry](const Property& s) {
      const auto key = parseOneFrameKey(s.match);
      return key && key->n == entry;
    });
    // An unchanged size means no setting had that number, so nothing is reported as changed.
    return m.settings.size() != before;
  });
}

} // namespace tarn::core
