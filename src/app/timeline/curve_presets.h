#pragma once
// The user's easing presets of the curve animator, kept in one small JSON
// file under the Documents folder so they outlive projects and runs:
// {"presets":[{"name":"…","v":[x1,y1,x2,y2]},…]}.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app {

struct CurvePreset {
  std::string name;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const CurvePreset&) const = default;
};

// documentsDir() + "Tarns Curve Animator/user_presets.json".
std::filesystem::path curvePresetsPath();

// The presets of a file's text, values as stored; none when the text is not
// such a file (it is then damaged, not empty). An element whose "v" does not
// hold four entries is skipped; a "presets" of null holds none.
std::optional<std::vector<CurvePreset>> parseCurvePresets(std::string_view text);

// The compact text of the list, each value rounded to three decimals.
std::string curvePresetsText(const std::vector<CurvePreset>& presets);

// Reads the file: an empty list when it is missing; `damaged` tells a file
// that is there but could not be read as presets.
std::vector<CurvePreset> readCurvePresets(const std::filesystem::path& file, bool& damaged);

// Writes the list whole, making the folder first. A damaged file is kept as
// "<name>.bak" before it is replaced, so presets a hand edit broke are not
// lost; `damaged` is cleared once that is done. False with the reason.
bool writeCurvePresets(const std::filesystem::path& file, const std::vector<CurvePreset>& presets,
                       bool& damaged, std::string* error = nullptr);

} // namespace tarn::app
