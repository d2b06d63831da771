#pragma once
// "OFX Plug-ins": every OpenFX plug-in described at start-up, what it is or
// why it cannot be used, and a switch for each usable one. The turned-off
// set is the host's; every paint asks it afresh and every switch saves it.
#include "app/plugins/plugin_list_dialog.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarn::ofx {
struct PluginInfo;
}

namespace tarn::app {

class OfxPluginsDialog : public PluginListDialog {
public:
  struct Row {
    std::string id;     // the key it is turned on and off by
    std::string name;   // first line
    std::string detail; // second line
    bool usable = false;
  };
  struct Hit {
    gfx::Rect rect;
    std::size_t row = 0;
  };

  OfxPluginsDialog();
  ~OfxPluginsDialog() override;

  // Saves once per plug-in whose state changes.
  void setAll(bool on) override;

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onMouseDown(const ui::MouseEvent& m) override;

  std::vector<Row> rows;
  std::vector<Hit> hits; // the usable rows drawn by the last paint

private:
  std::size_t rowCount() const override { return rows.size(); }
};

// The row the dialog shows for a described plug-in.
OfxPluginsDialog::Row ofxPluginRow(const ofx::PluginInfo& plugin);

} // namespace tarn::app
