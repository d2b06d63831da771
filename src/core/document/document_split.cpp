// Split, ripple delete and layer removal.
#include "core/document/document.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "core/model/retime.h"

#include <algorithm>

namespace tarn::core {

namespace {

// Keeps syncingJoints set for a scope, also when an exception leaves it.
class JointSyncFlag {
public:
  explicit JointSyncFlag(bool& flag) : flag_(flag) { flag_ = true; }
  // Clears the flag instead of restoring an earlier value, so it must be off when a scope starts;
  // removeLayer tests for that first.
  ~JointSyncFlag() { flag_ = false; }
  JointSyncFlag(const JointSyncFlag&) = delete;
  JointSyncFlag& operator=(const JointSyncFlag&) = delete;

private:
  bool& flag_;
};

} // namespace

// The original layer keeps its id and becomes the part before t; the result is the id of the new
// layer that plays from t on. A time on or outside the in and out points gives 0 and changes
// nothing.
ObjectId Document::splitLayer(ObjectId comp, ObjectId layer, Time t) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l || t <= l->in || t >= l->out) return 0;
  UndoGroup g(*this, "Split Layer");
  Layer left = *l;
  Layer right = *l;
  right.id = project.takeId();
  for (EffectInstance& e : right.effects)
    e.id = project.takeId();
  right.in = t;
  // The new part starts without a link; splitLayers pairs it with the matching part of the
  // partner.
  right.link = 0;
  left.out = t;
  // Fades at the cut are dropped, or picture and sound would dip where the two parts meet. The
  // fades at the outer ends stay.
  left.pictureFade.fadeOut = left.soundFade.fadeOut = 0;
  right.pictureFade.fadeIn = right.soundFade.fadeIn = 0;

  if (isRetimable(project, *l)) {
    const RetimeSettings s = retimeSettings(*l);
    if (!s.freeze) {
      // h becomes the point in the footage that shows at t. With footage from 10 to 20 s at speed
      // 200, a cut 2 s into the layer has used 4 s, which gives 14 s, or 16 s when reversed, since
      // playback then begins at sourceOut.
      double h = secondsBetween(l->in, t) * (s.speed / 100.0);
      h = s.reverse ? toSeconds(l->sourceOut) - h : toSeconds(l->sourceIn) + h;
      h = std::clamp(h, toSeconds(l->sourceIn),
                     std::max(toSeconds(l->sourceIn), toSeconds(l->sourceOut)));
      const Time cut = secondsToTime(h);
      if (!s.reverse)
        left.sourceOut = right.sourceIn = cut;
      else
        left.sourceIn = right.sourceOut = cut;
      // In reverse the cut changes the left part's sourceIn, so its start has to be worked out
      // again too.
      left.start = saturatingSub(left.in, left.sourceIn);
      right.start = saturatingSub(right.in, right.sourceIn);
    }
  }
  const int index = project.layerIndex(comp, layer);
  mutateLayer(comp, layer, [&left](Layer& x) {
    x = left;
    return true;
  });
  return insertLayer(comp, std::move(right), index);
}

std::vector<ObjectId> Document::splitLayers(ObjectId comp, ObjectId layer,
                                            std::vector<Time> times) {
  std::sort(times.begin(), times.end());
  UndoGroup g(*this, "Split Layer");
  std::vector<ObjectId> pieces;
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return pieces;
  // Read before the first split, after which l may no longer be valid.
  ObjectId partner = l->link;
  ObjectId cur = layer;
  // Times must ascend, because only the part after each cut is carried on to the next one. A
  // repeated time, or one outside the layer, makes splitLayer return 0 and is skipped.
  for (Time t : times) {
    const ObjectId n = splitLayer(comp, cur, t);
    if (n == 0) continue;
    pieces.push_back(n);
    // The partner is cut at the same time and the two new parts are linked. If the partner doesn't
    // span t it stays whole, and this new part has no link.
    if (partner != 0) {
      const ObjectId m = splitLayer(comp, partner, t);
      if (m != 0) {
        linkLayers(comp, n, m);
        partner = m;
      }
    }
    cur = n;
  }
  return pieces;
}

// Takes a and b in either order and clamps them to the layer. Deleting 4 to 6 from a layer at 0 to
// 10 leaves 0 to 4 and moves 6 to 10 to 4 to 8. The result is the id of the moved part, so 0 can
// also follow a deletion that reached the layer's end.
ObjectId Document::rippleDelete(ObjectId comp, ObjectId layer, Time a, Time b) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return 0;
  if (b < a) std::swap(a, b);
  const Time gapStart = std::max(a, l->in);
  const Time gapEnd = std::min(b, l->out);
  if (!(gapStart < gapEnd)) return 0;
  const Time in = l->in, out = l->out;
  UndoGroup g(*this, "Ripple Delete");
  // The far end is cut first, while `layer` still covers the whole span. The second cut then
  // returns the part from gapStart to gapEnd, or `layer` itself is that part if the gap begins at
  // its in point.
  const ObjectId after = gapEnd < out ? splitLayer(comp, layer, gapEnd) : 0;
  const ObjectId span = gapStart > in ? splitLayer(comp, layer, gapStart) : layer;
  removeLayer(comp, span);
  if (after != 0) shiftLayerTime(comp, after, gapStart - gapEnd);
  return after;
}

bool Document::removeLayer(ObjectId comp, ObjectId layer) {
  const int index = project.layerIndex(comp, layer);
  if (index < 0) return false;
  UndoGroup g(*this, "Delete Layer");
  const Layer* l = project.findLayer(comp, layer);
  // Copied out now, as l won't be there when the joint is dealt with after the removal.
  const ObjectId lineOf = l->lineOf;
  const ObjectId lineEffect = l->lineEffect;

  std::vector<ObjectId> children, matteUsers;
  for (const Layer& other : project.findComp(comp)->layers) {
    if (other.parent == layer) children.push_back(other.id);
    if (other.matte == layer) matteUsers.push_back(other.id);
  }
  for (ObjectId id : children)
    setLayerParent(comp, id, 0, 0);
  for (ObjectId id : matteUsers)
    mutateLayer(comp, id, [](Layer& x) {
      x.matte = 0;
      return true;
    });
  unlinkLayer(comp, layer);

  // Copied after the unlinking and with a fresh index, so undoing this change restores the state
  // it started from.
  Layer removed = *project.findLayer(comp, layer);
  const int at = project.layerIndex(comp, layer);
  Change c;
  c.apply = [comp, layer](Project& p) {
    if (CompData* d = p.findComp(comp))
      std::erase_if(d->layers, [layer](const Layer& x) { return x.id == layer; });
  };
  c.revert = [comp, at, removed = std::move(removed)](Project& p) {
    CompData* d = p.findComp(comp);
    if (!d) return;
    const auto pos = std::min<std::size_t>(static_cast<std::size_t>(at), d->layers.size());
    d->layers.insert(d->layers.begin() + static_cast<std::ptrdiff_t>(pos), removed);
  };
  // References to the layer were cleared above, each by a change that names
  // the layer it edited: this one alters the deleted layer alone.
  c.touches = {Touch{comp, layer}};
  record(std::move(c));

  // Deleting a joint's line says the joint wants no line, so none is made again.
  if (!syncingJoints && lineOf != 0) {
    const Layer* owner = project.findLayer(comp, lineOf);
    const EffectInstance* joint = owner ? owner->findEffect(lineEffect) : nullptr;
    const JointParams* row = joint ? findJoint(joint->effect) : nullptr;
    if (row && !row->line.empty()) {
      {
        // The inner scope drops the flag before syncJointLines runs.
        JointSyncFlag flag(syncingJoints);
        setValue(PropertyRef{comp, lineOf, lineEffect, std::string(row->line)}, std::int64_t{0}, 0);
      }
      syncJointLines(comp);
    }
  }
  return true;
}

} // namespace tarn::core
