/*
 * Runs whole-layer edits, item deletion and moves between open compositions. A command takes the
 * selected layers or an id, changes the document, then brings the selection, playback, playhead or
 * status line into step with the result. Edits that loop over several layers or items sit in a
 * named UndoGroup scope, so that they undo as one step. The ripple cut spans two calls: the first
 * leaves a mark in the shared marks, the second cuts between that mark and the playhead.
 */
#include "app/state/layer_edits.h"
#include "app/state/status_text.h"

#include <algorithm>

namespace tarn::app {

namespace {

// The words bring their own leading space: with " layer" and " layers", 1 gives "1 layer" and 2
// gives "2 layers".
std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + (n == 1 ? one : many);
}

} // namespace

void LayerEdits::deleteItem(core::ObjectId id) {
  const core::Item* item = parts_.doc.project.findItem(id);
  if (!item) return;
  // Copied because the message needs the name after removeItem has taken the item away. A
  // composition is closed while the project still holds it, and the selection is tidied last,
  // since the removal can also take layers that use the item.
  const std::string name = item->name;
  if (item->comp()) closeComp(id);
  const int k = parts_.doc.removeItem(id);
  parts_.selection.dropItem(id);
  parts_.selection.dropMissingLayer(parts_.doc.project, activeComp());
  std::string text = "Deleted " + name;
  if (k > 0) text += " and " + plural(k, " layer", " layers") + " using it";
  next_.status.setStatus(text + " \xC2\xB7 Ctrl+Z brings it back");
}

// A single id goes through deleteItem, whose message can give the name. Among several, an id the
// project no longer holds is skipped and not counted, so a repeated id counts once.
void LayerEdits::deleteItems(const std::vector<core::ObjectId>& ids) {
  if (ids.empty()) return;
  if (ids.size() == 1) {
    deleteItem(ids.front());
    return;
  }
  int layers = 0;
  int items = 0;
  {
    core::Document::UndoGroup group(parts_.doc, "Delete Items");
    for (core::ObjectId id : ids) {
      const core::Item* item = parts_.doc.project.findItem(id);
      if (!item) continue;
      if (item->comp()) closeComp(id);
      layers += parts_.doc.removeItem(id);
      ++items;
    }
  }
  parts_.selection.dropItem(0);
  parts_.selection.dropMissingLayer(parts_.doc.project, activeComp());
  std::string text = "Deleted " + std::to_string(items) + " items";
  if (layers > 0) text += " and " + plural(layers, " layer", " layers") + " using them";
  next_.status.setStatus(text + " \xC2\xB7 Ctrl+Z brings them back");
}

void LayerEdits::deleteSelectedLayers() {
  const std::vector<core::ObjectId> s = next_.selecting.selectedLayers();
  if (s.empty()) return;
  {
    core::Document::UndoGroup group(parts_.doc, s.size() == 1 ? "Delete Layer" : "Delete Layers");
    for (core::ObjectId id : s)
      parts_.doc.removeLayer(activeComp(), id);
  }
  next_.selecting.clearLayerSelection();
}

void LayerEdits::duplicateSelectedLayers() {
  const std::vector<core::ObjectId> s = next_.selecting.selectedLayers();
  if (s.empty()) return;
  std::vector<core::ObjectId> copies = parts_.doc.duplicateLayers(activeComp(), s);
  if (copies.empty()) return;
  // Read before the call: the order in which arguments are evaluated is not fixed, and the list
  // may already be moved from.
  const core::ObjectId primary = copies.front();
  parts_.selection.setLayerSelection(primary, std::move(copies));
}

void LayerEdits::splitSelectedLayers() {
  const std::vector<core::ObjectId> s = next_.selecting.selectedLayers();
  if (s.empty()) {
    next_.status.setStatus("Select a layer to split");
    return;
  }
  std::vector<std::pair<core::ObjectId, core::ObjectId>> pairs;
  std::vector<core::ObjectId> pieces;
  {
    core::Document::UndoGroup group(parts_.doc, s.size() == 1 ? "Split Layer" : "Split Layers");
    // Read once, so that every selected layer is split at the same time.
    const core::Time t = next_.time.currentTime();
    for (core::ObjectId x : s) {
      const core::ObjectId y = parts_.doc.splitLayer(activeComp(), x, t);
      if (y == 0) continue;
      pairs.emplace_back(x, y);
      pieces.push_back(y);
    }
    // Two linked layers give two linked second pieces, linked once.
    for (const auto& [x, y] : pairs) {
      const core::Layer* layer = parts_.doc.project.findLayer(activeComp(), x);
      if (!layer || layer->link == 0) continue;
      // If linked layers 3 and 4 yield pieces 7 and 8, the pair (3, 7) links 7 with 8, while (4,
      // 8) fails the y < z test. A partner that was not split has no pair here and adds no link.
      for (const auto& [p, z] : pairs)
        if (p == layer->link && y < z) parts_.doc.linkLayers(activeComp(), y, z);
    }
  }
  if (pieces.empty()) {
    next_.status.setStatus("The current time is not inside the selected layer");
    return;
  }
  const core::ObjectId primary = pieces.back();
  parts_.selection.setLayerSelection(primary, std::move(pieces));
}

void LayerEdits::trimToPlayhead(bool in) {
  const std::vector<core::ObjectId> s = next_.selecting.selectedLayers();
  if (s.empty()) return;
  core::Document::UndoGroup group(parts_.doc, in ? "Trim In Point" : "Trim Out Point");
  for (core::ObjectId id : s) {
    const core::Layer* layer = parts_.doc.project.findLayer(activeComp(), id);
    if (!layer) continue;
    // The in point goes to the playhead itself. The out point is exclusive, so it goes one frame
    // further: with the playhead on frame 10 it becomes the time of frame 11, and frame 10 still
    // shows.
    if (in)
      parts_.doc.setLayerInOut(activeComp(), id, next_.time.currentTime(), layer->out);
    else
      parts_.doc.setLayerInOut(activeComp(), id, layer->in,
                               next_.time.frameToTime(parts_.playback.frame() + 1));
  }
}

void LayerEdits::precomposeSelected() {
  if (!next_.time.activeCompData() ||
      !parts_.doc.project.findLayer(activeComp(), parts_.selection.selectedLayer())) {
    next_.status.setStatus("Select a layer to pre-compose");
    return;
  }
  // Counted, not the highest number: names are free text the user may change.
  int n = 1;
  // The prefix is nine characters with its space. Two items named that way make the next one
  // "Pre-comp 3".
  for (const core::Item& item : parts_.doc.project.items)
    if (item.comp() && item.name.size() >= 9 && item.name.compare(0, 9, "Pre-comp ") == 0) ++n;
  const std::string number = std::to_string(n);
  const core::ObjectId made =
      parts_.doc.precompose(activeComp(), next_.selecting.selectedLayers(), "Pre-comp " + number);
  if (made == 0) return;
  parts_.selection.clearLayers();
  // The call returned the new composition's id, not a layer's, so the layer to select is found by
  // its source. The composition data is fetched again because the edit has changed it.
  if (const core::CompData* comp = next_.time.activeCompData()) {
    for (const core::Layer& layer : comp->layers) {
      if (layer.kind == core::LayerKind::Comp && layer.source == made) {
        parts_.selection.setSelectedLayer(layer.id);
        break;
      }
    }
  }
  next_.selecting.selectLinkedLayers();
  next_.status.setStatus("Pre-composed into Pre-comp " + number);
}

void LayerEdits::dissolveSelectedPrecomp() {
  const core::Layer* layer =
      next_.time.activeCompData()
          ? parts_.doc.project.findLayer(activeComp(), parts_.selection.selectedLayer())
          : nullptr;
  if (!layer || layer->kind != core::LayerKind::Comp) {
    next_.status.setStatus("Select a precomp layer to dissolve");
    return;
  }
  // Copied now, as dissolving replaces this layer and both messages below still need its name.
  const std::string name = layer->name;
  std::vector<std::string> lost;
  std::vector<core::ObjectId> out =
      parts_.doc.dissolvePrecomp(activeComp(), parts_.selection.selectedLayer(), &lost);
  if (out.empty()) {
    next_.status.setStatus("Nothing to dissolve in " + name);
    return;
  }
  const core::ObjectId primary = out.front();
  parts_.selection.setLayerSelection(primary, std::move(out));
  std::string text = "Dissolved " + name;
  if (!lost.empty()) text += " - its " + joinWithAnd(lost) + " didn't come along";
  next_.status.setStatus(text);
}

void LayerEdits::setRippleCut(bool on) {
  rippleCutOn_ = on;
  // Cleared when switching on as well as off, so that a leftover mark cannot turn the first click
  // into a cut.
  parts_.marks.clearRipple();
  next_.status.setStatus(
      on ? "Ripple Cut: click a layer to mark the playhead, move it, click the layer "
           "again to cut out between"
         : "Ripple Cut off");
}

void LayerEdits::rippleDelete(core::ObjectId id) {
  const core::CompData* comp = next_.time.activeCompData();
  if (!comp || !parts_.doc.project.findLayer(activeComp(), id)) return;
  next_.selecting.selectLayer(id, false, false);
  const core::Time t = next_.time.currentTime();
  const core::Layer* layer = parts_.doc.project.findLayer(activeComp(), id);
  // A second click on the marked layer cuts. A click on another layer falls through to the marking
  // below and starts over there.
  if (parts_.marks.rippleMarked(activeComp(), id)) {
    if (parts_.marks.rippleStart() == t) {
      next_.status.setStatus("Move the playhead to where the cut should end");
      return;
    }
    // The playhead may have moved either way from the mark, so the two times are put in order.
    const core::Time a = std::min(parts_.marks.rippleStart(), t);
    const core::Time b = std::max(parts_.marks.rippleStart(), t);
    // Read before the cuts, which may replace the layer. Without linked selection only the clicked
    // layer is cut.
    const core::ObjectId partner = parts_.viewOptions.linkedSelection() ? layer->link : 0;
    const core::Rational rate = comp->frameRate;
    // Counts only what the layer covers: for a layer from frame 10 to 50, a mark at 20 and the
    // playhead at 60 give 50 - 20 = 30 frames.
    const std::int64_t frames = core::timeToFrame(std::min(layer->out, b), rate) -
                                core::timeToFrame(std::max(a, layer->in), rate);
    core::ObjectId r = 0;
    {
      core::Document::UndoGroup group(parts_.doc, "Ripple Delete");
      r = parts_.doc.rippleDelete(activeComp(), id, a, b);
      core::ObjectId rp = 0;
      // Looked up again because the first cut has already changed the composition. New ids from
      // both cuts are linked to each other; a 0 from either leaves them unlinked.
      if (partner != 0 && parts_.doc.project.findLayer(activeComp(), partner))
        rp = parts_.doc.rippleDelete(activeComp(), partner, a, b);
      if (r != 0 && rp != 0) parts_.doc.linkLayers(activeComp(), r, rp);
    }
    parts_.marks.clearRipple();
    // The selection goes to the layer the cut returned, else to the clicked layer if it is still
    // there, else to nothing.
    if (r != 0)
      next_.selecting.selectLayer(r, false, false);
    else if (parts_.doc.project.findLayer(activeComp(), id))
      next_.selecting.selectLayer(id, false, false);
    else
      next_.selecting.clearLayerSelection();
    next_.selecting.selectLinkedLayers();
    if (const core::CompData* now = next_.time.activeCompData())
      next_.time.setFrame(core::timeToFrame(a, now->frameRate));
    next_.status.setStatus("Ripple Delete: " + std::to_string(frames) +
                           (frames == 1 ? " frame" : " frames") + " cut out");
    return;
  }
  // The in point counts as inside and the out point does not, so a mark always lies on a frame the
  // layer covers.
  if (layer->in <= t && t < layer->out) {
    parts_.marks.markRippleStart(activeComp(), id, t);
    next_.status.setStatus("Cut start marked: move the playhead, then click the layer again");
  } else {
    parts_.marks.clearRipple();
    next_.status.setStatus("The playhead is not inside this layer");
  }
}

void LayerEdits::openComp(core::ObjectId id, bool navigate, core::Time time) {
  const core::CompData* comp = parts_.doc.project.findComp(id);
  if (!comp) return;
  parts_.navigation.open(id, navigate);
  parts_.selection.showItem(id);
  parts_.playback.setPlaying(false);
  // A negative time is held at frame 0. Without `navigate` the time is ignored and the composition
  // opens at its start.
  if (navigate)
    next_.time.setFrame(std::max<std::int64_t>(0, core::timeToFrame(time, comp->frameRate)));
  else
    next_.time.setFrame(0);
}

void LayerEdits::closeComp(core::ObjectId id) {
  const std::optional<core::ObjectId> next = parts_.navigation.close(id);
  if (!next) return;
  // No composition is left to show, so there is nothing to open: the layer selection is dropped
  // and playback stops.
  if (*next == 0) {
    parts_.selection.setSelectedLayer(0);
    parts_.playback.setPlaying(false);
    return;
  }
  openComp(*next, false, 0);
}

void LayerEdits::goBack() {
  parts_.navigation.tidyBackStack(parts_.doc.project);
  // Kept before back() changes the active composition; the loop below uses it to select the first
  // layer that shows the composition just left.
  const core::ObjectId left = activeComp();
  if (!parts_.navigation.back()) return;
  parts_.selection.showItem(activeComp());
  for (const core::Layer& layer : parts_.doc.project.findComp(activeComp())->layers) {
    if (layer.kind == core::LayerKind::Comp && layer.source == left) {
      parts_.selection.setSelectedLayer(layer.id);
      break;
    }
  }
}

} // namespace tarn::app
