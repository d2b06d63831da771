#pragma once
// The selection commands over the parts alone: the selection part, the
// active composition from the time commands, the document's items and the
// linked-selection switch. The state owns one; the panels' tests make their
// own over loose parts.
#include "app/state/panel_context.h"

#include <vector>

namespace tarn::app {

class PartSelection final : public SelectionCommands {
public:
  PartSelection(const core::Document& doc, const TimeCommands& time, Selection& selection,
                const ViewOptions& view)
      : doc_(doc), time_(time), selection_(selection), view_(view) {}

  std::vector<core::ObjectId> selectedLayers() const override;
  bool isLayerSelected(core::ObjectId layer) const override;
  void selectLayer(core::ObjectId layer, bool toggle, bool range) override;
  void selectAllLayers() override;
  void clearLayerSelection() override;
  void selectLinkedLayers() override;
  std::vector<core::ObjectId> selectedItems() const override;
  bool isItemSelected(core::ObjectId item) const override;

private:
  const core::Document& doc_;
  const TimeCommands& time_;
  Selection& selection_;
  const ViewOptions& view_;
};

} // namespace tarn::app
