#include "app/plugins/ofx_plugins_dialog.h"

#include "gfx/canvas.h"
#include "plugins/ofx/registry.h"
#include "plugins/ofx/settings.h"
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
  row.name = !p.label.empty() ? p.label : !p.id.empty() ? p.id : fileName(p.binary);
  if (!row.usable) {
    row.detail = "Can't be used: " + p.error;
    return row;
  }
  row.detail = (p.grouping.empty() ? p.id : p.grouping) + kSeparator + "v" +
               std::to_string(p.versionMajor) + "." + std::to_string(p.versionMinor);
  if (p.cuda)
    row.detail += std::string(kSeparator) + "GPU (CUDA)";
  else if (p.openCL)
    row.detail += std::string(kSeparator) + "GPU (OpenCL)";
  return row;
}

OfxPluginsDialog::OfxPluginsDialog() : ui::Dialog("OFX Plug-ins", 560, 560) {
  for (const ofx::PluginInfo& p : ofx::installedPlugins())
    rows.push_back(ofxPluginRow(p));
  auto on = std::make_unique<ui::Button>(
      "Turn All On", [this] { setAll(true); }, ui::ButtonStyle::Ghost);
  turnAllOn = on.get();
  addChild(std::move(on));
  auto off = std::make_unique<ui::Button>(
      "Turn All Off", [this] { setAll(false); }, ui::ButtonStyle::Ghost);
  turnAllOff = off.get();
  addChild(std::move(off));
  auto finish = std::make_unique<ui::Button>(
      "Done", [this] { close(); }, ui::ButtonStyle::Primary);
  done = finish.get();
  addChild(std::move(finish));
}

OfxPluginsDialog::~OfxPluginsDialog() = default;

void OfxPluginsDialog::setAll(bool on) {
  for (const Row& row : rows)
    if (row.usable && ofx::isEnabled(row.id) != on) ofx::saveSettings(row.id, on);
}

gfx::Rect OfxPluginsDialog::listRect() const {
  const gfx::Rect c = contentRect();
  return {c.left - 8, c.top + 44, c.right + 8, c.bottom - 48};
}

float OfxPluginsDialog::maxScroll() const {
  return std::max(0.0f, kRowHeight * static_cast<float>(rows.size()) - listRect().height());
}

void OfxPluginsDialog::layout() {
  const gfx::Rect c = contentRect();
  const float top = c.bottom - kButtonHeight;
  done->setBounds({c.right - kDoneWidth, top, c.right, c.bottom});
  turnAllOn->setBounds({c.left, top, c.left + turnAllOn->preferredWidth(), c.bottom});
  const float x = turnAllOn->bounds.right + kButtonGap;
  turnAllOff->setBounds({x, top, x + turnAllOff->preferredWidth(), c.bottom});
}

void OfxPluginsDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  painter.drawText("Plug-ins found in the OFX folders. Turned-off ones leave the effects list and "
                   "aren't loaded",
                   {c.left, c.top, c.right, c.top + 18}, ui::font_role::Small, t.text3);
  painter.drawText("at the next start; effects already in a project keep working until then.",
                   {c.left, c.top + 18, c.right, c.top + 36}, ui::font_role::Small, t.text3);

  const gfx::Rect list = listRect();
  const float width = list.width();
  painter.fillRect({list.left, list.top - 1, list.right, list.top}, t.hairline);
  painter.fillRect({list.left, list.bottom, list.right, list.bottom + 1}, t.hairline);
  scroll = std::clamp(scroll, 0.0f, maxScroll());
  hits.clear();
  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  canvas.clipRect(list, true);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float y = list.top - scroll + kRowHeight * static_cast<float>(i);
    if (y + kRowHeight < list.top || y > list.bottom) continue;
    const Row& row = rows[i];
    const bool on = row.usable && ofx::isEnabled(row.id);
    if (row.usable) {
      painter.drawCheckbox({list.left + 10, y + 14, list.left + 26, y + 30}, on, false);
      hits.push_back({{list.left, y, list.right, y + kRowHeight}, i});
    }
    const std::uint32_t nameColour = on ? t.text : row.usable ? t.text2 : t.text3;
    painter.drawText(ui::elideText(row.name, ui::font_role::Regular, width - 52),
                     {list.left + 38, y + 5, list.right - 10, y + 25}, ui::font_role::Regular,
                     nameColour);
    painter.drawText(ui::elideText(row.detail, ui::font_role::Small, width - 52),
                     {list.left + 38, y + 23, list.right - 10, y + 39}, ui::font_role::Small,
                     t.text3);
  }
  canvas.restore();
  if (rows.empty())
    painter.drawText("No OFX plug-ins installed.",
                     {list.left, list.top + 12, list.right, list.top + 32}, ui::font_role::Regular,
                     t.text3, ui::Align::Center);
}

bool OfxPluginsDialog::onMouseDown(const ui::MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  if (!listRect().contains(p)) return true; // a part of a row outside the list is no switch
  for (const Hit& hit : hits) {
    if (!hit.rect.contains(p)) continue;
    const std::string& id = rows[hit.row].id;
    ofx::saveSettings(id, !ofx::isEnabled(id));
    break;
  }
  return true;
}

bool OfxPluginsDialog::onWheel(const ui::MouseEvent& m) {
  scroll = std::clamp(scroll - kWheelStep * m.delta, 0.0f, maxScroll());
  return true;
}

bool OfxPluginsDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key != ui::kKeyEnter && key.key != ui::kKeyEscape) return false;
  close();
  return true;
}

} // namespace tarn::app
