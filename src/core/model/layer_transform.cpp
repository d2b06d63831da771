/*
 * Turns a layer's transform properties into matrices and derives the other placement results from
 * them. localMatrix builds the matrix in the parent's space, worldMatrix multiplies it up the
 * parent chain, and layer lookups, joint lines and the placement given to modifiers start from
 * worldMatrix. Property reads pass through evaluated; the overloads without a project hand over
 * the thread's current one. Matrices are row-major and act on column vectors, so in a product the
 * rightmost factor applies first. Loading the file installs placeForModifiers as the layer placer.
 */
#include "core/model/layer_transform.h"
#include "core/base/property_keys.h"
#include "core/model/physics.h"

#include "core/model/evaluate.h"
#include "core/model/expression_hook.h"
#include "core/model/layer.h"
#include "core/model/modifier_eval.h"
#include "core/model/project.h"

#include <cmath>
#include <numbers>

namespace tarn::core {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// The one place where placement reads a property's value at a time: keys,
// then expression and modifiers.
Value evaluated(const Project* project, const Property& p, Time t) {
  return valueIn(project, p, t);
}

double transformNumber(const Project* pr, const Layer& l, std::string_view key, Time t,
                       double def) {
  const Property* p = l.transformProperty(key);
  if (!p) return def;
  const Value v = evaluated(pr, *p, t);
  const double* d = std::get_if<double>(&v);
  // A value that is not a double, such as an integer, counts as missing and gives the default.
  if (!d) return def;
  // A shake or wiggle on a position moves the layer in depth as well.
  if (key == keys::transformPositionZ || key == keys::transformPointOfInterestZ)
    return pr ? *d + zModifierOffset(*pr, l, *p, t) : *d;
  return *d;
}

Vec2 transformPoint(const Project* pr, const Layer& l, std::string_view key, Time t, Vec2 def) {
  const Property* p = l.transformProperty(key);
  if (!p) return def;
  const Value v = evaluated(pr, *p, t);
  const Vec2* q = std::get_if<Vec2>(&v);
  return q ? *q : def;
}

Mat4 scaling(double x, double y, double z) {
  Mat4 r;
  r.m[0] = x;
  r.m[5] = y;
  r.m[10] = z;
  return r;
}

struct V3 {
  double x = 0, y = 0, z = 0;
};

double length(V3 v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
V3 scaled(V3 v, double k) {
  return {v.x * k, v.y * k, v.z * k};
}
V3 minus(V3 a, V3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(V3 a, V3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Right-handed: x cross y gives +z, which lookAtMatrix relies on for the sign of its third axis.
V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

const Layer* findLayerIn(const CompData& comp, ObjectId id) {
  for (const Layer& l : comp.layers)
    if (l.id == id) return &l;
  return nullptr;
}

// A joint description may leave a key name empty; that reads as no value, without a lookup.
const Property* jointParam(const EffectInstance& e, std::string_view key) {
  return key.empty() ? nullptr : e.param(key);
}

std::optional<Value> jointValue(const Project* pr, const EffectInstance& e, std::string_view key,
                                Time t) {
  const Property* p = jointParam(e, key);
  if (!p) return std::nullopt;
  return evaluated(pr, *p, t);
}

} // namespace

Mat4 translation(double x, double y, double z) {
  Mat4 r;
  r.m[3] = x;
  r.m[7] = y;
  r.m[11] = z;
  return r;
}

// Treats p as lying at z = 0 and drops the resulting depth; there is no perspective divide.
Vec2 mapPoint(const Mat4& m, Vec2 p) {
  return {m.m[0] * p.x + m.m[1] * p.y + m.m[3], m.m[4] * p.x + m.m[5] * p.y + m.m[7]};
}

Mat3 flatten(const Mat4& w) {
  Mat3 r;
  r.m = {w.m[0], w.m[1], w.m[3], w.m[4], w.m[5], w.m[7], 0, 0, 1};
  return r;
}

Mat4 lookAtMatrix(const Project* pr, const Layer& layer, Time t) {
  const Vec2 p2 = transformPoint(pr, layer, keys::transformPosition, t, {0, 0});
  const Vec2 q2 = transformPoint(pr, layer, keys::transformPointOfInterest, t, {0, 0});
  const V3 p{p2.x, p2.y, transformNumber(pr, layer, keys::transformPositionZ, t, 0)};
  const V3 q{q2.x, q2.y, transformNumber(pr, layer, keys::transformPointOfInterestZ, t, 0)};
  V3 f = minus(q, p);
  const double fl = length(f);
  // With the point of interest on the position there is no direction to normalise, so the aim
  // falls back to +z.
  f = fl > 1e-12 ? scaled(f, 1.0 / fl) : V3{0, 0, 1};
  // This is the y axis crossed with f, so r stays horizontal and the aim adds no roll. Looking
  // straight along y makes it zero, and the x axis takes its place.
  V3 r{f.z, 0, -f.x};
  if (length(r) < 1e-9) r = {1, 0, 0};
  r = scaled(r, 1.0 / length(r));
  // f and r are perpendicular unit vectors, so u needs no normalising. For f = (0, 0, 1), r is (1,
  // 0, 0) and u is (0, 1, 0), which makes L the identity.
  const V3 u = cross(f, r);
  Mat4 L;
  L.m = {r.x, u.x, f.x, 0, r.y, u.y, f.y, 0, r.z, u.z, f.z, 0, 0, 0, 0, 1};
  // The layer's own rotations stand to the right of L, so they turn it about its aimed axes: z
  // first, then y, then x.
  return translation(p.x, p.y, p.z) * L *
         rotationX(transformNumber(pr, layer, keys::transformRotationX, t, 0)) *
         rotationY(transformNumber(pr, layer, keys::transformRotationY, t, 0)) *
         rotationZ(transformNumber(pr, layer, keys::transformRotation, t, 0));
}

Mat4 localMatrix(const Project* pr, const Layer& layer, Time t, bool flat) {
  // Cameras and lights take no part in `flat`; they keep their full 3D aim either way.
  if (isCameraOrLight(layer.kind)) return lookAtMatrix(pr, layer, t);
  const Vec2 a = transformPoint(pr, layer, keys::transformAnchorPoint, t, {0, 0});
  Vec2 p = transformPoint(pr, layer, keys::transformPosition, t, {0, 0});
  const Vec2 sc = transformPoint(pr, layer, keys::transformScale, t, {100, 100});
  double r = transformNumber(pr, layer, keys::transformRotation, t, 0);
  if (layer.physics) {
    // A simulated pose replaces position and rotation together, while anchor and scale stay as
    // keyed. Without a pose for this time the keyed values stand.
    if (auto pose = physicsBodyPose(layer.id, t)) {
      p = {pose->x, pose->y};
      r = pose->rotation;
    }
  }
  double pz = 0;
  double zs = 1;
  Mat4 R = rotationZ(r);
  if (layer.threeD && !flat) {
    pz = transformNumber(pr, layer, keys::transformPositionZ, t, 0);
    // R already holds the z rotation and stays rightmost, so z turns first, then y, then x.
    R = rotationX(transformNumber(pr, layer, keys::transformRotationX, t, 0)) *
        rotationY(transformNumber(pr, layer, keys::transformRotationY, t, 0)) * R;
    // Depth has no scale of its own and takes the geometric mean of the other two: 400 % by 100 %
    // gives sqrt(40000) / 100 = 2. The absolute value keeps the root real when one axis is
    // mirrored.
    zs = std::sqrt(std::fabs(sc.x * sc.y)) / 100.0;
  }
  // The anchor goes to the origin first, so scale and rotation pivot on it and it lands exactly on
  // the position.
  return translation(p.x, p.y, pz) * R * scaling(sc.x / 100.0, sc.y / 100.0, zs) *
         translation(-a.x, -a.y, 0);
}

Mat4 localMatrix(const Layer& layer, Time t, bool flat) {
  return localMatrix(currentProject(), layer, t, flat);
}

Mat4 lookAtMatrix(const Layer& layer, Time t) {
  return lookAtMatrix(currentProject(), layer, t);
}

Mat4 worldMatrix(const CompData& comp, const Layer& layer, Time t, int depth, bool flat) {
  return worldMatrix(currentProject(), comp, layer, t, depth, flat);
}

std::optional<JointLineEnds> jointLine(const CompData& comp, const Layer& layer,
                                       const EffectInstance& effect, Time t) {
  return jointLine(currentProject(), comp, layer, effect, t);
}

// Gram-Schmidt on the columns: each loses its share along the earlier, already unit columns and is
// then normalised, which removes scale and shear.
Mat4 rotationPart(const Mat4& m) {
  V3 c[3];
  for (int j = 0; j < 3; ++j)
    c[j] = {m.m[j], m.m[4 + j], m.m[8 + j]};
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < j; ++k)
      c[j] = minus(c[j], scaled(c[k], dot(c[j], c[k])));
    const double len = length(c[j]);
    // A column that a zero scale has collapsed would divide by zero here, so the z axis stands in
    // for it.
    c[j] = len > 1e-12 ? scaled(c[j], 1.0 / len) : V3{0, 0, 1};
  }
  Mat4 r;
  r.m = {c[0].x, c[1].x, c[2].x, 0, c[0].y, c[1].y, c[2].y, 0,
         c[0].z, c[1].z, c[2].z, 0, 0,      0,      0,      1};
  return r;
}

Mat4 worldMatrix(const Project* pr, const CompData& comp, const Layer& layer, Time t, int depth,
                 bool flat) {
  const Mat4 L = localMatrix(pr, layer, t, flat);
  // At the depth limit the layer is treated as having no parent, which is what stops the recursion
  // on a parenting cycle. A parent id that is not in the composition ends the chain the same way.
  if (layer.parent == 0 || depth > kMaxParentDepth) return L;
  const Layer* parent = findLayerIn(comp, layer.parent);
  if (!parent) return L;
  const Mat4 P = worldMatrix(pr, comp, *parent, t, depth + 1, flat);
  if (!isCameraOrLight(layer.kind)) return P * L;
  // A camera's or light's orientation ignores the parent's scale and shear.
  Mat4 Lr = L;
  // The translation is taken out so that rotationPart(P) turns only the orientation; the position
  // is rebuilt below.
  Lr.m[3] = Lr.m[7] = Lr.m[11] = 0;
  Mat4 r = rotationPart(P) * Lr;
  // The position still passes through the complete parent matrix. Under a parent scaled to 200 %,
  // a camera at x = 10 sits 20 from the parent's origin, yet its axes stay unit length.
  for (int i = 0; i < 3; ++i)
    r.m[i * 4 + 3] =
        P.m[i * 4] * L.m[3] + P.m[i * 4 + 1] * L.m[7] + P.m[i * 4 + 2] * L.m[11] + P.m[i * 4 + 3];
  return r;
}

Mat4 layerMatrix(const Project& project, ObjectId compId, ObjectId layerId, Time t) {
  const CompData* comp = project.findComp(compId);
  const Layer* layer = comp ? findLayerIn(*comp, layerId) : nullptr;
  if (!layer) return Mat4{};
  return worldMatrix(&project, *comp, *layer, t, 0, false);
}

Mat3 layerMatrix2D(const Project& project, ObjectId compId, ObjectId layerId, Time t) {
  const CompData* comp = project.findComp(compId);
  const Layer* layer = comp ? findLayerIn(*comp, layerId) : nullptr;
  if (!layer) return Mat3{};
  return flatten(worldMatrix(&project, *comp, *layer, t, 0, true));
}

namespace {

// Gives the flat matrix and the composition-space position of the anchor point, both at t. A
// missing composition or layer gives a default placement.
LayerPlacement placeForModifiers(const Project& project, ObjectId compId, ObjectId layerId,
                                 Time t) {
  const CompData* comp = project.findComp(compId);
  const Layer* layer = comp ? findLayerIn(*comp, layerId) : nullptr;
  if (!layer) return {};
  const Mat4 world = worldMatrix(&project, *comp, *layer, t, 0, true);
  return {flatten(world),
          mapPoint(world, transformPoint(&project, *layer, keys::transformAnchorPoint, t, {0, 0}))};
}

} // namespace

// Modifiers that follow other layers read their placement through this; the
// library's link options keep this object in every program.
extern "C" const bool tarn_layer_placer_installed = (setLayerPlacer(&placeForModifiers), true);

double defaultCameraZoom(const CompData& comp) {
  // The distance at which half the width spans that angle; a width of 1920 gives about 2667.
  return comp.width * 0.5 / std::tan(0.34555599327310527);
}

Vec2 scaleFromHandle(Vec2 anchor, Vec2 corner, Vec2 pointer, Vec2 s0, bool free) {
  const double cx = corner.x - anchor.x, cy = corner.y - anchor.y;
  const double px = pointer.x - anchor.x, py = pointer.y - anchor.y;
  // With the anchor at 0, corner (100, 50), pointer (150, 50) and a scale of 100 %, free gives
  // (150, 100). Otherwise k = 17500 / 12500 = 1.4, so both axes become 140. A pointer beyond the
  // anchor gives a negative, mirrored scale.
  if (free)
    return {std::abs(cx) > 1e-9 ? s0.x * px / cx : s0.x,
            std::abs(cy) > 1e-9 ? s0.y * py / cy : s0.y};
  const double cc = cx * cx + cy * cy;
  if (cc < 1e-9) return s0;
  const double k = (px * cx + py * cy) / cc;
  return {s0.x * k, s0.y * k};
}

std::optional<JointLineEnds> jointLine(const Project* pr, const CompData& comp, const Layer& layer,
                                       const EffectInstance& effect, Time t) {
  const JointParams* j = findJoint(effect.effect);
  if (!j || !effect.enabled) return std::nullopt;

  const auto broken = jointValue(pr, effect, j->breakKey, t);
  const auto breakFrame = jointValue(pr, effect, j->breakFrame, t);
  if (broken && std::holds_alternative<bool>(*broken) && std::get<bool>(*broken) && breakFrame &&
      std::holds_alternative<double>(*breakFrame)) {
    const double rate =
        comp.frameRate.den != 0 ? double(comp.frameRate.num) / comp.frameRate.den : 0.0;
    // The tolerance lets the exact break frame count as reached despite rounding: at 25 fps with
    // break frame 50, the line is gone from 2 s on.
    if (rate * toSeconds(t) >= std::get<double>(*breakFrame) - 1e-6) return std::nullopt;
  }

  const Mat4 own = worldMatrix(pr, comp, layer, t, 0, false);
  JointLineEnds ends;
  const auto point = jointValue(pr, effect, j->point, t);
  // The joint's own point is in layer space and needs mapping; without one the line starts at the
  // layer's anchor.
  if (point && std::holds_alternative<Vec2>(*point))
    ends.from = mapPoint(own, std::get<Vec2>(*point));
  else
    ends.from = mapPoint(own, transformPoint(pr, layer, keys::transformAnchorPoint, t, {0, 0}));

  const auto to = jointValue(pr, effect, j->to, t);
  const std::int64_t* toId = to ? std::get_if<std::int64_t>(&*to) : nullptr;
  // A chosen second layer wins over the target point. If its id is no longer in the composition
  // there is no line, rather than a fall back to the target.
  if (toId && *toId != 0) {
    const Layer* other = findLayerIn(comp, *toId);
    if (!other) return std::nullopt;
    ends.to = mapPoint(worldMatrix(pr, comp, *other, t, 0, false),
                       transformPoint(pr, *other, keys::transformAnchorPoint, t, {0, 0}));
    return ends;
  }
  const auto target = jointValue(pr, effect, j->target, t);
  if (!target || !std::holds_alternative<Vec2>(*target)) return std::nullopt;
  // The target is used unmapped, so it is already in composition space.
  ends.to = std::get<Vec2>(*target);
  return ends;
}

Path jointLinePath(Vec2 from, Vec2 to, bool spring) {
  Path path;
  const double dx = to.x - from.x, dy = to.y - from.y;
  const double len = std::hypot(dx, dy);
  auto corner = [&path](double x, double y) {
    path.vertices.push_back(PathVertex{x, y, 0, 0, 0, 0, 0});
  };
  // Below one pixel a spring is drawn straight too, which also keeps the division by len away from
  // zero.
  if (!spring || len < 1) {
    corner(from.x, from.y);
    corner(to.x, to.y);
    return path;
  }
  const double nx = -dy / len, ny = dx / len;
  corner(from.x, from.y);
  // The wave covers 12 % to 88 % of the line, leaving straight ends. Twelve steps make one period,
  // so 96 steps give eight waves; step 3 lies 10 to one side, step 9 lies 10 to the other, and the
  // first and last steps lie on the line.
  for (int i = 0; i <= 96; ++i) {
    const double f = 0.12 + 0.76 * i / 96.0;
    const double side = std::sin(i * 2.0 * std::numbers::pi / 12.0) * 10.0;
    corner(from.x + dx * f + nx * side, from.y + dy * f + ny * side);
  }
  corner(to.x, to.y);
  return path;
}

} // namespace tarn::core
