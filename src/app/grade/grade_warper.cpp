// The Color Warper: where its points sit on the disc, which point a press
// or a picked colour finds, the point drag and the disc's cached picture.
#include "app/grade/color_grade_panel.h"
#include "app/grade/grade_pictures.h"
#include "app/state/viewer_commands.h"

#include "color/aces2_transform.h"
#include "color/classic.h"
#include "color/warp.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Takes ring k counted outwards as a fraction of the ring count: ring 1 of 4 asks for the
// saturation at 0.25, ring 4 for the one at 1.
double ringSaturation(int k, int rings) {
  return color::warpRingSaturation(static_cast<double>(k) / rings);
}

// Degrees run counterclockwise from the right. Screen y grows downwards, so the sine is
// subtracted: 90 degrees lands straight above the centre. dragWarperPoint flips y the same way,
// and the two must stay in step.
gfx::Point onDisc(gfx::Point c, double degrees, double radius) {
  const double a = degrees * kPi / 180;
  return {static_cast<float>(c.x + std::cos(a) * radius),
          static_cast<float>(c.y - std::sin(a) * radius)};
}

} // namespace

gfx::Point ColorGradePanel::warperCentre() const {
  return {(warperRect_.left + warperRect_.right) / 2, (warperRect_.top + warperRect_.bottom) / 2};
}

// Only the width counts here; the 12 units taken off leave a margin inside the rectangle.
float ColorGradePanel::warperRadius() const {
  return warperRect_.width() / 2 - 12;
}

// Points are stored ring by ring, so i % hues is the hue step and i / hues the ring. With 6 hues
// and 3 rings, index 8 is step 2 on the second ring: 120 degrees at 2/3 of the radius, before the
// point's own shift and scale. An index outside the mesh gives the centre.
gfx::Point ColorGradePanel::warperPointPosition(int i, const core::grade::Grade& g) const {
  const gfx::Point c = warperCentre();
  const int hues = g.mesh.hues, rings = g.mesh.rings;
  if (hues <= 0 || rings <= 0 || i < 0 || static_cast<std::size_t>(i) >= g.mesh.points.size())
    return c;
  const core::grade::WarpPoint& p = g.mesh.points[static_cast<std::size_t>(i)];
  const double a = (i % hues) * 360.0 / hues + p.hueShift;
  const double r = warperRadius() * static_cast<double>(i / hues + 1) / rings * p.scale;
  return onDisc(c, a, r);
}

int ColorGradePanel::warperPointAt(gfx::Point p, const core::grade::Grade& g) const {
  // The mesh may hold fewer points than its grid size promises, so the smaller number bounds the
  // search. The product is taken in 64 bits to keep it from overflowing an int.
  const int count = std::min<long long>(static_cast<long long>(g.mesh.hues) * g.mesh.rings,
                                        static_cast<long long>(g.mesh.points.size()));
  int best = -1;
  // Distances are compared squared, so 64 means a point must lie less than 8 units away. Of two
  // equally near points the lower index wins; -1 tells that none is in reach.
  float bestD = 64;
  for (int i = 0; i < count; ++i) {
    const gfx::Point q = warperPointPosition(i, g);
    const float d = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

// The rings are drawn evenly spaced while their saturations need not be, so the marker is placed
// by its share of the way between the two rings around it. Halfway in saturation from ring 1 to
// ring 2 of 4 gives 1.5 / 4 of the radius. A saturation beyond the last ring leaves the marker on
// the rim.
gfx::Point ColorGradePanel::pickMarkerPosition(double hue, double saturation, int rings) const {
  rings = std::max(1, rings);
  double g = rings;
  for (int k = 0; k < rings; ++k) {
    const double hi = ringSaturation(k + 1, rings);
    if (saturation <= hi) {
      const double lo = k == 0 ? 0 : ringSaturation(k, rings);
      // Two rings of equal saturation would divide by zero; the marker then stays on the inner
      // one.
      g = k + (hi > lo ? (saturation - lo) / (hi - lo) : 0);
      break;
    }
  }
  const double radius = std::min(1.08, g / rings) * warperRadius();
  return onDisc(warperCentre(), hue, radius);
}

void ColorGradePanel::pickWarperPoint(const gfx::Color4f& picked) {
  const core::grade::Grade g = currentGrade();
  // Undoes a 2.4 display gamma. Negative channels become 0 first, because a negative base with a
  // fractional exponent gives NaN.
  const double lin[3] = {std::pow(std::max(0.0f, picked.r), 2.4),
                         std::pow(std::max(0.0f, picked.g), 2.4),
                         std::pow(std::max(0.0f, picked.b), 2.4)};
  aces2::Float3 ap0;
  // The picked colour has been through the grade's tone mapping, so the inverse must be chosen by
  // the same setting before hue and saturation are measured.
  if (g.toneMapping == 1) {
    const color::Vec3 v = color::classicInv({lin[0], lin[1], lin[2]});
    ap0 = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
  } else {
    ap0 = aces2::outputInv(
        {static_cast<float>(lin[0]), static_cast<float>(lin[1]), static_cast<float>(lin[2])});
  }
  const aces2::Float3 jmh = aces2::rgbToJMh(ap0);
  pickHue_ = jmh[2];
  pickSaturation_ = color::saturationRatio(jmh[0], jmh[1]);
  pickMarker_ = true;

  const int hues = std::max(1, g.mesh.hues), rings = std::max(1, g.mesh.rings);
  int ring = 0;
  // A negative distance marks that no ring has been tried yet; the strict comparison keeps the
  // inner ring on a tie.
  double nearest = -1;
  for (int k = 0; k < rings; ++k) {
    const double d = std::fabs(ringSaturation(k + 1, rings) - pickSaturation_);
    if (nearest < 0 || d < nearest) {
      nearest = d;
      ring = k;
    }
  }
  // A hue that is not finite counts as 0, since rounding it to an integer has no defined result.
  const double h = std::isfinite(pickHue_) ? pickHue_ : 0;
  // Rounds to the nearest hue step and wraps: with 6 hues, 350 degrees is 5.83 steps, rounds to 6
  // and becomes step 0. A negative hue leaves a negative remainder, which the next line lifts back
  // into range.
  long step = std::lround(h / (360.0 / hues)) % hues;
  if (step < 0) step += hues;
  selectedPoint_ = static_cast<int>(step) + ring * hues;
}

void ColorGradePanel::startWarperPicker() {
  const std::vector<core::ObjectId> ids = selectedLayers();
  // The pick is tied to the first selected layer; without one nothing starts.
  if (ids.empty()) return;
  context_.viewerToolCommands().startPick(
      [this](gfx::Color4f c) {
        pickWarperPoint(c);
        context_.status().setStatus("Color Warper: point selected - drag it to move that colour");
      },
      "a colour for the Color Warper", ids.front(), true,
      [this](gfx::Color4f c) { pickWarperPoint(c); },
      [this] {
        pickMarker_ = false;
        selectedPoint_ = -1;
      });
}

void ColorGradePanel::dragWarperPoint(gfx::Point p) {
  if (dragPoint_ < 0) return;
  const core::grade::Grade g = currentGrade();
  const int hues = g.mesh.hues, rings = g.mesh.rings;
  if (hues <= 0 || rings <= 0) return;
  const int ring = dragPoint_ / hues, step = dragPoint_ % hues;
  const gfx::Point c = warperCentre();
  // The result is in -180 to 180 while step angles run from 0 to 360; the remainder below brings
  // the two together.
  const double a = std::atan2(c.y - p.y, p.x - c.x) * 180 / kPi;
  // Folds the difference to the short way round: step 5 of 6 sits at 300 degrees, and a pointer at
  // -50 differs by -350, which becomes a shift of 10. The clamp holds a point within 60 degrees of
  // its home angle.
  const double shift = std::clamp(std::remainder(a - step * 360.0 / hues, 360.0), -60.0, 60.0);
  const double ringRadius = (ring + 1) * static_cast<double>(warperRadius()) / rings;
  const double dist = std::hypot(p.x - c.x, p.y - c.y);
  // The reverse of the radius in warperPointPosition: 1 is the ring itself, 2 twice its distance.
  // A ring radius of zero or less cannot be divided by and keeps the scale at 1.
  const double scale = ringRadius > 0 ? std::clamp(dist / ringRadius, 0.0, 2.0) : 1.0;
  moveWarpPoint(dragPoint_, shift, scale);
}

void ColorGradePanel::updateWarperImage(int toneMapping) {
  const float R = warperRadius();
  // The picture depends on the tone mapping and the size alone, so it is rebuilt just when one of
  // them changes. The radius is compared exactly because it is stored below from the same
  // calculation.
  if (warperImage_ && warperImageToneMapping_ == toneMapping && warperImageRadius_ == R) return;
  const int n = std::max(32, static_cast<int>(2 * R));
  warperImage_ = storedImage(warperDiscPixels(n, toneMapping), n, n);
  warperImageToneMapping_ = toneMapping;
  warperImageRadius_ = R;
}

} // namespace tarn::app
