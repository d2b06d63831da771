// The curve animator: dragging handles, presets and applying the curve to
// the timeline's selected keyframes.
#include "app/recording_window.h"
#include "app/timeline/curve_animator_panel.h"
#include "timeline_fixture.h"
#include "ui/button.h"
#include "ui/text_field.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace tarn::app {
namespace {

// As the window does: a curve applied goes to the timeline's selected keys.
class TimelineWindow final : public testing::RecordingWindow {
public:
  // The timeline is held by reference and must outlive this window.
  TimelineWindow(LinkSlot<WindowServices>& slot, TimelinePanel& timeline)
      : RecordingWindow(slot), timeline_(timeline) {}
  // Closes the loop between the two panels: apply on the curve panel asks the window, and the
  // window passes both handles to the timeline. The number returned is the count of segments
  // changed, which the status line reports.
  int easeSelectedKeys(core::EaseHandle outgoing, core::EaseHandle incoming) override {
    return timeline_.applyCurve(outgoing, incoming);
  }

private:
  TimelinePanel& timeline_;
};

// Places a curve panel beside a timeline in one host, with a composition and a layer whose
// keyframes it can ease.
class CurveAnimatorTest : public testing::LooseTimelineTest {
protected:
  void SetUp() override {
    // The base comes first, since the lines below use the panel, host and folder it provides.
    LooseTimelineTest::SetUp();
    // Neither the folder nor the file is created here, so each test starts with no user presets.
    file = dir.path() / "Tarns Curve Animator" / "user_presets.json";
    comp = addComp("Main", 30, 1, 10 * core::kTicksPerSecond);
    layer = addLayer("A", 0, 10);
    window = std::make_unique<TimelineWindow>(quiet.windowSlot(), *panel);
    curves = makeCurves(220, 700);
  }

  // Adds a panel that reads the shared presets file and lays it out at once, so that its tiles and
  // editor square can be measured. The host owns it and earlier panels stay valid, which lets a
  // test compare an old panel with a new one.
  CurveAnimatorPanel* makeCurves(float w, float h) {
    auto owned = std::make_unique<CurveAnimatorPanel>(context, file);
    CurveAnimatorPanel* p = host->add(std::move(owned), {0, 0, w, h});
    p->layout();
    return p;
  }
  ui::MouseEvent at(gfx::Point p, int mods = 0) { return event(p.x, p.y, mods); }
  // Drags handle `which` from where it is to the point.
  void dragHandle(int which, gfx::Point to, int mods = 0) {
    const gfx::Point from = which == 1 ? curves->curveToScreen(curves->x1(), curves->y1())
                                       : curves->curveToScreen(curves->x2(), curves->y2());
    ui::MouseEvent e = at(from);
    e.button = 1;
    ASSERT_TRUE(curves->onMouseDown(e));
    ASSERT_EQ(curves->dragHandle(), which);
    curves->onMouseMove(at(to, mods));
    curves->onMouseUp(at(to, mods));
  }
  void name(const std::string& text) { curves->nameField()->setText(text); }
  std::string fileText() const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Goes through the name row as a user would and stores the curve now shown. If the name is
  // already taken, that preset is updated.
  void createPreset(const std::string& text) {
    curves->showTab(1);
    curves->beginNameEntry(1);
    name(text);
    curves->commitName();
  }

  std::filesystem::path file;
  core::ObjectId comp = 0, layer = 0;
  // Owned by the host, so it is not to be deleted here.
  CurveAnimatorPanel* curves = nullptr;
  // Refers to the timeline of the base fixture, which is destroyed after this member.
  std::unique_ptr<TimelineWindow> window;
};

TEST_F(CurveAnimatorTest, StartsOnLinearInTheStandardTab) {
  EXPECT_EQ(curves->tab(), 0);
  EXPECT_EQ(curves->builtinSelected(), 0);
  const CurveAnimatorPanel::Preset& linear = CurveAnimatorPanel::builtinPresets()[0];
  EXPECT_EQ(linear.name, "Linear");
  EXPECT_EQ((std::vector<double>{curves->x1(), curves->y1(), curves->x2(), curves->y2()}),
            (std::vector<double>{linear.x1, linear.y1, linear.x2, linear.y2}));
  EXPECT_EQ(curves->tiles().size(), 4u);
  EXPECT_TRUE(curves->userPresets().empty());
}

// Across, a handle stays within 0 to 1; upwards it may overshoot by 0.13 at either end. The square
// is 180 points wide and y grows upwards, so 45 points from the left is 45 / 180 = 0.25 and 90
// points below the top is 0.5.
TEST_F(CurveAnimatorTest, DraggedHandlesStayInsideTheirRange) {
  const gfx::Rect sq = curves->editorSquare();
  ASSERT_FLOAT_EQ(sq.width(), 180);
  struct Case {
    gfx::Point to;
    double x, y;
  };
  const Case cases[] = {{{sq.left - 300, sq.top + 90}, 0.0, 0.5},
                        {{sq.left + 45, sq.top - 500}, 0.25, 1.13},
                        {{sq.right + 300, sq.bottom + 500}, 1.0, -0.13}};
  for (const Case& c : cases) {
    dragHandle(1, c.to);
    EXPECT_NEAR(curves->x1(), c.x, 1e-6);
    EXPECT_NEAR(curves->y1(), c.y, 1e-6);
  }
}

// The distance is measured in points on the screen, not in curve units. On a 180 point square, 5
// points off is about 0.028 and snaps to exactly 0.5, while 10 points is about 0.056 and stays
// where it was dropped. Both axes are checked.
TEST_F(CurveAnimatorTest, ShiftSnapsWithinNinePointsOfAQuarterLine) {
  const gfx::Rect sq = curves->editorSquare();
  ASSERT_FLOAT_EQ(sq.height(), 180);
  const float mid = (sq.top + sq.bottom) / 2;
  // 5 points from the 0.5 lines: both snap; 10 points: the handle follows.
  dragHandle(2, {sq.left + 90 + 5, mid - 5}, ui::kModShift);
  EXPECT_DOUBLE_EQ(curves->x2(), 0.5);
  EXPECT_DOUBLE_EQ(curves->y2(), 0.5);
  dragHandle(2, {sq.left + 90 + 10, mid - 10}, ui::kModShift);
  EXPECT_NEAR(curves->x2(), 0.5 + 10.0 / 180, 1e-6);
  EXPECT_NEAR(curves->y2(), 0.5 + 10.0 / 180, 1e-6);
  dragHandle(2, {sq.left + 90 + 5, mid - 5}); // no Shift
  EXPECT_NEAR(curves->x2(), 0.5 + 5.0 / 180, 1e-6);
}

// With the handles apart, the one near the point is picked: 0.69 is 0.01 * 180 = 1.8 points from
// the second handle and about 34 from the first. The last point is 81 points above both, out of
// reach, and gives 0.
TEST_F(CurveAnimatorTest, OfTwoHandlesOnOneSpotTheFirstIsPicked) {
  curves->setCurve(0.5, 0.5, 0.5, 0.5);
  EXPECT_EQ(curves->handleAt(curves->curveToScreen(0.5, 0.5)), 1);
  curves->setCurve(0.5, 0.5, 0.7, 0.5);
  EXPECT_EQ(curves->handleAt(curves->curveToScreen(0.69, 0.5)), 2);
  EXPECT_EQ(curves->handleAt(curves->curveToScreen(0.6, 0.95)), 0);
}

// Once dragged, the curve is no longer that of the preset, so the highlight goes. Rename and
// Delete act on the selected preset and are disabled with it. The same holds for the built-in
// ones, where the index also falls to -1.
TEST_F(CurveAnimatorTest, DraggingClearsTheHighlightAndDisablesRenameAndDelete) {
  createPreset("Mine");
  ASSERT_EQ(curves->userSelected(), 0);
  EXPECT_TRUE(curves->renameButton()->enabled);
  EXPECT_TRUE(curves->deleteButton()->enabled);
  dragHandle(1, curves->curveToScreen(0.2, 0.1));
  EXPECT_EQ(curves->userSelected(), -1);
  EXPECT_FALSE(curves->renameButton()->enabled);
  EXPECT_FALSE(curves->deleteButton()->enabled);
  curves->showTab(0);
  curves->choosePreset(2);
  ASSERT_EQ(curves->builtinSelected(), 2);
  dragHandle(1, curves->curveToScreen(0.3, 0.2));
  EXPECT_EQ(curves->builtinSelected(), -1);
}

// The name is trimmed before it is compared, and a match replaces the old entry in its place, so
// "Swoosh" keeps index 0 and the list stays at two. Values are rounded to three decimals as they
// are stored, in the list as well as in the file.
TEST_F(CurveAnimatorTest, NamesAreTrimmedAndAnExistingNameIsUpdated) {
  curves->setCurve(0.123456, curves->y1(), curves->x2(), curves->y2());
  createPreset("  Swoosh\t ");
  ASSERT_EQ(curves->userPresets().size(), 1u);
  EXPECT_EQ(curves->userPresets()[0].name, "Swoosh");
  EXPECT_DOUBLE_EQ(curves->userPresets()[0].x1, 0.123);
  EXPECT_EQ(parts.statusLine.text(), "Preset saved");
  EXPECT_NE(fileText().find(R"("name":"Swoosh","v":[0.123,)"), std::string::npos);
  createPreset("Other");
  curves->setCurve(curves->x1(), curves->y1(), 0.9, curves->y2());
  createPreset("Swoosh");
  EXPECT_EQ(parts.statusLine.text(), "Preset updated");
  ASSERT_EQ(curves->userPresets().size(), 2u);
  EXPECT_DOUBLE_EQ(curves->userPresets()[0].x2, 0.9);
  EXPECT_EQ(curves->userSelected(), 0);
  EXPECT_EQ(curves->nameMode(), 0);
  // A name of blanks closes the row and keeps the list.
  const std::string before = fileText();
  curves->beginNameEntry(1);
  name("   ");
  curves->commitName();
  EXPECT_EQ(curves->nameMode(), 0);
  EXPECT_EQ(curves->userPresets().size(), 2u);
  // The file is compared as a whole, so an attempt that saves nothing must not reorder or reformat
  // it either.
  EXPECT_EQ(fileText(), before);
  // A new panel reads them back.
  CurveAnimatorPanel* again = makeCurves(220, 700);
  EXPECT_EQ(again->userPresets(), curves->userPresets());
}

TEST_F(CurveAnimatorTest, EnterInTheNameFieldSavesThePreset) {
  // Through the host as a user types: Create focuses the field, the typed
  // name goes into it, and Enter, which the field leaves alone, reaches the
  // panel and saves.
  curves->showTab(1);
  // The press below aims at the middle of the Create button, so its bounds must be those of the
  // tab just shown.
  curves->layout();
  const gfx::Rect create = curves->createButton()->bounds;
  ASSERT_TRUE(host->press((create.left + create.right) / 2, (create.top + create.bottom) / 2));
  host->release((create.left + create.right) / 2, (create.top + create.bottom) / 2);
  ASSERT_EQ(curves->nameMode(), 1);
  ASSERT_EQ(host->host.focused(), curves->nameField());
  ui::InputEvent typed;
  typed.kind = ui::EventKind::TextInput;
  typed.text = "Swoosh";
  ASSERT_TRUE(host->host.dispatch(typed));
  EXPECT_TRUE(host->key(ui::kKeyEnter));
  ASSERT_EQ(curves->userPresets().size(), 1u);
  EXPECT_EQ(curves->userPresets()[0].name, "Swoosh");
  EXPECT_EQ(curves->nameMode(), 0);
  EXPECT_EQ(parts.statusLine.text(), "Preset saved");
  EXPECT_NE(fileText().find(R"("name":"Swoosh")"), std::string::npos);
  // With the row closed, Enter is left to others and saves nothing more.
  EXPECT_FALSE(curves->onKeyDown({ui::kKeyEnter, 0, false}));
  EXPECT_EQ(curves->userPresets().size(), 1u);
}

// A refused name leaves the row open and the list as it was, so the user can type another at once.
// Mode 2 is renaming, 1 is creating and 0 means the row is closed.
TEST_F(CurveAnimatorTest, RenamingOntoAnotherPresetsNameIsRefused) {
  createPreset("A");
  createPreset("B");
  ASSERT_EQ(curves->userSelected(), 1);
  curves->beginNameEntry(2);
  EXPECT_EQ(curves->nameField()->text(), "B");
  name("A");
  curves->commitName();
  EXPECT_EQ(parts.statusLine.text(), "A preset with that name already exists");
  EXPECT_EQ(curves->nameMode(), 2); // still open
  EXPECT_EQ(curves->userPresets()[1].name, "B");
  name("C");
  curves->commitName();
  EXPECT_EQ(curves->userPresets()[1].name, "C");
  EXPECT_NE(fileText().find("\"C\""), std::string::npos);
  // Without a selected preset, Rename does nothing.
  curves->setCurve(curves->x1(), curves->y1(), curves->x2(), curves->y2());
  ASSERT_EQ(curves->userSelected(), -1);
  curves->beginNameEntry(2);
  EXPECT_EQ(curves->nameMode(), 0);
}

// Deleting the last preset keeps the file and writes an empty list, which reads back as no presets
// and not as damage.
TEST_F(CurveAnimatorTest, DeletingTheLastPresetWritesAnEmptyList) {
  createPreset("Only");
  curves->deleteSelectedPreset();
  EXPECT_TRUE(curves->userPresets().empty());
  EXPECT_EQ(parts.statusLine.text(), "Preset deleted");
  EXPECT_EQ(fileText(), R"({"presets":[]})");
  EXPECT_EQ(curves->userSelected(), -1);
  EXPECT_GT(curves->emptyNoteRect().width(), 0);
}

// A curve belongs to the segment between two neighbouring selected keys. Frames 0 and 20 skip the
// key at 10 and so form no segment; 0 and 10 form one, reported without a number; all three form
// two.
TEST_F(CurveAnimatorTest, ApplyReportsTheSegmentsItChanged) {
  const core::PropertyRef opacity{comp, layer, 0, "transform.opacity"};
  std::vector<core::Keyframe> keys;
  for (int f : {0, 10, 20})
    keys.push_back({context.time().frameToTime(f), core::Value{50.0}});
  ASSERT_TRUE(parts.doc.setKeyframes(opacity, keys, 0));
  const auto select = [&](std::vector<int> frames) {
    panel->clearKeySelection();
    for (int f : frames)
      panel->selectKey({layer, 0, "transform.opacity", context.time().frameToTime(f)});
  };
  select({0, 20}); // not neighbours
  curves->apply();
  EXPECT_EQ(parts.statusLine.text(), "Select at least 2 neighboring keyframes in the Timeline");
  select({0, 10});
  curves->apply();
  EXPECT_EQ(parts.statusLine.text(), "Curve applied");
  select({0, 10, 20});
  // A double press on "Easy Ease" takes its values and applies them.
  ui::MouseEvent e = event(0, 0);
  const gfx::Rect tile = curves->tiles()[2].rect;
  e.x = tile.left + 4;
  e.y = tile.top + 4;
  e.button = 1;
  e.clicks = 2;
  ASSERT_TRUE(curves->onMouseDown(e));
  EXPECT_EQ(curves->builtinSelected(), 2);
  EXPECT_EQ(parts.statusLine.text(), "Curve applied to 2 segments");
  const core::Property* p = parts.doc.project.findProperty(opacity);
  // Each segment writes the outgoing ease of its left key and the incoming ease of its right key.
  // The middle key therefore gets its incoming ease from the first segment, and the last key has
  // only an incoming one to check.
  EXPECT_DOUBLE_EQ(p->keys[0].easeOut.x, 0.42);
  EXPECT_DOUBLE_EQ(p->keys[1].easeIn.x, 0.58);
  EXPECT_DOUBLE_EQ(p->keys[2].easeIn.y, 1.0);
}

// The number of columns follows from the width. Tiles in the first row are those that share the
// top of the first tile.
TEST_F(CurveAnimatorTest, ANarrowPanelShowsOneColumn) {
  struct Case {
    float width;
    int columns;
  };
  for (const Case c : {Case{170, 1}, Case{220, 2}, Case{400, 4}}) {
    SCOPED_TRACE(c.width);
    CurveAnimatorPanel* p = makeCurves(c.width, 700);
    ASSERT_EQ(p->tiles().size(), 4u);
    int firstRow = 0;
    for (const CurveAnimatorPanel::Tile& t : p->tiles())
      firstRow += t.rect.top == p->tiles()[0].rect.top ? 1 : 0;
    EXPECT_EQ(firstRow, c.columns);
    // Tiles share the width less the gaps between them.
    const float w = (c.width - 24 - (c.columns - 1) * 4.0f) / c.columns;
    EXPECT_FLOAT_EQ(p->tiles()[0].rect.width(), w);
  }
}

} // namespace
} // namespace tarn::app
