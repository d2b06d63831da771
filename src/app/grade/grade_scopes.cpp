// When the scopes of the selected layer are computed, and the footer that
// shows them.
#include "app/grade/color_grade_panel.h"
#include "app/grade/grade_palette.h"
#include "app/grade/grade_pictures.h"

#include "core/base/clock.h"
#include "gfx/canvas.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/kept_shapes.h"
#include "ui/painter.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

// Works out, at a limited rate, the parade and vectorscope pictures of a single selected layer and
// draws one of them over a grid in the footer. updateScopes turns the layer's pixels into two kept
// images, and paintScopes only draws what is kept, so the update has to run before a paint that
// should show new data. Both images are refreshed together, which is why choosing a scope here
// only switches the kind and unhides the area.
void ColorGradePanel::showScope(std::uint8_t kind) {
  scopeKind_ = kind;
  scopesHidden_ = false;
}

void ColorGradePanel::updateScopes() {
  if (scopesHidden_) return;
  // Exactly one layer can be measured. For none or several the key goes back to 0, so that
  // choosing a layer again makes the pictures afresh even if nothing else changed.
  const std::vector<core::ObjectId> ids = selectedLayers();
  if (ids.size() != 1) {
    paradeImage_.reset();
    scopeKey_ = 0;
    return;
  }
  // A fingerprint of what the picture depends on: frame, document revision, composition and layer.
  // The multipliers keep small numbers from cancelling in the XOR: frame 3 with revision 3 would
  // give 0 without them, just as 4 with 4 would.
  const auto key = static_cast<std::uint64_t>(context_.playback().frame() * 7919) ^
                   static_cast<std::uint64_t>(context_.doc().revision() * 104729) ^
                   static_cast<std::uint64_t>(context_.activeComp()) ^
                   static_cast<std::uint64_t>(ids.front() * 1000003);
  if (key == scopeKey_) return;
  const double now = context_.clock().now();
  // At most about two updates a second during playback and about sixteen otherwise. A negative
  // scopeTime_ skips the wait.
  const double interval = context_.playback().playing() ? 0.5 : 0.06;
  if (scopeTime_ >= 0 && now - scopeTime_ < interval) {
    // The scopes catch up once the interval is over, input or not.
    if (ui::Host* h = host()) h->requestPaintAt(scopeTime_ + interval);
    return;
  }

  std::vector<std::uint8_t> pixels;
  int w = 0, h = 0;
  // A failed or short render returns before the key and time are stored, so the next call tries
  // again and the earlier pictures stay meanwhile.
  if (!picks_.renderLayerPixels(ids.front(), kParadeWidth, pixels, w, h)) return;
  // The builders get only a pointer and a size, so the buffer must hold four bytes per pixel.
  // Widening w first keeps the product out of int.
  if (w < 1 || h < 1 || pixels.size() < static_cast<std::size_t>(w) * h * 4) return;
  scopeKey_ = key;
  scopeTime_ = now;
  buildScopes(pixels.data(), w, h, paradeWork_, vectorscopeWork_);
  paradeImage_ = storedImage(paradeWork_.rgba, kParadeWidth, kParadeHeight);
  vectorscopeImage_ = storedImage(vectorscopeWork_.rgba, kVectorscopeSide, kVectorscopeSide);
}

void ColorGradePanel::paintScopes(ui::Painter& painter) {
  using grade_paint::colour;
  gfx::Canvas& canvas = painter.canvas();
  // The depth saved here is restored at the end, so the footer clip does not reach later drawing.
  const int saved = canvas.save();
  canvas.clipRect(footerRect_);
  painter.fillRect(footerRect_, colour(1));
  painter.drawLine(footerRect_.left, footerRect_.top + 0.5f, footerRect_.right,
                   footerRect_.top + 0.5f, colour(7), 1);
  const std::size_t selectedCount = selectedLayers().size();
  const bool one = selectedCount == 1;
  const bool selection = selectedCount > 0;
  // The tabs are dimmed unless exactly one layer is selected; otherwise the current tab outranks
  // the one under the mouse.
  const auto tab = [&](const gfx::Rect& r, const char* text, int kind) {
    if (scopeKind_ == kind) painter.fillRoundRect(r, 8, colour(4));
    const std::uint32_t c = !one                 ? colour(21)
                            : scopeKind_ == kind ? colour(18)
                            : r.contains(mouse_) ? colour(19)
                                                 : colour(20);
    painter.drawText(text, r, ui::font_role::Small, c, ui::Align::Center);
  };
  tab(paradeTab_, "Parade", 0);
  tab(vectorscopeTab_, "Vectorscope", 1);
  ui::drawIcon(painter, scopesHidden_ ? ui::Icon::ChevronRight : ui::Icon::ChevronDown,
               scopesToggle_, scopesToggle_.contains(mouse_) ? colour(18) : colour(20), 11);

  if (!scopesRect_.isEmpty()) {
    const gfx::Rect& a = scopesRect_;
    painter.fillRoundRect(a, 6, colour(3));
    const float cy = (a.top + a.bottom) / 2;
    // Several layers get a message in place of a scope. With no layer the code goes on to the
    // grid, in dimmer colours and without a picture, so below this branch `selection` means
    // exactly one layer.
    if (selectedCount >= 2) {
      const float w = a.width() - 12;
      painter.drawText(ui::elideText("Select one layer", ui::font_role::Small, w),
                       {a.left, cy - 17, a.right, cy}, ui::font_role::Small, colour(20),
                       ui::Align::Center);
      painter.drawText(ui::elideText("for the scopes", ui::font_role::Small, w),
                       {a.left, cy + 1, a.right, cy + 18}, ui::font_role::Small, colour(21),
                       ui::Align::Center);
    } else if (scopeKind_ == 1) {
      const float d = std::min(a.width(), a.height()) - 12;
      const float cx = (a.left + a.right) / 2;
      // The circle takes 240/256 of the square the picture fills. An area 268 high and at least as
      // wide gives d = 256 and rho = 120, leaving 8 outside the ring on each side.
      const float rho = d / 2 * 240 / 256;
      // The palette colour keeps its RGB and gets a new alpha: 0xc0 is about 75 % and 0x90 about
      // 56 %.
      const std::uint32_t grid = (colour(7) & 0x00ffffff) | 0xc0000000;
      const std::uint32_t axes = (colour(7) & 0x00ffffff) | 0x90000000;
      gfx::Paint ring;
      ring.antiAlias = true;
      ring.setStroke(1);
      ring.color = ui::toColor4f(grid);
      ui::drawKeptPath(canvas, gfx::Path().addOval({cx - rho, cy - rho, cx + rho, cy + rho}), ring);
      const float r2 = rho * 0.75f;
      ui::drawKeptPath(canvas, gfx::Path().addOval({cx - r2, cy - r2, cx + r2, cy + r2}), ring);
      painter.drawLine(cx - rho, cy, cx + rho, cy, axes, 1);
      painter.drawLine(cx, cy - rho, cx, cy + rho, axes, 1);
      // The skin-tone line.
      gfx::Paint skin;
      skin.antiAlias = true;
      skin.setStroke(1.2f);
      skin.color = ui::toColor4f(selection ? 0xd0f0c89au : colour(21));
      // About 123 degrees, anticlockwise from the right. The sine is subtracted because y grows
      // downwards, so the line runs up and to the left.
      const float ang = 2.146755f;
      canvas.drawLine({cx, cy}, {cx + rho * std::cos(ang), cy - rho * std::sin(ang)}, skin);
      struct Target {
        float r, g, b;
        const char* label;
      };
      const Target targets[6] = {{0.75f, 0, 0, "R"}, {0.75f, 0.75f, 0, "Yl"},
                                 {0, 0.75f, 0, "G"}, {0, 0.75f, 0.75f, "Cy"},
                                 {0, 0, 0.75f, "B"}, {0.75f, 0, 0.75f, "Mg"}};
      for (const Target& t : targets) {
        // Rec.709 luma and colour differences. Blue minus Y goes to the right and red minus Y
        // upwards, and a difference of 0.5 lands at rho. For red at 0.75, Y is about 0.159, which
        // puts the box 0.75 rho up and 0.17 rho left.
        const float Y = 0.2126f * t.r + 0.7152f * t.g + 0.0722f * t.b;
        const float tx = cx + (t.b - Y) / 1.8556f * 2 * rho;
        const float ty = cy - (t.r - Y) / 1.5748f * 2 * rho;
        std::uint32_t fill = colour(21);
        if (selection) {
          // Lifts the box colours so that none of them is black: a channel of 0 becomes 51 and one
          // of 0.75 becomes 255.
          const auto ch = [](float v) {
            return static_cast<std::uint32_t>(std::lround((v / 0.75f * 0.8f + 0.2f) * 255));
          };
          fill = (230u << 24) | (ch(t.r) << 16) | (ch(t.g) << 8) | ch(t.b);
        }
        painter.fillRect({tx - 4, ty - 4, tx + 4, ty + 4}, fill);
        // The label sits 12 % further from the centre than its box, in a 20 × 12 rectangle centred
        // on that point.
        const float lx = tx + (tx - cx) * 0.12f - 10, ly = ty + (ty - cy) * 0.12f - 6;
        painter.drawText(t.label, {lx, ly, lx + 20, ly + 12}, ui::font_role::Small,
                         selection ? colour(20) : colour(21), ui::Align::Center);
      }
      if (selection && vectorscopeImage_) {
        gfx::Paint plus;
        // Adding the picture to what is already there lets the grid show through, and its empty
        // pixels change nothing.
        plus.blendMode = gfx::BlendMode::Plus;
        canvas.drawImageRect(vectorscopeImage_,
                             gfx::Rect::makeWH(kVectorscopeSide, kVectorscopeSide),
                             {cx - d / 2, cy - d / 2, cx + d / 2, cy + d / 2},
                             gfx::SamplingOptions::linear(), &plus);
      }
    } else {
      const gfx::Rect plot{a.left + 36, a.top + 8, a.right - 16, a.bottom - 8};
      const std::uint32_t line = (colour(7) & 0x00ffffff) | 0x90000000;
      const char* labels[5] = {"0", "256", "512", "768", "1023"};
      for (int i = 0; i < 5; ++i) {
        // Quarter steps from the bottom edge up: in a plot 200 high the line for 256 is 50 above
        // the bottom and 1023 is on the top edge.
        const float y = plot.bottom - plot.height() * i / 4.0f;
        painter.drawLine(plot.left, y, plot.right, y, line, 1);
        painter.drawText(labels[i], {a.left + 2, y - 6, a.left + 32, y + 6}, ui::font_role::Small,
                         selection ? colour(20) : colour(21));
      }
      // Two dividers make three equal parts, one for each channel's 128 columns of the 384 in the
      // picture.
      for (int i = 1; i <= 2; ++i) {
        const float x = plot.left + plot.width() * i / 3.0f;
        painter.drawLine(x, plot.top, x, plot.bottom, line, 1);
      }
      if (selection && paradeImage_) {
        gfx::Paint plus;
        plus.blendMode = gfx::BlendMode::Plus;
        canvas.drawImageRect(paradeImage_, gfx::Rect::makeWH(kParadeWidth, kParadeHeight), plot,
                             gfx::SamplingOptions::linear(), &plus);
      }
    }
  }
  canvas.restoreToCount(saved);
}

} // namespace tarn::app
