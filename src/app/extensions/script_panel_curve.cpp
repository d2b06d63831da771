// The easing-curve editor node: a cubic from (0, 0) to (1, 1) whose two
// inner control points the user drags; every drag step reports the four
// numbers to the script, and the release closes the drag's undo step.
#include "app/extensions/script_panel.h"
#include "app/extensions/script_panel_draw.h"

#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {
namespace {

using json = nlohmann::json;

// How near a handle a press must be to take it, in pixels.
constexpr float kPickRadius = 14;
// These stand in one by one: curveHandles keeps the number here for a single entry of "value" that
// is not a number.
constexpr double kDefaultHandles[4] = {0.33, 0.33, 0.67, 0.67};

// With both bounds left out the plot shows a range of 1.3, which leaves 0.15 below 0 and above 1
// for curves that overshoot.
double yMinOf(const json& props) {
  return numberProp(props, "yMin", -0.15);
}
double yMaxOf(const json& props) {
  return numberProp(props, "yMax", 1.15);
}

float distance(gfx::Point a, gfx::Point b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// Replaces the alpha and keeps the colour: 0xff112233 with 0x60 gives 0x60112233.
std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00ffffffu) | (alpha << 24);
}

// 1 or 2 for the handle within reach of `at`, the first when both are; 0 for none.
std::int32_t handleNear(const CurvePlot& plot, const std::array<double, 4>& v, gfx::Point at) {
  const float d1 = distance(at, plot.at(v[0], v[1]));
  const float d2 = distance(at, plot.at(v[2], v[3]));
  // The nearer handle wins, and only an equal distance favours the first: at 10 and 6 pixels the
  // answer is 2.
  if (d1 <= d2 && d1 < kPickRadius) return 1;
  if (d2 < kPickRadius) return 2;
  return 0;
}

} // namespace

CurvePlot curvePlot(const gfx::Rect& r, double yMin, double yMax) {
  // The tighter side sets the scale. A node 200 wide and 276 high with a range of 1.3 allows 200
  // by height and 184 by width, so s is 184. The floor of 20 keeps s positive, and curveMove
  // divides by it.
  const double range = yMax - yMin;
  // fmin and fmax pass over the NaN of an empty range (0 / 0).
  const double s = std::fmax(std::fmin((r.height() - 16) / range, double(r.width()) - 16), 20.0);
  const double x0 = (r.left + r.right) / 2.0 - s / 2;
  // Centres the whole range, not the unit square, then steps down by yMax to reach value 0. In the
  // 200 by 276 example that is 18.4 + 211.6, so y0 lies 230 below the top.
  const double y0 = (r.height() - s * range) / 2 + r.top + yMax * s;
  return {saturateToFloat(x0), saturateToFloat(y0), saturateToFloat(s)};
}

std::array<double, 4> curveHandles(const json& props) {
  std::array<double, 4> v{kDefaultHandles[0], kDefaultHandles[1], kDefaultHandles[2],
                          kDefaultHandles[3]};
  if (!props.is_object()) return v;
  const auto value = props.find("value");
  // A list of another length is dropped whole, since its numbers could not be told apart as x and
  // y.
  if (value == props.end() || !value->is_array() || value->size() != 4) return v;
  for (std::size_t i = 0; i < 4; ++i)
    if ((*value)[i].is_number()) v[i] = (*value)[i].get<double>();
  return v;
}

double snapCurveValue(double value, double s) {
  // The reach is in pixels, so it widens as the plot shrinks. At s = 200, 0.29 snaps to 0.25 (8
  // pixels) and 0.30 stays (10 pixels); at s = 20, 0.4 is already within reach of 0, which is
  // tried first.
  for (const double step : {0.0, 0.25, 0.5, 0.75, 1.0})
    if (std::abs(value - step) * s < 9) return step;
  return value;
}

void ScriptPanel::paintCurve(ui::Painter& painter, const Node& node) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect& r = node.rect;
  const CurvePlot plot = curvePlot(r, yMinOf(node.props), yMaxOf(node.props));
  const float x0 = plot.x0, y0 = plot.y0, s = plot.s;
  const std::array<double, 4> v = curveHandles(node.props);
  const gfx::Point a = plot.at(0, 0), b = plot.at(1, 1);
  const gfx::Point p1 = plot.at(v[0], v[1]), p2 = plot.at(v[2], v[3]);

  painter.fillRoundRect(r, 12, t.raised);
  for (int i = 0; i <= 4; ++i) {
    const float step = static_cast<float>(i) * 0.25f * s;
    painter.drawLine(x0 + step, y0 - s, x0 + step, y0, t.hairline, 1);
    painter.drawLine(x0, y0 - step, x0 + s, y0 - step, t.hairline, 1);
  }
  painter.drawLine(a.x, a.y, b.x, b.y, withAlpha(t.text3, 0x60), 1);

  gfx::Canvas& canvas = painter.canvas();
  const int before = canvas.save();
  // Handles may lie outside the node when the script's values exceed the range; the clip keeps
  // them off the neighbours until restoreToCount lifts it.
  canvas.clipRect(r, true);
  gfx::Path curve;
  curve.moveTo(a).cubicTo(p1, p2, b);
  gfx::Paint stroke;
  stroke.antiAlias = true;
  stroke.color = ui::toColor4f(t.text);
  stroke.setStroke(2);
  stroke.stroke.cap = gfx::StrokeCap::Round;
  canvas.drawPath(curve, stroke);
  painter.drawLine(a.x, a.y, p1.x, p1.y, t.accent, 1.5f);
  painter.drawLine(b.x, b.y, p2.x, p2.y, t.accent, 1.5f);

  std::int32_t active = 0;
  // During a drag the taken handle stays enlarged even when the pointer has left it; a mere hover
  // is measured afresh from mouse_.
  if (node.key == dragKey_)
    active = curveHandle_;
  else if (node.key == hoverKey_)
    active = handleNear(plot, v, mouse_);
  painter.fillCircle(p1.x, p1.y, active == 1 ? 6.5f : 5, t.accent);
  painter.fillCircle(p2.x, p2.y, active == 2 ? 6.5f : 5, t.accent);
  painter.fillCircle(a.x, a.y, 3, t.text);
  painter.fillCircle(b.x, b.y, 3, t.text);
  canvas.restoreToCount(before);
}

bool ScriptPanel::curvePress(const Node& node, gfx::Point at) {
  const CurvePlot plot = curvePlot(node.rect, yMinOf(node.props), yMaxOf(node.props));
  curveHandle_ = handleNear(plot, curveHandles(node.props), at);
  // A miss leaves dragKey_ and the undo history alone, so later moves only hover.
  if (curveHandle_ == 0) return false;
  dragKey_ = node.key;
  openDragGroup(node, false);
  return true;
}

void ScriptPanel::curveMove(const Node& node, gfx::Point at, int mods) {
  if (curveHandle_ == 0) return;
  const double yMin = yMinOf(node.props), yMax = yMaxOf(node.props);
  const CurvePlot plot = curvePlot(node.rect, yMin, yMax);
  // Keeping both control points' x within 0 to 1 means the curve never turns back, so there is one
  // y for each x.
  double u = std::clamp((at.x - plot.x0) / double(plot.s), 0.0, 1.0);
  // Bounds that cross on a narrow range still give a value.
  double v = clampBetween((plot.y0 - at.y) / double(plot.s), yMin + 0.02, yMax - 0.02);
  // Snapping comes after the clamp and may pass its margin: with yMax 1 and s = 200, 0.98 becomes
  // 1.
  if (mods & 1) {
    u = snapCurveValue(u, plot.s);
    v = snapCurveValue(v, plot.s);
  }
  // Starts from the stored value, so the handle not being dragged is reported unchanged.
  std::array<double, 4> handles = curveHandles(node.props);
  const std::size_t first = curveHandle_ == 1 ? 0 : 2;
  handles[first] = std::round(u * 1000) / 1000;
  handles[first + 1] = std::round(v * 1000) / 1000;
  uiEvent(callbackOf(node.props, "onChange"),
          json::array({json::array({handles[0], handles[1], handles[2], handles[3]})}), true);
}

} // namespace tarn::app
