/*
 * Works out what a property is worth at a time: keyframes first, then a live expression, then
 * modifiers. Callers that know the property's place use valueAt or evaluateAt; the others go
 * through valueIn, which finds the place with locateProperty and a per-thread index of earlier
 * answers. The current project is set for the length of an expression, so that nested reads
 * through propertyValueAt can find their properties. The rest writes expressions that link one
 * control to another and reads layer contents with a fallback.
 */
#include "core/model/evaluate.h"

#include "core/base/hook.h"
#include "core/base/numeric.h"
#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "core/model/modifier_eval.h"
#include "core/model/modifier_math.h"
#include "core/model/modifier_table.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace tarn::core {

namespace {

Hook<LayerMeasure>& layerMeasure() {
  static Hook<LayerMeasure> h;
  return h;
}

bool hasLiveExpression(const Property& p) {
  return p.expressionEnabled && !p.expression.empty();
}

// An expression or modifier needs the composition, layer and effect around the property. Plain
// keyframes do not, so they skip the search.
bool needsLocating(const Property& p) {
  return hasLiveExpression(p) || p.hasActiveModifier();
}

// Where an indexed property sits, by position, so a remembered entry can be
// checked against the project in constant time.
enum class ListKind : std::int8_t { Renderer, Contents, Transform, Material, Params };

// Positions, not ids. A value of -1 means the level does not apply, such as the layer of a
// renderer property, or is not set yet.
struct Slot {
  std::int32_t item = -1;
  std::int32_t layer = -1;
  std::int32_t effect = -1;
  ListKind list = ListKind::Renderer;
  std::int32_t index = -1;
};

// Each level is checked against the project as it is now, because a remembered slot may point past
// the end after an edit. A null result means the place no longer exists.
const std::vector<Property>* listAt(const Project& project, const Slot& s) {
  if (s.item < 0 || static_cast<std::size_t>(s.item) >= project.items.size()) return nullptr;
  const CompData* comp = project.items[s.item].comp();
  if (!comp) return nullptr;
  if (s.list == ListKind::Renderer) return &comp->renderer;
  if (s.layer < 0 || static_cast<std::size_t>(s.layer) >= comp->layers.size()) return nullptr;
  const Layer& layer = comp->layers[s.layer];
  switch (s.list) {
  case ListKind::Contents:
    return &layer.contents;
  case ListKind::Transform:
    return &layer.transform;
  case ListKind::Material:
    return &layer.material;
  case ListKind::Params:
    if (s.effect < 0 || static_cast<std::size_t>(s.effect) >= layer.effects.size()) return nullptr;
    return &layer.effects[s.effect].params;
  default:
    // Renderer lists were returned above, before a layer was needed.
    return nullptr;
  }
}

// Does no range checks, so the slot must have just been confirmed or found. Layer and effect ids
// stay 0 where they do not apply, and the effect id is filled only for effect parameters.
PropertyRef refOf(const Project& project, const Slot& s, const Property& p) {
  const Item& item = project.items[s.item];
  PropertyRef ref{item.id, 0, 0, p.match};
  if (s.list != ListKind::Renderer) {
    const Layer& layer = item.comp()->layers[s.layer];
    ref.layer = layer.id;
    if (s.list == ListKind::Params) ref.effect = layer.effects[s.effect].id;
  }
  return ref;
}

// Visits every property list of the project (per composition its renderer,
// then per layer its contents, transform, material and effect parameters) and
// calls f(slot-without-index, list); stops when f returns true.
template <class F> bool forEachList(const Project& project, F&& f) {
  for (std::size_t i = 0; i < project.items.size(); ++i) {
    const CompData* comp = project.items[i].comp();
    if (!comp) continue;
    Slot s;
    s.item = static_cast<std::int32_t>(i);
    if (f(s, comp->renderer)) return true;
    for (std::size_t l = 0; l < comp->layers.size(); ++l) {
      const Layer& layer = comp->layers[l];
      s.layer = static_cast<std::int32_t>(l);
      // The effect loop of the previous layer leaves its last index here, so it is cleared before
      // the layer's own lists are visited.
      s.effect = -1;
      s.list = ListKind::Contents;
      if (f(s, layer.contents)) return true;
      s.list = ListKind::Transform;
      if (f(s, layer.transform)) return true;
      s.list = ListKind::Material;
      if (f(s, layer.material)) return true;
      s.list = ListKind::Params;
      for (std::size_t e = 0; e < layer.effects.size(); ++e) {
        s.effect = static_cast<std::int32_t>(e);
        if (f(s, layer.effects[e].params)) return true;
      }
    }
  }
  return false;
}

// Whether the property object lies in the list, and where.
bool within(const std::vector<Property>* list, const Property& p, Slot& s) {
  // Compares addresses, not contents: a copy of a property, even an equal one, is not found. The
  // index is written only on success.
  if (!list || list->empty() || &p < list->data() || &p >= list->data() + list->size())
    return false;
  s.index = static_cast<std::int32_t>(&p - list->data());
  return true;
}

// Finds the property among the lists of one layer of the slot's composition.
bool inLayer(const Project& project, const Property& p, Slot& s) {
  for (ListKind k : {ListKind::Contents, ListKind::Transform, ListKind::Material}) {
    s.list = k;
    s.effect = -1;
    if (within(listAt(project, s), p, s)) return true;
  }
  s.list = ListKind::Params;
  // Has no bound of its own; listAt returns null for the first index past the last effect, which
  // ends the loop. The caller must have set item and layer.
  for (s.effect = 0;; ++s.effect) {
    const std::vector<Property>* list = listAt(project, s);
    if (!list) break;
    if (within(list, p, s)) return true;
  }
  return false;
}

// Per thread: where the properties that evaluation located were found. An
// answer is only ever taken after checking it against the project by identity,
// so entries need no rebuilding when the project changes: an edit costs the
// properties it moved a fresh search, nothing more. A search looks in the
// composition of the last answer first (a frame evaluates one composition,
// layer after layer) and only then in the whole project.
struct LocateIndex {
  const Project* project = nullptr;
  // Keyed by address, which may be reused after an edit. The keys are only compared, never
  // followed, and confirmed checks that the slot still leads to this very object.
  std::unordered_map<const Property*, Slot> slots;
  // Where the last answer was found.
  Slot last;

  static constexpr std::size_t kMaxEntries = std::size_t{1} << 16;

  std::optional<Slot> confirmed(const Project& p, const Property& prop) const {
    auto it = slots.find(&prop);
    if (it == slots.end()) return std::nullopt;
    const std::vector<Property>* list = listAt(p, it->second);
    const std::int32_t k = it->second.index;
    if (!list || k < 0 || static_cast<std::size_t>(k) >= list->size() || &(*list)[k] != &prop)
      return std::nullopt;
    return it->second;
  }

  // The last answer's layer, then the layers after it (wrapping round) and the
  // renderer of its composition.
  std::optional<Slot> inLastComposition(const Project& p, const Property& prop) const {
    if (last.item < 0 || static_cast<std::size_t>(last.item) >= p.items.size()) return std::nullopt;
    const CompData* comp = p.items[last.item].comp();
    if (!comp) return std::nullopt;
    Slot s;
    s.item = last.item;
    s.list = ListKind::Renderer;
    if (within(&comp->renderer, prop, s)) return s;
    const std::size_t count = comp->layers.size();
    // A last answer in the renderer has layer -1, so the search then starts at the first layer.
    const std::size_t from = last.layer >= 0 ? static_cast<std::size_t>(last.layer) : 0;
    for (std::size_t n = 0; n < count; ++n) {
      // With 5 layers and a start of 3 the order is 3, 4, 0, 1, 2. A start left beyond the end by
      // removed layers is wrapped into range too, and with no layers the loop never reaches the
      // division.
      s.layer = static_cast<std::int32_t>((from + n) % count);
      if (inLayer(p, prop, s)) return s;
    }
    return std::nullopt;
  }

  void remember(const Property& prop, const Slot& s) {
    // At 65,536 entries the whole map is dropped instead of choosing what to evict. That costs
    // fresh searches, not wrong answers.
    if (slots.size() >= kMaxEntries) slots.clear();
    slots.insert_or_assign(&prop, s);
  }
};

// One index per thread, so render threads need no lock and do not disturb each other's last
// position.
thread_local LocateIndex tIndex;

std::optional<Slot> scanFor(const Project& project, const Property& p) {
  std::optional<Slot> found;
  forEachList(project, [&](Slot s, const std::vector<Property>& list) {
    if (!within(&list, p, s)) return false;
    found = s;
    return true;
  });
  return found;
}

} // namespace

// Tries the remembered slot, then the composition of the last answer, then the whole project.
// Returns nothing for a property that is not stored in the project, such as a local copy.
std::optional<PropertyRef> locateProperty(const Project& project, const Property& p) {
  LocateIndex& index = tIndex;
  // Another project makes the slots useless. The last position may stay, since it is only a
  // starting point and is range-checked before use.
  if (index.project != &project) {
    index.project = &project;
    index.slots.clear();
  }
  std::optional<Slot> slot = index.confirmed(project, p);
  if (!slot) {
    slot = index.inLastComposition(project, p);
    if (!slot) slot = scanFor(project, p);
    if (!slot) return std::nullopt;
    // Other properties are located but not stored, which leaves the room for those that evaluation
    // asks about again and again.
    if (needsLocating(p)) index.remember(p, *slot);
  }
  index.last = *slot;
  return refOf(project, *slot, p);
}

// For callers that already know the place, which saves the search. The composition, layer and
// effect must be the property's own, because the modifiers' seed and timing are taken from them.
Value valueAt(const EvalContext& context, const Property& p, ObjectId effect) {
  if (!context.project || !needsLocating(p)) return p.keyframeValueAt(context.t);
  // Properties the expression reads in turn are found through the thin entry.
  const CurrentProjectScope scope(context.project);
  return evaluateExpression(
      *context.project, PropertyRef{context.comp, context.layer, effect, p.match}, p, context.t);
}

// Falls back to the keyframes alone when there is no project or the property is not part of it, so
// expressions and modifiers then have no effect.
Value valueIn(const Project* project, const Property& p, Time t) {
  if (project && needsLocating(p))
    if (auto ref = locateProperty(*project, p))
      return valueAt(EvalContext{project, ref->comp, ref->layer, t}, p, ref->effect);
  return p.keyframeValueAt(t);
}

Value propertyValueAt(const Property& p, Time t) {
  return valueIn(currentProject(), p, t);
}

Value evaluateExpression(const Project& project, const PropertyRef& ref, const Property& p,
                         Time t) {
  Value v = p.keyframeValueAt(t);
  if (hasLiveExpression(p))
    if (auto evaluator = expressionEvaluator()) {
      std::optional<Value> result = (*evaluator)(project, ref, p, t);
      // A result is taken only if it holds the same type as the keyframe value; a failed or
      // mismatched one leaves that value in place. Readers can thus rely on the type not changing.
      if (result && result->index() == v.index()) v = std::move(*result);
    }
  return applyModifiers(project, ref, p, t, std::move(v));
}

// A reference that finds no property gives the number 0.0, whatever type the caller expected.
Value evaluateAt(const Project& project, const PropertyRef& ref, Time t) {
  const Property* p = project.findProperty(ref);
  if (!p) return 0.0;
  return evaluateExpression(project, ref, *p, t);
}

std::uint64_t modifierSeed(const PropertyRef& ref) {
  return modifierSeed(ref.layer, ref.effect, ref.match);
}

// Gathers the time, size and seed that modifiers work from, then applies them to a value already
// computed. Without the composition, the time stays as given and the frame rate keeps its default.
Value applyModifiers(const Project& project, const PropertyRef& ref, const Property& p, Time t,
                     Value v) {
  if (!p.hasActiveModifier()) return v;
  ModifierTime mt;
  mt.t = t;
  mt.seconds = toSeconds(t);
  mt.isScale = p.match == keys::transformScale;
  mt.project = &project;
  mt.comp = ref.comp;
  mt.layer = ref.layer;
  const CompData* comp = project.findComp(ref.comp);
  const Layer* layer = comp ? project.findLayer(ref.comp, ref.layer) : nullptr;
  if (comp) {
    // 30000 over 1001 gives about 29.97; a zero denominator falls back to 30 instead of dividing
    // by it.
    mt.fps = comp->frameRate.den != 0
                 ? static_cast<double>(comp->frameRate.num) / comp->frameRate.den
                 : 30.0;
    mt.duration = toSeconds(comp->duration);
    if (layer) {
      // Modifier time counts from the layer's start. For a layer from 2 s to 10 s, a time of 5 s
      // gives 3 seconds out of a duration of 8, so moving the layer moves the effect with it.
      mt.seconds = secondsBetween(layer->in, t);
      mt.duration = secondsBetween(layer->in, layer->out);
    }
    if (isSpatialPointProperty(p)) {
      Vec2 frame{static_cast<double>(comp->width), static_cast<double>(comp->height)};
      // Points in layer space scale by the layer's measured size. If no measure is installed, the
      // composition's size stays in use.
      if (layer && pointSpace(p) == 2)
        if (const LayerMeasure* measure = layerMeasure().get(); measure && *measure)
          frame = (*measure)(project, *layer, 0);
      // The y scale is negated: a 1920 by 1080 frame gives {1920, -1080}.
      mt.pointScale = {frame.x, -frame.y};
    }
  }
  mt.seed = modifierSeed(ref);
  return evaluateModifiers(p, v, mt);
}

// Returns 1 for a point in the composition, 2 for one in the layer and 0 for anything else.
// Transform keys are settled before the definitions, where a layer point takes precedence over a
// composition point.
int pointSpace(const Property& p) {
  if (p.match == keys::transformPosition || p.match == keys::transformPointOfInterest) return 1;
  if (p.match == keys::transformAnchorPoint) return 2;
  if (const ParamDef* d = findParamDef(p.match)) {
    if (d->layerPoint) return 2;
    if (d->compPoint) return 1;
  }
  return 0;
}

void setLayerMeasure(LayerMeasure measure) {
  layerMeasure().set(measure);
}

double zModifierOffset(const Layer& layer, const Property& z, Time t) {
  const Project* project = currentProject();
  return project ? zModifierOffset(*project, layer, z, t) : 0;
}

// The modifiers sit on the x and y partner property, and this works out what they add to the
// separate z property. It returns 0 when z has no such partner, the partner has no active modifier
// or z is not in the project.
double zModifierOffset(const Project& project, const Layer& layer, const Property& z, Time t) {
  const char* partnerKey = z.match == keys::transformPositionZ ? keys::transformPosition
                           : z.match == keys::transformPointOfInterestZ
                               ? keys::transformPointOfInterest
                               : nullptr;
  if (!partnerKey) return 0;
  const Property* partner = layer.transformProperty(partnerKey);
  if (!partner || !partner->hasActiveModifier()) return 0;
  // The place is looked up for z itself, since the substitute built below is a local object that
  // no project list contains.
  const std::optional<PropertyRef> ref = locateProperty(project, z);
  if (!ref) return 0;
  const CompData* comp = project.findComp(ref->comp);
  const double scaleX =
      comp && isSpatialPointProperty(*partner) ? static_cast<double>(comp->width) : 1.0;
  const std::optional<Property> substitute = zModifierProperty(*partner, z, scaleX);
  if (!substitute) return 0;
  // Starting from 0.0 leaves only what the modifiers contribute, which the caller can add to z's
  // own value.
  const Value v = applyModifiers(project, *ref, *substitute, t, 0.0);
  const double* d = std::get_if<double>(&v);
  return d ? *d : 0;
}

ValueCategory valueCategory(const Value& v) {
  switch (valueKind(v)) {
  case ValueKind::Vec2:
    return ValueCategory::Point;
  case ValueKind::Color:
    return ValueCategory::Color;
  case ValueKind::String:
    return ValueCategory::Text;
  case ValueKind::Path:
    return ValueCategory::Path;
  // Kinds not named above, numbers among them, count as single values.
  default:
    return ValueCategory::Scalar;
  }
}

// The text ab"c becomes "ab\"c" with its outer quotes. Only characters that would end or break the
// literal are escaped; other bytes, UTF-8 included, pass through unchanged.
std::string quoteJsString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end a line inside a script string literal.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the three-byte character; the loop's own step skips the
      // first.
      i += 2;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

namespace {

// Lists the layer properties that expressions can name. An empty result means the key is not among
// them, and pickWhipExpression then refuses the link.
std::string_view expressionNameOfLayerKey(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {keys::transformAnchorPoint, keys::transformAnchorPoint},
      {keys::transformPosition, keys::transformPosition},
      {keys::transformScale, keys::transformScale},
      {keys::transformRotation, keys::transformRotation},
      {keys::transformOpacity, keys::transformOpacity},
      {keys::transformRotationX, "transform.xRotation"},
      {keys::transformRotationY, "transform.yRotation"},
      {keys::transformPositionZ, "transform.zPosition"},
      {keys::transformPointOfInterest, keys::transformPointOfInterest},
      {"audio.levels", "audioLevels"},
      {keys::textSource, "text.sourceText"},
  };
  for (const auto& [k, name] : table)
    if (k == key) return name;
  return {};
}

// An empty string is the sign of failure, so callers need the error text only to explain it; a
// null error is allowed.
std::string refuse(std::string* error, const char* why) {
  if (error) *error = why;
  return {};
}

} // namespace

// Builds the reading from the inside out: the control, then its layer if that differs, then a
// conversion between value types. Both ends must exist, differ and share a composition. Nothing is
// written to the project; the caller gets the text.
std::string pickWhipExpression(const Project& project, const PropertyRef& target,
                               const PropertyRef& source, int component, std::string* error) {
  const Property* targetProp = project.findProperty(target);
  const Property* sourceProp = project.findProperty(source);
  const CompData* sourceComp = project.findComp(source.comp);
  const Layer* sourceLayer = sourceComp ? project.findLayer(source.comp, source.layer) : nullptr;
  if (!targetProp || !sourceProp || !sourceLayer) return refuse(error, "Nothing to link to there");
  if (target.comp != source.comp) return refuse(error, "Only controls of the same composition");
  if (target.layer == source.layer && target.effect == source.effect &&
      target.match == source.match)
    return refuse(error, "A control can't take its own value");

  std::string reading;
  if (source.effect != 0) {
    const EffectInstance* effect = sourceLayer->findEffect(source.effect);
    if (!effect || source.match.find('#') != std::string::npos)
      return refuse(error, "Expressions can't read this control");
    const std::string name = effectDisplayName(*effect);
    int sameName = 0;
    std::size_t position = 0;
    for (std::size_t i = 0; i < sourceLayer->effects.size(); ++i) {
      if (effectDisplayName(sourceLayer->effects[i]) == name) ++sameName;
      if (&sourceLayer->effects[i] == effect) position = i + 1;
    }
    // A name is used only if it is unique on the layer, because it would otherwise be ambiguous.
    // If two effects show as "Blur" and the source is third in the list, the reading starts with
    // effect(3). Positions count from 1.
    const std::string effectPart =
        sameName == 1 ? quoteJsString(name) : formatInt(static_cast<std::int64_t>(position));
    int paramSameName = 0;
    std::size_t paramPosition = 0;
    for (std::size_t i = 0; i < effect->params.size(); ++i) {
      if (effect->params[i].name == sourceProp->name) ++paramSameName;
      if (paramPosition == 0 && effect->params[i].match == source.match) paramPosition = i + 1;
    }
    const std::string paramPart = paramSameName == 1
                                      ? quoteJsString(sourceProp->name)
                                      : formatInt(static_cast<std::int64_t>(paramPosition));
    reading = "effect(" + effectPart + ")(" + paramPart + ")";
  } else {
    const std::string_view name = expressionNameOfLayerKey(source.match);
    if (name.empty()) return refuse(error, "Expressions can't read this property yet");
    reading = std::string(name);
  }

  // A source on the target's own layer needs no prefix. Otherwise a layer with the unique name
  // "Logo" gives thisComp.layer("Logo").audioLevels, and a shared name gives its position from 1.
  if (source.layer != target.layer) {
    int sameName = 0;
    std::size_t position = 0;
    for (std::size_t i = 0; i < sourceComp->layers.size(); ++i) {
      if (sourceComp->layers[i].name == sourceLayer->name) ++sameName;
      if (sourceComp->layers[i].id == source.layer && position == 0) position = i + 1;
    }
    const std::string layerPart = sameName == 1 ? quoteJsString(sourceLayer->name)
                                                : formatInt(static_cast<std::int64_t>(position));
    reading = "thisComp.layer(" + layerPart + ")." + reading;
  }

  const ValueCategory to = valueCategory(targetProp->value);
  const ValueCategory from = valueCategory(sourceProp->value);
  // Paths are turned down even when both sides are paths, and fall through to the refusal at the
  // end.
  if (to == from && to != ValueCategory::Path) return reading;
  // The single value is read once into a constant and used for both components.
  if (to == ValueCategory::Point && from == ValueCategory::Scalar)
    return "const v = " + reading + ";\n[v, v]";
  if (to == ValueCategory::Scalar && from == ValueCategory::Point)
    return reading + (component == 1 ? "[1]" : "[0]");
  return refuse(error, "These values don't go together");
}

} // namespace tarn::core

namespace tarn::core {

namespace {

// The returned pointer leads into holder, so the caller must keep holder alive while using it.
// Null means that the layer lacks the property or that its value has another type.
template <class T>
const T* contentAs(const Project* project, const Layer& layer, std::string_view key, Time t,
                   Value& holder) {
  const Property* p = layer.contentProperty(key);
  if (!p) return nullptr;
  holder = valueIn(project, *p, t);
  return std::get_if<T>(&holder);
}

} // namespace

double contentNumberAt(const Project* project, const Layer& layer, std::string_view key, Time t,
                       double fallback) {
  Value v;
  const double* d = contentAs<double>(project, layer, key, t, v);
  return d ? *d : fallback;
}

// The type must match exactly: a floating-point value is not rounded, and the fallback is returned
// instead.
std::int64_t contentIntegerAt(const Project* project, const Layer& layer, std::string_view key,
                              Time t, std::int64_t fallback) {
  Value v;
  const std::int64_t* i = contentAs<std::int64_t>(project, layer, key, t, v);
  return i ? *i : fallback;
}

std::string contentTextAt(const Project* project, const Layer& layer, std::string_view key, Time t,
                          std::string fallback) {
  Value v;
  const std::string* s = contentAs<std::string>(project, layer, key, t, v);
  return s ? *s : fallback;
}

// Uses the thread's current project. With none set, only the keyframes count, as in valueIn.
std::int64_t contentIntegerAt(const Layer& layer, std::string_view key, Time t,
                              std::int64_t fallback) {
  return contentIntegerAt(currentProject(), layer, key, t, fallback);
}

} // namespace tarn::core
