#pragma once
// "OFX Plug-ins": every OpenFX plug-in described at start-up, what it is or
// why it cannot be used, and a switch for each usable one. The turned-off
// set is the host's; every paint asks it afresh and every switch saves it.
#include "app/plugins/plugin_list_dialog.h"

#include <cstddef>
#include <string>
#include <utility>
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

  // The plug-ins listed, and the usable rows' switches the last paint drew.
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<Hit>& hits() const { return hits_; }
  // Lists these rows in place of the host's, as a refresh would.
  void showRows(std::vector<Row> rows) { rows_ = std::move(rows); }

private:
  std::vector<Row> rows_;
  std::vector<Hit> hits_;

  std::size_t rowCount() const override { return rows_.size(); }
};

// The row the dialog shows for a described plug-in.
OfxPluginsDialog::Row ofxPluginRow(const ofx::PluginInfo& plugin);

} // namespace tarn::app
