/*
 * Turns the host's bundle list into sorted rows of text, and turns clicks on those rows into
 * enable, disable and uninstall calls. The rows are built once, in the constructor, while the
 * enabled and uninstalled states are asked from qlx during painting. Painting also records the
 * click targets, each with an index into rows_, so onMouseDown answers for what was last drawn.
 * Uninstalling waits for a confirmation whose callback works on copies and doesn't touch the
 * dialog.
 */
#include "app/plugins/plugins_dialog.h"
#include "app/state/window_services.h"

#include "platform/folders.h"
#include "platform/log.h"
#include "platform/window.h"
#include "plugins/qlx/bundle.h"
#include "plugins/qlx/packages.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/settings.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <memory>

namespace tarn::app {
namespace {

constexpr float kInstallGap = 8;
// The right part of a row is never its switch, so a click beside the
// Uninstall button cannot turn the bundle off by accident.
constexpr float kRightMargin = 90;
constexpr const char* kSeparator = "  \xC2\xB7  "; // two spaces, a middle dot, two spaces

std::string counted(std::size_t count, const char* noun) {
  // 0 gives "0 effects" and 1 gives "1 effect"; the noun has to be one that takes a plain s.
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

} // namespace

PluginsDialog::Row pluginRow(const qlx::BundleInfo& b) {
  PluginsDialog::Row row;
  row.id = b.key;
  row.usable = b.error.empty();
  row.removable = b.removable;
  row.name = b.name.empty() ? b.key : b.name;
  if (!row.usable) {
    // The error takes the whole detail line, so vendor, version, counts and signer are left out
    // for an unusable bundle.
    row.detail = "Can't be used: " + b.error;
    return row;
  }
  // Vendor and version end with a separator because one of the two branches below always adds text
  // after them. The development or signer part comes last, so it brings its own in front. Vendor
  // V, version 1.2 and 3 effects read "V · v1.2 · 3 effects".
  if (!b.vendor.empty()) row.detail += b.vendor + kSeparator;
  if (!b.version.empty()) row.detail += "v" + b.version + kSeparator;
  if (b.loaded) {
    row.detail += counted(b.effects.size(), "effect");
    if (!b.modifiers.empty()) row.detail += ", " + counted(b.modifiers.size(), "modifier");
  } else {
    row.detail += "loads when turned on";
  }
  if (b.inDevelopment)
    row.detail += std::string(kSeparator) + "in development";
  else if (!b.signer.empty())
    row.detail += std::string(kSeparator) + "signed by " + b.signer;
  return row;
}

std::vector<PluginsDialog::Row> pluginRows(const std::vector<qlx::BundleInfo>& bundles) {
  std::vector<PluginsDialog::Row> rows_;
  for (const qlx::BundleInfo& b : bundles)
    if (!b.key.empty()) rows_.push_back(pluginRow(b));
  // std::sort isn't stable, so bundles with equal names may come in either order.
  std::sort(
      rows_.begin(), rows_.end(),
      [](const PluginsDialog::Row& a, const PluginsDialog::Row& b) { return a.name < b.name; });
  return rows_;
}

PluginsDialog::PluginsDialog(PanelContext context)
    : PluginListDialog("Plug-ins"), rows_(pluginRows(qlx::installedBundles())), context_(context) {
  addTurnAllButtons();
  install_ = addButton(
      "Install\u2026", [this] { chooseInstall(); }, ui::ButtonStyle::Secondary);
  addDoneButton();
}

PluginsDialog::~PluginsDialog() = default;

void PluginsDialog::setAll(bool on) {
  // Unusable rows are passed over, as they show no switch, and so are rows already in the wanted
  // state.
  for (const Row& row : rows_)
    if (row.usable && qlx::isEnabled(row.id) != on) qlx::setEnabled(row.id, on);
}

void PluginsDialog::uninstall(const Row& row) {
  uninstallPlugin(context_, row);
}

void uninstallPlugin(const PanelContext& context, const PluginsDialog::Row& row) {
  // An empty result means success. Otherwise its text goes to the status line and the mark below
  // isn't set, so the row keeps its Uninstall button for another try.
  const std::string failure = qlx::uninstallPackage(platform::appDataDir() + "Plug-ins", row.id);
  if (!failure.empty()) {
    context.status().setStatus(failure);
    return;
  }
  // The row itself stays in rows_; the next paint finds the mark and draws it without switch or
  // button.
  qlx::markUninstalled(row.id);
  platform::log("plug-in uninstalled: " + row.id);
  context.status().setStatus(row.name + " uninstalled - gone after a restart");
}

void PluginsDialog::chooseInstall() {
  close();
  context_.fileDialogs().showOpenFileDialog(14, false, {platform::FileFilter{"Tarn Orrery plug-ins", "qlx"}});
}

void PluginsDialog::layout() {
  // Has to run first, because Install is placed from the left and top edges of Done.
  layoutButtons();
  const gfx::Rect c = contentRect();
  const float x = done_->bounds.left - kInstallGap;
  install_->setBounds({x - install_->preferredWidth(), done_->bounds.top, x, c.bottom});
}

void PluginsDialog::paint(ui::Painter& painter) {
  paintFrame(painter, "Installed plug-ins (.qlx). Turned-off ones leave the effects and modifier "
                      "lists and aren't loaded");
  const ui::Theme& t = ui::theme();
  const gfx::Rect list = listRect();
  const float width = list.width();
  // Rebuilt on each paint so that the targets follow the scroll offset and the states being drawn.
  hits_.clear();
  uninstallHits_.clear();
  forVisibleRows(painter, [&](std::size_t i, float y) {
    const Row& row = rows_[i];
    const bool gone = qlx::isUninstalled(row.id);
    const bool on = row.usable && !gone && qlx::isEnabled(row.id);
    if (row.usable && !gone) {
      painter.drawCheckbox({list.left + 10, y + 14, list.left + 26, y + 30}, on, false);
      // The target ends 90 before the list's right edge and the Uninstall button starts 88 before
      // it, so the two don't overlap.
      hits_.push_back({{list.left, y, list.right - kRightMargin, y + kRowHeight}, i});
    }
    // Text starts 38 in, so this width ends it 10 before the right edge. With a button, width -
    // 138 ends it 100 before the edge, 12 short of the button.
    float textWidth = width - 48;
    if (row.removable && !gone) {
      const gfx::Rect button{list.right - 88, y + 10, list.right - 8, y + 34};
      painter.fillRoundRect(button, 6, t.control);
      painter.drawText("Uninstall", button, ui::font_role::Small, t.text2, ui::Align::Center);
      uninstallHits_.push_back({button, i});
      textWidth = width - 138;
    }
    const std::uint32_t nameColour = !row.usable || gone ? t.text3 : on ? t.text : t.text2;
    painter.drawText(ui::elideText(row.name, ui::font_role::Regular, textWidth),
                     {list.left + 38, y + 5, list.left + 38 + textWidth, y + 25},
                     ui::font_role::Regular, nameColour);
    painter.drawText(ui::elideText(gone ? "Uninstalled - gone after a restart" : row.detail,
                                   ui::font_role::Small, textWidth),
                     {list.left + 38, y + 23, list.left + 38 + textWidth, y + 39},
                     ui::font_role::Small, t.text3);
  });
  paintEmpty(painter, "No plug-ins installed. Double-click a .qlx file to install one.");
}

bool PluginsDialog::onMouseDown(const ui::MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  if (!listRect().contains(p)) return true; // a part of a row outside the list is no switch
  for (const Hit& hit : uninstallHits_) {
    if (!hit.rect.contains(p)) continue;
    // Copied, not referenced, because rows_ goes away with the dialog and the confirmation may
    // still be open then. The callback captures context_ by value for the same reason.
    const Row row = rows_[hit.row];
    // Without a window nobody confirms, and nothing is uninstalled.
    context_.services().confirmAction(
        "Uninstall " + row.name + "?",
        {"Its effects and modifiers leave the lists now; it's gone after a restart.",
         "Projects using it keep its effects with their settings, in case you install it "
         "again."},
        "Uninstall", [context = context_, row] { uninstallPlugin(context, row); });
    return true;
  }
  for (const Hit& hit : hits_) {
    if (!hit.rect.contains(p)) continue;
    const std::string& id = rows_[hit.row].id;
    // Asks the host for the present state instead of relying on the last paint, so the click flips
    // what the host holds now.
    qlx::setEnabled(id, !qlx::isEnabled(id));
    break;
  }
  return true;
}

} // namespace tarn::app
