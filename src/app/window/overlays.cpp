#include "app/window/overlays.h"

#include "app/state/app_state.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <filesystem>

namespace tarn::app {
namespace {

constexpr float kRenderCardRadius = 14;

std::uint32_t withAlpha(std::uint32_t argb, float fade) {
  const auto alpha = static_cast<std::uint32_t>(static_cast<float>(argb >> 24) * fade + 0.5f);
  return (std::min<std::uint32_t>(alpha, 255) << 24) | (argb & 0xFFFFFF);
}

int percent(double progress) {
  return static_cast<int>(std::clamp(progress, 0.0, 1.0) * 100);
}

// The chip at the bottom of the window, centred, its colours faded.
void paintBottomChip(ui::Painter& painter, const gfx::Rect& window, const std::string& text,
                     float fade) {
  const ui::Theme& t = ui::theme();
  const std::string shown =
      ui::elideText(text, ui::font_role::Regular, 0.6f * (window.right - window.left));
  const float w = ui::textWidth(shown, ui::font_role::Regular) + 32;
  const float x = (window.left + window.right - w) / 2;
  const gfx::Rect chip{x, window.bottom - 58, x + w, window.bottom - 26};
  painter.drawShadow(chip, 16, withAlpha(t.popupShadow, fade), 14, 6);
  painter.fillRoundRect(chip, 16, withAlpha(t.popup, fade));
  painter.strokeRoundRect(chip, 16, withAlpha(t.hairline, fade), 1);
  painter.drawText(shown, chip, ui::font_role::Regular, withAlpha(t.text, fade), ui::Align::Center);
}

void paintDragChip(ui::Painter& painter, gfx::Point at, const std::string& text,
                   std::uint32_t colour) {
  const ui::Theme& t = ui::theme();
  const float x = at.x + 14, y = at.y + 10;
  const gfx::Rect chip{x, y, x + ui::textWidth(text, ui::font_role::Regular) + 24, y + 28};
  painter.drawShadow(chip, 14, t.popupShadow, 10, 4);
  painter.fillRoundRect(chip, 14, t.popup);
  painter.drawText(text, {x + 12, y, chip.right - 10, chip.bottom}, ui::font_role::Regular, colour);
}

void paintPickWhip(ui::Painter& painter, const AppState& state) {
  const ui::Theme& t = ui::theme();
  const PickWhip& whip = state.propertyRows().pickWhipDrag();
  const std::optional<PickWhipLabel> label = pickWhipLabel(state);
  const std::uint32_t colour = label && !label->message ? t.accent : t.text2;
  painter.drawLine(whip.start.x, whip.start.y, whip.current.x, whip.current.y, colour, 1.5f);
  painter.fillCircle(whip.current.x, whip.current.y, 3, colour);
  if (!label) return;
  const gfx::Rect& box = label->box;
  painter.drawShadow(box, 13, t.popupShadow, 10, 4);
  painter.fillRoundRect(box, 13, t.popup);
  painter.drawText(label->text, {box.left + 12, box.top, box.right - 10, box.bottom},
                   ui::font_role::Mono, label->message ? t.danger : t.text);
}

void paintRenderCard(ui::Painter& painter, const AppState& state, const gfx::Rect& window) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect card = renderCardRect(window);
  painter.fillPopup(card, kRenderCardRadius);
  const gfx::Rect row{card.left + 16, card.top + 8, card.left + 364, card.top + 30};
  painter.drawText(state.exports().renderProgressText(), row, ui::font_role::Medium, t.text);
  const std::vector<audio::IsolationJob> jobs =
      state.engines().soundLibrary() ? state.engines().soundLibrary()->isolationJobs()
                                     : std::vector<audio::IsolationJob>{};
  const std::string right =
      jobs.empty() ? std::string("Esc to cancel")
                   : "Isolating voice " + std::to_string(percent(jobs.back().progress)) + " %";
  painter.drawText(right, row, ui::font_role::Regular, t.text3, ui::Align::Right);
  const gfx::Rect track{card.left + 16, card.top + 38, card.left + 364, card.top + 44};
  painter.fillRoundRect(track, 3, t.raised);
  const float done = std::clamp(state.exports().renderProgress(), 0.0f, 1.0f) * 348;
  if (done > 0)
    painter.fillRoundRect({track.left, track.top, track.left + done, track.bottom}, 3, t.accent);
}

} // namespace

std::optional<PickWhipLabel> pickWhipLabel(const AppState& state) {
  const PickWhip& whip = state.propertyRows().pickWhipDrag();
  if (!whip.active || whip.target.layer == 0 ||
      whip.targetStamp != state.paintCounters().frameStamp())
    return std::nullopt;
  const core::PropertyRef& a = whip.source;
  const core::PropertyRef& b = whip.target;
  if (a.comp == b.comp && a.layer == b.layer && a.effect == b.effect && a.match == b.match)
    return std::nullopt;
  PickWhipLabel label;
  label.message = whip.label.empty();
  std::string text = label.message ? whip.detail : whip.label;
  for (char& c : text)
    if (c == '\n') c = ' ';
  const float width = std::min(ui::textWidth(text, ui::font_role::Mono) + 24, 560.0f);
  const float x = whip.current.x + 14, y = whip.current.y + 10;
  label.box = {x, y, x + width, y + 26};
  label.text = ui::elideText(text, ui::font_role::Mono, width - 22);
  return label;
}

gfx::Rect renderCardRect(const gfx::Rect& window) {
  const float x = (window.left + window.right) / 2 - 190;
  return {x, window.bottom - 86, x + 380, window.bottom - 26};
}

gfx::Rect renderCardProgressRect(const gfx::Rect& window) {
  // The text row and the bar lie 16 in from the sides, 8 below the top and
  // 16 above the bottom; the corners' radius is 14 and the outline 1 wide.
  // Two points of margin keep the rounding out to whole pixels inside the
  // fill at any density down to a half.
  const gfx::Rect card = renderCardRect(window);
  return {card.left + kRenderCardRadius, card.top + 2, card.right - kRenderCardRadius,
          card.bottom - 2};
}

bool renderCardOpaque() {
  return (ui::theme().popup >> 24) == 255;
}

std::string isolationChipText(const std::vector<audio::IsolationJob>& jobs) {
  if (jobs.empty()) return {};
  const std::string name = std::filesystem::path(jobs.front().file).filename().string();
  std::string text =
      "Isolating voice: " + name + " · " + std::to_string(percent(jobs.front().progress)) + " %";
  if (jobs.size() >= 2) text += " (+" + std::to_string(jobs.size() - 1) + ")";
  return text;
}

std::string itemDragText(const std::string& label, bool overTarget) {
  return overTarget ? label : label + "  (drop in the Timeline or Viewer)";
}

void paintWindowOverlays(ui::Painter& painter, AppState& state, const gfx::Rect& window,
                         double now) {
  const ui::Theme& t = ui::theme();
  if (state.effectDrag().active()) {
    std::string label = state.effectDrag().carried().name;
    if (const core::ObjectId layer =
            state.windowServices().effectAtPoint(state.effectDrag().position()))
      if (const core::Layer* target =
              state.doc().project.findLayer(state.navigation().activeComp(), layer))
        label += "  →  " + target->name;
    paintDragChip(painter, state.effectDrag().position(), label, t.text);
  }
  if (state.propertyRows().pickWhipDrag().active) paintPickWhip(painter, state);
  if (state.itemDrag().active()) {
    const gfx::Point at = state.itemDrag().position();
    const bool overTarget =
        state.windowServices().timelineIndexAt(at) >= 0 || state.windowServices().isOverViewer(at);
    paintDragChip(painter, at, itemDragText(state.itemDrag().carried().name, overTarget),
                  overTarget ? t.text : t.text3);
  }
  // A status set while a render runs waits for its end.
  if (state.exports().isRendering()) {
    paintRenderCard(painter, state, window);
    return;
  }
  const std::vector<audio::IsolationJob> jobs =
      state.engines().soundLibrary() ? state.engines().soundLibrary()->isolationJobs()
                                     : std::vector<audio::IsolationJob>{};
  if (!jobs.empty()) {
    paintBottomChip(painter, window, isolationChipText(jobs), 1);
    return;
  }
  const float fade = state.statusLine().fade(now);
  if (fade > 0) paintBottomChip(painter, window, state.statusLine().text(), fade);
}

} // namespace tarn::app
