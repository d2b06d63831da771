// A fixture composition painted offscreen and saved as a picture for a
// person to look at: layers with keys on several properties, markers, a
// work area, a waveform, tall rows with fades, one layer open with a graph
// row and cache bands. Its row records are checked against the layout.
#include "timeline_fixture.h"

#include "audio/library.h"
#include "ui/save_picture.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tarn::app {
namespace {

// Builds one eight-second composition at 30 frames per second, paints it twice and saves the
// surface as an image, then reads the panel's recorded rectangles and two pixels back. The
// document edits come first, then the view options and the opened rows, then a paint whose row
// records supply the hover point, and last the paint that is saved. The checks walk the layers
// from top to bottom with a running y, so a wrong height in one row also shows in the rows below
// it.
class FixturePictureTest : public testing::TimelineTest {};

TEST_F(FixturePictureTest, AFixtureCompositionInTallRows) {
  // Supplies ten seconds of two-channel sound at 48000 samples per second, matching
  // voice.duration, so the waveform has known content. Dividing i by 2 gives both samples of a
  // pair the same time, and the slow sine shapes the loudness of the fast one.
  keeping.engines.decodeSoundWith([](const std::string&, std::vector<float>& out, std::string*) {
    out.resize(48000 * 2 * 10);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double t = static_cast<double>(i / 2) / 48000;
      out[i] = static_cast<float>(0.8 * std::fabs(std::sin(t * 3)) * std::sin(t * 2000));
    }
    return true;
  });
  const core::ObjectId comp = addComp("Orbit", 30, 1, 8 * core::kTicksPerSecond);
  core::FootageData voice;
  voice.path = dir.str() + "/voice.wav";
  voice.audio = true;
  voice.audioOnly = true;
  voice.duration = 10 * core::kTicksPerSecond;
  const core::ObjectId voiceLayer =
      parts.doc.addLayer(comp, parts.doc.importFootage("voice.wav", voice), 0);
  const core::ObjectId title = parts.doc.addTextLayer(comp, "Title", "Orbit", 80, 0);
  const core::ObjectId backdrop = addLayer("Backdrop", 0.5, 7);
  const core::ObjectId camera = parts.doc.addCamera(comp, "Camera", 3);
  // Later edits and comparisons use these ids, so the test stops here if either is 0.
  ASSERT_NE(voiceLayer, 0);
  ASSERT_NE(camera, 0);
  const core::PropertyRef position{comp, title, 0, "transform.position"};
  ASSERT_TRUE(parts.doc.setKeyframe(position, 0, core::Vec2{200, 540}));
  ASSERT_TRUE(parts.doc.setKeyframe(position, quiet.frameToTime(90), core::Vec2{1700, 300}));
  ASSERT_TRUE(parts.doc.setKeyframe(position, quiet.frameToTime(180), core::Vec2{960, 800}));
  const core::PropertyRef opacity{comp, backdrop, 0, "transform.opacity"};
  ASSERT_TRUE(parts.doc.setKeyframe(opacity, quiet.frameToTime(20), 0.0));
  ASSERT_TRUE(parts.doc.setKeyframe(opacity, quiet.frameToTime(60), 100.0));
  ASSERT_TRUE(parts.doc.setKeyframe({comp, backdrop, 0, "transform.rotation"},
                                    quiet.frameToTime(120), 45.0));
  ASSERT_TRUE(parts.doc.setLayerFade(comp, backdrop, false, core::LayerFade{1, 1.5, 0, 0}));
  ASSERT_TRUE(parts.doc.setLayerFade(comp, voiceLayer, true, core::LayerFade{0.5, 2, 0, 0}));
  core::Marker blue;
  blue.t = 2 * core::kTicksPerSecond;
  blue.color = {0.2, 0.5, 1, 1};
  core::Marker white;
  white.t = 5 * core::kTicksPerSecond;
  ASSERT_TRUE(parts.doc.setMarkers(comp, {blue, white}));
  // Half a second and six seconds are frames 15 and 180 at this rate, the two edges compared with
  // workAreaRect below.
  ASSERT_TRUE(parts.doc.setWorkArea(comp, core::kTicksPerSecond / 2, 6 * core::kTicksPerSecond));
  // The first list holds the disk ranges and the second the memory ranges, in frames. They meet at
  // 90, so the pixels sampled at frames 50 and 120 fall in different bands.
  panel->setCacheRanges([] {
    return std::pair{std::vector<std::pair<std::int64_t, std::int64_t>>{{90, 150}},
                     std::vector<std::pair<std::int64_t, std::int64_t>>{{15, 90}}};
  });
  parts.viewOptions.setTallTimeline(true);
  parts.viewOptions.setGraphs(true);
  groups.selecting.selectLayer(backdrop, false, false);
  // Opening takes two steps, the layer and then its Transform group, whose key is the layer id, a
  // colon and the group name.
  panel->toggleLayer(title);
  panel->toggleGroup(std::to_string(title) + ":Transform");
  quiet.setFrame(75);
  paint();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The clip becomes ready at its own pace, so this polls every 5 ms before the final paint draws
  // the waveform. The deadline keeps a stuck load from hanging the run.
  while (!keeping.engines.soundLibrary()->clip(voice.path)->ready.load() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The pointer over the backdrop's bar shows its fade handles.
  for (const TimelinePanel::LayerRow& row : panel->layerRows())
    if (row.layer == backdrop)
      panel->setHoverPoint({panel->xAtFrame(100), (row.row.top + row.row.bottom) / 2});
  paint();

  std::string error;
  const std::string file = ui::testing::savePicture(*surface, "timeline-fixture.png", &error);
  EXPECT_FALSE(file.empty()) << error;

  // The layout tables: a 1440-point panel has a 720-point layer column.
  const core::CompData& data = *quiet.activeCompData();
  // The loop below indexes the row records by layer position, so the counts must agree first.
  ASSERT_EQ(panel->layerRows().size(), data.layers.size());
  EXPECT_EQ(panel->rulerRect(), (gfx::Rect{732, 34, kWidth - 14, 86}));
  EXPECT_EQ(panel->rowsRect(), (gfx::Rect{0, 86, kWidth, kHeight}));
  EXPECT_EQ(panel->navigatorRect(), (gfx::Rect{732, 41, kWidth - 14, 49}));
  EXPECT_FLOAT_EQ(panel->workAreaRect().left, panel->xAtFrame(15));
  EXPECT_FLOAT_EQ(panel->workAreaRect().right, panel->xAtFrame(180));
  // Rows start one point below the top of the rows area, at 87, and y then always holds the top of
  // the next expected row.
  float y = panel->rowsRect().top + 1;
  for (std::size_t i = 0; i < data.layers.size(); ++i) {
    const core::Layer& layer = data.layers[i];
    const TimelinePanel::LayerRow& row = panel->layerRows()[i];
    EXPECT_EQ(row.layer, layer.id);
    EXPECT_EQ(row.row, (gfx::Rect{0, y, kWidth, y + 44})) << i;
    const float c = y + 11;
    // The twirl is 22 high in a 44-point row, so an offset of 11 centres it.
    EXPECT_EQ(row.twirl, gfx::Rect::makeXYWH(86, c, 16, 22)) << i;
    const gfx::Rect bar{
        panel->xAtFrame(static_cast<double>(core::timeToFrame(layer.in, data.frameRate))), y + 4,
        panel->xAtFrame(static_cast<double>(core::timeToFrame(layer.out, data.frameRate))), y + 40};
    // The recorded bar is already clipped to the track area, so the expected one is clipped the
    // same way before comparing.
    EXPECT_EQ(row.bar, bar.intersect({722, 86, kWidth, kHeight})) << i;
    y += 44;
    if (layer.id == title) {
      // The open layer: the Transform heading, its rows with a graph row
      // under Position, then the closed contents heading.
      ASSERT_EQ(panel->groupHeaders().size(), 2u);
      EXPECT_EQ(panel->groupHeaders()[0].rect, (gfx::Rect{40, y, 720, y + 22}));
      y += 22;
      for (const PropertyUi::Row& r : panel->propertyRows()) {
        EXPECT_FLOAT_EQ(r.rect.top, y) << r.ref.match;
        // A plain property row takes 22 points. Position takes 22 + 68 = 90, because its graph row
        // lies under it.
        y += 22 + (r.ref.match == "transform.position" ? 68 : 0);
      }
      EXPECT_EQ(panel->groupHeaders()[1].key, std::to_string(title) + ":Text");
      EXPECT_FLOAT_EQ(panel->groupHeaders()[1].rect.top, y);
      y += 22;
    }
  }
  // The content height counts the one-point gap at the top and a further 44 points after the last
  // row.
  EXPECT_FLOAT_EQ(panel->contentHeight(), y - panel->rowsRect().top + 44);
  ASSERT_EQ(panel->markerHits().size(), 2u);
  // The blue marker at two seconds is frame 60, and its hit box starts 7 points to the left of
  // that frame.
  EXPECT_FLOAT_EQ(panel->markerHits()[0].rect.left, panel->xAtFrame(60) - 7);
  // Key hits only on the open layer's rows: three Position keys.
  EXPECT_EQ(panel->keyHits().size(), 3u);
  // The cache bands at the ruler's foot: RAM green over frames 15 … 90.
  const std::uint32_t ram = pixel(panel->xAtFrame(50), panel->rulerRect().top + 33);
  // Frames 50 and 120 keep clear of the playhead at 75 and the markers at 60 and 150, so the
  // band's own colour is read.
  EXPECT_TRUE(near(ram, 0xFF2FC977u, 6)) << std::hex << ram;
  const std::uint32_t disk = pixel(panel->xAtFrame(120), panel->rulerRect().top + 33);
  EXPECT_TRUE(near(disk, 0xFF3F8CFFu, 6)) << std::hex << disk;
}

} // namespace
} // namespace tarn::app
