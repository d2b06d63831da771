/*
 * Answers selection queries and carries out selection commands by pairing the selection with the
 * composition that is active at the time of the call. Nothing is cached here, so a change of
 * composition takes effect at the next call. Commands that need a composition do nothing without
 * one.
 */
#include "app/state/part_selection.h"

namespace tarn::app {

std::vector<core::ObjectId> PartSelection::selectedLayers() const {
  // The pointer goes on untested, so layersIn must cope with no active composition.
  return selection_.layersIn(time_.activeCompData());
}

bool PartSelection::isLayerSelected(core::ObjectId layer) const {
  return selection_.isLayerSelected(layer);
}

void PartSelection::selectLayer(core::ObjectId layer, bool toggle, bool range) {
  if (const core::CompData* comp = time_.activeCompData())
    selection_.click(*comp, layer, toggle, range, view_.linkedSelection());
}

void PartSelection::selectLinkedLayers() {
  if (!view_.linkedSelection()) return;
  if (const core::CompData* comp = time_.activeCompData()) selection_.addLinked(*comp);
}

void PartSelection::selectAllLayers() {
  if (const core::CompData* comp = time_.activeCompData()) selection_.selectAll(*comp);
}

void PartSelection::clearLayerSelection() {
  selection_.clearLayers();
}

std::vector<core::ObjectId> PartSelection::selectedItems() const {
  return selection_.itemsIn(doc_.project);
}

bool PartSelection::isItemSelected(core::ObjectId item) const {
  return selection_.isItemSelected(item);
}

} // namespace tarn::app
