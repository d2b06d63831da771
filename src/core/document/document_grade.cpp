// Colour grades of layers and the application of colour presets.
#include "core/document/document.h"

#include "core/model/grade_select.h"

#include <algorithm>

namespace tarn::core {

namespace {

// Ids are left out because applyColorPreset gives its copies new ones. Comparing them would add
// the same effects again each time a preset is applied.
bool sameButId(const EffectInstance& a, const EffectInstance& b) {
  return a.effect == b.effect && a.name == b.name && a.enabled == b.enabled && a.params == b.params &&
         a.label == b.label;
}

} // namespace

int Document::changeGrade(ObjectId comp, const std::vector<ObjectId>& layers,
                          const std::function<void(grade::Grade&)>& edit, std::string name) {
  UndoGroup g(*this, std::move(name));
  int count = 0;
  for (ObjectId id : layers) {
    const Layer* l = project.findLayer(comp, id);
    if (!l || !isGradable(project, *l)) continue;
    // A layer without a grade is edited from the default one. If the edit leaves that default as
    // it was, no grade is stored and the layer is not counted.
    const grade::Grade current = l->grade.value_or(grade::Grade{});
    grade::Grade edited = current;
    edit(edited);
    if (edited == current) continue;
    // The edited grade differs from the layer's, so an accepted edit is a
    // recorded change.
    if (mutateLayer(comp, id, [&edited](Layer& x) {
          x.grade = edited;
          return true;
        }))
      ++count;
  }
  return count;
}

int Document::applyColorPreset(ObjectId comp, const std::vector<ObjectId>& layers, const ColorPreset& preset) {
  UndoGroup g(*this, "Apply CC");
  int count = 0;
  for (ObjectId id : layers) {
    const Layer* l = project.findLayer(comp, id);
    if (!l || !isGradable(project, *l)) continue;
    std::vector<EffectInstance> added;
    for (const EffectInstance& e : preset.effects) {
      // Only the layer's existing effects are compared, so two equal effects inside the preset are
      // both added.
      const bool present = std::any_of(l->effects.begin(), l->effects.end(),
                                       [&e](const EffectInstance& have) { return sameButId(have, e); });
      if (present) continue;
      EffectInstance copy = e;
      copy.id = project.takeId();
      added.push_back(std::move(copy));
    }
    mutateLayer(comp, id, [&](Layer& x) {
      // The input names the footage's own encoding: a preset never changes it.
      const std::string input = x.grade ? x.grade->input : std::string("auto");
      // A preset without a grade resets the layer to the default grade, apart from the input.
      grade::Grade next = preset.grade.value_or(grade::Grade{});
      next.input = input;
      x.grade = std::move(next);
      for (const EffectInstance& e : added) x.effects.push_back(e);
      return true;
    });
    // Counts the gradable layers visited, including those that already matched the preset.
    ++count;
  }
  return count;
}

} // namespace tarn::core
