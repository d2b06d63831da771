// Character style runs and text animators of text layers.
#include "core/document/document.h"
#include "core/base/property_keys.h"
#include "core/model/text_style.h"

#include <algorithm>
#include <limits>

namespace tarn::core {

namespace {

// The longest text the layer's `text.source` holds, keys included.
std::size_t textLength(const Layer& l) {
  // Lengths are in bytes of the std::string, so style runs and ranges measured against them count
  // bytes too. A missing property gives 0.
  const Property* p = l.contentProperty(keys::textSource);
  if (!p) return 0;
  std::size_t n = 0;
  if (const auto* s = std::get_if<std::string>(&p->value)) n = s->size();
  // A key can hold a longer text than the static value, and styles must be able to reach the end
  // of the longest one.
  for (const Keyframe& k : p->keys)
    if (const auto* s = std::get_if<std::string>(&k.v)) n = std::max(n, s->size());
  return n;
}

const Layer* textLayer(const Project& p, ObjectId comp, ObjectId layer) {
  const Layer* l = p.findLayer(comp, layer);
  return l && l->kind == LayerKind::Text ? l : nullptr;
}

} // namespace

// Works on a copy of the runs and stores it only if the edit changed something. An empty `ranges`
// means the whole text. False means there is no such text layer, nothing changed, or the layer
// edit was not accepted.
bool Document::changeCharStyle(ObjectId comp, ObjectId layer,
                               const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                               const std::function<void(CharStyle&)>& edit, std::string name) {
  const Layer* l = textLayer(project, comp, layer);
  if (!l) return false;
  const std::size_t length = textLength(*l);
  std::vector<StyleRun> runs = l->charStyles;
  if (ranges.empty()) {
    editCharStyles(runs, 0, length, edit);
  } else {
    // Both ends are cut to the text length while still 64-bit, before the narrowing cast. With a
    // length of 10, the range 4 to 99 becomes 4 to 10.
    for (const auto& [begin, end] : ranges)
      editCharStyles(runs, static_cast<std::size_t>(std::min<std::uint64_t>(begin, length)),
                     static_cast<std::size_t>(std::min<std::uint64_t>(end, length)), edit);
  }
  // Compared before the undo group opens, so an edit without effect opens none.
  if (runs == l->charStyles) return false;
  UndoGroup g(*this, std::move(name));
  return mutateLayer(comp, layer, [&runs](Layer& x) {
    x.charStyles = std::move(runs);
    return true;
  });
}

bool Document::setCharStyles(ObjectId comp, ObjectId layer, std::vector<StyleRun> runs, std::string name) {
  const Layer* l = textLayer(project, comp, layer);
  if (!l) return false;
  // The limit is the largest size_t, so the runs are not cut to the current text length. This runs
  // before the comparison, which must see the list as it would be stored.
  truncateStyleRuns(runs, std::numeric_limits<std::size_t>::max());
  if (runs == l->charStyles) return false;
  UndoGroup g(*this, std::move(name));
  return mutateLayer(comp, layer, [&runs](Layer& x) {
    x.charStyles = std::move(runs);
    return true;
  });
}

// One undo group spans all the layers. Ids that are not text layers are skipped, and the result
// counts the layers really changed.
int Document::changeTextAnimator(ObjectId comp, const std::vector<ObjectId>& layers,
                                 const std::function<void(qta::Setup&)>& edit, std::string name) {
  UndoGroup g(*this, std::move(name));
  int count = 0;
  for (ObjectId id : layers) {
    const Layer* l = textLayer(project, comp, id);
    if (!l) continue;
    const qta::Setup current = qta::setupOf(*l);
    qta::Setup edited = current;
    edit(edited);
    if (edited == current) continue;
    // The setup differs, so an accepted edit is a recorded change.
    if (mutateLayer(comp, id, [&edited](Layer& x) {
          x.textAnimator = edited;
          return true;
        }))
      ++count;
  }
  return count;
}

// Returns how many of the ids are text layers, not how many changed. With three text layers, one
// of which already has this setup, the result is 3 although two are written.
int Document::applyTextAnimator(ObjectId comp, const std::vector<ObjectId>& layers, const qta::Setup& setup) {
  const int texts = static_cast<int>(
      std::count_if(layers.begin(), layers.end(), [&](ObjectId id) { return textLayer(project, comp, id); }));
  changeTextAnimator(comp, layers, [&setup](qta::Setup& s) { s = setup; }, "Apply Text Animator");
  return texts;
}

int Document::removeTextAnimator(ObjectId comp, const std::vector<ObjectId>& layers) {
  UndoGroup g(*this, "Remove Text Animator");
  int count = 0;
  for (ObjectId id : layers) {
    const Layer* l = textLayer(project, comp, id);
    // Layers without an animator are passed over, so they do not add to the count.
    if (!l || !l->textAnimator) continue;
    if (mutateLayer(comp, id, [](Layer& x) {
          x.textAnimator.reset();
          return true;
        }))
      ++count;
  }
  return count;
}

} // namespace tarn::core
