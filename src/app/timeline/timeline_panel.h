#pragma once
// The Timeline panel: every layer of the active composition along time, one
// row each with its switches, cells and bar, the property rows of opened
// layers with their keyframes and value graphs, the ruler with navigator,
// work area, markers and cache bands, and the playhead. It paints from the
// state every frame and records what it drew; input is tested against the
// records of the last paint.
#include "app/properties/property_ui.h"
#include "app/state/panel_context.h"
#include "app/state/window_services.h"
#include "app/timeline/time_axis.h"
#include "app/widgets/paint_helpers.h"
#include "core/base/time.h"
#include "core/model/project.h"
#include "core/model/qta_setup.h"
#include "gfx/image.h"
#include "gfx/path.h"
#include "gfx/types.h"
#include "ui/panel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarn::audio {
struct Clip;
}
namespace tarn::ui {
class Painter;
class TextField;
struct MenuItem;
} // namespace tarn::ui

namespace tarn::app {

// The Text Animator row's summary: per active side "In: " or "Out: ", the
// unit order, " · " and the channels that are on; sides three blanks apart.
std::string textAnimatorSummary(const core::qta::Setup& setup);

// The header bar's label: "Frame 30 · 29.97 fps".
std::string frameLabelText(std::int64_t frame, core::Rational rate);

class TimelinePanel : public ui::Panel {
public:
  // A selected keyframe; ordered by layer, effect, key (byte-wise), time.
  struct KeyRef {
    core::ObjectId layer = 0;
    core::ObjectId effect = 0;
    std::string key;
    core::Time time = 0;
    auto operator<=>(const KeyRef&) const = default;
    bool operator==(const KeyRef&) const = default;
  };

  struct LayerRow {
    core::ObjectId layer = 0;
    gfx::Rect row, visibility, twirl, name, threeD, mode, matte, parentMenu, matteKnob, parentKnob,
        bar, audio, physics;
  };

  struct EffectRow {
    core::ObjectId layer = 0;
    core::ObjectId effect = 0;
    gfx::Rect row;
    gfx::Rect twirl;
  };

  struct GroupHeader {
    std::string key;
    gfx::Rect rect;
  };

  struct ResetButton {
    gfx::Rect rect;
    std::vector<core::PropertyRef> properties;
    std::function<void()> action;
  };

  struct KeyHit {
    gfx::Rect rect;
    KeyRef key;
    core::PropertyRef ref;
  };

  struct MarkerHit {
    gfx::Rect rect;
    core::Time time = 0;
    float x = 0;            // where its line stands
    std::size_t marker = 0; // its index in the composition's markers
  };

  struct LayerLink {
    core::ObjectId layer = 0;
    gfx::Rect rect;
  };

  struct KeyTrackSnapshot {
    core::PropertyRef property;
    std::vector<core::Keyframe> keys;
  };

  // A fade handle of a layer bar: which 0 end of the fade-in, 1 start of the
  // fade-out, 2 and 3 the bend dots of the fade-in and fade-out.
  struct FadeHandle {
    core::ObjectId layer = 0;
    bool sound = false;
    int which = 0;
    gfx::Rect rect;
    gfx::Rect half;
  };

  // A toolbar button of the header bar; `action` is what a press runs.
  struct HeaderItem {
    gfx::Rect rect;
    int icon = 0;
    std::string tooltip;
    int action = 0;
    bool gapAfter = false;
  };

  // A sampled value graph and what it was sampled for.
  struct GraphCacheEntry {
    std::int64_t revision = -1;
    float rulerLeft = 0, rulerRight = 0;
    double viewStart = 0, viewEnd = 0;
    std::vector<float> xs;
    int components = 0;
    std::vector<double> values; // sample-major
    double minimum[3] = {0, 0, 0};
    double maximum[3] = {0, 0, 0};
    bool normalised = false;
    // The drawn graph, kept with the samples: redrawing it from them costs
    // more than the rest of a row, and it changes only with them.
    gfx::ImageRef picture;
    float pictureWidth = 0, pictureHeight = 0;
    int pictureAlpha = -1;
    bool pictureEmphasis = false;
    std::uint32_t pictureInk = 0; // the palette's text colour it was drawn with
  };

  struct CompTab {
    core::ObjectId comp = 0;
    gfx::Rect tab;
    gfx::Rect close;
  };

  // What a left-button drag does (0 none).
  enum DragMode : int {
    DragNone = 0,
    DragScrub = 1,
    DragKeys = 2,
    DragKeyMarquee = 3,
    DragLayerMarquee = 4,
    DragLayerPress = 5,
    DragReorder = 6,
    DragPickWhip = 7,
    DragMoveLayer = 8,
    DragTrimIn = 9,
    DragTrimOut = 10,
    DragNavStart = 11,
    DragNavEnd = 12,
    DragNavPan = 13,
    DragWorkStart = 14,
    DragWorkEnd = 15,
    DragWorkEither = 16,
    DragWorkMove = 17,
    DragMarker = 18,
    DragFade = 19,
  };

  // The action of the header bar's volume button.
  static constexpr int kVolumeAction = 15;

  explicit TimelinePanel(PanelContext context);
  ~TimelinePanel() override;

  void paint(ui::Painter& painter) override;
  // The timecode, the ruler with its cached-frame bands, and the playhead's
  // line where the last paint drew it and where it goes; the whole card
  // while rows that show values at the time are open, a drag runs, or the
  // view or the bounds moved since that paint.
  std::vector<gfx::Rect> playheadParts() const override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onWheel(const ui::MouseEvent& e) override;
  bool onWheelX(const ui::MouseEvent& e) override;
  bool onPinch(const ui::MouseEvent& e) override;
  void onHover(bool entered) override;
  bool onKeyDown(const ui::KeyEvent& k) override;
  int cursorAt(gfx::Point p) const override;
  bool paintHeader(ui::Painter& painter, const gfx::Rect& band) override;
  bool headerMouseDown(const ui::MouseEvent& e) override;
  void headerHover(gfx::Point p) override;

  // ---- header bar ----
  // Timecode, frame label and toolbar in the top 34 points.
  void paintHeaderBar(ui::Painter& painter);
  void paintHeaderItem(ui::Painter& painter, const HeaderItem& item);
  // What a press on a toolbar button runs; `rect` places the volume popover.
  void runHeaderAction(int action, const gfx::Rect& rect);
  bool toolOn(int action) const;
  bool toolEnabled(int action) const;

  // ---- ruler editing, snapping and drops ----
  // The frame moved onto the nearest snap candidate within 8 points, or
  // unchanged; `snapFrame` records the candidate taken.
  std::int64_t snapToFrame(std::int64_t frame);
  // The layer index an item dropped at the point goes to (-1 none), and the
  // y of the insertion line.
  int dropIndexAt(gfx::Point p, float* lineY = nullptr) const;
  // Removes the selected keyframes as one step and empties the selection.
  void deleteSelectedKeys();
  // Gives the selected keyframes' outgoing segments the kind: 1 hold, 0
  // linear (with its ease handle reset). The selection stays.
  void setInterpolation(int kind);
  // The properties of the selected keys, by property key, with a copy of
  // their keyframes and the selected times.
  struct KeyGroup {
    core::PropertyRef ref;
    std::vector<core::Keyframe> keys;
    std::vector<core::Time> times;
  };
  std::vector<KeyGroup> selectedKeyGroups() const;
  // The key at the same time on the other half of a split property, when
  // it has one there.
  std::optional<KeyRef> partnerKey(const KeyRef& k) const;
  core::PropertyRef keyPropertyRef(const KeyRef& k) const;
  // Moves the keys of the drag's base selection by whole frames from the
  // snapshot taken at the press.
  void applyKeyMove(std::int64_t frames);

  // ---- marquees, whips and menus ----
  // A layer marquee from the point; `updateLayerMarquee` selects the rows
  // it touches (the paint calls it every frame while it runs).
  void startLayerMarquee(float x, float y);
  void updateLayerMarquee();
  // The layer selection when it holds the source, else just the source.
  std::vector<core::ObjectId> targetLayers(core::ObjectId source) const;
  // The right-click menu at the event's point.
  void openContextMenu(const ui::MouseEvent& e);
  // The menu of a row's cell: 0 Mode, 1 Track Matte, 2 Parent.
  void openLayerMenu(const LayerRow& row, int column);
  // The nine marker colours and "Custom…"; `grouped` makes one visit of
  // the custom picker one undo step.
  std::vector<ui::MenuItem> markerColorItems(core::Color current,
                                             std::function<void(core::Color)> pick,
                                             gfx::Rect anchor, bool grouped);
  // The selected keyframes per property (grouped by "layer:effect:key"
  // text), each property's keys sorted by time.
  std::vector<KeyTrack> selectedKeys() const;
  // The selected times per property, sorted, in the same order.
  std::vector<core::KeySelection> selectedKeysByProperty() const;
  // Replaces the selection; entries of other compositions are ignored.
  void setSelectedKeys(const std::vector<core::KeySelection>& list);
  // Writes the ease into every segment between two selected neighbouring
  // keys as one step; answers the number of segments.
  int applyCurve(core::EaseHandle outgoing, core::EaseHandle incoming);
  // The in-place editor of a layer's name.
  void startRename(core::ObjectId layer);
  // Where a property row's name begins.
  static float propertyNameLeft(const PropertyUi::Row& row);
  // The layer of the row under a window point, 0 none.
  core::ObjectId layerAt(gfx::Point p) const;

  // ---- row model ----
  // The property-reveal command of a letter (A, E, P, R, S, T, U); `add` is
  // the Shift form that adds to (or removes from) what is shown.
  void showProperties(char letter, bool add);
  // A press on a layer's twirl, a group heading or an effect heading.
  void toggleLayer(core::ObjectId layer);
  void toggleGroup(const std::string& key);
  void toggleEffect(core::ObjectId effect);
  bool isLayerOpen(core::ObjectId layer) const;
  // Empties the keyframe selection.
  void clearKeySelection();

  // ---- time axis ----
  double frameExtent() const;
  double pixelsPerFrame() const;
  double frameAt(float x) const;
  float xAtFrame(double frame) const;
  float navigatorX(double frame) const;
  void fitView();
  // The refit a paint does before laying anything out.
  void refitView();
  // Sets the ruler, navigator, work-area and row rects for the bounds.
  void layoutAreas();
  float nameColumnWidth() const;
  float rowHeight() const;

  // ---- per-paint painters (used by the paint and its tests) ----
  void paintKeyStrip(ui::Painter& painter, const core::PropertyRef& ref, const core::Property& p,
                     float top, bool summary);
  float paintGraphRow(ui::Painter& painter, const core::PropertyRef& ref, float top);
  float paintRowsBelow(ui::Painter& painter, const core::PropertyRef& ref, float top);
  const GraphCacheEntry* sampleGraph(const core::PropertyRef& ref, const core::Property& p);
  void drawValueGraph(ui::Painter& painter, const core::PropertyRef& ref, const core::Property& p,
                      const gfx::Rect& r, int alpha, bool emphasis);
  // The layer's bar in the time area; answers the bar rect (uncut).
  gfx::Rect paintLayerBar(ui::Painter& painter, const core::Layer& layer, float y, float h,
                          bool selected, bool hasPicture, bool hasSound);
  // Where the bar of a row at y of height h lies (uncut).
  gfx::Rect layerBarRect(const core::Layer& layer, float y, float h) const;
  // The rows under an open layer from y; answers the y after them.
  float paintPropertyTree(ui::Painter& painter, const core::Layer& layer, float y);
  // The graph drawn into an image of the rectangle's size.
  gfx::ImageRef drawGraphPicture(const GraphCacheEntry& entry, const core::PropertyRef& ref,
                                 const core::Property& p, const gfx::Rect& r, int alpha,
                                 bool emphasis);
  // ---- what the last paint laid out ----
  const std::vector<LayerRow>& layerRows() const { return layerRows_; }
  const std::vector<MarkerHit>& markerHits() const { return markerHits_; }
  const std::vector<std::pair<gfx::Rect, std::string>>& infoBadges() const { return infoBadges_; }
  const std::vector<FadeHandle>& fadeHandles() const { return fadeHandles_; }
  const std::vector<KeyHit>& keyHits() const { return keyHits_; }
  const std::vector<CompTab>& compTabs() const { return compTabs_; }
  // A note shown in a bubble while the pointer rests on the rectangle.
  void addInfoBadge(const gfx::Rect& rect, std::string note);

  // How many property values the graphs have evaluated so far.
  std::uint64_t graphEvaluations() const { return graphEvaluations_; }
  // Where the cache bands read their cached-frame ranges; unset, the preview's.
  using CacheRanges =
      std::function<std::pair<std::vector<std::pair<std::int64_t, std::int64_t>>,
                              std::vector<std::pair<std::int64_t, std::int64_t>>>()>;
  void setCacheRanges(CacheRanges ranges) { cacheRanges_ = std::move(ranges); }

  // ---- the last layout's areas ----
  const gfx::Rect& rulerRect() const { return rulerRect_; }
  const gfx::Rect& trackRect() const { return trackRect_; }
  const gfx::Rect& rowsRect() const { return rowsRect_; }
  const gfx::Rect& tickRect() const { return tickRect_; }
  const gfx::Rect& navigatorRect() const { return navigatorRect_; }
  const gfx::Rect& navigatorThumb() const { return navigatorThumb_; }
  const gfx::Rect& workAreaRect() const { return workAreaRect_; }
  const gfx::Rect& columnHeaderRect() const { return columnHeaderRect_; }
  const gfx::Rect& marqueeRect() const { return marqueeRect_; }
  const std::vector<HeaderItem>& headerItems() const { return headerItems_; }
  const std::vector<PropertyUi::Row>& propertyRows() const { return propertyRows_; }
  const std::vector<GroupHeader>& groupHeaders() const { return groupHeaders_; }
  const std::vector<EffectRow>& effectRows() const { return effectRows_; }
  float contentHeight() const { return contentHeight_; }

  // ---- view, rows and selection ----
  double viewStart() const { return viewStart_; }
  double viewEnd() const { return viewEnd_; }
  // Shows the frames from start to end across the ruler.
  void setView(double start, double end) {
    viewStart_ = start;
    viewEnd_ = end;
  }
  float scrollY() const { return scrollY_; }
  // The composition and length the view was last fitted to.
  core::ObjectId fitComp() const { return fitComp_; }
  std::int64_t fitFrames() const { return fitFrames_; }
  const std::set<core::ObjectId>& expandedLayers() const { return expandedLayers_; }
  const std::set<std::string>& expandedGroups() const { return expandedGroups_; }
  // The property rows the reveal commands show, per layer.
  const std::map<core::ObjectId, std::vector<std::string>>& revealed() const { return revealed_; }
  // Opens the layer's twirl or the group, with none of what toggling does.
  void openLayer(core::ObjectId layer) { expandedLayers_.insert(layer); }
  void setGroupOpen(const std::string& key, bool open) {
    if (open)
      expandedGroups_.insert(key);
    else
      expandedGroups_.erase(key);
  }
  // Shows just these property rows under the layer.
  void revealRows(core::ObjectId layer, std::vector<std::string> keys) {
    revealed_[layer] = std::move(keys);
  }
  // The property rows' right-click menu at the event's point.
  bool openPropertyMenu(const ui::MouseEvent& e) {
    return propertyUi_.contextMenu(ctx_, propertyRows_, e);
  }
  const std::set<KeyRef>& keySelection() const { return keySelection_; }
  // Adds one keyframe to the selection.
  void selectKey(const KeyRef& key) { keySelection_.insert(key); }
  // Where the pointer rests, as the last move left it.
  void setHoverPoint(gfx::Point p) { hoverPoint_ = p; }
  // Places the layer rows' area, as a layout would, for drops asked before a paint.
  void placeRows(const gfx::Rect& rows) { rowsRect_ = rows; }
  // A header button as the header's layout would record it.
  void addHeaderItem(HeaderItem item) { headerItems_.push_back(std::move(item)); }

  // ---- the drag under way ----
  int dragMode() const { return dragMode_; }
  int dropIndex() const { return dropIndex_; }
  core::ObjectId whipLayer() const { return whipLayer_; }
  core::ObjectId dragLayer() const { return dragLayer_; }
  const std::set<KeyRef>& dragKeyBase() const { return dragKeyBase_; }
  // Leaves the records a key drag on the layer takes at its press.
  void keepDragRecords(const KeyRef& key, core::ObjectId layer) {
    dragKeyBase_.insert(key);
    dragLayer_ = layer;
  }
  // The layer name editor while it is open.
  ui::TextField* renameField() const { return renameField_; }
  core::ObjectId renameLayer() const { return renameLayer_; }

private:
  // One pass over an open layer's property tree (property_tree.cpp).
  struct TreePainter;

  // The x of the layer columns' left edges for the bounds.
  struct Columns {
    float timeX0 = 0, parentX = 0, matteX = 0, modeX = 0, x3D = 0;
    bool compact = false;
  };
  Columns layerColumns() const;

  // ---- the paint, band by band; each lays out its records, then paints ----
  // Empties the records of the last paint.
  void beginFrame();
  void paintNoComposition(ui::Painter& painter);
  void paintColumnHeads(ui::Painter& painter, const Columns& columns);
  void paintNavigator(ui::Painter& painter);
  void paintWorkArea(ui::Painter& painter);
  void paintDurationShade(ui::Painter& painter, const core::CompData& comp);
  void layoutMarkers(const core::CompData& comp);
  void paintMarkers(ui::Painter& painter, const core::CompData& comp);
  void paintCacheBands(ui::Painter& painter);
  void paintTicks(ui::Painter& painter, const core::CompData& comp);
  void paintRows(ui::Painter& painter, const core::CompData& comp, const Columns& columns);
  // A closed row out of view: it keeps only its place.
  bool isOffscreen(const LayerRow& rec, bool open) const;
  // The row's record (and the notes its switches show on hover).
  LayerRow layoutLayerRow(const core::CompData& comp, const core::Layer& layer, float y,
                          const Columns& columns);
  void layoutLayerCells(const core::CompData& comp, const core::Layer& layer, float c,
                        const Columns& columns, LayerRow& rec);
  void paintLayerRow(ui::Painter& painter, const core::CompData& comp, std::size_t index,
                     const LayerRow& rec, const Columns& columns);
  void paintLayerCells(ui::Painter& painter, const core::CompData& comp, const core::Layer& layer,
                       float c, const LayerRow& rec, const Columns& columns);
  void paintAfterRows(ui::Painter& painter, const core::CompData& comp);
  void paintMarquee(ui::Painter& painter);
  void paintOverlays(ui::Painter& painter, const Columns& columns);

  // Key selections and drag records hold ids that restart in every
  // project: they are dropped when the composition or the project changes.
  void forgetStaleSelection();
  void scrubTo(float x, int mods);
  bool pressRulerZones(const ui::MouseEvent& e);
  bool pressHeaderItem(const ui::MouseEvent& e);
  void moveRulerDrag(const ui::MouseEvent& e);
  std::int64_t snapped(std::int64_t frame, int mods);
  bool pressLayerRow(const ui::MouseEvent& e);
  bool pressKey(const ui::MouseEvent& e);
  void moveKeys(const ui::MouseEvent& e);
  void moveLayerDrag(const ui::MouseEvent& e);
  void releaseLayerDrag(const ui::MouseEvent& e);
  void releaseReorder();
  // Pushes a menu at the point, or below the anchor when one is given.
  void showMenu(std::vector<ui::MenuItem> items, const gfx::Rect* below, gfx::Point at);
  bool pressRowsArea(const ui::MouseEvent& e);
  bool pressFadeHandle(const ui::MouseEvent& e);
  bool pressLayerControls(const LayerRow& row, const ui::MouseEvent& e);
  bool pressColumnSpace(const ui::MouseEvent& e);
  bool pressPropertyName(const ui::MouseEvent& e);
  void beginLayerMarquee(const ui::MouseEvent& e);
  void moveFade(const ui::MouseEvent& e);
  void moveMarquees(const ui::MouseEvent& e);
  void moveWhip(const ui::MouseEvent& e);
  void releaseWhip();

  // A sound layer's waveform columns (left edge and loudness, silent ones
  // left out) and what they were worked out for: a steady view reads the
  // same peaks through the same time mapping at every paint.
  struct WaveColumns {
    std::int64_t revision = -1;
    core::ObjectId comp = 0;
    double viewStart = 0, viewEnd = 0;
    float rulerLeft = 0, rulerRight = 0, right = 0, barLeft = 0, barRight = 0;
    const void* clip = nullptr;
    const void* isolated = nullptr;
    std::size_t peaks = 0, isolatedPeaks = 0;
    std::vector<std::pair<float, double>> columns;
    // The columns as outlines of the quiet and the clipped ones, for the
    // sound half they were laid in (rebuilt when it moves or the columns change).
    gfx::Rect pathsHalf;
    bool pathsMade = false;
    gfx::Path quiet, loud;
  };
  // The waveform's columns of the layer for the current view (kept in
  // waveColumns_ until something they read changes).
  WaveColumns& waveColumns(const core::Layer& layer, const gfx::Rect& bar,
                           const std::shared_ptr<const audio::Clip>& clip,
                           const std::shared_ptr<const audio::Clip>& isolated,
                           const core::EffectInstance* voice);

  std::uint64_t graphEvaluations_ = 0;
  CacheRanges cacheRanges_;

  // ---- the panel's own state ----
  std::map<std::string, GraphCacheEntry> graphCache_;
  FadeHandle fadeDrag_;
  gfx::Point hoverPoint_{-1e9f, -1e9f};
  core::ObjectId whipLayer_ = 0;
  bool whipToParent_ = false;
  gfx::Point whipStart_, whipEnd_;
  core::ObjectId whipTarget_ = 0;
  std::vector<GroupHeader> groupHeaders_;
  std::vector<ResetButton> resetButtons_;
  std::set<std::string> expandedGroups_;
  gfx::Point marqueeAnchor_, marqueePoint_;
  double autoscrollClock_ = 0;
  gfx::Rect columnHeaderRect_;
  std::vector<core::ObjectId> marqueeBase_;
  core::ObjectId pressPrimary_ = 0;
  std::vector<core::ObjectId> pressSelection_;
  core::ObjectId clickLayer_ = 0;
  gfx::Point clickPoint_;
  core::Time dragMarkerTime_ = 0;
  std::vector<LayerLink> textAnimatorLinks_;
  gfx::Rect navigatorRect_, navigatorThumb_, workAreaRect_, tickRect_;
  double dragViewStart_ = 0, dragViewEnd_ = 0;
  std::int64_t dragWorkStart_ = 0, dragWorkEnd_ = 0;
  std::int64_t dragLayerShift_ = 0;
  std::int64_t dragLayerIn_ = 0, dragLayerOut_ = 0;
  std::int64_t snapFrame_ = -1;
  std::int64_t dragKeyFrame_ = 0;
  std::vector<HeaderItem> headerItems_;
  PanelContext ctx_;
  PropertyUi propertyUi_;
  std::set<core::ObjectId> expandedLayers_;
  std::map<core::ObjectId, std::vector<std::string>> revealed_;
  std::set<core::ObjectId> collapsedEffects_;
  std::vector<EffectRow> effectRows_;
  std::vector<PropertyUi::Row> propertyRows_;
  gfx::Rect rulerRect_, trackRect_, rowsRect_;
  float scrollY_ = 0;
  float contentHeight_ = 0;
  double viewStart_ = 0, viewEnd_ = 1;
  core::ObjectId fitComp_ = 0;
  std::int64_t fitFrames_ = 0;
  bool fitAutoDuration_ = false;
  std::set<KeyRef> keySelection_;
  int dragMode_ = DragNone;
  // What the last paint drew the playhead's line in: its place, the view and
  // the bounds; no place before the first paint or when the line lay
  // outside the ruler.
  std::optional<float> paintedPlayheadX_;
  double paintedViewStart_ = 0, paintedViewEnd_ = 0;
  gfx::Rect paintedBounds_;
  gfx::Point pressPoint_;
  std::int64_t dragKeyShift_ = 0;
  std::vector<KeyTrackSnapshot> dragKeyTracks_;
  std::set<KeyRef> dragKeyBase_;
  gfx::Rect marqueeRect_;
  core::ObjectId dragLayer_ = 0;
  int dropIndex_ = -1;
  ui::TextField* renameField_ = nullptr;
  core::ObjectId renameLayer_ = 0;
  bool renameDone_ = false;

  // The records the last paint laid out, in paint order.
  std::vector<LayerRow> layerRows_;
  std::vector<MarkerHit> markerHits_;
  std::vector<std::pair<gfx::Rect, std::string>> infoBadges_;
  std::vector<FadeHandle> fadeHandles_;
  std::vector<KeyHit> keyHits_;
  std::vector<CompTab> compTabs_;
  timeline_detail::SymbolCache symbols_;
  std::map<core::ObjectId, WaveColumns> waveColumns_;
  bool selectionSeen_ = false;
  core::ObjectId selectionComp_ = 0;
  std::int64_t selectionProject_ = 0;
};

} // namespace tarn::app
