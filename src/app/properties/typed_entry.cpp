/*
 * Turns text typed into a value box into writes on the document. commitTypedText drives the path:
 * a text property takes the string as it stands, anything else passes through parseTypedNumber.
 * Each target from editTargets then converts the number into its own stored units, and
 * applyComponent merges it into the value the property has at that time. The frames for this
 * conversion are the ones componentText shows fractions of, so both sides have to agree on them.
 * No state is kept between calls; properties are looked up through the PanelContext.
 */
#include "app/properties/typed_entry.h"

#include "app/properties/value_text.h"
#include "app/state/panel_context.h"
#include "core/model/modifier_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarn::app {
namespace {

// These are the characters isspace accepts in the C locale, spelled out so that the answer doesn't
// follow the process locale and a negative char is no problem.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A size and the switch that links its two sides. Both sit on the same effect, so a partner is
// reached by swapping the match alone.
struct LinkPair {
  std::string_view size, linked;
};
constexpr LinkPair kLinkPairs[] = {{"rectMask.size", "rectMask.sizeLinked"},
                                   {"circleMask.size", "circleMask.sizeLinked"},
                                   {"grid.size", "grid.sizeLinked"}};

} // namespace

std::optional<double> parseTypedNumber(std::string_view text) {
  std::string s(text);
  // A comma is a decimal mark here, not a thousands mark: "1,5" reads as 1.5 and "1,234.5" as
  // 1.234, because reading stops at the second dot.
  std::replace(s.begin(), s.end(), ',', '.');
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i]))
    ++i;
  bool negative = false;
  // from_chars takes neither blanks nor "+", so both are consumed by hand. It does take "-", which
  // is why a second sign has to be refused before the call: "+-5" would otherwise read as -5.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // A second sign is no number, as with strtod.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) return std::nullopt;
  double v = 0;
  const auto res = std::from_chars(s.data() + i, s.data() + s.size(), v);
  // from_chars reads "inf" and "nan" without an error, so only the isfinite test stops them;
  // "1e999" already fails as out of range.
  if (res.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

std::string withoutUnit(std::string text) {
  // Peeling from the back also removes a multi-byte "°", as none of its bytes is a digit or a dot.
  // Text with neither, such as "On", ends up empty.
  while (!text.empty() && !isDigit(text.back()) && text.back() != '.')
    text.pop_back();
  return text;
}

core::Value withComponent(std::string_view key, const core::Value& value, int component, double v) {
  core::Value out = value;
  if (auto* p = std::get_if<core::Vec2>(&out)) {
    if (key == "transform.scale") {
      // The scale has a single box for both axes: typing 60 over {50, 80} gives {60, 60}.
      p->x = p->y = v;
    } else if (component == 0) {
      p->x = v;
    } else {
      p->y = v;
    }
  } else if (auto* d = std::get_if<double>(&out)) {
    *d = v;
  } else if (auto* path = std::get_if<core::Path>(&out)) {
    // Component 0 stands for the whole path; coordinates count from 1 in threes. Component 5 is
    // vertex (5-1)/3 = 1 and coordinate 4 % 3 = 1, its y. A vertex past the end leaves the path as
    // it was.
    if (component >= 1) {
      const auto vertex = static_cast<std::size_t>((component - 1) / 3);
      if (vertex < path->vertices.size()) {
        core::PathVertex& pv = path->vertices[vertex];
        double* coordinate[] = {&pv.x, &pv.y, &pv.z};
        *coordinate[(component - 1) % 3] = v;
      }
    }
  }
  return out;
}

std::optional<core::PropertyRef> sizeLinkPartner(const PanelContext& ctx,
                                                 const core::PropertyRef& ref) {
  if (ref.effect == 0) return std::nullopt;
  for (const LinkPair& pair : kLinkPairs) {
    if (ref.match != pair.size) continue;
    core::PropertyRef partner = ref;
    partner.match = std::string(pair.linked);
    // isSizeLinked dereferences the partner's property without a null check and relies on this
    // lookup.
    if (!ctx.doc().project.findProperty(partner)) return std::nullopt;
    return partner;
  }
  return std::nullopt;
}

bool isSizeLinked(const PanelContext& ctx, const core::PropertyRef& ref, core::Time t) {
  const auto partner = sizeLinkPartner(ctx, ref);
  if (!partner) return false;
  const core::Property* p = ctx.doc().project.findProperty(*partner);
  const core::Value v = p->keyframeValueAt(t);
  const auto* on = std::get_if<bool>(&v);
  return on && *on;
}

core::Value applyComponent(const PanelContext& ctx, const core::PropertyRef& ref,
                           const core::Property& property, core::Time t, int component, double v,
                           std::optional<core::Vec2> linkFrame) {
  const core::Value base = property.keyframeValueAt(t);
  core::Value result = withComponent(ref.match, base, component, v);
  const auto* point = std::get_if<core::Vec2>(&base);
  // Only a point whose switch is on at t goes further; every other value keeps the plain
  // one-component result.
  if (!point || !isSizeLinked(ctx, ref, t)) return result;
  const core::Vec2 old = linkFrame.value_or(*point);
  const double a = component == 0 ? old.x : old.y;
  const double otherOld = component == 0 ? old.y : old.x;
  // Example: {200, 100} with 300 typed for x gives 300 / 200 * 100 = 150, so {300, 150}. A side
  // near zero has no ratio to keep, so both sides take v.
  const double other = std::abs(a) > 1e-9 ? v / a * otherOld : v;
  return component == 0 ? core::Vec2{v, other} : core::Vec2{other, v};
}

std::vector<core::PropertyRef> editTargets(const PanelContext& ctx, const core::PropertyRef& ref) {
  std::vector<core::PropertyRef> out;
  if (ref.effect != 0 || ref.comp != ctx.activeComp() ||
      ctx.selection().layerSelection().size() < 2)
    return out;
  const auto& selection = ctx.selection().layerSelection();
  if (std::find(selection.begin(), selection.end(), ref.layer) == selection.end()) return out;
  const core::Property* own = ctx.doc().project.findProperty(ref);
  if (!own) return out;
  for (core::ObjectId layer : selection) {
    if (layer == ref.layer) continue;
    core::PropertyRef other = ref;
    other.layer = layer;
    const core::Property* p = ctx.doc().project.findProperty(other);
    // Comparing the variant index keeps a value of one kind from being written over a property
    // that holds another.
    if (p && p->value.index() == own->value.index()) out.push_back(std::move(other));
  }
  return out;
}

core::SliderRange editRange(const PanelContext& ctx, const core::PropertyRef& ref) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p) return {};
  // A modifier setting's key also carries the match of the property it modifies. If that host
  // isn't found, the setting's own range applies.
  if (const auto mk = core::parseModifierParamKey(ref.match)) {
    core::PropertyRef owner = ref;
    owner.match = mk->match;
    if (const core::Property* host = ctx.doc().project.findProperty(owner))
      return core::sliderRange(*p, *host);
  }
  return core::propertySliderRange(*p);
}

bool commitTypedText(const PanelContext& ctx, const core::PropertyRef& ref, int component,
                     const std::string& text, core::Time t) {
  const core::Property* property = ctx.doc().project.findProperty(ref);
  if (!property) return false;
  const std::string name = property->name.str();
  if (std::holds_alternative<std::string>(property->value)) {
    // Read before the write, because the rename below compares the layer's name with the text it
    // had until now.
    const core::Value oldValue = property->keyframeValueAt(t);
    const std::string old = std::holds_alternative<std::string>(oldValue)
                                ? std::get<std::string>(oldValue)
                                : std::string();
    core::Document::UndoGroup group(ctx.doc(), "Edit " + name);
    bool changed = ctx.doc().setValue(ref, text, t);
    const core::Layer* layer = ctx.doc().project.findLayer(ref.comp, ref.layer);
    // A layer named "Title" that shows "Title" is renamed along with its text; one named by hand
    // keeps its name, and empty text never renames.
    if (ref.match == "text.source" && layer && layer->name == old && !text.empty())
      changed = ctx.doc().renameLayer(ref.comp, ref.layer, text) || changed;
    return changed;
  }
  const std::optional<double> v = parseTypedNumber(text);
  if (!v) return false;
  std::vector<core::PropertyRef> targets{ref};
  for (core::PropertyRef& other : editTargets(ctx, ref))
    targets.push_back(std::move(other));
  core::Document::UndoGroup group(ctx.doc(), "Change " + name);
  bool changed = false;
  for (const core::PropertyRef& target : targets) {
    const core::Property* p = ctx.doc().project.findProperty(target);
    if (!p) continue;
    // Every target starts again from the typed number, since the same fraction means different
    // pixels on layers of different size: 0.5 of a width of 200 is 100, of 400 it is 200.
    double l = *v;
    const auto* point = std::get_if<core::Vec2>(&p->value);
    if (const auto frame = pointSpaceFrame(ctx, target, *p)) {
      l = fromFraction(*frame, component, *v);
    } else if (const auto size = point ? maskSizeFrame(ctx, target) : std::nullopt) {
      l = *v * (component == 0 ? size->x : size->y);
    } else if (editRange(ctx, target).integer) {
      l = std::round(*v);
    }
    // A finite number can still overflow in the conversion, as 1e308 times a width of 1920 does;
    // that target is skipped.
    if (!std::isfinite(l)) continue;
    // setValue stands left of the ||, so a target is written even when an earlier one has already
    // changed.
    changed =
        ctx.doc().setValue(target, applyComponent(ctx, target, *p, t, component, l), t) || changed;
  }
  return changed;
}

} // namespace tarn::app
