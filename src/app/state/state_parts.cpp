// The rules of the state's parts: the tabs and the way back, the playhead's
// clamps and both ways playback follows time, the render presets and the
// volume's range, and the pick whip's drag.
#include "app/state/state_parts.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

namespace {

// The rules here change ids, numbers and flags the state holds, and read the document only through
// what is passed in; id 0 stands for none. Selection first resolves its stored list against the
// composition, then writes the result back, so ids the composition lacks fall away. Playback keeps
// an anchor of clock, frame and range: start sets it, and later ticks measure from it or move it.
// A pick whip is started, aimed by paints and dropped, and the drop yields a target only if the
// latest paint aimed it.
bool contains(const std::vector<core::ObjectId>& ids, core::ObjectId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// With primary 5 and list {2, 3} only 5 is selected: a list without the primary is ignored, so
// setting the primary alone switches a stale list off without clearing it.
bool selectedBy(core::ObjectId primary, const std::vector<core::ObjectId>& list,
                core::ObjectId id) {
  // Without this, asking about 0 would match an empty primary.
  if (id == 0) return false;
  return id == primary || (contains(list, primary) && contains(list, id));
}

} // namespace

// ---- Selection ----

bool Selection::isLayerSelected(core::ObjectId layer) const {
  return selectedBy(selectedLayer_, layerSelection_, layer);
}

bool Selection::isItemSelected(core::ObjectId item) const {
  return selectedBy(selectedItem_, itemSelection_, item);
}

std::vector<core::ObjectId> Selection::layersIn(const core::CompData* comp) const {
  std::vector<core::ObjectId> out;
  if (!comp || selectedLayer_ == 0) return out;
  // The primary alone is the common case, and panels ask on every paint:
  // stop at it rather than visit every layer of a large composition.
  if (!contains(layerSelection_, selectedLayer_)) {
    for (const core::Layer& layer : comp->layers)
      if (layer.id == selectedLayer_) {
        out.push_back(layer.id);
        break;
      }
    return out;
  }
  for (const core::Layer& layer : comp->layers)
    if (isLayerSelected(layer.id)) out.push_back(layer.id);
  return out;
}

std::vector<core::ObjectId> Selection::itemsIn(const core::Project& project) const {
  std::vector<core::ObjectId> out;
  if (selectedItem_ == 0) return out;
  for (const core::Item& item : project.items)
    if (isItemSelected(item.id)) out.push_back(item.id);
  return out;
}

void Selection::click(const core::CompData& comp, core::ObjectId layer, bool toggle, bool range,
                      bool linked) {
  // A resolved copy, so a list that no longer counts is not revived when it is written back.
  std::vector<core::ObjectId> s = layersIn(&comp);
  const auto indexOf = [&comp](core::ObjectId id) {
    for (std::size_t k = 0; k < comp.layers.size(); ++k)
      if (comp.layers[k].id == id) return static_cast<int>(k);
    return -1;
  };
  // A range needs a primary to start from; without one the click falls through to toggle or plain.
  // With one, range wins over toggle.
  if (range && selectedLayer_ != 0) {
    const int i = indexOf(selectedLayer_);
    const int j = indexOf(layer);
    if (i >= 0 && j >= 0) {
      // The clicked layer may lie on either side: primary at index 4 and a click at 1 add 1 to 4.
      // Layers already selected stay, so a range only adds.
      for (int k = std::min(i, j); k <= std::max(i, j); ++k) {
        const core::ObjectId id = comp.layers[static_cast<std::size_t>(k)].id;
        if (!contains(s, id)) s.push_back(id);
      }
    }
    layerSelection_ = s;
    selectedLayer_ = layer;
  } else if (toggle) {
    if (contains(s, layer)) {
      s.erase(std::remove(s.begin(), s.end(), layer), s.end());
      layerSelection_ = s;
      selectedLayer_ = 0;
      // There is no break, so the last match in composition order becomes the primary; if nothing
      // remains it stays 0.
      for (const core::Layer& l : comp.layers)
        if (contains(s, l.id)) selectedLayer_ = l.id;
      // Leaves before the linked step, which could otherwise bring the removed layer straight back
      // through a partner still selected.
      return;
    }
    s.push_back(layer);
    layerSelection_ = s;
    selectedLayer_ = layer;
  } else {
    layerSelection_.clear();
    selectedLayer_ = layer;
  }
  if (linked) addLinked(comp);
}

void Selection::addLinked(const core::CompData& comp) {
  std::vector<core::ObjectId> s = layersIn(&comp);
  const auto find = [&comp](core::ObjectId id) -> const core::Layer* {
    if (id == 0) return nullptr;
    for (const core::Layer& l : comp.layers)
      if (l.id == id) return &l;
    return nullptr;
  };
  // The count is fixed before partners are appended, so links are followed one step: if A links to
  // B and B to C, selecting A adds B but not C.
  const std::size_t before = s.size();
  for (std::size_t i = 0; i < before; ++i) {
    const core::Layer* layer = find(s[i]);
    if (!layer || layer->link == 0) continue;
    if (!find(layer->link) || contains(s, layer->link)) continue;
    s.push_back(layer->link);
  }
  // A lone layer needs no list, since the primary counts by itself.
  if (s.size() >= 2) layerSelection_ = s;
}

void Selection::selectAll(const core::CompData& comp) {
  if (comp.layers.empty()) return;
  layerSelection_.clear();
  for (const core::Layer& layer : comp.layers)
    layerSelection_.push_back(layer.id);
  // A primary from another composition has to be replaced, or the new list would not count.
  if (selectedLayer_ == 0 || !contains(layerSelection_, selectedLayer_))
    selectedLayer_ = comp.layers.front().id;
}

void Selection::dropItem(core::ObjectId item) {
  if (item == 0) {
    selectedItem_ = 0;
    itemSelection_.clear();
  } else if (selectedItem_ == item) {
    // The list may stay: with no primary, itemsIn returns nothing.
    selectedItem_ = 0;
  }
}

void Selection::dropMissingLayer(const core::Project& project, core::ObjectId comp) {
  if (selectedLayer_ != 0 && !project.findLayer(comp, selectedLayer_)) selectedLayer_ = 0;
}

// ---- ViewerTools ----

std::optional<EditTargetKey> ViewerTools::rememberedTarget(core::ObjectId layer) const {
  const auto found = editTargetByLayer_.find(layer);
  if (found == editTargetByLayer_.end()) return std::nullopt;
  return found->second;
}

void ViewerTools::leaveTarget(core::ObjectId layer, EditTargetKey old, EditTargetKey target,
                              bool editsPath, core::ObjectId rigEffect) {
  // Only the modes that belong to the effect being left end. `old` and `target` are not compared,
  // so the same effect on both sides ends them too.
  if (old.kind == kEffectTarget) {
    if (old.effect == aiMaskPickEffect_) endAiMaskPick();
    if (old.effect == maskDrawEffect_) endMaskDrawing();
  }
  if (layer == pathEditLayer_ && !editsPath) pathEditLayer_ = 0;
  // The zero test keeps a target without an effect from matching a `rigEffect` of 0, which means
  // no rig.
  if (target.kind == kEffectTarget && target.effect != 0 && target.effect == rigEffect) {
    rigAnimate_ = false;
    rigBones_ = false;
  }
}

void ViewerTools::startMaskDrawing(core::ObjectId layer, core::ObjectId effect) {
  maskDrawLayer_ = layer;
  maskDrawEffect_ = effect;
  pathEditEffect_ = effect;
  // No layer's points are edited while the pen draws. endMaskDrawing clears only the two mask ids,
  // so the pen stays chosen afterwards.
  pathEditLayer_ = 0;
  tool_ = 7;
}

void ViewerTools::restForRig() {
  rigAnimate_ = false;
  rigBones_ = false;
  pathEditLayer_ = 0;
  tool_ = 0;
}

// ---- Navigation ----

void Navigation::open(core::ObjectId comp, bool navigate) {
  if (!contains(openedComps_, comp)) openedComps_.push_back(comp);
  if (navigate) {
    // Reopening the active composition adds no step, so back() never gets a step that leads
    // nowhere from here.
    if (activeComp_ != 0 && activeComp_ != comp) backStack_.push_back(activeComp_);
  } else {
    backStack_.clear();
  }
  activeComp_ = comp;
}

std::optional<core::ObjectId> Navigation::close(core::ObjectId comp) {
  const auto it = std::find(openedComps_.begin(), openedComps_.end(), comp);
  if (it == openedComps_.end()) return std::nullopt;
  // Taken before the erase, which invalidates the iterator.
  const std::size_t index = static_cast<std::size_t>(it - openedComps_.begin());
  openedComps_.erase(it);
  std::erase(backStack_, comp);
  if (activeComp_ != comp) return std::nullopt;
  // The index now points at the right-hand neighbour. With tabs {4, 7, 9}, closing active 7 gives
  // index 1, so 9; closing active 9 gives min(2, 1), so 7.
  activeComp_ = openedComps_.empty() ? 0 : openedComps_[std::min(index, openedComps_.size() - 1)];
  return activeComp_;
}

bool Navigation::back() {
  if (backStack_.empty()) return false;
  activeComp_ = backStack_.back();
  backStack_.pop_back();
  return true;
}

// Not even `comp` gets a tab here; tidyTabs adds it once the project is known to hold it.
void Navigation::restart(core::ObjectId comp) {
  activeComp_ = comp;
  openedComps_.clear();
  backStack_.clear();
}

void Navigation::tidyTabs(const core::Project& project) {
  std::erase_if(openedComps_, [&](core::ObjectId id) { return !project.findComp(id); });
  if (project.findComp(activeComp_) && !contains(openedComps_, activeComp_))
    openedComps_.push_back(activeComp_);
}

// Trims from the newest step and stops at the first composition still there, which is where the
// next back() lands; older steps are not looked at.
void Navigation::tidyBackStack(const core::Project& project) {
  while (!backStack_.empty() && !project.findComp(backStack_.back()))
    backStack_.pop_back();
}

// ---- Playback ----

ClampedRange clampPlayRange(std::int64_t first, std::int64_t end, std::int64_t current,
                            std::int64_t count) {
  ClampedRange r;
  // The inner max calls keep each upper bound from falling below its lower one, as std::clamp
  // requires, and leave at least one frame. First 90, end 200, current 120 in 100 frames become
  // 90, 100 and 90; a count of 0 gives [0, 1).
  r.first = std::clamp<std::int64_t>(first, 0, std::max<std::int64_t>(count - 1, 0));
  r.end = std::clamp<std::int64_t>(end, r.first + 1, std::max<std::int64_t>(count, r.first + 1));
  r.current = (r.first <= current && current < r.end) ? current : r.first;
  return r;
}

std::int64_t audioLedFrame(std::int64_t audioFrame, std::int64_t current, std::int64_t first,
                           std::int64_t end) {
  const std::int64_t shown = std::clamp(audioFrame, first, std::max(first, end - 1));
  const std::int64_t back = current - shown;
  // From frame 40, a sound frame of 38 or 39 keeps 40, while 37 is taken as a real jump. On a
  // shorter range a step back this small can be the loop starting over, as 2 to 0 in [0, 3), so it
  // is followed.
  if (end - first >= 5 && (back == 1 || back == 2)) return current;
  return shown;
}

std::int64_t Playback::setFrame(std::int64_t frame, std::int64_t count) {
  // A composition always has a frame; a count of none still leaves frame 0.
  frame_ = std::max<std::int64_t>(0, std::min(frame, count - 1));
  return frame_;
}

void Playback::start(double now, std::int64_t first, std::int64_t end) {
  playing_ = true;
  if (frame_ < first || frame_ >= end) frame_ = first;
  playRangeStart_ = first;
  playRangeEnd_ = end;
  playStartClock_ = now;
  playStartFrame_ = frame_;
}

std::optional<ClampedRange> Playback::takeRange(std::int64_t first, std::int64_t end,
                                                std::int64_t count) {
  // The range is compared and stored as asked, not as clamped, so one that overshoots the
  // composition is reported once and not on every call. followClock checks the same fields: a
  // change taken here is no longer a change there, and the clock anchor is not moved.
  if (first == playRangeStart_ && end == playRangeEnd_) return std::nullopt;
  playRangeStart_ = first;
  playRangeEnd_ = end;
  const ClampedRange r = clampPlayRange(first, end, frame_, count);
  frame_ = r.current;
  return r;
}

void Playback::followClock(double now, double fps, std::int64_t first, std::int64_t end,
                           std::int64_t count) {
  if (first != playRangeStart_ || end != playRangeEnd_) {
    playRangeStart_ = first;
    playRangeEnd_ = end;
    const ClampedRange r = clampPlayRange(first, end, frame_, count);
    double phase = 0;
    if (r.current == frame_) {
      // At 25 fps, 1.1 s is 27.5 frames, a phase of 0.5. The anchor is then set 0.02 s before
      // `now`, so the next frame comes after half a frame's time and the change causes no hitch.
      const double run = fps * (now - playStartClock_);
      phase = run - std::floor(run);
    }
    playStartFrame_ = r.current;
    playStartClock_ = now - phase / fps;
  }
  // At least 1, as the remainder below would otherwise divide by zero on an empty range.
  const std::int64_t len = std::max<std::int64_t>(1, end - first);
  const std::int64_t k = static_cast<std::int64_t>(std::trunc(fps * (now - playStartClock_))) +
                         playStartFrame_ - first;
  // In [10, 20) from frame 18, 5.5 elapsed frames give k = 5 + 18 - 10 = 13 and frame 13. The
  // added `len` handles a negative k, whose remainder is negative in C++: -1 becomes 9, frame 19.
  frame_ = first + ((k % len) + len) % len;
}

// ---- RenderSettings ----

std::int32_t RenderSettings::choosePreset(std::int32_t index, std::int32_t count) {
  // The max keeps the bounds valid for an empty list, which yields preset 0.
  preset_ = std::clamp(index, 0, std::max(count - 1, 0));
  if (preset_ != 0) format_ = 0;
  return preset_;
}

// ---- Preferences ----

namespace {

// NaN is replaced first because its comparisons are all false and std::clamp would pass it
// through.
float heldToUnit(float value) {
  return std::clamp(std::isnan(value) ? 0.0f : value, 0.0f, 1.0f);
}

} // namespace

float Preferences::heldVolume() {
  volume_ = heldToUnit(volume_);
  return volume_;
}

// Unmutes even when the value is 0.
void Preferences::setVolumeByHand(float value) {
  volume_ = heldToUnit(value);
  muted_ = false;
}

float StatusLine::fade(double now) const {
  if (text_.empty()) return 0;
  const double age = now - shownAt_;
  // Written as a negation so that an age that is not a number also gives 0.
  if (!(age < kEnd)) return 0;
  // At an age of 3.8 s this is 0.2 / 0.4, half faded.
  return static_cast<float>(std::clamp((kEnd - age) / (kEnd - kStill), 0.0, 1.0));
}

// Asking also moves the clock, so it has to be called while nothing has changed too: the interval
// runs from the last such call. Once due it stays true on every call until autosaved or
// restartAutosave is called.
bool ProjectFile::autosaveDue(double now, std::int64_t revision, double seconds) {
  if (autosavedRevision_ == revision) {
    autosaveClock_ = now;
    return false;
  }
  return now - autosaveClock_ >= seconds;
}

void PropertyRows::startPickWhip(const core::PropertyRef& source, gfx::Point knob,
                                 std::optional<std::size_t> caret) {
  // Clears the target and stamp of an earlier drag, so they cannot be dropped on.
  pickWhipDrag_ = {};
  pickWhipDrag_.active = true;
  pickWhipDrag_.source = source;
  pickWhipDrag_.start = pickWhipDrag_.current = knob;
  // The flag tells a caret at offset 0 from no caret, as both store 0.
  pickWhipDrag_.flag = caret.has_value();
  pickWhipDrag_.caret = caret.value_or(0);
}

void PropertyRows::aimPickWhip(const core::PropertyRef& target, std::int32_t index,
                               std::string label, std::string detail,
                               std::uint64_t paintStamp) {
  if (!pickWhipDrag_.active) return;
  pickWhipDrag_.target = target;
  pickWhipDrag_.index = index;
  pickWhipDrag_.label = std::move(label);
  pickWhipDrag_.detail = std::move(detail);
  pickWhipDrag_.targetStamp = paintStamp;
}

std::optional<PickWhip> PropertyRows::dropPickWhip(std::uint64_t latestStamp) {
  // Emptied before the checks, so the drag ends even when nothing is returned. A target aimed in
  // paint 41 fails once the latest is 42; the layer test catches a whip never aimed, whose stamp
  // of 0 could equal the first generation.
  PickWhip whip = std::exchange(pickWhipDrag_, {});
  if (!whip.active || whip.targetStamp != latestStamp || whip.target.layer == 0)
    return std::nullopt;
  return whip;
}

} // namespace tarn::app
