// Line layers that draw physics joints, and the sagging rope lines.
#include "core/document/document.h"

#include "core/base/property_keys.h"
#include "core/document/layer_edits.h"
#include "core/model/layer_transform.h"
#include "core/model/property_sets.h"

#include <cmath>
#include <set>

namespace tarn::core {

namespace {

// Keeps path layers in step with the physics joints of a composition. syncJointLines gathers the
// joints that ask for a line, removes line layers that have lost their joint or repeat another
// one, then adds the missing lines. A line is tied to its joint by the lineOf and lineEffect ids
// it stores. Rope lines go on to layOutRopeLine, which bends the path into a sagging curve of the
// wanted length and turns on rope physics. The syncingJoints flag keeps a pass from starting
// inside another.
struct WantedLine {
  ObjectId owner = 0;
  ObjectId effect = 0;
  bool rope = false;
};

// Clears syncingJoints when the synchronisation ends, also by an exception.
class SyncScope {
public:
  explicit SyncScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~SyncScope() { flag_ = false; }
  // A copy would clear the flag in its own destructor while the first scope is still running.
  SyncScope(const SyncScope&) = delete;
  SyncScope& operator=(const SyncScope&) = delete;

private:
  bool& flag_;
};

Vec2 quadratic(Vec2 a, Vec2 c, Vec2 b, double u) {
  const double r = 1 - u;
  return {r * r * a.x + 2 * r * u * c.x + u * u * b.x, r * r * a.y + 2 * r * u * c.y + u * u * b.y};
}

// Sums 64 straight chords. The sag is the offset of the control point, not the depth of the curve.
// The length never shrinks as a positive sag grows, which the bisection in layOutRopeLine relies
// on.
double ropeLength(Vec2 a, Vec2 b, double sag) {
  const Vec2 c{(a.x + b.x) / 2, (a.y + b.y) / 2 + sag};
  double sum = 0;
  Vec2 prev = a;
  for (int i = 1; i <= 64; ++i) {
    const Vec2 p = quadratic(a, c, b, i / 64.0);
    sum += std::hypot(p.x - prev.x, p.y - prev.y);
    prev = p;
  }
  return sum;
}

const char* lineWord(std::string_view effect) {
  if (effect == "tarn.physicsSpring") return " Spring";
  if (effect == "tarn.physicsRope") return " Rope";
  return " Weld";
}

// Reads the plain value and ignores keys. An empty key, a missing parameter or a value of another
// type gives no result.
std::optional<std::int64_t> intParam(const EffectInstance& e, std::string_view key) {
  const Property* p = key.empty() ? nullptr : e.param(key);
  const std::int64_t* v = p ? std::get_if<std::int64_t>(&p->value) : nullptr;
  return v ? std::optional(*v) : std::nullopt;
}

} // namespace

// Percentages below 100 count as 100, and the extra 1.5 percent plus 2 leaves some slack even
// then. A distance of 200 gives 205 at 50 or 100 percent and 306.5 at 150 percent.
double ropeTargetLength(double distance, double lengthPercent) {
  return std::max(lengthPercent * distance / 100.0, distance) * 1.015 + 2.0;
}

void Document::syncJointLines(ObjectId comp) {
  if (syncingJoints) return;
  SyncScope scope(syncingJoints);
  const CompData* c = project.findComp(comp);
  if (!c) return;

  std::vector<WantedLine> wanted;
  for (const Layer& l : c->layers)
    for (const EffectInstance& e : l.effects) {
      const JointParams* j = findJoint(e.effect);
      if (!j || j->line.empty()) continue;
      const auto v = intParam(e, j->line);
      if (!v || *v == 0) continue;
      // A setting of 0 was skipped above. On a rope joint 2 asks for the laid-out rope; other
      // non-zero values get a plain line.
      wanted.push_back({l.id, e.id, e.effect == "tarn.physicsRope" && *v == 2});
    }
  auto isWanted = [&wanted](ObjectId owner, ObjectId effect) {
    for (const WantedLine& w : wanted)
      if (w.owner == owner && w.effect == effect) return true;
    return false;
  };

  std::set<std::pair<ObjectId, ObjectId>> kept;
  std::vector<ObjectId> unwanted;
  for (const Layer& l : c->layers) {
    if (l.lineOf == 0) continue;
    // The insert fails for a second layer with the same owner and effect, so the first one in
    // layer order stays and the repeats are removed.
    if (isWanted(l.lineOf, l.lineEffect) && kept.insert({l.lineOf, l.lineEffect}).second) continue;
    unwanted.push_back(l.id);
  }
  // Removal waits until the loop above has ended, because it changes the list that loop walks.
  for (ObjectId id : unwanted)
    removeLayer(comp, id);

  for (const WantedLine& w : wanted) {
    // Earlier rounds may have added layers, so the composition is looked up afresh.
    c = project.findComp(comp);
    if (!c) return;
    ObjectId line = 0;
    for (const Layer& l : c->layers)
      if (l.lineOf == w.owner && l.lineEffect == w.effect) line = l.id;
    const Layer* owner = project.findLayer(comp, w.owner);
    const EffectInstance* joint = owner ? owner->findEffect(w.effect) : nullptr;
    if (!joint) continue;

    if (line == 0) {
      // Stand-by ends for a joint that has no line to give at the owner's in time; the layer is
      // still made.
      Vec2 a{0, 0}, b{1, 0};
      if (auto ends = jointLine(*c, *owner, *joint, owner->in)) {
        a = ends->from;
        b = ends->to;
      }
      Path path;
      path.vertices = {PathVertex{a.x, a.y, 0, 0, 0, 0, 0}, PathVertex{b.x, b.y, 0, 0, 0, 0, 0}};
      std::string name = owner->name + lineWord(joint->effect) + " Line";
      line = addPathLayer(comp, std::move(name), path, project.layerIndex(comp, w.owner) + 1);
      if (line == 0) continue;
      const ObjectId ownerId = w.owner, effectId = w.effect;
      // Without these ids the next pass would not recognise the layer and would add another.
      mutateLayer(comp, line, [ownerId, effectId](Layer& x) {
        x.lineOf = ownerId;
        x.lineEffect = effectId;
        return true;
      });
      // Adding the line may have moved the layer list, so both pointers are fetched again before
      // use.
      owner = project.findLayer(comp, w.owner);
      joint = owner ? owner->findEffect(w.effect) : nullptr;
      if (!joint) continue;
    }

    if (w.rope) {
      // Copies: the edits of the lay-out may move the layer list.
      const Layer ownerCopy = *owner;
      const EffectInstance jointCopy = *joint;
      layOutRopeLine(comp, line, ownerCopy, jointCopy);
      continue;
    }
    const Layer* l = project.findLayer(comp, line);
    // A line that is no longer a rope gives up its physics.
    if (l && l->physics)
      mutateLayer(comp, line, [](Layer& x) {
        x.physics = false;
        return true;
      });
  }
}

void Document::layOutRopeLine(ObjectId comp, ObjectId line, const Layer& owner,
                              const EffectInstance& joint) {
  const CompData* c = project.findComp(comp);
  if (!c) return;
  const auto ends = jointLine(*c, owner, joint, owner.in);
  if (!ends) return;
  const Vec2 a = ends->from, b = ends->to;
  const double d = std::hypot(b.x - a.x, b.y - a.y);
  double percent = 100;
  if (const Property* p = joint.param("joint.rope.length"))
    if (const double* v = std::get_if<double>(&p->value)) percent = *v;
  const double target = ropeTargetLength(d, percent);

  double sag = 0;
  // Bisection on the sag. At 2 * target the middle of the curve hangs a full target below the
  // chord's middle, so the curve is longer than the target and the answer lies in the range.
  if (d + 0.5 < target) {
    double lo = 0, hi = 2 * target;
    for (int i = 0; i < 40; ++i) {
      const double m = (lo + hi) / 2;
      if (ropeLength(a, b, m) < target)
        lo = m;
      else
        hi = m;
    }
    sag = lo;
  }

  // The curve is worked out in composition coordinates, but the path is stored in the space of the
  // line layer, taken at time 0.
  const Mat3 toLayer = flatten(layerMatrix(project, comp, line, 0)).inverse();
  const Vec2 control{(a.x + b.x) / 2, (a.y + b.y) / 2 + sag};
  Path path;
  for (int i = 0; i <= 32; ++i) {
    const Vec2 p = toLayer.map(quadratic(a, control, b, i / 32.0));
    path.vertices.push_back(PathVertex{p.x, p.y, 0, 0, 0, 0, 0});
  }

  auto ref = [comp, line](const char* key) { return PropertyRef{comp, line, 0, key}; };
  setAnimated(ref(keys::shapePath), false, 0);
  setValue(ref(keys::shapePath), path, 0);
  mutateLayer(comp, line, [this](Layer& x) {
    if (x.physics) return false;
    ensureSvgLayerProperties(project, x);
    x.physics = true;
    return true;
  });
  const ObjectId to = intParam(joint, "joint.rope.to").value_or(0);
  setValue(ref(keys::physicsRope), true, 0);
  setValue(ref(keys::physicsRopeStart), std::int64_t{2}, 0);
  setValue(ref(keys::physicsRopeStartLayer), std::int64_t{owner.id}, 0);
  // The far end uses mode 2 with a layer id when the joint names a layer, and mode 1 with id 0
  // when it does not.
  setValue(ref(keys::physicsRopeEnd), std::int64_t{to != 0 ? 2 : 1}, 0);
  setValue(ref(keys::physicsRopeEndLayer), std::int64_t{to}, 0);
  if (const Property* start = owner.contentProperty(keys::physicsStartFrame))
    setValue(ref(keys::physicsStartFrame), start->value, 0);
}

} // namespace tarn::core
