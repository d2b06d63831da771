#pragma once
// The commands that put new things into the active composition and the
// project: effects (after the test that refuses one its layer cannot carry),
// every kind of new layer, new compositions, markers at the playhead and the
// menus offering them. Built over the document, the parts it changes and
// the commands it follows with; the state owns one, the panels' tests make
// their own over loose parts.
#include "app/state/panel_context.h"
#include "app/state/viewer_commands.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::app {

class LayerCreation final : public LayerCommands {
public:
  // What the creation commands change and read.
  struct Parts {
    core::Document& doc;
    Navigation& navigation;
    Selection& selection;
    ViewerTools& viewerTools;
    Dialogs& dialogs;
    const Preferences& preferences;
    Marks& marks;
  };
  // What they hand on to: the status line and the window, the time, the
  // selection clicks, the viewer's edit targets and mask drawing, and the
  // open-file dialog.
  struct Followers {
    StatusCommands& status;
    TimeCommands& time;
    SelectionCommands& selecting;
    ViewerToolCommands& viewerTools;
    FileDialogCommands& fileDialogs;
  };
  LayerCreation(const Parts& parts, const Followers& followers) : parts_(parts), next_(followers) {}

  // ---- effects ----
  void addEffect(const std::string& effect) override;
  void addEffectToLayer(core::ObjectId layer, const std::string& effect) override;
  // False with the reason in the status line; may switch the layer to 3D.
  bool checkEffectApplies(core::ObjectId layer, const std::string& effect);
  // The rig's first hint, shown when a rig is added.
  void showRigHelp();

  // ---- new layers ----
  void addAdjustmentLayer() override;
  void addCamera() override;
  void addLight() override;
  void addNull() override;
  void addParticles() override;
  void addSolid() override;
  void addTextLayer(bool typeText) override;
  void addTextLayerAt(core::Vec2 point);
  void addShapeLayerCentred(core::LayerKind kind) override;
  void addShapeLayer(core::LayerKind kind, core::Vec2 centre, core::Vec2 size);
  void addPolyline(const core::Path& path) override;
  void addPolyline3D(const core::Path& path) override;
  void addPrimitive(std::int32_t index);
  // Asks for a model file; its answer comes back through the dialog results.
  void chooseModelFile();

  // ---- compositions, markers and menus ----
  void newComp() override;
  void addMarkerAtPlayhead() override;
  std::vector<ui::MenuItem> newLayerItems() override;
  std::vector<ui::MenuItem> primitiveItems() override;

private:
  // What follows an effect added to a layer: the notice, the panel, the
  // edit target and the effect's own start.
  void afterEffectAdded(core::ObjectId layer, core::ObjectId id, const std::string& effect);
  // Adds the effect inside one "Add Effect" step that also holds a 3D switch
  // the test made; 0 when refused or not added.
  core::ObjectId addCheckedEffect(core::ObjectId layer, const std::string& effect);
  void selectNew(core::ObjectId id, bool list);
  core::ObjectId activeComp() const { return parts_.navigation.activeComp(); }

  Parts parts_;
  Followers next_;
};

// 1 plus the number of layers of that kind in the composition.
std::int64_t nextLayerNumber(const core::CompData& comp, core::LayerKind kind);

} // namespace tarn::app
