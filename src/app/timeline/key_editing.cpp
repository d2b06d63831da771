// Selecting keyframes by their glyphs and moving them by whole frames, one
// undo step per drag.
#include "app/timeline/timeline_panel.h"
#include "core/model/layer_size.h"
#include "ui/input.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

// Turns a press on a keyframe glyph into a selection, shifts that selection by whole frames, and
// deletes its keys or changes how they interpolate. A press copies the key lists of the affected
// properties and opens an undo group; later moves rebuild those properties from the copies, not
// from the already moved document. Deletion and interpolation gather the selection into one group
// per property and close their own undo group. A selected key is known by layer, effect, property
// and exact time, so a move must rewrite the selection along with the keys.
core::PropertyRef TimelinePanel::keyPropertyRef(const KeyRef& k) const {
  return core::PropertyRef{ctx_.activeComp(), k.layer, k.effect, k.key};
}

// Finds the key that is selected together with this one: the paired property of the same layer
// must hold a key at exactly the same time. Effect properties have no partner.
std::optional<TimelinePanel::KeyRef> TimelinePanel::partnerKey(const KeyRef& k) const {
  if (k.effect != 0) return std::nullopt;
  const char* paired = core::pairedMatch(k.key);
  if (!paired) return std::nullopt;
  KeyRef partner{k.layer, 0, paired, k.time};
  const core::Property* p = ctx_.doc().project.findProperty(keyPropertyRef(partner));
  if (!p || !p->findKey(k.time)) return std::nullopt;
  return partner;
}

bool TimelinePanel::pressKey(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return false;
  for (const KeyHit& hit : keyHits_) {
    if (!hit.rect.contains(p)) continue;
    const KeyRef k = hit.key;
    const std::optional<KeyRef> partner = partnerKey(k);
    if (e.mods & ui::kModShift) {
      // Shift on a selected key takes it out and returns before any drag state or undo group is
      // set up.
      if (keySelection_.contains(k)) {
        keySelection_.erase(k);
        if (partner) keySelection_.erase(*partner);
        return true;
      }
      keySelection_.insert(k);
      if (partner) keySelection_.insert(*partner);
    } else if (!keySelection_.contains(k)) {
      // Skipped when the pressed key is already selected, so a multiple selection survives the
      // press and can be dragged.
      keySelection_ = {k};
      if (partner) keySelection_.insert(*partner);
    }
    ctx_.selection().setSelectedLayer(k.layer);
    dragKeyFrame_ = core::timeToFrame(k.time, comp->frameRate);
    dragMode_ = DragKeys;
    dragKeyShift_ = 0;
    // applyKeyMove replaces keySelection_ with the shifted times, so it needs the set as pressed
    // to tell which snapshot keys move.
    dragKeyBase_ = keySelection_;
    dragKeyTracks_.clear();
    for (const KeyRef& s : keySelection_) {
      const core::PropertyRef ref = keyPropertyRef(s);
      // One snapshot per property, however many of its keys are selected; a second would write the
      // same property twice per move.
      if (std::any_of(dragKeyTracks_.begin(), dragKeyTracks_.end(),
                      [&](const KeyTrackSnapshot& t) { return t.property == ref; }))
        continue;
      if (const core::Property* prop = ctx_.doc().project.findProperty(ref))
        dragKeyTracks_.push_back({ref, prop->keys});
    }
    // Still open on return, so the moves that follow fall into it.
    ctx_.doc().beginUndoGroup(keySelection_.size() == 1 ? "Move Keyframe" : "Move Keyframes");
    return true;
  }
  return false;
}

void TimelinePanel::moveKeys(const ui::MouseEvent& e) {
  snapFrame_ = -1;
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return;
  // Clamped before rounding, since llround gives no dependable result outside its integer range.
  // At 10 points per frame, 34 points give 3 frames.
  std::int64_t d = static_cast<std::int64_t>(
      std::llround(std::clamp((e.x - pressPoint_.x) / pixelsPerFrame(), -9e15, 9e15)));
  // The pressed key is the one that snaps and the others follow by the same shift: from frame 40
  // with d at 7, a snap to 50 makes d 10.
  if (ctx_.viewOptions().snapping() || (e.mods & ui::kModShift))
    d = snapToFrame(dragKeyFrame_ + d) - dragKeyFrame_;
  if (d == dragKeyShift_) return;
  dragKeyShift_ = d;
  applyKeyMove(d);
}

// The shift counts from the press, not from the previous move.
void TimelinePanel::applyKeyMove(std::int64_t frames) {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return;
  keySelection_.clear();
  for (const KeyTrackSnapshot& track : dragKeyTracks_) {
    // Every move starts again from the snapshot, so a key passed over comes
    // back once the moved key leaves its frame.
    std::vector<core::Keyframe> kept, moved;
    for (const core::Keyframe& key : track.keys) {
      const KeyRef ref{track.property.layer, track.property.effect, track.property.match, key.t};
      if (!dragKeyBase_.contains(ref)) {
        kept.push_back(key);
        continue;
      }
      core::Keyframe shifted = key;
      // Going through the frame number drops any offset the key had inside its frame.
      shifted.t = ctx_.time().frameToTime(core::timeToFrame(key.t, comp->frameRate) + frames);
      keySelection_.insert({ref.layer, ref.effect, ref.key, shifted.t});
      moved.push_back(shifted);
    }
    kept.insert(kept.end(), moved.begin(), moved.end());
    ctx_.doc().setKeyframes(track.property, std::move(kept), ctx_.time().currentTime());
  }
}

} // namespace tarn::app

namespace tarn::app {

// Hands out copies of whole key lists, so callers can edit them and write them back in one call.
// Properties that are not found are left out.
std::vector<TimelinePanel::KeyGroup> TimelinePanel::selectedKeyGroups() const {
  std::map<std::string, KeyGroup> groups;
  for (const KeyRef& k : keySelection_) {
    const core::PropertyRef ref = keyPropertyRef(k);
    const core::Property* p = ctx_.doc().project.findProperty(ref);
    if (!p) continue;
    auto [it, fresh] = groups.try_emplace(ref.key());
    if (fresh) it->second = {ref, p->keys, {}};
    it->second.times.push_back(k.time);
  }
  std::vector<KeyGroup> out;
  for (auto& [key, group] : groups)
    out.push_back(std::move(group));
  return out;
}

void TimelinePanel::deleteSelectedKeys() {
  if (keySelection_.empty()) return;
  std::vector<KeyGroup> groups = selectedKeyGroups();
  ctx_.doc().beginUndoGroup(keySelection_.size() == 1 ? "Delete Keyframe" : "Delete Keyframes");
  for (KeyGroup& g : groups) {
    std::erase_if(g.keys, [&](const core::Keyframe& k) {
      return std::find(g.times.begin(), g.times.end(), k.t) != g.times.end();
    });
    ctx_.doc().setKeyframes(g.ref, std::move(g.keys), ctx_.time().currentTime());
  }
  ctx_.doc().endUndoGroup();
  keySelection_.clear();
}

void TimelinePanel::setInterpolation(int kind) {
  if (keySelection_.empty()) return;
  std::vector<KeyGroup> groups = selectedKeyGroups();
  ctx_.doc().beginUndoGroup(kind == 1 ? "Hold Keyframes" : "Linear Keyframes");
  for (KeyGroup& g : groups) {
    for (core::Keyframe& k : g.keys) {
      if (std::find(g.times.begin(), g.times.end(), k.t) == g.times.end()) continue;
      // Any kind other than 1 gives linear, but the ease is reset for 0 alone.
      k.out = kind == 1 ? core::Interpolation::Hold : core::Interpolation::Linear;
      if (kind == 0) k.easeOut = core::kDefaultEaseOut;
    }
    ctx_.doc().setKeyframes(g.ref, std::move(g.keys), ctx_.time().currentTime());
  }
  ctx_.doc().endUndoGroup();
}

} // namespace tarn::app
