#pragma once
// The parts of the application state, each the one owner of its fields and
// of the rules that change them (the playhead's clamps, the tabs and the way
// back, the ripple cut's mark, the paint generation). The state holds one of
// each and hands them out (`state.playback()`); a panel given a part changes
// it only through the part's own calls. The rules that need the document
// (the selections, the viewer's edit targets, the export job) take the
// composition or project, or what the state found in it, as arguments.
#include "core/base/time.h"
#include "core/document/document.h"
#include "gfx/types.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::gpu {
class Context;
}
namespace tarn::platform {
class Window;
}
namespace tarn::render {
class ExportRunner;
class Renderer;
class SequenceExporter;
struct FrameRange;
} // namespace tarn::render

namespace tarn::app {

class AppState;

// A marked run of characters of a text layer, [start, end).
struct CharRange {
  std::int32_t start = 0;
  std::int32_t end = 0;
  bool operator==(const CharRange&) const = default;
};

// A pick-whip drag of the property editors.
struct PickWhip {
  bool active = false;
  core::PropertyRef source;
  gfx::Point start;
  gfx::Point current;
  bool flag = false;     // insert at `caret` of the source's expression
  std::size_t caret = 0; // byte offset into that expression
  core::PropertyRef target;
  std::int32_t index = -1;
  std::string label;
  std::string detail;
  std::uint64_t targetStamp = 0; // the target counts only while this equals frameStamp
};

// A drag from one panel to where it is dropped: an effect from the Effects
// panel, a project item from the Project panel. While the pointer is held
// on what can be dragged the drag follows it; it starts carrying that thing
// once the pointer is farther than kStartDistance from the press, so a click
// that wobbles drags nothing, and it carries it until it is dropped or
// cancelled.
template <class Payload>
class PanelDrag {
public:
  static constexpr float kStartDistance = 5;

  bool active() const { return active_; }
  // What it carries; meaningful while active.
  const Payload& carried() const { return carried_; }
  // Where the pointer is.
  gfx::Point position() const { return position_; }

  // The pointer held since `press` is at `at`. `what` gives the thing
  // pressed, or none when it is gone; it is asked once, as the drag starts.
  template <class What>
  void move(gfx::Point press, gfx::Point at, What&& what) {
    if (!active_ && std::hypot(at.x - press.x, at.y - press.y) > kStartDistance) {
      if (std::optional<Payload> thing = what()) {
        carried_ = std::move(*thing);
        active_ = true;
      }
    }
    position_ = at;
  }
  // Ends the drag; what it carried, none when it never started.
  std::optional<Payload> drop() {
    std::optional<Payload> out;
    if (active_) out = std::move(carried_);
    *this = {};
    return out;
  }

private:
  Payload carried_{};
  gfx::Point position_{};
  bool active_ = false;
};

struct DraggedEffect {
  std::string effect; // the effect's match id
  std::string name;
};
using EffectDrag = PanelDrag<DraggedEffect>;

struct DraggedItem {
  core::ObjectId item = 0;
  std::string name;
};
using ItemDrag = PanelDrag<DraggedItem>;

// What the program runs on, handed over at start-up: the GPU context (null
// without one), the window (null when headless) and the executable's folder.
struct StartUp {
  gpu::Context* gpu = nullptr;
  platform::Window* window = nullptr;
  std::string exeFolder{};
};

// Which compositions are open: the active one, the tabs in their order and
// the way back from a nested composition to the ones it was opened from.
class Navigation {
public:
  core::ObjectId activeComp() const { return activeComp_; }
  const std::vector<core::ObjectId>& openedComps() const { return openedComps_; }
  const std::vector<core::ObjectId>& backStack() const { return backStack_; }
  // Switches the active composition without touching the tabs.
  void setActiveComp(core::ObjectId comp) { activeComp_ = comp; }
  void setOpenedComps(std::vector<core::ObjectId> comps) { openedComps_ = std::move(comps); }
  // Makes `comp` active with a tab of its own. Navigating keeps the way back
  // to the composition left; opening it plainly forgets the way back.
  void open(core::ObjectId comp, bool navigate);
  // Takes the tab of `comp` away (and its steps back). When `comp` was the
  // active one, the tab in its place (or the new last) becomes active and is
  // returned, 0 when no tab is left; nothing otherwise.
  std::optional<core::ObjectId> close(core::ObjectId comp);
  // Steps back to the composition the active one was opened from; false
  // when there is no way back.
  bool back();
  // Only `comp` active, no tabs and no way back (a project just replaced).
  void restart(core::ObjectId comp);
  // Drops the tabs of compositions `project` no longer has and keeps the
  // active one among them.
  void tidyTabs(const core::Project& project);
  // Drops the steps back to compositions `project` no longer has.
  void tidyBackStack(const core::Project& project);

private:
  core::ObjectId activeComp_ = 0;
  std::vector<core::ObjectId> openedComps_;
  std::vector<core::ObjectId> backStack_;
};

// The viewer's text marking: whether its Style mode is on, the text layer
// whose characters are marked and the marked runs.
class TextMarking {
public:
  bool markingText() const { return markingText_; }
  core::ObjectId markedTextLayer() const { return markedTextLayer_; }
  const std::vector<CharRange>& markedCharacters() const { return markedCharacters_; }
  void setMarkingText(bool on) { markingText_ = on; }
  // The runs marked on `layer` (none: no layer and no runs).
  void setMarkedText(core::ObjectId layer, std::vector<CharRange> ranges) {
    markedTextLayer_ = layer;
    markedCharacters_ = std::move(ranges);
  }

private:
  bool markingText_ = false;
  core::ObjectId markedTextLayer_ = 0;
  std::vector<CharRange> markedCharacters_;
};

// View state of the property rows, never saved and outside undo: the
// pick-whip drag, folded modifier headers ("<property key>#<index>") and
// unfolded point rows of paths (property keys).
class PropertyRows {
public:
  const PickWhip& pickWhipDrag() const { return pickWhipDrag_; }
  const std::set<std::string>& collapsedModifiers() const { return collapsedModifiers_; }
  const std::set<std::string>& expandedPaths() const { return expandedPaths_; }
  // The pick whip's drag. It starts at the knob of `source`; `caret` is
  // where in the source's expression a drop goes in (none: the drop writes
  // a whole expression). It follows the pointer; each paint aims it at the
  // target under the pointer with the expression a drop would write (empty:
  // none, `detail` says why), stamped with that paint.
  void startPickWhip(const core::PropertyRef& source, gfx::Point knob,
                     std::optional<std::size_t> caret);
  void movePickWhip(gfx::Point at) { pickWhipDrag_.current = at; }
  void aimPickWhip(const core::PropertyRef& target, std::int32_t index, std::string label,
                   std::string detail, std::uint64_t paintStamp);
  // Ends the drag. What it was aimed at counts only when found in the
  // latest paint (`latestStamp`): the whip then, none otherwise.
  std::optional<PickWhip> dropPickWhip(std::uint64_t latestStamp);
  void setCollapsedModifiers(std::set<std::string> marks) {
    collapsedModifiers_ = std::move(marks);
  }
  void setExpandedPaths(std::set<std::string> keys) { expandedPaths_ = std::move(keys); }

private:
  PickWhip pickWhipDrag_;
  std::set<std::string> collapsedModifiers_, expandedPaths_;
};

// The layer and item selections: a primary and the list it belongs to (the
// list counts only while it holds its primary).
class Selection {
public:
  core::ObjectId selectedLayer() const { return selectedLayer_; }
  const std::vector<core::ObjectId>& layerSelection() const { return layerSelection_; }
  core::ObjectId selectedItem() const { return selectedItem_; }
  const std::vector<core::ObjectId>& itemSelection() const { return itemSelection_; }
  // The primary alone, or the primary with its list, as a panel's own
  // gesture leaves them; the list counts only while it holds the primary.
  void setSelectedLayer(core::ObjectId layer) { selectedLayer_ = layer; }
  void setLayerSelection(core::ObjectId primary, std::vector<core::ObjectId> layers) {
    selectedLayer_ = primary;
    layerSelection_ = std::move(layers);
  }
  void setSelectedItem(core::ObjectId item) { selectedItem_ = item; }
  void setItemSelection(core::ObjectId primary, std::vector<core::ObjectId> items) {
    selectedItem_ = primary;
    itemSelection_ = std::move(items);
  }
  // A layer or item counts as selected when it is the primary, or in the
  // list while the list holds the primary; id 0 never does.
  bool isLayerSelected(core::ObjectId layer) const;
  bool isItemSelected(core::ObjectId item) const;

  // ---- the rules, given the composition or project they apply to ----
  // The layers of `comp` the selection holds, in the composition's order;
  // none without a composition or a primary.
  std::vector<core::ObjectId> layersIn(const core::CompData* comp) const;
  // The items of `project` the selection holds, in the project's order.
  std::vector<core::ObjectId> itemsIn(const core::Project& project) const;
  // A click on `layer` of `comp`: alone, toggled in or out (the primary then
  // becomes the remaining layer lowest in the list), or the range from the
  // primary to it. With `linked` a layer joining brings its linked partner.
  void click(const core::CompData& comp, core::ObjectId layer, bool toggle, bool range,
             bool linked);
  // Adds the linked partner of each selected layer of `comp` that has one.
  void addLinked(const core::CompData& comp);
  // Every layer of `comp`, keeping the primary when it is among them.
  void selectAll(const core::CompData& comp);
  // No layer selected.
  void clearLayers() { setLayerSelection(0, {}); }
  // The item alone and no layer, as opening or making a composition leaves them.
  void showItem(core::ObjectId item) {
    selectedItem_ = item;
    selectedLayer_ = 0;
  }
  // What a deletion leaves: no item when `item` was the primary (0: no item
  // at all), no layer when `comp` no longer holds the primary layer.
  void dropItem(core::ObjectId item);
  void dropMissingLayer(const core::Project& project, core::ObjectId comp);

private:
  core::ObjectId selectedLayer_ = 0;
  std::vector<core::ObjectId> layerSelection_;
  core::ObjectId selectedItem_ = 0;
  std::vector<core::ObjectId> itemSelection_;
};

// A play range (first, end) held inside a composition of `count` frames, and
// the frame playback continues from.
struct ClampedRange {
  std::int64_t first = 0, end = 1, current = 0;
};
ClampedRange clampPlayRange(std::int64_t first, std::int64_t end, std::int64_t current,
                            std::int64_t count);
// The frame audio-led playback shows: the sound's frame held inside the
// range, except that on ranges of 5 frames or more it never steps back by 1
// or 2 frames (jitter of the sound clock).
std::int64_t audioLedFrame(std::int64_t audioFrame, std::int64_t current, std::int64_t first,
                           std::int64_t end);

// The playhead and the running playback: where it started (clock and
// frame) and the play range it loops over.
class Playback {
public:
  std::int64_t frame() const { return frame_; }
  bool playing() const { return playing_; }
  // The playhead on `frame` held inside a composition of `count` frames;
  // returns the frame it is on.
  std::int64_t setFrame(std::int64_t frame, std::int64_t count);
  // The frame as the preview shows it while it drives playback, taken as it
  // comes.
  void showFrame(std::int64_t frame) { frame_ = frame; }
  void setPlaying(bool on) { playing_ = on; }
  // Starts playing over [first, end) at clock time `now`, from the playhead
  // or, when it lies outside the range, from the range's first frame.
  void start(double now, std::int64_t first, std::int64_t end);
  // Takes the play range of this frame; when it changed, the range held in
  // a composition of `count` frames, with the playhead moved to its frame.
  std::optional<ClampedRange> takeRange(std::int64_t first, std::int64_t end, std::int64_t count);
  // The playhead of audio-led playback at the sound's frame.
  void followSound(std::int64_t audioFrame, std::int64_t first, std::int64_t end) {
    frame_ = audioLedFrame(audioFrame, frame_, first, end);
  }
  // The playhead of clock-led playback at `now`, `fps` frames a second over
  // [first, end): a changed range restarts the count from the held frame,
  // keeping the phase within the frame when the playhead stays.
  void followClock(double now, double fps, std::int64_t first, std::int64_t end,
                   std::int64_t count);

private:
  std::int64_t frame_ = 0;
  bool playing_ = false;
  double playStartClock_ = 0;
  std::int64_t playRangeStart_ = 0, playRangeEnd_ = 0;
  std::int64_t playStartFrame_ = 0;
};

// What the viewer edits on a layer, compared by kind and effect (see
// EditTarget).
struct EditTargetKey {
  std::int32_t kind = 0;
  core::ObjectId effect = 0;
  bool operator==(const EditTargetKey&) const = default;
};
// The kind of an edit target that is an effect with viewer controls.
inline constexpr std::int32_t kEffectTarget = 3;

// The viewer's tool and modes: the tool (7 the pen) and whether the pen
// draws a Polyline 3D layer instead of a polyline layer, each layer's edit
// target, the mask being drawn, the path whose points are edited, the AI
// mask pick, the colour pick with what it calls (a click takes the colour,
// a hover previews it, a cancel takes the preview back) and the rig's modes.
class ViewerTools {
public:
  std::int32_t tool() const { return tool_; }
  bool polyline3D() const { return polyline3D_; }
  const std::map<core::ObjectId, EditTargetKey>& editTargetByLayer() const {
    return editTargetByLayer_;
  }
  core::ObjectId maskDrawLayer() const { return maskDrawLayer_; }
  core::ObjectId maskDrawEffect() const { return maskDrawEffect_; }
  core::ObjectId pathEditLayer() const { return pathEditLayer_; }
  core::ObjectId pathEditEffect() const { return pathEditEffect_; }
  core::ObjectId aiMaskPickLayer() const { return aiMaskPickLayer_; }
  core::ObjectId aiMaskPickEffect() const { return aiMaskPickEffect_; }
  core::ObjectId pickLayer() const { return pickLayer_; }
  bool pickUngraded() const { return pickUngraded_; }
  // What the colour pick calls; startPick and the window's own picks
  // install them, endPick and cancelPick remove them.
  const std::function<void(gfx::Color4f)>& onPick() const { return onPick_; }
  const std::function<void(gfx::Color4f)>& onPickHover() const { return onPickHover_; }
  const std::function<void()>& onPickCancel() const { return onPickCancel_; }
  bool rigAnimate() const { return rigAnimate_; }
  bool rigBones() const { return rigBones_; }
  // The tool (7 the pen), what the pen draws, the path whose points the
  // viewer edits and the rig's modes, as the viewer's gestures set them.
  void setTool(std::int32_t tool) { tool_ = tool; }
  void setPolyline3D(bool on) { polyline3D_ = on; }
  void setPathEditLayer(core::ObjectId layer) { pathEditLayer_ = layer; }
  void setPathEditEffect(core::ObjectId effect) { pathEditEffect_ = effect; }
  void setRigAnimate(bool on) { rigAnimate_ = on; }
  void setRigBones(bool on) { rigBones_ = on; }

  // ---- the rules the state's commands follow ----
  // The target `layer`'s edit target was set to, if any.
  std::optional<EditTargetKey> rememberedTarget(core::ObjectId layer) const;
  void rememberTarget(core::ObjectId layer, EditTargetKey target) {
    editTargetByLayer_[layer] = target;
  }
  // What follows `layer`'s edit target changing from `old` to `target`:
  // leaving an effect ends the AI mask pick and the mask drawing of that
  // effect; a layer whose new target no longer `editsPath` stops editing
  // points; taking the rig's effect (`rigEffect`, 0 none) starts it in its
  // setup mode.
  void leaveTarget(core::ObjectId layer, EditTargetKey old, EditTargetKey target, bool editsPath,
                   core::ObjectId rigEffect);
  // The pen draws a mask of `effect` on `layer`.
  void startMaskDrawing(core::ObjectId layer, core::ObjectId effect);
  void endMaskDrawing() {
    maskDrawLayer_ = 0;
    maskDrawEffect_ = 0;
  }
  void startAiMaskPick(core::ObjectId layer, core::ObjectId effect) {
    aiMaskPickLayer_ = layer;
    aiMaskPickEffect_ = effect;
  }
  void endAiMaskPick() { startAiMaskPick(0, 0); }
  // The selection tool with no path edited and the rig in its setup mode.
  void restForRig();
  // The colour pick reads `layer` (0 the whole picture), before or after the
  // grade; the callbacks come in apart, once a snapshot is there.
  void startPick(core::ObjectId layer, bool ungraded) {
    pickLayer_ = layer;
    pickUngraded_ = ungraded;
  }
  void setPickCallbacks(std::function<void(gfx::Color4f)> pick,
                        std::function<void(gfx::Color4f)> hover, std::function<void()> cancel) {
    onPick_ = std::move(pick);
    onPickHover_ = std::move(hover);
    onPickCancel_ = std::move(cancel);
  }
  // Hands over the cancel callback, leaving none.
  std::function<void()> takePickCancel() {
    std::function<void()> cancel = std::move(onPickCancel_);
    onPickCancel_ = nullptr;
    return cancel;
  }
  // No pick: no callbacks, no layer.
  void endPick() {
    setPickCallbacks(nullptr, nullptr, nullptr);
    startPick(0, false);
  }

private:
  std::int32_t tool_ = 0;
  bool polyline3D_ = false;
  std::map<core::ObjectId, EditTargetKey> editTargetByLayer_;
  core::ObjectId maskDrawLayer_ = 0, maskDrawEffect_ = 0;
  core::ObjectId pathEditLayer_ = 0, pathEditEffect_ = 0;
  core::ObjectId aiMaskPickLayer_ = 0, aiMaskPickEffect_ = 0;
  core::ObjectId pickLayer_ = 0;
  bool pickUngraded_ = false;
  std::function<void(gfx::Color4f)> onPick_, onPickHover_;
  std::function<void()> onPickCancel_;
  bool rigAnimate_ = false, rigBones_ = false;
};

// What the render dialog chose: the format (an index of its list), the
// preset, the codec profiles, the bitrate in Mbit/s (0 automatic), alpha,
// sound, motion blur, and the output folder and name (empty: from the
// composition).
class RenderSettings {
public:
  std::int32_t renderFormat() const { return format_; }
  std::int32_t renderPreset() const { return preset_; }
  std::int32_t proResProfile() const { return proResProfile_; }
  std::int32_t dnxhrProfile() const { return dnxhrProfile_; }
  double renderBitrate() const { return bitrate_; }
  bool exportAlpha() const { return alpha_; }
  bool exportAudio() const { return audio_; }
  bool motionBlur() const { return motionBlur_; }
  std::int32_t motionBlurSamples() const { return motionBlurSamples_; }
  const std::string& renderFolder() const { return folder_; }
  const std::string& renderName() const { return name_; }
  // The format, ProRes and DNxHR profiles are indices into their lists
  // (kRenderFormats formats, kProResProfiles and kDnxhrProfiles profiles);
  // one outside its list is held to the nearest end.
  static constexpr std::int32_t kRenderFormats = 8;
  static constexpr std::int32_t kProResProfiles = 6;
  static constexpr std::int32_t kDnxhrProfiles = 5;
  void setRenderFormat(std::int32_t format) { format_ = std::clamp(format, 0, kRenderFormats - 1); }
  void setProResProfile(std::int32_t profile) {
    proResProfile_ = std::clamp(profile, 0, kProResProfiles - 1);
  }
  void setDnxhrProfile(std::int32_t profile) {
    dnxhrProfile_ = std::clamp(profile, 0, kDnxhrProfiles - 1);
  }
  void setRenderBitrate(double mbits) { bitrate_ = mbits; }
  void setExportAlpha(bool on) { alpha_ = on; }
  void setExportAudio(bool on) { audio_ = on; }
  void setMotionBlur(bool on) { motionBlur_ = on; }
  // Motion blur's samples per frame, held to 2 to 128.
  void setMotionBlurSamples(std::int32_t samples) {
    motionBlurSamples_ = std::clamp(samples, 2, 128);
  }
  void setRenderFolder(std::string folder) { folder_ = std::move(folder); }
  void setRenderName(std::string name) { name_ = std::move(name); }
  // Preset `index` of a list of `count` (held inside it; 0 is none); any
  // preset but none writes the first format. Returns the preset held.
  std::int32_t choosePreset(std::int32_t index, std::int32_t count);

private:
  std::int32_t format_ = 0;
  std::int32_t preset_ = 0;
  std::int32_t proResProfile_ = 3;
  std::int32_t dnxhrProfile_ = 2;
  double bitrate_ = 0;
  bool alpha_ = true;
  bool audio_ = true;
  bool motionBlur_ = false;
  std::int32_t motionBlurSamples_ = 16;
  std::string folder_, name_;
};

// How the panels show the composition: the timeline's switches and sizes,
// the viewer's switches and its resolution (0 full to 3 a quarter, or
// chosen by the zoom), the 3D workspace and the colour corrector's
// before/after view (true: before).
class ViewOptions {
public:
  bool snapping() const { return snapping_; }
  bool graphs() const { return graphs_; }
  bool linkedSelection() const { return linkedSelection_; }
  bool compactTimeline() const { return compactTimeline_; }
  bool tallTimeline() const { return tallTimeline_; }
  bool scrubAudio() const { return scrubAudio_; }
  bool transparencyGrid() const { return transparencyGrid_; }
  bool showGuides() const { return showGuides_; }
  bool showFrameRate() const { return showFrameRate_; }
  bool compPixels() const { return compPixels_; }
  bool showJoints() const { return showJoints_; }
  bool showingBefore() const { return showingBefore_; }
  bool threeDWorkspace() const { return threeDWorkspace_; }
  std::int32_t resolution() const { return resolution_; }
  bool resolutionAuto() const { return resolutionAuto_; }
  bool adaptiveResolution() const { return adaptiveResolution_; }
  void setSnapping(bool value) { snapping_ = value; }
  void setGraphs(bool value) { graphs_ = value; }
  void setLinkedSelection(bool value) { linkedSelection_ = value; }
  void setCompactTimeline(bool value) { compactTimeline_ = value; }
  void setTallTimeline(bool value) { tallTimeline_ = value; }
  void setScrubAudio(bool value) { scrubAudio_ = value; }
  void setTransparencyGrid(bool value) { transparencyGrid_ = value; }
  void setShowGuides(bool value) { showGuides_ = value; }
  void setShowFrameRate(bool value) { showFrameRate_ = value; }
  void setCompPixels(bool value) { compPixels_ = value; }
  void setShowJoints(bool value) { showJoints_ = value; }
  void setShowingBefore(bool value) { showingBefore_ = value; }
  void setThreeDWorkspace(bool value) { threeDWorkspace_ = value; }
  // The viewer's resolution level: 0 full, 1 half, 2 third, 3 quarter; a
  // level outside them is held to the nearest.
  void setResolution(std::int32_t level) { resolution_ = std::clamp(level, 0, 3); }
  void setResolutionAuto(bool value) { resolutionAuto_ = value; }
  void setAdaptiveResolution(bool value) { adaptiveResolution_ = value; }

private:
  bool snapping_ = true;
  bool graphs_ = true;
  bool linkedSelection_ = true;
  bool compactTimeline_ = false;
  bool tallTimeline_ = false;
  bool scrubAudio_ = true;
  bool transparencyGrid_ = false;
  bool showGuides_ = false;
  bool showFrameRate_ = true;
  bool compPixels_ = true;
  bool showJoints_ = true;
  bool showingBefore_ = false;
  bool threeDWorkspace_ = false;
  std::int32_t resolution_ = 0;
  bool resolutionAuto_ = true;
  bool adaptiveResolution_ = false;
};

// The user's preferences the settings file keeps: proxies, autosave, the
// sound's volume, the colour of new markers and the assistant's media folder.
class Preferences {
public:
  bool useProxies() const { return useProxies_; }
  bool autoProxies() const { return autoProxies_; }
  std::int32_t proxyLimitGB() const { return proxyLimitGB_; }
  bool autosaveOn() const { return autosaveOn_; }
  std::int32_t autosaveMinutes() const { return autosaveMinutes_; }
  float volume() const { return volume_; }
  bool muted() const { return muted_; }
  const std::array<double, 4>& markerColor() const { return markerColor_; }
  const std::string& claudeMediaFolder() const { return claudeMediaFolder_; }
  void setUseProxies(bool value) { useProxies_ = value; }
  void setAutoProxies(bool value) { autoProxies_ = value; }
  // The space proxies may take, in GB, and the autosave's interval, in
  // minutes, each held inside its range.
  static constexpr std::int32_t kMinProxyLimitGB = 5, kMaxProxyLimitGB = 2000;
  static constexpr std::int32_t kMinAutosaveMinutes = 1, kMaxAutosaveMinutes = 120;
  void setProxyLimitGB(std::int32_t gb) {
    proxyLimitGB_ = std::clamp(gb, kMinProxyLimitGB, kMaxProxyLimitGB);
  }
  void setAutosaveOn(bool value) { autosaveOn_ = value; }
  void setAutosaveMinutes(std::int32_t minutes) {
    autosaveMinutes_ = std::clamp(minutes, kMinAutosaveMinutes, kMaxAutosaveMinutes);
  }
  // The volume as given; the sound plays it held to 0..1 (see heldVolume).
  void setVolume(float value) { volume_ = value; }
  void setMuted(bool value) { muted_ = value; }
  void setNewMarkerColor(std::array<double, 4> value) { markerColor_ = value; }
  void setClaudeMediaFolder(std::string value) { claudeMediaFolder_ = std::move(value); }
  // Holds the volume to 0..1 (not a number: 0) and returns it.
  float heldVolume();
  // The volume a hand on the control leaves: `value` held to 0..1 (not a
  // number: 0), unmuted.
  void setVolumeByHand(float value);

private:
  bool useProxies_ = true;
  bool autoProxies_ = false;
  std::int32_t proxyLimitGB_ = 50;
  bool autosaveOn_ = true;
  std::int32_t autosaveMinutes_ = 5;
  float volume_ = 1.0f;
  bool muted_ = false;
  std::array<double, 4> markerColor_{1, 1, 1, 1};
  std::string claudeMediaFolder_;
};

// The project's dialogs: the question about unsaved changes and the quit it
// may lead to, whether the start page stands in for a closed project, the
// properties the open-file dialogs answer for, and new compositions' defaults
// with the last one made (its settings dialog returns when cancelled).
class Dialogs {
public:
  bool saveChangesOpen() const { return saveChangesOpen_; }
  bool quitRequested() const { return quitRequested_; }
  bool projectClosed() const { return projectClosed_; }
  const core::PropertyRef& fileDialogTarget() const { return fileDialogTarget_; }
  const core::PropertyRef& textureDialogTarget() const { return textureDialogTarget_; }
  const core::PropertyRef& hdriDialogTarget() const { return hdriDialogTarget_; }
  const core::Document::CompSettings& newCompDefaults() const { return newCompDefaults_; }
  core::ObjectId lastNewComp() const { return lastNewComp_; }
  void setSaveChangesOpen(bool value) { saveChangesOpen_ = value; }
  void setQuitRequested(bool value) { quitRequested_ = value; }
  void setProjectClosed(bool value) { projectClosed_ = value; }
  void setFileDialogTarget(core::PropertyRef value) { fileDialogTarget_ = std::move(value); }
  void setTextureDialogTarget(core::PropertyRef value) { textureDialogTarget_ = std::move(value); }
  void setHdriDialogTarget(core::PropertyRef value) { hdriDialogTarget_ = std::move(value); }
  void setNewCompDefaults(core::Document::CompSettings value) {
    newCompDefaults_ = std::move(value);
  }
  void setLastNewComp(core::ObjectId value) { lastNewComp_ = value; }
  // The composition active before the last new one (0 none): where its
  // settings dialog returns when cancelled.
  core::ObjectId compBeforeNew() const { return compBeforeNew_; }
  void setCompBeforeNew(core::ObjectId value) { compBeforeNew_ = value; }

private:
  bool saveChangesOpen_ = false;
  bool quitRequested_ = false;
  bool projectClosed_ = false;
  core::PropertyRef fileDialogTarget_;
  core::PropertyRef textureDialogTarget_;
  core::PropertyRef hdriDialogTarget_;
  core::Document::CompSettings newCompDefaults_;
  core::ObjectId lastNewComp_ = 0;
  core::ObjectId compBeforeNew_ = 0;
};

// The timeline's marks: the marker last chosen (-1 none) and where a ripple
// cut started (composition, layer and time; 0 none).
class Marks {
public:
  core::Time lastMarkerTime() const { return lastMarkerTime_; }
  core::ObjectId rippleComp() const { return rippleComp_; }
  core::ObjectId rippleLayer() const { return rippleLayer_; }
  core::Time rippleStart() const { return rippleStart_; }
  void setLastMarkerTime(core::Time value) { lastMarkerTime_ = value; }
  // A ripple cut starts at `start` on `layer` of `comp`.
  void markRippleStart(core::ObjectId comp, core::ObjectId layer, core::Time start) {
    rippleComp_ = comp;
    rippleLayer_ = layer;
    rippleStart_ = start;
  }
  void clearRipple() { markRippleStart(0, 0, 0); }
  // Whether a ripple cut was started on `layer` of `comp`.
  bool rippleMarked(core::ObjectId comp, core::ObjectId layer) const {
    return layer == rippleLayer_ && comp == rippleComp_;
  }

private:
  core::Time lastMarkerTime_ = -1;
  core::ObjectId rippleComp_ = 0;
  core::ObjectId rippleLayer_ = 0;
  core::Time rippleStart_ = 0;
};

// What the painting counts: the pictures the viewer showed and the last
// frame among them, the paint generation hit lists are stamped with, and
// whether a mouse button is held.
class PaintCounters {
public:
  std::int64_t framesShown() const { return framesShown_; }
  std::int64_t lastShownFrame() const { return lastShownFrame_; }
  std::uint64_t frameStamp() const { return frameStamp_; }
  bool mouseHeld() const { return mouseHeld_; }
  void setMouseHeld(bool value) { mouseHeld_ = value; }
  // One more picture shown by the viewer, of `frame`.
  void countShownFrame(std::int64_t frame) {
    ++framesShown_;
    lastShownFrame_ = frame;
  }
  // A new paint generation: hit lists stamped before it no longer count.
  void newFrameStamp() { ++frameStamp_; }

private:
  std::int64_t framesShown_ = 0;
  std::int64_t lastShownFrame_ = -1;
  std::uint64_t frameStamp_ = 0;
  bool mouseHeld_ = false;
};

// The status line: the last message and the clock time it was shown. A
// message stays still for a while, then fades out; the paint wakes for both.
class StatusLine {
public:
  // How long a message stays still, and when its fade ends (seconds).
  static constexpr double kStill = 3.6, kEnd = 4.0;
  const std::string& text() const { return text_; }
  double shownAt() const { return shownAt_; }
  void show(std::string text, double now) {
    text_ = std::move(text);
    shownAt_ = now;
  }
  // No message, as a key that dismisses it leaves the line.
  void clear() { text_.clear(); }
  // The message's opacity at `now`: 1 while still (also when shown after the
  // frame's clock reading), falling to 0 at the end; 0 without a message.
  float fade(double now) const;

private:
  std::string text_;
  double shownAt_ = 0;
};

// The file the project is kept in and how far it is kept there: the
// revision last saved (-1: never, as for a copy opened in its place), the
// revision last autosaved and where the autosave interval started, and the
// stamp every replaced project raises, so a result asked for one project is
// never taken for another.
class ProjectFile {
public:
  const std::string& path() const { return path_; }
  std::int64_t savedRevision() const { return savedRevision_; }
  std::int64_t autosavedRevision() const { return autosavedRevision_; }
  double autosaveClock() const { return autosaveClock_; }
  std::int64_t stamp() const { return stamp_; }
  // Where the next save writes, before it does (Save As, an untitled
  // project given its place in the library).
  void aimAt(std::string path) { path_ = std::move(path); }
  // No file: the next save asks where.
  void forget() { path_.clear(); }
  // The project at `revision` is in its file, saved and autosaved.
  void saved(std::int64_t revision) {
    savedRevision_ = revision;
    autosavedRevision_ = revision;
  }
  // The project at `revision` is kept in `path` (empty: none).
  void keep(std::string path, std::int64_t revision) {
    aimAt(std::move(path));
    saved(revision);
  }
  // What was opened is a copy (an autosave, a journal's snapshot): it
  // counts as unsaved until saved in its place.
  void openedAsCopy() { savedRevision_ = -1; }
  void autosaved(std::int64_t revision) { autosavedRevision_ = revision; }
  // The autosave interval starts at `now` (an open, an autosave tried).
  void restartAutosave(double now) { autosaveClock_ = now; }
  // The first tick starts the interval.
  void startAutosave(double now) {
    if (autosaveClock_ == 0) autosaveClock_ = now;
  }
  // Whether the interval of `seconds` has passed since the first change not
  // autosaved; while every change is autosaved the interval keeps starting
  // at `now`.
  bool autosaveDue(double now, std::int64_t revision, double seconds);
  // Another project is held now.
  void replaced() { ++stamp_; }

private:
  std::string path_;
  std::int64_t savedRevision_ = 0;
  std::int64_t autosavedRevision_ = 0;
  double autosaveClock_ = 0;
  std::int64_t stamp_ = 1;
};

// A render pressed while its sound was still decoding (render_job.cpp).
struct PendingRender;

// The export job: a start waiting for its sound, the exporter with its own
// renderer and the thread that runs them, the file it writes, when it began
// and the progress last taken from the thread.
class RenderJob {
public:
  // A start is waiting for its sound, or a job runs that no poll has yet
  // seen end.
  bool busy() const { return pending_ || active_; }
  // The file the job writes, from its start on.
  const std::string& output() const { return output_; }
  // The last job's writer, kept after it ends so its outcome can be read;
  // null before the first job.
  const render::SequenceExporter* exporter() const { return exporter_.get(); }
  // The renderer the jobs draw with; null before the first.
  render::Renderer* exportRenderer() const { return exportRenderer_.get(); }
  // Makes the renderer, the writer and the thread's runner on `gpu` the
  // first time; later jobs reuse them.
  void prepare(gpu::Context& gpu);
  // A start that waits for its sound (its deadline on the state's clock).
  void queue(std::shared_ptr<PendingRender> pending) { pending_ = std::move(pending); }
  const PendingRender* pending() const { return pending_.get(); }
  // Hands over the waiting start; the file it writes becomes the output.
  std::shared_ptr<PendingRender> takePending();
  // Drops the waiting start; false when there was none.
  bool dropPending();
  // Starts the thread on a copy of `project` at clock time `now`; the
  // progress reads "0 of" `range` until the thread has begun. `soundNote`
  // names the sound it may lack (empty: none).
  void start(const core::Project& project, const PendingRender& pending,
             const render::FrameRange& range, std::string soundNote, double now);
  // Takes the progress the thread published; true once, when the job has
  // ended (it then counts as running no more).
  bool poll();
  // Why the thread could not start; empty when it did.
  std::string startError() const;
  double startTime() const { return startTime_; }
  const std::string& soundNote() const { return soundNote_; }
  // Asks the running job to end; false when none runs or it already ends.
  bool cancel();
  bool cancelAsked() const;
  // At the end of the run: a job whose frame has not returned within
  // `graceSeconds` is left behind for good with its writer and renderer,
  // saying so through `log`.
  void leaveBehind(double graceSeconds, const std::function<void(std::string_view)>& log);
  // "Rendering frame n of m" and the fraction done; none before the first job.
  std::string progressText() const;
  float progress() const;

private:
  // Starts from pollRender once every clip is decoded or its deadline has
  // passed.
  std::shared_ptr<PendingRender> pending_;
  bool active_ = false; // started and not yet reported by pollRender
  // Sound the running render may lack (a clip still decoding when its wait
  // ended), added to the end report; empty when all of it was there.
  std::string soundNote_;
  // The renderer before the exporter that draws with it, so it goes last.
  std::unique_ptr<render::Renderer> exportRenderer_;
  std::unique_ptr<render::SequenceExporter> exporter_;
  // Last, so its thread is joined before the exporter and renderer go.
  std::unique_ptr<render::ExportRunner> runner_;
  std::string output_;
  double startTime_ = 0;
  // Frames of the running or last export as pollRender last saw them.
  std::int32_t firstFrame_ = 0, nextFrame_ = 0, endFrame_ = 0;
};

} // namespace tarn::app
