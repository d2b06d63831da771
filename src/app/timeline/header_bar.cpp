// The timeline's two strips above the ruler: the composition tabs in the
// panel header and the header bar with the playhead's timecode, the frame
// label and the toolbar of editing commands and settings.
#include "app/timeline/timeline_panel.h"

#include "app/state/commands.h"
#include "app/timeline/volume_popover.h"
#include "app/widgets/paint_helpers.h"
#include "app/widgets/viewer_text.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_paint.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tarn::app {
namespace {

using timeline_detail::theme;

// The action number is the key that toolOn, toolEnabled, shortcutCommand and runHeaderAction
// switch on, so a new row may need a case in each of them.
struct ToolRow {
  int action;
  int icon;
  const char* on;
  const char* off; // the text while the toggle is off; null for buttons
  bool gapAfter;
};

// Left to right, as the bar shows them.
constexpr ToolRow kTools[] = {
    {15, 43, "Volume of what you hear (mouse wheel: louder / quieter)", nullptr, false},
    {17, 58, "Audio scrubbing on: stepping or dragging the playhead plays each frame's sound",
     "Audio scrubbing off: the playhead moves silently", true},
    {14, 51, "Add Marker at the playhead", nullptr, true},
    {13, 50, "Compact on: 3D, Mode, Track Matte and Parent hidden, wide time area",
     "Compact: hide 3D, Mode, Track Matte and Parent for a wide time area", false},
    {18, 59,
     "Fades on: tall layers - drag a bar's top corners in to fade its picture / sound, the dot on "
     "a ramp to bend it",
     "Fades: tall layers with handles to fade picture and sound in and out", true},
    {5, 40, "Undo", nullptr, false},
    {6, 41, "Redo", nullptr, true},
    {8, 45, "Copy", nullptr, false},
    {9, 46, "Paste", nullptr, false},
    {10, 47, "Duplicate", nullptr, true},
    {0, 35, "Split Layer", nullptr, false},
    {16, 57,
     "Ripple Cut on: click a layer at the playhead, move the playhead, click it again: cut out, "
     "gap closed",
     "Ripple Cut: cut a stretch out of a layer and close the gap", false},
    {1, 36, "Pre-compose", nullptr, true},
    {2, 37, "Trim In Point to Current Time", nullptr, false},
    {3, 38, "Trim Out Point to Current Time", nullptr, true},
    {12, 49, "Caching on: frames play from RAM (green bar)",
     "Caching off: every frame is rendered live, nothing is kept", false},
    {11, 48, "Curves on: animated properties show their value curve",
     "Curves off: show the value curves of animated properties", false},
    {4, 39, "Snapping on: always snaps", "Snapping off: hold Shift to snap", false},
    {7, 44, "Linked selection on: a video's picture and sound move and cut together",
     "Linked selection off: picture and sound are edited separately", false},
};

// Null leaves the tooltip without a key chord. The id serves just to look that chord up; a press
// on the item goes through runHeaderAction instead.
const char* shortcutCommand(int action) {
  switch (action) {
  case 14:
    return "comp.marker";
  case 5:
    return "edit.undo";
  case 6:
    return "edit.redo";
  case 8:
    return "edit.copy";
  case 9:
    return "edit.paste";
  case 10:
    return "edit.duplicate";
  case 0:
    return "layer.split";
  case 1:
    return "layer.precompose";
  case 16:
    return "tool.rippleCut";
  default:
    return nullptr;
  }
}

gfx::Rect xywh(float x, float y, float w, float h) {
  return gfx::Rect::makeXYWH(x, y, w, h);
}

} // namespace

// Frame 48 at 24/1 reads "Frame 48 · 24.00 fps". A rate with a zero denominator shows 0.00 instead
// of dividing by it.
std::string frameLabelText(std::int64_t frame, core::Rational rate) {
  // The rate as it is, not rounded: 30000/1001 reads 29.97.
  const double fps = rate.den != 0 ? static_cast<double>(rate.num) / rate.den : 0.0;
  char label[128];
  std::snprintf(label, sizeof label, "Frame %lld \xC2\xB7 %.2f fps", static_cast<long long>(frame),
                fps);
  return label;
}

// Asks the owner of each setting at the time of the call, so the bar keeps no copy that could fall
// out of step. Plain buttons reach the default and count as off, which does not change their
// tooltip because their rows have no off text.
bool TimelinePanel::toolOn(int action) const {
  switch (action) {
  case 4:
    return ctx_.viewOptions().snapping();
  case 7:
    return ctx_.viewOptions().linkedSelection();
  case 11:
    return ctx_.viewOptions().graphs();
  case 12:
    return ctx_.cache().cacheModeOn();
  case 13:
    return ctx_.viewOptions().compactTimeline();
  case 16:
    return ctx_.edits().rippleCutting();
  case 17:
    return ctx_.viewOptions().scrubAudio();
  case 18:
    return ctx_.viewOptions().tallTimeline();
  default:
    return false;
  }
}

// Decides the look and the hover highlight, not whether a press runs. An action without a case
// here needs at least one selected layer to look enabled.
bool TimelinePanel::toolEnabled(int action) const {
  switch (action) {
  case 4:
  case 7:
  case 11:
  case 12:
  case 13:
  case 15:
  case 16:
  case 17:
  case 18:
    return true;
  case 5:
    return !ctx_.doc().history().empty();
  case 6:
    return !ctx_.doc().redoStack().empty();
  case 8:
    return !ctx_.selecting().selectedLayers().empty() || !keySelection_.empty();
  case 9:
    return ctx_.clipboard().canPaste();
  default:
    return !ctx_.selecting().selectedLayers().empty();
  }
}

// Besides drawing, this rebuilds headerItems_, the rectangles that pressHeaderItem tests, so what
// can be clicked is what was last painted.
void TimelinePanel::paintHeaderBar(ui::Painter& painter) {
  const float L = bounds.left, T = bounds.top, R = bounds.right;
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return;
  const core::Rational rate = comp->frameRate;
  painter.drawText(timecodeText(ctx_.playback().frame(), rate.num, rate.den),
                   xywh(L + 14, T, 160, 34), 7, theme(18));
  painter.drawText(frameLabelText(ctx_.playback().frame(), rate), xywh(L + 150, T, 200, 34), 0,
                   theme(20));

  headerItems_.clear();
  int gaps = 0;
  for (const ToolRow& row : kTools)
    gaps += row.gapAfter ? 1 : 0;
  // 606 is fixed to the 19 rows of kTools: 19 steps of 32 make 608, less the 2 points of spacing
  // after the last button. The 6 is 3 points of padding on both sides. With 7 gaps of 9 the strip
  // is 675 wide. Adding or removing a row means changing 606 by 32.
  const float width = 606 + 6 + 9.0f * static_cast<float>(gaps);
  const float x = R - 14 - width;
  painter.fillRoundRect(xywh(x, T + 3, width, 32), 10, theme(3));
  float bx = x + 3;
  for (const ToolRow& row : kTools) {
    HeaderItem item;
    item.rect = xywh(bx, T + 6, 30, 26);
    item.icon = row.icon;
    item.action = row.action;
    item.gapAfter = row.gapAfter;
    item.tooltip = row.off && !toolOn(row.action) ? row.off : row.on;
    if (const char* command = shortcutCommand(row.action)) {
      const std::string chord = ctx_.commandTable().shortcutText(command);
      if (!chord.empty()) item.tooltip += "  " + chord;
    }
    paintHeaderItem(painter, item);
    // The badge is built before the item is moved into the list, while its tooltip is still
    // intact. After the move, the loop reads just the row.
    infoBadges_.push_back({item.rect, item.tooltip});
    headerItems_.push_back(std::move(item));
    bx += 32;
    if (row.gapAfter) {
      // bx already stands 2 points past the button, so the rule has 4.5 points free on its left
      // and, after the step of 9, 5.5 on its right.
      painter.fillRect(xywh(bx + 2.5f, T + 11, 1, 16), theme(7));
      bx += 9;
    }
  }
}

// For the icon's colour, on wins over hovered, and hovered over merely enabled. A disabled item
// gets no hover highlight, but one that is on keeps its background in any case.
void TimelinePanel::paintHeaderItem(ui::Painter& painter, const HeaderItem& item) {
  const bool enabled = toolEnabled(item.action);
  const bool on = item.action != kVolumeAction && toolOn(item.action);
  const bool hovered = enabled && item.rect.contains(hoverPoint_);
  if (on || hovered) painter.fillRoundRect(item.rect, 8, theme(4));
  const int colour = on ? 22 : hovered ? 18 : enabled ? 19 : 21;
  ui::drawIcon(painter, static_cast<ui::Icon>(item.icon), item.rect, theme(colour), 15);
  // The volume item has no on state; a stroke through the icon shows silence, whether from muting
  // or from a volume of zero. In a 30 by 26 item it runs from (8, 20) up to (22, 6).
  if (item.action == kVolumeAction &&
      (ctx_.preferences().muted() || ctx_.preferences().volume() <= 0)) {
    const gfx::Rect& r = item.rect;
    painter.drawLine(r.left + 8, r.bottom - 6, r.right - 8, r.top + 6, theme(28), 1.6f);
  }
}

// A press in the gaps between buttons returns false and is left to the caller. On a button it
// counts as handled even if the command then does nothing.
bool TimelinePanel::pressHeaderItem(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  for (const HeaderItem& item : headerItems_) {
    if (!item.rect.contains(p)) continue;
    runHeaderAction(item.action, item.rect);
    return true;
  }
  return false;
}

// The rect is the pressed item's and is used just to place the volume popover.
void TimelinePanel::runHeaderAction(int action, const gfx::Rect& rect) {
  // The commands refuse what they cannot do; the enabled look is a hint.
  switch (action) {
  case 0:
    ctx_.edits().splitSelectedLayers();
    return;
  case 1:
    ctx_.edits().precomposeSelected();
    return;
  case 2:
    ctx_.edits().trimToPlayhead(true);
    return;
  case 3:
    ctx_.edits().trimToPlayhead(false);
    return;
  case 4:
    ctx_.viewOptions().setSnapping(!ctx_.viewOptions().snapping());
    return;
  case 5:
    ctx_.history().undo();
    return;
  case 6:
    ctx_.history().redo();
    return;
  case 7:
    ctx_.viewOptions().setLinkedSelection(!ctx_.viewOptions().linkedSelection());
    // Asks for the new state, so switching on also brings the linked layers into the current
    // selection, while switching off leaves the selection as it is.
    if (ctx_.viewOptions().linkedSelection()) ctx_.selecting().selectLinkedLayers();
    return;
  case 8:
    ctx_.clipboard().copy();
    return;
  case 9:
    ctx_.clipboard().paste();
    return;
  case 10:
    ctx_.edits().duplicateSelectedLayers();
    return;
  case 11:
    ctx_.viewOptions().setGraphs(!ctx_.viewOptions().graphs());
    return;
  case 12:
    // When the cache does not accept the switch, no status is shown, so the line cannot announce a
    // change that did not happen.
    if (!ctx_.cache().setCacheModeOn(!ctx_.cache().cacheModeOn())) return;
    ctx_.status().setStatus(ctx_.cache().cacheModeOn() ? "Caching on" : "Caching off");
    return;
  case 13:
    ctx_.viewOptions().setCompactTimeline(!ctx_.viewOptions().compactTimeline());
    return;
  case 14:
    ctx_.layers().addMarkerAtPlayhead();
    return;
  case 15: {
    ui::Host* h = host();
    if (!h || !h->root()) return;
    auto popover = std::make_unique<VolumePopover>(ctx_);
    // Placed before it is pushed, because the move hands the popover to the host and leaves this
    // pointer null.
    popover->place(rect, h->root()->bounds);
    h->pushOverlay(std::move(popover), false);
    return;
  }
  case 16:
    ctx_.edits().setRippleCut(!ctx_.edits().rippleCutting());
    return;
  case 17:
    ctx_.viewOptions().setScrubAudio(!ctx_.viewOptions().scrubAudio());
    ctx_.status().setStatus(ctx_.viewOptions().scrubAudio() ? "Audio scrubbing on"
                                                            : "Audio scrubbing off");
    return;
  case 18:
    ctx_.viewOptions().setTallTimeline(!ctx_.viewOptions().tallTimeline());
    return;
  default:
    return;
  }
}

// ---- composition tabs ----

bool TimelinePanel::paintHeader(ui::Painter& painter, const gfx::Rect& band) {
  compTabs_.clear();
  ctx_.navigation().tidyTabs(ctx_.doc().project);
  float x = band.left + 10;
  for (core::ObjectId id : ctx_.navigation().openedComps()) {
    const core::Item* item = ctx_.doc().project.findItem(id);
    const std::string name = item ? item->name : std::string("Comp");
    // Always measured in text role 1, the active tab's, so a tab keeps its width when it becomes
    // active. The 54 covers 28 points for the icon side, 24 for the close box and 2 spare. Text
    // 100 wide gives a tab of 154; at the cap of 220, text is elided to 166.
    const float w = std::min(ui::textWidth(name, 1) + 54, 220.0f);
    // The first tab that does not fit ends the row. It and those after it are not recorded either,
    // so they cannot be clicked.
    if (x + w > band.right - 10) break;
    const gfx::Rect tab{x, band.top + 7, x + w, band.top + 33};
    const bool active = id == ctx_.activeComp();
    const bool hovered = tab.contains(hoverPoint_);
    if (active)
      painter.fillRoundRect(tab, 8, theme(4));
    else if (hovered)
      painter.fillRoundRect(tab, 8, theme(12));
    ui::drawIcon(painter, static_cast<ui::Icon>(21),
                 {tab.left + 8, tab.top, tab.left + 22, tab.bottom}, theme(active ? 18 : 20), 13);
    const int role = active ? 1 : 0;
    painter.drawText(ui::elideText(name, 1, w - 54),
                     {tab.left + 28, tab.top, tab.right - 24, tab.bottom}, role,
                     theme(active ? 18 : 19));
    const gfx::Rect close = xywh(tab.right - 22, tab.top + 5, 16, 16);
    if (active || hovered) {
      if (close.contains(hoverPoint_)) painter.fillRoundRect(close, 4, theme(5));
      ui::drawIcon(painter, static_cast<ui::Icon>(25), close, theme(20), 9);
    }
    // The close box is recorded even when its icon is not drawn, so a press there closes the tab
    // whether or not the icon was showing.
    compTabs_.push_back({id, tab, close});
    x += w + 4;
  }
  return true;
}

// Just stores the point; the tabs and the toolbar items both compare against it when they are next
// painted.
void TimelinePanel::headerHover(gfx::Point p) {
  hoverPoint_ = p;
}

bool TimelinePanel::headerMouseDown(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  const auto found = std::find_if(compTabs_.begin(), compTabs_.end(),
                                  [&](const CompTab& t) { return t.tab.contains(p); });
  if (found == compTabs_.end()) return false;
  // The id is copied out of compTabs_ because the menu's actions run later, when a repaint may
  // have rebuilt that list.
  const core::ObjectId comp = found->comp;
  if (e.button != 3) {
    // The close box lies inside the tab, so it has to be tested before the press is taken as a
    // switch. Pressing the active tab elsewhere does nothing but still counts as handled.
    if (found->close.contains(p))
      ctx_.navigating().closeComp(comp);
    else if (comp != ctx_.activeComp())
      ctx_.navigating().openComp(comp, false, 0);
    return true;
  }
  ui::Host* h = host();
  if (!h || !h->root()) return true;
  std::vector<ui::MenuItem> items(2);
  items[0].label = "Duplicate Composition";
  items[0].action = [this, comp] {
    const core::ObjectId copy = ctx_.doc().duplicateComp(comp);
    // An id of 0 means no copy was made, so nothing is opened and no status is shown.
    if (copy == 0) return;
    ctx_.navigating().openComp(copy, false, 0);
    if (const core::Item* item = ctx_.doc().project.findItem(copy))
      ctx_.status().setStatus("Duplicated as " + item->name);
  };
  items[1].label = "Close";
  items[1].action = [this, comp] { ctx_.navigating().closeComp(comp); };
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  menu->showAt(p, h->root()->bounds);
  h->pushOverlay(std::move(menu), false);
  return true;
}

} // namespace tarn::app
