#include "app/window/render_dialog.h"

#include "app/properties/property_ui.h"
#include "app/state/window_services.h"
#include "export/export_settings.h"
#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "media/writer.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace tarn::app {
namespace {

// The dialog kind whose answer the state takes as the render output.
constexpr int kOutputDialog = 4;
constexpr float kLabelWidth = 100;

struct FormatRow {
  const char* label;
  const char* description;
};
// By the render settings' format index.
constexpr const char* kProResDeep =
    "10-bit 4:4:4 (+ alpha) \u00b7 24-bit PCM sound \u00b7 for editing, grading and archiving";
constexpr const char* kProResProfiles[] = {"ProRes 422 Proxy", "ProRes 422 LT", "ProRes 422",
                                           "ProRes 422 HQ",    "ProRes 4444",   "ProRes 4444 XQ"};
constexpr const char* kDnxhrProfiles[] = {"DNxHR LB", "DNxHR SQ", "DNxHR HQ", "DNxHR HQX (10-bit)",
                                          "DNxHR 444 (10-bit)"};
// The settings hold their indices inside these lists.
static_assert(std::size(kProResProfiles) == RenderSettings::kProResProfiles &&
              std::size(kDnxhrProfiles) == RenderSettings::kDnxhrProfiles);
constexpr int kSampleCounts[] = {4, 8, 16, 32, 64};
// Greyed rows and checkboxes.
constexpr float kGreyed = 0.35f;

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
constexpr int kFormatCount = RenderSettings::kRenderFormats;
static_assert(std::size(kFormats) == kFormatCount);

bool isVideo(int format) {
  return format >= 0 && format <= 3;
}
bool isSound(int format) {
  return format == 6 || format == 7;
}

std::string fixed2(double v) {
  char buffer[64];
  if (!std::isfinite(v)) v = 0;
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
  return std::string(buffer, r.ptr);
}

// Draws what `draw` paints at the given opacity.
template <class Draw> void withOpacity(ui::Painter& painter, float alpha, Draw draw) {
  if (alpha >= 1) {
    draw();
    return;
  }
  gfx::Paint layer;
  layer.setAlphaf(alpha);
  painter.canvas().saveLayer(nullptr, &layer);
  draw();
  painter.canvas().restore();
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

double parseBitrate(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  double v = 0;
  const char* first = text.data() + i;
  const auto r = std::from_chars(first, text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large for a double is above the cap; too small is not above 0.
    const std::string_view number(first, static_cast<std::size_t>(r.ptr - first));
    const bool tiny =
        number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos;
    return number.front() == '-' || tiny ? 0 : 400;
  }
  if (r.ec != std::errc() || std::isnan(v) || !(v > 0)) return 0;
  return std::min(v, 400.0);
}

std::string bitrateText(double mbits) {
  if (!(mbits > 0) || !std::isfinite(mbits)) return {};
  char buffer[64];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, mbits, std::chars_format::general, 6);
  return std::string(buffer, r.ptr);
}

RenderDialog::RenderDialog(PanelContext panelContext, std::function<bool(int)> availableFormat)
    : ui::Dialog("Render", 580, 560), context_(panelContext),
      available_(std::move(availableFormat)) {
  const auto field = [this](const char* placeholder,
                            std::function<void(const std::string&)> changed) {
    auto f = std::make_unique<ui::SearchField>(placeholder, std::move(changed));
    f->searchStyle = false;
    return static_cast<ui::SearchField*>(addChild(std::move(f)));
  };
  const auto button = [this](const char* label, std::function<void()> action,
                             ui::ButtonStyle style) {
    return static_cast<ui::Button*>(
        addChild(std::make_unique<ui::Button>(label, std::move(action), style)));
  };
  bitrateField_ = field("Auto", [this](const std::string& text) {
    context_.renderSettings().setRenderBitrate(parseBitrate(text));
  });
  changeButton_ = button(
      "Change\u2026", [this] { chooseOutput(); }, ui::ButtonStyle::Secondary);
  const core::Item* item = context_.doc().project.findItem(context_.activeComp());
  nameField_ =
      field(item && item->comp() ? item->name.c_str() : "Render",
            [this](const std::string& text) { context_.renderSettings().setRenderName(text); });
  nameField_->setText(context_.renderSettings().renderName());
  cancelButton_ = button(
      "Cancel", [this] { close(); }, ui::ButtonStyle::Secondary);
  renderButton_ = button(
      "Render", [this] { confirmAndRender(); }, ui::ButtonStyle::Primary);
  // A video format this computer cannot write falls back to frames it can.
  if (isVideo(context_.renderSettings().renderFormat()) &&
      !available(context_.renderSettings().renderFormat()))
    context_.renderSettings().setRenderFormat(4);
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

bool RenderDialog::available(int format) const {
  return available_ ? available_(format) : formatAvailable(format);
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

std::string RenderDialog::shapeNote(const std::string& preset, int presetWidth, int presetHeight,
                                    int compWidth, int compHeight) {
  if (presetWidth <= 0 || presetHeight <= 0 || compWidth <= 0 || compHeight <= 0) return {};
  const double a = static_cast<double>(compWidth) / compHeight;
  const double b = static_cast<double>(presetWidth) / presetHeight;
  if (std::fabs(a - b) <= 0.01) return {};
  const char* comp = a > 1.2 ? "landscape" : a < 0.8 ? "vertical" : "square";
  const char* shown = b < 0.7 ? "9:16 vertical" : b < 0.9 ? "4:5 portrait" : "16:9";
  return preset + " shows " + shown + "; this comp is " + comp + ", it is rendered as it is";
}

int RenderDialog::format() const {
  return context_.renderSettings().renderFormat();
}

bool RenderDialog::noSound() const {
  return isSound(format()) && !context_.doc().project.compHasAudio(context_.activeComp(), 0);
}

bool RenderDialog::canRender() const {
  return available(format()) && !noSound();
}

void RenderDialog::chooseOutput() {
  const platform::FileFilter filter = outputFilter(format());
  const std::string path = context_.rendering().renderFileName() + "." + filter.pattern;
  context_.services().showFileDialog(kOutputDialog, true, path, {filter});
}

void RenderDialog::confirmAndRender() {
  const std::string existing = context_.rendering().existingRenderOutput();
  if (!existing.empty()) {
    const bool frames = existing.find('#') != std::string::npos;
    const PanelContext state = context_;
    // The question goes over this dialog, which stays open under it.
    if (context_.services().confirmAction(
            frames ? "Replace Frames?" : "Replace File?",
            {"\"" + existing + "\" already exists in this folder.",
             frames ? "Rendering replaces the frames it writes again." : "Rendering replaces it."},
            "Replace", [this, state] {
              close();
              state.rendering().render();
            }))
      return;
  }
  // Nothing to replace, or nobody to ask.
  close();
  context_.rendering().render();
}

void RenderDialog::layout() {
  const gfx::Rect c = contentRect();
  const float x = c.left, y = c.top;
  presetBox_ = {x + kLabelWidth, y + 4, x + 340, y + 34};
  formatBox_ = {x + kLabelWidth, y + 44, x + 320, y + 74};
  profileBox_ = {x + 328, y + 44, c.right, y + 74};
  bitrateField_->setBounds({x + kLabelWidth, y + 84, x + 190, y + 114});
  nameField_->setBounds({x + kLabelWidth, y + 134, c.right, y + 166});
  const float w = changeButton_->preferredWidth();
  changeButton_->setBounds({c.right - w, y + 176, c.right, y + 204});
  renderButton_->setBounds({c.right - 96, c.bottom - 32, c.right, c.bottom});
  const float left = c.right - 96;
  cancelButton_->setBounds({left - 96, c.bottom - 32, left - 8, c.bottom});
}

void RenderDialog::paintDropdown(ui::Painter& painter, const gfx::Rect& box,
                                 const std::string& value) const {
  const ui::Theme& t = ui::theme();
  painter.fillRoundRect(box, 8, box.contains(mouse_) ? t.controlHover : t.control);
  painter.drawText(ui::elideText(value, ui::font_role::Regular, box.width() - 34),
                   {box.left + 10, box.top, box.right - 10, box.bottom}, ui::font_role::Regular,
                   t.text);
  ui::drawIcon(painter, ui::Icon::ChevronDown, {box.right - 24, box.top, box.right - 8, box.bottom},
               t.text3, 10);
}

void RenderDialog::paint(ui::Painter& painter) {
  shownTexts_.clear();
  const int f = format();
  bitrateField_->visible = f == 0 || f == 1;
  if (!bitrateField_->isFocused()) {
    const std::string text = bitrateText(context_.renderSettings().renderBitrate());
    if (bitrateField_->text() != text) bitrateField_->setText(text);
  }
  if (!nameField_->isFocused() && nameField_->text() != context_.renderSettings().renderName())
    nameField_->setText(context_.renderSettings().renderName());
  renderButton_->enabled = canRender();
  ui::Dialog::paint(painter);
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  const float x = c.left;
  const auto label = [&](const char* text, float top, float height) {
    painter.drawText(text, {x, top, x + kLabelWidth, top + height}, ui::font_role::Regular,
                     t.text2);
  };
  const auto& presets = render::exportPresets();
  const int preset =
      std::clamp(context_.renderSettings().renderPreset(), 0, static_cast<int>(presets.size()) - 1);
  label("Preset", presetBox_.top, 30);
  paintDropdown(painter, presetBox_, presets[static_cast<std::size_t>(preset)].name);
  label("Format", formatBox_.top, 30);
  paintDropdown(painter, formatBox_, formatLabel(f));
  if (f == 2)
    paintDropdown(painter, profileBox_, kProResProfiles[context_.renderSettings().proResProfile()]);
  else if (f == 3)
    paintDropdown(painter, profileBox_, kDnxhrProfiles[context_.renderSettings().dnxhrProfile()]);
  paintFormatRow(painter, f);
  label("File Name", nameField_->bounds.top, nameField_->bounds.height());

  // Where the output goes: the folder, and the file below it.
  const float t0 = changeButton_->bounds.top;
  label("Folder", t0, 28);
  const auto [folder, file] = splitPath(context_.rendering().renderFileName());
  painter.drawText(ui::elideText(toNativeSeparators(folder), ui::font_role::Regular,
                                 changeButton_->bounds.left - 10 - (x + kLabelWidth)),
                   {x + kLabelWidth, t0, changeButton_->bounds.left - 10, t0 + 28},
                   ui::font_role::Regular, t.text);
  std::int64_t frame = -1;
  if (const core::CompData* comp = context_.time().activeCompData();
      comp && comp->frameRate.den != 0 && comp->frameRate.num > 0)
    frame = core::timeToFrame(context_.time().currentTime(), comp->frameRate);
  const std::string output = "\u2192 " + file + outputSuffix(f, frame);
  shownTexts_.push_back(output);
  painter.drawText(ui::elideText(output, ui::font_role::Small, c.right - (x + kLabelWidth)),
                   {x + kLabelWidth, t0 + 28, c.right, t0 + 46}, ui::font_role::Small, t.text3);

  const float below = paintSummary(painter, t0 + 58, f);
  paintOptions(painter, below, f);
}

void RenderDialog::paintFormatRow(ui::Painter& painter, int f) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  const float x = c.left;
  const float top = bitrateField_->bounds.top;
  const gfx::Rect labelBox{x, top, x + kLabelWidth, top + 30};
  alphaBox_ = {};
  if (f == 0 || f == 1) {
    painter.drawText("Bitrate", labelBox, ui::font_role::Regular, t.text2);
    const std::string hint = context_.renderSettings().renderBitrate() > 0
                                 ? "Mbit/s \u00b7 VBR, peaks up to 1.5\u00d7"
                                 : "Mbit/s \u00b7 empty: automatic from size and frame rate";
    shownTexts_.push_back(hint);
    painter.drawText(hint, {bitrateField_->bounds.right + 10, top, c.right, top + 30},
                     ui::font_role::Regular, t.text3);
    return;
  }
  if (f != 2 && f != 4 && f != 5) return;
  painter.drawText("Alpha", labelBox, ui::font_role::Regular, t.text2);
  const gfx::Rect box{x + kLabelWidth, top + 8, x + kLabelWidth + 14, top + 22};
  const gfx::Rect textBox{box.right + 10, top, c.right, top + 30};
  const bool possible = f == 4 || f == 5 || context_.renderSettings().proResProfile() > 3;
  std::string text;
  if (possible) {
    painter.drawCheckbox(box, context_.renderSettings().exportAlpha(), box.contains(mouse_));
    alphaBox_ = box;
    text = context_.renderSettings().exportAlpha()
               ? "Export Alpha \u00b7 transparent where the comp has nothing"
               : "Export Alpha \u00b7 off: the comp background fills the picture";
    painter.drawText(text, textBox, ui::font_role::Regular,
                     context_.renderSettings().exportAlpha() ? t.text : t.text3);
  } else {
    withOpacity(painter, kGreyed, [&] { painter.drawCheckbox(box, false, false); });
    text = "Export Alpha \u00b7 only ProRes 4444 and 4444 XQ store alpha";
    painter.drawText(text, textBox, ui::font_role::Regular, t.text3);
  }
  shownTexts_.push_back(text);
}

float RenderDialog::paintSummary(ui::Painter& painter, float top, int f) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  const float x = c.left, textLeft = x + kLabelWidth;
  float y = top;
  const core::CompData* comp = context_.time().activeCompData();
  const core::Item* item = context_.doc().project.findItem(context_.activeComp());
  if (comp && item && comp->frameRate.den != 0) {
    painter.drawText("Comp", {x, y, textLeft, y + 22}, ui::font_role::Regular, t.text2);
    const double fps = static_cast<double>(comp->frameRate.num) / comp->frameRate.den;
    const std::string summary = item->name + " \u00b7 " + std::to_string(comp->width) + " \u00d7 " +
                                std::to_string(comp->height) + " \u00b7 " + fixed2(fps) +
                                " fps \u00b7 " + std::to_string(context_.time().frameCount()) +
                                " frames";
    shownTexts_.push_back(summary);
    painter.drawText(ui::elideText(summary, ui::font_role::Regular, c.right - textLeft),
                     {textLeft, y, c.right, y + 22}, ui::font_role::Regular, t.text);
    y += 24;
    const auto& presets = render::exportPresets();
    const render::ExportPreset& preset = presets[static_cast<std::size_t>(std::clamp(
        context_.renderSettings().renderPreset(), 0, static_cast<int>(presets.size()) - 1))];
    if (preset.width > 0) {
      const std::string note =
          shapeNote(preset.name, preset.width, preset.height, comp->width, comp->height);
      if (!note.empty()) {
        shownTexts_.push_back(note);
        y += paintWrappedText(painter, note, {textLeft, y, c.right, y + 200}) + 2;
      }
      shownTexts_.push_back(preset.description);
      y += paintWrappedText(painter, preset.description, {textLeft, y, c.right, y + 200});
      if (preset.maxFps > 0 && fps > preset.maxFps + 0.01) {
        const std::string warning = "The comp runs at " + fixed2(fps) + " fps: " + preset.name +
                                    " takes at most " + std::to_string(preset.maxFps) +
                                    ". Change it in Composition Settings.";
        shownTexts_.push_back(warning);
        painter.drawText(ui::elideText(warning, ui::font_role::Small, c.right - textLeft),
                         {textLeft, y, c.right, y + 18}, ui::font_role::Small, t.danger);
        y += 18;
      }
    }
  }
  std::string description = kFormats[f].description;
  if (f == 2 && context_.renderSettings().proResProfile() > 3) description = kProResDeep;
  if (!available(f)) description = "Not available on this computer (no encoder for it)";
  if (noSound()) description = "The comp has no sound: nothing to render";
  shownTexts_.push_back(description);
  y += paintWrappedText(painter, description, {textLeft, y + 2, c.right, y + 202}) + 14;
  return y;
}

void RenderDialog::paintOptions(ui::Painter& painter, float top, int f) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  const float x = c.left;
  const bool sound = isSound(f);
  painter.drawText("Motion Blur", {x, top, x + kLabelWidth, top + 24}, ui::font_role::Regular,
                   t.text2);
  motionBlurBox_ = {x + kLabelWidth, top + 5, x + kLabelWidth + 14, top + 19};
  samplesBox_ = {motionBlurBox_.right + 110, top - 3, motionBlurBox_.right + 240, top + 27};
  const bool blur = context_.renderSettings().motionBlur();
  withOpacity(painter, sound ? kGreyed : 1.0f, [&] {
    painter.drawCheckbox(motionBlurBox_, blur, motionBlurBox_.contains(mouse_));
    painter.drawText("180\u00b0 shutter",
                     {motionBlurBox_.right + 10, top, motionBlurBox_.right + 110, top + 24},
                     ui::font_role::Regular, blur ? t.text : t.text3);
    withOpacity(painter, blur ? 1.0f : 0.45f, [&] {
      paintDropdown(painter, samplesBox_,
                    std::to_string(context_.renderSettings().motionBlurSamples()) + " samples");
    });
    painter.drawText("per frame", {samplesBox_.right + 10, top, samplesBox_.right + 90, top + 24},
                     ui::font_role::Regular, t.text3);
  });
  if (sound) {
    samplesBox_ = {};
    motionBlurBox_ = {};
  }

  const float row = top + 36;
  painter.drawText("Audio", {x, row, x + kLabelWidth, row + 24}, ui::font_role::Regular, t.text2);
  const gfx::Rect box{x + kLabelWidth, row + 5, x + kLabelWidth + 14, row + 19};
  const gfx::Rect textBox{x + 124, row, c.right, row + 24};
  if (isVideo(f)) {
    audioBox_ = box;
    painter.drawCheckbox(box, context_.renderSettings().exportAudio(), box.contains(mouse_));
    painter.drawText("Export Audio", textBox, ui::font_role::Regular,
                     context_.renderSettings().exportAudio() ? t.text : t.text3);
    return;
  }
  audioBox_ = {};
  withOpacity(painter, kGreyed, [&] { painter.drawCheckbox(box, sound, false); });
  painter.drawText(sound ? "Export Audio \u00b7 the file is the comp's sound" : "Export Audio",
                   textBox, ui::font_role::Regular, t.text3);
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
  const PanelContext state = context_;
  const int f = format();
  // A checkbox takes its text too: 6 px around it and 300 px to its right.
  const auto nearBox = [&p](const gfx::Rect& box) {
    return box.right > box.left &&
           gfx::Rect{box.left - 6, box.top - 6, box.right + 300, box.bottom + 6}.contains(p);
  };
  const auto item = [](std::string label, bool checked, std::function<void()> action) {
    ui::MenuItem row;
    row.label = std::move(label);
    row.checked = checked;
    row.action = std::move(action);
    return row;
  };
  if (presetBox_.contains(p)) {
    std::vector<ui::MenuItem> items;
    const auto& presets = render::exportPresets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
      items.push_back(
          item(presets[i].name, static_cast<int>(i) == context_.renderSettings().renderPreset(),
               [state, i] { state.rendering().setExportPreset(static_cast<std::int32_t>(i)); }));
      if (i == 0) items.push_back(ui::MenuItem::makeSeparator());
    }
    showMenu(presetBox_, std::move(items));
  } else if (formatBox_.contains(p)) {
    std::vector<ui::MenuItem> items;
    for (int i = 0; i < kFormatCount; ++i) {
      if (i == 4 || i == 6) items.push_back(ui::MenuItem::makeSeparator());
      items.push_back(item(kFormats[i].label, i == f,
                           [state, i] { state.renderSettings().setRenderFormat(i); }));
      items.back().enabled = available(i);
    }
    showMenu(formatBox_, std::move(items));
  } else if ((f == 2 || f == 3) && profileBox_.contains(p)) {
    std::vector<ui::MenuItem> items;
    if (f == 2)
      for (int i = 0; i < 6; ++i)
        items.push_back(item(kProResProfiles[i], i == context_.renderSettings().proResProfile(),
                             [state, i] { state.renderSettings().setProResProfile(i); }));
    else
      for (int i = 0; i < 5; ++i)
        items.push_back(item(kDnxhrProfiles[i], i == context_.renderSettings().dnxhrProfile(),
                             [state, i] { state.renderSettings().setDnxhrProfile(i); }));
    showMenu(profileBox_, std::move(items));
  } else if (nearBox(alphaBox_)) {
    context_.renderSettings().setExportAlpha(!context_.renderSettings().exportAlpha());
  } else if (samplesBox_.contains(p)) {
    std::vector<ui::MenuItem> items;
    for (int n : kSampleCounts) {
      const char* kind = n < 16 ? " (faster)" : n == 16 ? " (standard)" : " (smoother, slower)";
      items.push_back(item(std::to_string(n) + kind,
                           n == context_.renderSettings().motionBlurSamples(), [state, n] {
                             state.renderSettings().setMotionBlurSamples(n);
                             state.renderSettings().setMotionBlur(true);
                           }));
    }
    showMenu(samplesBox_, std::move(items));
  } else if (nearBox(audioBox_)) {
    context_.renderSettings().setExportAudio(!context_.renderSettings().exportAudio());
  } else if (motionBlurBox_.right > motionBlurBox_.left &&
             (motionBlurBox_.outset(6).contains(p) ||
              gfx::Rect{motionBlurBox_.right, motionBlurBox_.top - 5, motionBlurBox_.right + 100,
                        motionBlurBox_.bottom + 5}
                  .contains(p))) {
    context_.renderSettings().setMotionBlur(!context_.renderSettings().motionBlur());
  }
  return true;
}

void RenderDialog::onMouseMove(const ui::MouseEvent& m) {
  mouse_ = {m.x, m.y};
}

} // namespace tarn::app
