/*
 * Runs edits on the project as reversible changes and collects them into undo steps. A typical
 * edit builds a Change from a before and an after copy; record applies it and adds it to group_,
 * and closing the outermost group moves group_ into history_, from where undo and redo carry steps
 * to and from redoStack_. Alongside, touch logs what was altered under the coming revision and
 * changed() then makes that revision current, so touch has to run first. Listeners are held back
 * while a group is open.
 */
#include "core/document/document.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace tarn::core {

namespace {

// Times come from project files; a sum beyond 64 bits has no meaning.
bool addTimes(Time a, Time b, Time& out) { return !__builtin_add_overflow(a, b, &out); }

} // namespace

Document::UndoGroup::UndoGroup(Document& doc, std::string name) : doc_(doc) { doc_.beginUndoGroup(std::move(name)); }

Document::UndoGroup::~UndoGroup() {
  try {
    doc_.endUndoGroup();
  } catch (...) {
    // endUndoGroup has already closed the group level; the changes recorded
    // so far are the step. Nothing may leave a destructor.
  }
}

Document::Document(Project p) : project(std::move(p)) {}

void Document::beginUndoGroup(std::string name) {
  // The outermost call alone names and starts the step; nested calls just raise the depth and
  // their names are dropped.
  if (groupDepth_++ == 0) {
    group_.name = std::move(name);
    // Changes recorded with no group open also land in group_; clearing keeps them out of this
    // step.
    group_.changes.clear();
  }
}

void Document::endUndoGroup() {
  // After cancelUndoGroup, guards of the cancelled levels may still be alive; their closing calls
  // arrive here at depth 0 and must do nothing.
  if (groupDepth_ <= 0) return;
  // Durations are synced while the last level is still open, so the resulting changes join the
  // same step and one undo takes back both. An empty group skips this.
  if (groupDepth_ == 1 && !syncingDurations_ && !group_.changes.empty()) {
    syncingDurations_ = true;
    try {
      syncAutoDurations();
    } catch (...) {
      syncingDurations_ = false;
      closeGroupLevel();
      throw;
    }
    syncingDurations_ = false;
  }
  closeGroupLevel();
}

void Document::closeGroupLevel() {
  if (--groupDepth_ > 0) return;
  groupDepth_ = 0;
  // Taken here but acted on last, so listeners run with the group closed and the history complete.
  const bool pending = std::exchange(unheardChanges_, false);
  if (!group_.changes.empty()) {
    history_.push_back(std::move(group_));
    redoStack_.clear();
    // The oldest steps are at the front: with 33 steps, 33 - 32 = 1 is erased there.
    if (history_.size() > kHistoryLimit)
      history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - kHistoryLimit));
    // A reopened step was already counted when it was first committed.
    if (!groupReopened_) ++doneCount_;
  }
  group_ = Step{};
  groupReopened_ = false;
  if (pending) notifyListeners();
}

void Document::cancelUndoGroup() {
  if (groupDepth_ <= 0) return;
  // The group is moved out and the depth zeroed before reverting, so changed() below tells
  // listeners at once. A step reopened by continueUndoGroup is reverted whole too, and ends up in
  // neither stack.
  Step cancelled = std::move(group_);
  group_ = Step{};
  groupDepth_ = 0;
  groupReopened_ = false;
  unheardChanges_ = false;
  // Newest first, since a revert puts back the state just before its own change. If one layer went
  // A to B and then B to C, reverting in forward order would end at B instead of A.
  for (auto it = cancelled.changes.rbegin(); it != cancelled.changes.rend(); ++it) it->revert(project);
  touchSteps(cancelled.changes);
  if (!cancelled.changes.empty()) changed();
}

// The step's effects stay applied; just its record moves back into group_, so new changes extend
// it and can merge with its last change.
bool Document::continueUndoGroup() {
  if (groupDepth_ > 0 || history_.empty()) return false;
  group_ = std::move(history_.back());
  history_.pop_back();
  groupDepth_ = 1;
  groupReopened_ = true;
  return true;
}

void Document::record(Change change) {
  change.apply(project);
  touch(change.touches);
  // A merge keeps the first revert and touches and takes the newest apply, so changes sharing a
  // key must have the same target and extent.
  if (!change.key.empty() && !group_.changes.empty() && group_.changes.back().key == change.key)
    group_.changes.back().apply = std::move(change.apply);
  else
    group_.changes.push_back(std::move(change));
  changed();
}

Document::Snapshot Document::snapshotBeforeGroup() const {
  // Works on a copy of the project, so the live one, its revision and its listeners are not
  // disturbed.
  Snapshot s{project, history_, redoStack_, doneCount_, undoneCount_};
  for (auto it = group_.changes.rbegin(); it != group_.changes.rend(); ++it)
    it->revert(s.project);
  return s;
}

void Document::restoreSnapshot(Snapshot snapshot) {
  group_ = Step{};
  groupDepth_ = 0;
  groupReopened_ = false;
  unheardChanges_ = false;
  project = std::move(snapshot.project);
  history_ = std::move(snapshot.history);
  redoStack_ = std::move(snapshot.redoStack);
  doneCount_ = snapshot.doneCount;
  undoneCount_ = snapshot.undoneCount;
  // The snapshot may differ anywhere, so the coming revision counts as touching everything.
  // revision_ itself is not wound back; changed() stamps the higher number on the restored
  // project.
  touchedAllAt_ = revision_ + 1;
  changed();
}

bool Document::undo() {
  if (groupDepth_ > 0 || history_.empty()) return false;
  Step step = std::move(history_.back());
  history_.pop_back();
  for (auto it = step.changes.rbegin(); it != step.changes.rend(); ++it) it->revert(project);
  touchSteps(step.changes);
  redoStack_.push_back(std::move(step));
  ++undoneCount_;
  changed();
  return true;
}

bool Document::redo() {
  if (groupDepth_ > 0 || redoStack_.empty()) return false;
  Step step = std::move(redoStack_.back());
  redoStack_.pop_back();
  for (Change& c : step.changes) c.apply(project);
  touchSteps(step.changes);
  // No trimming is needed: a redo puts back a step that undo took out, and committing a new step
  // empties redoStack_.
  history_.push_back(std::move(step));
  ++doneCount_;
  changed();
  return true;
}

void Document::addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

void Document::clearHistory() {
  history_.clear();
  redoStack_.clear();
}

Document::HistoryId::HistoryId() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough because the number just has to be unique; it guards no other data.
  value = next.fetch_add(1, std::memory_order_relaxed);
}

Document::Touched Document::touchedSince(std::int64_t revision) const {
  // A reader already at touchedAllAt_ has seen that change. With revision_ 10 and touchedAllAt_ 7,
  // revision 6 gets everything, while 7 gets the entries of 8 to 10 if the log reaches back that
  // far.
  if (revision > revision_ || revision < logFrom_ || revision < touchedAllAt_) return {true, {}};
  Touched out;
  // The log is in revision order: only its end is read.
  auto it =
      std::partition_point(touchLog_.begin(), touchLog_.end(),
                           [revision](const LoggedTouch& l) { return l.revision <= revision; });
  for (; it != touchLog_.end(); ++it)
    if (out.touches.empty() || !(out.touches.back() == it->touch)) out.touches.push_back(it->touch);
  return out;
}

void Document::touch(const std::vector<Touch>& touches) {
  constexpr std::size_t kMostListed = 4096;
  // The change being made becomes the next revision (changed() follows).
  const std::int64_t made = revision_ + 1;
  if (touches.empty()) {
    touchedAllAt_ = made;
    touchLog_.clear();
    logFrom_ = made;
  }
  for (const Touch& t : touches) {
    if (!touchLog_.empty() && touchLog_.back().revision == made && touchLog_.back().touch == t)
      continue;
    if (touchLog_.size() >= kMostListed) {
      // Readers further behind than the kept half see everything changed.
      const auto half = touchLog_.begin() + std::ptrdiff_t(kMostListed / 2);
      // Read before the erase invalidates the iterators. A reader at the last dropped entry's
      // revision has already seen it, so the kept half still serves that reader.
      logFrom_ = std::prev(half)->revision;
      touchLog_.erase(touchLog_.begin(), half);
    }
    touchLog_.push_back({made, t});
  }
}

// Runs before changed(), so all touches of an undone or redone step share one revision.
void Document::touchSteps(const std::vector<Change>& changes) {
  for (const Change& c : changes)
    touch(c.touches);
}

void Document::changed() {
  // Evaluation remembers addresses per revision, so it rises with each change,
  // also in the middle of a step.
  ++revision_;
  project.revision = revision_;
  if (groupDepth_ > 0)
    unheardChanges_ = true;
  else
    notifyListeners();
}

void Document::tell(std::string message) { notice_ = std::move(message); }

bool Document::refuse(std::string reason) {
  refusal_ = reason;
  tell(std::move(reason));
  return false;
}

void Document::notifyListeners() {
  for (const auto& listener : listeners_) listener();
}

// For example, "prop" with ids 3, 12, 0 and text "x" gives "prop:3:12:0:x".
std::string Document::historyKey(const char* producer, std::initializer_list<ObjectId> ids, std::string_view text) {
  std::string key = producer ? producer : "";
  for (ObjectId id : ids) {
    key += ':';
    key += std::to_string(id);
  }
  if (!text.empty()) {
    key += ':';
    key += text;
  }
  return key;
}

// Looks at the last change alone, so an edit to another target in between starts a new change.
bool Document::mergesWithLast(const std::string& key) const {
  return !key.empty() && !group_.changes.empty() && group_.changes.back().key == key;
}

bool Document::mutateLayer(ObjectId comp, ObjectId layerId, const std::function<bool(Layer&)>& edit) {
  Layer* current = project.findLayer(comp, layerId);
  if (!current) return false;
  std::string key = historyKey("layer", {comp, layerId});
  if (mergesWithLast(key)) {
    // The step already holds the state before; only the new state is kept.
    Layer after = *current;
    // The callback gets a copy, so declining leaves the layer as it was. It must not add or remove
    // layers itself, because current is used again afterwards.
    if (!edit(after)) return false;
    if (after == *current) return true;
    *current = after;
    group_.changes.back().apply = [comp, layerId, after = std::move(after)](Project& p) {
      if (Layer* l = p.findLayer(comp, layerId)) *l = after;
    };
    touch(Touch{comp, layerId});
    changed();
    return true;
  }
  Layer before = *current;
  Layer after = before;
  if (!edit(after)) return false;
  if (after == before) return true;
  Change c;
  c.key = std::move(key);
  c.apply = [comp, layerId, after = std::move(after)](Project& p) {
    if (Layer* l = p.findLayer(comp, layerId)) *l = after;
  };
  c.revert = [comp, layerId, before = std::move(before)](Project& p) {
    if (Layer* l = p.findLayer(comp, layerId)) *l = before;
  };
  c.touches = {Touch{comp, layerId}};
  record(std::move(c));
  return true;
}

bool Document::mutateProperty(const PropertyRef& ref, const std::function<bool(Property&)>& edit) {
  Property* current = project.findProperty(ref);
  if (!current) return false;
  std::string key = historyKey("prop", {ref.comp, ref.layer, ref.effect}, ref.match);
  // Within one group, edits from 10 to 20 and then to 30 leave one change that applies 30 and
  // reverts to 10.
  if (mergesWithLast(key)) {
    // The step already holds the state before; only the new state is kept.
    Property after = *current;
    if (!edit(after)) return false;
    if (after == *current) return true;
    *current = after;
    group_.changes.back().apply = [ref, after = std::move(after)](Project& p) {
      if (Property* q = p.findProperty(ref)) *q = after;
    };
    touch(Touch{ref.comp, ref.layer});
    changed();
    return true;
  }
  Property before = *current;
  Property after = before;
  if (!edit(after)) return false;
  if (after == before) return true;
  Change c;
  c.key = std::move(key);
  c.apply = [ref, after = std::move(after)](Project& p) {
    if (Property* q = p.findProperty(ref)) *q = after;
  };
  c.revert = [ref, before = std::move(before)](Project& p) {
    if (Property* q = p.findProperty(ref)) *q = before;
  };
  // A touch goes no finer than a layer, so an effect's property marks its whole layer.
  c.touches = {Touch{ref.comp, ref.layer}};
  record(std::move(c));
  return true;
}

ObjectId Document::addItem(Item item) {
  // The id comes from the caller and is read before item is moved away. It must be unique in the
  // project, since the revert erases by id.
  const ObjectId id = item.id;
  Change c;
  c.apply = [item = std::move(item)](Project& p) { p.items.push_back(item); };
  c.revert = [id](Project& p) {
    std::erase_if(p.items, [id](const Item& i) { return i.id == id; });
  };
  c.touches = {Touch{id, 0}};
  record(std::move(c));
  return id;
}

bool Document::attachProxy(ObjectId itemId, std::string path, std::string stamp) {
  Item* item = project.findItem(itemId);
  FootageData* f = item ? item->footage() : nullptr;
  // The write below is not recorded, so cancelling an open group could not take it back; hence the
  // refusal inside one.
  if (!f || !f->video || groupDepth_ > 0) return false;
  if (path.empty()) stamp.clear();
  if (f->proxy != path || f->proxyStamp != stamp) {
    f->proxy = std::move(path);
    f->proxyStamp = std::move(stamp);
    touch(Touch{itemId, 0});
    changed();
  }
  return true;
}

// Compositions are held by id and looked up again on each pass. A longer inner composition can
// lengthen a layer in an outer one, whose own duration then changes, so passes repeat until one
// finds nothing to do.
void Document::syncAutoDurations() {
  std::vector<ObjectId> comps;
  for (const Item& i : project.items)
    if (i.comp()) comps.push_back(i.id);

  constexpr int kMaxPasses = 8; // carries a change through eight levels of nesting
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool changed = false;
    for (ObjectId id : comps) {
      const CompData* comp = project.findComp(id);
      if (!comp || !comp->autoDuration) continue;
      const Time oldEnd = comp->duration;
      const Time newEnd = autoDuration(*comp);
      if (oldEnd == newEnd) continue;
      changed = true;

      // Cameras and lights that ran to the old end follow the new one.
      std::vector<ObjectId> followers;
      // Ids are gathered first because mutateLayer overwrites layers in the list being walked.
      // When the end shrinks from 100 to 60, a light from 70 to 100 stays put, as it would
      // otherwise end before it starts.
      for (const Layer& l : comp->layers)
        if (isCameraOrLight(l.kind) && l.out == oldEnd && l.in < newEnd) followers.push_back(l.id);
      for (ObjectId layerId : followers)
        mutateLayer(id, layerId, [newEnd](Layer& l) {
          l.out = newEnd;
          return true;
        });

      // No touches are listed, so a new duration counts as touching the whole project.
      Change c;
      c.key = historyKey("autoduration", {id});
      c.apply = [id, newEnd](Project& p) {
        if (CompData* d = p.findComp(id)) d->duration = newEnd;
      };
      c.revert = [id, oldEnd](Project& p) {
        if (CompData* d = p.findComp(id)) d->duration = oldEnd;
      };
      record(std::move(c));

      // Composition layers elsewhere that ended where this composition ended.
      for (ObjectId outer : comps) {
        const CompData* o = project.findComp(outer);
        if (!o) continue;
        std::vector<std::pair<ObjectId, Time>> uses;
        for (const Layer& l : o->layers) {
          Time oldOut = 0;
          Time newOut = 0;
          if (l.kind != LayerKind::Comp || l.source != id) continue;
          // The layer's end is its start plus the composition's end: with start 50, an end moving
          // from 100 to 160 moves out from 150 to 210. A layer trimmed to another out is left
          // alone, as is one whose sum overflows.
          if (!addTimes(l.start, oldEnd, oldOut) || !addTimes(l.start, newEnd, newOut)) continue;
          if (l.out == oldOut && l.in < newOut) uses.emplace_back(l.id, newOut);
        }
        for (const auto& [layerId, newOut] : uses)
          mutateLayer(outer, layerId, [newOut = newOut](Layer& l) {
            l.out = newOut;
            return true;
          });
      }
    }
    if (!changed) break;
  }
}

} // namespace tarn::core
