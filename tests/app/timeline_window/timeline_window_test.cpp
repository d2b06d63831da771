// The program under a private X server with a fixture project: the docked
// timeline lays out the opened composition's layers, its markers and keys,
// and the 'P' key reveals Position rows; the frames are read back from the
// window and saved for a person to look at.
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/program_screen.h"
#include "app/shell/program_window.h"
#include "app/state/app_state.h"
#include "app/timeline/timeline_panel.h"
#include "app/shell/update_check.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "media/image.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "ui/host.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

using tarn::testing::near;
using tarn::testing::savePicture;
using tarn::testing::Screen;

TEST(TimelineWindow, ShowsTheOpenedCompositionAndRevealsPositionRows) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());

  // The fixture: five layers with keys, two markers and a work area.
  core::Document source;
  const core::ObjectId comp = source.createComp("Orbit", 1280, 720, {30, 1},
                                                6 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  std::vector<core::ObjectId> layers;
  for (int i = 0; i < 5; ++i) {
    const core::ObjectId layer = source.addSolid(comp, "Planet " + std::to_string(i + 1),
                                                 {0.2 + 0.15 * i, 0.4, 0.8, 1}, {200, 200}, i);
    source.setLayerInOut(comp, layer, i * core::kTicksPerSecond / 2,
                         (3 + i) * core::kTicksPerSecond / 2 * 2);
    source.setKeyframe({comp, layer, 0, "transform.position"}, i * core::kTicksPerSecond / 2,
                       core::Vec2{100, 100});
    source.setKeyframe({comp, layer, 0, "transform.position"}, (i + 3) * core::kTicksPerSecond / 2,
                       core::Vec2{1100, 600});
    layers.push_back(layer);
  }
  core::Marker white;
  white.t = 2 * core::kTicksPerSecond;
  core::Marker orange;
  orange.t = 4 * core::kTicksPerSecond;
  orange.color = {1, 0.5, 0.1, 1};
  source.setMarkers(comp, {white, orange});
  source.setWorkArea(comp, core::kTicksPerSecond / 2, 5 * core::kTicksPerSecond);
  const std::string file = dir.file("orbit.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  int frameSeen = 0;
  bool revealed = false, quit = false;
  std::vector<core::ObjectId> rowLayers;
  std::size_t positionRows = 0;
  std::uint32_t labelBefore = 0, markerColour = 0;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteTimeline";
  options.afterIteration = [&](ProgramFrame& frame) {
    ++frameSeen;
    auto& root = dynamic_cast<MainShellWindow&>(*frame.host.root());
    auto* timeline = root.window().timeline();
    if (!timeline || frameSeen < 3 || quit) return;
    Screen s;
    frame.window.readSurface(s.bgra, s.width, s.height);
    if (!revealed) {
      for (const TimelinePanel::LayerRow& row : timeline->layerRows())
        rowLayers.push_back(row.layer);
      if (!timeline->layerRows().empty()) {
        const gfx::Rect r = timeline->layerRows().front().row;
        labelBefore = s.at(r.left + 57, (r.top + r.bottom) / 2);
      }
      if (!timeline->markerHits().empty()) {
        const gfx::Rect m = timeline->markerHits().front().rect;
        markerColour = s.at((m.left + m.right) / 2, timeline->rulerRect().top + 41);
      }
      savePicture(s, "timeline-window.png");
      // 'P' with nothing selected reveals Position on every layer.
      frame.state.selecting().clearLayerSelection();
      platform::Event key;
      key.kind = platform::KeyDown;
      key.key = platform::Key::A + ('P' - 'A');
      frame.window.pushEvent(key);
      revealed = true;
      return;
    }
    if (timeline->propertyRows().empty()) return;
    positionRows = timeline->propertyRows().size();
    savePicture(s, "timeline-window-revealed.png");
    platform::Event key;
    key.kind = platform::KeyDown;
    key.key = platform::Key::A + ('Q' - 'A');
    key.mods = platform::Mod::Ctrl;
    frame.window.pushEvent(key);
    quit = true;
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(quit);
  EXPECT_EQ(rowLayers, layers);
  EXPECT_EQ(positionRows, layers.size());
  // The label swatch of a solid (label 4) and the white marker in the palette's contrast white.
  EXPECT_TRUE(near(labelBefore, ui::theme().layerColours[4], 3)) << std::hex << labelBefore;
  EXPECT_TRUE(near(markerColour, ui::theme().contrast, 3)) << std::hex << markerColour;
}

} // namespace
} // namespace tarn::app
