// Markers for what the rendered picture does not show: physics forces with
// their reach, joints with what they tie together, and lights with where
// they point. Drawn only; forces and joint points are moved with the point
// handles and lights as layers.
#include "app/viewer/edit_space.h"
#include "app/viewer/path_paint.h"
#include "app/viewer/viewer_panel.h"

#include "core/model/layer_rules.h"
#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <cmath>
#include <numbers>

namespace tarn::app {

namespace {

using Mark = ViewerPanel::Mark;

// Two ARGB colours for one mark: the line itself and the wider dark edge that keeps it visible on
// bright pictures.
struct Colours {
  std::uint32_t main, shadow;
};

Colours coloursFor(bool selected) {
  return selected ? Colours{0xffffffffu, 0xc0000000u} : Colours{0xa8ffffffu, 0x8a000000u};
}

gfx::Point plus(gfx::Point p, double dx, double dy) {
  return {float(p.x + dx), float(p.y + dy)};
}

// A stroke drawn twice: the wider shadow first, then the main colour.
void stroke(std::vector<Mark>& out, std::vector<gfx::Point> points, bool closed, Colours c,
            float shadow, float main) {
  // The shadow takes a copy and only the second push may move the points; moving them earlier
  // would leave the main line empty.
  out.push_back({Mark::Line, points, closed, shadow, 0, c.shadow});
  out.push_back({Mark::Line, std::move(points), closed, main, 0, c.main});
}

// The radius and both widths are in window units, so joint rings do not grow with zoom.
void ring(std::vector<Mark>& out, gfx::Point at, float radius, Colours c, float shadow,
          float main) {
  out.push_back({Mark::Circle, {at}, false, shadow, radius, c.shadow});
  out.push_back({Mark::Circle, {at}, false, main, radius, c.main});
}

// A missing or empty key yields the double 0.0. Callers test the type they expect, so a missing
// point is seen as absent, while a missing number counts as zero.
core::Value keyedValue(const core::EffectInstance& effect, std::string_view key, core::Time t) {
  if (key.empty()) return 0.0;
  for (const core::Property& p : effect.params)
    if (p.match.str() == key) return p.keyframeValueAt(t);
  return 0.0;
}

} // namespace

// Builds marks in window coordinates without drawing them. Forces are added before joints, and
// list order is paint order, so joints lie on top.
std::vector<ViewerPanel::Mark> ViewerPanel::physicsMarks() const {
  std::vector<Mark> out;
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!ctx_.viewOptions().showJoints() || ctx_.viewOptions().threeDWorkspace() || !comp) return out;
  const core::Time now = ctx_.time().currentTime();
  // A zero denominator falls back to 30 frames per second instead of dividing by zero.
  const double fps =
      comp->frameRate.den != 0 ? double(comp->frameRate.num) / double(comp->frameRate.den) : 30.0;
  // The current time in frames, because joints store their break moment as a frame number.
  const double t = core::toSeconds(now) * fps;
  const core::Affine2D toView = compToView();
  // The square root of the determinant is the view's length scale, free of rotation: a = d = 2
  // with b = c = 0 gives 2.
  const double z = std::sqrt(std::fabs(toView.a * toView.d - toView.b * toView.c));
  // The view's scene is built at the first mark to place: a paint asks at
  // every frame, and most compositions have none.
  std::optional<core::SceneFrame> scene;
  // Takes a point in the layer's own space to the window, and gives nothing when the layer has no
  // view in the scene. The scene is kept after the first call, so all marks of one paint share it.
  const auto pointToView = [&](core::ObjectId layer, core::Vec2 p) -> std::optional<gfx::Point> {
    if (!scene) scene = viewScene();
    const std::optional<LayerView> view = layerToView(*scene, layer);
    if (!view) return std::nullopt;
    return mapToWindow(view->layerToView, p);
  };
  // The anchor point stands in for a layer that has no joint point of its own; a missing property
  // or one that is not a 2D point gives nothing.
  const auto anchorToView = [&](core::ObjectId layer) -> std::optional<gfx::Point> {
    const core::Property* anchor =
        ctx_.doc().project.findProperty({ctx_.activeComp(), layer, 0, "transform.anchorPoint"});
    if (!anchor) return std::nullopt;
    const core::Value v = anchor->keyframeValueAt(now);
    const auto* p = std::get_if<core::Vec2>(&v);
    if (!p) return std::nullopt;
    return pointToView(layer, *p);
  };

  for (const core::Layer& layer : comp->layers)
    for (const core::EffectInstance& e : layer.effects) {
      if (!e.enabled || !core::isPhysicsForceEffect(e.effect)) continue;
      // Checked at the current time, so an effect that is unavailable now shows no marker.
      if (core::effectUnavailableReason(ctx_.doc().project, layer, e, now, comp)) continue;
      const bool attractor = e.effect == "tarn.physicsAttractor";
      const std::string prefix = attractor ? "force.attractor." : "force.explosion.";
      const core::Value centre = keyedValue(e, prefix + "center", now);
      const auto* centrePoint = std::get_if<core::Vec2>(&centre);
      if (!centrePoint) continue;
      const std::optional<gfx::Point> c = pointToView(layer.id, *centrePoint);
      if (!c) continue;
      const Colours colours = coloursFor(layer.id == ctx_.selection().selectedLayer());
      const core::Value radius = keyedValue(e, prefix + "radius", now);
      // The centre goes through the layer's map but the radius takes only the view scale, so the
      // layer's own scale does not alter the drawn reach.
      const double r = z * (std::holds_alternative<double>(radius) ? std::get<double>(radius) : 0);
      if (r > 2) {
        // About one dash per 5 units of radius, held between 12 and 180. A radius of 100 gives 20
        // dashes. The cap of 1e6 comes before the cast, since converting a double too large for
        // int is undefined.
        const int n = std::clamp(int(std::floor(std::min(r / 5, 1e6))), 12, 180);
        for (int i = 0; i < n; ++i) {
          // Each dash spans half of its step, leaving an equal gap: with 20 dashes the step is 18
          // degrees and the dash 9.
          const double a0 = i * 2 * std::numbers::pi / n, a1 = a0 + std::numbers::pi / n;
          stroke(out,
                 {plus(*c, r * std::cos(a0), r * std::sin(a0)),
                  plus(*c, r * std::cos(a1), r * std::sin(a1))},
                 false, colours, 3, 1.2f);
        }
      }
      // Draws a radial line between two distances from the centre, in window units, so the symbol
      // keeps its size when the reach is zoomed.
      const auto spoke = [&](double degrees, double from, double to) {
        const double a = degrees * std::numbers::pi / 180;
        stroke(out,
               {plus(*c, from * std::cos(a), from * std::sin(a)),
                plus(*c, to * std::cos(a), to * std::sin(a))},
               false, colours, 3.2f, 1.3f);
      };
      // An explosion is a star of eight spokes; the rest of the loop body is for attractors only.
      if (!attractor) {
        for (int i = 0; i < 8; ++i)
          spoke(45.0 * i, 4, 11);
        continue;
      }
      const core::Value mode = keyedValue(e, "force.attractor.mode", now);
      // Only the integer 1 means repel; a missing mode reads as a double and so falls to attract.
      const bool repel =
          std::holds_alternative<std::int64_t>(mode) && std::get<std::int64_t>(mode) == 1;
      for (const double degrees : {45.0, 135.0, 225.0, 315.0}) {
        spoke(degrees, 5, 12);
        // The arrowhead's base sits at 8.5. A tip at 12 points outward for repel, a tip at 5
        // points inward for attract.
        const double a = degrees * std::numbers::pi / 180, tip = repel ? 12 : 5, base = 8.5;
        const double cx = std::cos(a), sy = std::sin(a);
        const gfx::Point tipAt = plus(*c, tip * cx, tip * sy);
        const gfx::Point baseAt = plus(*c, base * cx, base * sy);
        // The wings lie 2.5 units to either side of the base along (-sy, cx), which is
        // perpendicular to the spoke.
        stroke(out, {plus(baseAt, -2.5 * sy, 2.5 * cx), tipAt, plus(baseAt, 2.5 * sy, -2.5 * cx)},
               false, colours, 3.2f, 1.3f);
      }
    }

  for (const core::Layer& layer : comp->layers) {
    // A joint is drawn only for a layer that takes part in physics as one body, not for text
    // simulated letter by letter.
    if (!layer.physics || core::textPhysicsPerLetter(layer)) continue;
    for (const core::EffectInstance& e : layer.effects) {
      const core::JointParams* joint = e.enabled ? core::findJoint(e.effect) : nullptr;
      if (!joint) continue;
      const core::Value broken = keyedValue(e, joint->breakKey, now);
      const core::Value breakFrame = keyedValue(e, joint->breakFrame, now);
      // From its break frame on, a broken joint is not drawn. The 1e-6 margin absorbs rounding in
      // the seconds-to-frames product, so 47.9999999 still counts as frame 48. A missing break
      // frame reads as 0.
      if (!joint->breakKey.empty() && std::holds_alternative<bool>(broken) &&
          std::get<bool>(broken) && std::holds_alternative<double>(breakFrame) &&
          t >= std::get<double>(breakFrame) - 1e-6)
        continue;
      // Zero means no partner layer, in which case a fixed target may serve as the far end below.
      core::ObjectId other = 0;
      if (!joint->to.empty()) {
        const core::Value to = keyedValue(e, joint->to, now);
        if (const auto* id = std::get_if<std::int64_t>(&to)) other = *id;
      }
      std::optional<gfx::Point> end;
      if (other != 0) {
        const core::Layer* o = ctx_.doc().project.findLayer(ctx_.activeComp(), other);
        // A partner that is gone or has no physics hides the whole joint, not just its connecting
        // line.
        if (!o || !o->physics) continue;
        // This may stay empty when the partner cannot be placed; the joint's own symbol is then
        // drawn without a line.
        end = anchorToView(other);
      }
      std::optional<gfx::Point> a;
      // A joint with a point key uses that point in layer space, and one without uses the layer's
      // anchor. If neither can be placed the joint is skipped.
      if (!joint->point.empty()) {
        const core::Value p = keyedValue(e, joint->point, now);
        const auto* point = std::get_if<core::Vec2>(&p);
        if (!point) continue;
        a = pointToView(layer.id, *point);
      } else {
        a = anchorToView(layer.id);
      }
      if (!a) continue;
      bool fixedTarget = false;
      if (other == 0 && !joint->target.empty()) {
        const core::Value target = keyedValue(e, joint->target, now);
        if (const auto* p = std::get_if<core::Vec2>(&target)) {
          // The target goes straight through the composition-to-view transform, not a layer's map,
          // so it stays put when the layer moves.
          end = gfx::Point{float(toView.a * p->x + toView.c * p->y + toView.e),
                           float(toView.b * p->x + toView.d * p->y + toView.f)};
          fixedTarget = true;
        }
      }
      // Selecting either tied layer highlights the joint.
      const Colours colours = coloursFor(layer.id == ctx_.selection().selectedLayer() ||
                                         (other != 0 && other == ctx_.selection().selectedLayer()));
      const std::string_view kind = e.effect;
      if (end) {
        const double dx = end->x - a->x, dy = end->y - a->y, l = std::hypot(dx, dy);
        // Coincident ends get a zero direction instead of a division by zero.
        const double ux = l > 0 ? dx / l : 0, uy = l > 0 ? dy / l : 0;
        if (kind == "tarn.physicsSpring") {
          if (l > 12) {
            // Straight leads take 12% of the length at each end and the teeth share the 76%
            // between. For a length of 100 there are 10 teeth of height 6, the first at 15.8, the
            // next at 23.4 and the last at 84.2.
            std::vector<gfx::Point> zig{*a, plus(*a, 0.12 * l * ux, 0.12 * l * uy)};
            const int k = std::clamp(int(std::floor(l / 10)), 4, 16);
            const double h = std::min(0.08 * l, 6.0);
            for (int i = 0; i < k; ++i) {
              const double along = ((i + 0.5) * 0.76 / k + 0.12) * l;
              // Teeth alternate sides; (-uy, ux) is the unit direction turned by a right angle.
              const double side = i % 2 == 0 ? h : -h;
              zig.push_back(plus(*a, along * ux - side * uy, along * uy + side * ux));
            }
            zig.push_back(plus(*a, 0.88 * l * ux, 0.88 * l * uy));
            zig.push_back(*end);
            stroke(out, std::move(zig), false, colours, 3.2f, 1.3f);
          } else {
            stroke(out, {*a, *end}, false, colours, 3.2f, 1.3f);
          }
        } else if (kind == "tarn.physicsRope") {
          stroke(out, {*a, *end}, false, colours, 3.2f, 1.3f);
        } else if (l > 4) {
          // Other joints get dashes of 4 with gaps of 4. The last dash is cut at the end point:
          // for a length of 18 it runs from 16 to 18.
          for (double s = 0; s < l; s += 8)
            stroke(out,
                   {plus(*a, s * ux, s * uy),
                    plus(*a, std::min(s + 4, l) * ux, std::min(s + 4, l) * uy)},
                   false, colours, 3.2f, 1.3f);
        }
        // The small square tells an end fixed in the composition from one tied to another layer.
        if (fixedTarget && (kind == "tarn.physicsSpring" || kind == "tarn.physicsRope"))
          stroke(out, {plus(*end, -3, -3), plus(*end, 3, -3), plus(*end, 3, 3), plus(*end, -3, 3)},
                 true, colours, 3, 1.3f);
      }
      if (kind == "tarn.physicsPin" || kind == "tarn.physicsMotor") {
        const bool motor = kind == "tarn.physicsMotor";
        ring(out, *a, motor ? 8 : 5.5f, colours, 3.2f, 1.3f);
        out.push_back({Mark::Dot, {*a}, false, 0, 1.8f, colours.main});
        if (motor) {
          const core::Value speed = keyedValue(e, "joint.motor.speed", now);
          // Only a negative speed flips the arrow; zero or a missing value is drawn like a
          // positive one.
          const double s =
              std::holds_alternative<double>(speed) && std::get<double>(speed) < 0 ? -1 : 1;
          const double x = a->x + 8;
          // The arrowhead sits on the rightmost point of the ring of radius 8, so pointing down
          // reads as clockwise and pointing up as counterclockwise.
          stroke(out,
                 {{float(x - 3.5), float(a->y - 3 * s)},
                  {float(x), float(a->y + 2.5 * s)},
                  {float(x + 3.5), float(a->y - 3 * s)}},
                 false, colours, 3, 1.3f);
        }
      } else if (kind == "tarn.physicsWeld") {
        const std::vector<gfx::Point> square{plus(*a, -4.5, -4.5), plus(*a, 4.5, -4.5),
                                             plus(*a, 4.5, 4.5), plus(*a, -4.5, 4.5)};
        stroke(out, square, true, colours, 3.2f, 1.3f);
        // Corners 0 and 2, then 1 and 3, are opposite, so these two lines cross the square. They
        // are thin and have no shadow.
        out.push_back({Mark::Line, {square[0], square[2]}, false, 1, 0, colours.main});
        out.push_back({Mark::Line, {square[1], square[3]}, false, 1, 0, colours.main});
      } else {
        // Springs, ropes and other joints without a symbol of their own get a dot at the
        // attachment point.
        out.push_back({Mark::Dot, {*a}, false, 0, 2.5f, colours.main});
      }
    }
  }
  return out;
}

// Works from the scene it is given: light positions are projected through its camera into the
// picture and then mapped to the window.
std::vector<ViewerPanel::Mark> ViewerPanel::lightMarks(const core::SceneFrame& scene) const {
  std::vector<Mark> out;
  const core::Affine2D toView = sceneToView();
  const auto toWindow = [&](core::Vec2 s) {
    return gfx::Point{float(toView.a * s.x + toView.c * s.y + toView.e),
                      float(toView.b * s.x + toView.d * s.y + toView.f)};
  };
  for (const core::SceneLight& light : scene.lights) {
    // Lights of type 3 get no marker.
    if (light.type == 3) continue;
    const std::optional<core::Vec2> at = projectToPicture(scene.camera, light.position);
    // A position the camera cannot project leaves the light without a marker.
    if (!at) continue;
    const std::uint32_t colour =
        light.id == ctx_.selection().selectedLayer() ? ui::theme().accent : 0xccececefu;
    const gfx::Point c = toWindow(*at);
    if (light.type != 2) {
      // The line ends 220 scene units along the direction and is projected like the light, so it
      // shortens on screen as the light turns toward or away from the camera. Type 2 gets none. If
      // the far end cannot be projected, the symbol is still drawn.
      const core::Vec3 ahead{light.position.x + 220 * light.direction.x,
                             light.position.y + 220 * light.direction.y,
                             light.position.z + 220 * light.direction.z};
      if (const std::optional<core::Vec2> to = projectToPicture(scene.camera, ahead))
        out.push_back(
            {Mark::Line, {c, toWindow(*to)}, false, 1, 0, (colour & 0x00ffffffu) | 0x80000000u});
    }
    out.push_back({Mark::Circle, {c}, false, 1.5f, 5, colour});
    // Eight rays, 45 degrees apart, start 2.5 units outside the circle of radius 5 and keep their
    // window size at any zoom.
    for (int i = 0; i < 8; ++i) {
      const double a = i * std::numbers::pi / 4;
      out.push_back({Mark::Line,
                     {plus(c, 7.5 * std::cos(a), 7.5 * std::sin(a)),
                      plus(c, 10.5 * std::cos(a), 10.5 * std::sin(a))},
                     false,
                     1.2f,
                     0,
                     colour});
    }
  }
  return out;
}

namespace {

// Paints in list order, which is what puts each shadow beneath its main stroke.
void drawMarks(gfx::Canvas& canvas, const std::vector<Mark>& marks) {
  for (const Mark& m : marks) {
    // Every kind reads points[0], so an empty mark must be skipped first.
    if (m.points.empty()) continue;
    gfx::Path path;
    gfx::Paint paint = strokePaint(m.argb, m.width);
    paint.stroke.cap = gfx::StrokeCap::Round;
    paint.stroke.join = gfx::StrokeJoin::Round;
    if (m.kind == Mark::Dot) {
      // A dot is filled, so the stroke paint is replaced altogether and the mark's width is not
      // used.
      paint = {};
      paint.antiAlias = true;
      paint.color = ui::toColor4f(m.argb);
      path.addCircle(m.points[0], m.radius);
    } else if (m.kind == Mark::Circle) {
      path.addCircle(m.points[0], m.radius);
    } else {
      path.moveTo(m.points[0]);
      for (std::size_t i = 1; i < m.points.size(); ++i)
        path.lineTo(m.points[i]);
      if (m.closed) path.close();
    }
    canvas.drawPath(path, paint);
  }
}

} // namespace

void ViewerPanel::paintPhysics(ui::Painter& painter) {
  drawMarks(painter.canvas(), physicsMarks());
}

// Uses the caller's scene, whereas paintPhysics lets physicsMarks build one only when a mark needs
// it.
void ViewerPanel::paintLights(ui::Painter& painter, const core::SceneFrame& scene) {
  drawMarks(painter.canvas(), lightMarks(scene));
}

} // namespace tarn::app
