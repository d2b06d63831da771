// Pictures of the project panel (a tree with a selection, a drop target and
// a name being edited) and of the renderer popover, saved for a person to
// look at, with chosen points checked.
#include "app/footage_check.h"
#include "app/loose_parts.h"
#include "app/project/project_panel.h"
#include "app/widgets/renderer_popover.h"
#include "ui/control_fixture.h"
#include "ui/save_picture.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarn::app {
namespace {

class ProjectPicturesTest : public testing::LooseTest {
protected:
  // The footage commands over the parts, so missing files show.
  testing::LooseFootage footage{parts, quiet};
  PanelContext footageContext{parts.parts(), quiet.commands(footage.files)};

  // Paints the host into an RGBA surface (the byte order the file keeps)
  // and saves it.
  gfx::SurfaceRef save(ui::testing::ControlFixture& fixture, const char* name) {
    auto saved = gfx::Surface::make(static_cast<int>(fixture.host.width()),
                                    static_cast<int>(fixture.host.height()),
                                    gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    saved->canvas().clear({0, 0, 0, 1});
    fixture.host.paint(saved->canvas(), 1);
    std::string error;
    EXPECT_FALSE(ui::testing::savePicture(*saved, name, &error).empty()) << error;
    return saved;
  }
};

TEST_F(ProjectPicturesTest, ThePanelWithATreeASelectionAndADropTarget) {
  const core::ObjectId comp = addComp("Main Comp");
  const core::ObjectId folder = parts.doc.createFolder("Footage", 0);
  const core::ObjectId shots = parts.doc.createFolder("Shots", folder);
  parts.doc.createFolder("Audio", 0);
  const core::ObjectId red =
      parts.doc.createSolid("Red Solid", core::Color{0.9, 0.1, 0.1, 1}, 1920, 1080);
  parts.doc.moveItems({red}, shots);
  parts.doc.createSolid("Background", core::Color{0.1, 0.3, 0.8, 1}, 1920, 1080);
  core::FootageData missing;
  missing.path = dir.str() + "/gone/interview.mp4";
  missing.width = 3840;
  missing.height = 2160;
  missing.video = true;
  missing.rate = {25, 1};
  missing.duration = 65 * core::kTicksPerSecond;
  const core::ObjectId interview = parts.doc.importFootage("Interview", missing);
  testing::runFootageCheck(footage.files);
  ASSERT_TRUE(footage.files.isFootageMissing(interview));

  ui::testing::ControlFixture fixture(360, 560);
  auto owned = std::make_unique<ProjectPanel>(footageContext);
  ProjectPanel* panel = fixture.add(std::move(owned), {0, 0, 360, 560});
  panel->setOpenFolders({folder, shots});
  parts.selection.setSelectedItem(comp);
  parts.selection.setItemSelection(parts.selection.selectedItem(), {comp, red});
  panel->setDropFolder(shots);
  (void)interview;
  fixture.paint();
  auto s = save(fixture, "project-panel.png");

  // The selected rows carry the selection wash; the drop target's outline
  // is the accent; the header's box shows the composition's icon on the fill.
  const auto rowOf = [panel](core::ObjectId id) {
    for (const ProjectPanel::Row& r : panel->rows())
      if (r.id == id) return r.rect;
    return gfx::Rect{};
  };
  const gfx::Rect compRow = rowOf(comp), shotsRow = rowOf(shots);
  const std::uint32_t wash = ui::testing::overBlack(ui::theme().selection);
  const std::uint32_t panelFill = 0xFF000000;
  const auto px = [&s](float x, float y) {
    return ui::testing::pixelAt(*s, static_cast<int>(x), static_cast<int>(y));
  };
  // RGBA8 surface: swap red and blue to read it as ARGB.
  const auto argb = [](std::uint32_t abgr) {
    return (abgr & 0xFF00FF00u) | ((abgr >> 16) & 0xFF) | ((abgr & 0xFF) << 16);
  };
  EXPECT_TRUE(ui::testing::near(argb(px(compRow.right - 90, compRow.top + 3)), wash, 3))
      << std::hex << argb(px(compRow.right - 90, compRow.top + 3));
  EXPECT_TRUE(ui::testing::near(argb(px(rowOf(red).right - 90, rowOf(red).top + 3)), wash, 3));
  EXPECT_TRUE(ui::testing::near(argb(px(shotsRow.right - 90, shotsRow.top + 3)), panelFill, 3));
  const std::uint32_t edge = argb(px(shotsRow.right - 90, shotsRow.top + 1));
  EXPECT_FALSE(ui::testing::near(edge, panelFill, 20)) << "the drop target's accent outline";
  EXPECT_TRUE(ui::testing::near(argb(px(20, 20)), ui::theme().control, 3));
}

TEST_F(ProjectPicturesTest, TheRendererPopoverOverAWindow) {
  addComp("Main Comp");
  ui::testing::ControlFixture fixture(520, 520);
  auto owned = std::make_unique<RendererPopover>(ctx, false);
  RendererPopover* popover = owned.get();
  popover->place({40, 470, 160, 496}, {0, 0, 520, 520});
  fixture.host.pushOverlay(std::move(owned), false);
  fixture.paint();
  auto s = save(fixture, "renderer-popover.png");
  EXPECT_FALSE(popover->opensDown());
  EXPECT_FLOAT_EQ(popover->bounds.bottom, 464);
  // Inside the card the popup fill; just below it the window's black.
  const std::uint32_t inside = ui::testing::pixelAt(*s, static_cast<int>(popover->bounds.right - 6),
                                                    static_cast<int>(popover->bounds.bottom - 20));
  EXPECT_TRUE(ui::testing::near(inside, ui::theme().popup | 0xFF000000u, 4)) << std::hex << inside;
  const std::uint32_t below = ui::testing::pixelAt(*s, static_cast<int>(popover->bounds.left + 150),
                                                   static_cast<int>(popover->bounds.bottom + 30));
  EXPECT_TRUE(ui::testing::near(below, 0xFF000000, 3)) << std::hex << below;
}

} // namespace
} // namespace tarn::app
