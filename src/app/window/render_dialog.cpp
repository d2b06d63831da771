#include "app/window/render_dialog.h"

#include "app/state/app_state.h"
#include "export/export_settings.h"
#include "media/writer.h"
#include "platform/window.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace tarn::app {
namespace {

constexpr float kLabelWidth = 100;

struct FormatRow {
  const char* label;
  const char* description;
};
// By the render settings' format index.
constexpr FormatRow kFormats[] = {
    {"H.264 (MP4)", "Hardware encoder when available (NVENC, AMF, Quick Sync) \u00b7 BT.709 \u00b7 "
                    "AAC 320 kbit/s \u00b7 fast start \u00b7 no alpha"},
    {"H.265 / HEVC (MP4)", "Hardware encoder (NVENC, AMF, Quick Sync) \u00b7 smaller files than "
                           "H.264 \u00b7 BT.709 \u00b7 AAC \u00b7 no alpha"},
    {"Apple ProRes (MOV)", "10-bit 4:2:2 \u00b7 24-bit PCM sound \u00b7 for editing, grading and "
                           "archiving"},
    {"Avid DNxHR (MOV)", "LB / SQ / HQ 8-bit 4:2:2, HQX 10-bit 4:2:2, 444 10-bit 4:4:4 \u00b7 "
                         "24-bit PCM sound \u00b7 for editing \u00b7 at least 256 \u00d7 120"},
    {"PNG Sequence", "8-bit PNG \u00b7 encoded on all CPU cores"},
    {"PNG Frame", "Only the current frame \u00b7 8-bit PNG"},
    {"MP3 (Audio)", "Audio only \u00b7 the comp's sound as it plays \u00b7 48 kHz stereo \u00b7 "
                    "MP3 320 kbit/s \u00b7 no picture is rendered"},
    {"WAV (Audio)", "Audio only \u00b7 the comp's sound as it plays \u00b7 48 kHz stereo \u00b7 "
                    "24-bit PCM, lossless \u00b7 no picture is rendered"},
};
constexpr int kFormatCount = 8;

bool isVideo(int format) {
  return format >= 0 && format <= 3;
}
bool isSound(int format) {
  return format == 6 || format == 7;
}

// The extension without its dot and the save dialog's filter name.
platform::FileFilter outputFilter(int format) {
  if (isVideo(format)) {
    const std::string ext = std::string(media::videoExtension(format)).substr(1);
    return {ext == "mov" ? "QuickTime movie" : "MP4 video", ext};
  }
  if (format == 6) return {"MP3 audio", "mp3"};
  if (format == 7) return {"WAV audio", "wav"};
  return {"PNG", "png"};
}

// The text after the last "/" and the text before it.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {path, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

RenderDialog::RenderDialog(AppState& state) : ui::Dialog("Render", 580, 330), app(state) {
  auto change = std::make_unique<ui::Button>(
      "Change\u2026", [this] { chooseOutput(); }, ui::ButtonStyle::Secondary);
  changeButton = change.get();
  addChild(std::move(change));
  auto cancel = std::make_unique<ui::Button>(
      "Cancel", [this] { close(); }, ui::ButtonStyle::Secondary);
  cancelButton = cancel.get();
  addChild(std::move(cancel));
  auto render = std::make_unique<ui::Button>(
      "Render", [this] { confirmAndRender(); }, ui::ButtonStyle::Primary);
  renderButton = render.get();
  addChild(std::move(render));
  // A video format this computer cannot write falls back to frames it can.
  if (isVideo(app.renderFormat) && !formatAvailable(app.renderFormat)) app.renderFormat = 4;
}

RenderDialog::~RenderDialog() = default;

const char* RenderDialog::formatLabel(int format) {
  return kFormats[std::clamp(format, 0, kFormatCount - 1)].label;
}

bool RenderDialog::formatAvailable(int format) {
  if (isVideo(format)) return media::encoderAvailable(format);
  if (isSound(format)) return media::audioEncoderAvailable(format == 6);
  return true;
}

std::string RenderDialog::outputSuffix(int format, std::int64_t frame) {
  if (isVideo(format)) return media::videoExtension(format);
  if (format == 6) return ".mp3";
  if (format == 7) return ".wav";
  if (format == 5 && frame >= 0) {
    char text[32];
    std::snprintf(text, sizeof text, "_%05lld.png", static_cast<long long>(frame));
    return text;
  }
  return "_#####.png";
}

int RenderDialog::format() const {
  return std::clamp(app.renderFormat, 0, kFormatCount - 1);
}

bool RenderDialog::noSound() const {
  return isSound(format()) && !app.project.compHasAudio(app.activeComp, 0);
}

bool RenderDialog::canRender() const {
  return formatAvailable(format()) && !noSound();
}

void RenderDialog::chooseOutput() {
  const platform::FileFilter filter = outputFilter(format());
  const std::string path = app.renderFileName() + "." + filter.pattern;
  if (saveDialog)
    saveDialog(4, path, {filter});
  else if (app.window)
    app.window->showSaveDialog(4, path, {filter});
}

void RenderDialog::confirmAndRender() {
  const std::string existing = app.existingRenderOutput();
  if (existing.empty() || !app.confirmAction) {
    close();
    app.render();
    return;
  }
  const bool frames = existing.find('#') != std::string::npos;
  AppState* state = &app;
  // The question goes over this dialog, which stays open under it.
  app.confirmAction(
      frames ? "Replace Frames?" : "Replace File?",
      {"\"" + existing + "\" already exists in this folder.",
       frames ? "Rendering replaces the frames it writes again." : "Rendering replaces it."},
      "Replace", [this, state] {
        close();
        state->render();
      });
}

void RenderDialog::layout() {
  const gfx::Rect c = contentRect();
  const float x = c.left, y = c.top;
  presetBox = {x + kLabelWidth, y + 4, x + 340, y + 34};
  formatBox = {x + kLabelWidth, y + 44, x + 320, y + 74};
  const float w = changeButton->preferredWidth();
  changeButton->setBounds({c.right - w, y + 86, c.right, y + 114});
  renderButton->setBounds({c.right - 96, c.bottom - 32, c.right, c.bottom});
  const float left = c.right - 96;
  cancelButton->setBounds({left - 96, c.bottom - 32, left - 8, c.bottom});
}

void RenderDialog::paintDropdown(ui::Painter& painter, const gfx::Rect& box,
                                 const std::string& value) const {
  const ui::Theme& t = ui::theme();
  painter.fillRoundRect(box, 8, box.contains(mouse) ? t.controlHover : t.control);
  painter.drawText(ui::elideText(value, ui::font_role::Regular, box.width() - 34),
                   {box.left + 10, box.top, box.right - 10, box.bottom}, ui::font_role::Regular,
                   t.text);
  ui::drawIcon(painter, ui::Icon::ChevronDown, {box.right - 24, box.top, box.right - 8, box.bottom},
               t.text3, 10);
}

void RenderDialog::paint(ui::Painter& painter) {
  renderButton->enabled = canRender();
  ui::Dialog::paint(painter);
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  const float x = c.left;
  const auto label = [&](const char* text, float top, float height) {
    painter.drawText(text, {x, top, x + kLabelWidth, top + height}, ui::font_role::Regular,
                     t.text2);
  };
  const auto& presets = render::exportPresets();
  const int preset = std::clamp(app.renderPreset, 0, static_cast<int>(presets.size()) - 1);
  const int f = format();
  label("Preset", presetBox.top, 30);
  paintDropdown(painter, presetBox, presets[static_cast<std::size_t>(preset)].name);
  label("Format", formatBox.top, 30);
  paintDropdown(painter, formatBox, formatLabel(f));

  // Where the output goes: the folder, and the file below it.
  const float t0 = changeButton->bounds.top;
  label("Folder", t0, 28);
  const auto [folder, file] = splitPath(app.renderFileName());
  painter.drawText(ui::elideText(toNativeSeparators(folder), ui::font_role::Regular,
                                 changeButton->bounds.left - 10 - (x + kLabelWidth)),
                   {x + kLabelWidth, t0, changeButton->bounds.left - 10, t0 + 28},
                   ui::font_role::Regular, t.text);
  std::int64_t frame = -1;
  if (const core::CompData* comp = app.activeCompData(); comp && comp->frameRate.den != 0)
    frame = static_cast<std::int64_t>(std::floor(
        static_cast<double>(comp->frameRate.num) * static_cast<double>(app.currentTime()) /
        (static_cast<double>(comp->frameRate.den) * static_cast<double>(core::kTicksPerSecond))));
  painter.drawText(ui::elideText("\u2192 " + file + outputSuffix(f, frame), ui::font_role::Small,
                                 c.right - (x + kLabelWidth)),
                   {x + kLabelWidth, t0 + 28, c.right, t0 + 46}, ui::font_role::Small, t.text3);

  const std::string description = noSound() ? "The comp has no sound: nothing to render"
                                  : !formatAvailable(f)
                                      ? "Not available on this computer (no encoder for it)"
                                      : kFormats[f].description;
  const float td = t0 + 58;
  painter.drawText(ui::elideText(description, ui::font_role::Small, c.right - (x + kLabelWidth)),
                   {x + kLabelWidth, td, c.right, td + 18}, ui::font_role::Small,
                   noSound() || !formatAvailable(f) ? t.danger : t.text3);
}

void RenderDialog::showMenu(const gfx::Rect& anchor, std::vector<ui::MenuItem> items) {
  ui::Host* h = host();
  if (!h) return;
  h->setFocus(nullptr);
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  menu->showBelow(anchor, {0, 0, h->width(), h->height()});
  h->pushOverlay(std::move(menu), false);
}

bool RenderDialog::onMouseDown(const ui::MouseEvent& m) {
  if (ui::Host* h = host()) h->setFocus(nullptr);
  const gfx::Point p{m.x, m.y};
  AppState* state = &app;
  if (presetBox.contains(p)) {
    std::vector<ui::MenuItem> items;
    const auto& presets = render::exportPresets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
      ui::MenuItem item;
      item.label = presets[i].name;
      item.checked = static_cast<int>(i) == app.renderPreset;
      item.action = [state, i] { state->setExportPreset(static_cast<std::int32_t>(i)); };
      items.push_back(std::move(item));
      if (i == 0) items.push_back(ui::MenuItem::makeSeparator());
    }
    showMenu(presetBox, std::move(items));
  } else if (formatBox.contains(p)) {
    std::vector<ui::MenuItem> items;
    for (int i = 0; i < kFormatCount; ++i) {
      if (i == 4 || i == 6) items.push_back(ui::MenuItem::makeSeparator());
      ui::MenuItem item;
      item.label = kFormats[i].label;
      item.checked = i == format();
      item.enabled = formatAvailable(i);
      item.action = [state, i] { state->renderFormat = i; };
      items.push_back(std::move(item));
    }
    showMenu(formatBox, std::move(items));
  }
  return true;
}

void RenderDialog::onMouseMove(const ui::MouseEvent& m) {
  mouse = {m.x, m.y};
}

} // namespace tarn::app
