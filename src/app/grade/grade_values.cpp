// What the panel shows of the selected layers' grades and the edits it
// writes to them, with the three choice menus.
#include "app/grade/color_grade_panel.h"

#include "color/color_space.h"
#include "color/warp.h"
#include "core/model/grade_select.h"
#include "ui/host.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace tarn::app {

namespace {

using Id = ColorGradePanel::Id;
using core::grade::Grade;

// Reads the grades of the selected layers for display and writes edits back to them. Reading
// starts from selectedLayers, whose first entry stands for the whole selection, while isMixed and
// isWheelPointMixed tell whether the others differ from it. A layer without a grade reads as a
// default Grade. Each edit is a small function handed to applyGrade, which passes it to the
// document with the selected ids and a name; the menus end in the same edits through their item
// actions.
std::string longName(const std::string& id) {
  const color::ColorSpace* cs = color::findColorSpace(id);
  return cs ? cs->name : "Rec.709 / sRGB";
}

// An id that is not in the table of colour spaces reads as Rec.709, so there is a name to show in
// any case.
std::string shortName(const std::string& id) {
  const color::ColorSpace* cs = color::findColorSpace(id);
  return cs ? cs->shortName : "Rec.709";
}

// v with `decimals` places, a leading "+" for non-negative values when
// `sign`; magnitudes that round to zero print as zero, never "-0.00".
std::string fixed(double v, int decimals, bool sign) {
  // The limit is half of the last place shown: with two decimals, -0.004 is below 0.005 and prints
  // as 0.00, or as +0.00 with the sign.
  if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;
  char buf[32];
  char* at = buf;
  if (sign && v >= 0) *at++ = '+';
  // to_chars ignores the locale and writes no terminating zero, so the string is cut at res.ptr. A
  // number too long for the buffer gives "?".
  const auto res = std::to_chars(at, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return "?";
  return std::string(buf, res.ptr);
}

double roundTo(double v, double scale) {
  return std::round(v * scale) / scale; // half away from zero
}

} // namespace

// Keeps the order of the selection and drops ids that are not found in the active composition or
// cannot be graded. Callers must expect an empty result.
std::vector<core::ObjectId> ColorGradePanel::selectedLayers() const {
  std::vector<core::ObjectId> out;
  for (core::ObjectId id : context_.selecting().selectedLayers()) {
    const core::Layer* l = context_.doc().project.findLayer(context_.activeComp(), id);
    if (l && core::isGradable(context_.doc().project, *l)) out.push_back(id);
  }
  return out;
}

bool ColorGradePanel::firstIsAdjustment() const {
  const std::vector<core::ObjectId> ids = selectedLayers();
  if (ids.empty()) return false;
  const core::Layer* l = context_.doc().project.findLayer(context_.activeComp(), ids.front());
  return l && l->adjustment;
}

// Returns a copy, so the result does not follow later edits. With nothing selected, or no grade on
// the first layer, it holds the defaults.
Grade ColorGradePanel::currentGrade() const {
  const std::vector<core::ObjectId> ids = selectedLayers();
  if (ids.empty()) return Grade{};
  const core::Layer* l = context_.doc().project.findLayer(context_.activeComp(), ids.front());
  return l && l->grade ? *l->grade : Grade{};
}

// The selection is read when the edit is made, not when a menu or drag began. The edit has to
// carry its own values, as the lambdas below do by capturing copies.
void ColorGradePanel::applyGrade(const std::function<void(Grade&)>& edit, std::string name) {
  context_.doc().changeGrade(context_.activeComp(), selectedLayers(), edit, std::move(name));
}

double ColorGradePanel::valueOf(const Grade& g, Id id) {
  switch (id) {
  case Id::Exposure:
    return g.exposure;
  case Id::Contrast:
    return g.contrast;
  case Id::Pivot:
    return g.pivot;
  case Id::Saturation:
    return g.saturation;
  case Id::Hue:
    return g.hue;
  case Id::BlackPoint:
    return g.blackPoint;
  case Id::WhitePoint:
    return g.whitePoint;
  case Id::Temp:
    return g.temperature;
  case Id::Tint:
    return g.tint;
  case Id::Lift:
  case Id::Gamma:
  case Id::Gain:
  case Id::Offset:
    // The four ids above are exactly those for which wheelOf returns a wheel, so the pointer is
    // not null. A wheel added to one switch must be added to the other.
    return wheelOf(g, id)->master;
  default:
    return 0;
  }
}

// Null means that the id is not a wheel, and callers use it as that test. The pointer leads into g
// and is valid only as long as g is.
const core::grade::Wheel* ColorGradePanel::wheelOf(const Grade& g, Id id) {
  switch (id) {
  case Id::Lift:
    return &g.lift;
  case Id::Gamma:
    return &g.gamma;
  case Id::Gain:
    return &g.gain;
  case Id::Offset:
    return &g.offset;
  default:
    return nullptr;
  }
}

core::grade::Wheel* ColorGradePanel::wheelOf(Grade& g, Id id) {
  // Casting const away is allowed because g came in as a non-const reference; it saves a second
  // copy of the switch.
  return const_cast<core::grade::Wheel*>(wheelOf(static_cast<const Grade&>(g), id));
}

// The limits are in stored units, not in those shown: a black point of -0.1 to 0.2 appears as
// -10.0 % to +20.0 %. The default row serves the wheels' master values.
ColorGradePanel::RowSpec ColorGradePanel::rowSpec(Id id) {
  switch (id) {
  case Id::Exposure:
    return {-6, 6, 0.01, 2};
  case Id::Contrast:
    return {0, 3, 0.005, 2};
  case Id::Pivot:
    return {0, 1, 0.002, 3};
  case Id::Saturation:
    return {0, 3, 0.005, 2};
  case Id::Hue:
    return {-180, 180, 0.25, 1};
  case Id::BlackPoint:
    return {-0.1, 0.2, 0.0005, 3};
  case Id::WhitePoint:
    return {0.8, 1, 0.0005, 3};
  case Id::Temp:
  case Id::Tint:
    return {-100, 100, 0.25, 1};
  default:
    return {-1, 1, 0.004, 2};
  }
}

// Compares the later layers with the first, which is enough to find a difference. Fewer than two
// layers cannot be mixed.
bool ColorGradePanel::isMixed(Id id) const {
  const std::vector<core::ObjectId> ids = selectedLayers();
  if (ids.size() < 2) return false;
  std::vector<Grade> grades;
  for (core::ObjectId lid : ids) {
    const core::Layer* l = context_.doc().project.findLayer(context_.activeComp(), lid);
    grades.push_back(l && l->grade ? *l->grade : Grade{});
  }
  const Grade& first = grades.front();
  for (std::size_t i = 1; i < grades.size(); ++i) {
    const Grade& g = grades[i];
    switch (id) {
    case Id::Input:
      if (g.input != first.input) return true;
      break;
    case Id::ToneMapping:
      if (g.toneMapping != first.toneMapping) return true;
      break;
    case Id::Mesh:
      // Only the size of the mesh counts here, since that is what the row shows; moved points do
      // not make it mixed.
      if (g.mesh.hues != first.mesh.hues || g.mesh.rings != first.mesh.rings) return true;
      break;
    default:
      // The tolerance keeps tiny floating-point differences from reading as mixed. Ids without a
      // number are 0 on both sides and so compare equal.
      if (std::fabs(valueOf(g, id) - valueOf(first, id)) > 1e-9) return true;
    }
  }
  return false;
}

// Covers the x and y of a wheel, which isMixed leaves out because it compares the master value
// alone.
bool ColorGradePanel::isWheelPointMixed(Id id) const {
  const std::vector<core::ObjectId> ids = selectedLayers();
  if (ids.size() < 2 || !wheelOf(Grade{}, id)) return false;
  // The grade needs a name here because `a` points into it throughout the loop; a temporary would
  // be gone after the next line.
  const Grade first = currentGrade();
  const core::grade::Wheel* a = wheelOf(first, id);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    const core::Layer* l = context_.doc().project.findLayer(context_.activeComp(), ids[i]);
    const Grade g = l && l->grade ? *l->grade : Grade{};
    const core::grade::Wheel* b = wheelOf(g, id);
    if (std::fabs(a->x - b->x) > 1e-9 || std::fabs(a->y - b->y) > 1e-9) return true;
  }
  return false;
}

std::string ColorGradePanel::valueText(Id id) const {
  // Must come before the rest, which describes the first layer only.
  if (isMixed(id)) return "Mixed";
  const Grade g = currentGrade();
  const RowSpec spec = rowSpec(id);
  switch (id) {
  case Id::Input: {
    // For an adjustment layer the stored input is not consulted; the text is fixed.
    if (firstIsAdjustment()) return "Rec.709 (the picture below)";
    if (g.input == "auto") {
      std::string resolved = "rec709";
      // Shows what automatic choice comes to for the first layer, for instance "Auto · Rec.709"
      // when it resolves to rec709.
      const std::vector<core::ObjectId> ids = selectedLayers();
      if (!ids.empty())
        if (const core::Layer* l =
                context_.doc().project.findLayer(context_.activeComp(), ids.front()))
          resolved = core::gradeInputFor(context_.doc().project, *l, "auto");
      return "Auto · " + shortName(resolved);
    }
    return longName(g.input);
  }
  case Id::ToneMapping:
    return g.toneMapping == 1 ? "Classic" : "ACES 2.0";
  case Id::Mesh:
    return std::to_string(g.mesh.hues) + " hues × " + std::to_string(g.mesh.rings) + " rings";
  case Id::Exposure:
  case Id::Temp:
  case Id::Tint:
    return fixed(valueOf(g, id), spec.decimals, true);
  case Id::Hue:
    return fixed(g.hue, spec.decimals, true) + "°";
  case Id::BlackPoint:
    // Stored as a fraction and shown in percent, so one decimal here matches the three of the row:
    // 0.012 prints as +1.2 %.
    return fixed(g.blackPoint * 100, 1, true) + " %";
  case Id::WhitePoint:
    return fixed(g.whitePoint * 100, 1, false) + " %";
  default:
    return fixed(valueOf(g, id), spec.decimals, false);
  }
}

void ColorGradePanel::setValue(Id id, double v) {
  const RowSpec spec = rowSpec(id);
  // Clamped once, before the edit is made, so the selected layers are given the same limited
  // value: an exposure of 7.5 is stored as 6.
  v = std::clamp(v, spec.min, spec.max);
  applyGrade(
      [id, v](Grade& g) {
        switch (id) {
        case Id::Exposure:
          g.exposure = v;
          break;
        case Id::Contrast:
          g.contrast = v;
          break;
        case Id::Pivot:
          g.pivot = v;
          break;
        case Id::Saturation:
          g.saturation = v;
          break;
        case Id::Hue:
          g.hue = v;
          break;
        case Id::BlackPoint:
          g.blackPoint = v;
          break;
        case Id::WhitePoint:
          g.whitePoint = v;
          break;
        case Id::Temp:
          g.temperature = v;
          break;
        case Id::Tint:
          g.tint = v;
          break;
        default:
          // For a wheel only the master value changes and its x and y stay. Ids that are neither a
          // number row nor a wheel change nothing.
          if (core::grade::Wheel* w = wheelOf(g, id)) w->master = v;
        }
      },
      "Color Corrector");
}

// ---- the edits ----

void ColorGradePanel::resetCorrector() {
  applyGrade(
      [](Grade& g) {
        // Starts from a default grade and carries over the input and tone mapping, so the wheels
        // and the warp mesh are reset too. The two values are copied before g is overwritten.
        Grade fresh;
        fresh.input = g.input;
        fresh.toneMapping = g.toneMapping;
        g = std::move(fresh);
      },
      "Reset Color Corrector");
}

// Clears the master values as well as the points, unlike centreWheel.
void ColorGradePanel::resetWheels() {
  applyGrade(
      [](Grade& g) {
        g.lift = {};
        g.gamma = {};
        g.gain = {};
        g.offset = {};
      },
      "Reset Color Wheels");
}

void ColorGradePanel::resetWarper() {
  applyGrade(
      [](Grade& g) {
        // A hue shift of 0 with a scale of 1 is the resting state of a point. The numbers of hues
        // and rings are kept.
        for (core::grade::WarpPoint& p : g.mesh.points)
          p = {0, 1};
      },
      "Reset Color Warper");
  selectedPoint_ = -1;
  pickMarker_ = false;
}

void ColorGradePanel::centreWheel(Id id) {
  applyGrade(
      [id](Grade& g) {
        // The master value stays as it was.
        if (core::grade::Wheel* w = wheelOf(g, id)) w->x = w->y = 0;
      },
      "Color Corrector");
}

void ColorGradePanel::resetWarpPoint(int i) {
  applyGrade(
      [i](Grade& g) {
        // The index is checked against the mesh of the grade being edited, as selected layers may
        // have meshes of different sizes; one without that point is left alone.
        if (i >= 0 && static_cast<std::size_t>(i) < g.mesh.points.size())
          g.mesh.points[static_cast<std::size_t>(i)] = {0, 1};
      },
      "Color Warper");
}

// The coordinates are stored as they come, without the clamping that setValue does, so limits are
// up to the caller.
void ColorGradePanel::moveWheelPoint(Id id, double x, double y) {
  applyGrade(
      [id, x, y](Grade& g) {
        if (core::grade::Wheel* w = wheelOf(g, id)) {
          w->x = x;
          w->y = y;
        }
      },
      "Color Corrector");
}

void ColorGradePanel::moveWarpPoint(int i, double hueShift, double scale) {
  // Tenths for the hue shift and thousandths for the scale: 12.34 and 1.2346 are stored as 12.3
  // and 1.235.
  const core::grade::WarpPoint p{roundTo(hueShift, 10), roundTo(scale, 1000)};
  applyGrade(
      [i, p](Grade& g) {
        if (i >= 0 && static_cast<std::size_t>(i) < g.mesh.points.size())
          g.mesh.points[static_cast<std::size_t>(i)] = p;
      },
      "Color Corrector");
}

void ColorGradePanel::chooseInput(const std::string& id) {
  // An empty id counts as "auto", the value that the menu and valueText test for.
  const std::string input = id.empty() ? "auto" : id;
  applyGrade([input](Grade& g) { g.input = input; }, "Color Corrector Input");
}

void ColorGradePanel::chooseToneMapping(int n) {
  applyGrade([n](Grade& g) { g.toneMapping = n; }, "Tone Mapping");
}

void ColorGradePanel::chooseMesh(int hues, int rings) {
  applyGrade(
      [hues, rings](Grade& g) {
        // Resizing can yield values between the steps, so the points are rounded to the same
        // places as in moveWarpPoint.
        g.mesh = color::resizeWarpMesh(g.mesh, hues, rings);
        for (core::grade::WarpPoint& p : g.mesh.points)
          p = {roundTo(p.hueShift, 10), roundTo(p.scale, 1000)};
      },
      "Color Warper Mesh");
  // Point indices belong to the old mesh, so a selection kept across the change could name another
  // point or none.
  selectedPoint_ = -1;
  pickMarker_ = false;
}

// ---- menus ----

std::vector<ui::MenuItem> ColorGradePanel::inputMenuItems() {
  const Grade g = currentGrade();
  std::string resolved = "rec709";
  const std::vector<core::ObjectId> ids = selectedLayers();
  if (!ids.empty())
    if (const core::Layer* l = context_.doc().project.findLayer(context_.activeComp(), ids.front()))
      resolved = core::gradeInputFor(context_.doc().project, *l, "auto");
  std::vector<ui::MenuItem> items;
  ui::MenuItem autoItem;
  autoItem.label = "Auto · " + longName(resolved);
  autoItem.checked = g.input == "auto";
  autoItem.action = [this] { chooseInput("auto"); };
  items.push_back(std::move(autoItem));
  items.push_back(ui::MenuItem::makeSeparator());
  for (const color::ColorSpace& cs : color::colorSpaces()) {
    ui::MenuItem item;
    item.label = cs.name;
    item.checked = g.input == cs.id;
    // The id is copied into the action, which runs after this loop has ended.
    item.action = [this, id = cs.id] { chooseInput(id); };
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<ui::MenuItem> ColorGradePanel::toneMenuItems() {
  const Grade g = currentGrade();
  std::vector<ui::MenuItem> items;
  // The position in this array is the stored toneMapping value, so the order must stay: 0 is ACES
  // 2.0 and 1 is Classic.
  const char* names[2] = {"ACES 2.0", "Classic"};
  for (int n = 0; n < 2; ++n) {
    ui::MenuItem item;
    item.label = names[n];
    item.checked = g.toneMapping == n;
    item.action = [this, n] { chooseToneMapping(n); };
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<ui::MenuItem> ColorGradePanel::meshMenuItems() {
  const Grade g = currentGrade();
  constexpr int kSizes[5][2] = {{6, 3}, {6, 4}, {8, 4}, {12, 4}, {12, 6}};
  std::vector<ui::MenuItem> items;
  for (const auto& size : kSizes) {
    const int hues = size[0], rings = size[1];
    ui::MenuItem item;
    item.label = std::to_string(hues) + " hues × " + std::to_string(rings) + " rings";
    // Both numbers must match, so a mesh of a size not in the list leaves the menu without a check
    // mark.
    item.checked = g.mesh.hues == hues && g.mesh.rings == rings;
    item.action = [this, hues, rings] { chooseMesh(hues, rings); };
    items.push_back(std::move(item));
  }
  return items;
}

namespace {

void showMenu(ui::Widget& owner, std::vector<ui::MenuItem> items, const gfx::Rect& anchor) {
  ui::Host* h = owner.host();
  if (!h) return;
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  // The menu is placed before it is handed over, because the pointer is empty after the move. The
  // second rectangle is the whole area of the host.
  menu->showBelow(anchor, gfx::Rect::makeWH(h->width(), h->height()));
  h->pushOverlay(std::move(menu), false);
}

} // namespace

void ColorGradePanel::openInputMenu(const gfx::Rect& anchor) {
  // Testing the host first avoids building the items when there is nowhere to show them.
  if (host()) showMenu(*this, inputMenuItems(), anchor);
}

void ColorGradePanel::openToneMenu(const gfx::Rect& anchor) {
  if (host()) showMenu(*this, toneMenuItems(), anchor);
}

void ColorGradePanel::openMeshMenu(const gfx::Rect& anchor) {
  if (host()) showMenu(*this, meshMenuItems(), anchor);
}

} // namespace tarn::app
