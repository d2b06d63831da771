#pragma once
// "Plug-ins": the native plug-in bundles found at start-up, what each brings
// or why it cannot be used, a switch for each usable one, Uninstall for an
// installed package and Install… for a new one. The turned-off and
// uninstalled sets are the host's; every paint asks it afresh.
#include "app/plugins/plugin_list_dialog.h"
#include "app/state/panel_context.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarn::qlx {
struct BundleInfo;
}

namespace tarn::app {


class PluginsDialog : public PluginListDialog {
public:
  struct Row {
    std::string id;     // the key it is turned on and off and uninstalled by
    std::string name;   // first line
    std::string detail; // second line
    bool usable = false;
    bool removable = false; // an installed package, not a bundle in development
  };
  struct Hit {
    gfx::Rect rect;
    std::size_t row = 0;
  };

  explicit PluginsDialog(PanelContext context);
  ~PluginsDialog() override;

  // Saves once per bundle whose state changes.
  void setAll(bool on) override;
  // The confirmed removal of an installed package.
  void uninstall(const Row& row);

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onMouseDown(const ui::MouseEvent& m) override;

  // The bundles listed, and the switches and Uninstall buttons the last
  // paint drew.
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<Hit>& hits() const { return hits_; }
  const std::vector<Hit>& uninstallHits() const { return uninstallHits_; }
  ui::Button* installButton() const { return install_; }

private:
  std::vector<Row> rows_;
  std::vector<Hit> hits_;
  std::vector<Hit> uninstallHits_;
  PanelContext context_;
  ui::Button* install_ = nullptr;

  std::size_t rowCount() const override { return rows_.size(); }
  void chooseInstall();
};

// The row the dialog shows for a bundle (its key must not be empty).
PluginsDialog::Row pluginRow(const qlx::BundleInfo& bundle);
// Removes the row's installed package and marks it uninstalled, or shows why
// it could not. Needs no dialog: the confirmation may outlive it.
void uninstallPlugin(const PanelContext& context, const PluginsDialog::Row& row);
// The rows for the host's bundles: those without a key left out, sorted by
// name in byte order.
std::vector<PluginsDialog::Row> pluginRows(const std::vector<qlx::BundleInfo>& bundles);

} // namespace tarn::app
