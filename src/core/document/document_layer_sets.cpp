// Inserting a saved layer set: its items become project items (footage
// already present is reused), its layers get new ids and follow the size of
// the composition they land in.
#include "core/document/document.h"
#include "core/document/layer_edits.h"

#include <algorithm>
#include <unordered_map>

namespace tarn::core {

// Copies a saved layer set into a composition as one undo group. Items come first: footage with a
// path the project already has is reused, the rest is copied under new ids, and itemMap records
// old id to new id. The layers are then copied, pointed at the mapped items, shifted for the new
// size and inserted in order. An unknown target or an empty set returns an empty list.
std::vector<ObjectId> Document::insertLayerSet(ObjectId compId, const LayerSet& set, int index) {
  const CompData* target = project.findComp(compId);
  const Item* setItem = set.findItem(set.comp);
  const CompData* setComp = setItem ? setItem->comp() : nullptr;
  if (!target || !setComp || setComp->layers.empty()) return {};
  UndoGroup g(*this, setComp->layers.size() == 1 ? "Add Saved Layer" : "Add Saved Layers");

  std::unordered_map<ObjectId, ObjectId> itemMap;
  std::vector<Item> added;
  const auto nameTaken = [&](const std::string& name) {
    const auto same = [&name](const Item& i) { return i.comp() && i.name == name; };
    return std::any_of(project.items.begin(), project.items.end(), same) ||
           std::any_of(added.begin(), added.end(), same);
  };
  for (const Item& item : set.items) {
    // The set's own composition is only a container: its layers go straight into the target.
    if (item.id == set.comp) continue;
    if (const FootageData* f = item.footage()) {
      const auto found = std::find_if(project.items.begin(), project.items.end(), [f](const Item& i) {
        return i.footage() && i.footage()->path == f->path;
      });
      if (found != project.items.end()) {
        itemMap[item.id] = found->id;
        continue;
      }
    }
    Item copy = item;
    copy.id = project.takeId();
    copy.parent = 0;
    // Names already given to copies count too. With "Intro" and "Intro 2" taken, the copy becomes
    // "Intro 3".
    if (copy.comp() && nameTaken(copy.name))
      for (std::int64_t n = 2;; ++n) {
        std::string candidate = item.name + " " + std::to_string(n);
        if (!nameTaken(candidate)) {
          copy.name = std::move(candidate);
          break;
        }
      }
    itemMap[item.id] = copy.id;
    added.push_back(std::move(copy));
  }

  const auto mapSource = [&itemMap](Layer& l) {
    if (l.source == 0) return;
    const auto it = itemMap.find(l.source);
    // A source with no mapped item becomes 0, so no id from the set leaks into the project.
    l.source = it == itemMap.end() ? 0 : it->second;
  };
  const auto keepNone = [](ObjectId) { return false; };
  // Runs after the loop above, since a nested composition may refer to an item that comes later in
  // the set.
  for (Item& item : added)
    if (CompData* c = item.comp()) {
      remapCopies(project, c->layers, keepNone);
      for (Layer& l : c->layers) mapSource(l);
    }
  for (Item& item : added) addItem(std::move(item));

  std::vector<Layer> layers = setComp->layers;
  remapCopies(project, layers, keepNone);
  // Adding items may have moved the project's list, so the old pointer can't be used.
  target = project.findComp(compId);
  const Vec2 fromSize{static_cast<double>(setComp->width), static_cast<double>(setComp->height)};
  const Vec2 toSize{static_cast<double>(target->width), static_cast<double>(target->height)};
  for (Layer& l : layers) {
    mapSource(l);
    shiftLayerForResize(l, fromSize, toSize);
  }

  int at = std::clamp(index, 0, static_cast<int>(target->layers.size()));
  std::vector<ObjectId> ids;
  for (Layer& l : layers) {
    const ObjectId id = insertLayer(compId, std::move(l), at++);
    if (id != 0) ids.push_back(id);
  }
  return ids;
}

} // namespace tarn::core
