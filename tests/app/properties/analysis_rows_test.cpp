// The rows of the analysis and AI effects: their buttons follow the state's
// jobs, and their notes and widths follow the row.
#include "app/loose_groups.h"
#include "app/properties/property_ui.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarn::app {
namespace {

class AnalysisRowsTest : public testing::LooseGroupsTest {
protected:
  void SetUp() override { comp = addComp("Main"); }

  std::vector<int> kinds() const {
    std::vector<int> out;
    for (const PropertyUi::ActionButton& b : ui.actionButtons())
      out.push_back(b.kind);
    return out;
  }
  // The pixel at (x, y) of the last paint as 0xAARRGGBB.
  std::uint32_t pixel(float x, float y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(surface->pixels().row(int(y))) +
                    static_cast<std::size_t>(x) * 4;
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) |
           p[2];
  }

  ui::testing::ControlFixture host{600, 400};
  PropertyUi ui{host.root};
  gfx::SurfaceRef surface =
      gfx::Surface::make(600, 400, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  core::ObjectId comp = 0;
};

TEST_F(AnalysisRowsTest, AnAutoMarkerJobOnOneLayerGreysTheOthersButKeepsRemove) {
  // A's sound is a file that is not there: its job ends at once but stays
  // the running one until a tick applies it.
  core::FootageData sound;
  sound.path = dir.file("gone.wav");
  sound.audio = true;
  sound.audioOnly = true;
  sound.duration = 5 * core::kTicksPerSecond;
  const core::ObjectId a = parts.doc.addLayer(comp, parts.doc.importFootage("A", sound), 0);
  const core::ObjectId b = addLayer("B");
  const auto paintRow = [&](core::ObjectId layer) {
    surface->canvas().clear({0, 0, 0, 1});
    ui::Painter painter(surface->canvas());
    ui.beginFrame();
    EXPECT_FLOAT_EQ(
        ui.paintAutoMarkerRow(painter, context, {comp, layer, 7, ""}, {0, 10, 400, 36}, 24), 26);
    ui.endFrame(context);
  };
  // Idle: both buttons act on either layer.
  paintRow(a);
  EXPECT_EQ(kinds(), (std::vector<int>{26, 27}));
  const std::uint32_t idleFill = pixel(24 + 3, 23);

  groups.analysis.startAutoMarker(a, 7);
  ASSERT_TRUE(groups.analysis.isAutoMarkerRunningFor(a));
  paintRow(a);
  EXPECT_EQ(kinds(), (std::vector<int>{27})); // "Listening…" takes no press
  const std::uint32_t listeningFill = pixel(24 + 3, 23);
  EXPECT_EQ(listeningFill, themeColour(3));
  EXPECT_EQ(idleFill, themeColour(4));
  paintRow(b);
  EXPECT_EQ(kinds(), (std::vector<int>{27}));
  EXPECT_EQ(pixel(24 + 3, 23), themeColour(4));

  // "Remove" works while the job listens.
  ASSERT_TRUE(parts.doc.replaceAutoMarkers(comp, b, {core::Marker{}}));
  const gfx::Rect remove = ui.actionButtons()[0].rect;
  ASSERT_TRUE(ui.mouseDown(context, {}, [&] {
    ui::MouseEvent e;
    e.x = remove.left + 5;
    e.y = remove.top + 5;
    e.button = 1;
    return e;
  }()));
  EXPECT_EQ(parts.doc.history().back().name, "Auto Markers");
}

TEST(AnalysisNotes, InterpolationNotesAndProgressPercents) {
  EXPECT_EQ(interpolationNote(false, 12, 40),
            "12 of 40 AI frames missing - the viewer shows the nearest source frames there.");
  EXPECT_EQ(interpolationNote(false, 40, 40),
            "The viewer shows the nearest source frames until you press Interpolate.");
  EXPECT_EQ(interpolationNote(false, std::nullopt, 40),
            "The viewer shows the nearest source frames until you press Interpolate.");
  EXPECT_EQ(interpolationNote(true, 12, 40),
            "The AI frames are ready. Press again after changing Speed or Curve.");

  struct Case {
    double fraction;
    int percent;
  };
  for (const Case c : {Case{1.7, 100}, Case{-0.3, 0}, Case{0.125, 13}, Case{std::nan(""), 0}})
    EXPECT_EQ(progressPercent(c.fraction), c.percent) << c.fraction;
}

TEST_F(AnalysisRowsTest, TrackingRowWidthsFollowTheRoom) {
  const core::ObjectId layer = addLayer("Clip");
  const core::ObjectId mask = parts.doc.addEffect(comp, layer, "tarn.aiMask");
  ASSERT_NE(mask, 0);
  struct Case {
    float room; // from g to the row's right edge
    float segment, wide;
  };
  const Case cases[] = {{200, 100.0f / 3, 40}, {120, 26, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    ui::Painter painter(surface->canvas());
    ui.beginFrame();
    ui.paintAiMaskRow(painter, context, {comp, layer, mask, ""}, {0, 10, 14 + c.room, 36}, 14);
    ui.endFrame(context);
    // Pick, the three segments and Clear, all with the mask flag.
    ASSERT_EQ(kinds(), (std::vector<int>{4, 0, 5, 1, 2}));
    for (const PropertyUi::ActionButton& b : ui.actionButtons())
      EXPECT_TRUE(b.flag);
    EXPECT_NEAR(ui.actionButtons()[0].rect.width(), c.wide, 1e-3);
    EXPECT_NEAR(ui.actionButtons()[1].rect.width(), c.segment, 1e-3);
    EXPECT_NEAR(ui.actionButtons()[4].rect.width(), c.wide, 1e-3);
    EXPECT_FLOAT_EQ(ui.actionButtons()[0].rect.left, 14);
    EXPECT_FLOAT_EQ(ui.actionButtons()[1].rect.left, 14 + c.wide + 6);
  }
  // Each segment names its direction in a tooltip.
  std::vector<std::string> tips;
  for (const PropertyUi::Tooltip& t : ui.tooltips())
    tips.push_back(t.text);
  EXPECT_EQ(tips,
            (std::vector<std::string>{"Track backwards", "Track both ways", "Track forwards"}));
}

TEST_F(AnalysisRowsTest, FrameInterpolationShowsOnlyForItsMode) {
  const core::ObjectId layer = addLayer("Clip");
  ui::Painter painter(surface->canvas());
  ui.beginFrame();
  EXPECT_FLOAT_EQ(ui.paintFrameInterpolationRow(painter, context, {comp, layer, 12345, "x"},
                                                {0, 10, 400, 36}, 24),
                  0);
  ui.endFrame(context);
  EXPECT_TRUE(ui.actionButtons().empty());
}

} // namespace
} // namespace tarn::app
