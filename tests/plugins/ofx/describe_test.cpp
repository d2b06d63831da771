// Describing plug-ins, the records made of them and their JSON text.
#include "plugins/ofx/describe.h"
#include "plugins/ofx/plugin_info.h"
#include "plugins/ofx/plugin_json.h"
#include "scoped_env.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace tarn::ofx {
namespace {

using tarn::testing::ScopedEnv;
using tarn::testing::TempDir;

// describeBinary without the slow plug-in's wait in its describe action.
std::vector<PluginInfo> describeQuickly(const std::string& binary, std::string* error = nullptr) {
  // Needs a name: an unnamed object would be destroyed at the end of its own line, before
  // describeBinary() runs.
  const ScopedEnv quick("TARN_TEST_OFX_SLOW_MS", "0");
  return describeBinary(binary, error);
}

// One plug-in of the test binary and what describing it must give; exactly one of `error` and
// `context` is empty in each case.
struct DescribeCase {
  const char* name;
  int index;
  const char* error;   // empty once described
  const char* context; // the chosen context's full name
};

// GoogleTest registers the parameterised cases as "Plugins/Describing", so the plain tests named
// Describing below form a suite of their own and do not clash with this fixture.
class Describing : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(Describing, ChecksTheApiAndChoosesTheContext) {
  const DescribeCase& c = GetParam();
  testing::FreshBinary fresh;
  // describe() returns the error text, empty on success, and the comparison is exact. The records
  // further down may carry more text after the same words, so they are compared by their start.
  EXPECT_EQ(fresh.describe(c.index), c.error);
  EXPECT_EQ(fresh.plugin(c.index).context, c.context);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, Describing,
    ::testing::Values(
        DescribeCase{"Filter", testing::kEveryParam, "", kOfxImageEffectContextFilter},
        // API version 7 is accepted; load answers "reply default".
        DescribeCase{"GeneratorAndGeneral", testing::kMenus, "", kOfxImageEffectContextGeneral},
        DescribeCase{"OtherApi", testing::kOtherApi, "not an image effect", ""},
        DescribeCase{"TransitionOnly", testing::kTransition,
                     "no context this host offers (Filter, General, Generator)", ""}),
    [](const ::testing::TestParamInfo<DescribeCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, and each name once.
      return std::string(info.param.name);
    });

TEST(Describing, IndexPastTheBinarysCountIsRefused) {
  // Two plug-ins leave 0 and 1 as valid indices. Declared before `fresh`, the variable is set
  // before the binary is made and outlives it.
  const ScopedEnv count("TARN_TEST_OFX_COUNT", "2");
  testing::FreshBinary fresh;
  EXPECT_EQ(fresh.describe(5), "no plug-in 5");
  EXPECT_EQ(fresh.describe(-1), "no plug-in -1");
}

TEST(Describing, ADescribedPluginIsNotAskedAgain) {
  testing::FreshBinary fresh;
  ASSERT_EQ(fresh.describe(testing::kCrasher), "");
  // Keeps the pointer from before the faults are set, so the later call can be shown to return the
  // very same object and not a new description.
  Plugin* first = describePlugin(fresh.path(), testing::kCrasher);
  // Any action sent now would fault and turn the plug-in off.
  fresh.fault(kOfxActionDescribe, 1);
  fresh.fault(kOfxActionLoad, 1);
  EXPECT_EQ(describePlugin(fresh.path(), testing::kCrasher), first);
  EXPECT_FALSE(fresh.plugin(testing::kCrasher).turnedOff);
}

TEST(Describing, TheDescriptorStartsWithTheHostsDefaults) {
  testing::FreshBinary fresh;
  ASSERT_EQ(fresh.describe(testing::kEveryParam), "");
  const PropertySet& p = fresh.plugin(testing::kEveryParam).descriptor->properties;
  EXPECT_EQ(getText(p, "OfxImageEffectPropCPURenderSupported", 0), "true");
  EXPECT_EQ(getText(p, "OfxImageEffectPluginRenderThreadSafety", 0),
            "OfxImageEffectRenderInstanceSafe");
  // Zero entries: the list of pixel depths starts empty, and a plug-in that adds none leaves it
  // so.
  EXPECT_EQ(dimension(p, "OfxImageEffectPropSupportedPixelDepths"), 0);
  // Three levels above the binary: the bundle folder.
  EXPECT_EQ(getText(p, "OfxImageEffectPluginPropFilePath", 0),
            std::filesystem::path(fresh.path()).parent_path().parent_path().parent_path().string());
}

// The result points into `info.params`, so `info` must outlive it; a name without a record gives
// null.
const ParamInfo* findParam(const PluginInfo& info, const std::string& name) {
  for (const ParamInfo& p : info.params)
    if (p.name == name) return &p;
  return nullptr;
}

TEST(DescriptionRecords, CopyWhatTheDescriptorsSay) {
  testing::FreshBinary fresh;
  // A marker: on success the error text must be left as it was, not cleared.
  std::string error = "untouched";
  const std::vector<PluginInfo> records = describeQuickly(fresh.path(), &error);
  EXPECT_EQ(error, "untouched");
  // The constants used below index this vector, so its size is checked with ASSERT first.
  ASSERT_EQ(records.size(), 9u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].binary, fresh.path());
    // Place and index agree even for plug-ins that could not be described; this is what lets the
    // tests pick records by constant.
    EXPECT_EQ(records[i].index, int(i));
  }
  EXPECT_TRUE(records[testing::kEveryParam].usable());
  EXPECT_EQ(records[testing::kEveryParam].label, "Every Parameter");
  EXPECT_EQ(records[testing::kEveryParam].context, "Filter");
  EXPECT_TRUE(records[testing::kEveryParam].clips.empty()); // Source and Output left out
  // Groups and pages get no parameter record. A group survives only as the `group` text of the
  // parameters in it.
  EXPECT_EQ(findParam(records[testing::kEveryParam], "group"), nullptr);
  EXPECT_EQ(findParam(records[testing::kEveryParam], "page"), nullptr);
  EXPECT_EQ(findParam(records[testing::kEveryParam], "strchoice")->defaultText, "second");

  // A failed plug-in keeps its place, id and versions.
  const PluginInfo& other = records[testing::kOtherApi];
  EXPECT_EQ(other.id, "com.tarn.test.otherApi");
  EXPECT_EQ(other.versionMajor, 1);
  // rfind() with position 0 tests the start only; other text may follow the reason.
  EXPECT_EQ(other.error.rfind("not an image effect", 0), 0u);
  EXPECT_TRUE(other.label.empty());
  EXPECT_FALSE(other.usable());

  const PluginInfo& menus = records[testing::kMenus];
  EXPECT_EQ(menus.error, "");
  EXPECT_EQ(menus.label, "com.tarn.test.menus"); // no label: the id
  EXPECT_EQ(menus.grouping, "Tests/Menus");
  EXPECT_EQ(menus.description, "Menus for the tests");
  EXPECT_EQ(menus.context, "General");
  EXPECT_EQ(menus.versionMajor, 2);
  EXPECT_EQ(menus.versionMinor, 1);
  EXPECT_TRUE(menus.cuda);
  EXPECT_FALSE(menus.openCL);
  EXPECT_TRUE(menus.multiResolution);
  EXPECT_TRUE(menus.tiles);
  ASSERT_EQ(menus.clips.size(), 1u);
  EXPECT_EQ(menus.clips[0], (ClipInfo{"Mask", "Mask", true, true}));

  std::vector<std::string> names;
  for (const ParamInfo& p : menus.params)
    names.push_back(p.name);
  // The order is checked as well, and the list shows once more that the group itself is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"plain", "flag", "order", "grow", "colour"}));
  const ParamInfo& plain = *findParam(menus, "plain");
  EXPECT_EQ(plain.label, "");        // an empty parameter label stays empty
  EXPECT_EQ(plain.group, "Grouped"); // the group's label, not its name
  EXPECT_EQ(plain.digits, 2);        // 2.9 truncated
  const ParamInfo& flag = *findParam(menus, "flag");
  EXPECT_EQ(flag.group, "");  // its parent names no group
  EXPECT_EQ(flag.digits, -1); // never given
  EXPECT_TRUE(flag.secret);
  EXPECT_TRUE(findParam(menus, "order")->choiceOrder.empty()); // 2 entries for 3 options
  EXPECT_EQ(findParam(menus, "order")->options.size(), 3u);
  const ParamInfo& grow = *findParam(menus, "grow");
  EXPECT_EQ(grow.options, (std::vector<std::string>{"one", "two", "three"}));
  // The default of a choice is an option's index kept as a double, so 2.0 means "three".
  EXPECT_EQ(grow.defaults, (std::vector<double>{2.0})); // what the instance holds
  const ParamInfo& colour = *findParam(menus, "colour");
  // The empty key is kept here as the plug-in gave it; makeParamDef() is what later puts the
  // option's text in its place.
  EXPECT_EQ(colour.enumValues, (std::vector<std::string>{"r", ""}));
  EXPECT_EQ(colour.defaultText, "r");
}

TEST(DescriptionRecords, AnUnusablePluginCarriesTheRegisters) {
  testing::FreshBinary fresh;
  // Describing this plug-in asks for a suite the host lacks. The register is shared, so the
  // request shows up in the error of another plug-in, the transition.
  ASSERT_EQ(fresh.describe(testing::kMissingSuite), ""); // fills the suite register
  const std::vector<PluginInfo> records = describeQuickly(fresh.path());
  ASSERT_GT(records.size(), std::size_t(testing::kTransition));
  const std::string& error = records[testing::kTransition].error;
  EXPECT_EQ(error.rfind("no context this host offers (Filter, General, Generator); asked for "
                        "suites this host lacks:",
                        0),
            0u);
  // Searched for anywhere in the text, since other suites may stand in the list before it.
  EXPECT_NE(error.find(" OfxTestNoSuchSuite v3"), std::string::npos);
  // Asking for an unknown suite is no error by itself; the plug-in that asked stays without one.
  EXPECT_TRUE(records[testing::kMissingSuite].error.empty());
}

TEST(DescriptionRecords, ABinaryWithoutPluginsOrThatFailsToLoad) {
  {
    // No plug-ins and a failed load both give an empty list; only the error text, empty here,
    // tells them apart.
    const ScopedEnv count("TARN_TEST_OFX_COUNT", "0");
    testing::FreshBinary fresh;
    std::string error;
    EXPECT_TRUE(describeQuickly(fresh.path(), &error).empty());
    EXPECT_EQ(error, "");
  }
  TempDir dir;
  const std::string junk = (dir.path() / "Junk.ofx").string();
  std::ofstream(junk) << "not a library";
  std::string error;
  EXPECT_TRUE(describeBinary(junk, &error).empty());
  // Only the start is compared; the reason inside the brackets is left open.
  EXPECT_EQ(error.rfind("cannot load (", 0), 0u);
}

// These texts are the match keys of the catalogue rows. The "clip:" part keeps a clip and a
// parameter of the same name apart: "Mask" gives "/clip:Mask" for the one and "/Mask" for the
// other.
TEST(ProjectKeys, AreBuiltFromTheIdAndNames) {
  EXPECT_EQ(effectId("com.example.glow"), "ofx.com.example.glow");
  EXPECT_EQ(paramKey("com.example.glow", "size"), "ofx.com.example.glow/size");
  EXPECT_EQ(paramKeyZ("com.example.glow", "size"), "ofx.com.example.glow/size:z");
  EXPECT_EQ(clipKey("com.example.glow", "Mask"), "ofx.com.example.glow/clip:Mask");
}

TEST(DescriptionJson, AnEmptyListAndTextsThatAreNoArray) {
  EXPECT_EQ(writePluginInfos({}), "[]");
  // Text that is cut short or holds no array reads as an empty list and does not throw, unlike an
  // array whose entries have the wrong type.
  for (const char* text : {"[]", "", "{}", "not json", "[1,", "42"})
    EXPECT_TRUE(readPluginInfos(text).empty()) << text;
}

TEST(DescriptionJson, DescribedRecordsReadBackFieldForField) {
  testing::FreshBinary fresh;
  std::vector<PluginInfo> records = describeQuickly(fresh.path());
  PluginInfo odd;
  odd.binary = "/plug-ins/Glühen.ofx";
  odd.label = "Glühen ✦";
  odd.params.push_back({});
  odd.params[0].increment = 0.5;
  // 1e-300 comes back equal only if numbers are written with enough digits. NaN has no place in
  // this record, as it is unequal to itself and would break the comparison below.
  odd.params[0].defaults = {1.0, -2.25, 1e-300};
  records.push_back(odd);
  const std::string text = writePluginInfos(records);
  EXPECT_NE(text.find("Glühen ✦"), std::string::npos); // written as it is
  EXPECT_NE(text.find("\"increment\": 0.5"), std::string::npos);
  EXPECT_NE(text.find("[\n {\n  \"binary\""), std::string::npos); // one space per level
  EXPECT_EQ(readPluginInfos(text), records);
}

TEST(DescriptionJson, NumbersThatAreNotFiniteReadBackAsNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  PluginInfo record;
  record.params.push_back({});
  // JSON can write neither infinity nor NaN. In a list the entry must still keep its place, or 1.0
  // would move from index 1 to 0; a single value such as `increment` falls back to its default
  // instead.
  record.params[0].min = {-inf, 1.0};
  record.params[0].defaults = {std::nan("")};
  record.params[0].increment = inf;
  const std::vector<PluginInfo> back = readPluginInfos(writePluginInfos({record}));
  ASSERT_EQ(back.size(), 1u);
  const ParamInfo& p = back[0].params.at(0);
  ASSERT_EQ(p.min.size(), 2u);
  EXPECT_TRUE(std::isnan(p.min[0]));
  EXPECT_EQ(p.min[1], 1.0);
  EXPECT_TRUE(std::isnan(p.defaults.at(0)));
  EXPECT_EQ(p.increment, 0.0); // the key's default
}

TEST(DescriptionJson, MissingKeysTakeANewRecordsValues) {
  PluginInfo expected;
  expected.binary = "/x/B.ofx";
  expected.error = "no plug-ins";
  const auto records = readPluginInfos(R"([{"binary": "/x/B.ofx", "error": "no plug-ins"}])");
  ASSERT_EQ(records.size(), 1u);
  // Compares whole records, so each field whose key is missing must equal that of a freshly made
  // PluginInfo.
  EXPECT_EQ(records[0], expected);
  EXPECT_TRUE(records[0].multiResolution);
  const auto partial =
      readPluginInfos(R"([{"clips": [{"name": "M"}], "params": [{"name": "p"}]}])");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_TRUE(partial[0].clips.at(0).optional);
  EXPECT_EQ(partial[0].params.at(0).digits, -1);
  EXPECT_TRUE(partial[0].params.at(0).animates);
}

TEST(DescriptionJson, IntegersOutOfRangeSaturate) {
  // The values lie outside 32 bits: -5e9 is below -2147483648, and 18446744073709551615, the
  // largest unsigned 64-bit number, must end as INT32_MAX and not wrap to -1. In range, 2.9 is cut
  // to 2, not rounded.
  const auto records = readPluginInfos(
      R"([{"index": 1e300, "versionMajor": -5e9, "versionMinor": 18446744073709551615,
           "params": [{"digits": 2.9, "choiceOrder": [1e20, -1e20, 3]}]}])");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].index, INT32_MAX);
  EXPECT_EQ(records[0].versionMajor, INT32_MIN);
  EXPECT_EQ(records[0].versionMinor, INT32_MAX);
  EXPECT_EQ(records[0].params.at(0).digits, 2);
  EXPECT_EQ(records[0].params.at(0).choiceOrder,
            (std::vector<std::int32_t>{INT32_MAX, INT32_MIN, 3}));
}

TEST(DescriptionJson, WrongTypesAndBadTextThrowTypeErrors) {
  // All of these parse as JSON with an array at the top, so what fails is the type of an entry or
  // a field. There is no conversion: 1 is no boolean and "0" no number.
  for (const char* text : {"[1]", R"([{"index": "x"}])", R"([{"cuda": 1}])", R"([{"clips": [3]}])",
                           R"([{"params": {}}])", R"([{"params": [{"min": "0"}]}])",
                           R"([{"params": [{"choiceOrder": ["1"]}]}])"}) {
    // Written out instead of EXPECT_THROW because the message is checked too, to tell a type error
    // from a parse error.
    try {
      readPluginInfos(text);
      ADD_FAILURE() << text << " was read";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind("[json.exception.type_error", 0), 0u) << text;
    }
  }
  PluginInfo bad;
  // The bytes 0xFF and 0xFE never occur in UTF-8, so the text cannot be written as JSON and the
  // writer throws.
  bad.label = "\xff\xfe";
  EXPECT_THROW(writePluginInfos({bad}), std::exception);
}

} // namespace
} // namespace tarn::ofx
