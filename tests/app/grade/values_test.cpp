// Typed values and the texts of the rows.
#include "grade_fixture.h"

#include <functional>

namespace tarn::app::testing {
namespace {

using Id = ColorGradePanel::Id;

// All cases run on one selected layer. Each writes a known start value straight into the document,
// types a text through the panel and reads the stored number back. Texts are read in the unit the
// row shows: "85 %" is stored as 0.85, and "50" becomes 0.5 and is then raised to the white
// point's lower limit of 0.8. A refused text leaves the start value as it was.
TEST_F(GradePanelTest, TypedValuesAreParsedClampedAndScaled) {
  const core::ObjectId a = addFootage("A");
  select({a});
  struct Case {
    Id id;
    std::string text;
    double before; // written first, without the panel
    double after;
  };
  const Case cases[] = {
      {Id::Exposure, "7,5", 0.5, 6},             // decimal comma, then clamped to the range
      {Id::Exposure, "  -1.25 stops", 0, -1.25}, // leading blanks, trailing text
      {Id::Exposure, "abc", 0.5, 0.5},           // letters change nothing
      {Id::Exposure, "", 0.5, 0.5},
      {Id::Exposure, "inf", 0.5, 0.5}, // not finite: refused
      {Id::Exposure, "nan", 0.5, 0.5},
      {Id::Exposure, "+0.001.5", 0.5, 0.5}, // typed after the shown value: two numbers
      {Id::Exposure, "1 2", 0.5, 0.5},
      {Id::Hue, "-1-2", 0, 0},
      {Id::Hue, "12.5°", 0, 12.5},
      {Id::Hue, "-400", 0, -180},
      {Id::BlackPoint, "5", 0, 0.05}, // percent
      {Id::WhitePoint, "85 %", 1, 0.85},
      {Id::WhitePoint, "50", 1, 0.8},
      {Id::Temp, "+33.3", 0, 33.3},
      {Id::Pivot, ".25", 0.4, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    core::grade::Grade& g = gradeOf(a);
    // The layer is shared by the cases, so what the last one wrote is cleared first. Pivot is left
    // out because its one case sets its own start value below.
    g.exposure = g.hue = g.blackPoint = g.temperature = 0;
    g.whitePoint = 1;
    switch (c.id) {
    case Id::Exposure:
      g.exposure = c.before;
      break;
    case Id::Hue:
      g.hue = c.before;
      break;
    case Id::WhitePoint:
      g.whitePoint = c.before;
      break;
    case Id::Pivot:
      g.pivot = c.before;
      break;
    // BlackPoint and Temp come here. Their start value is 0, which the reset above has already
    // written. A new case with another start value needs its own branch.
    default:
      break;
    }
    type(c.id, c.text);
    // The entry has to close after a refused text too, so these two checks hold for every case.
    EXPECT_EQ(panel->entryRow(), -1);
    EXPECT_FALSE(panel->valueField()->visible);
    EXPECT_DOUBLE_EQ(ColorGradePanel::valueOf(gradeOf(a), c.id), c.after);
  }
}

// Opening an entry selects its whole text, so the first key replaces the value and later keys add
// to it. If the old text stayed, the keys would give "+0.000.5", which holds two numbers and would
// be refused like "+0.001.5" above.
TEST_F(GradePanelTest, TypingReplacesTheShownValue) {
  const core::ObjectId a = addFootage("A");
  select({a});
  // Sends the text as an input event through the host, so it reaches the field by way of the focus
  // and the selection. Calling setText would pass both by.
  const auto typeKeys = [this](const std::string& text) {
    ui::InputEvent e;
    e.kind = ui::EventKind::TextInput;
    e.text = text;
    ui->host.dispatch(e);
  };
  struct Case {
    const char* what;
    // A function and not a stored point, so that the row or wheel is looked up when its case runs.
    std::function<void()> open;
    std::string shown;
    std::function<double()> value;
  };
  const Case cases[] = {
      {"a row's box", [&] { click(centre(row(Id::Exposure).box)); }, "+0.00",
       [&] { return gradeOf(a).exposure; }},
      {"a wheel's slider", [&] { click(centre(wheel(Id::Lift).slider)); }, "0.00",
       [&] { return gradeOf(a).lift.master; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.open();
    ASSERT_TRUE(panel->valueField()->visible);
    // The keys below go through the host and not to the field directly, so without focus the rest
    // of the case would prove nothing.
    ASSERT_TRUE(panel->valueField()->isFocused());
    EXPECT_EQ(panel->valueField()->text(), c.shown);
    EXPECT_EQ(panel->valueField()->edit.selectedText(), c.shown);
    // Two events on purpose: "0" takes the place of the selected text, ".5" is then put behind it.
    typeKeys("0");
    typeKeys(".5");
    EXPECT_EQ(panel->valueField()->text(), "0.5");
    ui->key(ui::kKeyEnter);
    EXPECT_FALSE(panel->valueField()->visible);
    EXPECT_DOUBLE_EQ(c.value(), 0.5);
  }
}

// Opening an entry and pressing Enter at once must be harmless: the shown "+5.0 %" stands for the
// stored 0.05, and that number must survive without a change to the document.
TEST_F(GradePanelTest, BlackPointEntryShowsPercentAndEnterKeepsTheValue) {
  const core::ObjectId a = addFootage("A");
  gradeOf(a).blackPoint = 0.05;
  select({a});
  click(centre(row(Id::BlackPoint).box));
  ASSERT_GE(panel->entryRow(), 0);
  EXPECT_EQ(panel->valueField()->text(), "+5.0 %");
  EXPECT_EQ(panel->valueField()->bounds, row(Id::BlackPoint).box);
  // Taken after the entry is open, so that the comparison covers Enter alone. The value check is
  // not enough by itself, since writing the same number again would also pass it.
  const std::int64_t revision = ctx.doc().revision();
  ui->key(ui::kKeyEnter);
  EXPECT_DOUBLE_EQ(gradeOf(a).blackPoint, 0.05);
  EXPECT_EQ(ctx.doc().revision(), revision); // nothing changed, no step
}

TEST_F(GradePanelTest, EscapeClosesTheEntryWithoutWriting) {
  const core::ObjectId a = addFootage("A");
  select({a});
  click(centre(row(Id::Contrast).box));
  ASSERT_GE(panel->entryRow(), 0);
  panel->valueField()->setText("2");
  ui->key(ui::kKeyEscape);
  EXPECT_EQ(panel->entryRow(), -1);
  // The layer must still be ungraded: neither opening the entry nor the text put into it may leave
  // a grade behind.
  EXPECT_FALSE(graded(a));
  // A press elsewhere commits an open entry.
  click(centre(row(Id::Contrast).box));
  panel->valueField()->setText("2");
  // A point in the footer, away from the entry's box. The text is the same "2" that Escape threw
  // away, so the result depends on how the entry is closed.
  click({panel->footerRect().left + 200, panel->footerRect().top + 14});
  EXPECT_DOUBLE_EQ(gradeOf(a).contrast, 2);
}

// A wheel holds a point and a master value. The entry over its slider belongs to the master, which
// entryOnWheel tells apart from an entry on a row.
TEST_F(GradePanelTest, WheelSliderEntryEditsTheMaster) {
  const core::ObjectId a = addFootage("A");
  gradeOf(a).gain.master = -0.25;
  select({a});
  click(centre(wheel(Id::Gain).slider));
  ASSERT_TRUE(panel->entryOnWheel());
  EXPECT_EQ(panel->valueField()->text(), "-0.25");
  EXPECT_EQ(panel->valueField()->bounds, wheel(Id::Gain).slider);
  panel->valueField()->setText("0,5");
  ui->key(ui::kKeyEnter);
  EXPECT_DOUBLE_EQ(gradeOf(a).gain.master, 0.5);
  // The wheel's point must stay where it was.
  EXPECT_EQ(gradeOf(a).gain.x, 0);
}

TEST_F(GradePanelTest, ValueTextsFollowTheirFormats) {
  const core::ObjectId a = addFootage("A", "slog3-sgamut3cine");
  select({a});
  struct Case {
    Id id;
    double value;
    std::string text;
  };
  // Exposure, Hue, BlackPoint, Temp and Tint carry a plus sign, the others do not. A negative
  // value that rounds to zero loses its minus: -0.0004 is -0.04 percent and reads "+0.0 %", while
  // Lift at -0.004 reads "0.00". -12.25 lies exactly between two tenths and goes to the even one,
  // "-12.2".
  const Case cases[] = {
      {Id::Exposure, 0.5, "+0.50"},
      {Id::Exposure, -0.004, "+0.00"},
      {Id::Exposure, -1.256, "-1.26"},
      {Id::Contrast, 1.2, "1.20"},
      {Id::Pivot, 0.4135884024924423, "0.414"},
      {Id::Hue, 12.5, "+12.5°"},
      {Id::Hue, -0.04, "+0.0°"},
      {Id::BlackPoint, 0.05, "+5.0 %"},
      {Id::BlackPoint, -0.0004, "+0.0 %"},
      {Id::WhitePoint, 0.9, "90.0 %"},
      {Id::Temp, -12.25, "-12.2"},
      {Id::Tint, 0.04, "+0.0"},
      {Id::Lift, -0.004, "0.00"},
      {Id::Gamma, 0.3, "0.30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    core::grade::Grade g;
    switch (c.id) {
    case Id::Exposure:
      g.exposure = c.value;
      break;
    case Id::Contrast:
      g.contrast = c.value;
      break;
    case Id::Pivot:
      g.pivot = c.value;
      break;
    case Id::Hue:
      g.hue = c.value;
      break;
    case Id::BlackPoint:
      g.blackPoint = c.value;
      break;
    case Id::WhitePoint:
      g.whitePoint = c.value;
      break;
    case Id::Temp:
      g.temperature = c.value;
      break;
    case Id::Tint:
      g.tint = c.value;
      break;
    // Lift and Gamma come here, and the number goes into the wheel's master. An id that is not a
    // wheel needs its own case above.
    default:
      ColorGradePanel::wheelOf(g, c.id)->master = c.value;
    }
    // Written without a new selection or a paint, so the text has to come from the document as it
    // is now.
    gradeOf(a) = g;
    EXPECT_EQ(panel->valueText(c.id), c.text);
  }
}

TEST_F(GradePanelTest, ChoiceRowTextsNameTheInputToneMappingAndMesh) {
  const core::ObjectId log = addFootage("Log", "slog3-sgamut3cine");
  const core::ObjectId plain = addFootage("Plain");
  const core::ObjectId adj = ctx.doc().addAdjustmentLayer(comp, "Adjust", 0);
  select({log});
  // "Auto" is followed by what was found for the footage, here from the colour space it was added
  // with.
  EXPECT_EQ(panel->valueText(Id::Input), "Auto · S-Log3 / S-Gamut3.Cine");
  EXPECT_EQ(panel->valueText(Id::ToneMapping), "ACES 2.0");
  EXPECT_EQ(panel->valueText(Id::Mesh), "6 hues × 4 rings");
  // An input set by hand drops the "Auto" prefix.
  gradeOf(log).input = "vlog";
  gradeOf(log).toneMapping = 1;
  // The point count has to fit the mesh: 12 hues times 6 rings are 72 points.
  gradeOf(log).mesh = core::grade::WarpMesh{12, 6, std::vector<core::grade::WarpPoint>(72)};
  EXPECT_EQ(panel->valueText(Id::Input), "Panasonic V-Log / V-Gamut");
  EXPECT_EQ(panel->valueText(Id::ToneMapping), "Classic");
  EXPECT_EQ(panel->valueText(Id::Mesh), "12 hues × 6 rings");
  // A stored input the table does not know.
  gradeOf(log).input = "betacam";
  EXPECT_EQ(panel->valueText(Id::Input), "Rec.709 / sRGB");
  select({plain});
  EXPECT_EQ(panel->valueText(Id::Input), "Auto · Rec.709");
  // An adjustment layer has no footage of its own to take an input from, so the text names the
  // picture under it.
  select({adj});
  EXPECT_EQ(panel->valueText(Id::Input), "Rec.709 (the picture below)");
  // With nothing selected the row reads like a plain layer with the default grade.
  select({});
  EXPECT_EQ(panel->valueText(Id::Input), "Auto · Rec.709");
}

// A value reads "Mixed" when the selected layers differ in it. Wheels are compared in two parts,
// the point and the master, so Lift can be mixed in one and agree in the other.
TEST_F(GradePanelTest, DifferingLayersReadMixed) {
  const core::ObjectId a = addFootage("A"), b = addFootage("B");
  gradeOf(a).exposure = 0.2;
  gradeOf(b).exposure = 0.8;
  gradeOf(b).lift.x = 0.5;
  select({a, b});
  EXPECT_EQ(panel->valueText(Id::Exposure), "Mixed");
  EXPECT_EQ(panel->valueText(Id::Contrast), "1.00");
  EXPECT_TRUE(panel->isWheelPointMixed(Id::Lift));
  EXPECT_FALSE(panel->isMixed(Id::Lift)); // the masters agree
  EXPECT_FALSE(panel->isWheelPointMixed(Id::Gain));
  // A layer without a grade counts as the default one.
  const core::ObjectId c = addFootage("C");
  // C has not been given a grade, so its exposure counts as 0 against the 0.2 of A. Once A is set
  // to 0 the two agree and the number is shown again.
  select({c, a});
  EXPECT_EQ(panel->valueText(Id::Exposure), "Mixed");
  gradeOf(a).exposure = 0;
  EXPECT_EQ(panel->valueText(Id::Exposure), "+0.00");
  select({a});
  EXPECT_FALSE(panel->isMixed(Id::Exposure));
}

} // namespace
} // namespace tarn::app::testing
