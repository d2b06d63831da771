#pragma once
// Shared by the project file tests: a private temporary folder, fixture
// reading and the catalogue rows the upgrade tests rely on.
#include "core/model/effect_def.h"
#include "effects/catalog/catalogue.h"
#include "temp_folder.h"
#include "test_data.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tarn::testing {

// The message of what `f` throws, or "" when it throws nothing.
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string fixture(const std::string& name) {
  return readFile(std::filesystem::path(tarn::testing::testDataDir()) / "project_files" / name);
}

inline void addRowIfMissing(core::EffectDef def) {
  if (core::findEffectDef(def.match)) return;
  std::vector<core::EffectDef> rows;
  rows.push_back(std::move(def));
  core::addBuiltInEffectDefs(std::move(rows));
}

// The built-in catalogue, plus stand-ins for rows the upgrade tests name
// when the catalogue does not have them (yet): a grid with a point size, a
// displacement with its pinning menu, the rigging effect without pins, and a
// plug-in whose menu keeps key texts.
inline void installTestCatalogue() {
  effects::installCatalogue();
  core::ParamDef gridSize;
  gridSize.match = "grid.size";
  gridSize.label = "Size";
  gridSize.defaultValue = core::Vec2{100, 100};
  addRowIfMissing({"tarn.grid", "Grid", "Generate", {gridSize}});
  addRowIfMissing({"tarn.displace", "Displacement Map", "Distort", {core::displacePinningParam()}});
  addRowIfMissing({"tarn.rigging",
                   "Rigging",
                   "Distort",
                   {core::sliderParam("rig.stiffness", "Stiffness", 3, 0, 10, 1)}});
  core::ParamDef menu = core::textParam("qlxtest.mode", "Mode", "fast");
  menu.menu = {"Fast", "Good", "Best"};
  menu.menuKeys = {"fast", "good", "best"};
  addRowIfMissing({"qlx.testMenu", "Test Menu", "Plug-ins", {menu}});
}

} // namespace tarn::testing
