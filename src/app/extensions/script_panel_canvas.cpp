// Canvas nodes: the script's draw list, asked for once per key and size and
// kept, replayed onto the panel's canvas inside the node's rectangle.
#include "app/extensions/script_panel.h"
#include "app/extensions/script_panel_draw.h"

#include "core/base/numeric.h"
#include "gfx/blend_modes.h"
#include "gfx/colour.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace tarn::app {
namespace {

using json = nlohmann::json;

// ---- arguments ----

float num(const json& c, std::size_t i) {
  // A missing or non-number argument reads as 0, so a short command still draws: ["fr", 10] gets
  // y, width and height 0.
  return i < c.size() && c[i].is_number() ? saturateToFloat(c[i].get<double>()) : 0.0f;
}

const json& arg(const json& c, std::size_t i) {
  // Static because callers get a reference; a local null would be gone by the time they read it.
  static const json kNull;
  return i < c.size() ? c[i] : kNull;
}

// Looked up at each replay and not stored in the draw list, so a kept list follows a theme change
// in the places where it names no usable colour.
std::uint32_t defaultColour() {
  return ui::theme().text;
}

// A colour the shaders and colour filters decode from sRGB, chosen so that
// on a surface of stored values they come out as the colour itself.
gfx::Color4f decodedAs(const gfx::Color4f& c, bool storedColours) {
  // Without stored values the decoding is wanted, so the colour passes unchanged. Otherwise
  // encoding here cancels the later decode; alpha has no transfer curve and stays as it is.
  if (!storedColours) return c;
  return {gfx::srgbEncodeExact(c.r), gfx::srgbEncodeExact(c.g), gfx::srgbEncodeExact(c.b), c.a};
}

// A row either names a canvas blend mode and has -1, or keeps SrcOver and names a blender that
// setBlend builds.
struct BlendName {
  const char* name;
  gfx::BlendMode mode;
  int layerMode; // the separable mode's blender, or -1
};
constexpr BlendName kBlends[] = {
    {"normal", gfx::BlendMode::SrcOver, -1},
    {"multiply", gfx::BlendMode::SrcOver, gfx::kBlendMultiply},
    {"screen", gfx::BlendMode::Screen, -1},
    {"overlay", gfx::BlendMode::SrcOver, gfx::kBlendOverlay},
    {"add", gfx::BlendMode::Plus, -1},
    {"darken", gfx::BlendMode::SrcOver, gfx::kBlendDarken},
    {"lighten", gfx::BlendMode::SrcOver, gfx::kBlendLighten},
    {"difference", gfx::BlendMode::SrcOver, gfx::kBlendDifference},
    {"erase", gfx::BlendMode::DstOut, -1},
};

void setBlend(DrawState& state, const json& name) {
  // Reset first, so an unknown name or a value that is no string means "normal" instead of keeping
  // the previous blend.
  state.blend = gfx::BlendMode::SrcOver;
  state.blender = nullptr;
  if (!name.is_string()) return;
  for (const BlendName& b : kBlends)
    if (name == b.name) {
      state.blend = b.mode;
      if (b.layerMode >= 0) state.blender = gfx::blendModeBlender(b.layerMode);
      return;
    }
}

void setDashes(DrawState& state, const json& pattern) {
  state.dashes.clear();
  if (!pattern.is_array()) return;
  // Zero and negative lengths are lifted to 0.01, so a pattern such as [0, 0] still has a length
  // to advance by. Entries that are not numbers are dropped before the odd count is tested.
  for (const json& v : pattern)
    if (v.is_number()) state.dashes.push_back(std::max(saturateToFloat(v.get<double>()), 0.01f));
  // An odd pattern repeats once, so dashes and gaps alternate.
  if (state.dashes.size() % 2 == 1) {
    // Copied first, since a vector can't insert a range of its own elements. [4, 2, 1] becomes [4,
    // 2, 1, 4, 2, 1].
    const std::vector<float> once = state.dashes;
    state.dashes.insert(state.dashes.end(), once.begin(), once.end());
  }
}

// The stops of a gradient object: colours with their positions, those
// without one spread evenly.
void readStops(const json& stops, std::vector<gfx::Color4f>& colours,
               std::vector<float>& positions) {
  // Raises the reader's type error when "stops" is no array; paintCanvas catches it around the
  // replay.
  const json::array_t& list = stops.get_ref<const json::array_t&>();
  const std::size_t n = list.size();
  for (std::size_t i = 0; i < n; ++i) {
    const json& stop = list[i];
    // A placed stop is a pair like [0.25, colour]; anything else is taken whole as a colour.
    const bool placed = stop.is_array() && stop.size() == 2 && stop[0].is_number();
    // Placed stops count in the spread too: the middle one of three bare stops gets 1 / 2 = 0.5,
    // whatever its neighbours say. A single stop gets 0, which avoids dividing by zero.
    const float spread = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
    positions.push_back(placed ? saturateToFloat(stop[0].get<double>()) : spread);
    colours.push_back(ui::toColor4f(parseColor(placed ? stop[1] : stop, defaultColour())));
  }
}

// "p" holds centre x, centre y and radius for a radial gradient, or start and end points for a
// linear one. With fewer than two stops or too few numbers the paint takes the first stop's
// colour; with no stops it keeps the colour it had.
void setGradient(gfx::Paint& paint, const json& gradient, bool storedColours) {
  std::vector<gfx::Color4f> colours;
  std::vector<float> positions;
  readStops(gradient.at("stops"), colours, positions);
  // The reader's own errors for a "p" that is missing or holds other than numbers.
  std::vector<float> p;
  for (const json& v : gradient.at("p").get_ref<const json::array_t&>())
    p.push_back(saturateToFloat(v.get<double>()));
  // Any "$grad" other than "radial" is drawn as linear.
  const bool radial = gradient.at("$grad") == "radial";
  if (colours.size() >= 2 && (radial ? p.size() >= 3 : p.size() >= 4)) {
    for (gfx::Color4f& c : colours)
      c = decodedAs(c, storedColours);
    // A radius of zero or less is raised to 0.001, so the radial gradient has an extent.
    paint.shader =
        radial ? gfx::makeRadialGradient({p[0], p[1]}, std::max(p[2], 0.001f), std::move(colours),
                                         std::move(positions), gfx::TileMode::Clamp)
               : gfx::makeLinearGradient({p[0], p[1]}, {p[2], p[3]}, std::move(colours),
                                         std::move(positions), gfx::TileMode::Clamp);
    if (paint.shader) return;
  }
  if (!colours.empty()) paint.color = colours.front();
}

// ---- the replay ----

class Replay {
public:
  // Keeps references only, so the painter and the loader must outlive the replay. Path, state and
  // saved states start fresh with each Replay; nothing carries over from the previous paint.
  Replay(ui::Painter& painter, const PictureLoader& loadPicture)
      : canvas_(painter.canvas()), caches_(painter.caches()), loadPicture_(loadPicture) {}

  // Expects a non-empty array with a string first, which replayCanvas checks. A name that matches
  // no branch is ignored.
  void run(const json& c) {
    const std::string& name = c[0].get_ref<const std::string&>();
    if (applyDrawStateCommand(state_, c)) return;
    if (name == "fr") {
      // Scripts give x, y, width, height and the rectangle wants edges: 10, 20, 30, 40 becomes 10,
      // 20, 40, 60.
      const gfx::Rect r{num(c, 1), num(c, 2), num(c, 1) + num(c, 3), num(c, 2) + num(c, 4)};
      const float radius = num(c, 6);
      draw(paint(arg(c, 5), false, 0),
           [&](const gfx::Paint& p) { canvas_.drawRRect(r, radius, radius, p); });
    } else if (name == "sr") {
      // A stroke straddles its outline, so the rectangle shrinks by half the width to keep the
      // stroke inside. From 10 to 40 with width 2 the outline runs 11 to 39 and the ink 10 to 40.
      const float w = num(c, 6), h = w / 2, radius = num(c, 7);
      const gfx::Rect r{num(c, 1) + h, num(c, 2) + h, num(c, 1) + num(c, 3) - h,
                        num(c, 2) + num(c, 4) - h};
      draw(paint(arg(c, 5), true, w),
           [&](const gfx::Paint& p) { canvas_.drawRRect(r, radius, radius, p); });
    } else if (name == "ln") {
      gfx::Paint p = paint(arg(c, 5), true, num(c, 6));
      // Lines are smoothed only after a rotation or scale; a plain "tr" leaves them unsmoothed.
      p.antiAlias = state_.transformed;
      const gfx::Point a{num(c, 1), num(c, 2)}, b{num(c, 3), num(c, 4)};
      draw(std::move(p), [&](const gfx::Paint& q) { canvas_.drawLine(a, b, q); });
    } else if (name == "ci" || name == "sc") {
      const bool stroke = name == "sc";
      gfx::Path circle;
      circle.addCircle({num(c, 1), num(c, 2)}, num(c, 3));
      draw(paint(arg(c, 4), stroke, stroke ? num(c, 5) : 0),
           [&](const gfx::Paint& p) { canvas_.drawPath(circle, p); });
    } else if (name == "bp") {
      // The path lasts until the next "bp": filling, stroking or clipping leaves it in place, and
      // "sv" and "rs" don't touch it. Its points stay as given and take the canvas transform in
      // force when the path is used.
      path_.reset();
    } else if (name == "mt") {
      path_.moveTo(num(c, 1), num(c, 2));
    } else if (name == "lt") {
      path_.lineTo(num(c, 1), num(c, 2));
    } else if (name == "ct") {
      path_.cubicTo({num(c, 1), num(c, 2)}, {num(c, 3), num(c, 4)}, {num(c, 5), num(c, 6)});
    } else if (name == "qt") {
      path_.quadTo({num(c, 1), num(c, 2)}, {num(c, 3), num(c, 4)});
    } else if (name == "cp") {
      path_.close();
    } else if (name == "fp" || name == "sp") {
      gfx::Paint p = paint(arg(c, 1), name == "sp", num(c, 2));
      p.stroke.cap = gfx::StrokeCap::Round;
      p.stroke.join = gfx::StrokeJoin::Round;
      draw(std::move(p), [&](const gfx::Paint& q) { canvas_.drawPath(path_, q); });
    } else if (name == "tx") {
      text(c);
    } else if (name == "im") {
      picture(c);
    } else if (name == "sv") {
      // The draw state and the canvas are saved together, so saved_ holds one entry for each open
      // "sv".
      saved_.push_back(state_);
      canvas_.save();
    } else if (name == "rs") {
      // An "rs" without its "sv" is ignored; restoring anyway would undo the save made in
      // replayCanvas and lose the node's clip and offset.
      if (saved_.empty()) return;
      state_ = std::move(saved_.back());
      saved_.pop_back();
      canvas_.restore();
    } else if (name == "tr") {
      canvas_.translate(num(c, 1), num(c, 2));
    } else if (name == "ro") {
      // Turns about (px, py): the last translation acts on the points first, moving the pivot to
      // the origin, and the first one moves it back.
      const float px = num(c, 2), py = num(c, 3);
      canvas_.translate(px, py);
      canvas_.rotate(num(c, 1));
      canvas_.translate(-px, -py);
      state_.transformed = true;
    } else if (name == "scl") {
      // One factor scales both ways: ["scl", 2] is 2 by 2.
      const float sy = c.size() > 2 && c[2].is_number() ? num(c, 2) : num(c, 1);
      canvas_.scale(num(c, 1), sy);
      state_.transformed = true;
    } else if (name == "cr") {
      const float radius = num(c, 5);
      gfx::Path clip;
      clip.addRRect({num(c, 1), num(c, 2), num(c, 1) + num(c, 3), num(c, 2) + num(c, 4)}, radius,
                    radius);
      // Clips narrow what is already clipped and end only with the "rs" of an enclosing "sv", or
      // with the replay.
      canvas_.clipPath(clip, true);
    } else if (name == "cl") {
      canvas_.clipPath(path_, true);
    }
  }

private:
  gfx::Paint paint(const json& colour, bool stroke, float width) const {
    return makeCanvasPaint(state_, colour, stroke, width, canvas_.storedColours());
  }

  // The shape in the shadow's colour, blurred and offset, under the shape.
  template <typename Shape> void draw(const gfx::Paint& paint, const Shape& shape) {
    // With a shadow on, the shape is called twice, first for the shadow, so it must be repeatable
    // and leave the canvas as it found it.
    if (state_.shadowOn) {
      gfx::Paint layer;
      layer.imageFilter = gfx::makeBlurFilter(state_.shadowBlur / 2, state_.shadowBlur / 2);
      // The blend belongs to the layer, so the blurred shadow meets the canvas with it once;
      // inside the layer the shape is drawn plainly.
      layer.blendMode = paint.blendMode;
      layer.blender = paint.blender;
      canvas_.saveLayer(nullptr, &layer);
      // Moved after saveLayer, so the restore below takes the offset back before the shape itself
      // is drawn.
      canvas_.translate(state_.shadowX, state_.shadowY);
      gfx::Paint shadow = paint;
      shadow.blendMode = gfx::BlendMode::SrcOver;
      shadow.blender = nullptr;
      // SrcIn replaces the shape's colours but keeps its coverage and alpha, so a half-transparent
      // shape casts a fainter shadow.
      shadow.colorFilter = gfx::makeBlendColorFilter(
          decodedAs(ui::toColor4f(state_.shadowColor), canvas_.storedColours()),
          gfx::BlendMode::SrcIn);
      shape(shadow);
      canvas_.restore();
    }
    shape(paint);
  }

  void text(const json& c) {
    if (c.size() < 7) return;
    const json& given = c[1];
    // A number or other value is drawn as its JSON text: 12 shows as "12".
    const std::string s = given.is_string() ? given.get<std::string>() : given.dump();
    const ui::FontRole role = fontRoleFor(c[5], 0);
    const std::shared_ptr<const ui::ShapedText> shaped = ui::shapeText(s, role);
    if (!shaped) return;
    float scale = 1;
    // An optional eighth element sets the size by scaling the shaped text: 24 over a font of 12
    // gives 2, and the width used for alignment doubles with it.
    if (c.size() > 7 && c[7].is_number() && c[7].get<double>() > 0 && shaped->font.size > 0)
      scale = saturateToFloat(c[7].get<double>()) / shaped->font.size;
    const float width = shaped->width * scale;
    float x = num(c, 2);
    // Anything but "center" and "right" starts the text at x.
    if (c[6] == "center")
      x -= width / 2;
    else if (c[6] == "right")
      x -= width;
    const gfx::Point origin{x, num(c, 3)};
    draw(paint(c[4], false, 0), [&](const gfx::Paint& q) {
      const int before = canvas_.getSaveCount();
      // Glyph masks take only a colour: a gradient, the blend and the
      // shadow's colour filter go on a layer around them.
      const bool layered =
          q.shader || q.colorFilter || q.blender || q.blendMode != gfx::BlendMode::SrcOver;
      if (layered) {
        gfx::Paint layer;
        layer.colorFilter = q.colorFilter;
        layer.blender = q.blender;
        layer.blendMode = q.blendMode;
        canvas_.saveLayer(nullptr, &layer);
      }
      // This inner save ends before the gradient fill, so the gradient keeps the script's
      // coordinates and is not moved or scaled with the glyphs.
      canvas_.save();
      canvas_.translate(origin.x, origin.y);
      canvas_.scale(scale, scale);
      // Under a gradient the glyphs serve only as a mask, so they are drawn opaque white and the
      // fill brings colour and alpha.
      ui::paintShapedText(canvas_, caches_, shaped, {0, 0},
                          q.shader ? gfx::Color4f{1, 1, 1, 1} : q.color);
      canvas_.restore();
      if (q.shader) {
        // The gradient kept where the glyphs are, at the paint's alpha.
        gfx::Paint fill;
        fill.shader = q.shader;
        fill.color.a = q.color.a;
        fill.blendMode = gfx::BlendMode::SrcIn;
        canvas_.drawPaint(fill);
      }
      // Closes the layer if one was opened, applying its filter and blend; without one there is
      // nothing to undo.
      canvas_.restoreToCount(before);
    });
  }

  void picture(const json& c) {
    if (c.size() < 7 || !c[1].is_string()) return;
    // Without a loader, or when the picture can't be loaded, the command draws nothing and the
    // replay goes on.
    const gfx::ImageRef image = loadPicture_ ? loadPicture_(c[1].get<std::string>()) : nullptr;
    if (!image) return;
    const float iw = static_cast<float>(image->width()), ih = static_cast<float>(image->height());
    // Each side falls back to the picture's own size by itself, without keeping proportions: 200
    // by 100 with width 50 and height 0 is drawn 50 by 100.
    const float w = num(c, 4) > 0 ? num(c, 4) : iw;
    const float h = num(c, 5) > 0 ? num(c, 5) : ih;
    const gfx::Rect dst{num(c, 2), num(c, 3), num(c, 2) + w, num(c, 3) + h};
    gfx::Paint p;
    p.antiAlias = true;
    // The command's own opacity multiplies the state's: 0.5 under "op" 0.5 gives 0.25.
    p.color.a = state_.alpha * std::clamp(num(c, 6), 0.0f, 1.0f);
    p.blendMode = state_.blend;
    p.blender = state_.blender;
    draw(p, [&](const gfx::Paint& q) {
      canvas_.drawImageRect(image, {0, 0, iw, ih}, dst, gfx::SamplingOptions::mipmapped(), &q);
    });
  }

  gfx::Canvas& canvas_;
  ui::PaintCaches& caches_;
  const PictureLoader& loadPicture_;
  DrawState state_;
  std::vector<DrawState> saved_;
  gfx::Path path_;
};

// Restores the canvas to the count it had, also when a command throws.
struct SaveCountGuard {
  gfx::Canvas& canvas;
  int count;
  ~SaveCountGuard() { canvas.restoreToCount(count); }
};

// to_chars ignores the locale, so the script gets a point and never a decimal comma: 120.5 gives
// "120.500000". The largest float needs 39 digits before the point, well within the buffer.
std::string fixed(float v) {
  char text[64];
  const auto done =
      std::to_chars(text, text + sizeof text, static_cast<double>(v), std::chars_format::fixed, 6);
  return done.ec == std::errc() ? std::string(text, done.ptr) : std::string("0.000000");
}

} // namespace

// Returns false for a name that is no state command, which tells Replay::run to try the drawing
// ones. It changes only the given state, so it needs no canvas.
bool applyDrawStateCommand(DrawState& state, const json& c) {
  const std::string& name = c[0].get_ref<const std::string&>();
  if (name == "op") {
    state.alpha = std::clamp(num(c, 1), 0.0f, 1.0f);
  } else if (name == "bl") {
    setBlend(state, arg(c, 1));
  } else if (name == "ds") {
    setDashes(state, arg(c, 1));
  } else if (name == "sh") {
    // A null or missing colour turns the shadow off.
    state.shadowOn = !arg(c, 1).is_null();
    state.shadowColor = parseColor(arg(c, 1), 0xff000000u);
    state.shadowBlur = num(c, 2);
    state.shadowX = num(c, 3);
    state.shadowY = num(c, 4);
  } else {
    return false;
  }
  return true;
}

gfx::Paint makeCanvasPaint(const DrawState& state, const json& colour, bool stroke, float width,
                           bool storedColours) {
  gfx::Paint paint;
  paint.antiAlias = true;
  // An object lacking either key goes to parseColor like any other colour value.
  if (colour.is_object() && colour.contains("$grad") && colour.contains("stops"))
    setGradient(paint, colour, storedColours);
  else
    paint.color = ui::toColor4f(parseColor(colour, defaultColour()));
  // Multiplied after the colour is set, so it also scales a gradient, whose paint alpha applies on
  // top of the shader.
  paint.color.a *= state.alpha;
  paint.blendMode = state.blend;
  paint.blender = state.blender;
  if (stroke) {
    paint.setStroke(width);
    // setDashes leaves an even count, so two or more means whole dash and gap pairs; an empty list
    // is a solid line.
    if (state.dashes.size() >= 2) paint.dashIntervals = state.dashes;
  }
  return paint;
}

void replayCanvas(ui::Painter& painter, const json& commands, const gfx::Rect& r,
                  const PictureLoader& loadPicture) {
  gfx::Canvas& canvas = painter.canvas();
  // Also drops any "sv" the script left open, so one node's transforms and clips can't reach the
  // next.
  const SaveCountGuard guard{canvas, canvas.save()};
  // Clipped before translating, because r is in the panel's coordinates; afterwards (0, 0) is the
  // node's top left corner for the script.
  canvas.clipRect(r, true);
  canvas.translate(r.left, r.top);
  Replay replay(painter, loadPicture);
  if (!commands.is_array()) return;
  for (const json& c : commands)
    if (c.is_array() && !c.empty() && c[0].is_string()) replay.run(c);
}

void ScriptPanel::evictCanvas(const std::string& key) {
  // The "@" ends the key, so evicting "n1" removes "n1@100x50" but not "n10@100x50". The map is
  // ordered, so the matching entries lie together from lower_bound on.
  const std::string prefix = key + "@";
  auto it = drawLists_.lower_bound(prefix);
  while (it != drawLists_.end() && it->first.compare(0, prefix.size(), prefix) == 0)
    it = drawLists_.erase(it);
}

// Calls the script only when no list is kept for this key and size; otherwise it replays the kept
// one. Does nothing for a node without a "draw" callback or when the engine doesn't start.
void ScriptPanel::paintCanvas(ui::Painter& painter, const Node& node) {
  const json draw = callbackOf(node.props, "draw");
  if (draw.is_null() || !engineStarted()) return;
  const gfx::Rect& r = node.rect;
  const std::string cacheKey = node.key + "@" + std::to_string(core::saturateToInt64(r.width())) +
                               "x" + std::to_string(core::saturateToInt64(r.height()));
  auto found = drawLists_.find(cacheKey);
  if (found == drawLists_.end()) {
    // Lists for the node's earlier sizes go first, so resizing doesn't pile up one list per size.
    evictCanvas(node.key);
    std::string reply;
    // The empty string stands where uiEvent passes the extension's name for an undo group, so
    // painting opens none.
    if (!callScript("__tarn_ui_draw", {draw["$cb"].dump(), fixed(r.width()), fixed(r.height())},
                    std::string(), &reply))
      reply.clear();
    // Declared outside the try: commands read before a bad entry stay in the list, and unreadable
    // JSON leaves it empty.
    json list = json::array();
    try {
      json parsed = json::parse(reply.empty() ? std::string("[]") : reply);
      // The reader's own "type must be array" error for anything else.
      if (!parsed.is_array()) (void)parsed.get<json::array_t>();
      for (json& c : parsed) {
        if (!c.is_array()) (void)c.get<json::array_t>();
        list.push_back(std::move(c));
      }
    } catch (const json::exception& e) {
      fail(std::string("canvas: ") + e.what());
    }
    // Stored after an error too, so a failing draw function isn't called again at every paint of
    // this size.
    found = drawLists_.insert_or_assign(cacheKey, std::move(list)).first;
  }
  try {
    replayCanvas(painter, found->second, r,
                 [this](const std::string& source) { return loadImage(source); });
  } catch (const json::exception& e) {
    // Reached by malformed arguments such as a gradient without "p". The guard in replayCanvas has
    // restored the canvas by now, and what was drawn before the bad command stays.
    failElements(e);
  }
}

} // namespace tarn::app
