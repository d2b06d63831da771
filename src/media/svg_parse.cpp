// The SVG reader: the document's shapes, their paints and transforms,
// flattened into cubic paths in pixels at 96 dpi.
#include "media/svg.h"

#include "gfx/path_data.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>
#include <string_view>

namespace tarn::media {

namespace {

// Element nesting deeper than this is not drawn.
constexpr int kMaxDepth = 128;
// Gradients may inherit through href chains at most this long.
constexpr int kMaxHrefChain = 8;

// An affine map in the order of SVG's matrix(a b c d e f): x' = m[0]·x + m[2]·y + m[4] and y' =
// m[1]·x + m[3]·y + m[5]. The default is the identity, so products can start from it.
struct Xform {
  float m[6] = {1, 0, 0, 1, 0, 0};

  // This transform applied after `inner`.
  Xform operator*(const Xform& inner) const {
    const float* a = m;
    const float* b = inner.m;
    return {{a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3],
             a[1] * b[2] + a[3] * b[3], a[0] * b[4] + a[2] * b[5] + a[4],
             a[1] * b[4] + a[3] * b[5] + a[5]}};
  }
  void apply(float& x, float& y) const {
    // Held in a local because the line for y still needs the old x.
    const float nx = m[0] * x + m[2] * y + m[4];
    y = m[1] * x + m[3] * y + m[5];
    x = nx;
  }
  // The square root of the area scale, one number for stroke widths and dashes under an uneven
  // stretch: scale(2, 8) gives 4. Mirroring makes the determinant negative, hence the fabs.
  float meanScale() const { return std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2])); }
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// A length with its unit; percentages are of `reference`.
float parseLength(std::string_view text, float reference, float fallback = 0) {
  text = trim(text);
  auto number = gfx::takeSvgNumber(text);
  // The fallback stands in only when there is no number at all; a number with an unknown unit is
  // taken as pixels by the last line.
  if (!number) return fallback;
  const std::string_view unit = trim(text);
  const float v = *number;
  if (unit.empty() || unit == "px") return v;
  // 10pt is 10 · 96 / 72 = 13.33 pixels. Further down, em and ex count as a fixed 16 and 8 pixels,
  // whatever font the document sets.
  if (unit == "pt") return v * 96.0f / 72.0f;
  if (unit == "pc") return v * 16.0f;
  if (unit == "mm") return v * 96.0f / 25.4f;
  if (unit == "cm") return v * 96.0f / 2.54f;
  if (unit == "in") return v * 96.0f;
  if (unit == "em") return v * 16.0f;
  if (unit == "ex") return v * 8.0f;
  if (unit == "%") return v / 100.0f * reference;
  return v;
}

// A fraction of an object's box: "50%" or "0.5".
float parseFraction(std::string_view text, float fallback) {
  text = trim(text);
  auto number = gfx::takeSvgNumber(text);
  if (!number) return fallback;
  // The result is not held to 0 … 1, since gradient coordinates may lie outside the box; callers
  // that need the range clamp it themselves.
  return trim(text) == "%" ? *number / 100.0f : *number;
}

struct NamedColor {
  const char* name;
  std::uint32_t rgb;
};
constexpr NamedColor kNamedColors[] = {
    {"black", 0x000000},     {"silver", 0xc0c0c0},    {"gray", 0x808080},
    {"grey", 0x808080},      {"white", 0xffffff},     {"maroon", 0x800000},
    {"red", 0xff0000},       {"purple", 0x800080},    {"fuchsia", 0xff00ff},
    {"magenta", 0xff00ff},   {"green", 0x008000},     {"lime", 0x00ff00},
    {"olive", 0x808000},     {"yellow", 0xffff00},    {"navy", 0x000080},
    {"blue", 0x0000ff},      {"teal", 0x008080},      {"aqua", 0x00ffff},
    {"cyan", 0x00ffff},      {"orange", 0xffa500},    {"pink", 0xffc0cb},
    {"brown", 0xa52a2a},     {"gold", 0xffd700},      {"darkgray", 0xa9a9a9},
    {"darkgrey", 0xa9a9a9},  {"lightgray", 0xd3d3d3}, {"lightgrey", 0xd3d3d3},
    {"indigo", 0x4b0082},    {"violet", 0xee82ee},    {"coral", 0xff7f50},
    {"salmon", 0xfa8072},    {"tomato", 0xff6347},    {"crimson", 0xdc143c},
    {"skyblue", 0x87ceeb},   {"steelblue", 0x4682b4}, {"darkblue", 0x00008b},
    {"darkgreen", 0x006400}, {"darkred", 0x8b0000},   {"beige", 0xf5f5dc},
    {"khaki", 0xf0e68c},
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An RGB colour (0xRRGGBB) or none when the text is not one.
std::optional<std::uint32_t> parseColor(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
    std::uint32_t v = 0;
    for (char c : text) {
      int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    // The length is checked after the loop: digits past the eighth have been shifted out of v by
    // then, but such a text is refused here whatever v holds.
    if (text.size() == 6) return v;
    // Each digit is doubled by the factor 0x11: "#f80" reads as 0xf80 and becomes 0xff8800.
    if (text.size() == 3)
      return ((v >> 8 & 0xf) * 0x11) << 16 | ((v >> 4 & 0xf) * 0x11) << 8 | (v & 0xf) * 0x11;
    return std::nullopt;
  }
  if (text.substr(0, 4) == "rgb(") {
    text.remove_prefix(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
      // Commas between the channels are left to takeSvgNumber; this loop itself steps over nothing
      // but spaces and a percent sign.
      auto n = gfx::takeSvgNumber(text);
      if (!n) return std::nullopt;
      float channel = *n;
      text = trim(text);
      if (!text.empty() && text.front() == '%') {
        // A percentage is of 255, and each channel carries its own unit: "rgb(100%, 50%, 0%)"
        // gives 255, 127.5 rounded to 128, and 0, so 0xff8000.
        channel = channel * 255.0f / 100.0f;
        text.remove_prefix(1);
      }
      v = (v << 8) | static_cast<std::uint32_t>(std::clamp(std::lround(channel), 0L, 255L));
    }
    return v;
  }
  // The table holds lower-case names, so "Red" and "RED" match only through this copy.
  std::string lower(text);
  for (auto& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& named : kNamedColors)
    if (lower == named.name) return named.rgb;
  return std::nullopt;
}

// Multiplies the listed transforms from left to right, so the rightmost one acts on a point first:
// "translate(10) scale(2)" takes x = 3 to 6 and then to 16. An unknown name or too few numbers
// counts as the identity; a missing bracket ends the list and keeps what was read before it.
Xform parseTransform(std::string_view text) {
  Xform result;
  for (;;) {
    text = trim(text);
    while (!text.empty() && (text.front() == ',' || isSpace(text.front())))
      text.remove_prefix(1);
    const auto open = text.find('(');
    if (open == std::string_view::npos) break;
    const auto close = text.find(')', open);
    if (close == std::string_view::npos) break;
    const std::string_view name = trim(text.substr(0, open));
    std::string_view args = text.substr(open + 1, close - open - 1);
    // Moves on to the next entry now; `args` is a view of the same characters and stays valid.
    text.remove_prefix(close + 1);
    float a[6] = {};
    int n = 0;
    while (n < 6) {
      auto v = gfx::takeSvgNumber(args);
      if (!v) break;
      a[n++] = *v;
    }
    Xform t;
    if (name == "matrix" && n == 6) {
      std::copy(a, a + 6, t.m);
    } else if (name == "translate" && n >= 1) {
      t.m[4] = a[0];
      t.m[5] = n > 1 ? a[1] : 0;
    } else if (name == "scale" && n >= 1) {
      t.m[0] = a[0];
      t.m[3] = n > 1 ? a[1] : a[0];
    } else if (name == "rotate" && n >= 1) {
      const float r = a[0] * std::numbers::pi_v<float> / 180.0f;
      Xform rot{{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0}};
      // Turns about (a[1], a[2]) by moving that point to the origin, turning and moving back:
      // rotate(90, 10, 0) leaves (10, 0) alone and takes (20, 0) to (10, 10). With two numbers the
      // second is ignored.
      if (n >= 3) {
        Xform to{{1, 0, 0, 1, a[1], a[2]}};
        Xform back{{1, 0, 0, 1, -a[1], -a[2]}};
        t = to * rot * back;
      } else {
        t = rot;
      }
    } else if (name == "skewX" && n >= 1) {
      t.m[2] = std::tan(a[0] * std::numbers::pi_v<float> / 180.0f);
    } else if (name == "skewY" && n >= 1) {
      t.m[1] = std::tan(a[0] * std::numbers::pi_v<float> / 180.0f);
    }
    result = result * t;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Path building

class PathBuilder {
public:
  // Stores the subpath before it, which stays open unless close() ended it, then remembers the new
  // start for close() to return to.
  void moveTo(float x, float y) {
    finish();
    current_.points = {x, y};
    startX_ = lastX_ = x;
    startY_ = lastY_ = y;
  }
  void lineTo(float x, float y) {
    ensureStarted();
    // The controls sit at one and two thirds of the way, which keeps the cubic straight and evenly
    // paced: (0, 0) to (9, 3) has controls (3, 1) and (6, 2).
    const float dx = x - lastX_, dy = y - lastY_;
    cubicTo(lastX_ + dx / 3, lastY_ + dy / 3, x - dx / 3, y - dy / 3, x, y);
  }
  void cubicTo(float x1, float y1, float x2, float y2, float x, float y) {
    ensureStarted();
    current_.points.insert(current_.points.end(), {x1, y1, x2, y2, x, y});
    lastX_ = x;
    lastY_ = y;
  }
  void close() {
    // With no subpath under way there is nothing to close, as after a second close in a row or for
    // a polygon without points.
    if (current_.points.empty()) return;
    // The closing edge becomes a real segment, unless the pen is back at the start already, where
    // it would have no length.
    if (lastX_ != startX_ || lastY_ != startY_) lineTo(startX_, startY_);
    current_.closed = true;
    finish();
    // The pen returns to the start, so drawing that goes on without a move begins a new subpath
    // there.
    lastX_ = startX_;
    lastY_ = startY_;
  }
  float lastX() const { return lastX_; }
  float lastY() const { return lastY_; }
  std::vector<SvgPath> take() {
    // Flushes the subpath still being built, which would be lost otherwise. The stored paths are
    // moved out, so a builder is good for one call.
    finish();
    return std::move(paths_);
  }

private:
  void ensureStarted() {
    // Drawing without a move starts at the pen's last position: the start point after a close, (0,
    // 0) in a new builder.
    if (current_.points.empty()) current_.points = {lastX_, lastY_};
  }
  void finish() {
    // Eight floats are a start point and one cubic (2 + 6), the least that can be drawn; a move
    // with nothing after it is dropped.
    if (current_.points.size() >= 8) paths_.push_back(std::move(current_));
    // Resets the closed flag together with the points, so the next subpath starts out open.
    current_ = {};
  }
  std::vector<SvgPath> paths_;
  SvgPath current_;
  float startX_ = 0, startY_ = 0, lastX_ = 0, lastY_ = 0;
};

// Four quarter arcs from the rightmost point, each a cubic whose controls lie k radii along the
// tangents: for a radius of 100 they are 55.2 away from the arc's ends.
void ellipseInto(PathBuilder& b, float cx, float cy, float rx, float ry) {
  constexpr float k = 0.5522847f;
  b.moveTo(cx + rx, cy);
  b.cubicTo(cx + rx, cy + ry * k, cx + rx * k, cy + ry, cx, cy + ry);
  b.cubicTo(cx - rx * k, cy + ry, cx - rx, cy + ry * k, cx - rx, cy);
  b.cubicTo(cx - rx, cy - ry * k, cx - rx * k, cy - ry, cx, cy - ry);
  b.cubicTo(cx + rx * k, cy - ry, cx + rx, cy - ry * k, cx + rx, cy);
  b.close();
}

// Path data is read by the 2D library's reader; the drawing keeps its own
// cubic form, so lines and quadratics are raised to cubics here.
void pathDataInto(PathBuilder& b, std::string_view d) {
  gfx::Path path;
  gfx::parsePathData(d, path); // what came before an error is drawn
  const auto& points = path.points();
  // `at` walks the point list in step with the verbs: a move or line takes one point, a quadratic
  // two, a cubic three and a close none. Each case must take exactly its share or every later verb
  // reads the wrong points.
  std::size_t at = 0;
  gfx::Point last{};
  for (const gfx::PathVerb verb : path.verbs()) {
    switch (verb) {
    case gfx::PathVerb::Move:
      last = points[at++];
      b.moveTo(last.x, last.y);
      break;
    case gfx::PathVerb::Line:
      last = points[at++];
      b.lineTo(last.x, last.y);
      break;
    case gfx::PathVerb::Quad: {
      const gfx::Point q = points[at], p = points[at + 1];
      at += 2;
      // Each control goes two thirds of the way from its end to the quadratic's control, which
      // keeps the curve exact: (0, 0), (3, 3), (6, 0) gets controls (2, 2) and (4, 2).
      b.cubicTo(last.x + 2.0f / 3 * (q.x - last.x), last.y + 2.0f / 3 * (q.y - last.y),
                p.x + 2.0f / 3 * (q.x - p.x), p.y + 2.0f / 3 * (q.y - p.y), p.x, p.y);
      last = p;
      break;
    }
    case gfx::PathVerb::Cubic: {
      const gfx::Point c1 = points[at], c2 = points[at + 1], p = points[at + 2];
      at += 3;
      b.cubicTo(c1.x, c1.y, c2.x, c2.y, p.x, p.y);
      last = p;
      break;
    }
    case gfx::PathVerb::Close:
      b.close();
      // The pen is back at the subpath's start, and a quadratic that follows without a move
      // computes its first control from `last`.
      last = {b.lastX(), b.lastY()};
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Styles

struct PaintSpec {
  // Inherit also stands for a value that could not be read; applyProperty then keeps the paint the
  // style already has.
  enum Kind { Inherit, None, Color, Url } kind = Inherit;
  std::uint32_t rgb = 0;
  std::string id;
};

PaintSpec parsePaint(std::string_view text) {
  text = trim(text);
  PaintSpec p;
  if (text == "none") {
    p.kind = PaintSpec::None;
  } else if (text.substr(0, 4) == "url(") {
    auto hash = text.find('#');
    auto close = text.find(')');
    // The order check keeps the length below from wrapping around when the bracket comes before
    // the hash. Text after the bracket is ignored, so "url(#a) red" names only "a".
    if (hash != std::string_view::npos && close != std::string_view::npos && hash < close) {
      p.kind = PaintSpec::Url;
      p.id = std::string(text.substr(hash + 1, close - hash - 1));
    }
  } else if (auto c = parseColor(text)) {
    p.kind = PaintSpec::Color;
    p.rgb = *c;
  }
  return p;
}

// The properties in force at one element. walk copies it for each child and applies the child's
// own declarations to the copy, so siblings do not affect each other. The defaults are a black
// fill and no stroke.
struct Style {
  Xform xform;
  PaintSpec fill{PaintSpec::Color, 0, {}};
  PaintSpec stroke{PaintSpec::None, 0, {}};
  float fillOpacity = 1, strokeOpacity = 1;
  float opacity = 1;    // the element's and its groups', multiplied
  float ownOpacity = 1; // the element's own, set by the last declaration
  float strokeWidth = 1, miterLimit = 4, dashOffset = 0;
  std::vector<float> dashes;
  int lineJoin = 0, lineCap = 0, fillRule = 0;
  bool visible = true;
  bool displayed = true;
};

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

void applyProperty(Style& s, std::string_view name, std::string_view value, float reference) {
  value = trim(value);
  if (name == "fill") {
    PaintSpec p = parsePaint(value);
    if (p.kind != PaintSpec::Inherit) s.fill = p;
  } else if (name == "stroke") {
    PaintSpec p = parsePaint(value);
    if (p.kind != PaintSpec::Inherit) s.stroke = p;
  } else if (name == "fill-opacity") {
    s.fillOpacity = clamp01(parseFraction(value, 1));
  } else if (name == "stroke-opacity") {
    s.strokeOpacity = clamp01(parseFraction(value, 1));
  } else if (name == "opacity") {
    // Kept apart from `opacity`, so that a later declaration replaces an earlier one on the same
    // element instead of multiplying with it.
    s.ownOpacity = clamp01(parseFraction(value, 1));
  } else if (name == "stroke-width") {
    s.strokeWidth = std::max(0.0f, parseLength(value, reference, 1));
  } else if (name == "stroke-miterlimit") {
    // The limit is a plain ratio held to at least 1; text without a number gives 4.
    s.miterLimit = std::max(1.0f, parseLength(value, 1, 4));
  } else if (name == "stroke-dashoffset") {
    s.dashOffset = parseLength(value, reference);
  } else if (name == "stroke-dasharray") {
    // A new list replaces the inherited one. "none" leaves it empty, and negative lengths lose
    // their sign.
    s.dashes.clear();
    if (value != "none") {
      while (auto v = gfx::takeSvgNumber(value))
        s.dashes.push_back(std::fabs(*v));
    }
  } else if (name == "stroke-linejoin") {
    s.lineJoin = value == "round" ? 1 : value == "bevel" ? 2 : 0;
  } else if (name == "stroke-linecap") {
    s.lineCap = value == "round" ? 1 : value == "square" ? 2 : 0;
  } else if (name == "fill-rule") {
    s.fillRule = value == "evenodd" ? 1 : 0;
  } else if (name == "display") {
    if (value == "none") s.displayed = false;
  } else if (name == "visibility") {
    // Hidden elements are still walked, so a child inside a hidden group can show itself again
    // with "visible".
    s.visible = value == "visible";
  }
}

void applyStyleAttributes(Style& s, const pugi::xml_node& node, float reference) {
  for (const auto& attribute : node.attributes()) {
    std::string_view name = attribute.name();
    // The element's transform goes on the inner side: its points pass through it first and through
    // those of its groups afterwards.
    if (name == "transform")
      s.xform = s.xform * parseTransform(attribute.value());
    else if (name != "style")
      applyProperty(s, name, attribute.value(), reference);
  }
  // The style attribute overrides presentation attributes.
  std::string_view style = node.attribute("style").value();
  while (!style.empty()) {
    auto end = style.find(';');
    std::string_view item = style.substr(0, end);
    auto colon = item.find(':');
    if (colon != std::string_view::npos)
      applyProperty(s, trim(item.substr(0, colon)), item.substr(colon + 1), reference);
    // Must come before the remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    style.remove_prefix(end + 1);
  }
  // Folded in once all declarations are read: in a group at 0.5, an element with opacity="0.5" and
  // style="opacity:0.8" ends at 0.5 · 0.8 = 0.4. The reset keeps children from multiplying the
  // same value in again.
  s.opacity *= s.ownOpacity;
  s.ownOpacity = 1;
}

// ---------------------------------------------------------------------------
// The document

class Parser {
public:
  explicit Parser(SvgImage& image) : image_(image) {}

  // The order matters: gradients are gathered first because a shape may name one defined after it,
  // the reference sizes must stand before lengths are read, and the fit comes last because it may
  // need the bounds of all the shapes.
  void run(const pugi::xml_node& root) {
    collectGradients(root, 0);
    viewBox_ = readViewBox(root);
    // Percentages inside the drawing are of the view box; without one they are of the root's size,
    // or of 100 where that is missing too.
    referenceWidth_ =
        viewBox_ ? viewBox_->at(2) : parseLength(root.attribute("width").value(), 100, 100);
    referenceHeight_ =
        viewBox_ ? viewBox_->at(3) : parseLength(root.attribute("height").value(), 100, 100);
    Style style;
    applyStyleAttributes(style, root, reference());
    style.xform = Xform{}; // the root's own transform is not part of SVG 1.1
    walk(root, style, 0);
    fitToViewport(root);
  }

private:
  float reference() const {
    // The base for percentages that belong to neither axis, such as a circle's radius: the
    // diagonal over the square root of two. 300 × 400 gives 353.6, and a square gives its side.
    return std::sqrt((referenceWidth_ * referenceWidth_ + referenceHeight_ * referenceHeight_) /
                     2.0f);
  }

  static std::optional<std::array<float, 4>> readViewBox(const pugi::xml_node& root) {
    std::string_view text = root.attribute("viewBox").value();
    std::array<float, 4> v{};
    for (auto& x : v) {
      auto n = gfx::takeSvgNumber(text);
      if (!n) return std::nullopt;
      x = *n;
    }
    // A view box without a positive size is treated as absent, as is one with fewer than four
    // numbers, so later code can divide by its sides.
    if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
    return v;
  }

  void collectGradients(const pugi::xml_node& node, int depth) {
    if (depth > kMaxDepth) return;
    for (const auto& child : node.children()) {
      std::string_view name = child.name();
      // emplace keeps the first gradient where two share an id. Unlike walk, this search enters
      // every element, since gradients often sit inside defs.
      if ((name == "linearGradient" || name == "radialGradient") && child.attribute("id"))
        gradients_.emplace(child.attribute("id").value(), child);
      collectGradients(child, depth + 1);
    }
  }

  void walk(const pugi::xml_node& node, const Style& inherited, int depth) {
    if (depth > kMaxDepth) return;
    for (const auto& child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      std::string_view name = child.name();
      // These hold definitions or descriptions and do not draw where they stand; their children
      // are passed over with them.
      if (name == "defs" || name == "linearGradient" || name == "radialGradient" ||
          name == "symbol" || name == "mask" || name == "pattern" || name == "marker" ||
          name == "clipPath" || name == "style" || name == "title" || name == "desc" ||
          name == "metadata")
        continue;
      Style style = inherited;
      style.displayed = true;
      applyStyleAttributes(style, child, reference());
      // Drops the element with all its descendants, unlike visibility, which only blanks paints.
      if (!style.displayed) continue;
      if (name == "g" || name == "a" || name == "switch") {
        walk(child, style, depth + 1);
      } else if (name == "svg") {
        // Nested documents draw at their position; their own viewport is not clipped.
        Xform at{{1, 0, 0, 1, parseLength(child.attribute("x").value(), referenceWidth_),
                  parseLength(child.attribute("y").value(), referenceHeight_)}};
        // The offset is applied before the element's transform, so it is measured in the element's
        // own units and scales with it.
        style.xform = style.xform * at;
        walk(child, style, depth + 1);
      } else {
        shape(child, name, style);
      }
    }
  }

  // Builds the element's path in its own coordinates, measures it there, then moves it to drawing
  // space and resolves the paints. What is left after walk's transforms is only the fit to the
  // viewport, done later for every shape.
  void shape(const pugi::xml_node& node, std::string_view name, const Style& style) {
    auto len = [&](const char* attribute, float reference) {
      return parseLength(node.attribute(attribute).value(), reference);
    };
    const float w = referenceWidth_, h = referenceHeight_, r = reference();
    PathBuilder b;
    if (name == "path") {
      pathDataInto(b, node.attribute("d").value());
    } else if (name == "rect") {
      const float x = len("x", w), y = len("y", h), rw = len("width", w), rh = len("height", h);
      if (rw <= 0 || rh <= 0) return;
      float rx = len("rx", w), ry = len("ry", h);
      // One radius given alone serves for both axes; with neither, both stay 0 and the corners are
      // square.
      if (!node.attribute("rx")) rx = ry;
      if (!node.attribute("ry")) ry = rx;
      // Clamped after the copy, each to half its own side, so the arcs cannot overlap: rx="20"
      // alone on a 100 × 30 rectangle gives 20 and 15.
      rx = std::clamp(rx, 0.0f, rw / 2);
      ry = std::clamp(ry, 0.0f, rh / 2);
      if (rx <= 0 || ry <= 0) {
        b.moveTo(x, y);
        b.lineTo(x + rw, y);
        b.lineTo(x + rw, y + rh);
        b.lineTo(x, y + rh);
        b.close();
      } else {
        // Measured from the corner rather than from the arc's end, hence 1 minus ellipseInto's
        // factor: with a radius of 10 the controls lie 4.48 from the corner.
        constexpr float k = 1 - 0.5522847f;
        b.moveTo(x + rx, y);
        b.lineTo(x + rw - rx, y);
        b.cubicTo(x + rw - rx * k, y, x + rw, y + ry * k, x + rw, y + ry);
        b.lineTo(x + rw, y + rh - ry);
        b.cubicTo(x + rw, y + rh - ry * k, x + rw - rx * k, y + rh, x + rw - rx, y + rh);
        b.lineTo(x + rx, y + rh);
        b.cubicTo(x + rx * k, y + rh, x, y + rh - ry * k, x, y + rh - ry);
        b.lineTo(x, y + ry);
        b.cubicTo(x, y + ry * k, x + rx * k, y, x + rx, y);
        b.close();
      }
    } else if (name == "circle") {
      const float radius = len("r", r);
      if (radius <= 0) return;
      ellipseInto(b, len("cx", w), len("cy", h), radius, radius);
    } else if (name == "ellipse") {
      const float rx = len("rx", w), ry = len("ry", h);
      if (rx <= 0 || ry <= 0) return;
      ellipseInto(b, len("cx", w), len("cy", h), rx, ry);
    } else if (name == "line") {
      b.moveTo(len("x1", w), len("y1", h));
      b.lineTo(len("x2", w), len("y2", h));
    } else if (name == "polyline" || name == "polygon") {
      std::string_view points = node.attribute("points").value();
      bool first = true;
      for (;;) {
        auto x = gfx::takeSvgNumber(points);
        if (!x) break;
        auto y = gfx::takeSvgNumber(points);
        // A last x without its y is dropped; the points before it are still drawn.
        if (!y) break;
        if (first)
          b.moveTo(*x, *y);
        else
          b.lineTo(*x, *y);
        first = false;
      }
      if (name == "polygon") b.close();
    } else {
      return; // text, images and other elements are not drawn
    }
    SvgShape shape;
    shape.paths = b.take();
    // Nothing to draw, for instance path data with only a move; such an element does not count in
    // the drawing's bounds either.
    if (shape.paths.empty()) return;
    shape.id = node.attribute("id").value();
    // The object's box in its own space, for gradients in box units.
    float box[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    // Takes in control points too, so the box surely holds the curve but can be larger than it. It
    // must be measured before the points are transformed below.
    for (const auto& p : shape.paths)
      for (std::size_t i = 0; i + 1 < p.points.size(); i += 2) {
        box[0] = std::min(box[0], p.points[i]);
        box[1] = std::min(box[1], p.points[i + 1]);
        box[2] = std::max(box[2], p.points[i]);
        box[3] = std::max(box[3], p.points[i + 1]);
      }
    for (auto& p : shape.paths)
      for (std::size_t i = 0; i + 1 < p.points.size(); i += 2)
        style.xform.apply(p.points[i], p.points[i + 1]);
    shape.fill = resolvePaint(style.fill, style.fillOpacity, style.xform, box);
    shape.stroke = resolvePaint(style.stroke, style.strokeOpacity, style.xform, box);
    // The shape stays in the list without paint, so its bounds still count when the drawing has no
    // size of its own.
    if (!style.visible) shape.fill.kind = shape.stroke.kind = SvgPaint::None;
    // Only a mean scale, so a stroke keeps one width all round even where the transform stretches
    // the path unevenly: width 1 under scale(2, 8) becomes 4.
    const float scale = style.xform.meanScale();
    shape.opacity = style.opacity;
    shape.strokeWidth = style.strokeWidth * scale;
    shape.strokeDashOffset = style.dashOffset * scale;
    for (float d : style.dashes)
      shape.strokeDashes.push_back(d * scale);
    shape.lineJoin = style.lineJoin;
    shape.lineCap = style.lineCap;
    // Not scaled, being a ratio rather than a length.
    shape.miterLimit = style.miterLimit;
    shape.fillRule = style.fillRule;
    updateBounds(shape);
    image_.shapes.push_back(std::move(shape));
  }

  // Covers the path and its control points, not the width of the stroke around them. Has to run
  // again after each change to the points.
  static void updateBounds(SvgShape& shape) {
    float b[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : shape.paths)
      for (std::size_t i = 0; i + 1 < p.points.size(); i += 2) {
        b[0] = std::min(b[0], p.points[i]);
        b[1] = std::min(b[1], p.points[i + 1]);
        b[2] = std::max(b[2], p.points[i]);
        b[3] = std::max(b[3], p.points[i + 1]);
      }
    std::copy(b, b + 4, shape.bounds);
  }

  // Bakes the fill or stroke opacity into the paint's alpha, while the element's opacity stays
  // apart in shape.opacity. A link to a gradient that is unknown or has no stops gives no paint.
  SvgPaint resolvePaint(const PaintSpec& spec, float opacity, const Xform& xform,
                        const float box[4]) {
    SvgPaint paint;
    // Rounded to the nearest step: 0.5 is 127.5 and becomes 128.
    const auto alpha = static_cast<std::uint32_t>(std::lround(clamp01(opacity) * 255.0f));
    if (spec.kind == PaintSpec::Color) {
      paint.kind = SvgPaint::Color;
      paint.color = alpha << 24 | (spec.rgb & 0xffffff);
    } else if (spec.kind == PaintSpec::Url) {
      auto gradient = buildGradient(spec.id, opacity, xform, box);
      if (gradient) {
        paint.kind = SvgPaint::Gradient;
        paint.gradient = std::move(gradient);
      }
    }
    return paint;
  }

  // The node's attribute, or the first one found along its href chain.
  pugi::xml_attribute inherited(pugi::xml_node node, const char* name) const {
    // The bound also ends chains that link back to themselves. When nothing is found the empty
    // attribute reads as "", which callers take as unset.
    for (int i = 0; node && i < kMaxHrefChain; ++i) {
      if (auto a = node.attribute(name)) return a;
      node = hrefTarget(node);
    }
    return {};
  }

  pugi::xml_node hrefTarget(const pugi::xml_node& node) const {
    std::string_view href = node.attribute("xlink:href").value();
    if (href.empty()) href = node.attribute("href").value();
    // Only links within the document are followed, and only to gradients, since gradients_ is the
    // one place searched. A lone "#" names nothing.
    if (href.size() < 2 || href.front() != '#') return {};
    auto it = gradients_.find(std::string(href.substr(1)));
    return it == gradients_.end() ? pugi::xml_node() : it->second;
  }

  // Built anew for each paint that names it, because the result carries that paint's opacity in
  // its stops and that shape's box and transform in its matrix.
  std::shared_ptr<const SvgGradient> buildGradient(const std::string& id, float opacity,
                                                   const Xform& xform, const float box[4]) const {
    auto it = gradients_.find(id);
    if (it == gradients_.end()) return nullptr;
    const pugi::xml_node node = it->second;
    auto g = std::make_shared<SvgGradient>();
    g->radial = std::string_view(node.name()) == "radialGradient";
    const bool userSpace =
        std::string_view(inherited(node, "gradientUnits").value()) == "userSpaceOnUse";
    auto coord = [&](const char* name, float fallback, float reference) {
      auto a = inherited(node, name);
      // The fallback is already in the units in use and so is returned without conversion.
      if (!a) return fallback;
      return userSpace ? parseLength(a.value(), reference) : parseFraction(a.value(), fallback);
    };
    const float w = userSpace ? referenceWidth_ : 1, h = userSpace ? referenceHeight_ : 1;
    if (g->radial) {
      g->cx = coord("cx", 0.5f * w, w);
      g->cy = coord("cy", 0.5f * h, h);
      g->r = coord("r", 0.5f * reference(), reference());
      // The focus defaults to the centre, so cx and cy must be read first.
      g->fx = coord("fx", g->cx, w);
      g->fy = coord("fy", g->cy, h);
    } else {
      g->x1 = coord("x1", 0, w);
      g->y1 = coord("y1", 0, h);
      g->x2 = coord("x2", w, w);
      g->y2 = coord("y2", 0, h);
    }
    std::string_view spread = inherited(node, "spreadMethod").value();
    g->spread = spread == "reflect" ? 1 : spread == "repeat" ? 2 : 0;
    Xform units;
    // Maps the unit square onto the object's box: for a box from (10, 20) to (110, 70), the point
    // (0.5, 0.5) lands on (60, 45).
    if (!userSpace) units = Xform{{box[2] - box[0], 0, 0, box[3] - box[1], box[0], box[1]}};
    // Read from the right: the gradient's own transform, then the box, then the shape's transform
    // into drawing space.
    const Xform full = xform * units * parseTransform(inherited(node, "gradientTransform").value());
    std::copy(full.m, full.m + 6, g->xform);
    // Stops come from the first gradient along the chain that has any.
    pugi::xml_node holder = node;
    for (int i = 0; holder && i < kMaxHrefChain; ++i) {
      if (holder.child("stop")) break;
      holder = hrefTarget(holder);
    }
    float last = 0;
    for (const auto& stop : holder.children("stop")) {
      std::uint32_t rgb = 0;
      float stopOpacity = 1;
      auto read = [&](std::string_view name, std::string_view value) {
        if (name == "stop-color") {
          if (auto c = parseColor(value)) rgb = *c;
        } else if (name == "stop-opacity") {
          stopOpacity = clamp01(parseFraction(value, 1));
        }
      };
      // Attributes first and the style text after them, so style wins. A colour that cannot be
      // read leaves the earlier one in place.
      for (const auto& a : stop.attributes())
        read(a.name(), a.value());
      std::string_view style = stop.attribute("style").value();
      while (!style.empty()) {
        auto end = style.find(';');
        std::string_view item = style.substr(0, end);
        auto colon = item.find(':');
        if (colon != std::string_view::npos)
          read(trim(item.substr(0, colon)), trim(item.substr(colon + 1)));
        if (end == std::string_view::npos) break;
        style.remove_prefix(end + 1);
      }
      SvgGradientStop s;
      // Offsets may not run backwards: 0, 0.6, 0.4 become 0, 0.6, 0.6, so the stops come out in
      // order.
      s.offset = std::max(last, clamp01(parseFraction(stop.attribute("offset").value(), 0)));
      last = s.offset;
      // The stop's opacity and the paint's multiply: 0.5 and 0.5 give 63.75, rounded to 64.
      const auto alpha =
          static_cast<std::uint32_t>(std::lround(stopOpacity * clamp01(opacity) * 255.0f));
      s.color = alpha << 24 | (rgb & 0xffffff);
      g->stops.push_back(s);
    }
    if (g->stops.empty()) return nullptr;
    return g;
  }

  // Sizes the drawing and maps the view box onto it.
  void fitToViewport(const pugi::xml_node& root) {
    float bounds[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& s : image_.shapes) {
      bounds[0] = std::min(bounds[0], s.bounds[0]);
      bounds[1] = std::min(bounds[1], s.bounds[1]);
      bounds[2] = std::max(bounds[2], s.bounds[2]);
      bounds[3] = std::max(bounds[3], s.bounds[3]);
    }
    // Without shapes the bounds are still infinite, and their difference would give an infinite
    // size.
    if (image_.shapes.empty()) std::fill(bounds, bounds + 4, 0.0f);
    float vx = 0, vy = 0, vw = 0, vh = 0;
    if (viewBox_) {
      vx = viewBox_->at(0);
      vy = viewBox_->at(1);
      vw = viewBox_->at(2);
      vh = viewBox_->at(3);
    }
    const bool hasWidth = root.attribute("width"), hasHeight = root.attribute("height");
    // A percentage is of the view box's side: "50%" of 200 is 100. Without a view box it is of 0,
    // which counts as no width below.
    image_.width = hasWidth ? parseLength(root.attribute("width").value(), vw) : vw;
    image_.height = hasHeight ? parseLength(root.attribute("height").value(), vh) : vh;
    // Without a view box the drawing's own width is used, which makes the scale 1; without that,
    // the shapes' extent. Shapes from x = 20 to 120 give vx = 20 and a width of 100, so the
    // artwork moves to the left edge. The height is settled on its own in the same way.
    if (vw <= 0) {
      if (image_.width > 0) {
        vw = image_.width;
      } else {
        vx = bounds[0];
        vw = bounds[2] - bounds[0];
      }
    }
    if (vh <= 0) {
      if (image_.height > 0) {
        vh = image_.height;
      } else {
        vy = bounds[1];
        vh = bounds[3] - bounds[1];
      }
    }
    if (image_.width <= 0) image_.width = vw;
    if (image_.height <= 0) image_.height = vh;
    // Avoids dividing by zero when a side has no extent, as with a lone horizontal line in a
    // document without sizes. The shapes then keep their coordinates.
    if (vw <= 0 || vh <= 0) return;
    float sx = image_.width / vw, sy = image_.height / vh;
    float tx = -vx * sx, ty = -vy * sy;
    std::string_view aspect = trim(root.attribute("preserveAspectRatio").value());
    // "none" keeps the two separate scales and stretches the drawing; everything else, an absent
    // attribute included, scales both axes alike.
    if (aspect.substr(0, 4) != "none") {
      const bool slice = aspect.find("slice") != std::string_view::npos;
      // The smaller scale shows the whole view box and the larger one fills the viewport. For 100
      // × 50 on 200 × 200 the scales are 2 and 4: the first leaves 100 rows spare, the second
      // overhangs by 200 columns.
      const float s = slice ? std::max(sx, sy) : std::min(sx, sy);
      const float alignX = aspect.find("xMin") != std::string_view::npos   ? 0.0f
                           : aspect.find("xMax") != std::string_view::npos ? 1.0f
                                                                           : 0.5f;
      const float alignY = aspect.find("YMin") != std::string_view::npos   ? 0.0f
                           : aspect.find("YMax") != std::string_view::npos ? 1.0f
                                                                           : 0.5f;
      // The alignment shares out the spare room, which is negative when slicing: in the example
      // above, centring gives ty = 50, or tx = -100 for slice.
      tx = -vx * s + (image_.width - vw * s) * alignX;
      ty = -vy * s + (image_.height - vh * s) * alignY;
      sx = sy = s;
    }
    const Xform fit{{sx, 0, 0, sy, tx, ty}};
    const float scale = fit.meanScale();
    // Everything held in drawing units must go through the same fit: points, stroke lengths,
    // gradient matrices and bounds. A new length or coordinate in SvgShape needs scaling here too.
    for (auto& shape : image_.shapes) {
      for (auto& p : shape.paths)
        for (std::size_t i = 0; i + 1 < p.points.size(); i += 2)
          fit.apply(p.points[i], p.points[i + 1]);
      shape.strokeWidth *= scale;
      shape.strokeDashOffset *= scale;
      for (auto& d : shape.strokeDashes)
        d *= scale;
      for (SvgPaint* paint : {&shape.fill, &shape.stroke}) {
        if (paint->kind != SvgPaint::Gradient) continue;
        // The paint holds its gradient as const, so a changed copy takes its place.
        auto g = std::make_shared<SvgGradient>(*paint->gradient);
        Xform before;
        std::copy(g->xform, g->xform + 6, before.m);
        // The fit goes on the outside, as it does for the points, so the gradient stays in place
        // on its shape.
        const Xform after = fit * before;
        std::copy(after.m, after.m + 6, g->xform);
        paint->gradient = std::move(g);
      }
      updateBounds(shape);
    }
  }

  SvgImage& image_;
  // By id. The nodes are handles into the parsed document, which has to outlive the parser.
  std::map<std::string, pugi::xml_node> gradients_;
  std::optional<std::array<float, 4>> viewBox_;
  // Set by run before lengths are read and unchanged afterwards, nested svg elements included.
  float referenceWidth_ = 100, referenceHeight_ = 100;
};

} // namespace

// An svg root with nothing to draw still gives an image, with an empty shape list; null means the
// root element is not named "svg".
std::unique_ptr<SvgImage> parseSvgDocument(const std::string& text) {
  pugi::xml_document document;
  // A document cut short still draws what came before the cut.
  document.load_buffer(text.data(), text.size(), pugi::parse_default);
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "svg") return nullptr;
  auto image = std::make_unique<SvgImage>();
  // The parser and its node handles end with this statement, while `document` is still alive; the
  // image keeps copies only, so it can outlive both.
  Parser(*image).run(root);
  return image;
}

} // namespace tarn::media
