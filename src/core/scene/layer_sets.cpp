/*
 * Copies parts of a project into records that stand on their own, leaving the project unchanged.
 * Both builders copy layers or effects first and then run every layer reference through a mapping
 * that turns ids left behind into 0. A layer set also follows source ids through nested
 * compositions to collect the items its layers need.
 */
#include "core/scene/layer_sets.h"

#include <algorithm>
#include <set>

#include "core/model/effect_def.h"

namespace tarn::core {
namespace {

using Mapping = std::function<ObjectId(ObjectId)>;

void remapList(std::vector<Property>& list, const Mapping& mapping) {
  for (Property& p : list) remapPropertyLayerRefs(p, mapping);
}

// Every layer reference of one layer: its link, parent and matte, and the
// layer-picking properties of its lists and effects.
void remapLayer(Layer& layer, const Mapping& mapping) {
  for (ObjectId* id : {&layer.link, &layer.parent, &layer.matte})
    if (*id != 0) *id = mapping(*id);
  remapList(layer.contents, mapping);
  remapList(layer.transform, mapping);
  remapList(layer.material, mapping);
  for (EffectInstance& e : layer.effects) remapList(e.params, mapping);
}

} // namespace

// A missing composition gives a shared empty list, so the returned reference is valid either way.
const std::vector<Layer>& LayerSet::layers() const {
  static const std::vector<Layer> none;
  const Item* item = findItem(comp);
  const CompData* data = item ? item->comp() : nullptr;
  return data ? data->layers : none;
}

ColorPreset makeColorPreset(const Layer& layer) {
  ColorPreset preset;
  if (layer.grade) {
    preset.grade = *layer.grade;
    preset.grade->input = "auto";
  }
  preset.effects = layer.effects;
  // A preset carries no layers, so every layer picked by an effect is cleared.
  const Mapping none = [](ObjectId) { return ObjectId(0); };
  for (EffectInstance& e : preset.effects) remapList(e.params, none);
  return preset;
}

LayerSet makeLayerSet(const Project& project, ObjectId compId, const std::vector<ObjectId>& layerIds) {
  LayerSet set;
  set.nextId = 1;
  const Item* source = project.findItem(compId);
  const CompData* data = source ? source->comp() : nullptr;
  if (!data) return set;

  const std::set<ObjectId> wanted(layerIds.begin(), layerIds.end());
  Item compItem;
  compItem.id = source->id;
  compItem.name = source->name;
  compItem.parent = 0;
  CompData copy = *data;
  copy.markers.clear();
  copy.layers.clear();
  std::set<ObjectId> chosen;
  for (const Layer& l : data->layers) {
    // Walking the composition keeps its layer order and drops repeats: asking for 7, 3, 7 where
    // the order is 3, 5, 7 gives 3, 7.
    if (!wanted.count(l.id) || chosen.count(l.id)) continue;
    copy.layers.push_back(l);
    chosen.insert(l.id);
  }
  // Runs after the choice is complete, because a layer may refer to one further down.
  const Mapping keepChosen = [&chosen](ObjectId id) { return chosen.count(id) ? id : ObjectId(0); };
  for (Layer& l : copy.layers) remapLayer(l, keepChosen);

  // The footage, solids and nested compositions reachable from the selection.
  std::vector<ObjectId> work;
  for (const Layer& l : copy.layers)
    if (l.source != 0) work.push_back(l.source);
  std::set<ObjectId> collected;
  while (!work.empty()) {
    const ObjectId id = work.back();
    work.pop_back();
    // Skipping collected ids ends the walk on shared or circular nesting. The composition itself
    // is skipped so its full form does not join the reduced copy.
    if (id == compId || collected.count(id)) continue;
    collected.insert(id);
    const Item* item = project.findItem(id);
    if (const CompData* nested = item ? item->comp() : nullptr) {
      for (const Layer& l : nested->layers)
        if (l.source != 0) work.push_back(l.source);
    }
  }

  compItem.data = std::move(copy);
  set.items.push_back(std::move(compItem));
  for (const Item& item : project.items) {
    // Folders are left behind, hence the cleared parent below.
    if (!collected.count(item.id) || std::holds_alternative<FolderData>(item.data)) continue;
    Item kept = item;
    kept.parent = 0;
    set.items.push_back(std::move(kept));
  }
  // Items and layers keep their ids, so numbering continues from the project's counter.
  set.nextId = project.nextId;
  set.revision = 0;
  set.comp = compId;
  return set;
}

std::vector<std::string> footagePaths(const std::vector<Item>& items) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const Item& item : items) {
    const FootageData* f = item.footage();
    if (f && seen.insert(f->path).second) paths.push_back(f->path);
  }
  return paths;
}

} // namespace tarn::core
