// Split a text layer into one text layer per letter or word, each standing
// where its piece of the text stood.
#include "core/document/document.h"
#include "core/base/property_keys.h"
#include "core/model/text_units.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tarn::core {

namespace {

// Chooses how splitText places the pieces: a flat, unparented transform without keys or
// expressions can be worked out as one fixed point, while other transforms have to stay as they
// are.
bool isPlainTransform(const Layer& l) {
  if (l.threeD || l.parent != 0) return false;
  for (const char* key : {keys::transformAnchorPoint, keys::transformPosition, keys::transformRotation, keys::transformScale})
    if (const Property* p = l.transformProperty(key))
      if (!p->keys.empty() || (p->expressionEnabled && !p->expression.empty())) return false;
  return true;
}

// The fallback also serves when the property exists but holds another kind of value.
Vec2 pointOr(const Layer& l, const char* key, Vec2 fallback) {
  const Property* p = l.transformProperty(key);
  const Vec2* v = p ? std::get_if<Vec2>(&p->value) : nullptr;
  return v ? *v : fallback;
}

} // namespace

// Builds the piece from a duplicate of the layer, then cuts text and styles down to the bytes from
// begin up to, but not including, end. An end past the text is pulled back, whereas a begin past
// it throws.
ObjectId Document::createTextPiece(ObjectId comp, ObjectId layer, const std::string& text, std::size_t begin,
                                   std::size_t end, std::string name) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return 0;
  // Copied before duplicating, since l may not stay valid once layers are added.
  const std::vector<StyleRun> runs = l->charStyles;
  const std::vector<ObjectId> copies = duplicateLayers(comp, {layer});
  if (copies.empty()) return 0;
  const ObjectId n = copies.front();
  if (begin > text.size()) throw std::out_of_range("text piece starts beyond the text");
  end = std::min(end, text.size());
  const PropertyRef source{comp, n, 0, keys::textSource};
  // Animation is switched off before the text is set, so the piece shows the same text at all
  // times.
  setAnimated(source, false, 0);
  setValue(source, Value{text.substr(begin, end - begin)}, 0);
  // Runs that overlap the piece are clipped to it and counted from its start. For the piece 6 to
  // 11, a run 0 to 8 becomes 0 to 2, a run 8 to 20 becomes 2 to 5, and one that ends at 6 is
  // dropped.
  std::vector<StyleRun> cut;
  for (const StyleRun& r : runs)
    if (r.end > begin && r.begin < end)
      cut.push_back(StyleRun{std::max(r.begin, begin) - begin, std::min(r.end, end) - begin, r.style});
  setCharStyles(comp, n, std::move(cut), "Split Text");
  renameLayer(comp, n, std::move(name));
  return n;
}

ObjectId Document::copyTextRange(ObjectId comp, ObjectId layer, const std::string& text, std::size_t begin,
                                 std::size_t end, std::string name) {
  return createTextPiece(comp, layer, text, begin, end, std::move(name));
}

std::vector<ObjectId> Document::splitText(ObjectId comp, const std::vector<ObjectId>& layers, bool letters) {
  // Layers with fewer than two units are sorted out before the undo group opens, so a call with
  // nothing to split returns early.
  std::vector<ObjectId> kept;
  for (ObjectId id : layers)
    if (const Layer* l = project.findLayer(comp, id); l && splitUnitCount(*l, letters) > 1) kept.push_back(id);
  if (kept.empty()) return {};
  UndoGroup g(*this, letters ? "Split into Letters" : "Split into Words");
  std::vector<ObjectId> result;
  for (ObjectId id : kept) {
    const Layer* found = project.findLayer(comp, id);
    if (!found) continue;
    const Layer split = *found;
    // The text and style at the in point stand for the whole layer, even if its source text is
    // animated.
    const TextStyle style = textStyleAt(split, split.in);
    const std::string& text = style.text;
    const bool plain = isPlainTransform(split);
    const Vec2 anchor = pointOr(split, keys::transformAnchorPoint, {0, 0});
    const Vec2 position = pointOr(split, keys::transformPosition, {0, 0});
    const Vec2 scale = pointOr(split, keys::transformScale, {100, 100});
    double rotation = 0;
    if (const Property* r = split.transformProperty(keys::transformRotation))
      if (const double* v = std::get_if<double>(&r->value)) rotation = *v;
    const double a = rotation * std::numbers::pi / 180.0;

    bool madeAny = false;
    for (const auto& [begin, end] : textUnitRanges(text, letters)) {
      // p is the unit's point in the full layout; q below is the matching point in the piece's own
      // layout. Both branches place the piece so that q shows where p did.
      const std::optional<Vec2> p = textUnitPoint(project, split, style, begin, end);
      if (!p) continue;
      const std::string piece = text.substr(begin, end - begin);
      const ObjectId n = copyTextRange(comp, id, text, begin, end, split.name + " " + piece);
      if (n == 0) continue;
      madeAny = true;
      const Layer& made = *project.findLayer(comp, n);
      const TextStyle own = textStyleAt(made, made.in);
      const std::optional<Vec2> q = textUnitPoint(project, made, own, 0, own.text.size());
      if (!q) continue;
      const PropertyRef anchorRef{comp, n, 0, keys::transformAnchorPoint};
      if (plain) {
        // The offset from the anchor is scaled, then rotated, to find where p stood in the
        // composition. With anchor (0, 0), position (100, 100), scale 200 and p at (10, 5), d is
        // (20, 10): the piece goes to (120, 110), or to (90, 120) with a rotation of 90. The
        // anchor moves to q to match.
        const Vec2 d{(p->x - anchor.x) * scale.x / 100, (p->y - anchor.y) * scale.y / 100};
        const Vec2 moved{position.x + d.x * std::cos(a) - d.y * std::sin(a),
                         position.y + d.x * std::sin(a) + d.y * std::cos(a)};
        setValue(anchorRef, Value{*q}, 0);
        setValue(PropertyRef{comp, n, 0, keys::transformPosition}, Value{moved}, 0);
      } else {
        // The rest of the transform may be animated, parented or 3D, so only the anchor makes up
        // the difference. With p at (50, 0) and q at (10, 0), an anchor of (0, 0) becomes (-40,
        // 0), which puts q 50 away from it, just as p was.
        const Vec2 d{p->x - q->x, p->y - q->y};
        const Property* ap = project.findProperty(anchorRef);
        if (ap && !ap->keys.empty()) {
          std::vector<Keyframe> keys = ap->keys;
          // The keys shift by the same amount, so the anchor's own movement is kept.
          for (Keyframe& k : keys)
            if (Vec2* v = std::get_if<Vec2>(&k.v)) *v = Vec2{v->x - d.x, v->y - d.y};
          setKeyframes(anchorRef, std::move(keys), 0);
        } else {
          setValue(anchorRef, Value{Vec2{anchor.x - d.x, anchor.y - d.y}}, 0);
        }
      }
      result.push_back(n);
    }
    // A layout without glyphs made no piece: the text stays as it was.
    if (madeAny) removeLayer(comp, id);
  }
  return result;
}

} // namespace tarn::core
