// The shared layer and item selection, the commands that change layers of
// the active composition as a whole, and moving between opened compositions.
#include "app/state/app_state.h"

#include <algorithm>

namespace tarn::app {

namespace {

// Both words bring their own leading space: 1 with " layer" and " layers" gives "1 layer", while 0
// and 2 take the second form.
std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + (n == 1 ? one : many);
}

// "a", "a and b", "a, b and c".
std::string joinWithAnd(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

} // namespace

void AppState::deleteItem(core::ObjectId id) {
  const core::Item* item = doc_.project.findItem(id);
  if (!item) return;
  // A copy, because the item is gone by the time the message is built.
  const std::string name = item->name;
  // Closed while the item still exists, so that another composition is already showing when this
  // one is removed.
  if (item->comp()) closeComp(id);
  const int k = doc_.removeItem(id);
  selection_.dropItem(id);
  // Layers that used the item went with it, and the selected layer may have been one of them.
  selection_.dropMissingLayer(doc_.project, nav_.activeComp());
  std::string text = "Deleted " + name;
  if (k > 0) text += " and " + plural(k, " layer", " layers") + " using it";
  setStatus(text + " \xC2\xB7 Ctrl+Z brings it back");
}

void AppState::deleteItems(const std::vector<core::ObjectId>& ids) {
  if (ids.empty()) return;
  if (ids.size() == 1) {
    deleteItem(ids.front());
    return;
  }
  int layers = 0;
  int items = 0;
  {
    // Makes all the removals one undo step. The block ends the group before the selection is put
    // right.
    core::Document::UndoGroup group(doc_, "Delete Items");
    for (core::ObjectId id : ids) {
      const core::Item* item = doc_.project.findItem(id);
      // An id that is listed twice or already gone is passed over and not counted in the message.
      if (!item) continue;
      if (item->comp()) closeComp(id);
      layers += doc_.removeItem(id);
      ++items;
    }
  }
  selection_.dropItem(0);
  selection_.dropMissingLayer(doc_.project, nav_.activeComp());
  std::string text = "Deleted " + std::to_string(items) + " items";
  if (layers > 0) text += " and " + plural(layers, " layer", " layers") + " using them";
  setStatus(text + " \xC2\xB7 Ctrl+Z brings them back");
}

void AppState::deleteSelectedLayers() {
  // A copy of the ids, since the loop below removes the very layers they name.
  const std::vector<core::ObjectId> s = selecting_.selectedLayers();
  if (s.empty()) return;
  {
    core::Document::UndoGroup group(doc_, s.size() == 1 ? "Delete Layer" : "Delete Layers");
    for (core::ObjectId id : s)
      doc_.removeLayer(nav_.activeComp(), id);
  }
  selecting_.clearLayerSelection();
}

void AppState::duplicateSelectedLayers() {
  const std::vector<core::ObjectId> s = selecting_.selectedLayers();
  if (s.empty()) return;
  std::vector<core::ObjectId> copies = doc_.duplicateLayers(nav_.activeComp(), s);
  if (copies.empty()) return;
  // Read before the vector is moved: the arguments of one call are evaluated in no fixed order, so
  // front() inside the call could meet an emptied vector.
  const core::ObjectId primary = copies.front();
  selection_.setLayerSelection(primary, std::move(copies));
}

void AppState::splitSelectedLayers() {
  const std::vector<core::ObjectId> s = selecting_.selectedLayers();
  if (s.empty()) {
    setStatus("Select a layer to split");
    return;
  }
  std::vector<std::pair<core::ObjectId, core::ObjectId>> pairs;
  std::vector<core::ObjectId> pieces;
  {
    core::Document::UndoGroup group(doc_, s.size() == 1 ? "Split Layer" : "Split Layers");
    // One time for the whole group, so every layer is cut at the same point.
    const core::Time t = time_.currentTime();
    for (core::ObjectId x : s) {
      const core::ObjectId y = doc_.splitLayer(nav_.activeComp(), x, t);
      // Zero means this layer was not split; the others still are. Only when no layer gave a piece
      // does the message below appear.
      if (y == 0) continue;
      pairs.emplace_back(x, y);
      pieces.push_back(y);
    }
    // Two linked layers give two linked second pieces, linked once.
    for (const auto& [x, y] : pairs) {
      const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), x);
      // Waits for the first loop, since both second pieces must exist before they can be linked.
      // If layers 1 and 2 link to each other and give pieces 11 and 12, the pair (1, 11) finds (2,
      // 12) and links them as 11 < 12; coming from (2, 12) the test 12 < 11 fails. A layer whose
      // partner was not split finds no match here, and its piece gets no link.
      if (!layer || layer->link == 0) continue;
      for (const auto& [p, z] : pairs)
        if (p == layer->link && y < z) doc_.linkLayers(nav_.activeComp(), y, z);
    }
  }
  if (pieces.empty()) {
    setStatus("The current time is not inside the selected layer");
    return;
  }
  const core::ObjectId primary = pieces.back();
  selection_.setLayerSelection(primary, std::move(pieces));
}

void AppState::trimToPlayhead(bool in) {
  const std::vector<core::ObjectId> s = selecting_.selectedLayers();
  if (s.empty()) return;
  core::Document::UndoGroup group(doc_, in ? "Trim In Point" : "Trim Out Point");
  for (core::ObjectId id : s) {
    const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), id);
    if (!layer) continue;
    // A layer's out time is exclusive, hence the extra frame. With the playhead on frame 10,
    // trimming the in point makes 10 the first frame shown, and trimming the out point sets it to
    // the start of frame 11, so that 10 is the last one shown.
    if (in)
      doc_.setLayerInOut(nav_.activeComp(), id, time_.currentTime(), layer->out);
    else
      doc_.setLayerInOut(nav_.activeComp(), id, layer->in,
                         time_.frameToTime(playback_.frame() + 1));
  }
}

void AppState::precomposeSelected() {
  if (!time_.activeCompData() ||
      !doc_.project.findLayer(nav_.activeComp(), selection_.selectedLayer())) {
    setStatus("Select a layer to pre-compose");
    return;
  }
  // Counted, not the highest number: names are free text the user may change.
  int n = 1;
  // The composition to be made counts as one, so existing "Pre-comp 1" and "Pre-comp 5" give 3. A
  // number may therefore repeat one in use; nothing here relies on unique names.
  for (const core::Item& item : doc_.project.items)
    if (item.comp() && item.name.size() >= 9 && item.name.compare(0, 9, "Pre-comp ") == 0) ++n;
  const std::string number = std::to_string(n);
  const core::ObjectId made =
      doc_.precompose(nav_.activeComp(), selecting_.selectedLayers(), "Pre-comp " + number);
  // Nothing was made, so the selection stays as it was.
  if (made == 0) return;
  selection_.clearLayers();
  // Fetched again because the project has just changed. The new layer's id is not returned, so the
  // layer is found as the one whose source is the new composition.
  if (const core::CompData* comp = time_.activeCompData()) {
    for (const core::Layer& layer : comp->layers) {
      if (layer.kind == core::LayerKind::Comp && layer.source == made) {
        selection_.setSelectedLayer(layer.id);
        break;
      }
    }
  }
  selecting_.selectLinkedLayers();
  setStatus("Pre-composed into Pre-comp " + number);
}

void AppState::dissolveSelectedPrecomp() {
  const core::Layer* layer =
      time_.activeCompData() ? doc_.project.findLayer(nav_.activeComp(), selection_.selectedLayer())
                             : nullptr;
  if (!layer || layer->kind != core::LayerKind::Comp) {
    setStatus("Select a precomp layer to dissolve");
    return;
  }
  // Copied before the dissolve, which may remove the layer that `layer` points to.
  const std::string name = layer->name;
  std::vector<std::string> lost;
  std::vector<core::ObjectId> out =
      doc_.dissolvePrecomp(nav_.activeComp(), selection_.selectedLayer(), &lost);
  if (out.empty()) {
    setStatus("Nothing to dissolve in " + name);
    return;
  }
  const core::ObjectId primary = out.front();
  selection_.setLayerSelection(primary, std::move(out));
  std::string text = "Dissolved " + name;
  if (!lost.empty()) text += " - its " + joinWithAnd(lost) + " didn't come along";
  setStatus(text);
}

void AppState::setRippleCut(bool on) {
  rippleCutOn_ = on;
  // Dropped on switching either way, so a mark from an earlier use cannot pair with a later click.
  marks_.clearRipple();
  setStatus(on ? "Ripple Cut: click a layer to mark the playhead, move it, click the layer "
                 "again to cut out between"
               : "Ripple Cut off");
}

// Works in two clicks on the same layer. The first marks the playhead's time if it lies inside the
// layer; the second cuts out what lies between the mark and the playhead. A click on another layer
// does not find its mark and so starts as a first click.
void AppState::rippleDelete(core::ObjectId id) {
  const core::CompData* comp = time_.activeCompData();
  if (!comp || !doc_.project.findLayer(nav_.activeComp(), id)) return;
  selecting_.selectLayer(id, false, false);
  const core::Time t = time_.currentTime();
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), id);
  if (marks_.rippleMarked(nav_.activeComp(), id)) {
    // An empty range cuts nothing. The mark is kept, so the user only has to move the playhead and
    // click again.
    if (marks_.rippleStart() == t) {
      setStatus("Move the playhead to where the cut should end");
      return;
    }
    // The playhead may have moved either way from the mark, so the two times are put in order.
    const core::Time a = std::min(marks_.rippleStart(), t);
    const core::Time b = std::max(marks_.rippleStart(), t);
    // The partner, the rate and the frame count are all taken before the cut, since `layer` and
    // `comp` point into the project it changes.
    const core::ObjectId partner = view_.linkedSelection() ? layer->link : 0;
    const core::Rational rate = comp->frameRate;
    // Counts only the part of the range inside the clicked layer, as the second click may come
    // with the playhead beyond it. For a layer from frame 10 to 50, a mark at 20 and the playhead
    // at 60, this is 50 - 20 = 30 frames.
    const std::int64_t frames = core::timeToFrame(std::min(layer->out, b), rate) -
                                core::timeToFrame(std::max(a, layer->in), rate);
    core::ObjectId r = 0;
    {
      core::Document::UndoGroup group(doc_, "Ripple Delete");
      r = doc_.rippleDelete(nav_.activeComp(), id, a, b);
      core::ObjectId rp = 0;
      // Looked up again because the first cut has already changed the composition. Both cuts and
      // the new link share one undo step.
      if (partner != 0 && doc_.project.findLayer(nav_.activeComp(), partner))
        rp = doc_.rippleDelete(nav_.activeComp(), partner, a, b);
      if (r != 0 && rp != 0) doc_.linkLayers(nav_.activeComp(), r, rp);
    }
    marks_.clearRipple();
    if (r != 0)
      selecting_.selectLayer(r, false, false);
    else if (doc_.project.findLayer(nav_.activeComp(), id))
      selecting_.selectLayer(id, false, false);
    else
      selecting_.clearLayerSelection();
    selecting_.selectLinkedLayers();
    // The playhead goes to the earlier edge of the cut, with the composition fetched anew after
    // the edit.
    if (const core::CompData* now = time_.activeCompData())
      time_.setFrame(core::timeToFrame(a, now->frameRate));
    setStatus("Ripple Delete: " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
              " cut out");
    return;
  }
  // The in time is inside the layer and the out time is not: a layer from frame 10 to 20 can be
  // marked on frames 10 to 19.
  if (layer->in <= t && t < layer->out) {
    marks_.markRippleStart(nav_.activeComp(), id, t);
    setStatus("Cut start marked: move the playhead, then click the layer again");
  } else {
    marks_.clearRipple();
    setStatus("The playhead is not inside this layer");
  }
}

// With `navigate` the playhead goes to `time` in this composition's own frame rate, never below
// frame 0. Without it `time` is ignored and the playhead starts at frame 0. Playback stops in both
// cases.
void AppState::openComp(core::ObjectId id, bool navigate, core::Time time) {
  const core::CompData* comp = doc_.project.findComp(id);
  if (!comp) return;
  nav_.open(id, navigate);
  selection_.showItem(id);
  playback_.setPlaying(false);
  if (navigate)
    time_.setFrame(std::max<std::int64_t>(0, core::timeToFrame(time, comp->frameRate)));
  else
    time_.setFrame(0);
}

void AppState::closeComp(core::ObjectId id) {
  // No value means there is nothing more to do, zero that no composition is left to show, and any
  // other id is the composition to show next.
  const std::optional<core::ObjectId> next = nav_.close(id);
  if (!next) return;
  if (*next == 0) {
    selection_.setSelectedLayer(0);
    playback_.setPlaying(false);
    return;
  }
  openComp(*next, false, 0);
}

void AppState::goBack() {
  nav_.tidyBackStack(doc_.project);
  // Read before back() changes the active composition. The loop below uses it to select the first
  // layer that shows the composition just left.
  const core::ObjectId left = nav_.activeComp();
  if (!nav_.back()) return;
  selection_.showItem(nav_.activeComp());
  for (const core::Layer& layer : doc_.project.findComp(nav_.activeComp())->layers) {
    if (layer.kind == core::LayerKind::Comp && layer.source == left) {
      selection_.setSelectedLayer(layer.id);
      break;
    }
  }
}

} // namespace tarn::app
