// The Text Animator's User library: the name encoding, the file it lives in
// between runs, and creating, renaming and deleting presets in the panel.
#include "app/panels/text_animator_presets.h"
#include "core/io/qta_presets.h"
#include "text_animator_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::app::testing {
namespace {

namespace qta = core::qta;

// Encoding works byte by byte, so an accented letter of two UTF-8 bytes becomes two escapes: C3 A9
// gives %C3%A9. Commas and line ends must be escaped because they separate the fields and lines of
// the preset file. The characters left alone are those that JavaScript's encodeURIComponent leaves
// alone.
TEST(PercentEncoding, EncodesAllButTheSafeCharactersAndDecodesBack) {
  struct Case {
    std::string plain, encoded;
  };
  const std::vector<Case> cases = {
      {"Wave", "Wave"},
      {"My Wave", "My%20Wave"},
      {"a,b", "a%2Cb"},
      {"100%", "100%25"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
      {"line\nbreak\r", "line%0Abreak%0D"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentEncode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(percentDecode(c.encoded), c.plain) << c.encoded;
  }
}

// Decoding has no failure result: a percent sign without two hexadecimal digits after it stays as
// text, and reading goes on with the next character. In "%%41" the first sign is followed by "%4"
// and is kept, then "%41" becomes "A".
TEST(PercentEncoding, DecodingKeepsWhatIsNoEscape) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"%4", "%4"},           // one character after the sign is too short
      {"%41", "A"},           //
      {"%c3%a9", "\xC3\xA9"}, // lower-case digits read too
      {"abc%", "abc%"},       //
      {"%zz1", "%zz1"},       // not hexadecimal
      {"%%41", "%A"},         //
  };
  for (const Case& c : cases)
    EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
}

TEST(PresetLibraryFile, KeepsOnlyWellFormedPresetLines) {
  // A preset line needs a lower-case "in" or "out" and two commas. An empty name or empty data is
  // allowed, so "in,,0,2,1" and "out,Empty," are kept, while "in,NoData" and "out," lack the
  // second comma and are dropped. Data runs to the end of the line, commas included, and the last
  // line needs no line end.
  const TextAnimatorLibrary lib = parsePresetLibrary("QTA_USER_PRESETS_V1\n"
                                                     "libNameIn=\n"
                                                     "libNameOut=Mine%21\n"
                                                     "in,,0,2,1\n"
                                                     "\n"
                                                     "in,NoData\n"
                                                     "out,\n"
                                                     "IN,Upper,1,2\n"
                                                     "something else\n"
                                                     "out,Empty,\n"
                                                     "out,Last%20One,1,4,0");
  // A library name that is present but empty falls back to the default, just as a missing one
  // does.
  EXPECT_EQ(lib.names[0], "My Presets");
  EXPECT_EQ(lib.names[1], "Mine!");
  const std::vector<TextAnimatorUserPreset> expected = {
      {false, "", "0,2,1"}, {true, "Empty", ""}, {true, "Last One", "1,4,0"}};
  EXPECT_EQ(lib.presets, expected);

  // Three numbers are enough: the rest of the side takes its defaults.
  const qta::Side side = qta::parseSide(lib.presets[0].data, false);
  qta::Side defaults = qta::defaultSide(false);
  // The data "0,2,1" fills follower, delay and delayPer in that order.
  defaults.follower = 0;
  defaults.delay = 2;
  defaults.delayPer = 1;
  EXPECT_EQ(side, defaults);
}

TEST(PresetLibraryFile, CrlfLinesReadLikeLfAndAWriteUsesLfOnly) {
  const std::string lf =
      "QTA_USER_PRESETS_V1\nlibNameIn=A\nlibNameOut=B\nin,One,1,2,3\nout,Two,4\n";
  // The copy gets a carriage return before each line feed. If the parser left it on the line, the
  // library name would read "A\r" and every preset's data would end in one.
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const TextAnimatorLibrary a = parsePresetLibrary(lf), b = parsePresetLibrary(crlf);
  EXPECT_EQ(a.presets, b.presets);
  EXPECT_EQ(b.names[0], "A");
  EXPECT_EQ(b.names[1], "B");
  // Byte equality also shows that writing keeps the order of the presets and leaves their data as
  // it was read.
  EXPECT_EQ(formatPresetLibrary(b), lf);
}

// The panel reads the preset file when it is made and writes it when the library changes. So a
// test calls makePanel to see what a later run would see, and writes a file of its own before that
// call, not after.
class TextAnimatorPresetsTest : public TextAnimatorTest {};

TEST_F(TextAnimatorPresetsTest, ANameWithCommaSpaceAndAccentSurvivesTheFile) {
  const core::ObjectId text = addText("Title");
  select({text});
  qta::Setup setup = qta::defaultSetup();
  // Values other than the defaults are needed here, or a preset that lost its data would still
  // compare equal.
  setup.in.params[0].on = true;
  setup.in.delay = 3.5;
  giveSetup(text, setup);
  panel->showSide(0);
  panel->showLibrary(1);
  const std::string name = "Wave, \xC3\x89t\xC3\xA9";
  // The argument chooses between a new preset, false, and renaming the current one, true. Both
  // share the field and commitName.
  panel->startNameEntry(false);
  ASSERT_TRUE(panel->nameEntry());
  // The outer spaces and the tab are trimmed on commit, while the space and comma inside the name
  // stay.
  panel->nameField()->setText("  " + name + "\t");
  panel->commitName();
  EXPECT_FALSE(panel->nameEntry());

  const std::string file = readPresetFile();
  // Unescaped, the comma in the name would end it early, and the parser would take the rest as the
  // start of the data.
  EXPECT_NE(file.find("in,Wave%2C%20%C3%89t%C3%A9," + qta::formatSide(setup.in, false) + "\n"),
            std::string::npos)
      << file;
  // Searching backwards from position 0 can match at the start alone, so this tests that the file
  // begins with the header.
  EXPECT_EQ(file.rfind("QTA_USER_PRESETS_V1\n", 0), 0u);

  makePanel();
  ASSERT_EQ(panel->userPresets().size(), 1u);
  EXPECT_EQ(panel->userPresets()[0].name, name);
  EXPECT_FALSE(panel->userPresets()[0].out);
  EXPECT_EQ(qta::parseSide(panel->userPresets()[0].data, false), setup.in);
}

TEST_F(TextAnimatorPresetsTest, AMissingFileGivesAnEmptyLibraryWithDefaultNames) {
  EXPECT_TRUE(panel->userPresets().empty());
  EXPECT_EQ(panel->libraryName(0), "My Presets");
  EXPECT_EQ(panel->libraryName(1), "My Presets");
}

TEST_F(TextAnimatorPresetsTest, CreatingUnderAnExistingNameUpdatesThatPresetOfItsSideOnly) {
  const core::ObjectId text = addText("Title");
  select({text});
  // Stores the shown side of the selected layer under the name, so the side argument decides both
  // what is stored and which presets it may replace.
  auto create = [&](int side, const std::string& name) {
    panel->showSide(side);
    panel->startNameEntry(false);
    panel->nameField()->setText(name);
    panel->commitName();
  };
  create(0, "Other");
  create(0, "Wave");
  // The new delay between the two "Wave" calls makes the replacement visible in the stored data.
  qta::Setup changed = qta::defaultSetup();
  changed.in.delay = 7;
  giveSetup(text, changed);
  create(0, "Wave");
  create(1, "Wave");

  // Names are unique per side: the second In "Wave" replaces the first, and the Out "Wave" is
  // added, which gives 2 + 1 = 3. The replaced preset keeps its place behind "Other".
  ASSERT_EQ(panel->userPresets().size(), 3u);
  EXPECT_EQ(panel->userPresets()[1].name, "Wave");
  EXPECT_FALSE(panel->userPresets()[1].out);
  EXPECT_EQ(qta::parseSide(panel->userPresets()[1].data, false).delay, 7);
  EXPECT_TRUE(panel->userPresets()[2].out);
  EXPECT_EQ(panel->userPresets()[2].name, "Wave");
  makePanel();
  EXPECT_EQ(panel->userPresets().size(), 3u);
}

TEST_F(TextAnimatorPresetsTest, RenamingChecksReservedAndTakenNames) {
  const core::ObjectId text = addText("Title");
  select({text});
  qta::Setup first = qta::defaultSetup();
  // The delays of 4 and 5 keep the two presets apart. With equal data the layer would match both,
  // and which one is current would no longer be clear.
  first.in.delay = 4;
  giveSetup(text, first);
  panel->startNameEntry(false);
  panel->nameField()->setText("Taken");
  panel->commitName();
  qta::Setup second = qta::defaultSetup();
  second.in.delay = 5;
  giveSetup(text, second);
  panel->startNameEntry(false);
  panel->nameField()->setText("Mine");
  panel->commitName();
  ASSERT_EQ(panel->currentUserPreset(), 1);

  panel->startNameEntry(true);
  EXPECT_EQ(panel->nameField()->text(), "Mine");
  struct Case {
    std::string typed, status;
    bool stays;
  };
  // Each refusal leaves the field open and the preset unrenamed. Names are trimmed first, reserved
  // ones match in any case, and the message quotes the trimmed text as typed. A blank name is
  // refused without a message.
  const std::vector<Case> cases = {
      {" Reset ", "\"Reset\" is reserved", true},
      {"DEFAULT", "\"DEFAULT\" is reserved", true},
      {"Taken", "A preset named \"Taken\" already exists", true},
      {" \t ", "", true},
  };
  for (const Case& c : cases) {
    // Clearing the line keeps a message from the previous case from being taken for this one's.
    parts.statusLine.clear();
    panel->nameField()->setText(c.typed);
    panel->commitName();
    EXPECT_EQ(parts.statusLine.text(), c.status) << c.typed;
    EXPECT_EQ(panel->nameEntry(), c.stays) << c.typed;
    EXPECT_EQ(panel->userPresets()[1].name, "Mine") << c.typed;
  }

  // Its own name is no clash: the rename goes through and is saved.
  std::filesystem::remove(presetFile());
  // The file was just removed, so finding the line in it again proves that this commit wrote it.
  panel->nameField()->setText("Mine");
  panel->commitName();
  EXPECT_FALSE(panel->nameEntry());
  EXPECT_NE(readPresetFile().find("in,Mine,"), std::string::npos);

  panel->startNameEntry(true);
  panel->nameField()->setText("Renamed");
  panel->commitName();
  EXPECT_EQ(panel->userPresets()[1].name, "Renamed");
  // A rename changes the name alone; the stored data keeps its delay of 5.
  EXPECT_EQ(qta::parseSide(panel->userPresets()[1].data, false).delay, 5);
}

TEST_F(TextAnimatorPresetsTest, NothingOpensOrIsStoredWithoutATextLayer) {
  addLayer("Solid");
  select({});
  panel->startNameEntry(false);
  EXPECT_FALSE(panel->nameEntry());
  EXPECT_EQ(parts.statusLine.text(), "Select a text layer first");
  // A name row opened on a text layer that is then deselected.
  select({addText("Title")});
  panel->startNameEntry(false);
  ASSERT_TRUE(panel->nameEntry());
  // The selection can change while the field is open, so commitName checks it again. It then
  // stores nothing, writes no file and leaves the entry open.
  select({});
  panel->nameField()->setText("Wave");
  panel->commitName();
  EXPECT_TRUE(panel->userPresets().empty());
  EXPECT_TRUE(panel->nameEntry());
  EXPECT_FALSE(std::filesystem::exists(presetFile()));
}

TEST_F(TextAnimatorPresetsTest, DifferingLayersHaveNoCurrentPresetAndCreateStoresTheFirst) {
  const core::ObjectId a = addText("A"), b = addText("B");
  qta::Setup one = qta::defaultSetup(), two = qta::defaultSetup();
  one.in.delay = 3;
  two.in.delay = 6;
  giveSetup(a, one);
  giveSetup(b, two);
  select({a});
  // This preset matches layer A alone. It gives the mixed selection something to fail to match,
  // and A something to match at the end.
  panel->startNameEntry(false);
  panel->nameField()->setText("Three");
  panel->commitName();
  select({a, b});
  panel->showLibrary(1);
  layout();
  EXPECT_EQ(panel->currentUserPreset(), -1);
  EXPECT_FALSE(panel->renameButton()->enabled);
  EXPECT_FALSE(panel->deleteButton()->enabled);
  EXPECT_TRUE(panel->createButton()->enabled);

  panel->startNameEntry(false);
  panel->nameField()->setText("Both");
  panel->commitName();
  const qta::Side stored = qta::parseSide(panel->userPresets().back().data, false);
  // The expected side comes from the front of the selection itself, so the test does not assume
  // which of the two layers is listed first.
  EXPECT_EQ(stored, setupOf(ctx.selecting().selectedLayers().front()).in);

  select({a});
  layout();
  EXPECT_TRUE(panel->renameButton()->enabled);
  EXPECT_TRUE(panel->deleteButton()->enabled);
}

TEST_F(TextAnimatorPresetsTest, DeletingTheCurrentInPresetLeavesTheOutPresetsInOrder) {
  writePresetFile("QTA_USER_PRESETS_V1\nlibNameIn=My%20Presets\nlibNameOut=My%20Presets\n"
                  "out,O1,1\nin,Keep," +
                  qta::formatSide(qta::defaultSide(false), false) + "\nout,O2,2\nin,Gone,0,9,1\n");
  makePanel();
  const core::ObjectId text = addText("Title");
  select({text});
  qta::Setup setup = qta::defaultSetup();
  setup.in = qta::parseSide("0,9,1", false);
  giveSetup(text, setup);
  // The index counts the presets of the shown side, not the whole list. "Gone" is second among the
  // In presets, hence 1, but fourth in the file; deleting entry 1 of the full list would remove
  // "Keep".
  ASSERT_EQ(panel->currentUserPreset(), 1);
  panel->deleteUserPreset();

  std::vector<std::string> names;
  for (const auto& p : panel->userPresets())
    names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"O1", "Keep", "O2"}));
  EXPECT_EQ(readPresetFile().find("Gone"), std::string::npos);
  // The remaining lines are written back with their data as read: "O1" keeps its single number and
  // is not filled out with defaults.
  EXPECT_NE(readPresetFile().find("out,O1,1\nin,Keep,"), std::string::npos);

  // Nothing current: nothing deleted.
  panel->deleteUserPreset();
  // The layer still holds the deleted preset's values, and "Keep" holds the defaults, so there is
  // no match left to delete.
  EXPECT_EQ(panel->userPresets().size(), 3u);
}

} // namespace
} // namespace tarn::app::testing
