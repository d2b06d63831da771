#pragma once
// The commands that change layers of the active composition as a whole
// (delete, duplicate, split, trim, pre-compose, dissolve, the ripple cut),
// delete project items, and move between opened compositions. Built over
// the document and the parts they change; the state owns one, the panels'
// tests make their own over loose parts.
#include "app/state/panel_context.h"

#include <vector>

namespace tarn::app {

class LayerEdits final : public EditCommands, public NavigationCommands {
public:
  // What the edits change and read.
  struct Parts {
    core::Document& doc;
    Navigation& navigation;
    Selection& selection;
    Playback& playback;
    const ViewOptions& viewOptions;
    Marks& marks;
  };
  // What they hand on to: the status line, the time and the selection
  // clicks.
  struct Followers {
    StatusCommands& status;
    TimeCommands& time;
    SelectionCommands& selecting;
  };
  LayerEdits(const Parts& parts, const Followers& followers) : parts_(parts), next_(followers) {}

  // ---- layers and items ----
  void deleteItem(core::ObjectId item) override;
  void deleteItems(const std::vector<core::ObjectId>& items) override;
  void deleteSelectedLayers() override;
  void duplicateSelectedLayers() override;
  void splitSelectedLayers() override;
  void trimToPlayhead(bool in) override;
  void precomposeSelected() override;
  // Puts the selected pre-composition layer's layers in its place.
  void dissolveSelectedPrecomp();

  // ---- the ripple cut ----
  void setRippleCut(bool on) override;
  bool rippleCutting() const override { return rippleCutOn_; }
  void rippleDelete(core::ObjectId layer) override;

  // ---- opened compositions ----
  void openComp(core::ObjectId comp, bool navigate, core::Time time) override;
  void closeComp(core::ObjectId comp) override;
  void goBack() override;

private:
  core::ObjectId activeComp() const { return parts_.navigation.activeComp(); }

  Parts parts_;
  Followers next_;
  bool rippleCutOn_ = false;
};

} // namespace tarn::app
