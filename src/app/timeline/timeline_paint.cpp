// The timeline's paint: ruler, layer rows and overlays. Each band first lays
// out its hit records, then paints from them.
#include "app/timeline/timeline_panel.h"

#include "app/widgets/paint_helpers.h"
#include "core/model/layer_rules.h"
#include "gfx/canvas.h"
#include "gfx/path.h"
#include "ui/icons.h"
#include "ui/kept_shapes.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarn::app {
namespace {

using timeline_detail::theme;
using timeline_detail::withAlpha;

// Colours are packed as alpha, red, green, blue from the high byte down, as paintMarkers packs
// them too.
constexpr std::uint32_t kDiskBand = 0xFF3F8CFFu;
constexpr std::uint32_t kRamBand = 0xFF2FC977u;

// The cast checks no range, so the icon numbers in this file must follow the order of ui::Icon.
ui::Icon icon(int id) {
  return static_cast<ui::Icon>(id);
}

gfx::Rect xywh(float x, float y, float w, float h) {
  return gfx::Rect::makeXYWH(x, y, w, h);
}

// The margins go on both sides: dx 0 and dy 4 make the target 8 points taller and no wider.
bool near(const gfx::Rect& r, gfx::Point p, float dx, float dy) {
  return gfx::Rect{r.left - dx, r.top - dy, r.right + dx, r.bottom + dy}.contains(p);
}

// "3. Name" for a layer of the composition, "None" for one that is gone.
std::string layerReference(const core::CompData& comp, core::ObjectId id) {
  for (std::size_t i = 0; i < comp.layers.size(); ++i)
    if (comp.layers[i].id == id) return std::to_string(i + 1) + ". " + comp.layers[i].name;
  return "None";
}

bool isDrawnByJoint(const core::Layer& layer) {
  return layer.lineOf != 0;
}

// A switch's box with the margin that still takes its hover.
gfx::Rect grown(const gfx::Rect& r) {
  // A 14 by 14 box becomes 24 by 22.
  return gfx::Rect{r.left - 5, r.top - 4, r.right + 5, r.bottom + 4};
}

// Why a layer's parent cannot be set from its row; empty when it can.
std::string parentRefusal(const core::Layer& layer) {
  // The joint is asked first, so a joint's line that also has physics gives the joint's reason.
  // Callers take an empty string to mean that a parent may be set.
  if (isDrawnByJoint(layer)) return "A joint's line lies where its joint is: no parent";
  if (layer.physics) return "A physics layer moves by itself: turn Physics off to parent it";
  return {};
}

} // namespace

// Each paint rebuilds the records that the mouse code tests against until the next one. Later
// steps cover earlier ones, so the overlays come last and the playhead lies over the rows. Both
// ways out close the propertyUi_ frame that beginFrame opens: paintNoComposition here,
// paintAfterRows at the end of the rows.
void TimelinePanel::paint(ui::Painter& painter) {
  beginFrame();
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) {
    paintNoComposition(painter);
    return;
  }
  refitView();
  paintHeaderBar(painter);
  layoutAreas();
  // Fills the markerHits_ that paintMarkers draws from further down.
  layoutMarkers(*comp);
  const Columns columns = layerColumns();
  paintColumnHeads(painter, columns);
  paintNavigator(painter);
  paintWorkArea(painter);
  paintDurationShade(painter, *comp);
  paintMarkers(painter, *comp);
  paintCacheBands(painter);
  paintTicks(painter, *comp);
  paintRows(painter, *comp, columns);
  paintOverlays(painter, columns);
}

// The parts to repaint when nothing but the playhead has moved. The answer rests on what
// paintOverlays noted at the last paint: if the bounds or the view differ from that, or no
// playhead was drawn, the result is empty.
std::vector<gfx::Rect> TimelinePanel::playheadParts() const {
  // Rows of properties, effects and text animators show values and keys at
  // the time: all of the panel then.
  if (!paintedPlayheadX_ || !propertyRows_.empty() || !effectRows_.empty() ||
      !groupHeaders_.empty() || !textAnimatorLinks_.empty() || dragMode_ != DragNone ||
      paintedBounds_ != bounds || paintedViewStart_ != viewStart_ || paintedViewEnd_ != viewEnd_ ||
      !ctx_.time().activeCompData())
    return {};
  const float L = bounds.left, T = bounds.top, B = bounds.bottom;
  const gfx::Rect& ruler = rulerRect_;
  // The timecode and the frame's label; the ruler from the cached-frame
  // bands down, with the tick labels that reach past its ends; the line
  // with its handle, where it was and where it goes.
  std::vector<gfx::Rect> parts{{L, T, L + 360, T + 34},
                               {ruler.left - 31, ruler.top + 30, ruler.right + 15, ruler.bottom}};
  // Where the playhead goes now; paintedPlayheadX_ is where the last paint left it, and both
  // strips need repainting.
  const float x = xAtFrame(static_cast<double>(ctx_.playback().frame()));
  // The strip covers the handle, which reaches 5.5 points to each side, with a little room for
  // smooth edges. For a playhead at 200 the handle spans 194.5 to 205.5 and the strip 193 to 208.
  // A wider handle in paintOverlays needs a wider strip here.
  for (const float at : {*paintedPlayheadX_, x})
    parts.push_back({at - 7, tickRect_.top - 1, at + 8, B});
  return parts;
}

// Badges last for one paint, as beginFrame clears them, so this has to be called again in each
// paint. Where badges overlap, the one added first is shown.
void TimelinePanel::addInfoBadge(const gfx::Rect& rect, std::string note) {
  infoBadges_.push_back({rect, std::move(note)});
}

// Empties the records that the paint then fills by appending; without this they would double with
// every frame. markerHits_ is not among them: layoutMarkers and paintNoComposition clear it.
void TimelinePanel::beginFrame() {
  forgetStaleSelection();
  infoBadges_.clear();
  layerRows_.clear();
  fadeHandles_.clear();
  effectRows_.clear();
  propertyRows_.clear();
  textAnimatorLinks_.clear();
  groupHeaders_.clear();
  resetButtons_.clear();
  keyHits_.clear();
  propertyUi_.beginFrame();
  // The end of a rename: the field's callbacks only raise renameDone_, and the field is destroyed
  // here, when none of them is running.
  if (renameDone_ && renameField_) {
    std::unique_ptr<ui::Widget> field = removeChild(renameField_);
    renameField_ = nullptr;
    renameDone_ = false;
  }
}

void TimelinePanel::paintNoComposition(ui::Painter& painter) {
  // Nothing of a composition that is gone may stay hittable.
  markerHits_.clear();
  headerItems_.clear();
  painter.drawText("No composition open: double-click one in the Project panel", bounds, 0,
                   theme(20), ui::Align::Center);
  // Closes the frame that beginFrame opened, since paintAfterRows is not reached on this path.
  propertyUi_.endFrame(ctx_);
}

// The columns are set out from the time area leftwards, each by its own width and a gap. With
// bounds.left 0 and a name column of 600, timeX0 is 600, parentX 484, matteX 368, modeX 276 and
// x3D 246. In compact mode the positions are still worked out, but the heads and cells are not
// drawn.
TimelinePanel::Columns TimelinePanel::layerColumns() const {
  Columns c;
  c.timeX0 = bounds.left + nameColumnWidth();
  c.parentX = c.timeX0 - 8 - 108;
  c.matteX = c.parentX - 8 - 108;
  c.modeX = c.matteX - 8 - 84;
  c.x3D = c.modeX - 6 - 24;
  c.compact = ctx_.viewOptions().compactTimeline();
  return c;
}

void TimelinePanel::paintColumnHeads(ui::Painter& painter, const Columns& columns) {
  const float L = bounds.left, T = bounds.top, B = bounds.bottom, W = bounds.width();
  painter.fillRect(xywh(L, T + 86, W, 1), theme(7));
  painter.fillRect(xywh(columns.timeX0, T + 34, 1, B - T - 34), theme(7));
  // Right-aligned to L + 84, the same edge that the row numbers in paintLayerRow end at.
  painter.drawText("#", xywh(L + 68, T + 62, 16, 24), 4, theme(20), ui::Align::Right);
  painter.drawText("Layer Name", xywh(L + 104, T + 62, 120, 24), 4, theme(20));
  if (columns.compact) return;
  painter.drawText("3D", xywh(columns.x3D, T + 62, 24, 24), 4, theme(20), ui::Align::Center);
  painter.drawText("Mode", xywh(columns.modeX + 6, T + 62, 80, 24), 4, theme(20));
  painter.drawText("Track Matte", xywh(columns.matteX + 2, T + 62, 106, 24), 4, theme(20));
  painter.drawText("Parent", xywh(columns.parentX + 2, T + 62, 106, 24), 4, theme(20));
}

// ---- the ruler's bands ----

void TimelinePanel::paintNavigator(ui::Painter& painter) {
  // The thumb lights up within 4 points above or below the bar, and during a drag. The drag test
  // is a range, so the navigator's drag modes must stay next to each other in the enum.
  painter.fillRoundRect(navigatorRect_, 4, theme(3));
  const bool hot = near(navigatorRect_, hoverPoint_, 0, 4) ||
                   (dragMode_ >= DragNavStart && dragMode_ <= DragNavPan);
  const gfx::Rect& th = navigatorThumb_;
  painter.fillRoundRect(th, 5, theme(hot ? 5 : 4));
  const std::uint32_t grip = theme(hot ? 19 : 20);
  // Two grip lines at each end of the thumb, 5 and 7 points in from its edge.
  for (float gx : {th.left + 5, th.left + 7, th.right - 7, th.right - 5})
    painter.fillRect(xywh(gx, th.top + 3, 1, th.height() - 6), grip);
}

void TimelinePanel::paintWorkArea(ui::Painter& painter) {
  const gfx::Rect& ruler = rulerRect_;
  // Cutting to the ruler can turn the rectangle inside out: a work area from 100 to 150 on a ruler
  // from 300 to 900 gives a width of -150. Hence the width test before the fill.
  const gfx::Rect visible{std::max(workAreaRect_.left, ruler.left), workAreaRect_.top,
                          std::min(workAreaRect_.right, ruler.right), workAreaRect_.bottom};
  const bool hot =
      near(visible, hoverPoint_, 8, 3) || (dragMode_ >= DragWorkStart && dragMode_ <= DragWorkMove);
  if (visible.width() > 0) painter.fillRoundRect(visible, 3, withAlpha(theme(22), hot ? 77 : 46));
  const float x0 = workAreaRect_.left, x1 = workAreaRect_.right;
  const float top = workAreaRect_.top, height = workAreaRect_.height();
  // The end grips go by the uncut edges, so an edge scrolled out of view shows no grip at the
  // ruler's end. Each grip lies inside the work area and is 4 points wide, which is why either
  // edge may be up to 3 points outside the ruler and still show a piece of it.
  if (ruler.left - 3 <= x0 && x0 <= ruler.right)
    painter.fillRoundRect(xywh(x0, top - 1, 4, height + 2), 2, theme(22));
  if (ruler.left <= x1 && x1 <= ruler.right + 3)
    painter.fillRoundRect(xywh(x1 - 4, top - 1, 4, height + 2), 2, theme(22));
}

void TimelinePanel::paintDurationShade(ui::Painter& painter, const core::CompData& comp) {
  // Only an automatic duration lets the view run past the composition's end. With 400 frames at 30
  // per second the extent is 700, and the frames from 400 on are shaded.
  if (!comp.autoDuration) return;
  const gfx::Rect& ruler = rulerRect_;
  const float B = bounds.bottom;
  const float x = xAtFrame(static_cast<double>(ctx_.time().frameCount()));
  // When the end lies left of the ruler the shade starts at the ruler's edge and fills the whole
  // time area.
  if (x < ruler.right)
    painter.fillRect({std::max(x, ruler.left), ruler.top + 17, ruler.right, B},
                     withAlpha(theme(0), 128));
  if (x >= ruler.left)
    painter.fillRect(xywh(x - 0.5f, ruler.top + 17, 1, B - ruler.top - 17), theme(7));
}

void TimelinePanel::layoutMarkers(const core::CompData& comp) {
  markerHits_.clear();
  const gfx::Rect& ruler = rulerRect_;
  for (std::size_t i = 0; i < comp.markers.size(); ++i) {
    const core::Marker& marker = comp.markers[i];
    // The time is turned into a frame first, so the marker stands where the ruler's tick for that
    // frame does.
    const float x = xAtFrame(static_cast<double>(core::timeToFrame(marker.t, comp.frameRate)));
    // The margin of 6 keeps a marker whose shape, 5 points to each side, is still partly in view.
    // Written as a negated range, the test also skips an x that is not a number.
    if (!(ruler.left - 6 <= x && x <= ruler.right + 6)) continue;
    // The hit area is 7 points to each side, a little wider than the shape. The index is good for
    // this paint only, so the context menu goes by the time instead.
    markerHits_.push_back({{x - 7, ruler.top + 34, x + 7, ruler.bottom + 1}, marker.t, x, i});
  }
}

void TimelinePanel::paintMarkers(ui::Painter& painter, const core::CompData& comp) {
  const gfx::Rect& ruler = rulerRect_;
  const float B = bounds.bottom;
  for (const MarkerHit& hit : markerHits_) {
    const core::Marker& marker = comp.markers[hit.marker];
    const float x = hit.x;
    // A marker that is as good as white takes a theme colour instead of its own.
    const bool white = marker.color.r > 0.99 && marker.color.g > 0.99 && marker.color.b > 0.99;
    // Turns a channel into 0 to 255. A NaN becomes 0 first, because clamp would let it through and
    // lround has no defined result for it. 0.5 gives 127.5, rounded to 128.
    const auto byte = [](double v) {
      return static_cast<std::uint32_t>(
          std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 255));
    };
    // Red 1, green 0.5 and blue 0 pack to 0xFFFF8000.
    const std::uint32_t colour = white ? theme(30)
                                       : 0xFF000000u | byte(marker.color.r) << 16 |
                                             byte(marker.color.g) << 8 | byte(marker.color.b);
    // The tip points down at the marker's frame, where the faint line through the rows area
    // begins.
    gfx::Path pentagon;
    pentagon.moveTo(x - 5, ruler.top + 36)
        .lineTo(x + 5, ruler.top + 36)
        .lineTo(x + 5, ruler.bottom - 6)
        .lineTo(x, ruler.bottom - 1)
        .lineTo(x - 5, ruler.bottom - 6)
        .close();
    gfx::Paint paint;
    paint.antiAlias = true;
    paint.color = ui::toColor4f(withAlpha(colour, 255));
    ui::drawKeptPath(painter.canvas(), pentagon, paint);
    painter.fillRect(xywh(x - 0.5f, ruler.bottom, 1, B - ruler.bottom), withAlpha(colour, 56));
  }
}

void TimelinePanel::paintCacheBands(ui::Painter& painter) {
  const gfx::Rect& ruler = rulerRect_;
  std::vector<std::pair<std::int64_t, std::int64_t>> disk, ram;
  // A cacheRanges_ function, when set, replaces the context's cache as the source. Either way the
  // disk ranges come first in the pair.
  if (cacheRanges_) {
    std::tie(disk, ram) = cacheRanges_();
  } else {
    std::tie(disk, ram) = ctx_.cache().cachedFrames();
  }
  const auto band = [&](const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
                        std::uint32_t colour) {
    for (const auto& [a, b] : ranges) {
      // The band stops where frame b starts, so a range from 10 to 20 is ten frames wide. Both
      // ends are cut to the ruler, and a range outside it ends up with x0 not below x1 and is
      // skipped.
      const float x0 = std::max(xAtFrame(static_cast<double>(a)), ruler.left);
      const float x1 = std::min(xAtFrame(static_cast<double>(b)), ruler.right);
      if (x0 < x1) painter.fillRect({x0, ruler.top + 32, x1, ruler.top + 34.5f}, colour);
    }
  };
  // The order counts: where a frame is in both caches, the RAM colour covers the disk colour.
  band(disk, kDiskBand);
  band(ram, kRamBand);
}

void TimelinePanel::paintTicks(ui::Painter& painter, const core::CompData& comp) {
  const gfx::Rect& ruler = rulerRect_;
  const std::int64_t fps = wholeFps(comp.frameRate);
  const TickSteps steps = tickSteps(fps, pixelsPerFrame());
  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  // A label is 60 points wide and centred on its tick, so one at the ruler's left end reaches 30
  // points past it. On the right only 14 points are let through. playheadParts repaints one point
  // more on each side and has to follow a change here.
  canvas.clipRect({ruler.left - 30, ruler.top, ruler.right + 14, ruler.bottom});
  const std::uint32_t tickColour = withAlpha(theme(20), 112);
  for (const Tick& tick : ticksInView({viewStart_, viewEnd_}, frameExtent(), steps)) {
    const float x = xAtFrame(static_cast<double>(tick.frame));
    // ticksInView also gives the tick before the view's start and one past its end, so those out
    // of sight are dropped here, together with their labels.
    if (x < ruler.left - 1 || x > ruler.right + 1) continue;
    const float h = tick.major ? 10.0f : 5.0f;
    painter.fillRect(xywh(x, ruler.bottom - h, 1, h), tickColour);
    if (tick.major)
      painter.drawText(tickLabel(tick.frame, fps, steps.major),
                       xywh(x - 30, tickRect_.top + 1, 60, 12), 6, theme(20), ui::Align::Center);
  }
  canvas.restoreToCount(saved);
}

// ---- the layer rows ----

void TimelinePanel::paintRows(ui::Painter& painter, const core::CompData& comp,
                              const Columns& columns) {
  gfx::Canvas& canvas = painter.canvas();
  const int rowsSaved = canvas.save();
  canvas.clipRect(rowsRect_);
  const float h = rowHeight();
  // From here on y is the top of the next row, already scrolled; an open layer moves it on by its
  // whole property tree.
  float y = rowsRect_.top + 1 - scrollY_;
  for (std::size_t i = 0; i < comp.layers.size(); ++i) {
    const core::Layer& layer = comp.layers[i];
    // Every layer gets a record, in view or not, so that layerRows_ has the same indices as
    // comp.layers. The drop line in paintAfterRows counts on that.
    layerRows_.push_back(layoutLayerRow(comp, layer, y, columns));
    const bool open = isLayerOpen(layer.id);
    if (!isOffscreen(layerRows_.back(), open))
      paintLayerRow(painter, comp, i, layerRows_.back(), columns);
    y += h;
    // Runs even when the row itself is scrolled out, because the tree below it may still be in
    // view.
    if (open) y = paintPropertyTree(painter, layer, y);
  }
  // Adding scrollY_ back makes the height the same at any scroll position, with one spare row at
  // the end. Three closed rows of 24 with the area's top at 100 end at y 173, and 173 - 100 + 24
  // is 97; scrolled by 50, y ends at 123 and the result is again 97.
  contentHeight_ = y + scrollY_ - rowsRect_.top + h;
  paintAfterRows(painter, comp);
  canvas.restoreToCount(rowsSaved);
  // The layer marquee may reach above the rows, so it is painted after their clip is lifted, under
  // a wider one. The key marquee stays inside the rows' clip in paintAfterRows.
  if (dragMode_ == DragLayerMarquee) {
    const int saved = canvas.save();
    canvas.clipRect({bounds.left, bounds.top + 34, bounds.right, bounds.bottom});
    paintMarquee(painter);
    canvas.restoreToCount(saved);
  }
}

// A row that only touches the area's edge counts as out of view. An open layer never does, so its
// row is always laid out and painted in full.
bool TimelinePanel::isOffscreen(const LayerRow& rec, bool open) const {
  return (rec.row.bottom <= rowsRect_.top || rec.row.top >= rowsRect_.bottom) && !open;
}

// Besides filling the record, this places the rename field and adds info badges, so it should run
// once per layer and paint.
TimelinePanel::LayerRow TimelinePanel::layoutLayerRow(const core::CompData& comp,
                                                      const core::Layer& layer, float y,
                                                      const Columns& columns) {
  const float L = bounds.left, R = bounds.right;
  const float h = rowHeight();
  LayerRow rec;
  rec.layer = layer.id;
  rec.row = {L, y, R, y + h};
  // A row out of view keeps only its place.
  if (isOffscreen(rec, isLayerOpen(layer.id))) return rec;
  // The top of a 22 point band centred in the row: with a height of 30 it starts 4 points down.
  const float c = y + (h - 22) / 2;
  const bool hasPicture = timeline_detail::layerHasPicture(ctx_.doc().project, layer);
  const bool hasSound = timeline_detail::layerHasSound(ctx_.doc().project, layer);
  // A layer without picture or sound keeps the record's default rectangle for that switch, and
  // paintLayerRow skips the icon by the same test.
  if (hasPicture) rec.visibility = xywh(L + 8, c, 22, 22);
  if (hasSound) rec.audio = xywh(L + 28, c, 20, 22);
  rec.twirl = xywh(L + 86, c, 16, 22);
  rec.name = columns.compact ? gfx::Rect{L + 104, c, columns.timeX0 - 8, c + 22}
                             : gfx::Rect{L + 104, c, columns.x3D - 8, c + 22};
  // The field follows its row through scrolling and column changes because it is placed anew in
  // each paint.
  if (renameField_ && renameLayer_ == layer.id)
    renameField_->setBounds({rec.name.left - 4, c + 3, rec.name.right, c + 19});
  // paintLayerRow draws the cells under this same condition; the two have to agree, or cells would
  // be drawn from rectangles that were never set.
  if (!columns.compact && hasPicture) layoutLayerCells(comp, layer, c, columns, rec);
  // The bar, cut to the time area.
  const gfx::Rect cut =
      layerBarRect(layer, y, h).intersect({columns.timeX0 + 2, rowsRect_.top, R, rowsRect_.bottom});
  rec.bar = cut.isEmpty() ? gfx::Rect{} : cut;
  return rec;
}

// The chain of cases for the 3D box has to match the one in paintLayerCells, which draws from
// these rectangles. The first case that fits wins, so a joint's line with physics gets the joint's
// badge.
void TimelinePanel::layoutLayerCells(const core::CompData& comp, const core::Layer& layer, float c,
                                     const Columns& columns, LayerRow& rec) {
  const float x3D = columns.x3D;
  const gfx::Rect box3D = xywh(x3D + 5, c + 4, 14, 14);
  const gfx::Rect boxPhysics = xywh(x3D + 15, c + 4, 14, 14);
  const bool cameraOrLight = core::isCameraOrLight(layer.kind);
  const bool isNull = layer.kind == core::LayerKind::Null;
  // A camera's or light's icon stands where the box would, and takes no press.
  if (cameraOrLight) {
    // No box.
  } else if (isDrawnByJoint(layer)) {
    // The box is recorded even though its state is fixed, because paintLayerCells draws an outline
    // there; the badge tells why.
    infoBadges_.push_back({grown(box3D), "A joint's line lies where its joint is: 2D"});
    rec.threeD = box3D;
  } else if (layer.physics) {
    infoBadges_.push_back({grown(box3D), "Physics is 2D: turn Physics off to make it 3D"});
    rec.threeD = box3D;
  } else if (layer.adjustment) {
    // An adjustment layer acts on what lies below it in 2D only.
  } else if (core::isNative3DKind(layer.kind)) {
    infoBadges_.push_back({grown(box3D), "Models, 3D Shapes and Particles exist in 3D only"});
    rec.threeD = box3D;
  } else {
    rec.threeD = box3D;
  }
  // Cameras, lights and nulls have neither blend mode nor matte, but they go on to get the parent
  // cells below.
  if (!cameraOrLight && !isNull) {
    rec.mode = xywh(columns.modeX, c + 2, 84, 18);
    if (const std::optional<std::string> warning = core::blendModeWarning(layer, &comp))
      infoBadges_.push_back({rec.mode, *warning});
    rec.matteKnob = xywh(columns.matteX, c + 4, 14, 14);
    rec.matte = xywh(columns.matteX + 18, c + 2, 90, 18);
  }
  // Without a knob no pick whip can be started from a physics layer. Its parent cell remains, and
  // carries the badge with the reason.
  if (!layer.physics) rec.parentKnob = xywh(columns.parentX, c + 4, 14, 14);
  rec.parentMenu = xywh(columns.parentX + 18, c + 2, 90, 18);
  if (const std::string refusal = parentRefusal(layer); !refusal.empty())
    infoBadges_.push_back({rec.parentMenu, refusal});
  if (isDrawnByJoint(layer))
    infoBadges_.push_back({grown(boxPhysics), "Drawn by a physics joint (its Line): set it there"});
  rec.physics = boxPhysics;
}

// Backgrounds go first: the selection, then the pick whip and effect drop tints over it, then the
// switches, the name, the cells and the bar. Nothing is laid out here; the positions come from the
// record just made for the row.
void TimelinePanel::paintLayerRow(ui::Painter& painter, const core::CompData& comp,
                                  std::size_t index, const LayerRow& rec, const Columns& columns) {
  const core::Layer& layer = comp.layers[index];
  const float L = bounds.left, R = bounds.right;
  const float y = rec.row.top, h = rowHeight();
  const float c = y + (h - 22) / 2;
  const float cy = y + h / 2;
  const bool open = isLayerOpen(layer.id);
  const gfx::Point mouse = hoverPoint_;
  const bool selected = ctx_.selection().isLayerSelected(layer.id);
  if (selected) painter.fillRoundRect({L + 6, y + 1, R - 6, y + h - 1}, 8, theme(13));
  if (dragMode_ == DragPickWhip && whipTarget_ == layer.id)
    painter.fillRect(rec.row, withAlpha(theme(22), 48));
  if (ctx_.effectDrag().active()) {
    const gfx::Point at = ctx_.effectDrag().position();
    // The second test is needed because a row at the edge reaches past the visible rows area.
    if (rec.row.contains(at) && rowsRect_.contains(at))
      painter.fillRoundRect({L + 6, y + 1, R - 6, y + h - 1}, 8, withAlpha(theme(22), 56));
  }

  const bool hasPicture = timeline_detail::layerHasPicture(ctx_.doc().project, layer);
  const bool hasSound = timeline_detail::layerHasSound(ctx_.doc().project, layer);
  // Only a switch that is on brightens under the pointer; one that is off keeps its colour.
  const auto switchColour = [&](bool on, const gfx::Rect& box) {
    return on ? theme(box.contains(mouse) ? 18 : 19) : theme(21);
  };
  if (hasPicture)
    symbols_.icon(painter, icon(17), rec.visibility, switchColour(layer.visible, rec.visibility),
                  14);
  if (hasSound)
    symbols_.icon(painter, icon(43), rec.audio, switchColour(layer.audio, rec.audio), 14);
  const int label = timeline_detail::labelIndex(ctx_.doc().project, layer);
  // The label colours sit in the theme from entry 32 on, so label 3 is entry 35.
  painter.fillRoundRect(xywh(L + 52, cy - 5, 10, 10), 3, theme(32 + label));
  painter.drawText(std::to_string(index + 1), xywh(L + 64, c, 20, 22), 0, theme(20),
                   ui::Align::Right);
  symbols_.icon(painter, icon(open ? 16 : 15), rec.twirl,
                theme(rec.twirl.contains(mouse) ? 18 : 20), 11);
  // While the layer is being renamed its field lies here, and the name would show around it.
  if (!(renameField_ && renameLayer_ == layer.id)) {
    gfx::Rect text = rec.name;
    const bool compLayer = layer.kind == core::LayerKind::Comp;
    if (compLayer || layer.adjustment) {
      symbols_.icon(painter, icon(compLayer ? 21 : 30), xywh(rec.name.left, c, 14, 22), theme(19),
                    13);
      // Makes room for the icon before the name is shortened, since the remaining width decides
      // how much of it fits.
      text.left += 20;
    }
    painter.drawText(ui::elideText(layer.name, 1, text.width()), text, 1,
                     theme(layer.visible ? 18 : 20));
  }
  if (!columns.compact && hasPicture) paintLayerCells(painter, comp, layer, c, rec, columns);

  paintLayerBar(painter, layer, y, h, selected, hasPicture, hasSound);
  // Summary keys of a closed layer.
  if (!open) {
    // Paints the keys of each animated property on the closed layer's single row, so keys of
    // different properties can lie on top of each other. Effect 0 stands for the layer's own
    // properties, as in the key selection.
    const auto strip = [&](core::ObjectId effect, const std::vector<core::Property>& list) {
      for (const core::Property& p : list) {
        if (p.keys.empty()) continue;
        paintKeyStrip(painter, {ctx_.activeComp(), layer.id, effect, std::string(p.match)}, p, c,
                      true);
      }
    };
    strip(0, layer.contents);
    strip(0, layer.transform);
    strip(0, layer.material);
    for (const core::EffectInstance& effect : layer.effects)
      strip(effect.id, effect.params);
  }
}

// Follows the cases of layoutLayerCells. A switch that the layer's kind or physics fixes is drawn
// as an outline, and one that can be set as a real checkbox.
void TimelinePanel::paintLayerCells(ui::Painter& painter, const core::CompData& comp,
                                    const core::Layer& layer, float c, const LayerRow& rec,
                                    const Columns& columns) {
  const gfx::Point mouse = hoverPoint_;
  const bool cameraOrLight = core::isCameraOrLight(layer.kind);
  const bool isNull = layer.kind == core::LayerKind::Null;
  if (cameraOrLight) {
    symbols_.icon(painter, icon(layer.kind == core::LayerKind::Camera ? 31 : 32),
                  xywh(columns.x3D + 2, c, 20, 22), theme(20), 13);
  } else if (isDrawnByJoint(layer) || layer.physics) {
    painter.drawCheckboxOutline(rec.threeD, false);
  } else if (layer.adjustment) {
    // An adjustment layer acts on what lies below it in 2D only.
  } else if (core::isNative3DKind(layer.kind)) {
    painter.drawCheckboxOutline(rec.threeD, true);
  } else {
    // Hover is tested on the grown box, the same area that the info badges use.
    painter.drawCheckbox(rec.threeD, layer.threeD, grown(rec.threeD).contains(mouse));
  }

  const auto knob = [&](const gfx::Rect& r, bool dragged) {
    symbols_.spiral(painter, r, theme(dragged || r.outset(3).contains(mouse) ? 22 : 20));
  };
  // The text is shortened to the width less 24 points, which leaves room for the 6 point inset and
  // the arrow: a 90 point cell holds 66 points of text. A cell with a warning is dimmed and does
  // not react to the pointer.
  const auto cell = [&](const gfx::Rect& r, const std::string& text, bool highlighted,
                        bool warning) {
    const bool hovered = !warning && r.contains(mouse);
    painter.fillRoundRect(r, 6, theme(hovered ? 4 : 3));
    const std::uint32_t colour = warning ? theme(21) : theme(highlighted || hovered ? 18 : 20);
    painter.drawText(ui::elideText(text, 0, r.width() - 24),
                     {r.left + 6, r.top, r.right - 16, r.bottom}, 0, colour);
    symbols_.icon(painter, icon(16), {r.right - 15, r.top, r.right - 3, r.bottom},
                  warning ? theme(21) : theme(hovered ? 19 : 20), 9);
  };
  // Only the layer the drag began on lights a knob, and whipToParent_ tells which of its two.
  const bool whipping = dragMode_ == DragPickWhip && whipLayer_ == layer.id;
  if (!cameraOrLight && !isNull) {
    cell(rec.mode, std::string(core::blendModeName(layer.mode)),
         layer.mode != core::BlendMode::Normal, core::blendModeWarning(layer, &comp).has_value());
    knob(rec.matteKnob, whipping && !whipToParent_);
    // "No Matte" means that none is set; a matte layer that is no longer in the composition reads
    // "None" through layerReference.
    cell(rec.matte, layer.matte == 0 ? "No Matte" : layerReference(comp, layer.matte),
         layer.matte != 0, false);
  }
  if (!layer.physics) knob(rec.parentKnob, whipping && whipToParent_);
  cell(rec.parentMenu, layer.parent == 0 ? "None" : layerReference(comp, layer.parent),
       layer.parent != 0, !parentRefusal(layer).empty());
  if (isDrawnByJoint(layer))
    painter.drawCheckboxOutline(rec.physics, false);
  else
    painter.drawCheckbox(rec.physics, layer.physics, grown(rec.physics).contains(mouse));
}

// Runs once all the rows are recorded, which the marquee update and the drop line need, and still
// inside the rows' clip.
void TimelinePanel::paintAfterRows(ui::Painter& painter, const core::CompData& comp) {
  const float L = bounds.left, R = bounds.right;
  if (dragMode_ == DragLayerMarquee) updateLayerMarquee();
  if (comp.layers.empty())
    painter.drawText("Drop images into the window or double-click an item in the Project panel",
                     {rowsRect_.left + 20, rowsRect_.top, rowsRect_.right - 20, rowsRect_.bottom},
                     0, theme(20), ui::Align::Center);
  // An index within the rows puts the line above that row, a larger one below the last. With three
  // rows, 1 is the top of the second and 3 the bottom of the third; a negative index draws none.
  if (dragMode_ == DragReorder && dropIndex_ >= 0 && !layerRows_.empty()) {
    const std::size_t at = static_cast<std::size_t>(dropIndex_);
    const float lineY =
        at < layerRows_.size() ? layerRows_[at].row.top : layerRows_.back().row.bottom;
    painter.fillRect({L + 6, lineY - 1, R - 6, lineY + 1}, theme(22));
  }
  if (dragMode_ == DragKeyMarquee) paintMarquee(painter);
  // Tooltips come after the rows so that no later row covers them, and before endFrame closes the
  // frame.
  propertyUi_.paintTooltips(painter, rowsRect_);
  propertyUi_.endFrame(ctx_);
}

void TimelinePanel::paintMarquee(ui::Painter& painter) {
  painter.fillRect(marqueeRect_, withAlpha(theme(22), 0x22));
  painter.strokeRoundRect(marqueeRect_, 0, withAlpha(theme(23), 0x99), 1);
}

// ---- over everything ----

void TimelinePanel::paintOverlays(ui::Painter& painter, const Columns& columns) {
  const float L = bounds.left, T = bounds.top, R = bounds.right, B = bounds.bottom;
  const gfx::Rect& ruler = rulerRect_;
  const gfx::Point mouse = hoverPoint_;
  {
    const float x = xAtFrame(static_cast<double>(ctx_.playback().frame()));
    // Left empty when the playhead is outside the ruler, which makes playheadParts ask for the
    // whole panel. The view and bounds are noted with it, so any change to them has the same
    // effect.
    paintedPlayheadX_.reset();
    paintedViewStart_ = viewStart_;
    paintedViewEnd_ = viewEnd_;
    paintedBounds_ = bounds;
    if (ruler.left - 1 <= x && x <= ruler.right + 1) {
      painter.fillRect(xywh(x, tickRect_.top + 4, 1, B - tickRect_.top - 4), theme(22));
      painter.fillRoundRect(xywh(x - 5.5f, tickRect_.top, 11, 13), 3, theme(22));
      paintedPlayheadX_ = x;
    }
  }
  {
    const gfx::Rect area{columns.timeX0 + 1, T + 86, R, B};
    const auto [first, end] = ctx_.time().playRange();
    // Clamping both ends keeps the shades inside the time area. A play range wholly right of the
    // view puts both at area.right, and the left shade alone covers everything.
    const float x0 = std::clamp(xAtFrame(static_cast<double>(first)), area.left, area.right);
    const float x1 = std::clamp(xAtFrame(static_cast<double>(end)), area.left, area.right);
    const std::uint32_t shade = withAlpha(theme(1), 153);
    if (area.left < x0) painter.fillRect({area.left, area.top, x0, area.bottom}, shade);
    if (area.right > x1) painter.fillRect({x1, area.top, area.right, area.bottom}, shade);
  }
  // A negative snapFrame_ means nothing is snapped to. The position is rounded first, so the line
  // keeps an even weight.
  if (snapFrame_ >= 0 && dragMode_ != DragNone) {
    const float x = std::round(xAtFrame(static_cast<double>(snapFrame_)));
    if (ruler.left - 1 <= x && x <= ruler.right + 1)
      painter.fillRect(xywh(x - 0.5f, ruler.top, 1, B - ruler.top), theme(18));
  }
  {
    gfx::Canvas& canvas = painter.canvas();
    const int saved = canvas.save();
    // The child widgets, such as the rename field, are drawn after the rows but cut to them, so a
    // field on a half scrolled row does not spill over the ruler.
    canvas.clipRect(rowsRect_);
    ui::Widget::paint(painter);
    canvas.restoreToCount(saved);
  }
  if (dragMode_ == DragPickWhip) {
    painter.drawLine(whipStart_.x, whipStart_.y, whipEnd_.x, whipEnd_.y, theme(22), 1.5f);
    painter.drawSpiral(xywh(whipEnd_.x - 7, whipEnd_.y - 7, 14, 14), theme(22));
  }
  if (ctx_.itemDrag().active()) {
    float lineY = 0;
    // dropIndexAt also writes the line's height through the pointer; a negative result means the
    // item cannot be dropped there.
    if (dropIndexAt(ctx_.itemDrag().position(), &lineY) >= 0) {
      painter.fillRoundRect({rowsRect_.left + 6, lineY - 1.5f, rowsRect_.right - 6, lineY + 1.5f},
                            1.5f, theme(22));
      painter.fillCircle(rowsRect_.left + 6, lineY, 4, theme(22));
    }
  }
  // No info bubbles during a drag.
  if (dragMode_ != DragNone) return;
  for (const auto& [rect, message] : infoBadges_) {
    if (!rect.contains(mouse)) continue;
    const float w = ui::textWidth(message, 0) + 20;
    // Centred on the pointer and kept 8 points inside the panel: with L 0, R 400, a width of 200
    // and the pointer at 350, x goes from 250 to 192. The inner max matters in a narrow panel, as
    // std::clamp needs its lower bound not above its upper one.
    const float x = std::clamp(mouse.x - w / 2, L + 8, std::max(L + 8, R - 8 - w));
    const gfx::Rect bubble = xywh(x, rect.bottom + 8, w, 26);
    painter.fillPopup(bubble, 8);
    painter.drawText(message, bubble, 0, theme(18), ui::Align::Center);
    // One bubble at a time: the first badge under the pointer wins, in the order they were added.
    break;
  }
}

} // namespace tarn::app
