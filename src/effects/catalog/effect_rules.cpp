// The rules that belong to single built-in effects: where each can act,
// when it may be added, and what follows a change of one of its parameters.
#include "effects/catalog/catalogue.h"

#include "core/model/effect_queries.h"
#include "core/model/effect_rules.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_transform.h"
#include "core/model/retime.h"

#include <optional>
#include <string_view>

namespace tarn::effects {

namespace {

using core::EffectPlace;
using Reason = std::optional<const char*>;

// An empty result means the effect fits the layer; any text is the reason it does not. Unlike most
// checks below, this one does not ask the shared effectPreconditionReason first, so timed footage
// is its whole test.
Reason retimeFit(const EffectPlace& p) {
  if (hasTimedFootage(p.project, p.layer)) return std::nullopt;
  return "Retime works on video and sound layers.";
}

// Tests only for video. The one-per-layer limit and the refusal of sound-only layers are in
// admitsAutoCut, so a layer can pass here and still not be offered the effect.
Reason autoCutFit(const EffectPlace& p) {
  if (p.project.hasVideo(p.layer)) return std::nullopt;
  return "Auto Cut works on video layers.";
}

// Speaks the text; letters moved by physics do not matter to it.
Reason voiceoverFit(const EffectPlace& p) {
  // The shared precondition comes first, so its text wins over the more specific ones below. The
  // later checks follow the same order.
  if (auto reason = core::effectPreconditionReason(p)) return reason;
  if (p.layer.kind != core::LayerKind::Text) return "Text effects work on text layers.";
  return std::nullopt;
}

Reason forceFit(const EffectPlace& p) {
  if (auto reason = core::effectPreconditionReason(p)) return reason;
  if (p.layer.kind == core::LayerKind::Null) return std::nullopt;
  return "Forces work from a null: put it on a null layer.";
}

// The tests run from the general to the particular, and only the first failure is reported. A flat
// Particles layer is told to turn 3D on, and hears about its own glow setting only once it is 3D.
Reason glowFit(const EffectPlace& p) {
  if (auto reason = core::effectPreconditionReason(p)) return reason;
  if (!p.layer.threeD) return "3D Glow makes 3D layers glow. Turn 3D on to use it.";
  if (p.layer.kind == core::LayerKind::Particles)
    return "Particles glow with their own Enable Glow.";
  if (p.in25D)
    return "Tarn's 2.5D has no lights. Switch the comp to Tarn's Rasterizer to make it glow.";
  return std::nullopt;
}

Reason glassFit(const EffectPlace& p) {
  if (auto reason = core::effectPreconditionReason(p)) return reason;
  if (!p.layer.threeD) return "3D Glass turns 3D layers into glass. Turn 3D on to use it.";
  if (p.layer.kind == core::LayerKind::Particles)
    return "Particles can't be glass. 3D Glass works on the other 3D layers.";
  // Glass replaces the look of a surface, so a layer without any material entry has nothing to
  // work on.
  if (p.layer.material.empty()) return "This layer has no surface to turn into glass.";
  if (p.in25D)
    return "Tarn's 2.5D draws layers flat. Switch the comp to Tarn's Raytracer for glass.";
  // Glow and glass exclude each other. Only an active glow counts, so switching the glow off is
  // enough and it need not be removed.
  if (hasActive3DGlow(p.layer)) return "The layer glows: turn its 3D Glow off to make it glass.";
  // The renderer is read at time p.t, so the answer can differ along the timeline. Engine 1 is the
  // one the text calls Tarn's Raytracer. With no comp given the test is skipped and the layer
  // fits.
  if (p.comp && core::rendererEngineAt(*p.comp, p.t) != 1)
    return "3D Glass works in Tarn's Raytracer only. Switch the comp to it to see the glass.";
  return std::nullopt;
}

// Works in every renderer, on anything that is still a flat picture.
Reason ballScatterFit(const EffectPlace& p) {
  if (auto reason = core::effectPreconditionReason(p)) return reason;
  if (auto reason = core::bendable3DLayerReason(p)) return reason;
  // A layer that is not drawn as a 3D object still has its flat picture and fits at once. The two
  // texts below split the rest: a native 3D kind can never become flat, while an extruded layer
  // can be flattened again.
  if (!isDrawnAs3DObject(p.layer, p.project, p.t, p.comp)) return std::nullopt;
  if (core::isNative3DKind(p.layer.kind))
    return "Ball Scatter breaks a flat picture into balls: a 3D object has none.";
  return "Ball Scatter breaks a flat picture into balls. Set Extrude Depth to 0 to use it.";
}

// A picture effect that needs a picture of the layer's own.
template <const char* kRefusal> Reason ownPictureFit(const EffectPlace& p) {
  if (auto reason = core::effectPreconditionReason(p)) return reason;
  // Asked before the general kind check so that the user reads the text for this effect, passed in
  // as the template argument.
  if (p.layer.adjustment) return kRefusal;
  return core::kindUnavailableReason(p);
}
// A string literal can't be a template argument, so each refusal text is a named constexpr array,
// whose address can be.
constexpr char kDuplicateAdjustment[] = "An adjustment layer has no picture of its own to copy.";
constexpr char kDisplaceAdjustment[] = "An adjustment layer has no picture of its own to bend.";

Reason stopMotionFit(const EffectPlace& p) {
  if (auto reason = core::effectPreconditionReason(p)) return reason;
  if (p.layer.threeD) return "Stop Motion works on 2D layers. Turn 3D off to use it.";
  if (p.layer.adjustment) return "An adjustment layer has no picture of its own to hold.";
  return core::kindUnavailableReason(p);
}

Reason aiMaskFit(const EffectPlace& p) {
  if (auto reason = core::effectPreconditionReason(p)) return reason;
  // A layer without footage gives null, which is tested first because the other conditions read
  // through the pointer. Sound files and SVG drawings are refused with the same text.
  const core::FootageData* f = footageOf(p.project, p.layer);
  if (!f || f->audioOnly || f->path.ends_with(".svg") || f->path.ends_with(".SVG"))
    return "AI Mask finds objects in videos and pictures: use it on a video or image layer.";
  return core::kindUnavailableReason(p);
}

Reason liquidGlassFit(const EffectPlace& p) {
  if (auto reason = core::effectPreconditionReason(p)) return reason;
  // Refused only when all three hold: the layer is 3D, the comp is not in 2.5D, and the layer is
  // not drawn as a 3D object. Every other case goes on to the kind check, which has the last word.
  if (p.layer.threeD && !p.in25D && !isDrawnAs3DObject(p.layer, p.project, p.t, p.comp))
    return "Liquid Glass bends what lies behind the layer: on 3D layers it works with Tarn's 2.5D.";
  return core::kindUnavailableReason(p);
}

// ---- what may be added ----

// One of these a layer at most.
bool hasEffect(const core::Layer& layer, std::string_view effect) {
  for (const core::EffectInstance& e : layer.effects)
    if (e.effect == effect) return true;
  return false;
}

// The limit of one Retime sits here and not in retimeFit, because a fit check that counted
// instances would also turn down the Retime already on the layer.
bool admitsRetime(const core::Project& project, const core::Layer& layer) {
  return hasTimedFootage(project, layer) && !hasEffect(layer, core::kRetimeEffect);
}

bool admitsAutoCut(const core::Project& project, const core::Layer& layer) {
  return project.hasVideo(layer) && !project.isSoundOnly(layer) &&
         !hasEffect(layer, "tarn.autoCut");
}

// Looks at the layer kind alone and sets no limit, so one null can carry several forces. The
// project is unnamed but must stay, as all admits functions share one signature.
bool admitsForce(const core::Project&, const core::Layer& layer) {
  return layer.kind == core::LayerKind::Null;
}

// ---- reactions to parameter changes ----

bool untouchedAxis(const core::Property& p) {
  // A value that is not a double counts as touched. So does a 0 that has a keyframe or an
  // expression, since the user has already worked on that axis.
  const double* d = std::get_if<double>(&p.value);
  return d && *d == 0 && p.keys.empty() && p.expression.empty();
}

// Turning Separate X / Y on starts both axes from the blurriness, unless
// either axis was already set.
std::vector<core::ParamFollowUp> separateBlur(const core::Project& project,
                                              const core::PropertyRef& ref,
                                              const core::Value& value, core::Time) {
  const bool* on = std::get_if<bool>(&value);
  if (!on || !*on) return {};
  const core::PropertyRef x{ref.comp, ref.layer, ref.effect, "blur.amountX"};
  const core::PropertyRef y{ref.comp, ref.layer, ref.effect, "blur.amountY"};
  const core::Property* amount = project.findProperty({ref.comp, ref.layer, ref.effect, "amount"});
  const core::Property* px = project.findProperty(x);
  const core::Property* py = project.findProperty(y);
  // One missing property or one touched axis cancels both copies. With X at 0 and Y at 12, neither
  // axis changes, so the Y setting is not lost.
  if (!amount || !px || !py || !untouchedAxis(*px) || !untouchedAxis(*py)) return {};
  // Hands over the whole amount property and not just its current number, so its keyframes and
  // expression go to both axes.
  return {{x, *amount, std::nullopt}, {y, *amount, std::nullopt}};
}

// Switching between a shadow fixed in the composition and one that moves
// with the layer keeps the shadow where it is on screen.
std::vector<core::ParamFollowUp> shadowLight(const core::Project& project,
                                             const core::PropertyRef& ref, const core::Value& value,
                                             core::Time t) {
  // Maps layer points to composition points. For a layer merely moved by (100, 50), a shadow at
  // (300, 200) in the composition becomes (200, 150) on the layer through the inverse, and
  // switching back gives (300, 200) again.
  const core::Mat3 m = core::layerMatrix2D(project, ref.comp, ref.layer, t);
  const std::int64_t* light = std::get_if<std::int64_t>(&value);
  const bool toLight = light && *light != 0;
  const core::PropertyRef from{ref.comp, ref.layer, ref.effect,
                               toLight ? "realShadow.compPosition" : "realShadow.position"};
  const core::PropertyRef to{ref.comp, ref.layer, ref.effect,
                             toLight ? "realShadow.position" : "realShadow.compPosition"};
  const core::Property* source = project.findProperty(from);
  if (!source) return {};
  // Only the position at time t is read and converted, so the shadow is matched at that moment.
  const core::Value v = source->keyframeValueAt(t);
  const core::Vec2* p = std::get_if<core::Vec2>(&v);
  if (!p) return {};
  // The value is made in place: a moved temporary variant is what g++ 12
  // misreads as uninitialised under the sanitizers.
  std::vector<core::ParamFollowUp> out(1);
  out[0].target = to;
  out[0].value.emplace(toLight ? m.inverse().map(*p) : m.map(*p));
  return out;
}

} // namespace

// Changes the definitions in place, picking at most one branch for each by its match. A definition
// without a branch keeps what it had. Renaming a match in a row table silently drops its rules
// unless the text here changes too.
void addEffectRules(std::vector<core::EffectDef>& defs) {
  for (core::EffectDef& def : defs) {
    const std::string_view id = def.match;
    if (id == core::kRetimeEffect) {
      def.fitCheck = retimeFit;
      def.admits = admitsRetime;
    } else if (id == "tarn.autoCut") {
      def.fitCheck = autoCutFit;
      def.admits = admitsAutoCut;
    } else if (core::isPhysicsForceEffect(id)) {
      def.fitCheck = forceFit;
      def.admits = admitsForce;
    } else if (id == "tarn.aiVoiceover") {
      def.fitCheck = voiceoverFit;
    } else if (id == "tarn.emission3d") {
      def.fitCheck = glowFit;
    } else if (id == "tarn.glass3d") {
      def.fitCheck = glassFit;
    } else if (id == "tarn.ballScatter") {
      def.fitCheck = ballScatterFit;
    } else if (id == "tarn.duplicate") {
      def.fitCheck = ownPictureFit<kDuplicateAdjustment>;
    } else if (id == "tarn.motionDisplace") {
      def.fitCheck = ownPictureFit<kDisplaceAdjustment>;
    } else if (id == "tarn.stopMotion") {
      def.fitCheck = stopMotionFit;
    } else if (id == "tarn.aiMask") {
      def.fitCheck = aiMaskFit;
    } else if (id == "tarn.liquidGlass") {
      def.fitCheck = liquidGlassFit;
    } else if (id == "tarn.gaussianBlur") {
      // Reactions are filed under the key of the parameter that sets them off, so this text must
      // equal the key in the effect's row.
      def.reactions.emplace_back("blur.separate", separateBlur);
    } else if (id == "tarn.realShadow") {
      def.reactions.emplace_back("realShadow.light", shadowLight);
    }
  }
}

} // namespace tarn::effects
