// Described plug-ins as catalogue rows, the registry and the settings file.
#include "core/base/log.h"
#include "core/model/effect_def.h"
#include "plugins/ofx/catalogue.h"
#include "plugins/ofx/registry.h"
#include "plugins/ofx/settings.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace tarn::ofx {
namespace {

namespace fs = std::filesystem;
using tarn::testing::TempDir;

// The registry lives for the process: every test uses ids of its own.
PluginInfo plugin(const std::string& id, const std::string& label = "") {
  // The binary path is built from the id, so two records with one id also share a binary unless
  // the test sets `binary` itself.
  PluginInfo p;
  p.binary = "/plug-ins/" + id + ".ofx";
  p.id = id;
  p.label = label;
  return p;
}

ParamInfo param(const std::string& name, const std::string& type) {
  ParamInfo p;
  p.name = name;
  p.type = type;
  return p;
}

// The result points into `row.params` and is valid only as long as `row` is; a key that no
// parameter carries gives null.
const core::ParamDef* findDef(const core::EffectDef& row, const std::string& match) {
  for (const core::ParamDef& p : row.params)
    if (p.match == match) return &p;
  return nullptr;
}

// One plug-in goes through install() and comes back as one row; each parameter stands for one form
// the catalogue has to make. The lists and defaults are chosen so that a mix-up of components or
// options shows in the values.
TEST(Catalogue, TheGlowRow) {
  PluginInfo glow = plugin("com.example.glow", "Glow");
  glow.clips = {{"Mask", "Mask", true, false}};
  ParamInfo amount = param("amount", "OfxParamTypeDouble");
  amount.defaults = {10};
  // Only the display range is given, no `min` or `max`: the row must get a slider step from it but
  // no hard limits.
  amount.displayMin = {0};
  amount.displayMax = {100};
  ParamInfo mode = param("mode", "OfxParamTypeChoice");
  mode.options = {"a", "b", "c"};
  // Past the end on purpose: with three options the valid indices are 0 to 2, so the row's default
  // must come out as 2.
  mode.defaults = {5};
  ParamInfo hidden = param("hidden", "OfxParamTypeBoolean");
  hidden.secret = true;
  ParamInfo size = param("size", "OfxParamTypeDouble3D");
  size.label = "Size";
  // Three different components, so the split is visible: 1 and 2 go to the point, 3 to its Z
  // companion.
  size.defaults = {1, 2, 3};
  glow.params = {amount, mode, hidden, size, param("curve", "OfxParamTypeParametric")};
  // install() returns the number of rows it added. Everything below needs the row, hence ASSERT.
  ASSERT_EQ(install({glow}), 1);

  const core::EffectDef* row = core::findEffectDef("ofx.com.example.glow");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->name, "Glow");
  EXPECT_EQ(row->category, "OFX");
  EXPECT_TRUE(row->renders);
  EXPECT_EQ(row->kind, core::EffectKind::picture);
  // Guards the indexing below: one clip, then amount, mode, hidden and size, and one more row for
  // size's Z make six. It is a lower bound because of what follows them.
  ASSERT_GE(row->params.size(), 6u); // the common effect parameters follow
  // The order is part of the check: clips come before parameters, parameters keep the plug-in's
  // order, and the Z row directly follows the point it belongs to.
  const std::vector<std::string> first = {
      "ofx.com.example.glow/clip:Mask", "ofx.com.example.glow/amount",
      "ofx.com.example.glow/mode",      "ofx.com.example.glow/hidden",
      "ofx.com.example.glow/size",      "ofx.com.example.glow/size:z"};
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(row->params[i].match, first[i]);
  EXPECT_EQ(findDef(*row, "ofx.com.example.glow/curve"), nullptr); // no catalogue form

  const core::ParamDef& clip = row->params[0];
  EXPECT_TRUE(clip.layerPicker);
  EXPECT_EQ(clip.defaultValue, core::Value(std::int64_t(0)));
  EXPECT_EQ(clip.label, "Mask");
  const core::ParamDef& number = row->params[1];
  EXPECT_EQ(number.defaultValue, core::Value(10.0));
  EXPECT_EQ(number.precision, 3);
  EXPECT_GT(number.step, 0); // the slider range the display range gave
  EXPECT_FALSE(number.min || number.max);
  EXPECT_EQ(number.label, "amount"); // no label: the name
  const core::ParamDef& menu = row->params[2];
  EXPECT_EQ(menu.defaultValue, core::Value(std::int64_t(2))); // 5 clamped to the last option
  EXPECT_EQ(menu.menu, mode.options);
  EXPECT_TRUE(menu.menuValues.empty()); // no choice order given
  // A secret parameter is not dropped. It keeps its row and its value, here false since no default
  // was given, and is only kept from view.
  EXPECT_STREQ(row->params[3].visibleIf, "never");
  EXPECT_EQ(row->params[3].defaultValue, core::Value(false));

  const core::ParamDef& point = row->params[4];
  EXPECT_EQ(point.defaultValue, core::Value(core::Vec2{1, 2}));
  EXPECT_EQ(point.precision, 3);
  // The point names its Z row by that row's match key, so the two texts must stay equal for the
  // pair to be found.
  EXPECT_STREQ(point.companion, "ofx.com.example.glow/size:z");
  const core::ParamDef& z = row->params[5];
  EXPECT_EQ(z.label, "Size Z");
  EXPECT_EQ(z.defaultValue, core::Value(3.0));
  EXPECT_TRUE(z.isCompanion);
  // Being a companion does not hide the row through `visibleIf`; only secret and custom parameters
  // get "never" in these tests.
  EXPECT_EQ(z.visibleIf, nullptr);
}

// Calls makeParamDef() directly, without install(), so nothing enters the registry and each
// parameter form can be checked alone.
TEST(Catalogue, ParameterForms) {
  const PluginInfo owner = plugin("com.tarn.forms");
  const double huge = 1e300, inf = std::numeric_limits<double>::infinity();
  // makeParamDef() adds slider hints to this list and does not clear it, so a test that expects no
  // hint clears it first.
  std::vector<core::SliderHint> hints;
  auto make = [&](ParamInfo p) { return makeParamDef(owner, p, hints); };

  ParamInfo strChoice = param("s", "OfxParamTypeStrChoice");
  strChoice.options = {"Red", "Green"};
  // The second key is empty, so the option's own text takes its place: the keys become "r" and
  // "Green". The default is matched as a key, not as an index.
  strChoice.enumValues = {"r", ""};
  strChoice.defaultText = "r";
  auto s = make(strChoice);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->menu, strChoice.options);
  EXPECT_EQ(s->menuKeys, (std::vector<std::string>{"r", "Green"}));
  EXPECT_EQ(s->defaultValue, core::Value(std::string("r")));

  ParamInfo ordered = param("c", "OfxParamTypeChoice");
  ordered.options = {"a", "b"};
  ordered.choiceOrder = {1, 0};
  // Below the first option, so it is clamped to 0, the counterpart of the 5 that became 2 in the
  // glow row.
  ordered.defaults = {-3};
  auto c = make(ordered);
  EXPECT_EQ(c->menuValues, (std::vector<std::int32_t>{1, 0}));
  EXPECT_EQ(c->defaultValue, core::Value(std::int64_t(0)));

  // Positions are kept as fractions of the layer from its top left (a
  // canonical default as pixels of a full-HD frame); sizes and offsets keep
  // canonical pixels, or fractions of the layer's size when the plug-in gave
  // them normalised.
  struct SpatialCase {
    // May be shorter than the parameter's two components; the empty list in the cases below reads
    // as {0, 0}.
    std::vector<double> defaults;
    std::string doubleType;
    bool normalisedDefault;
    core::Vec2 expected;
    // True for the two absolute types only, whether or not the default is normalised.
    bool layerPoint;
    // 1 marks an offset or size kept as a fraction of the layer; positions stay 0 because
    // `layerPoint` already says they are fractions.
    int pointMode;
  };
  for (const SpatialCase& sc : {
           // Canonical y runs upwards and the stored y downwards, so y is turned over: 960/1920 =
           // 0.5 and 1 - 540/1080 = 0.5, the canonical origin {0, 0} becomes {0, 1}, and a
           // normalised {0.25, 0.25} becomes {0.25, 0.75}. The non-absolute types are taken over
           // unchanged, with no flip.
           SpatialCase{{960, 540}, "OfxParamDoubleTypeXYAbsolute", false, {0.5, 0.5}, true, 0},
           SpatialCase{{0, 0}, "OfxParamDoubleTypeXYAbsolute", false, {0, 1}, true, 0},
           SpatialCase{
               {0.25, 0.25}, "OfxParamDoubleTypeNormalisedXYAbsolute", true, {0.25, 0.75}, true, 0},
           SpatialCase{{64, 64}, "OfxParamDoubleTypeXY", false, {64, 64}, false, 0},
           SpatialCase{{}, "OfxParamDoubleTypeXY", false, {0, 0}, false, 0},
           SpatialCase{{0.25, 0.5}, "OfxParamDoubleTypeXY", true, {0.25, 0.5}, false, 1},
           SpatialCase{
               {0.25, 0.25}, "OfxParamDoubleTypeNormalisedXY", true, {0.25, 0.25}, false, 1},
       }) {
    ParamInfo p = param("p", "OfxParamTypeDouble2D");
    p.defaults = sc.defaults;
    p.doubleType = sc.doubleType;
    p.normalisedDefault = sc.normalisedDefault;
    auto def = make(p);
    // Two cases share the type OfxParamDoubleTypeXY and differ only in `normalisedDefault`, so the
    // message needs both to tell which one failed.
    const std::string name = sc.doubleType + (sc.normalisedDefault ? " normalised" : "");
    EXPECT_EQ(def->defaultValue, core::Value(sc.expected)) << name;
    EXPECT_EQ(def->layerPoint, sc.layerPoint) << name;
    EXPECT_EQ(def->pointMode, sc.pointMode) << name;
  }
  // A normalised one-component default stays the fraction: canonical limits
  // do not apply to it.
  ParamInfo radius = param("r", "OfxParamTypeDouble");
  radius.doubleType = "OfxParamDoubleTypeX";
  radius.normalisedDefault = true;
  radius.defaults = {0.02};
  // A limit of 100 canonical pixels would mean nothing beside a default of 0.02 of the layer, so
  // neither this nor the display range may reach the definition or the hints.
  radius.max = {100};
  radius.displayMin = {0};
  radius.displayMax = {50};
  hints.clear();
  auto r = make(radius);
  EXPECT_EQ(r->defaultValue, core::Value(0.02));
  EXPECT_FALSE(r->max);
  EXPECT_TRUE(hints.empty());

  ParamInfo unlimited = param("u", "OfxParamTypeDouble");
  // 1e300 is finite but so large that it counts as no limit, just as a missing one does.
  unlimited.min = {-huge};
  unlimited.max = {huge};
  // A display range that is infinite or not a number must give no slider hint, since no step can
  // be worked out from it.
  unlimited.displayMin = {-inf};
  unlimited.displayMax = {std::nan("")};
  ParamInfo limited = param("l", "OfxParamTypeInteger");
  limited.min = {-5};
  limited.max = {5};
  // Ignored for an integer: its precision is 0 whatever number of digits the plug-in asks for.
  limited.digits = 4;
  hints.clear();
  auto u = make(unlimited);
  EXPECT_FALSE(u->min || u->max);
  auto l = make(limited);
  EXPECT_EQ(l->min, -5.0);
  EXPECT_EQ(l->max, 5.0);
  EXPECT_EQ(l->precision, 0);
  // Covers both parameters: the unlimited one has no usable display range, and hard limits alone,
  // as in the integer, make no hint.
  EXPECT_TRUE(hints.empty());

  ParamInfo angle = param("a", "OfxParamTypeDouble");
  // The angle type shows one decimal, where the plain double in the glow row shows three; neither
  // gives digits.
  angle.doubleType = "OfxParamDoubleTypeAngle";
  EXPECT_EQ(make(angle)->precision, 1);
  ParamInfo rgba = param("k", "OfxParamTypeRGBA");
  // One component short: the missing alpha is filled with 1, so the colour is opaque.
  rgba.defaults = {0.1, 0.2, 0.3};
  EXPECT_EQ(make(rgba)->defaultValue, core::Value(core::Color{0.1, 0.2, 0.3, 1}));
  ParamInfo button = param("b", "OfxParamTypePushButton");
  EXPECT_TRUE(make(button)->button);
  // A custom parameter still gets a definition, so it has a row, though one that is never shown. A
  // page, at the end of this test, gets none at all.
  ParamInfo custom = param("x", "OfxParamTypeCustom");
  EXPECT_STREQ(make(custom)->visibleIf, "never");
  ParamInfo grouped = param("g", "OfxParamTypeString");
  grouped.group = "Look";
  EXPECT_STREQ(make(grouped)->group, "Look");
  EXPECT_FALSE(make(param("pg", "OfxParamTypePage")));
}

// A missing row gives the largest std::size_t. A "less than" check therefore fails if its left row
// is missing, but not if its right one is, so callers make sure first that both were installed.
std::size_t rowIndex(const std::string& match) {
  const core::EffectDefList rows = core::effectDefs();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].match == match) return i;
  return std::size_t(-1);
}

TEST(Catalogue, RowsOfOneCallAreSortedByName) {
  // Given in the reverse of the expected order, so rows that merely kept the given order would
  // fail.
  ASSERT_EQ(install({plugin("com.tarn.sort.b", "Beta"), plugin("com.tarn.sort.a", "Alpha")}), 2);
  EXPECT_LT(rowIndex("ofx.com.tarn.sort.a"), rowIndex("ofx.com.tarn.sort.b"));
  EXPECT_EQ(core::findEffectDef("ofx.com.tarn.sort.a")->name, "Alpha");
}

TEST(Catalogue, WhatIsSkippedAndWhatTheDialogStillLists) {
  PluginInfo first = plugin("com.tarn.twice", "First");
  // Copied, so id and version are equal and only the order in the call decides which of the two
  // gets the row.
  PluginInfo second = first;
  second.binary = "/plug-ins/other.ofx";
  second.label = "Second";
  PluginInfo broken = plugin("com.tarn.broken");
  broken.error = "Describe failed (1)";
  // No id at all: the record stands for a binary that could not give a single plug-in.
  PluginInfo anonymous;
  anonymous.binary = "/plug-ins/anonymous.ofx";
  anonymous.error = "no plug-ins";
  // Other tests have left rows in the registry, so only the difference can be checked.
  const std::size_t before = core::effectDefs().size();
  EXPECT_EQ(install({first, second, broken, anonymous}), 1);
  EXPECT_EQ(core::findEffectDef("ofx.com.tarn.twice")->name, "First");
  EXPECT_EQ(pluginForEffect("ofx.com.tarn.twice")->binary, first.binary);
  EXPECT_EQ(core::findEffectDef("ofx.com.tarn.broken"), nullptr);
  EXPECT_FALSE(pluginForEffect("ofx.com.tarn.broken"));
  // Given again: nothing added, nothing listed twice.
  EXPECT_EQ(install({first, second, broken}), 0);
  EXPECT_EQ(core::effectDefs().size(), before + 1);

  // Adding the comparisons as 0 or 1 counts the matches. Both records of the doubled id stay
  // listed although only one has a row, and the broken one is counted once although it was given
  // twice.
  int twice = 0, errors = 0;
  for (const PluginInfo& p : installedPlugins()) {
    twice += p.id == "com.tarn.twice";
    errors += p.id == "com.tarn.broken" || p.binary == anonymous.binary;
  }
  EXPECT_EQ(twice, 2);
  EXPECT_EQ(errors, 2);
}

TEST(Catalogue, TheNewestVersionOfAnIdIsInstalled) {
  const auto version = [](const std::string& binary, int major, int minor) {
    PluginInfo p = plugin("com.tarn.versions", "Versions");
    p.binary = "/plug-ins/" + binary + ".ofx";
    p.versionMajor = major;
    p.versionMinor = minor;
    return p;
  };
  std::vector<std::string> lines;
  // The function refers to the local `lines`, so the earlier output is put back before the first
  // ASSERT, which could leave the test early and let the log write to a vector that is gone.
  const core::LogOutput before = core::setLogOutput(
      [&](std::string_view, std::string_view text) { lines.emplace_back(text); });
  // Major counts before minor, so 1.9 is older than 2.0. The newest, 2.3, is neither first nor
  // last, and the same version again as "d" must not replace "b".
  EXPECT_EQ(
      install({version("a", 1, 9), version("b", 2, 3), version("c", 2, 0), version("d", 2, 3)}), 1);
  core::setLogOutput(before);
  const std::optional<PluginInfo> chosen = pluginForEffect("ofx.com.tarn.versions");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->binary, "/plug-ins/b.ofx"); // 2.3, the first of the two
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "OFX: older version of com.tarn.versions not installed"),
            2); // 1.9 and 2.0; the second 2.3 is no older
}

// A renderer bridge of another host that presents itself as a plug-in: never
// kept, listed or installed, while any other id is.
TEST(Catalogue, TheExcludedIdIsNeverKeptOrInstalled) {
  const PluginInfo excluded =
      plugin("com.blackmagicdesign.DaVinciResolveOpenFXRenderer", "Renderer");
  const PluginInfo other = plugin("com.tarn.notExcluded", "Not Excluded");
  // The other plug-in travels in the same call to show that only the excluded record is dropped,
  // not the whole list.
  EXPECT_EQ(install({excluded, other}), 1);
  EXPECT_EQ(core::findEffectDef("ofx.com.blackmagicdesign.DaVinciResolveOpenFXRenderer"), nullptr);
  EXPECT_FALSE(pluginForEffect("ofx.com.blackmagicdesign.DaVinciResolveOpenFXRenderer"));
  EXPECT_NE(core::findEffectDef("ofx.com.tarn.notExcluded"), nullptr);
  for (const PluginInfo& p : installedPlugins())
    EXPECT_NE(p.id, excluded.id);
}

// Each record sorts by one key: its label, without one its id, and without either its binary. Here
// "/" comes before "o", so "/order/aa" and "/order/zz.ofx" precede "order.mm". Plain order by
// binary would give a, b, zz instead.
TEST(Catalogue, InstalledPluginsSortByLabelThenIdThenBinary) {
  PluginInfo byBinary;
  byBinary.binary = "/order/zz.ofx";
  byBinary.error = "no plug-ins";
  PluginInfo byId = plugin("order.mm");
  byId.binary = "/order/a.ofx";
  byId.error = "x";
  PluginInfo byLabel = plugin("order.zz", "/order/aa");
  byLabel.binary = "/order/b.ofx";
  install({byBinary, byId, byLabel});
  std::vector<std::string> binaries;
  for (const PluginInfo& p : installedPlugins())
    if (p.binary.starts_with("/order/")) binaries.push_back(p.binary);
  // Keys: "/order/zz.ofx", "order.mm", "/order/aa".
  EXPECT_EQ(binaries, (std::vector<std::string>{"/order/b.ofx", "/order/zz.ofx", "/order/a.ofx"}));
}

class Settings : public ::testing::Test {
protected:
  // GoogleTest runs this before the fixture's members are destroyed, so the settings let go of the
  // path while the folder still exists.
  void TearDown() override { loadSettings(""); } // later saves write nothing
  // The "data" folder is not made here, so that a test can show that saving makes it.
  std::string path() const { return (dir.path() / "data" / "ofx_settings.json").string(); }
  void write(const std::string& text) {
    fs::create_directories(dir.path() / "data");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // loadSettings() reads it.
    std::ofstream(path(), std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream in(path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  TempDir dir;
};

TEST_F(Settings, TheFileNamesTheTurnedOffIds) {
  const struct {
    const char* text;
    bool aOff, bOff;
  } cases[] = {
      {R"({"disabled": ["s.a", 3, null, "s.b"]})", true, true}, // other types skipped
      {R"({"disabled": "s.a"})", false, false},
      {R"(["s.a"])", false, false},
      {"{\"disabled\": [\"s.a\"", false, false},
      {"", false, false},
  };
  // The settings outlive each round, so the order matters: the first case turns both ids off, and
  // the later ones must turn them on again even when the file is damaged or empty.
  for (const auto& c : cases) {
    write(c.text);
    loadSettings(path());
    EXPECT_EQ(isEnabled("s.a"), !c.aOff) << c.text;
    EXPECT_EQ(isEnabled("s.b"), !c.bOff) << c.text;
    // The number 3 in the first list is skipped, not turned into the text "3".
    EXPECT_TRUE(isEnabled("3"));
  }
}

TEST_F(Settings, TurningOffSavesAndMarksTheEffect) {
  // A missing file is no error, and the path is remembered: the saves below go there.
  loadSettings(path()); // no file, no folder yet
  ASSERT_EQ(install({plugin("com.tarn.settings.off")}), 1);
  EXPECT_FALSE(isEffectDisabled("ofx.com.tarn.settings.off"));
  saveSettings("com.tarn.settings.off", false);
  // This id was never installed; turning it off is saved all the same.
  saveSettings("com.tarn.settings.other", false);
  EXPECT_FALSE(isEnabled("com.tarn.settings.off"));
  EXPECT_TRUE(isEffectDisabled("ofx.com.tarn.settings.off"));
  EXPECT_EQ(read(), "{\n \"disabled\": [\n  \"com.tarn.settings.off\",\n  "
                    "\"com.tarn.settings.other\"\n ]\n}");
  // Written whole: nothing left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "data"), fs::directory_iterator()),
            1);
  saveSettings("com.tarn.settings.off", true);
  EXPECT_FALSE(isEffectDisabled("ofx.com.tarn.settings.off"));
  // Ids that do not start with "ofx." belong to no plug-in. The last one holds the prefix and a
  // known id, but not at its start.
  for (const char* id : {"tarn.gaussianBlur", "ofx", "", "xofx.com.tarn.settings.off"})
    EXPECT_FALSE(isEffectDisabled(id)) << id;
}

TEST_F(Settings, TurningOnAPluginOffAtStartInstallsItOnce) {
  write(R"({"disabled": ["com.tarn.settings.late"]})");
  loadSettings(path());
  // Turned off, so no row is added, but the record is kept: saveSettings() below gets only the id
  // and still has to install it.
  EXPECT_EQ(install({plugin("com.tarn.settings.late", "Late")}), 0);
  EXPECT_EQ(core::findEffectDef("ofx.com.tarn.settings.late"), nullptr);
  saveSettings("com.tarn.settings.late", true);
  ASSERT_NE(core::findEffectDef("ofx.com.tarn.settings.late"), nullptr);
  EXPECT_EQ(read(), "{\n \"disabled\": []\n}");
  // Counted after the late install, so going off and on again must not add a second row.
  const std::size_t rows = core::effectDefs().size();
  saveSettings("com.tarn.settings.late", false);
  saveSettings("com.tarn.settings.late", true);
  EXPECT_EQ(core::effectDefs().size(), rows);
}

} // namespace
} // namespace tarn::ofx
