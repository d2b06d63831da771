// The commands of the owned parts that only store a value; each part's
// fields stay private to the state.
#include "app/state/app_state.h"

#include <algorithm>
#include <utility>

namespace tarn::app {

// Changes the id alone; the tab list does not follow until tidyOpenedComps runs.
void AppState::setActiveComp(core::ObjectId comp) {
  nav_.activeComp_ = comp;
}
void AppState::setOpenedComps(std::vector<core::ObjectId> comps) {
  nav_.openedComps_ = std::move(comps);
}
// Brings the tabs back in line with the project. With tabs 3, 5, 8 and active composition 9, where
// 5 is gone from the project, the result is 3, 8, 9.
void AppState::tidyOpenedComps() {
  std::vector<core::ObjectId>& tabs = nav_.openedComps_;
  // The remaining tabs keep their order.
  std::erase_if(tabs, [&](core::ObjectId id) { return !doc_.project.findComp(id); });
  // An active id the project cannot find is not added, since that would bring back the kind of
  // dead tab just erased. The search avoids a second tab for a composition already open.
  if (doc_.project.findComp(nav_.activeComp_) &&
      std::find(tabs.begin(), tabs.end(), nav_.activeComp_) == tabs.end())
    tabs.push_back(nav_.activeComp_);
}
// Trims from the top only, until the top entry exists in the project or the stack is empty. With
// 4, 9, 7, 8 and both 9 and 8 gone, 8 is popped and the walk stops at 7; 9 stays below until a
// later call finds it on top.
void AppState::tidyBackStack() {
  while (!nav_.backStack_.empty() && !doc_.project.findComp(nav_.backStack_.back()))
    nav_.backStack_.pop_back();
}
void AppState::setStartUp(StartUp value) {
  startUp_ = std::move(value);
}

void AppState::setMarkingText(bool on) {
  marking_.markingText_ = on;
}
// Layer and ranges are replaced together, so ranges from one layer are never left paired with
// another. The ranges are stored as given, neither sorted nor merged.
void AppState::setMarkedText(core::ObjectId layer, std::vector<CharRange> ranges) {
  marking_.markedTextLayer_ = layer;
  marking_.markedCharacters_ = std::move(ranges);
}

void AppState::setPickWhipDrag(PickWhip whip) {
  rows_.pickWhipDrag_ = std::move(whip);
}
void AppState::setCollapsedModifiers(std::set<std::string> marks) {
  rows_.collapsedModifiers_ = std::move(marks);
}
void AppState::setExpandedPaths(std::set<std::string> keys) {
  rows_.expandedPaths_ = std::move(keys);
}

void AppState::setSnapping(bool value) {
  view_.snapping_ = value;
}
void AppState::setGraphs(bool value) {
  view_.graphs_ = value;
}
// PartSelection reads this switch on each click, so a change affects later clicks and leaves the
// present selection as it is.
void AppState::setLinkedSelection(bool value) {
  view_.linkedSelection_ = value;
}
void AppState::setCompactTimeline(bool value) {
  view_.compactTimeline_ = value;
}
void AppState::setTallTimeline(bool value) {
  view_.tallTimeline_ = value;
}
void AppState::setScrubAudio(bool value) {
  view_.scrubAudio_ = value;
}
void AppState::setTransparencyGrid(bool value) {
  view_.transparencyGrid_ = value;
}
void AppState::setShowGuides(bool value) {
  view_.showGuides_ = value;
}
void AppState::setShowFrameRate(bool value) {
  view_.showFrameRate_ = value;
}
void AppState::setCompPixels(bool value) {
  view_.compPixels_ = value;
}
void AppState::setShowJoints(bool value) {
  view_.showJoints_ = value;
}
void AppState::setShowingBefore(bool value) {
  view_.showingBefore_ = value;
}
void AppState::setThreeDWorkspace(bool value) {
  view_.threeDWorkspace_ = value;
}
// Leaves the automatic and adaptive switches untouched; a caller that wants a fixed value to go
// with them sets those separately.
void AppState::setResolution(std::int32_t value) {
  view_.resolution_ = value;
}
void AppState::setResolutionAuto(bool value) {
  view_.resolutionAuto_ = value;
}
void AppState::setAdaptiveResolution(bool value) {
  view_.adaptiveResolution_ = value;
}
void AppState::setUseProxies(bool value) {
  prefs_.useProxies_ = value;
}
void AppState::setAutoProxies(bool value) {
  prefs_.autoProxies_ = value;
}
void AppState::setProxyLimitGB(std::int32_t value) {
  prefs_.proxyLimitGB_ = value;
}
void AppState::setAutosaveOn(bool value) {
  prefs_.autosaveOn_ = value;
}
void AppState::setAutosaveMinutes(std::int32_t value) {
  prefs_.autosaveMinutes_ = value;
}
// Stored without clamping, so the caller keeps the value in range.
void AppState::setVolume(float value) {
  prefs_.volume_ = value;
}
void AppState::setMuted(bool value) {
  prefs_.muted_ = value;
}
// The four components are passed to core::Color in this order by addMarkerAtPlayhead. Markers
// already placed are not recoloured.
void AppState::setNewMarkerColor(std::array<double, 4> value) {
  prefs_.markerColor_ = value;
}
void AppState::setClaudeMediaFolder(std::string value) {
  prefs_.claudeMediaFolder_ = std::move(value);
}

void AppState::setSaveChangesOpen(bool value) {
  dialogs_.saveChangesOpen_ = value;
}
void AppState::setQuitRequested(bool value) {
  dialogs_.quitRequested_ = value;
}
void AppState::setProjectClosed(bool value) {
  dialogs_.projectClosed_ = value;
}
// Only records which property the dialog is for; opening it is not done here.
void AppState::setFileDialogTarget(core::PropertyRef value) {
  dialogs_.fileDialogTarget_ = std::move(value);
}
void AppState::setTextureDialogTarget(core::PropertyRef value) {
  dialogs_.textureDialogTarget_ = std::move(value);
}
void AppState::setHdriDialogTarget(core::PropertyRef value) {
  dialogs_.hdriDialogTarget_ = std::move(value);
}
void AppState::setNewCompDefaults(core::Document::CompSettings value) {
  dialogs_.newCompDefaults_ = std::move(value);
}
void AppState::setLastNewComp(core::ObjectId value) {
  dialogs_.lastNewComp_ = value;
}

void AppState::setLastMarkerTime(core::Time value) {
  marks_.lastMarkerTime_ = value;
}
// The ripple's composition, layer and start are stored by three separate calls, so a caller
// starting a new ripple sets all three or leaves old values mixed with new ones.
void AppState::setRippleComp(core::ObjectId value) {
  marks_.rippleComp_ = value;
}
void AppState::setRippleLayer(core::ObjectId value) {
  marks_.rippleLayer_ = value;
}
void AppState::setRippleStart(core::Time value) {
  marks_.rippleStart_ = value;
}
// Overwrites the running total, whereas countShownFrame adds to it.
void AppState::setFramesShown(std::int64_t value) {
  counters_.framesShown_ = value;
}
void AppState::setLastShownFrame(std::int64_t value) {
  counters_.lastShownFrame_ = value;
}
void AppState::setFrameStamp(std::uint64_t value) {
  counters_.frameStamp_ = value;
}
void AppState::setMouseHeld(bool value) {
  counters_.mouseHeld_ = value;
}
// Moves total and last frame together. The total counts calls, not distinct frames: showing frame
// 12 twice adds 2 and leaves 12 as the last.
void AppState::countShownFrame(std::int64_t frame) {
  ++counters_.framesShown_;
  counters_.lastShownFrame_ = frame;
}
// The stamp is unsigned, so passing its maximum wraps to 0 rather than being undefined.
void AppState::newFrameStamp() {
  ++counters_.frameStamp_;
}

} // namespace tarn::app
