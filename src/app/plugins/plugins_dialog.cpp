#include "app/plugins/plugins_dialog.h"

#include "app/state/app_state.h"
#include "gfx/canvas.h"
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

constexpr float kRowHeight = 44;
constexpr float kWheelStep = 40;
constexpr float kButtonHeight = 32;
constexpr float kDoneWidth = 96;
constexpr float kButtonGap = 6;
constexpr float kInstallGap = 8;
// The right part of a row is never its switch, so a click beside the
// Uninstall button cannot turn the bundle off by accident.
constexpr float kRightMargin = 90;
constexpr const char* kSeparator = "  \xC2\xB7  "; // two spaces, a middle dot, two spaces

std::string counted(std::size_t count, const char* noun) {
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
    row.detail = "Can't be used: " + b.error;
    return row;
  }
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
  std::vector<PluginsDialog::Row> rows;
  for (const qlx::BundleInfo& b : bundles)
    if (!b.key.empty()) rows.push_back(pluginRow(b));
  std::sort(rows.begin(), rows.end(), [](const PluginsDialog::Row& a, const PluginsDialog::Row& b) {
    return a.name < b.name;
  });
  return rows;
}

PluginsDialog::PluginsDialog(AppState& state)
    : ui::Dialog("Plug-ins", 560, 560), rows(pluginRows(qlx::installedBundles())), appState(state) {
  const auto add = [this](const char* label, std::function<void()> action, ui::ButtonStyle style) {
    auto button = std::make_unique<ui::Button>(label, std::move(action), style);
    ui::Button* raw = button.get();
    addChild(std::move(button));
    return raw;
  };
  turnAllOn = add(
      "Turn All On", [this] { setAll(true); }, ui::ButtonStyle::Ghost);
  turnAllOff = add(
      "Turn All Off", [this] { setAll(false); }, ui::ButtonStyle::Ghost);
  install = add(
      "Install\u2026", [this] { chooseInstall(); }, ui::ButtonStyle::Secondary);
  done = add(
      "Done", [this] { close(); }, ui::ButtonStyle::Primary);
}

PluginsDialog::~PluginsDialog() = default;

void PluginsDialog::setAll(bool on) {
  for (const Row& row : rows)
    if (row.usable && qlx::isEnabled(row.id) != on) qlx::setEnabled(row.id, on);
}

gfx::Rect PluginsDialog::listRect() const {
  const gfx::Rect c = contentRect();
  return {c.left - 8, c.top + 44, c.right + 8, c.bottom - 48};
}

float PluginsDialog::maxScroll() const {
  return std::max(0.0f, kRowHeight * static_cast<float>(rows.size()) - listRect().height());
}

void PluginsDialog::uninstall(const Row& row) {
  uninstallPlugin(appState, row);
}

void uninstallPlugin(AppState& state, const PluginsDialog::Row& row) {
  const std::string failure = qlx::uninstallPackage(platform::appDataDir() + "Plug-ins", row.id);
  if (!failure.empty()) {
    state.setStatus(failure);
    return;
  }
  qlx::markUninstalled(row.id);
  platform::log("plug-in uninstalled: " + row.id);
  state.setStatus(row.name + " uninstalled - gone after a restart");
}

void PluginsDialog::chooseInstall() {
  close();
  appState.showOpenFileDialog(14, false, {platform::FileFilter{"Tarn Orrery plug-ins", "qlx"}});
}

void PluginsDialog::layout() {
  const gfx::Rect c = contentRect();
  const float top = c.bottom - kButtonHeight;
  done->setBounds({c.right - kDoneWidth, top, c.right, c.bottom});
  const float x = done->bounds.left - kInstallGap;
  install->setBounds({x - install->preferredWidth(), top, x, c.bottom});
  turnAllOn->setBounds({c.left, top, c.left + turnAllOn->preferredWidth(), c.bottom});
  const float off = turnAllOn->bounds.right + kButtonGap;
  turnAllOff->setBounds({off, top, off + turnAllOff->preferredWidth(), c.bottom});
}

void PluginsDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  painter.drawText("Installed plug-ins (.qlx). Turned-off ones leave the effects and modifier "
                   "lists and aren't loaded",
                   {c.left, c.top, c.right, c.top + 18}, ui::font_role::Small, t.text3);
  painter.drawText("at the next start; effects already in a project keep working until then.",
                   {c.left, c.top + 18, c.right, c.top + 36}, ui::font_role::Small, t.text3);

  const gfx::Rect list = listRect();
  const float width = list.width();
  painter.fillRect({list.left, list.top - 1, list.right, list.top}, t.hairline);
  painter.fillRect({list.left, list.bottom, list.right, list.bottom + 1}, t.hairline);
  scroll = std::clamp(scroll, 0.0f, maxScroll());
  hits.clear();
  uninstallHits.clear();
  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  canvas.clipRect(list, true);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float y = list.top - scroll + kRowHeight * static_cast<float>(i);
    if (y + kRowHeight < list.top || y > list.bottom) continue;
    const Row& row = rows[i];
    const bool gone = qlx::isUninstalled(row.id);
    const bool on = row.usable && !gone && qlx::isEnabled(row.id);
    if (row.usable && !gone) {
      painter.drawCheckbox({list.left + 10, y + 14, list.left + 26, y + 30}, on, false);
      hits.push_back({{list.left, y, list.right - kRightMargin, y + kRowHeight}, i});
    }
    float textWidth = width - 48;
    if (row.removable && !gone) {
      const gfx::Rect button{list.right - 88, y + 10, list.right - 8, y + 34};
      painter.fillRoundRect(button, 6, t.control);
      painter.drawText("Uninstall", button, ui::font_role::Small, t.text2, ui::Align::Center);
      uninstallHits.push_back({button, i});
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
  }
  canvas.restore();
  if (rows.empty())
    painter.drawText("No plug-ins installed. Double-click a .qlx file to install one.",
                     {list.left, list.top + 12, list.right, list.top + 32}, ui::font_role::Regular,
                     t.text3, ui::Align::Center);
}

bool PluginsDialog::onMouseDown(const ui::MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  if (!listRect().contains(p)) return true; // a part of a row outside the list is no switch
  for (const Hit& hit : uninstallHits) {
    if (!hit.rect.contains(p)) continue;
    const Row row = rows[hit.row];
    // Without a window nobody confirms, and nothing is uninstalled.
    appState.windowServices().confirmAction(
        "Uninstall " + row.name + "?",
        {"Its effects and modifiers leave the lists now; it's gone after a restart.",
         "Projects using it keep its effects with their settings, in case you install it "
         "again."},
        "Uninstall", [&state = appState, row] { uninstallPlugin(state, row); });
    return true;
  }
  for (const Hit& hit : hits) {
    if (!hit.rect.contains(p)) continue;
    const std::string& id = rows[hit.row].id;
    qlx::setEnabled(id, !qlx::isEnabled(id));
    break;
  }
  return true;
}

bool PluginsDialog::onWheel(const ui::MouseEvent& m) {
  scroll = std::clamp(scroll - kWheelStep * m.delta, 0.0f, maxScroll());
  return true;
}

bool PluginsDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key != ui::kKeyEnter && key.key != ui::kKeyEscape) return false;
  close();
  return true;
}

} // namespace tarn::app
