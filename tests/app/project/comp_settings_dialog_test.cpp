// The composition settings dialog over loose parts: validation,
// rate changes that keep the duration's length, automatic duration, the
// playhead's time, and finishing or cancelling a new composition.
#include "app/loose_groups.h"
#include "app/project/comp_settings_dialog.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarn::app {
namespace {

// The dialog tests add a composition to a loose document, build the dialog on the shared context,
// fill its fields and then either apply it or destroy it. Applying reports through applied() and
// error(), and the outcome is read back from the document; destroying an unapplied dialog is the
// cancel. The dialog is given no composition id, so the composition has to be active before open()
// runs. Duration conversion is tested both through the dialog's rate field and directly on the two
// free functions.
class CompSettingsTest : public testing::LooseGroupsTest {
protected:
  std::unique_ptr<CompSettingsDialog> open() {
    return std::make_unique<CompSettingsDialog>(context);
  }
  // Setting the text and reporting the change are separate steps: rateChanged() is what converts
  // the duration field. Tests that only check how apply() reads a rate set the text alone.
  static void setRate(CompSettingsDialog& d, const char* text) {
    d.rateField()->setText(text);
    d.rateChanged();
  }
  // The id must name an existing composition, since the pointer from findComp() is dereferenced
  // unchecked and is null once a composition is removed.
  const core::CompData& data(core::ObjectId id) { return *parts.doc.project.findComp(id); }
};

TEST_F(CompSettingsTest, SizesOutsideOneTo16384AreRefused) {
  struct Case {
    const char* width;
    const char* height;
    bool accepted;
    std::int32_t expectedWidth;
  };
  // Trailing text after a number is ignored ("1920px" gives 1920), but text without a leading
  // number is refused. The twenty-digit width exceeds 64 bits and must be refused, not wrapped
  // into range.
  const Case cases[] = {
      {"0", "1080", false, 0},
      {"16385", "1080", false, 0},
      {"px", "1080", false, 0},
      {"1920", "", false, 0},
      {"99999999999999999999", "10", false, 0},
      {"16384", "16384", true, 16384},
      {"1920px", "1080", true, 1920},
      {"1", "1", true, 1},
  };
  for (const Case& c : cases) {
    const core::ObjectId id = addComp("C", 30, 1);
    // A copy, because data() returns a reference into the live project, which would compare equal
    // to itself after any change.
    const core::CompData before = data(id);
    auto d = open();
    d->widthField()->setText(c.width);
    d->heightField()->setText(c.height);
    d->apply();
    EXPECT_EQ(d->applied(), c.accepted) << c.width << " x " << c.height;
    if (c.accepted) {
      EXPECT_TRUE(d->error().empty());
      EXPECT_EQ(data(id).width, c.expectedWidth);
    } else {
      EXPECT_EQ(d->error(), "Width and height: 1 to 16384 px") << c.width;
      EXPECT_EQ(data(id), before);
    }
  }
}

TEST_F(CompSettingsTest, UnreadableRatesAreRefusedAndNtscRatesSnap) {
  struct Case {
    const char* text;
    std::optional<core::Rational> rate;
  };
  // A typed rate is held in thousandths unless it is close to an NTSC rate. 24000/1001 is about
  // 23.976: 23.98 lies 0.004 away and snaps, 23.97 lies 0.006 away and stays 23970/1000.
  const Case cases[] = {
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"1001", std::nullopt},
      {"fast", std::nullopt},
      {"0.0004", std::nullopt}, // rounds to 0 frames per thousand seconds
      {"1000", core::Rational{1000, 1}},
      {"29.97", core::Rational{30000, 1001}},
      {"23.98", core::Rational{24000, 1001}},
      {"23.97", core::Rational{23970, 1000}},
  };
  for (const Case& c : cases) {
    const core::ObjectId id = addComp("C", 30, 1);
    auto d = open();
    d->rateField()->setText(c.text);
    d->apply();
    if (c.rate) {
      EXPECT_TRUE(d->applied()) << c.text;
      EXPECT_EQ(data(id).frameRate, *c.rate) << c.text;
    } else {
      EXPECT_EQ(d->error(), "Frame rate: a number like 24, 29.97 or 60") << c.text;
      EXPECT_EQ(data(id).frameRate, (core::Rational{30, 1}));
    }
  }
}

TEST_F(CompSettingsTest, RateChangesConvertFromTheLengthLastGiven) {
  addComp("C", 30, 1, 5 * core::kTicksPerSecond);
  auto d = open();
  EXPECT_EQ(d->durationField()->frameCount(), 150);
  setRate(*d, "60");
  EXPECT_EQ(d->durationField()->frameCount(), 300);
  setRate(*d, "24");
  EXPECT_EQ(d->durationField()->frameCount(), 120);
  // Five seconds at 29.97 are 149.85 frames, shown as 150.
  setRate(*d, "29.97");
  EXPECT_EQ(d->durationField()->frameCount(), 150) << "4.995 s at 29.97 rounds to 150 frames";
  // The length last given stays 150 frames at 30 fps through all three rate changes, so rounding
  // at one rate never feeds into the next.
  EXPECT_EQ(d->durationFrames(), 150);
  EXPECT_EQ(d->durationRate(), (core::Rational{30, 1}));
}

TEST_F(CompSettingsTest, ARateTooSmallToHaveFramesChangesNothing) {
  addComp("C", 30, 1, 5 * core::kTicksPerSecond);
  auto d = open();
  setRate(*d, "0.0004");
  EXPECT_EQ(d->durationField()->rate(), (core::Rational{30, 1}));
  EXPECT_EQ(d->durationField()->frameCount(), 150);
  // A later valid rate still converts from the length last given.
  setRate(*d, "60");
  EXPECT_EQ(d->durationField()->frameCount(), 300);
}

TEST(CompSettingsConversions, RatesWithoutFramesAreRefused) {
  struct Case {
    const char* what;
    core::Rational rate;
  };
  const Case cases[] = {
      {"zero numerator", {0, 1000}},
      {"negative numerator", {-30, 1}},
      {"zero denominator", {30, 0}},
      {"negative denominator", {30, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // convertFrameCount() takes the source rate second and the target rate third; a bad rate on
    // either side gives an empty result.
    EXPECT_FALSE(framesToTime(150, c.rate));
    EXPECT_FALSE(convertFrameCount(150, c.rate, {30, 1}));
    EXPECT_FALSE(convertFrameCount(150, {30, 1}, c.rate));
  }
  EXPECT_EQ(convertFrameCount(150, {30, 1}, {60, 1}), 300);
}

TEST_F(CompSettingsTest, LongDurationsConvertWithoutOverflow) {
  // A hundred hours at 29.97: frames × den × ticks overflows 64 bits.
  const std::int64_t frames = 100LL * 3600 * 30;
  // 10,800,000 frames. Doubling the rate must double the count exactly, with no rounding loss.
  EXPECT_EQ(convertFrameCount(frames, {30000, 1001}, {60000, 1001}), 2 * frames);
  EXPECT_EQ(convertFrameCount(frames, {30000, 1001}, {30000, 1001}), frames);
  const std::optional<core::Time> t = framesToTime(frames, {30000, 1001});
  ASSERT_TRUE(t);
  // Whole seconds and the remainder are scaled to ticks separately, which keeps the expected value
  // itself within 64 bits. Here 10,810,800,000 / 30000 is exactly 360360 seconds.
  EXPECT_EQ(*t, frames * 1001 / 30000 * core::kTicksPerSecond +
                    (frames * 1001 % 30000) * core::kTicksPerSecond / 30000);
  EXPECT_FALSE(framesToTime(std::numeric_limits<std::int64_t>::max() / 2, {1, 1}));
}

TEST_F(CompSettingsTest, ADurationTooLongToStoreKeepsTheDialogOpenAndTheDefaults) {
  const core::ObjectId id = addComp("C", 1, 1);
  const core::CompData before = data(id);
  const core::Document::CompSettings defaults = parts.dialogs.newCompDefaults();
  auto d = open();
  d->rateField()->setText("1");
  // At 1 fps this count is also the number of seconds, far too many to express in 64-bit ticks.
  d->durationField()->setValue(std::numeric_limits<std::int64_t>::max() / 2);
  d->apply();
  EXPECT_FALSE(d->applied());
  EXPECT_FALSE(d->error().empty());
  EXPECT_EQ(data(id), before);
  // The defaults for new compositions change only when an apply succeeds.
  EXPECT_EQ(parts.dialogs.newCompDefaults(), defaults);
}

TEST_F(CompSettingsTest, AutoDisablesTheFieldAndFillsItWithTheContent) {
  addComp("C", 30, 1, 10 * core::kTicksPerSecond);
  addLayer("L", 0, 4);
  auto d = open();
  // Calls the handler directly, as a choice in the control would: 1 is automatic, 0 is fixed.
  d->durationMode()->onChange(1);
  EXPECT_TRUE(d->autoDuration());
  EXPECT_FALSE(d->durationField()->enabled());
  EXPECT_EQ(d->durationField()->frameCount(),
            core::timeToFrame(core::autoDuration(*quiet.activeCompData()), {30, 1}));
  // The content's length in time is unchanged, so twice the rate shows twice the frames.
  setRate(*d, "60");
  EXPECT_EQ(d->durationField()->frameCount(),
            2 * core::timeToFrame(core::autoDuration(*quiet.activeCompData()), {30, 1}));
  const std::int64_t shown = d->durationField()->frameCount();
  d->durationMode()->onChange(0);
  EXPECT_TRUE(d->durationField()->enabled());
  EXPECT_EQ(d->durationField()->frameCount(), shown) << "Fixed keeps the number";
}

TEST_F(CompSettingsTest, ThePlayheadKeepsItsTimeAcrossARateChange) {
  const core::ObjectId id = addComp("C", 30, 1, 10 * core::kTicksPerSecond);
  // Frame 60 at 30 fps is 2 s. After the change to 24 fps the same time is frame 48; keeping the
  // frame number would move the playhead to 2.5 s.
  quiet.setFrame(60);
  auto d = open();
  setRate(*d, "24");
  d->apply();
  ASSERT_TRUE(d->applied());
  EXPECT_EQ(data(id).frameRate, (core::Rational{24, 1}));
  EXPECT_EQ(data(id).duration, 10 * core::kTicksPerSecond);
  EXPECT_EQ(quiet.currentTime(), 2 * core::kTicksPerSecond);
  EXPECT_EQ(quiet.undoLabel(), "Composition Settings");
}

TEST_F(CompSettingsTest, OkOnANewCompositionIsOneUndoStepWithItsCreation) {
  const core::ObjectId before = addComp("Before", 30, 1);
  groups.creation.newComp();
  const core::ObjectId made = parts.navigation.activeComp();
  ASSERT_NE(made, before);
  auto d = open();
  EXPECT_TRUE(d->isNew());
  d->nameField()->setText("Titles");
  d->widthField()->setText("1280");
  d->heightField()->setText("720");
  d->apply();
  ASSERT_TRUE(d->applied());
  // Destroying the dialog after a successful apply must not count as a cancel: the composition is
  // still looked up below.
  d.reset();
  EXPECT_EQ(parts.doc.project.findItem(made)->name, "Titles");
  EXPECT_EQ(quiet.undoLabel(), "New Composition");
  // One undo takes back both the settings and the creation, so the composition is gone, not merely
  // reset.
  quiet.undo();
  EXPECT_EQ(parts.doc.project.findComp(made), nullptr);
  // The next new composition starts from what was applied.
  groups.creation.newComp();
  EXPECT_EQ(quiet.activeCompData()->width, 1280);
  EXPECT_EQ(quiet.activeCompData()->height, 720);
}

TEST_F(CompSettingsTest, CancellingANewCompositionRemovesItAndReactivatesThePrevious) {
  const core::ObjectId before = addComp("Before", 30, 1);
  groups.creation.newComp();
  const core::ObjectId made = parts.navigation.activeComp();
  auto d = open();
  d->widthField()->setText("640");
  // Destroyed without apply(), which for a new composition also removes the composition itself.
  d.reset();
  EXPECT_EQ(parts.doc.project.findComp(made), nullptr);
  EXPECT_EQ(parts.navigation.activeComp(), before);
  EXPECT_EQ(parts.selection.selectedItem(), before);
  EXPECT_EQ(parts.selection.selectedLayer(), 0);
}

TEST_F(CompSettingsTest, CancellingAnExistingCompositionChangesNothing) {
  const core::ObjectId id = addComp("C", 30, 1);
  const core::CompData before = data(id);
  const std::size_t items = parts.doc.project.items.size();
  auto d = open();
  EXPECT_FALSE(d->isNew());
  d->widthField()->setText("640");
  d.reset();
  // Unlike a new composition, an existing one must survive the cancel, so the item count is
  // checked as well as the data.
  EXPECT_EQ(parts.doc.project.items.size(), items);
  EXPECT_EQ(data(id), before);
}

} // namespace
} // namespace tarn::app
