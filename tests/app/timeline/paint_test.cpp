// The timeline's paint: what it records and, at chosen points, what it
// draws: the empty states, the switch columns, markers, bars, waveforms,
// fades, keyframe glyphs and value graphs.
#include "timeline_fixture.h"

#include "audio/library.h"
#include "core/model/effect_def.h"

#include <chrono>
#include <thread>

namespace tarn::app {
namespace {

using timeline_detail::theme;

class PaintTest : public testing::TimelineTest {
protected:
  // True when some pixel of the row y between x0 and x1 differs from the
  // panel's background.
  bool inkOnRow(float x0, float x1, float y) {
    const std::uint32_t ground = opaque(ui::theme().panel);
    for (float x = x0; x < x1; x += 1)
      if (!near(pixel(x, y), ground, 8)) return true;
    return false;
  }

  bool inkAround(const gfx::Rect& r) {
    for (float y = r.top; y < r.bottom; y += 1)
      if (inkOnRow(r.left, r.right, y)) return true;
    return false;
  }

  // A footage item of a picture with sound, or of sound alone.
  core::ObjectId footage(const std::string& name, bool video) {
    core::FootageData f;
    f.path = dir.str() + "/" + name;
    f.width = video ? 640 : 0;
    f.height = video ? 360 : 0;
    f.video = video;
    f.audio = true;
    f.audioOnly = !video;
    f.duration = 10 * core::kTicksPerSecond;
    return parts.doc.importFootage(name, f);
  }

  // A sound library whose every file decodes at once to a steady level.
  void soundAt(float level) {
    keeping.engines.decodeSoundWith(
        [level](const std::string&, std::vector<float>& out, std::string*) {
          out.assign(48000 * 2 * 10, level);
          return true;
        });
  }

  // A composition "Main" holding one layer of the sound file `name` at a
  // steady level, painted again once its sound is decoded; answers the layer.
  core::ObjectId paintedSoundLayer(const std::string& name, float level) {
    const core::ObjectId item = footage(name, false);
    soundAt(level);
    const core::ObjectId layer = parts.doc.addLayer(addComp("Main"), item, 0);
    paint();
    waitForClip(dir.str() + "/" + name);
    paint();
    return layer;
  }

  void waitForClip(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!keeping.engines.soundLibrary()->clip(path)->ready.load() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(keeping.engines.soundLibrary()->clip(path)->ready.load());
  }
};

TEST_F(PaintTest, WithoutACompositionOnlyTheMessageIsDrawn) {
  // The records of a composition shown before are gone with it.
  const core::ObjectId comp = addComp("Before");
  addLayer("A");
  ASSERT_TRUE(parts.doc.setMarkers(comp, {core::Marker{}}));
  paint();
  ASSERT_EQ(panel->markerHits().size(), 1u);
  TimelinePanel::HeaderItem volume;
  volume.rect = {10, 10, 30, 30};
  volume.action = TimelinePanel::kVolumeAction;
  panel->addHeaderItem(volume);
  parts.navigation.setActiveComp(0);
  paint();
  EXPECT_TRUE(panel->headerItems().empty());
  EXPECT_TRUE(panel->layerRows().empty());
  EXPECT_TRUE(panel->markerHits().empty());
  EXPECT_TRUE(panel->keyHits().empty());
  EXPECT_TRUE(panel->propertyRows().empty());
  EXPECT_TRUE(panel->infoBadges().empty());
  EXPECT_TRUE(panel->fadeHandles().empty());
  EXPECT_TRUE(inkOnRow(0, kWidth, kHeight / 2));
  EXPECT_FALSE(inkOnRow(0, kWidth, 50));
}

TEST_F(PaintTest, ACompositionWithoutLayersShowsTheRulerAndTheDropHint) {
  addComp("Empty");
  paint();
  EXPECT_TRUE(panel->layerRows().empty());
  EXPECT_FALSE(panel->rulerRect().isEmpty());
  const float middle = (panel->rowsRect().top + panel->rowsRect().bottom) / 2;
  EXPECT_TRUE(inkOnRow(0, kWidth, middle));
  EXPECT_FLOAT_EQ(panel->contentHeight(), 1 + 22);
}

TEST_F(PaintTest, SwitchColumnsFollowTheModeAndTheLayerKind) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId solid = addLayer("Solid");
  const core::ObjectId camera = parts.doc.addCamera(comp, "Camera", 1);
  const core::ObjectId null = parts.doc.addNull(comp, "Null", 2);
  const core::ObjectId physics = addLayer("Falling");
  ASSERT_TRUE(parts.doc.setLayerPhysics(comp, physics, true));
  const core::ObjectId sound = parts.doc.addLayer(comp, footage("tone.wav", false), 4);
  const auto row = [&](core::ObjectId id) {
    for (const TimelinePanel::LayerRow& r : panel->layerRows())
      if (r.layer == id) return r;
    ADD_FAILURE() << id;
    return TimelinePanel::LayerRow{};
  };
  paint();
  const float timeX0 = 720;
  const float parentX = timeX0 - 116, matteX = parentX - 116, modeX = matteX - 92, x3D = modeX - 30;
  TimelinePanel::LayerRow r = row(solid);
  const float c = r.row.top;
  EXPECT_EQ(r.visibility, gfx::Rect::makeXYWH(8, c, 22, 22));
  EXPECT_EQ(r.twirl, gfx::Rect::makeXYWH(86, c, 16, 22));
  EXPECT_EQ(r.name, (gfx::Rect{104, c, x3D - 8, c + 22}));
  EXPECT_EQ(r.threeD, gfx::Rect::makeXYWH(x3D + 5, c + 4, 14, 14));
  EXPECT_EQ(r.physics, gfx::Rect::makeXYWH(x3D + 15, c + 4, 14, 14));
  EXPECT_EQ(r.mode, gfx::Rect::makeXYWH(modeX, c + 2, 84, 18));
  EXPECT_EQ(r.matteKnob, gfx::Rect::makeXYWH(matteX, c + 4, 14, 14));
  EXPECT_EQ(r.matte, gfx::Rect::makeXYWH(matteX + 18, c + 2, 90, 18));
  EXPECT_EQ(r.parentKnob, gfx::Rect::makeXYWH(parentX, c + 4, 14, 14));
  EXPECT_EQ(r.parentMenu, gfx::Rect::makeXYWH(parentX + 18, c + 2, 90, 18));
  EXPECT_TRUE(r.audio.isEmpty()); // a solid has no sound
  // A camera: no 3D switch, mode, matte or matte knob; a parent it may have.
  r = row(camera);
  EXPECT_TRUE(r.threeD.isEmpty());
  EXPECT_TRUE(r.mode.isEmpty());
  EXPECT_TRUE(r.matte.isEmpty());
  EXPECT_TRUE(r.matteKnob.isEmpty());
  EXPECT_FALSE(r.parentMenu.isEmpty());
  // A null: a 3D switch, but no mode or matte.
  r = row(null);
  EXPECT_FALSE(r.threeD.isEmpty());
  EXPECT_TRUE(r.mode.isEmpty());
  EXPECT_TRUE(r.matteKnob.isEmpty());
  // A physics layer: no parent knob, and badges saying why.
  r = row(physics);
  EXPECT_TRUE(r.parentKnob.isEmpty());
  EXPECT_FALSE(r.parentMenu.isEmpty());
  std::vector<std::string> badges;
  for (const auto& [rect, message] : panel->infoBadges())
    badges.push_back(message);
  EXPECT_NE(
      std::find(badges.begin(), badges.end(), "Physics is 2D: turn Physics off to make it 3D"),
      badges.end());
  EXPECT_NE(std::find(badges.begin(), badges.end(),
                      "A physics layer moves by itself: turn Physics off to parent it"),
            badges.end());
  // Sound only: a speaker, no eye and no switch columns.
  r = row(sound);
  EXPECT_FALSE(r.audio.isEmpty());
  EXPECT_TRUE(r.visibility.isEmpty());
  EXPECT_TRUE(r.threeD.isEmpty());
  EXPECT_TRUE(r.parentMenu.isEmpty());

  parts.viewOptions.setCompactTimeline(true);
  paint();
  const float compactX0 = 0.24f * kWidth; // within 340 … 400
  for (const TimelinePanel::LayerRow& each : panel->layerRows()) {
    EXPECT_EQ(each.name.right, compactX0 - 8);
    for (const gfx::Rect& absent : {each.threeD, each.physics, each.mode, each.matte,
                                    each.parentMenu, each.matteKnob, each.parentKnob})
      EXPECT_TRUE(absent.isEmpty());
  }
  // The column titles go too: nothing is drawn between "Layer Name" and the time area.
  EXPECT_FALSE(inkAround({180, 62, compactX0 - 1, 86}));
  EXPECT_FLOAT_EQ(panel->rulerRect().left, compactX0 + 12);
}

TEST_F(PaintTest, MarkersTakeTheirColourAndWhiteOnesTheContrastWhite) {
  const core::ObjectId comp = addComp("Main");
  addLayer("A");
  core::Marker white;
  white.t = 30 * core::kTicksPerSecond / 30;
  core::Marker red;
  red.t = 3 * core::kTicksPerSecond;
  red.color = {0.9, 0.1, 0.1, 1};
  ASSERT_TRUE(parts.doc.setMarkers(comp, {white, red}));
  paint();
  ASSERT_EQ(panel->markerHits().size(), 2u);
  const float glyphY = panel->rulerRect().top + 41;
  const float xWhite = panel->xAtFrame(30), xRed = panel->xAtFrame(90);
  EXPECT_TRUE(near(pixel(xWhite, glyphY), opaque(theme(30)), 6))
      << std::hex << pixel(xWhite, glyphY);
  EXPECT_TRUE(near(pixel(xRed, glyphY), 0xFFE61A1Au, 6)) << std::hex << pixel(xRed, glyphY);
  EXPECT_EQ(panel->markerHits()[1].time, red.t);
  EXPECT_EQ(panel->markerHits()[1].rect, (gfx::Rect{xRed - 7, panel->rulerRect().top + 34, xRed + 7,
                                                    panel->rulerRect().bottom + 1}));
}

TEST_F(PaintTest, TheEdgesOfTheTimeArea) {
  const core::ObjectId comp = addComp("Main");
  addLayer("Early", 0, 1);
  addLayer("Late", 2, 5);
  // Four points a frame from frame 40: frame 39 lies 4 points left of the ruler, 38 eight.
  alignView();
  panel->setView(40, 40 + panel->rulerRect().width() / 4.0);
  core::Marker a, b;
  a.t = quiet.frameToTime(39);
  b.t = quiet.frameToTime(38);
  ASSERT_TRUE(parts.doc.setMarkers(comp, {a, b}));
  paint();
  // A bar wholly left of the time area cannot be grabbed; one that reaches it can.
  ASSERT_EQ(panel->layerRows().size(), 2u);
  EXPECT_TRUE(panel->layerRows()[0].bar.isEmpty());
  EXPECT_FALSE(panel->layerRows()[1].bar.isEmpty());
  EXPECT_FLOAT_EQ(panel->layerRows()[1].bar.left, panel->xAtFrame(60));
  // Up to 6 points outside the ruler a marker still has its glyph and hit rect.
  ASSERT_EQ(panel->markerHits().size(), 1u);
  EXPECT_EQ(panel->markerHits()[0].time, a.t);
  // The playhead shows only within a point of the ruler.
  const float line = panel->rowsRect().bottom - 10;
  const float x = panel->rulerRect().left;
  quiet.setFrame(40);
  paint();
  EXPECT_TRUE(near(pixel(x, line), opaque(theme(22)), 8)) << std::hex << pixel(x, line);
  quiet.setFrame(39);
  paint();
  EXPECT_FALSE(near(pixel(x - 4, line), opaque(theme(22)), 40)) << std::hex << pixel(x - 4, line);
}

TEST_F(PaintTest, TallRowsSplitPictureAndSoundAndFadesShowTheirHandles) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId video = parts.doc.addLayer(comp, footage("clip.mov", true), 0);
  // Footage with both is added as a linked pair; one layer playing both is
  // what splits its bar.
  core::CompData* data = parts.doc.project.findComp(comp);
  core::Layer* both = parts.doc.project.findLayer(comp, video);
  ASSERT_NE(both, nullptr);
  const core::ObjectId partner = both->link;
  both->streams = core::LayerStreams::All;
  both->link = 0;
  std::erase_if(data->layers, [&](const core::Layer& l) { return l.id == partner; });
  const core::ObjectId solid = addLayer("Solid");
  parts.viewOptions.setTallTimeline(true);
  paint();
  ASSERT_EQ(panel->layerRows().size(), 2u);
  const auto halves = [&](core::ObjectId layer) {
    std::vector<std::pair<bool, gfx::Rect>> out;
    for (const TimelinePanel::FadeHandle& h : panel->fadeHandles())
      if (h.layer == layer && h.which == 0) out.push_back({h.sound, h.half});
    return out;
  };
  const TimelinePanel::LayerRow& videoRow = panel->layerRows()[0];
  const float cy = (videoRow.row.top + videoRow.row.bottom) / 2;
  const auto split = halves(video);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_FALSE(split[0].first);
  EXPECT_FLOAT_EQ(split[0].second.bottom, cy - 1);
  EXPECT_TRUE(split[1].first);
  EXPECT_FLOAT_EQ(split[1].second.top, cy + 1);
  const auto whole = halves(solid);
  ASSERT_EQ(whole.size(), 1u); // the picture fade alone, over the whole bar
  EXPECT_FLOAT_EQ(whole[0].second.top, panel->layerRows()[1].row.top + 4);
  EXPECT_FLOAT_EQ(whole[0].second.bottom, panel->layerRows()[1].row.bottom - 4);

  // A zero-length fade shows its corner handle only while the pointer is over the bar.
  const gfx::Rect bar = whole[0].second;
  const gfx::Point corner{bar.left + 3, bar.top + 3};
  paint();
  const std::uint32_t away = pixel(corner.x, corner.y);
  panel->setHoverPoint({bar.left + 200, (bar.top + bar.bottom) / 2});
  paint();
  const std::uint32_t over = pixel(corner.x, corner.y);
  EXPECT_FALSE(near(away, over, 20)) << std::hex << away << " " << over;
  EXPECT_TRUE(near(over, opaque(theme(18)), 40)) << std::hex << over;
  // No ramp and no bend dot for it.
  for (const TimelinePanel::FadeHandle& h : panel->fadeHandles())
    EXPECT_LT(h.which, 2);
  // A real fade-in gets its bend dot.
  ASSERT_TRUE(parts.doc.setLayerFade(comp, solid, false, core::LayerFade{1, 0, 0, 0}));
  paint();
  int bends = 0;
  for (const TimelinePanel::FadeHandle& h : panel->fadeHandles())
    bends += h.layer == solid && h.which == 2;
  EXPECT_EQ(bends, 1);
}

TEST_F(PaintTest, TrimGripsShowOverTheBarUnlessTheRippleCutToolIsOn) {
  addComp("Main");
  const core::ObjectId layer = addLayer("A", 1, 4);
  paint();
  const gfx::Rect bar = panel->layerRows()[0].bar;
  const float cy = (bar.top + bar.bottom) / 2;
  panel->setHoverPoint({bar.left + 100, cy});
  paint();
  const std::uint32_t grip = pixel(bar.left + 3, cy);
  groups.edits.setRippleCut(true);
  paint();
  const std::uint32_t none = pixel(bar.left + 3, cy);
  EXPECT_GT(luminance(grip), luminance(none) + 60) << std::hex << grip << " " << none;
  // A marked layer shows the span between its mark and the playhead in the danger colour.
  parts.marks.markRippleStart(parts.navigation.activeComp(), layer, 2 * core::kTicksPerSecond);
  quiet.setFrame(90);
  paint();
  const std::uint32_t span = pixel(panel->xAtFrame(75), cy + 4);
  EXPECT_GT((span >> 16) & 0xFF, (span & 0xFF) + 20) << std::hex << span;
}

TEST_F(PaintTest, AWaveformColumnPastOneIsDrawnInTheDangerColour) {
  ASSERT_NE(paintedSoundLayer("loud.wav", 1.5f), 0);
  const gfx::Rect bar = panel->layerRows()[0].bar;
  const float mid = (bar.top + bar.bottom) / 2;
  ASSERT_FLOAT_EQ(panel->rulerRect().left, 732);
  const float x = panel->rulerRect().left + 40; // a pixel a column covers whole
  const std::uint32_t clipped = pixel(x, mid);
  EXPECT_TRUE(near(clipped, opaque(theme(28)), 40)) << std::hex << clipped;
  // At full half height: the column reaches 1.5 points from the bar's edges.
  EXPECT_TRUE(near(pixel(x, bar.top + 3), opaque(theme(28)), 60))
      << std::hex << pixel(x, bar.top + 3);
}

TEST_F(PaintTest, AQuietWaveformKeepsTheTextColour) {
  ASSERT_NE(paintedSoundLayer("quiet.wav", 0.5f), 0);
  const gfx::Rect bar = panel->layerRows()[0].bar;
  const std::uint32_t column = pixel(panel->rulerRect().left + 40, (bar.top + bar.bottom) / 2);
  EXPECT_FALSE(near(column, opaque(theme(28)), 60)) << std::hex << column;
  // Lighter than the bar above the column's reach (sqrt(0.5) of the half height).
  const std::uint32_t above = pixel(panel->rulerRect().left + 40, bar.top + 1);
  EXPECT_GT(luminance(column), luminance(above) + 60) << std::hex << column << " " << above;
}

TEST_F(PaintTest, AWaveformFollowsItsLevelAndTheViewAfterItWasPainted) {
  const core::ObjectId layer = paintedSoundLayer("loud.wav", 1.5f);
  ASSERT_NE(layer, 0);
  const core::ObjectId comp = parts.navigation.activeComp();
  const gfx::Rect bar = panel->layerRows()[0].bar;
  const float mid = (bar.top + bar.bottom) / 2;
  const float x = panel->rulerRect().left + 40;
  ASSERT_TRUE(near(pixel(x, mid), opaque(theme(28)), 40)) << std::hex << pixel(x, mid);
  // 12 dB down the same peaks stay under 1: the column leaves the danger colour.
  ASSERT_TRUE(parts.doc.setValue({comp, layer, 0, "audio.levels"}, -12.0, 0));
  paint();
  EXPECT_FALSE(near(pixel(x, mid), opaque(theme(28)), 60)) << std::hex << pixel(x, mid);
  const std::uint32_t quiet = pixel(x, mid);
  // Seen from half its length on, the bar ends mid-view and no column lies past its end.
  const double frames = panel->viewEnd() - panel->viewStart();
  panel->setView(frames / 2, frames / 2 + frames);
  paint();
  const float end = panel->layerRows()[0].bar.right;
  ASSERT_LT(end, panel->rulerRect().right - 20);
  EXPECT_TRUE(near(pixel(x, mid), quiet, 8)) << std::hex << pixel(x, mid);
  EXPECT_FALSE(near(pixel(end + 10, mid), quiet, 8)) << std::hex << pixel(end + 10, mid);
}

TEST_F(PaintTest, AKeptWaveformPaintsWhatAFreshPanelPaintsAfterTheRowsChangeHeight) {
  ASSERT_NE(paintedSoundLayer("voice.wav", 0.7f), 0);
  // Tall rows move and stretch the bar the columns stand in.
  parts.viewOptions.setTallTimeline(true);
  paint();
  TimelinePanel fresh(keptContext);
  fresh.setBounds({0, 0, kWidth, kHeight});
  const auto paintFresh = [&] {
    gfx::SurfaceRef into = gfx::Surface::make(static_cast<int>(kWidth), static_cast<int>(kHeight),
                                              gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    into->canvas().clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(into->canvas());
    fresh.paint(painter);
    into->canvas().flush();
    return into;
  };
  paintFresh();
  fresh.setView(panel->viewStart(), panel->viewEnd());
  const gfx::SurfaceRef other = paintFresh();
  ASSERT_EQ(fresh.layerRows().size(), 1u);
  ASSERT_EQ(fresh.layerRows()[0].bar, panel->layerRows()[0].bar);
  const auto& a = surface->pixels().bytes;
  const auto& b = other->pixels().bytes;
  ASSERT_EQ(a.size(), b.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differing += a[i] != b[i];
  EXPECT_EQ(differing, 0u);
}

class KeyGlyphTest : public PaintTest {
protected:
  void SetUp() override {
    PaintTest::SetUp();
    comp = addComp("Main");
    layer = addLayer("A");
    std::vector<core::Keyframe> keys;
    const auto key = [&](int frame, double v, core::Interpolation out) {
      core::Keyframe k;
      k.t = quiet.frameToTime(frame);
      k.v = v;
      k.out = out;
      keys.push_back(k);
    };
    key(30, 10, core::Interpolation::Bezier);
    key(60, 20, core::Interpolation::Hold);   // after a bezier key: still a rectangle
    key(90, 30, core::Interpolation::Linear); // after a hold key: a diamond
    key(120, 40, core::Interpolation::Bezier);
    key(140, 50, core::Interpolation::Linear); // after a bezier key: a circle
    ASSERT_TRUE(parts.doc.setKeyframes(ref(), keys, 0));
    parts.viewOptions.setGraphs(false);
    groups.selecting.selectLayer(layer, false, false);
    panel->showProperties('T', false);
  }

  core::PropertyRef ref() const { return {comp, layer, 0, "transform.opacity"}; }

  float centreLine() const {
    for (const PropertyUi::Row& row : panel->propertyRows())
      if (row.ref == ref()) return row.rect.top + 11;
    ADD_FAILURE();
    return 0;
  }

  core::ObjectId comp = 0, layer = 0;
};

TEST_F(KeyGlyphTest, TheShapeFollowsTheInterpolationOfTheKeyAndTheOneBefore) {
  quiet.setFrame(0);
  alignView();
  ASSERT_EQ(panel->keyHits().size(), 5u);
  const float c = centreLine();
  const std::uint32_t key = opaque(theme(26));
  struct Probe {
    int frame;
    bool corner; // the pixel [x + 2, x + 3] × [c − 4, c − 3]: the rectangle covers it
    bool point;  // the pixel [x + 4, x + 5] × [c, c + 1]: the diamond covers it
  };
  const Probe probes[] = {
      {60, true, false}, {90, false, true}, {140, false, false}, {30, false, false}};
  for (const Probe& p : probes) {
    const float x = panel->xAtFrame(p.frame);
    ASSERT_FLOAT_EQ(x, std::round(x));
    EXPECT_TRUE(near(pixel(x, c), key, 12)) << p.frame;
    EXPECT_EQ(near(pixel(x + 2, c - 4), key, 60), p.corner) << p.frame;
    EXPECT_EQ(near(pixel(x + 4, c), key, 60), p.point) << p.frame;
  }
  const TimelinePanel::KeyHit& hit = panel->keyHits()[1];
  EXPECT_EQ(hit.key.time, quiet.frameToTime(60));
  EXPECT_EQ(hit.rect, gfx::Rect::makeXYWH(panel->xAtFrame(60) - 6, c - 11 + 4, 12, 14));
}

TEST_F(KeyGlyphTest, KeysOnThePlayheadGetTheAccentRingOrOutline) {
  alignView();
  const float c = centreLine();
  const std::uint32_t accent = opaque(theme(22));
  const float circle = panel->xAtFrame(120);
  const float diamond = panel->xAtFrame(90);
  const float hold = panel->xAtFrame(60);
  // A ring of 5.5 covers [x + 4, x + 5] × [c, c + 1]; the glyph alone does not.
  EXPECT_FALSE(near(pixel(circle + 4, c), accent, 40));
  quiet.setFrame(120);
  paint();
  EXPECT_TRUE(near(pixel(circle + 4, c), accent, 40)) << std::hex << pixel(circle + 4, c);
  quiet.setFrame(90);
  paint();
  EXPECT_TRUE(near(pixel(diamond + 6, c), accent, 60)) << std::hex << pixel(diamond + 6, c);
  EXPECT_FALSE(near(pixel(circle + 4, c), accent, 40));
  // A hold key gets no playhead mark.
  quiet.setFrame(60);
  paint();
  EXPECT_FALSE(near(pixel(hold + 4, c), accent, 60)) << std::hex << pixel(hold + 4, c);
}

TEST_F(KeyGlyphTest, SelectedKeysShowInTheAccentOnlyOnOpenRows) {
  const TimelinePanel::KeyRef selected{layer, 0, "transform.opacity", quiet.frameToTime(90)};
  panel->selectKey(selected);
  alignView();
  const float x = panel->xAtFrame(90);
  EXPECT_TRUE(near(pixel(x, centreLine()), opaque(theme(22)), 12));
  // Closed: summary glyphs on the layer's row, never highlighted or hit.
  panel->showProperties('T', false);
  paint();
  EXPECT_TRUE(panel->keyHits().empty());
  const float row = (panel->layerRows()[0].row.top + panel->layerRows()[0].row.bottom) / 2;
  EXPECT_TRUE(near(pixel(x, row), opaque(theme(26)), 30)) << std::hex << pixel(x, row);
}

void registerGraphEffect() {
  static const bool once = [] {
    core::EffectDef def;
    def.match = "test.timelineGraphs";
    def.name = "Graphs";
    def.category = "Test";
    def.params.push_back(core::colorParam("tgr.color", "Tint", {1, 1, 1, 1}));
    def.params.push_back(core::menuParam("tgr.menu", "Kind", {"One", "Two"}, 0));
    std::vector<core::EffectDef> defs;
    defs.push_back(std::move(def));
    core::addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

class GraphTest : public PaintTest {
protected:
  void SetUp() override {
    PaintTest::SetUp();
    registerGraphEffect();
    comp = addComp("Main");
    layer = addLayer("A");
    groups.selecting.selectLayer(layer, false, false);
    parts.viewOptions.setGraphs(true);
  }

  const TimelinePanel::GraphCacheEntry* entry(const core::PropertyRef& r) {
    const core::Property* p = parts.doc.project.findProperty(r);
    return p ? panel->sampleGraph(r, *p) : nullptr;
  }

  core::ObjectId comp = 0, layer = 0;
};

TEST_F(GraphTest, AConstantValueDrawsAFlatLineThroughTheMiddle) {
  const core::PropertyRef opacity{comp, layer, 0, "transform.opacity"};
  ASSERT_TRUE(parts.doc.setKeyframe(opacity, 0, 40.0));
  ASSERT_TRUE(parts.doc.setKeyframe(opacity, quiet.frameToTime(60), 40.0));
  panel->showProperties('T', false);
  paint();
  ASSERT_EQ(panel->propertyRows().size(), 1u);
  const float top = panel->propertyRows()[0].rect.top + 22;
  const TimelinePanel::GraphCacheEntry* e = entry(opacity);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->components, 1);
  EXPECT_DOUBLE_EQ(e->minimum[0], 40);
  EXPECT_DOUBLE_EQ(e->maximum[0], 40);
  EXPECT_EQ(rangeText(e->minimum[0], e->maximum[0], e->normalised), "40 \u2013 40");
  const float x = panel->xAtFrame(100);
  EXPECT_TRUE(near(pixel(x, top + 34), opaque(theme(18)), 70)) << std::hex << pixel(x, top + 34);
  EXPECT_FALSE(near(pixel(x, top + 20), opaque(theme(18)), 70));
  // The next layer row starts below the 68-point graph row.
  EXPECT_FLOAT_EQ(panel->contentHeight(), 1 + 22 + 22 + 68 + 22);
}

TEST_F(GraphTest, ColoursGraphThreeLinesAndMenusNone) {
  const core::ObjectId fx = parts.doc.addEffect(comp, layer, "test.timelineGraphs");
  ASSERT_NE(fx, 0);
  const core::PropertyRef colour{comp, layer, fx, "tgr.color"};
  const core::PropertyRef menu{comp, layer, fx, "tgr.menu"};
  ASSERT_TRUE(parts.doc.setKeyframe(colour, 0, core::Color{1, 0, 0, 1}));
  ASSERT_TRUE(parts.doc.setKeyframe(colour, quiet.frameToTime(30), core::Color{0, 1, 0.5, 1}));
  ASSERT_TRUE(parts.doc.setKeyframe(menu, 0, std::int64_t{0}));
  ASSERT_TRUE(parts.doc.setKeyframe(menu, quiet.frameToTime(30), std::int64_t{1}));
  panel->showProperties('U', false);
  paint();
  const TimelinePanel::GraphCacheEntry* e = entry(colour);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->components, 3);
  EXPECT_DOUBLE_EQ(e->maximum[0], 1);
  EXPECT_DOUBLE_EQ(e->minimum[0], 0);
  EXPECT_FALSE(e->normalised);
  ui::Painter painter(surface->canvas());
  EXPECT_FLOAT_EQ(panel->paintGraphRow(painter, colour, 300), 68);
  EXPECT_FLOAT_EQ(panel->paintGraphRow(painter, menu, 300), 0);
  EXPECT_EQ(entry(menu), nullptr);
}

TEST_F(GraphTest, APositionGraphReadsInFractionsWithYUpwards) {
  const core::PropertyRef position{comp, layer, 0, "transform.position"};
  ASSERT_TRUE(parts.doc.setKeyframe(position, 0, core::Vec2{0, 0}));
  ASSERT_TRUE(parts.doc.setKeyframe(position, quiet.frameToTime(60), core::Vec2{1920, 1080}));
  panel->showProperties('P', false);
  paint();
  const TimelinePanel::GraphCacheEntry* e = entry(position);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->components, 2);
  EXPECT_TRUE(e->normalised);
  EXPECT_NEAR(e->minimum[0], 0, 1e-6);
  EXPECT_NEAR(e->maximum[0], 1, 1e-6);
  EXPECT_NEAR(e->minimum[1], 0, 1e-6);
  EXPECT_NEAR(e->maximum[1], 1, 1e-6);
  // y grows upwards: the first sample (top of the composition) reads 1.
  EXPECT_NEAR(e->values[1], 1, 1e-6);
  EXPECT_EQ(rangeText(e->minimum[0], e->maximum[0], e->normalised), "0.000 \u2013 1.000");
}

TEST_F(GraphTest, SamplesAreKeptUntilTheRevisionTheRulerOrTheViewChanges) {
  const core::PropertyRef opacity{comp, layer, 0, "transform.opacity"};
  ASSERT_TRUE(parts.doc.setKeyframe(opacity, 0, 0.0));
  ASSERT_TRUE(parts.doc.setKeyframe(opacity, quiet.frameToTime(60), 100.0));
  for (int i = 0; i < 30; ++i)
    addLayer("More");
  panel->showProperties('T', true);
  paint();
  const std::uint64_t first = panel->graphEvaluations();
  ASSERT_GT(first, 0u);
  // One evaluation per 2 points of ruler for each graphed property.
  const double perGraph = std::floor(panel->rulerRect().width() / 2) + 1;
  EXPECT_NEAR(static_cast<double>(first) / perGraph, std::round(first / perGraph), 1e-9);
  const auto evaluationsAfter = [&](const std::function<void()>& change) {
    const std::uint64_t before = panel->graphEvaluations();
    change();
    paint();
    return panel->graphEvaluations() - before;
  };
  EXPECT_EQ(evaluationsAfter([] {}), 0u);
  EXPECT_EQ(evaluationsAfter([&] { panel->onWheel(event(300, 300, 0, -1)); }), 0u); // scroll
  EXPECT_EQ(evaluationsAfter([&] { panel->setHoverPoint({900, 200}); }), 0u);
  EXPECT_GT(evaluationsAfter([&] { parts.doc.setValue(opacity, 50.0, 0); }), 0u);
  EXPECT_GT(evaluationsAfter([&] { panel->onWheel(event(900, 300, ui::kModCtrl, 1)); }), 0u);
  EXPECT_GT(evaluationsAfter([&] { panel->setBounds({0, 0, kWidth - 100, kHeight}); }), 0u);
}

} // namespace
} // namespace tarn::app
