// Copy, cut and paste inside the application: whole layers with the items
// they need, selected keyframes, and layer pieces. One kind at a time.
#include "app/state/copy_paste.h"
#include "app/state/status_text.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tarn::app {

namespace {

// The window may hand over a set of pieces with nothing in it; copy and cut then go on to
// keyframes or layers.
bool holdsAnything(const core::LayerPieces& p) {
  return !p.effects.empty() || !p.properties.empty() || !p.modifiers.empty() ||
         !p.expressions.empty() || p.textAnimator.has_value();
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Looks at the clipboard alone; whether there is a composition or a layer to receive the content
// is decided in paste.
bool CopyPaste::canPaste() const {
  return clipboard_.holdsAnything();
}

// The order sets what wins when several things are selected: pieces first, then keyframes, then
// whole layers. False comes only from copyLayers, when there is nothing to copy.
bool CopyPaste::copy() {
  if (std::optional<core::LayerPieces> pieces = status_.windowServices().selectedPieces();
      pieces && holdsAnything(*pieces)) {
    copyPieces(std::move(*pieces));
    return true;
  }
  std::vector<KeyTrack> tracks = status_.windowServices().keyTracks();
  if (tracks.empty()) return copyLayers();
  std::size_t keys = 0;
  for (const KeyTrack& track : tracks)
    keys += track.keys.size();
  clipboard_.holdKeyframes(std::move(tracks));
  status_.setStatus(keys == 1 ? "Copied 1 keyframe"
                              : "Copied " + std::to_string(keys) + " keyframes");
  return true;
}

// Also callable directly, so it repeats the emptiness check to keep an empty set from replacing
// what the clipboard holds. The phrases are collected before the pieces are moved away: two
// effects and one expression give "2 effects" and "1 expression".
void CopyPaste::copyPieces(core::LayerPieces pieces) {
  if (!holdsAnything(pieces)) return;
  std::vector<std::string> phrases;
  if (!pieces.effects.empty())
    phrases.push_back(counted(pieces.effects.size(), "effect", "effects"));
  if (!pieces.properties.empty())
    phrases.push_back(counted(pieces.properties.size(), "property", "properties"));
  if (!pieces.modifiers.empty())
    phrases.push_back(counted(pieces.modifiers.size(), "modifier", "modifiers"));
  if (!pieces.expressions.empty())
    phrases.push_back(counted(pieces.expressions.size(), "expression", "expressions"));
  if (pieces.textAnimator) phrases.push_back("the Text Animator");
  clipboard_.holdPieces(std::move(pieces));
  status_.setStatus("Copied " + joinWithAnd(phrases));
}

// Without a composition or a selection it returns false and leaves the clipboard and the status as
// they were. Selected ids that are not found in the active composition are left out of the copy
// and of the count.
bool CopyPaste::copyLayers() {
  const core::CompData* comp = time_.activeCompData();
  const std::vector<core::ObjectId> selected = selecting_.selectedLayers();
  if (!comp || selected.empty()) return false;
  std::vector<core::Layer> layers;
  std::vector<core::Item> items;
  for (core::ObjectId id : selected)
    if (const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), id))
      layers.push_back(*layer);

  // Every item the layers need, nested compositions followed; each item is
  // taken once, so compositions that (in a damaged file) contain each other
  // end the walk.
  std::vector<core::ObjectId> stack;
  for (const core::Layer& layer : layers)
    stack.push_back(layer.source);
  std::reverse(stack.begin(), stack.end()); // the first layer's source is popped first
  std::unordered_set<core::ObjectId> taken;
  while (!stack.empty()) {
    const core::ObjectId id = stack.back();
    stack.pop_back();
    // Marking an item as taken before its nested sources are pushed is what ends a cycle: if A
    // holds B and B holds A, the second A popped is dropped here.
    if (id == 0 || taken.count(id)) continue;
    const core::Item* item = doc_.project.findItem(id);
    if (!item) continue;
    taken.insert(id);
    items.push_back(*item);
    if (const core::CompData* nested = item->comp())
      for (const core::Layer& layer : nested->layers)
        stack.push_back(layer.source);
  }
  // Read now because the next line moves the layers away.
  const std::size_t count = layers.size();
  // The stamp records which project the layers came from; pasteLayersAtPlayhead compares it to
  // choose how to insert them.
  clipboard_.holdLayers(std::move(layers), std::move(items), file_.stamp());
  status_.setStatus(count == 1 ? "Copied 1 layer" : "Copied " + std::to_string(count) + " layers");
  return true;
}

void CopyPaste::cut() {
  if (std::optional<core::LayerPieces> pieces = status_.windowServices().selectedPieces();
      pieces && holdsAnything(*pieces)) {
    copyPieces(std::move(*pieces));
    return;
  }
  // Asked before copying, with the same test copy uses, so that what gets deleted is the kind that
  // was copied. If copy fails, nothing is deleted.
  const bool keys = !status_.windowServices().keyTracks().empty();
  if (!copy()) return;
  if (keys) {
    status_.windowServices().deleteSelectedKeys();
  } else {
    edits_.deleteSelectedLayers();
  }
}

// An empty clipboard takes the layer branch, which returns at once when there are no layers.
void CopyPaste::paste() {
  if (!time_.activeCompData()) return;
  if (clipboard_.pieces()) {
    pastePiecesOntoSelection();
  } else if (clipboard_.tracks().empty()) {
    pasteLayersAtPlayhead();
  } else {
    pasteKeyframes();
  }
}

void CopyPaste::pastePiecesOntoSelection() {
  const std::vector<core::ObjectId> selected = selecting_.selectedLayers();
  if (selected.empty()) {
    status_.setStatus("Select the layers to paste onto");
    return;
  }
  std::vector<std::string> refusals;
  int pasted = 0;
  {
    // One group spans all target layers, so a single undo takes back the whole paste.
    core::Document::UndoGroup group(doc_, "Paste");
    for (core::ObjectId id : selected)
      pasted += doc_.pastePieces(nav_.activeComp(), id, *clipboard_.pieces(), &refusals);
  }
  // A refusal is reported even if other pieces went in. Three refusals show the first one followed
  // by "(and 2 more)".
  if (!refusals.empty()) {
    std::string text = refusals.front();
    if (refusals.size() >= 2) text += " (and " + std::to_string(refusals.size() - 1) + " more)";
    status_.setStatus(text);
  } else if (pasted == 0) {
    status_.setStatus("Nothing to paste onto the selected layers");
  }
}

void CopyPaste::pasteLayersAtPlayhead() {
  if (clipboard_.layers().empty()) return;
  int index = 0;
  const std::vector<core::ObjectId> selected = selecting_.selectedLayers();
  // The copies go in at the index of the first selected layer; with no selection, or a negative
  // index from the lookup, they go in at 0.
  if (!selected.empty())
    index = std::max(0, doc_.project.layerIndex(nav_.activeComp(), selected.front()));
  // The earliest in point is the anchor, and each new layer is shifted by the same amount, so
  // their spacing is kept. With in points 20 and 50 and the playhead at 100, the shift is 80 for
  // both, giving 100 and 130.
  core::Time earliest = std::numeric_limits<core::Time>::max();
  for (const core::Layer& layer : clipboard_.layers())
    earliest = std::min(earliest, layer.in);
  const core::Time now = time_.currentTime();
  std::vector<core::ObjectId> made;
  {
    core::Document::UndoGroup group(doc_, clipboard_.layers().size() == 1 ? "Paste Layer"
                                                                          : "Paste Layers");
    // With equal stamps the project already has the source items, so only the layers are passed;
    // otherwise the copied items go along.
    if (clipboard_.projectStamp() == file_.stamp())
      made = doc_.insertLayerCopies(nav_.activeComp(), clipboard_.layers(), index);
    else
      made = doc_.pasteLayers(nav_.activeComp(), clipboard_.layers(), clipboard_.items(), index);
    if (earliest != now) {
      const core::Time shift = core::saturatingSub(now, earliest);
      for (core::ObjectId id : made)
        doc_.shiftLayerTime(nav_.activeComp(), id, shift);
    }
  }
  if (made.empty()) {
    status_.setStatus("Can't paste a composition into itself");
    return;
  }
  // Taken out before the call, because made is moved in the same argument list and could already
  // be empty when front() is read.
  const core::ObjectId primary = made.front();
  selection_.setLayerSelection(primary, std::move(made));
}

void CopyPaste::pasteKeyframes() {
  // The minimum runs over all tracks together, so keys of different properties keep their offsets
  // from each other.
  core::Time first = std::numeric_limits<core::Time>::max();
  for (const KeyTrack& track : clipboard_.tracks())
    for (const core::Keyframe& key : track.keys)
      first = std::min(first, key.t);
  const core::Time now = time_.currentTime();
  const std::vector<core::ObjectId> selected = selecting_.selectedLayers();
  int pasted = 0;
  {
    core::Document::UndoGroup group(doc_, "Paste Keyframes");
    for (const KeyTrack& track : clipboard_.tracks()) {
      std::vector<core::ObjectId> targets = selected;
      // With no selection, keys go back to the layer they came from, but only while its
      // composition is the active one.
      if (targets.empty()) {
        if (track.ref.comp != nav_.activeComp()) continue;
        targets.push_back(track.ref.layer);
      }
      for (core::ObjectId target : targets) {
        core::PropertyRef ref{nav_.activeComp(), target, 0, track.ref.match};
        if (!track.effectKey.empty()) {
          const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), target);
          if (!layer) continue;
          const core::EffectInstance* own = nullptr;
          // On the original layer the original effect is looked up by id, so of two effects of the
          // same kind the right one gets the keys. Elsewhere, or if it is gone, the first effect
          // with the same key is used.
          if (target == track.ref.layer && nav_.activeComp() == track.ref.comp)
            own = layer->findEffect(track.ref.effect);
          if (!own) {
            for (const core::EffectInstance& effect : layer->effects) {
              if (effect.effect == track.effectKey) {
                own = &effect;
                break;
              }
            }
          }
          if (!own) continue;
          ref.effect = own->id;
        }
        const core::Property* property = doc_.project.findProperty(ref);
        // The empty check also protects the front() call in the kind comparison below.
        if (!property || track.keys.empty()) continue;
        if (core::valueKind(property->value) != core::valueKind(track.keys.front().v)) continue;
        std::vector<core::Keyframe> keys = property->keys;
        for (const core::Keyframe& key : track.keys) {
          core::Keyframe moved = key;
          // Keys at 10 and 25 pasted at 100 land on 100 and 115. Saturating arithmetic keeps
          // extreme times from overflowing.
          moved.t = core::saturatingAdd(now, core::saturatingSub(key.t, first));
          // A pasted key replaces the one already at that time, so no two keys share a time with
          // it.
          std::erase_if(keys, [&](const core::Keyframe& k) { return k.t == moved.t; });
          keys.push_back(moved);
          ++pasted;
        }
        // New keys were appended at the end, so time order has to be restored before the full list
        // is handed over.
        std::sort(keys.begin(), keys.end(),
                  [](const core::Keyframe& a, const core::Keyframe& b) { return a.t < b.t; });
        doc_.setKeyframes(ref, std::move(keys), now);
      }
    }
  }
  if (pasted == 0)
    status_.setStatus("Nothing to paste the keyframes into: select a layer with that property");
}

} // namespace tarn::app
