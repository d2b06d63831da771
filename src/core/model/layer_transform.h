#pragma once
// Where layers are: a layer's matrix in its parent's space, in composition
// space through the parent chain, the aim of cameras and lights, and the end
// points of physics joint lines. `layerMatrix`, `layerMatrix2D` and
// `defaultCameraZoom` are declared with the other scene hooks and defined
// with these.
#include "core/base/matrix.h"
#include "core/base/time.h"
#include "core/base/value.h"

#include <optional>

namespace tarn::core {

struct CompData;
struct EffectInstance;
struct Layer;
struct Project;

// T(p) · R · S(scale) · T(−anchor); cameras and lights aim at their point of
// interest. `flat` drops everything 3D of ordinary layers. Values are read in
// `project` (none: keyed values only); the forms without one read in the
// thread's current project.
Mat4 localMatrix(const Project* project, const Layer& layer, Time t, bool flat);
Mat4 localMatrix(const Layer& layer, Time t, bool flat);
Mat4 lookAtMatrix(const Project* project, const Layer& layer, Time t);
Mat4 lookAtMatrix(const Layer& layer, Time t);
// Parents are followed at most 65 levels (callers pass depth 0), which also
// ends parenting cycles.
Mat4 worldMatrix(const Project* project, const CompData& comp, const Layer& layer, Time t,
                 int depth, bool flat);
Mat4 worldMatrix(const CompData& comp, const Layer& layer, Time t, int depth, bool flat);
// The orthonormalised upper 3×3 of m, no translation.
Mat4 rotationPart(const Mat4& m);

// The two world points of a physics joint, or none (not a joint, disabled,
// broken, or no second body or target).
struct JointLineEnds {
  Vec2 from;
  Vec2 to;
};
std::optional<JointLineEnds> jointLine(const Project* project, const CompData& comp,
                                       const Layer& layer, const EffectInstance& effect, Time t);
std::optional<JointLineEnds> jointLine(const CompData& comp, const Layer& layer,
                                       const EffectInstance& effect, Time t);
// Two points, or for a spring a zigzag of 99 points.
Path jointLinePath(Vec2 from, Vec2 to, bool spring);

// Mat4 helpers shared by the placement edits.
Mat4 translation(double x, double y, double z);
Vec2 mapPoint(const Mat4& m, Vec2 p);
// (m00, m01, m03; m10, m11, m13; 0, 0, 1).
Mat3 flatten(const Mat4& m);

// World matrix of a layer (parents followed at most 64 levels); identity
// when the composition or the layer is missing.
Mat4 layerMatrix(const Project& project, ObjectId comp, ObjectId layer, Time t);
// Flat placement, layer space to composition space, parents included.
Mat3 layerMatrix2D(const Project& project, ObjectId comp, ObjectId layer, Time t);
// width × 0.5 / tan(0.34555599327310527).
double defaultCameraZoom(const CompData& comp);

// The scale that puts a bounds corner grabbed at `corner` under `pointer`,
// all in layer pixels around `anchor`, from the scale at the press. Free:
// each axis on its own (an axis whose corner lies on the anchor keeps its
// scale); otherwise both follow the pointer's projection on the
// anchor-to-corner line, keeping their ratio.
Vec2 scaleFromHandle(Vec2 anchor, Vec2 corner, Vec2 pointer, Vec2 scaleAtPress, bool free);

} // namespace tarn::core
