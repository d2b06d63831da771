/*
 * Turns a list of named curves into compact JSON and back, and moves that text to and from disk.
 * Reading checks the file's size, then hands the whole text to the parser; a refused text comes
 * back as an empty list with the damaged flag raised. The caller has to carry that flag to the
 * next write, which then copies the old file aside before replacing it.
 */
#include "app/timeline/curve_presets.h"

#include "core/base/atomic_file.h"
#include "platform/folders.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarn::app {
namespace {

// Files larger than this are no preset file of a person's making.
constexpr std::uintmax_t kMaxFileBytes = 8u << 20;

// Halves round away from zero. 0.33333 becomes 333.33, then 333, and is stored as 0.333.
double rounded(double v) {
  return std::round(v * 1000) / 1000;
}

} // namespace

std::filesystem::path curvePresetsPath() {
  return std::filesystem::u8path(platform::documentsDir() +
                                 "Tarns Curve Animator/user_presets.json");
}

std::optional<std::vector<CurvePreset>> parseCurvePresets(std::string_view text) {
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw, and the next
  // test turns that into nullopt.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto list = root.find("presets");
  if (list == root.end()) return std::nullopt;
  std::vector<CurvePreset> presets;
  if (list->is_null()) return presets;
  // Iterating a JSON object yields its member values, so an object here is read just like an array
  // of the same elements.
  if (!list->is_array() && !list->is_object()) return std::nullopt;
  for (const nlohmann::json& element : *list) {
    if (!element.is_object()) return std::nullopt;
    const auto v = element.find("v");
    if (v == element.end()) return std::nullopt;
    // Tested before the name and the types, so an element with three numbers, or with a null "v"
    // (size 0), is dropped alone, while four entries with a string among them refuse the whole
    // text.
    if (v->size() != 4) continue;
    const auto name = element.find("name");
    if (name == element.end() || !name->is_string() || !v->is_array()) return std::nullopt;
    for (const nlohmann::json& n : *v)
      if (!n.is_number()) return std::nullopt;
    presets.push_back({name->get<std::string>(), (*v)[0].get<double>(), (*v)[1].get<double>(),
                       (*v)[2].get<double>(), (*v)[3].get<double>()});
  }
  return presets;
}

std::string curvePresetsText(const std::vector<CurvePreset>& presets) {
  nlohmann::json list = nlohmann::json::array();
  for (const CurvePreset& p : presets) {
    nlohmann::json element = nlohmann::json::object();
    element["name"] = p.name;
    element["v"] = {rounded(p.x1), rounded(p.y1), rounded(p.x2), rounded(p.y2)};
    list.push_back(std::move(element));
  }
  nlohmann::json root = nlohmann::json::object();
  root["presets"] = std::move(list);
  // Names that are not valid UTF-8 are written with replacement characters
  // rather than refusing the whole file.
  return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<CurvePreset> readCurvePresets(const std::filesystem::path& file, bool& damaged) {
  damaged = false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  if (ec || size > kMaxFileBytes) {
    damaged = true;
    return {};
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::optional<std::vector<CurvePreset>> presets = parseCurvePresets(text);
  if (!presets) {
    damaged = true;
    return {};
  }
  return std::move(*presets);
}

bool writeCurvePresets(const std::filesystem::path& file, const std::vector<CurvePreset>& presets,
                       bool& damaged, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (damaged) {
    std::filesystem::path backup = file;
    backup += ".bak";
    std::filesystem::copy_file(file, backup, std::filesystem::copy_options::overwrite_existing, ec);
    // Without its copy the damaged file is not replaced.
    if (ec && std::filesystem::exists(file)) {
      if (error)
        *error = "couldn't keep the damaged file as " + backup.string() + ": " + ec.message();
      return false;
    }
    // Cleared so that the next save does not copy the good file over the backup.
    damaged = false;
  }
  return core::writeFileAtomically(file, curvePresetsText(presets), error);
}

} // namespace tarn::app
