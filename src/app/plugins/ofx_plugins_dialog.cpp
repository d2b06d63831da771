/*
 * Lists the OFX plug-ins in a dialog and lets the usable ones be switched on and off. The rows are
 * made in the constructor, while the on or off state is read from the host at each paint and
 * click. paint() records a hit rectangle for each usable row it draws, and onMouseDown() finds the
 * clicked row through those, so a click acts on what the last paint showed.
 */
#include "app/plugins/ofx_plugins_dialog.h"

#include "plugins/ofx/registry.h"
#include "plugins/ofx/settings.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <memory>

namespace tarn::app {
namespace {

constexpr const char* kSeparator = "  \xC2\xB7  "; // two spaces, a middle dot, two spaces

std::string fileName(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

OfxPluginsDialog::Row ofxPluginRow(const ofx::PluginInfo& p) {
  OfxPluginsDialog::Row row;
  row.id = p.id;
  row.usable = p.error.empty() && !p.id.empty();
  // The first that isn't empty wins: label, id, then the binary's file name, so a plug-in with
  // neither label nor id still has a name to show.
  row.name = !p.label.empty() ? p.label : !p.id.empty() ? p.id : fileName(p.binary);
  if (!row.usable) {
    row.detail = "Can't be used: " + p.error;
    return row;
  }
  row.detail = (p.grouping.empty() ? p.id : p.grouping) + kSeparator + "v" +
               std::to_string(p.versionMajor) + "." + std::to_string(p.versionMinor);
  // A plug-in with both is shown as CUDA only.
  if (p.cuda)
    row.detail += std::string(kSeparator) + "GPU (CUDA)";
  else if (p.openCL)
    row.detail += std::string(kSeparator) + "GPU (OpenCL)";
  return row;
}

OfxPluginsDialog::OfxPluginsDialog() : PluginListDialog("OFX Plug-ins") {
  for (const ofx::PluginInfo& p : ofx::installedPlugins())
    rows_.push_back(ofxPluginRow(p));
  addTurnAllButtons();
  addDoneButton();
}

OfxPluginsDialog::~OfxPluginsDialog() = default;

void OfxPluginsDialog::setAll(bool on) {
  for (const Row& row : rows_)
    if (row.usable && ofx::isEnabled(row.id) != on) ofx::saveSettings(row.id, on);
}

void OfxPluginsDialog::layout() {
  layoutButtons();
}

void OfxPluginsDialog::paint(ui::Painter& painter) {
  paintFrame(painter, "Plug-ins found in the OFX folders. Turned-off ones leave the effects list "
                      "and aren't loaded");
  const ui::Theme& t = ui::theme();
  const gfx::Rect list = listRect();
  const float width = list.width();
  // Emptied first, as only the rows drawn below may take a click.
  hits_.clear();
  forVisibleRows(painter, [&](std::size_t i, float y) {
    const Row& row = rows_[i];
    // usable is tested first, so the host isn't asked about a row that may have no id.
    const bool on = row.usable && ofx::isEnabled(row.id);
    if (row.usable) {
      painter.drawCheckbox({list.left + 10, y + 14, list.left + 26, y + 30}, on, false);
      hits_.push_back({{list.left, y, list.right, y + kRowHeight}, i});
    }
    const std::uint32_t nameColour = on ? t.text : row.usable ? t.text2 : t.text3;
    // The text box runs from left + 38 to right - 10, width - 48 in all; shortening to width - 52
    // leaves 4 to spare.
    painter.drawText(ui::elideText(row.name, ui::font_role::Regular, width - 52),
                     {list.left + 38, y + 5, list.right - 10, y + 25}, ui::font_role::Regular,
                     nameColour);
    painter.drawText(ui::elideText(row.detail, ui::font_role::Small, width - 52),
                     {list.left + 38, y + 23, list.right - 10, y + 39}, ui::font_role::Small,
                     t.text3);
  });
  paintEmpty(painter, "No OFX plug-ins installed.");
}

bool OfxPluginsDialog::onMouseDown(const ui::MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  if (!listRect().contains(p)) return true; // a part of a row outside the list is no switch
  for (const Hit& hit : hits_) {
    if (!hit.rect.contains(p)) continue;
    const std::string& id = rows_[hit.row].id;
    ofx::saveSettings(id, !ofx::isEnabled(id));
    break;
  }
  return true;
}

} // namespace tarn::app
