// Drawing the colour corrector: message, section titles, the before/after
// eye, rows, wheels, the Color Warper and the scope footer.
#include "app/grade/color_grade_panel.h"
#include "app/grade/grade_palette.h"
#include "gfx/canvas.h"
#include "gfx/path.h"
#include "gfx/shader.h"
#include "ui/icons.h"
#include "ui/kept_shapes.h"
#include "ui/painter.h"
#include "ui/text_field.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarn::app {

namespace {

using grade_paint::colour;
using Id = ColorGradePanel::Id;

constexpr float kPi = 3.14159265358979f;

// Replaces the alpha byte and keeps the colour: 0xff112233 with 0x40 gives 0x40112233. Alpha must
// fit in eight bits, as higher bits are shifted out.
std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00ffffffu) | (alpha << 24);
}

// These are the ids for which onMouseDown opens a menu instead of starting a drag; the two lists
// must agree, since this one decides which rows get a chevron.
bool isChoice(Id id) {
  return id == Id::Input || id == Id::ToneMapping || id == Id::Mesh;
}

// A small pipette on the icon grid.
const gfx::Path& dropperPath() {
  // Being static, the path is parsed on the first call and reused at later paints.
  static const gfx::Path path = ui::parseIconPath("M10 2.5l3.5 3.5-2 2-3.5-3.5ZM9 5.5 3.5 11 "
                                                  "3 13l2-.5L10.5 7");
  return path;
}

} // namespace

void ColorGradePanel::paint(ui::Painter& painter) {
  // An entry that has lost the focus is committed here, ahead of layout and drawing, so that this
  // same paint shows the new value.
  if (entryRow_ >= 0 && !valueField_->isFocused()) endValueEntry(true);
  layout();
  updateScopes();

  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  // A hard clip on whole points: it spares a coverage mask the size of the
  // panel at every paint, and only the footer's edge moves, by under a point.
  const gfx::Rect clip{std::round(contentRect_.left), std::round(contentRect_.top),
                       std::round(contentRect_.right), std::round(contentRect_.bottom)};
  canvas.clipRect(clip, false);
  const bool selection = !selectedLayers().empty();

  if (!messageRect_.isEmpty()) {
    const gfx::Rect& m = messageRect_;
    painter.drawText("Select a video, image", {m.left, m.top, m.right, m.top + 17},
                     ui::font_role::Small, colour(20), ui::Align::Center);
    painter.drawText("or adjustment layer", {m.left, m.top + 16, m.right, m.top + 33},
                     ui::font_role::Small, colour(20), ui::Align::Center);
  }
  // Titles and rectangles are matched by index, so there must be a title for each rectangle.
  for (std::size_t i = 0; i < sectionRects_.size(); ++i)
    painter.drawText(sectionTitles_[i], sectionRects_[i], ui::font_role::Small,
                     selection ? colour(19) : colour(21));

  if (!beforeAfterRect_.isEmpty()) {
    const gfx::Rect& e = beforeAfterRect_;
    if (context_.viewOptions().showingBefore()) {
      painter.fillRoundRect(e, 8, withAlpha(colour(22), 0x40));
      painter.drawText("Before", {e.left - 46, e.top, e.left - 4, e.bottom}, ui::font_role::Small,
                       colour(22), ui::Align::Right);
    }
    const std::uint32_t c = context_.viewOptions().showingBefore() ? colour(22)
                            : e.contains(mouse_)                   ? colour(18)
                                                                   : colour(20);
    ui::drawIcon(painter, ui::Icon::Eye, e, c, 14);
  }
  for (const gfx::Rect* r : {&resetAllRect_, &resetWheelsRect_}) {
    const std::uint32_t c = !selection ? colour(21) : r->contains(mouse_) ? colour(18) : colour(20);
    painter.drawText("Reset", *r, ui::font_role::Small, c, ui::Align::Right);
  }

  paintRows(painter, selection);
  // The grade is fetched once and handed to both the wheels and the warper, so the two draw the
  // same state.
  const core::grade::Grade g = currentGrade();
  paintWheels(painter, g, selection);
  paintWarper(painter, g, selection);
  Widget::paint(painter);
  // The content clip is dropped before the footer is drawn, or it would cut the scopes off at the
  // content's edge.
  canvas.restoreToCount(saved);
  paintScopes(painter);
}

void ColorGradePanel::paintRows(ui::Painter& painter, bool selection) {
  const bool adjustment = firstIsAdjustment();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& r = rows_[i];
    // The Input row is dimmed when the first layer is an adjustment layer, matching onMouseDown,
    // which opens no menu for it then.
    const bool active = selection && !(r.id == Id::Input && adjustment);
    // A dragged row stays lit even when the pointer has left its box.
    const bool hot = active && (r.box.contains(mouse_) || (dragKind_ == 1 && dragId_ == r.id));
    painter.drawText(r.label, {r.area.left, r.area.top, r.area.right, r.box.top},
                     ui::font_role::Small, active ? colour(20) : colour(21),
                     isChoice(r.id) ? ui::Align::Left : ui::Align::Center);
    // While a row's number is being typed, only its label is drawn and the text field takes the
    // place of the box. The second test is needed because a slider entry also sets entryRow_ to 0.
    if (entryRow_ == static_cast<int>(i) && !entryOnWheel_) continue;
    painter.fillRoundRect(r.box, 6, hot ? colour(4) : colour(3));
    const std::string text = valueText(r.id);
    if (isChoice(r.id)) {
      // The text stops 18 short of the right edge, which leaves room for the chevron; longer names
      // are shortened to fit.
      const gfx::Rect inner{r.box.left + 8, r.box.top, r.box.right - 18, r.box.bottom};
      painter.drawText(ui::elideText(text, ui::font_role::Small, inner.width()), inner,
                       ui::font_role::Small, active ? colour(18) : colour(21));
      const gfx::Rect chevron{r.box.right - 17, r.box.top, r.box.right - 7, r.box.bottom};
      ui::drawIcon(painter, ui::Icon::ChevronDown, chevron, active ? colour(20) : colour(21), 9);
    } else {
      painter.drawText(text, r.box, ui::font_role::Mono, active ? colour(25) : colour(21),
                       ui::Align::Center);
    }
  }
}

void ColorGradePanel::paintWheels(ui::Painter& painter, const core::grade::Grade& g,
                                  bool selection) {
  gfx::Canvas& canvas = painter.canvas();
  const char* titles[4] = {"Lift", "Gamma", "Gain", "Offset"};
  for (std::size_t k = 0; k < wheels_.size(); ++k) {
    const Wheel& w = wheels_[k];
    // The titles follow the order of wheels_, so that order must stay lift, gamma, gain, offset;
    // the remainder keeps the index inside the array.
    painter.drawText(titles[k % 4], w.title, ui::font_role::Small,
                     selection ? colour(20) : colour(21), ui::Align::Center);
    const gfx::Point c{(w.disc.left + w.disc.right) / 2, (w.disc.top + w.disc.bottom) / 2};
    const float r = w.disc.width() / 2;
    painter.fillCircle(c.x, c.y, r, colour(3));

    // The hue ring: 73 colours swept clockwise on screen, so the ring shows
    // the hue of angle φ at φ counter-clockwise from the right.
    std::vector<gfx::Color4f> stops;
    stops.reserve(73);
    const float alpha = selection ? 1.0f : 0.25f;
    // Both ends are included, so the first and last stops are one full turn apart and the ring
    // closes without a seam. Steps are 5 degrees: stop 18 has the hue of -90 degrees and lands at
    // the bottom.
    for (int i = 0; i <= 72; ++i)
      stops.push_back(ui::toColor4f(wheelHueColor(-2 * kPi * i / 72, alpha)));
    gfx::Paint ring;
    ring.antiAlias = true;
    ring.setStroke(3.5f);
    ring.shader = canvas.storedColours() ? gfx::makeStoredSweepGradient(c, std::move(stops), {})
                                         : gfx::makeSweepGradient(c, std::move(stops), {});
    // With a stroke of 3.5 the ring covers r - 4.75 to r - 1.25, so it stays inside the disc.
    const float rr = r - 3;
    ui::drawKeptPath(canvas, gfx::Path().addOval({c.x - rr, c.y - rr, c.x + rr, c.y + rr}), ring);

    const std::uint32_t cross = selection ? colour(7) : colour(21);
    painter.drawLine(c.x - r + 10, c.y, c.x + r - 10, c.y, cross, 1);
    painter.drawLine(c.x, c.y - r + 10, c.x, c.y + r - 10, cross, 1);

    const core::grade::Wheel* wheel = wheelOf(g, w.id);
    // The point travels r - 9 from the centre, the same inset as in onMouseMove, so change both
    // together. On a disc 118 wide, (0.6, 0.8) lies 30 right and 40 up; y is subtracted because
    // screen y grows downwards.
    const gfx::Point p{static_cast<float>(c.x + wheel->x * (r - 9)),
                       static_cast<float>(c.y - wheel->y * (r - 9))};
    // A centred point has no direction, so no line is drawn to it.
    if (wheel->x != 0 || wheel->y != 0) {
      gfx::Paint line;
      line.antiAlias = true;
      line.setStroke(1);
      line.color = ui::toColor4f(selection ? colour(20) : colour(21));
      ui::drawKeptPath(canvas, gfx::Path().moveTo(c).lineTo(p), line);
    }
    const bool hot = selection && (w.disc.contains(mouse_) || (dragKind_ == 2 && dragId_ == w.id));
    const std::uint32_t mark = !selection                ? colour(21)
                               : isWheelPointMixed(w.id) ? colour(20)
                                                         : colour(18);
    // The second, smaller circle has the disc's own fill and turns the mark into a ring 2 wide.
    painter.fillCircle(p.x, p.y, hot ? 6.5f : 5.5f, mark);
    painter.fillCircle(p.x, p.y, hot ? 4.5f : 3.5f, colour(3));

    // The text field covers this slider while its number is typed. The slider is the last part of
    // a wheel, so skipping the rest loses nothing else.
    if (entryRow_ >= 0 && entryOnWheel_ && entryId_ == w.id) continue;
    const bool sliderHot =
        selection && (w.slider.contains(mouse_) || (dragKind_ == 3 && dragId_ == w.id));
    painter.fillRoundRect(w.slider, 6, sliderHot ? colour(4) : colour(3));
    std::string text = "Mixed";
    if (!isMixed(w.id)) {
      // Values that would round to zero are set to plain zero, since -0.003 would otherwise print
      // as -0.00.
      const double m = std::fabs(wheel->master) < 0.005 ? 0.0 : wheel->master;
      char buf[32];
      const auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed, 2);
      text.assign(buf, res.ptr);
    }
    painter.drawText(text, w.slider, ui::font_role::Mono, selection ? colour(25) : colour(21),
                     ui::Align::Center);
  }
}

void ColorGradePanel::paintWarper(ui::Painter& painter, const core::grade::Grade& g,
                                  bool selection) {
  gfx::Canvas& canvas = painter.canvas();
  painter.drawText("Reset", resetWarperRect_, ui::font_role::Small,
                   !selection                          ? colour(21)
                   : resetWarperRect_.contains(mouse_) ? colour(18)
                                                       : colour(20),
                   ui::Align::Right);
  // The dropper stays lit for as long as a pick handler is set on the viewer tools.
  const bool picking = static_cast<bool>(context_.viewerTools().onPick());
  const std::uint32_t dropper = !selection                   ? colour(21)
                                : picking                    ? colour(22)
                                : pickRect_.contains(mouse_) ? colour(18)
                                                             : colour(20);
  ui::drawIconPath(painter, dropperPath(), false, pickRect_, dropper, 14);

  const gfx::Point c = warperCentre();
  const float R = warperRadius();
  painter.fillCircle(c.x, c.y, R + 12, colour(3));
  // The disc's colours depend on the tone mapping, so the picture is brought up to date before it
  // is tested and drawn. Without a picture the mesh is drawn on the plain plate.
  updateWarperImage(g.toneMapping);
  if (warperImage_) {
    gfx::Paint fade;
    fade.color = {1, 1, 1, selection ? 1.0f : 0.35f};
    const float half = 1.04f * R;
    canvas.drawImageRect(warperImage_,
                         gfx::Rect::makeWH(static_cast<float>(warperImage_->width()),
                                           static_cast<float>(warperImage_->height())),
                         {c.x - half, c.y - half, c.x + half, c.y + half},
                         gfx::SamplingOptions::linear(), &fade);
  }

  const int hues = g.mesh.hues, rings = g.mesh.rings;
  // Guards the indexing below against a mesh whose point list is shorter than its stated size. The
  // cast comes first, so the product is computed as size_t.
  const bool valid =
      hues > 0 && rings > 0 && g.mesh.points.size() >= static_cast<std::size_t>(hues) * rings;
  if (valid) {
    const std::uint32_t meshColour = selection ? 0xb0e6e6e6u : colour(21);
    for (int ring = 0; ring < rings; ++ring) {
      for (int step = 0; step < hues; ++step) {
        // Points are stored ring by ring from the centre outwards. With 6 hues, ring 2 and step 5
        // give point 17; its neighbour wraps round to point 12, and its inner point is 11.
        const int i = ring * hues + step;
        const gfx::Point p = warperPointPosition(i, g);
        const gfx::Point next = warperPointPosition(ring * hues + (step + 1) % hues, g);
        // The innermost ring has no ring before it, so its spokes run to the centre.
        const gfx::Point inner = ring == 0 ? c : warperPointPosition(i - hues, g);
        gfx::Paint line;
        line.antiAlias = true;
        line.color = ui::toColor4f(meshColour);
        line.setStroke(ring == rings - 1 ? 1.4f : 1.0f);
        ui::drawKeptPath(canvas, gfx::Path().moveTo(p).lineTo(next), line);
        // Sets the width back for the spoke, which would otherwise inherit the heavier stroke of
        // the outermost ring.
        line.setStroke(1);
        ui::drawKeptPath(canvas, gfx::Path().moveTo(inner).lineTo(p), line);
      }
    }
    // The hover search is the one used for presses, so the point that lights up is the one a press
    // would take. It is off during a drag, when only the dragged point is lit. The points get
    // their own pass so that they lie over the lines.
    const int hover = dragKind_ == 0 ? warperPointAt(mouse_, g) : -1;
    for (int i = 0; i < hues * rings; ++i) {
      const gfx::Point p = warperPointPosition(i, g);
      const core::grade::WarpPoint& wp = g.mesh.points[static_cast<std::size_t>(i)];
      const bool selected = selection && i == selectedPoint_;
      const bool hot = selection && (i == dragPoint_ || (dragKind_ == 0 && i == hover));
      // The first match decides, so a selected point keeps its size under the pointer. A hue shift
      // of 0 and a scale of 1 are neutral; points that differ are drawn larger, which shows where
      // the mesh has been edited.
      float radius = selected                              ? 5.0f
                     : hot                                 ? 4.5f
                     : (wp.hueShift != 0 || wp.scale != 1) ? 3.5f
                                                           : 2.5f;
      // A dark disc 1.5 wider on each side sets the point off from the bright picture and the
      // lines.
      if (selected || hot) painter.fillCircle(p.x, p.y, radius + 1.5f, 0xc0000000u);
      const std::uint32_t fill = !selection ? colour(21) : selected ? 0xfff04a3eu : 0xffffffffu;
      painter.fillCircle(p.x, p.y, radius, fill);
    }
  }
  painter.fillCircle(c.x, c.y, 3, selection ? 0xff202020u : colour(21));
  if (selection && pickMarker_) {
    // The marker is drawn even when the mesh is not valid, so the ring count is raised to at least
    // 1 here.
    const gfx::Point m = pickMarkerPosition(pickHue_, pickSaturation_, std::max(1, rings));
    gfx::Paint ring;
    ring.antiAlias = true;
    ring.setStroke(1.5f);
    ring.color = {1, 1, 1, 1};
    canvas.drawOval({m.x - 7, m.y - 7, m.x + 7, m.y + 7}, ring);
    gfx::Paint tick;
    tick.antiAlias = true;
    tick.setStroke(1.2f);
    tick.color = {1, 1, 1, 1};
    // Each tick runs from 4 to 11 from the centre, crossing the circle at 7 and leaving the picked
    // spot itself uncovered.
    canvas.drawLine({m.x - 11, m.y}, {m.x - 4, m.y}, tick);
    canvas.drawLine({m.x + 4, m.y}, {m.x + 11, m.y}, tick);
    canvas.drawLine({m.x, m.y - 11}, {m.x, m.y - 4}, tick);
    canvas.drawLine({m.x, m.y + 4}, {m.x, m.y + 11}, tick);
  }
}

} // namespace tarn::app
