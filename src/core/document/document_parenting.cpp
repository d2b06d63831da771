// Parenting (keeping the layer where it is on screen), track mattes and links.
#include "core/document/document.h"

#include "core/base/property_keys.h"
#include "core/model/layer_transform.h"

#include <cmath>
#include <map>
#include <stdexcept>

namespace tarn::core {

namespace {

// Sets a layer's parent, its track matte and its link to a partner, with undo. For parenting,
// setLayerParent copies the layer, takes the world matrices of the old and new parent at one time,
// and lets ParentConversion rewrite position, scale and angles, so the layer stays in place on
// screen at that time. The conversion reads only the untouched copy, while the results go into the
// live layer. The list versions call the single ones and count the successes, so a refused layer
// does not stop the rest.
constexpr double kRadToDeg = 57.29577951308232;

// A keyed value of the snapshot: its own keys only. Missing reads as zero; a
// value of another kind is a damaged layer and stops the edit.
Vec2 keyedPoint(const Layer& s, std::string_view key, Time t) {
  const Property* p = s.transformProperty(key);
  if (!p) return {0, 0};
  const Value v = p->keyframeValueAt(t);
  if (const Vec2* q = std::get_if<Vec2>(&v)) return *q;
  throw std::runtime_error("The layer's " + std::string(key) + " does not hold a point.");
}

double keyedNumber(const Layer& s, std::string_view key, Time t) {
  const Property* p = s.transformProperty(key);
  if (!p) return 0;
  const Value v = p->keyframeValueAt(t);
  if (const double* d = std::get_if<double>(&v)) return *d;
  throw std::runtime_error("The layer's " + std::string(key) + " does not hold a number.");
}

struct V4 {
  double x, y, z;
};

// Treats the matrix as row-major with the translation in entries 3, 7 and 11; the bottom row is
// ignored.
V4 apply(const Mat4& m, double x, double y, double z) {
  return {m.m[0] * x + m.m[1] * y + m.m[2] * z + m.m[3],
          m.m[4] * x + m.m[5] * y + m.m[6] * z + m.m[7],
          m.m[8] * x + m.m[9] * y + m.m[10] * z + m.m[11]};
}

Mat4 linearPart(const Mat4& m) {
  Mat4 r = m;
  r.m[3] = r.m[7] = r.m[11] = 0;
  r.m[12] = r.m[13] = r.m[14] = 0;
  r.m[15] = 1;
  return r;
}

// For a pure rotation the transpose is also the inverse, and orientation uses it that way.
Mat4 transposed3(const Mat4& m) {
  Mat4 r = linearPart(m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i * 4 + j] = m.m[j * 4 + i];
  return r;
}

struct Euler {
  double rx, ry, rz;
};

Euler eulerAngles(const Mat4& R) {
  // Rounding can push the entry just past 1, where asin would give NaN.
  const double s = std::clamp(-R.m[2], -1.0, 1.0);
  const double ry = std::asin(s);
  // Near ry = 90 or -90 degrees the x and z turns act about the same axis and can't be told apart.
  // The last line then gives the whole turn to rx and sets rz to 0.
  if (std::fabs(std::cos(ry)) > 1e-6)
    return {std::atan2(R.m[6], R.m[10]) * kRadToDeg, ry * kRadToDeg,
            std::atan2(-R.m[1], R.m[0]) * kRadToDeg};
  return {std::atan2(s * R.m[4], R.m[5]) * kRadToDeg, ry * kRadToDeg, 0};
}

bool isAngleKey(std::string_view key) {
  return key == keys::transformRotation || key == keys::transformRotationX ||
         key == keys::transformRotationY;
}

// Converts the transform values of a snapshot from the old parent's space
// into the new parent's: M carries points between the two.
class ParentConversion {
public:
  ParentConversion(const Layer& s, const Mat4& M, const Mat4& wOld, const Mat4& wNew)
      : s_(s), M_(M), wOld_(wOld), wNew_(wNew) {
    cl_ = isCameraOrLight(s.kind);
    d3_ = s.threeD || cl_;
    // Checks whether M does more than move. If its 3 by 3 part is the identity, convert leaves
    // scale and angles exactly as they are and avoids rounding noise.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (std::fabs(M.m[i * 4 + j] - (i == j ? 1.0 : 0.0)) > 1e-9) turn_ = true;
  }

  // Gives the new value of one transform property at time tau. No result means that the caller
  // keeps the old value, as for opacity or an anchor point.
  std::optional<Value> convert(const std::string& key, Time tau) const {
    if (key == keys::transformPosition || key == keys::transformPositionZ)
      return convertPoint(key == keys::transformPositionZ, keys::transformPosition,
                          keys::transformPositionZ, tau);
    if (cl_ && (key == keys::transformPointOfInterest || key == keys::transformPointOfInterestZ))
      return convertPoint(key == keys::transformPointOfInterestZ, keys::transformPointOfInterest,
                          keys::transformPointOfInterestZ, tau);
    if (!turn_) return std::nullopt;
    const auto list = orientation(tau);
    const auto it = list.find(key);
    if (it == list.end()) return std::nullopt;
    if (!isAngleKey(key)) return it->second;
    const double c = keyedNumber(s_, key, tau);
    // Picks the turn nearest to the old angle, so keyed rotations don't jump by full circles. An
    // old angle of 350 and a computed -5 give 355.
    return c + std::remainder(std::get<double>(it->second) - c, 360.0);
  }

private:
  // The point needs x, y and z together, even when the caller wants one part. A flat layer counts
  // as z = 0.
  V4 movedPoint(std::string_view xy, std::string_view z, Time tau) const {
    const Vec2 p = keyedPoint(s_, xy, tau);
    return apply(M_, p.x, p.y, d3_ ? keyedNumber(s_, z, tau) : 0.0);
  }

  std::optional<Value> convertPoint(bool wantZ, std::string_view xy, std::string_view z,
                                    Time tau) const {
    // A flat layer keeps its stored z value.
    if (wantZ && !d3_) return std::nullopt;
    const V4 r = movedPoint(xy, z, tau);
    if (wantZ) return r.z;
    return Vec2{r.x, r.y};
  }

  std::map<std::string, Value, std::less<>> orientation(Time tau) const {
    std::map<std::string, Value, std::less<>> list;
    if (cl_) {
      Layer c0 = s_;
      c0.parent = 0;
      // With keys left in place, the values set below would not take effect.
      for (Property& p : c0.transform)
        p.keys.clear();
      auto set = [&c0](std::string_view key, Value v) {
        if (Property* p = c0.transformProperty(key)) p->value = std::move(v);
      };
      const V4 pos = movedPoint(keys::transformPosition, keys::transformPositionZ, tau);
      const V4 poi =
          movedPoint(keys::transformPointOfInterest, keys::transformPointOfInterestZ, tau);
      set(keys::transformPosition, Vec2{pos.x, pos.y});
      set(keys::transformPositionZ, pos.z);
      set(keys::transformPointOfInterest, Vec2{poi.x, poi.y});
      set(keys::transformPointOfInterestZ, poi.z);
      set(keys::transformRotationX, 0.0);
      set(keys::transformRotationY, 0.0);
      set(keys::transformRotation, 0.0);
      // L0 is how the camera or light would stand at its new position, aimed at its new target,
      // with all angles zero.
      const Mat4 L0 = localMatrix(c0, tau, false);
      const Mat4 Lold = localMatrix(s_, tau, false);
      // The angles must supply what the aim alone does not. The new pose wNew * L0 * R has to
      // equal the old one, wOld * Lold, so R is found by undoing L0 and the new parent's rotation.
      const Mat4 R = transposed3(L0) * transposed3(rotationPart(wNew_)) * rotationPart(wOld_) *
                     linearPart(Lold);
      const Euler e = eulerAngles(R);
      list[keys::transformRotationX] = e.rx;
      list[keys::transformRotationY] = e.ry;
      list[keys::transformRotation] = e.rz;
      return list;
    }
    const Vec2 a = keyedPoint(s_, keys::transformAnchorPoint, tau);
    const Mat4 W = M_ * localMatrix(s_, tau, false) * translation(a.x, a.y, 0);
    auto at = [&W](int i, int j) { return W.m[i * 4 + j]; };
    if (s_.threeD) {
      auto colLen = [&at](int j) {
        return std::sqrt(at(0, j) * at(0, j) + at(1, j) * at(1, j) + at(2, j) * at(2, j));
      };
      // A negative determinant means that the axes are mirrored. The mirroring is put into the y
      // scale, so that the remainder is a true rotation eulerAngles can read.
      const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                         at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                         at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
      const double sx = colLen(0);
      const double sy = colLen(1) * (det < 0 ? -1.0 : 1.0);
      // A layer squashed to nothing has no direction to read, and the division below would fail.
      // The empty list leaves scale and angles unchanged.
      if (std::fabs(sx) < 1e-9 || std::fabs(sy) < 1e-9) return list;
      const double sz = std::max(colLen(2), 1e-9);
      Mat4 R;
      for (int i = 0; i < 3; ++i) {
        R.m[i * 4 + 0] = at(i, 0) / sx;
        R.m[i * 4 + 1] = at(i, 1) / sy;
        R.m[i * 4 + 2] = at(i, 2) / sz;
      }
      const Euler e = eulerAngles(R);
      list[keys::transformScale] = Vec2{100 * sx, 100 * sy};
      list[keys::transformRotationX] = e.rx;
      list[keys::transformRotationY] = e.ry;
      list[keys::transformRotation] = e.rz;
      return list;
    }
    const double h = std::hypot(at(0, 0), at(1, 0));
    if (!(h > 1e-9)) return list;
    // The length of the x axis is the x scale, and the determinant divided by it is the y scale,
    // negative when mirrored. Axes (0, 2) and (-3, 0) give scales of 200 and 300 and a rotation of
    // 90 degrees. Skew can't be stored and is dropped.
    list[keys::transformScale] =
        Vec2{100 * h, 100 * (at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0)) / h};
    list[keys::transformRotation] = std::atan2(at(1, 0), at(0, 0)) * kRadToDeg;
    return list;
  }

  // Held by reference, so the snapshot must outlive the conversion.
  const Layer& s_;
  Mat4 M_, wOld_, wNew_;
  bool cl_ = false, d3_ = false, turn_ = false;
};

} // namespace

bool Document::setLayerParent(ObjectId comp, ObjectId layer, ObjectId parent, Time t) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return false;
  // These checks apply to a new parent only; removing a parent is not refused here.
  if (parent != 0) {
    if (!project.findLayer(comp, parent))
      return refuse("the parent is not a layer of this composition");
    if (isInParentChain(project, comp, layer, parent))
      return refuse("a layer can't be its own ancestor");
    if (l->physics) return refuse("a layer with physics moves on its own: it takes no parent");
    if (l->lineOf != 0) return refuse("a joint's line lies where its joint is: it takes no parent");
  }
  UndoGroup g(*this, parent == 0 ? "Unparent" : "Parent");
  // A copy is needed because the layer is rewritten property by property. Otherwise converting z
  // would read an x and y that have already been converted.
  const Layer S = *l;
  const Mat4 wOld = S.parent != 0 ? layerMatrix(project, comp, S.parent, t) : Mat4{};
  const Mat4 wNew = parent != 0 ? layerMatrix(project, comp, parent, t) : Mat4{};
  // Goes out through the old parent and in through the new one. With no old parent and a new one
  // that only moves by (100, 50), the position (300, 200) becomes (200, 150).
  const ParentConversion conv(S, wNew.inverse() * wOld, wOld, wNew);
  return mutateLayer(comp, layer, [&](Layer& x) {
    x.parent = parent;
    for (Property& p : x.transform) {
      if (p.keys.empty()) {
        if (auto v = conv.convert(p.match, t)) p.value = std::move(*v);
        continue;
      }
      // Keys are converted at their own times but with the matrices of time t, so beneath an
      // animated parent the match on screen holds for t.
      for (Keyframe& k : p.keys)
        if (auto v = conv.convert(p.match, k.t)) k.v = std::move(*v);
    }
    return true;
  });
}

int Document::setLayersParent(ObjectId comp, const std::vector<ObjectId>& layers, ObjectId parent,
                              Time t) {
  UndoGroup g(*this, "Parent");
  int count = 0;
  // The new parent may be part of the selection and is passed over.
  for (ObjectId id : layers)
    if (id != parent && setLayerParent(comp, id, parent, t)) ++count;
  return count;
}

// A matte of 0 removes the matte. Otherwise both layers must exist in the composition and have a
// picture.
bool Document::setLayerMatte(ObjectId comp, ObjectId layer, ObjectId matte, MatteMode mode, Time) {
  if (matte == layer) return refuse("a layer can't be its own track matte");
  if (matte != 0) {
    const Layer* m = project.findLayer(comp, matte);
    const Layer* l = project.findLayer(comp, layer);
    if (!m || !l) return refuse("the track matte is not a layer of this composition");
    if (!project.hasPicture(*l) || !project.hasPicture(*m))
      return refuse("a track matte and its layer both need a picture");
  }
  UndoGroup g(*this, matte != 0 ? "Track Matte" : "Remove Track Matte");
  const bool ok = mutateLayer(comp, layer, [matte, mode](Layer& x) {
    x.matte = matte;
    x.matteMode = mode;
    return true;
  });
  // The matte layer is hidden once it serves as a matte. Removing the matte does not show it
  // again.
  if (ok && matte != 0) setLayerVisible(comp, matte, false);
  return ok;
}

int Document::setLayersMatte(ObjectId comp, const std::vector<ObjectId>& layers,
                             std::optional<ObjectId> matte, std::optional<MatteMode> mode, Time t) {
  UndoGroup g(*this, matte && *matte == 0 ? "Remove Track Matte" : "Track Matte");
  int count = 0;
  for (ObjectId id : layers) {
    const Layer* l = project.findLayer(comp, id);
    if (!l || (matte && id == *matte)) continue;
    // A choice left out keeps what the layer has, so the mode can be changed for several layers
    // that have different mattes.
    const ObjectId m = matte ? *matte : l->matte;
    const MatteMode md = mode ? *mode : l->matteMode;
    if (setLayerMatte(comp, id, m, md, t)) ++count;
  }
  return count;
}

bool Document::linkLayers(ObjectId comp, ObjectId a, ObjectId b) {
  if (a == b || !project.findLayer(comp, a) || !project.findLayer(comp, b)) return false;
  UndoGroup g(*this, "Link Layers");
  // Old links go first; otherwise a former partner would still point at a or b.
  unlinkLayer(comp, a);
  unlinkLayer(comp, b);
  auto linkTo = [](ObjectId other) {
    return [other](Layer& x) {
      x.link = other;
      return true;
    };
  };
  mutateLayer(comp, a, linkTo(b));
  mutateLayer(comp, b, linkTo(a));
  return true;
}

bool Document::unlinkLayer(ObjectId comp, ObjectId layer) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l || l->link == 0) return false;
  // Read before the edit below sets it to 0.
  const ObjectId partner = l->link;
  UndoGroup g(*this, "Unlink Layers");
  mutateLayer(comp, layer, [](Layer& x) {
    x.link = 0;
    return true;
  });
  mutateLayer(comp, partner, [layer](Layer& x) {
    // The partner is cleared only if it points back, so a link it has to another layer survives.
    if (x.link != layer) return false;
    x.link = 0;
    return true;
  });
  return true;
}

} // namespace tarn::core
