// The program under a private X server: an effect dragged from the Effects
// panel onto a timeline row shows its chip with the target layer and lands
// on that layer at the release; then the Curve Animator is shown. The frames
// are read back from the window and saved for a person to look at.
#include "app/panels/effects_panel.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/program_window.h"
#include "app/shell/update_check.h"
#include "app/state/app_state.h"
#include "app/timeline/curve_animator_panel.h"
#include "app/timeline/timeline_panel.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "ui/dock_area.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::app {
namespace {

using tarn::testing::near;
using tarn::testing::savePicture;
using tarn::testing::Screen;

TEST(EffectsWindow, AnEffectDroppedOnATimelineRowLandsOnThatLayer) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());

  core::Document source;
  const core::ObjectId comp = source.createComp("Drops", 1280, 720, {30, 1},
                                                4 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  std::vector<core::ObjectId> layers;
  for (int i = 0; i < 3; ++i)
    layers.push_back(source.addSolid(comp, "Card " + std::to_string(i + 1),
                                     {0.3 + 0.2 * i, 0.5, 0.7, 1}, {300, 200}, i));
  const std::string file = dir.file("drops.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  enum Step { Search, Press, Look, Curves, Done };
  Step step = Search;
  int frameSeen = 0;
  gfx::Point target;
  std::uint32_t chipEnd = 0, chipPast = 0, rowTint = 0, rowGround = 0;
  float chipRight = 0;
  std::size_t effectsBefore = 0, effectsAfter = 0;
  std::string effectOnLayer;
  core::ObjectId selectedAfter = 0;
  std::uint32_t canvasFill = 0;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteEffects";
  options.afterIteration = [&](ProgramFrame& frame) {
    ++frameSeen;
    auto& root = dynamic_cast<MainShellWindow&>(*frame.host.root());
    MainWindow& window = root.window();
    auto* timeline = window.timeline();
    auto* effects = dynamic_cast<EffectsPanel*>(window.dock()->findPanel("effects"));
    auto* curves = dynamic_cast<CurveAnimatorPanel*>(window.dock()->findPanel("curves"));
    if (!timeline || !effects || !curves || frameSeen < 3 || step == Done) return;
    AppState& state = frame.state;
    // The loop paints again only when something happens: a pointer move in
    // a corner keeps the frames coming while the steps go on.
    platform::Event nudge;
    nudge.kind = platform::MouseMove;
    nudge.x = 2;
    nudge.y = 2 + static_cast<float>(frameSeen % 2);
    frame.window.pushEvent(nudge);
    Screen s;
    switch (step) {
    case Search:
      window.dock()->activate(effects); // brought to the front of its tab group
      effects->search()->setText("gaussian");
      step = Press;
      return;
    case Press: {
      const EffectsPanel::HitRow* row = nullptr;
      for (const EffectsPanel::HitRow& r : effects->hitRows())
        if (r.entry && r.entry->name == "Gaussian Blur") row = &r;
      if (!row || timeline->layerRows().size() < 2) return;
      const gfx::Rect bar = timeline->layerRows()[1].row;
      target = {timeline->trackRect().left + 120, (bar.top + bar.bottom) / 2};
      ui::MouseEvent e;
      e.x = row->rect.left + 40;
      e.y = (row->rect.top + row->rect.bottom) / 2;
      e.button = 1;
      effects->onMouseDown(e);
      ui::MouseEvent move;
      move.x = target.x;
      move.y = target.y;
      effects->onMouseMove(move);
      effectsBefore = state.doc().project.findLayer(comp, layers[1])->effects.size();
      step = Look;
      return;
    }
    case Look: {
      frame.window.readSurface(s.bgra, s.width, s.height);
      // The chip is as wide as "Gaussian Blur  →  Card 2" needs.
      const float x = target.x + 14;
      chipRight =
          x + ui::textWidth("Gaussian Blur  \xE2\x86\x92  Card 2", ui::font_role::Regular) + 24;
      chipEnd = s.at(chipRight - 16, target.y + 24);
      chipPast = s.at(chipRight + 12, target.y + 24);
      const gfx::Rect row = timeline->layerRows()[1].row;
      rowTint = s.at(target.x - 60, row.top + 3);
      const gfx::Rect other = timeline->layerRows()[2].row;
      rowGround = s.at(target.x - 60, other.top + 3);
      savePicture(s, "effects-drag-onto-timeline.png");
      ui::MouseEvent up;
      up.x = target.x;
      up.y = target.y;
      effects->onMouseUp(up);
      const core::Layer* layer = state.doc().project.findLayer(comp, layers[1]);
      effectsAfter = layer->effects.size();
      if (!layer->effects.empty()) effectOnLayer = layer->effects.back().effect;
      selectedAfter = state.selection().selectedLayer();
      window.dock()->activate(curves);
      step = Curves;
      return;
    }
    case Curves: {
      frame.window.readSurface(s.bgra, s.width, s.height);
      const gfx::Rect c = curves->canvasRect();
      canvasFill = s.at(c.left + 30, c.top + 4);
      savePicture(s, "curve-animator.png");
      // The drop was the test's own edit: nothing to ask about on the way out.
      state.file().saved(state.doc().revision());
      platform::Event key;
      key.kind = platform::KeyDown;
      key.key = platform::Key::A + ('Q' - 'A');
      key.mods = platform::Mod::Ctrl;
      frame.window.pushEvent(key);
      step = Done;
      return;
    }
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_EQ(step, Done);
  const ui::Theme& t = ui::theme();
  // The chip reaches as far as the layer's name makes it, and no further.
  EXPECT_TRUE(near(chipEnd, t.popup, 6)) << std::hex << chipEnd;
  EXPECT_FALSE(near(chipPast, t.popup, 6)) << std::hex << chipPast;
  // The row under the drag is tinted; the next one is not.
  EXPECT_NE(rowTint, rowGround);
  EXPECT_EQ(effectsBefore, 0u);
  EXPECT_EQ(effectsAfter, 1u);
  EXPECT_EQ(effectOnLayer, "tarn.gaussianBlur");
  EXPECT_EQ(selectedAfter, layers[1]);
  EXPECT_TRUE(near(canvasFill, t.raised, 6)) << std::hex << canvasFill; // palette entry 3
}

} // namespace
} // namespace tarn::app
