/*
 * Reads a map kind and a set name out of a picture's file name. The stem is lower-cased and cut
 * into tokens, trailing tokens that carry no map meaning are passed over, and the last one or two
 * that remain are matched against known map words. What stands before the match is joined with '_'
 * to give the set name. The functions keep no state between calls apart from a constant word
 * table.
 */
#include "q3d/map_names.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

namespace tarn::q3d {

namespace {

bool isOneOf(const std::string& token, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), token) != words.end();
}

struct Ending {
  std::vector<std::string_view> words;
  MapKind kind;
};

// Serves the table's stored vectors; braced word lists at the call sites bind to the overload
// above.
bool isOneOf(const std::string& token, const std::vector<std::string_view>& words) {
  return std::find(words.begin(), words.end(), token) != words.end();
}

} // namespace

std::string toLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string fileStem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::vector<std::string> splitNameTokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : toLower(text)) {
    if (c == ' ' || c == '-' || c == '.' || c == '_') {
      if (!current.empty()) tokens.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be emptied before the next token.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

bool isSkippableToken(const std::string& token) {
  if (isOneOf(token, {"jpg", "jpeg", "png", "tif", "tiff", "exr", "8bit", "16bit", "32bit", "lq",
                      "hq", "srgb", "linear"}))
    return true;
  if (token.empty()) return false;
  std::size_t digits = 0;
  while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9')
    ++digits;
  if (digits == 0) return false;
  // "2048" and "2k" pass, "2kb" and a lone "k" do not. Only a small 'k' counts, so tokens must
  // already be lower case.
  return digits == token.size() || (digits + 1 == token.size() && token.back() == 'k');
}

bool isNormalWord(const std::vector<std::string>& tokens, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= tokens.size()) return false;
  return isOneOf(tokens[static_cast<std::size_t>(index)],
                 {"normal", "normals", "nor", "nrm", "norm"});
}

// "Oak_Floor_nor_gl_2k.png" gives oak, floor, nor, gl, 2k; "2k" is skipped, "nor" with "gl" makes
// NormalGL, and the set is "oak_floor".
MapKind classifyMapName(const std::string& fileName, std::string& setName) {
  const std::vector<std::string> tokens = splitNameTokens(fileStem(fileName));
  // Signed, so that a name with no usable token ends at -1 and yields None.
  auto i = static_cast<std::int32_t>(tokens.size()) - 1;
  while (i >= 0 && isSkippableToken(tokens[static_cast<std::size_t>(i)]))
    --i;
  if (i < 0) return MapKind::None;
  const std::string& last = tokens[static_cast<std::size_t>(i)];
  const std::string before = i > 0 ? tokens[static_cast<std::size_t>(i - 1)] : std::string();

  MapKind kind = MapKind::None;
  std::int32_t end = i;
  // Pairs go first: "color" alone would also match below, but would leave "base" in the set name.
  if (i > 0) {
    if (isNormalWord(tokens, i - 1) && isOneOf(last, {"gl", "ogl", "opengl"}))
      kind = MapKind::NormalGL;
    else if (isNormalWord(tokens, i - 1) && isOneOf(last, {"dx", "directx"}))
      kind = MapKind::NormalDX;
    else if (before == "base" && isOneOf(last, {"color", "colour"}))
      kind = MapKind::BaseColor;
    else if (before == "ambient" && last == "occlusion")
      kind = MapKind::Occlusion;
    if (kind != MapKind::None) end = i - 1;
  }
  if (kind == MapKind::None) {
    // Whole tokens are compared and no word stands in two rows, so row order does not affect the
    // result.
    static const std::array<Ending, 10> endings = {{
        {{"normalgl", "normalogl"}, MapKind::NormalGL},
        {{"normaldx"}, MapKind::NormalDX},
        {{"normal", "normals", "nor", "nrm", "norm"}, MapKind::Normal},
        {{"color", "colour", "basecolor", "albedo", "diffuse", "diff", "col", "alb"},
         MapKind::BaseColor},
        {{"roughness", "rough", "rgh"}, MapKind::Roughness},
        {{"metalness", "metallic", "metal", "met"}, MapKind::Metallic},
        {{"ambientocclusion", "ao", "occlusion", "occ"}, MapKind::Occlusion},
        {{"displacement", "disp", "height", "bump"}, MapKind::Displacement},
        {{"arm", "orm"}, MapKind::Arm},
        {{"gloss", "glossiness"}, MapKind::Gloss},
    }};
    for (const Ending& e : endings)
      if (isOneOf(last, e.words)) {
        kind = e.kind;
        break;
      }
  }
  if (kind == MapKind::None) return MapKind::None;
  std::string name;
  for (std::int32_t k = 0; k < end; ++k) {
    const std::string& t = tokens[static_cast<std::size_t>(k)];
    // Skippable words drop out here too, so "wood_4k_rough" and "wood_rough" share the set "wood".
    if (isSkippableToken(t)) continue;
    if (!name.empty()) name.push_back('_');
    name += t;
  }
  setName = std::move(name);
  return kind;
}

} // namespace tarn::q3d
