#pragma once
// The input colour spaces a layer can be graded from, and the flat form of a
// grade that the evaluation takes.
#include "core/model/grade.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::color {

// The transfer curve that `decode` applies to each channel.
enum class Curve : std::int32_t {
  None = 0, // display-referred input
  SLog3 = 1,
  SLog2 = 2,
  LogC3 = 3,
  LogC4 = 4,
  CanonLog2 = 5,
  CanonLog3 = 6,
  VLog = 7,
  FLog = 8,
  FLog2 = 9,
  NLog = 10,
  DLog = 11,
  AppleLog = 12,
  BmdFilm5 = 13,
  Log3G10 = 14,
  DaVinciIntermediate = 15,
  ACEScct = 16,
  HLG = 17,
};

// How a white point is carried to another: none, or a von Kries scaling in
// the Bradford or CAT02 cone space.
enum class Adaptation : std::int32_t { None = 0, Bradford = 1, CAT02 = 2 };

struct Chromaticity {
  double x = 0;
  double y = 0;
};

// CIE 1931 xy of red, green, blue and white.
struct Primaries {
  Chromaticity red, green, blue, white;
};

namespace primaries {
inline constexpr Primaries ap0{{0.7347, 0.2653}, {0, 1}, {0.0001, -0.077}, {0.32168, 0.33767}};
inline constexpr Primaries ap1{{0.713, 0.293}, {0.165, 0.83}, {0.128, 0.044}, {0.32168, 0.33767}};
inline constexpr Primaries rec709{{0.64, 0.33}, {0.3, 0.6}, {0.15, 0.06}, {0.3127, 0.329}};
inline constexpr Primaries rec2020{{0.708, 0.292}, {0.17, 0.797}, {0.131, 0.046}, {0.3127, 0.329}};
// S-Gamut and S-Gamut3 share their primaries.
inline constexpr Primaries sGamut3{{0.73, 0.28}, {0.14, 0.855}, {0.1, -0.05}, {0.3127, 0.329}};
inline constexpr Primaries sGamut3Cine{
    {0.766, 0.275}, {0.225, 0.8}, {0.089, -0.087}, {0.3127, 0.329}};
inline constexpr Primaries arriWideGamut3{
    {0.684, 0.313}, {0.221, 0.848}, {0.0861, -0.102}, {0.3127, 0.329}};
inline constexpr Primaries arriWideGamut4{
    {0.7347, 0.2653}, {0.1424, 0.8576}, {0.0991, -0.0308}, {0.3127, 0.329}};
inline constexpr Primaries cinemaGamut{{0.74, 0.27}, {0.17, 1.14}, {0.08, -0.1}, {0.3127, 0.329}};
inline constexpr Primaries vGamut{{0.73, 0.28}, {0.165, 0.84}, {0.1, -0.03}, {0.3127, 0.329}};
inline constexpr Primaries redWideGamut{
    {0.780308, 0.304253}, {0.121595, 1.493994}, {0.095612, -0.084589}, {0.3127, 0.329}};
inline constexpr Primaries dGamut{{0.71, 0.31}, {0.21, 0.88}, {0.09, -0.08}, {0.3127, 0.329}};
inline constexpr Primaries bmdWideGamut5{
    {0.7177215, 0.3171181}, {0.228041, 0.861569}, {0.1005841, -0.0820452}, {0.312717, 0.3290312}};
inline constexpr Primaries davinciWideGamut{
    {0.8, 0.313}, {0.1682, 0.9877}, {0.079, -0.1155}, {0.3127, 0.329}};
// The primaries of the ACES 2.0 colour appearance model's cone space.
inline constexpr Primaries aces2Cam{
    {0.8336, 0.1735}, {2.3854, -1.4659}, {0.087, -0.125}, {0.333, 0.333}};
} // namespace primaries

struct ColorSpace {
  std::string id;
  std::string name; // long display name
  std::string shortName;
  Curve curve = Curve::None;
  std::optional<Primaries> primaries; // none: already display Rec.709
  Adaptation adaptation = Adaptation::None;
  // The curve is defined on full-range code values, so legal-range video is
  // first put back to code values.
  bool codeValues = false;
};

// The input spaces in menu order, built once and kept for the process.
const std::vector<ColorSpace>& colorSpaces();
// Exact, case-sensitive id match; "auto" is resolved by the caller first.
const ColorSpace* findColorSpace(std::string_view id);

// A grade as the evaluation takes it: the record's numbers without its input.
struct GradeParams {
  double exposure = 0;
  double contrast = 1;
  double pivot = core::grade::kDefaultPivot;
  double saturation = 1;
  double hue = 0;
  double blackPoint = 0;
  double whitePoint = 1;
  double temperature = 0;
  double tint = 0;
  core::grade::Wheel lift;
  core::grade::Wheel gamma;
  core::grade::Wheel gain;
  core::grade::Wheel offset;
  core::grade::WarpMesh mesh;
  std::int32_t toneMapping = 0; // 1 Classic, anything else ACES 2.0

  // No correction at all; pivot and tone mapping are not consulted.
  bool isIdentity() const;
};

GradeParams gradeParams(const core::grade::Grade& grade);

bool meshIsIdentity(const core::grade::WarpMesh& mesh);
bool lookIsIdentity(const GradeParams& grade);

} // namespace tarn::color
