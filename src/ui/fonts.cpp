#include "ui/fonts.h"

#include "text/font_library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarn::ui {

namespace {

enum Face { UiRegular, UiMedium, UiSemibold, MonoRegular, MonoMedium, FaceCount };

struct LoadedFaces {
  std::mutex mutex; // guards the array while loadUiFonts replaces it
  std::array<render::TypefaceRef, FaceCount> faces;
};

LoadedFaces& loaded() {
  static LoadedFaces f;
  return f;
}

std::shared_ptr<const std::vector<unsigned char>> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Font files are small; anything past this is not one of ours.
  if (size <= 0 || size > (std::streamoff{64} << 20)) return nullptr;
  in.seekg(0);
  auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) return nullptr;
  return bytes;
}

render::TypefaceRef openFile(const std::string& path, float weight) {
  auto bytes = readFile(path);
  if (!bytes) return nullptr;
  const unsigned char* data = bytes->data();
  const std::size_t size = bytes->size();
  return render::openTypeface(std::move(bytes), data, size, 0, path, std::nullopt, weight);
}

// Names of the static weights beside a file without a weight axis.
constexpr std::pair<const char*, int> kWeightNames[] = {
    {"Thin", 100},     {"ExtraLight", 200}, {"Light", 300},     {"Regular", 400}, {"Medium", 500},
    {"SemiBold", 600}, {"Bold", 700},       {"ExtraBold", 800}, {"Black", 900}};

} // namespace

render::TypefaceRef loadTypeface(const std::string& path, float weight) {
  render::TypefaceRef face = openFile(path, weight);
  if (!face || face->hasWeightAxis() || std::isnan(weight)) return face;
  // A static face: the sibling whose weight is nearest wins; ties keep the lighter.
  const std::filesystem::path file(path);
  float best = std::abs(static_cast<float>(face->style().weight) - weight);
  for (const auto& [name, w] : kWeightNames) {
    const float distance = std::abs(static_cast<float>(w) - weight);
    if (distance >= best) continue;
    const std::filesystem::path sibling =
        file.parent_path() / (file.stem().string() + "-" + name + file.extension().string());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(sibling, ec)) continue;
    if (render::TypefaceRef other = openFile(sibling.string(), weight)) {
      face = std::move(other);
      best = distance;
    }
  }
  return face;
}

bool loadUiFonts(const std::string& dir) {
  // The font library is the font manager: made on first use, it lives
  // until the process ends.
  render::fontsOf(services::currentServices());
  std::array<render::TypefaceRef, FaceCount> faces = {
      loadTypeface(dir + "Geist.ttf", 400), loadTypeface(dir + "Geist.ttf", 500),
      loadTypeface(dir + "Geist.ttf", 600), loadTypeface(dir + "GeistMono.ttf", 400),
      loadTypeface(dir + "GeistMono.ttf", 500)};
  bool all = true;
  for (const auto& f : faces)
    all = all && f != nullptr;
  std::lock_guard lock(loaded().mutex);
  loaded().faces = std::move(faces);
  return all;
}

Font uiFont(FontRole role) {
  struct Row {
    Face face;
    float size;
  };
  static constexpr Row kRoles[] = {{UiRegular, 13},   {UiMedium, 13},  {UiSemibold, 14},
                                   {UiSemibold, 15},  {UiRegular, 11}, {MonoRegular, 12},
                                   {MonoRegular, 10}, {MonoMedium, 17}};
  const Row row = role >= 0 && role < static_cast<FontRole>(std::size(kRoles)) ? kRoles[role]
                                                                               : Row{UiRegular, 12};
  std::lock_guard lock(loaded().mutex);
  return {loaded().faces[row.face], row.size};
}

render::TypefaceRef fallbackFace(const render::TypefaceRef& face, char32_t c) {
  if (!face) return nullptr;
  // The font library of the running services remembers its answers: asking
  // it again costs a look-up, and a test or program with fonts of its own
  // gets its own answers.
  return render::fontsOf(services::currentServices()).fallbackFor(c, face->style());
}

} // namespace tarn::ui
