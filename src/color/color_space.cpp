/*
 * Keeps the input spaces in one table and reduces a stored grade to the plain numbers the
 * evaluation reads. A lookup by id hands out a pointer into the table, so rows are shared and not
 * copied. The identity tests build on one another, from a single wheel or mesh up to the whole
 * grade, and let the evaluation skip work that would change nothing.
 */
#include "color/color_space.h"

namespace tarn::color {

const std::vector<ColorSpace>& colorSpaces() {
  using A = Adaptation;
  using C = Curve;
  namespace p = primaries;
  // Each row gives id, long name, short name, curve, primaries, adaptation and the code-value
  // flag, in that order. As a constant local static the table is built on first use and its rows
  // never move, which the pointers from findColorSpace and the per-row cache in inputMatrix depend
  // on.
  static const std::vector<ColorSpace> table{
      {"rec709", "Rec.709 / sRGB", "Rec.709", C::None, std::nullopt, A::None, false},
      {"slog3-sgamut3cine", "Sony S-Log3 / S-Gamut3.Cine", "S-Log3 / S-Gamut3.Cine", C::SLog3,
       p::sGamut3Cine, A::CAT02, true},
      {"slog3-sgamut3", "Sony S-Log3 / S-Gamut3", "S-Log3 / S-Gamut3", C::SLog3, p::sGamut3,
       A::CAT02, true},
      {"slog2-sgamut", "Sony S-Log2 / S-Gamut", "S-Log2 / S-Gamut", C::SLog2, p::sGamut3, A::CAT02,
       true},
      {"vlog", "Panasonic V-Log / V-Gamut", "V-Log / V-Gamut", C::VLog, p::vGamut, A::Bradford,
       true},
      {"clog3", "Canon Log 3 / Cinema Gamut", "Canon Log 3", C::CanonLog3, p::cinemaGamut, A::CAT02,
       true},
      {"clog2", "Canon Log 2 / Cinema Gamut", "Canon Log 2", C::CanonLog2, p::cinemaGamut, A::CAT02,
       true},
      {"flog2", "Fujifilm F-Log2 / F-Gamut", "F-Log2 / F-Gamut", C::FLog2, p::rec2020, A::CAT02,
       true},
      {"flog", "Fujifilm F-Log / F-Gamut", "F-Log / F-Gamut", C::FLog, p::rec2020, A::CAT02, true},
      {"nlog", "Nikon N-Log / N-Gamut", "N-Log / N-Gamut", C::NLog, p::rec2020, A::CAT02, true},
      {"dlog", "DJI D-Log / D-Gamut", "D-Log / D-Gamut", C::DLog, p::dGamut, A::CAT02, true},
      {"applelog", "Apple Log", "Apple Log", C::AppleLog, p::rec2020, A::Bradford, false},
      {"bmdfilm5", "Blackmagic Film Gen 5", "BMD Film Gen 5", C::BmdFilm5, p::bmdWideGamut5,
       A::CAT02, false},
      {"logc3", "ARRI LogC3 (EI 800) / AWG3", "LogC3 / AWG3", C::LogC3, p::arriWideGamut3, A::CAT02,
       true},
      {"logc4", "ARRI LogC4 / AWG4", "LogC4 / AWG4", C::LogC4, p::arriWideGamut4, A::CAT02, true},
      {"log3g10", "RED Log3G10 / RWG", "Log3G10 / RWG", C::Log3G10, p::redWideGamut, A::Bradford,
       false},
      {"hlg", "HLG (Rec.2100)", "HLG", C::HLG, p::rec2020, A::CAT02, false},
      {"acescct", "ACEScct", "ACEScct", C::ACEScct, p::ap1, A::None, false},
  };
  return table;
}

const ColorSpace* findColorSpace(std::string_view id) {
  for (const ColorSpace& space : colorSpaces())
    if (space.id == id) return &space;
  // An unknown id gives null, so the result needs a test before use.
  return nullptr;
}

GradeParams gradeParams(const core::grade::Grade& g) {
  GradeParams p;
  p.exposure = g.exposure;
  p.contrast = g.contrast;
  p.pivot = g.pivot;
  p.saturation = g.saturation;
  p.hue = g.hue;
  p.blackPoint = g.blackPoint;
  p.whitePoint = g.whitePoint;
  p.temperature = g.temperature;
  p.tint = g.tint;
  p.lift = g.lift;
  p.gamma = g.gamma;
  p.gain = g.gain;
  p.offset = g.offset;
  p.mesh = g.mesh;
  p.toneMapping = g.toneMapping;
  return p;
}

bool meshIsIdentity(const core::grade::WarpMesh& mesh) {
  // The comparison is exact: a scale of 1.0001 or a NaN already counts as a change.
  for (const core::grade::WarpPoint& p : mesh.points)
    if (!(p.hueShift == 0 && p.scale == 1)) return false;
  return true;
}

bool lookIsIdentity(const GradeParams& g) {
  return g.saturation == 1 && g.hue == 0 && meshIsIdentity(g.mesh);
}

namespace {
bool wheelIsZero(const core::grade::Wheel& w) {
  return w.x == 0 && w.y == 0 && w.master == 0;
}
} // namespace

bool GradeParams::isIdentity() const {
  // The pivot can be left out because a contrast of 1 cancels it: (x − pivot) · 1 + pivot is x.
  return exposure == 0 && contrast == 1 && blackPoint == 0 && whitePoint == 1 && temperature == 0 &&
         tint == 0 && lookIsIdentity(*this) && wheelIsZero(lift) && wheelIsZero(gamma) &&
         wheelIsZero(gain) && wheelIsZero(offset);
}

} // namespace tarn::color
