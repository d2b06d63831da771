/*
 * Evaluates one layer of a composition at one time into a SceneLayer, the record that a frame is
 * drawn and hashed from. sceneLayer drives the work in a fixed order: content by layer kind,
 * origin, matrices, physics paths, the camera test, materials, opacity, effects, and last the
 * other layers it draws from. A LayerBuild carries the inputs to each step, and the steps write
 * into the same SceneLayer, later ones reading what earlier ones set. Mattes and particle sources
 * come back into sceneLayer with a raised depth, and nested compositions go through sceneFrame
 * with their depth kept in thread state. Both depths are limited, so references that form a loop
 * come to an end.
 */
#include "core/scene/scene_frame.h"

#include "core/base/numeric.h"
#include "core/model/evaluate.h"
#include "core/model/gradient.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "core/model/layer_transform.h"
#include "core/model/path_geometry.h"
#include "core/model/physics.h"
#include "core/model/retime.h"
#include "core/scene/layer_build.h"
#include "core/scene/scene_eval.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarn::core {

namespace {

constexpr std::int32_t kind(SceneKind k) {
  return static_cast<std::int32_t>(k);
}

// NaN fails the comparison and takes the limit.
double atLeast(double v, double lo) {
  return v >= lo ? v : lo;
}

// A NaN fails the first comparison and gives lo, where std::clamp would hand the NaN on.
double clampTo(double v, double lo, double hi) {
  return v >= lo ? std::min(v, hi) : lo;
}

// Clamps in 64 bits and narrows after. The other way round a stored 4294967297 would wrap to 1 and
// pass for a real choice; here, with limits 0 and 2, it gives 2.
std::int32_t clampedMenu(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// A zero denominator gives rate 0, which puts footage at its first frame and avoids a division by
// zero.
double rateOf(Rational r) {
  return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0;
}

void readPaint(const LayerBuild& b, Time t, ScenePaint& paint) {
  paint.fill = contentBool(b, "shape.fill", t, true);
  paint.fillColor = contentColor(b, "shape.fillColor", t, {1, 1, 1, 1});
  paint.stroke = contentBool(b, "shape.stroke", t, false);
  paint.strokeColor = contentColor(b, "shape.strokeColor", t, {1, 1, 1, 1});
  // Emptied first so that the gradient is filled only for a Shape layer whose colour mode is 1;
  // otherwise the list is empty and strokeColor stands alone.
  paint.strokeGradient.clear();
  if (b.layer.kind == LayerKind::Shape && contentInt(b, "shape.strokeColorMode", t, 0) == 1)
    paint.strokeGradient = parseGradient(contentText(b, "shape.strokeGradient", t, {}));
  paint.strokeWidth = atLeast(contentNumber(b, "shape.strokeWidth", t, 0), 0);
  paint.softEdge = atLeast(contentNumber(b, "shape.softEdge", t, 0), 0);
}

// Start and end are fractions from 0 to 1, the offset is in whole turns.
struct Trim {
  double start = 0, end = 1, offset = 0;
};

Trim readTrim(const LayerBuild& b, Time t) {
  // Percent becomes a fraction and degrees become turns: 25, 75 and 90 give 0.25, 0.75 and 0.25.
  // The offset is not clamped, so it may be negative or above 1, and a start beyond the end is
  // kept as it is.
  return {clampTo(contentNumber(b, "trim.start", t, 0), 0, 100) / 100,
          clampTo(contentNumber(b, "trim.end", t, 100), 0, 100) / 100,
          contentNumber(b, "trim.offset", t, 0) / 360};
}

void applyShapeRules(const LayerBuild& b, Time t, SceneLayer& sl) {
  // The radius is worked out from sl.size, so callers must set the size before they call this.
  sl.paint.roundness = cornerRadius(contentNumber(b, "shape.roundness", t, 0), sl.size);
  readPaint(b, t, sl.paint);
  sl.paint.lineCap = clampedMenu(contentInt(b, "shape.lineCap", t, 0), 0, 2);
  sl.paint.lineStyle = clampedMenu(contentInt(b, "shape.lineStyle", t, 0), 0, 2);
  sl.paint.dashLength = atLeast(contentNumber(b, "shape.dashLength", t, 20), 0);
  sl.paint.gapLength = atLeast(contentNumber(b, "shape.gapLength", t, 15), 0);
  const Trim trim = readTrim(b, t);
  sl.trimStart = trim.start;
  sl.trimEnd = trim.end;
  sl.trimOffset = trim.offset;
}

// The stored (not evaluated) value of a retime parameter; another kind ends the frame.
template <class T> std::optional<T> storedRetime(const Layer& layer, std::string_view key) {
  const Property* p = layer.retimeParam(key);
  // A setting the layer does not have gives nothing, and the caller then leaves its field at the
  // default.
  if (!p) return std::nullopt;
  const T* v = std::get_if<T>(&p->value);
  if (!v)
    throw ValueKindError("the retime setting " + std::string(key) +
                         " holds a value of another kind");
  return *v;
}

void buildFootage(const LayerBuild& b, SceneLayer& sl) {
  const Layer& layer = b.layer;
  const Item* item = b.project.findItem(layer.source);
  const FootageData* f = item ? item->footage() : nullptr;
  // Without a picture to show (no such item, sound only, or a layer that uses just the sound) it
  // returns before setting a kind, so sl.kind keeps its initial value.
  if (!f || f->audioOnly || layer.streams == LayerStreams::Sound) return;
  sl.kind = kind(SceneKind::Footage);
  sl.footagePath = f->path;
  sl.proxyPath = f->proxy;
  sl.video = f->video;
  const std::int64_t n = f->frameCount();
  // A source time that an expression made non-finite shows the first frame.
  const double position = finiteOr(sourceTime(b.project, layer, b.t) * rateOf(f->rate), 0);
  // The small addition absorbs rounding: a position of 29.9999999 that stands for 30 would
  // otherwise floor to 29. Times before the start or past the end hold the first or last frame.
  // The clamp needs n to be at least 1.
  sl.frame = std::clamp<std::int64_t>(saturateToInt64(std::floor(position + 0.000001)), 0, n - 1);
  // How far the position lies towards the next frame: 12.25 gives frame 12 and blend 0.25. The
  // last frame has none to blend with. When the small addition above pushed the frame up, the
  // difference is slightly negative and the clamp makes it 0.
  double blend =
      sl.frame < n - 1 ? std::clamp(position - static_cast<double>(sl.frame), 0.0, 1.0) : 0.0;
  // Drops tiny leftovers of rounding, so a position that is in effect on a frame counts as exactly
  // on it.
  sl.frameBlend = blend < 0.001 ? 0 : blend;
  const FrameRange range = footageFrameRange(layer, *f);
  sl.firstFrame = range.first;
  sl.lastFrame = range.last;
  if (auto mode = storedRetime<std::int64_t>(layer, "time.interpolation"))
    sl.interpolation = clampedMenu(*mode, 0, 2);
  if (auto skip = storedRetime<bool>(layer, "time.skipDuplicates")) sl.skipDuplicates = *skip;
  // Recolouring applies to still footage whose layer has the setting and has it off. Only then are
  // the shape colours read, as the paint is of no use to footage that keeps its own.
  if (!f->video && layer.contentProperty("svg.originalColor") &&
      !contentBool(b, "svg.originalColor", b.t, true)) {
    sl.svgRecolor = true;
    readPaint(b, b.t, sl.paint);
  }
}

bool isBeingBuilt(const CompData* comp) {
  // Compares addresses, so it finds the very same composition object among those this thread is
  // building.
  const auto& stack = evalThreadState().compStack;
  return std::find(stack.begin(), stack.end(), comp) != stack.end();
}

void buildNested(const LayerBuild& b, SceneLayer& sl) {
  const Layer& layer = b.layer;
  EvalThreadState& state = evalThreadState();
  if (layer.streams == LayerStreams::Sound || state.precompDepth >= kMaxCompDepth) return;
  const CompData* source = b.project.findComp(layer.source);
  // A composition that holds itself (through a damaged file or a restore)
  // draws nothing where it recurs, so its frame cannot grow without bound.
  if (!source || isBeingBuilt(source)) return;
  sl.kind = kind(SceneKind::Comp);
  // This value and the shifted offset below must both stay in scope until sceneFrame returns: the
  // nested build reads them from the thread state when it reaches a composition layer of its own.
  const ScopedValue<std::int32_t> deeper(state.precompDepth, state.precompDepth + 1);
  const Time s = secondsToTime(sourceTime(b.project, layer, b.t));
  Time offset = state.subframeOffset;
  // Carries the subframe offset into the nested composition's time by taking the source time at
  // both ends. If the layer plays at double speed, an offset of 0.01 s here is 0.02 s inside. A
  // zero offset stays zero and spares the second evaluation.
  if (offset != 0)
    offset = s - secondsToTime(sourceTime(b.project, layer, layerSampleTime(layer, b.t - offset)));
  const ScopedValue<Time> shifted(state.subframeOffset, offset);
  sl.nested = std::make_shared<const SceneFrame>(sceneFrame(b.project, layer.source, s));
}

void buildParticles(const LayerBuild& b, Time t, SceneLayer& sl) {
  sl.kind = kind(SceneKind::Particles);
  // A count that is not finite falls back to the default 300 before clamping, so a broken
  // expression does not end at one of the limits.
  sl.particleCount =
      clampedInt(finiteOr(contentNumber(b, "particles.count", t, 300), 300), 0, 100000);
  sl.spaceWidth = atLeast(contentNumber(b, "particles.space.width", t, 1920), 0);
  sl.spaceHeight = atLeast(contentNumber(b, "particles.space.height", t, 1080), 0);
  sl.spaceDepth = atLeast(contentNumber(b, "particles.space.depth", t, 1920), 0);
  sl.particleSize = atLeast(contentNumber(b, "particles.size", t, 12), 0);
  sl.sizeRandom = clampTo(contentNumber(b, "particles.sizeRandom", t, 50), 0, 100) / 100;
  sl.particleColor = contentColor(b, "particles.color", t, {1, 1, 1, 1});
  if (contentInt(b, "particles.color.mode", t, 0) == 1)
    sl.particleGradient = parseGradient(contentText(b, "particles.color.gradient", t, {}));
  sl.particleSoftEdge = clampTo(contentNumber(b, "particles.softEdge", t, 0), 0, 100) / 100;
  sl.depthFade = clampTo(contentNumber(b, "particles.depthFade", t, 0), 0, 100) / 100;
  // With glow off the intensity becomes 0, whatever its own setting says, so the renderer needs no
  // separate switch.
  sl.glowIntensity = contentBool(b, "particles.glow", t, false)
                         ? atLeast(contentNumber(b, "particles.glowIntensity", t, 1), 0)
                         : 0;
  sl.glowSize = clampTo(contentNumber(b, "particles.glowSize", t, 64), 2, 1000);
  sl.turbulence = atLeast(contentNumber(b, "particles.turbulence.amount", t, 60), 0);
  sl.turbulenceSize = atLeast(contentNumber(b, "particles.turbulence.size", t, 400), 1);
  sl.turbulenceSpeed = contentNumber(b, "particles.turbulence.speed", t, 0.3);
  sl.seed = clampedInt(finiteOr(contentNumber(b, "particles.seed", t, 1), 1), 0, 2147483647.0);
  // Measured from the layer's start, not from its in point, so trimming the in point does not
  // restart the motion.
  sl.localTime = secondsBetween(b.layer.start, t);
  // Replaces the size that sceneLayer set earlier: the box of a particle layer is the width and
  // height of its space.
  sl.size = {sl.spaceWidth, sl.spaceHeight};
}

void buildPrimitive(const LayerBuild& b, Time t, SceneLayer& sl) {
  sl.kind = kind(SceneKind::Primitive);
  sl.geometryShape = clampedMenu(contentInt(b, "geometry.shape", t, 0), 0, 6);
  sl.width = atLeast(contentNumber(b, "geometry.width", t, 400), 0);
  sl.height = atLeast(contentNumber(b, "geometry.height", t, 400), 0);
  sl.boxDepth = atLeast(contentNumber(b, "geometry.boxDepth", t, 400), 0);
  sl.radius = atLeast(contentNumber(b, "geometry.radius", t, 200), 0);
  sl.tubeRadius = atLeast(contentNumber(b, "geometry.tubeRadius", t, 70), 0);
  // Fewer than 3 segments cannot enclose an area, so that is the lower limit.
  sl.segments = clampedInt(finiteOr(contentNumber(b, "geometry.segments", t, 48), 48), 3, 256);
}

void buildPolyline(const LayerBuild& b, Time t, SceneLayer& sl) {
  sl.kind = kind(SceneKind::Polyline3D);
  sl.polylinePath = shapePathAt(&b.project, b.layer, t);
  // The default cap here is 1, while flat shapes in applyShapeRules default to 0 for the same key.
  sl.polylineCap = clampedMenu(contentInt(b, "shape.lineCap", t, 1), 0, 2);
  sl.thickness = atLeast(contentNumber(b, "polyline3d.thickness", t, 50), 0);
  const Trim trim = readTrim(b, t);
  sl.polylineTrimStart = trim.start;
  sl.polylineTrimEnd = trim.end;
  sl.polylineTrimOffset = trim.offset;
  sl.size = boundsSize(pathBounds(sl.polylinePath));
}

// Sets the kind and the fields that belong to it. For layers other than text sl.size already holds
// the layer's general size, which some cases keep and others replace.
void buildContent(const LayerBuild& b, SceneLayer& sl) {
  const Layer& layer = b.layer;
  const Time t = b.t;
  switch (layer.kind) {
  case LayerKind::Footage:
    buildFootage(b, sl);
    break;
  case LayerKind::Comp:
    buildNested(b, sl);
    break;
  case LayerKind::Solid:
    sl.kind = kind(SceneKind::Solid);
    sl.color = contentColor(b, "solid.color", t, {1, 1, 1, 1});
    // The size already in sl serves as the fallback, so a solid without this property keeps it.
    sl.size = contentPoint(b, "solid.size", t, sl.size);
    break;
  case LayerKind::Null:
    sl.kind = kind(SceneKind::Null);
    break;
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
    sl.kind = kind(layer.kind == LayerKind::Rectangle ? SceneKind::Rectangle : SceneKind::Ellipse);
    sl.size = contentPoint(b, "shape.size", t, {0, 0});
    applyShapeRules(b, t, sl);
    break;
  case LayerKind::Shape: {
    sl.kind = kind(SceneKind::Path);
    sl.path = shapePathAt(&b.project, layer, t);
    const Bounds bounds = pathBounds(sl.path);
    // A drawn shape has no size setting, so its box comes from the path, and a path with no bounds
    // gets a zero box. It has to be known before applyShapeRules, which rounds corners by it.
    sl.size = bounds.empty ? Vec2{0, 0} : boundsSize(bounds);
    applyShapeRules(b, t, sl);
    break;
  }
  case LayerKind::Star:
    sl.kind = kind(SceneKind::Path);
    sl.path = starPath(starShapeAt(&b.project, layer, t));
    // A star is drawn as a path, yet its box comes from the size setting and not from the bounds
    // of that path.
    sl.size = contentPoint(b, "shape.size", t, {0, 0});
    applyShapeRules(b, t, sl);
    break;
  case LayerKind::Text:
    sl.kind = kind(SceneKind::Text);
    buildSceneText(b, sl);
    break;
  case LayerKind::Model:
    sl.modelFile = contentText(b, "model.file", t, {});
    sl.modelSize = atLeast(contentNumber(b, "model.size", t, 600), 0);
    // A model layer with no file chosen becomes None but still keeps its size and the rest of its
    // record.
    sl.kind = kind(sl.modelFile.empty() ? SceneKind::None : SceneKind::Model);
    break;
  case LayerKind::Primitive:
    buildPrimitive(b, t, sl);
    break;
  case LayerKind::Particles:
    buildParticles(b, t, sl);
    break;
  case LayerKind::Polyline3D:
    buildPolyline(b, t, sl);
    break;
  default: // cameras and lights act on the frame, not as layers
    break;
  }
}

Path mappedPath(Path path, const Mat3& m) {
  for (PathVertex& v : path.vertices) {
    const Vec2 p = m.map({v.x, v.y});
    v.x = p.x;
    v.y = p.y;
  }
  return path;
}

// Must follow any change of sl.path made after buildContent, because the origin and size found
// earlier describe the old path.
void setBoxFromPath(SceneLayer& sl) {
  const Bounds bounds = pathBounds(sl.path);
  sl.origin = bounds.empty ? Vec2{0, 0} : Vec2{bounds.minX, bounds.minY};
  sl.size = bounds.empty ? Vec2{0, 0} : boundsSize(bounds);
}

// The corner of a text's box: its left edge by alignment (left, centre,
// right), its top half the text's height above the origin.
Vec2 textOrigin(const SceneLayer& sl) {
  // For a box of 200 by 40, alignment 0 gives x = 0, 2 gives -200 and any other value -100; y is
  // -20 in each case.
  const double x = sl.text.align == 0 ? 0 : sl.text.align == 2 ? -sl.size.x : -sl.size.x / 2;
  return {x, -sl.size.y / 2};
}

// Returns a pointer into the composition's own list, valid until that list changes, or null when
// no layer has the id.
const Layer* findLayerIn(const CompData& comp, ObjectId id) {
  for (const Layer& l : comp.layers)
    if (l.id == id) return &l;
  return nullptr;
}

// Paths that the physics world draws: a rope, or the line of a joint.
void applyPhysicsPaths(const LayerBuild& b, SceneLayer& sl) {
  const Layer& layer = b.layer;
  // The paths below are brought into the layer's space by the inverse matrix, which is why a layer
  // whose matrix is not affine, as perspective can make it, is left alone.
  if (layer.kind != LayerKind::Shape || !isAffine(sl.matrix)) return;
  if (isRopeLine(layer)) {
    // The points are taken back through the inverse of the layer's matrix, so drawing the layer
    // with that matrix puts the rope where the physics has it. Without points the shape keeps its
    // own path.
    if (auto points = physicsRopePoints(layer.id, b.t)) {
      sl.path = physicsRopePath(*points, sl.matrix.inverse());
      setBoxFromPath(sl);
    }
    return;
  }
  if (layer.lineOf == 0) return;
  // Cleared before the lookups, so a line whose joint is gone or switched off draws nothing and
  // does not fall back to its stored path.
  sl.path = Path{};
  const Layer* owner = findLayerIn(b.comp, layer.lineOf);
  // Each lookup gives null when the one before it failed, so a missing owner, effect, joint or
  // line setting ends quietly with lineValue null.
  const EffectInstance* effect = owner ? owner->findEffect(layer.lineEffect) : nullptr;
  const JointParams* joint = effect ? findJoint(effect->effect) : nullptr;
  const Property* line = joint && !joint->line.empty() ? effect->param(joint->line) : nullptr;
  const std::int64_t* lineValue = line ? std::get_if<std::int64_t>(&line->value) : nullptr;
  if (lineValue && *lineValue != 0)
    if (auto ends = jointLine(&b.project, b.comp, *owner, *effect, b.t)) {
      // A line value of 0 draws nothing, 2 on a spring joint draws the spring form, and any other
      // value draws a plain line.
      const bool spring = *lineValue == 2 && effect->effect == "tarn.physicsSpring";
      sl.path = mappedPath(jointLinePath(ends->from, ends->to, spring), sl.matrix.inverse());
    }
  setBoxFromPath(sl);
}

// A 3D layer whose content box (with a margin) lies wholly at camera depth
// below 1 is behind the camera.
bool isBehindCamera(const SceneLayer& sl, const SceneCamera& camera) {
  const Mat4 M = camera.view * sl.world;
  // Half the longer side plus 200 on each edge, so a 400 by 300 layer is widened by 400 all round.
  // This leaves room for things drawn outside the box.
  const double margin = std::max(sl.size.x, sl.size.y) * 0.5 + 200;
  const double x0 = sl.origin.x - margin, x1 = sl.origin.x + sl.size.x + margin;
  const double y0 = sl.origin.y - margin, y1 = sl.origin.y + sl.size.y + margin;
  const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  // The layer lies in the plane z = 0, so its depth comes from the matrix's x, y and constant
  // terms. Depth changes evenly over the plane, so if the four corners are all below 1, so is
  // everything between them.
  for (const auto& c : corners)
    if (M.m[8] * c[0] + M.m[9] * c[1] + M.m[11] >= 1) return false;
  return true;
}

void readParticleSource(const LayerBuild& b, SceneLayer& sl) {
  const std::int64_t id = contentInt(b, "particles.layer", b.t, 0);
  // 0 means no layer was chosen, and a layer that names itself would build itself again and again.
  if (id == 0 || id == b.layer.id) return;
  for (const Layer& other : b.comp.layers) {
    // Particle layers are refused as sources, so one particle layer cannot feed another. Cameras,
    // lights and nulls have no picture to scatter.
    if (other.id != id || other.kind == LayerKind::Particles || isCameraOrLight(other.kind) ||
        other.kind == LayerKind::Null)
      continue;
    sl.particleSource = std::make_shared<const SceneLayer>(
        sceneLayer(b.project, b.comp, other, b.t, b.depth + 1, b.camera));
  }
}

void readMatte(const LayerBuild& b, SceneLayer& sl) {
  const Layer* matte = findLayerIn(b.comp, b.layer.matte);
  // If the matte layer no longer exists, both fields keep their initial values and the layer is
  // drawn uncut. A matte that exists but is not active now is still set, as a record with just its
  // id and source.
  if (!matte) return;
  sl.matte = std::make_shared<const SceneLayer>(
      sceneLayer(b.project, b.comp, *matte, b.t, b.depth + 1, b.camera));
  sl.matteMode = static_cast<std::int32_t>(b.layer.matteMode);
}

// Tests whether p is an element of this very list by its address, so an equal copy held elsewhere
// does not count.
bool holds(const std::vector<Property>& list, const Property& p) {
  return !list.empty() && &p >= list.data() && &p < list.data() + list.size();
}

bool holdsLayer(const std::vector<Layer>& list, const Layer& l) {
  return !list.empty() && &l >= list.data() && &l < list.data() + list.size();
}

// The effect whose parameter p is (0 for the layer's own lists), or nothing
// when p is not one of the layer's properties.
std::optional<ObjectId> ownerIn(const Layer& layer, const Property& p) {
  if (holds(layer.contents, p) || holds(layer.transform, p) || holds(layer.material, p)) return 0;
  for (const EffectInstance& e : layer.effects)
    if (holds(e.params, p)) return e.id;
  return std::nullopt;
}

} // namespace

// Matches by address. A composition that is a copy, or not held by the project, gives 0, which
// layerValueAt takes to mean that the quick ownership test cannot be used.
ObjectId compIdOf(const Project& project, const CompData& comp) {
  for (const Item& item : project.items)
    if (item.comp() == &comp) return item.id;
  return 0;
}

Value layerValueAt(const LayerBuild& b, const Property& p, Time t) {
  const EvalContext context{&b.project, b.compId, b.layer.id, t};
  // Only expressions and modifiers need to know where the property lives.
  const bool liveExpression = p.expressionEnabled && !p.expression.empty();
  // Most of the cost is avoided here: with no expression and no active modifier the keyframes
  // alone decide the value.
  if (!liveExpression && !p.hasActiveModifier()) return p.keyframeValueAt(t);
  // The quick way: when the layer sits in the composition being built, its own lists show whether
  // p is its property and under which effect, with no search through the project.
  if (b.compId != 0 && holdsLayer(b.comp.layers, b.layer))
    if (const std::optional<ObjectId> effect = ownerIn(b.layer, p))
      return valueAt(context, p, *effect);
  // Another layer's property, or one outside the project: the project is
  // searched by address, and a property found nowhere (a copy or a
  // synthetic one) keeps its keyed value, as a property with no address has
  // no expression context and no modifier seed.
  if (const std::optional<PropertyRef> ref = locateProperty(b.project, p))
    return valueAt(EvalContext{&b.project, ref->comp, ref->layer, t}, p, ref->effect);
  return p.keyframeValueAt(t);
}

SceneLayer sceneLayer(const Project& project, const CompData& comp, const Layer& layer, Time t,
                      int depth, const SceneCamera& camera) {
  SceneLayer sl;
  sl.id = layer.id;
  sl.source = layer.source;
  // An inactive layer comes back with only its id and source filled in; nothing of it is
  // evaluated.
  if (!layerActiveAt(layer, t)) return sl;
  // Activity is judged by the time asked for, and everything after this line uses the sampled
  // time, including the copy in b.t that the other steps read.
  t = layerSampleTime(layer, t);
  const LayerBuild b{project, comp, layer, t, depth, camera, compIdOf(project, comp)};

  // Text is measured once, by its own step: measuring is the costly part.
  const bool text = layer.kind == LayerKind::Text;
  if (!text) sl.size = layerSize(project, layer, t);
  buildContent(b, sl);
  // Has to follow buildContent: a text's origin depends on the size and alignment that are found
  // while the text is built.
  sl.origin = text ? textOrigin(sl) : contentOrigin(project, layer, t);

  sl.world = sceneWorldMatrix(&project, comp, layer, t, false);
  sl.threeD = layer.threeD;
  if (layer.threeD) {
    sl.matrix = camera.planeHomography(sl.world);
    // The text gets a shared copy of the camera, so it does not depend on how long the caller's
    // camera lives.
    if (layer.kind == LayerKind::Text) sl.text.camera = std::make_shared<const SceneCamera>(camera);
    // A baked place, when the layer has one, takes precedence over working the flat matrix out
    // again.
    sl.flatMatrix = layer.bakedPlace ? *layer.bakedPlace
                                     : flatten(sceneWorldMatrix(&project, comp, layer, t, true));
  } else {
    sl.matrix = flatten(sl.world);
    sl.flatMatrix = sl.matrix;
  }
  // Stands between the matrices and the camera test because it needs sl.matrix and may replace the
  // box that isBehindCamera reads.
  applyPhysicsPaths(b, sl);

  if (layer.threeD) {
    // Particles are spared this test because they fill a space with depth, and the flat box at z =
    // 0 says too little about where they are.
    if (sl.kind != kind(SceneKind::Particles) && isBehindCamera(sl, camera))
      sl.kind = kind(SceneKind::None);
    readLayerMaterials(b, sl);
  }

  // Percent becomes a fraction and is multiplied by the fade: 80 percent halfway through a fade of
  // factor 0.5 gives 0.4.
  sl.opacity = transformNumber(b, "transform.opacity", t, 100) / 100 *
               fadeFactor(layer.pictureFade, layer.in, layer.out, t, false);
  sl.blendMode = static_cast<std::int32_t>(layer.mode);
  sl.adjustment = layer.kind != LayerKind::Comp && layer.adjustment;

  addLayerEffects(b, sl);

  // Tests sl.kind and not the layer's kind, and only while depth is below 3, so chains through
  // mattes and sources stay short.
  if (sl.kind == kind(SceneKind::Particles) && depth < 3) readParticleSource(b, sl);
  if (layer.threeD) {
    if (layer.kind == LayerKind::Model) readSlotMaterials(b, sl);
    // Comes after the layer and slot materials are read, so that what the effects set is not
    // overwritten by them.
    applyEffectMaterialOverrides(b, sl);
  }
  // Stops two layers that are each other's matte from recursing without end: counted from depth 0,
  // layers at depths 1 to 4 are built and the one at depth 4 gets no matte. A layer naming itself
  // is skipped outright.
  if (layer.matte != 0 && layer.matte != layer.id && depth < 4) readMatte(b, sl);
  return sl;
}

} // namespace tarn::core
