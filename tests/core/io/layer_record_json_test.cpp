/*
 * Checks how single records turn into JSON and back: effect instances, layers, grades, text
 * animator sides, style runs and spoken words. Most tests parse a small literal, hand it to the
 * record's reader and compare fields; several then write the record and compare the text, or read
 * it again and expect an equal record. The effect tests install the test catalogue before reading,
 * because a known effect is rebuilt from its catalogue row and an unknown one is taken from the
 * file. Older spellings, values out of range and wrong types are covered as well, since some are
 * converted or dropped while others throw.
 */
#include "core/io/json_records.h"
#include "core/project_file_test_util.h"
#include "test_json.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

using testing::installTestCatalogue;

// Puts `extra` inside the smallest layer record the reader accepts. It must be bare members
// without braces or a leading comma: `"kind":"text"` gives
// `{"id":5,"transform":[],"kind":"text"}`. The comma is added only when there is something after
// it, as JSON allows none before the closing brace.
Json layerJson(const std::string& extra) {
  return testing::parseJson(R"({"id":5,"transform":[])" + (extra.empty() ? "" : "," + extra) + "}");
}

using testing::errorOf;

// ---- effect instances ----

TEST(EffectRecord, KnownEffectRebuildsFromCatalogue) {
  installTestCatalogue();
  const EffectDef* def = findEffectDef("tarn.gaussianBlur");
  ASSERT_NE(def, nullptr);
  const EffectInstance e = effectFromJson(testing::parseJson(
      R"({"id":3,"effect":"tarn.gaussianBlur","params":[{"match":"amount","type":"float","value":12},
          {"match":"not.in.row","type":"float","value":1}],"label":"Old Name"})"));
  // The list is the catalogue row's with the file's values laid over it by key, so `not.in.row`
  // adds nothing and the size stays that of the row.
  EXPECT_EQ(e.params.size(), def->params.size());
  EXPECT_EQ(e.param("amount")->value, Value(12.0));
  EXPECT_EQ(e.param("not.in.row"), nullptr);
  // A known effect's label is not taken from the file: "Old Name" is dropped on reading, and the
  // writer puts the row's name there instead.
  EXPECT_EQ(e.label, "");
  EXPECT_TRUE(e.enabled);
  const Json back = effectToJson(e);
  EXPECT_EQ(back["label"], def->name);
  EXPECT_FALSE(back.contains("name"));

  // With no parameters in the file, each one comes from the row, in the row's order and with its
  // default.
  const EffectInstance empty =
      effectFromJson(testing::parseJson(R"({"id":4,"effect":"tarn.gaussianBlur","params":[]})"));
  ASSERT_EQ(empty.params.size(), def->params.size());
  for (std::size_t i = 0; i < def->params.size(); ++i) {
    EXPECT_EQ(empty.params[i].match, def->params[i].match);
    EXPECT_EQ(empty.params[i].value, def->params[i].defaultValue) << def->params[i].match;
  }
}

TEST(EffectRecord, UnknownEffectKeepsTheFile) {
  installTestCatalogue();
  const Json j = testing::parseJson(
      R"({"effects":0,"id":9,"effect":"ofx.vendor.glow","name":"Mine","enabled":false,
      "label":"Vendor Glow","params":[{"match":"not.in.row","type":"vec2","value":[1,2]}]})");
  // There is no row to rebuild from, so label and parameters must survive exactly as read, or
  // saving would lose the settings of an effect that is not installed.
  const EffectInstance e = effectFromJson(j);
  EXPECT_EQ(e.label, "Vendor Glow");
  EXPECT_EQ(e.name, "Mine");
  EXPECT_FALSE(e.enabled);
  ASSERT_EQ(e.params.size(), 1u);
  EXPECT_EQ(e.params[0].value, Value(Vec2{1, 2}));
  EXPECT_EQ(effectFromJson(effectToJson(e)), e);
}

TEST(EffectRecord, GridSizeFromWidthAndHeight) {
  installTestCatalogue();
  // The two older floats become one `grid.size`. Width 40 with height 25 gives (40, 25), a missing
  // height reads as 100, and a `grid.size` in the record wins over the older width.
  const struct {
    const char* params;
    Vec2 expected;
  } cases[] = {
      {R"([{"match":"grid.width","type":"float","value":40},{"match":"grid.height","type":"float","value":25}])", {40, 25}},
      {R"([{"match":"grid.width","type":"float","value":40}])", {40, 100}},
      {R"([{"match":"grid.width","type":"float","value":40},{"match":"grid.size","type":"vec2","value":[7,8]}])", {7, 8}},
  };
  for (const auto& c : cases) {
    const EffectInstance e = effectFromJson(testing::parseJson(
        std::string(R"({"id":1,"effect":"tarn.grid","params":)") + c.params + "}"));
    ASSERT_NE(e.param("grid.size"), nullptr);
    EXPECT_EQ(e.param("grid.size")->value, Value(c.expected)) << c.params;
    EXPECT_EQ(e.param("grid.width"), nullptr);
  }
}

TEST(EffectRecord, DisplaceResizeSwitchBecomesPinning) {
  installTestCatalogue();
  const char* pinning = R"({"match":"displace.pinning","type":"enum","value":1})";
  for (bool on : {true, false}) {
    const std::string text = std::string(R"({"id":1,"effect":"tarn.displace","params":[)") + pinning +
                             R"(,{"match":"displace.resizeLayer","type":"bool","value":)" + (on ? "true" : "false") +
                             "}]}";
    const EffectInstance e = effectFromJson(testing::parseJson(text));
    // The old switch is folded into the pinning the file already holds: 1 becomes 3 when it is on
    // and stays 1 when it is off.
    EXPECT_EQ(e.param("displace.pinning")->value, Value(std::int64_t{on ? 3 : 1}));
  }
}

TEST(EffectRecord, BlurDimensionsUpgrade) {
  installTestCatalogue();
  auto read = [](const char* effect, int dims) {
    return effectFromJson(testing::parseJson(
        std::string(R"({"id":1,"effect":")") + effect +
        R"(","params":[{"match":"amount","type":"float","value":12,"expression":"e"},
        {"match":"blur.dimensions","type":"enum","value":)" +
        std::to_string(dims) + "}]}"));
  };
  // Dimensions 2 means the one amount of 12 applied to Y alone, so the upgrade separates the axes,
  // moves the amount with its expression to `blur.amountY` and leaves X at 0.
  const EffectInstance two = read("tarn.gaussianBlur", 2);
  EXPECT_EQ(two.param("blur.separate")->value, Value(true));
  EXPECT_EQ(two.param("blur.amountY")->value, Value(12.0));
  EXPECT_EQ(two.param("blur.amountY")->expression, "e");
  EXPECT_EQ(two.param("blur.amountX")->value, Value(0.0));
  const EffectInstance zero = read("tarn.gaussianBlur", 0);
  EXPECT_EQ(zero.param("blur.separate")->value, Value(false));
  EXPECT_EQ(zero.param("blur.amountY")->value, Value(0.0));
}

TEST(EffectRecord, RigPinsComeFromTheFile) {
  installTestCatalogue();
  const EffectInstance e =
      effectFromJson(testing::parseJson(R"({"id":1,"effect":"tarn.rigging","params":[
      {"match":"rig.pin.1.position","type":"vec2","value":[5,6]},
      {"match":"rig.pin.0.type","type":"enum","value":2},
      {"match":"rig.pin.1.position","type":"vec2","value":[9,9]}]})"));
  const std::size_t rowParams = findEffectDef("tarn.rigging")->params.size();
  // Pins are not in the catalogue row, so they are appended after the row's own parameters in file
  // order. Three entries give two pins: the second `rig.pin.1.position` repeats a key, and the
  // first value, (5, 6), stays.
  ASSERT_EQ(e.params.size(), rowParams + 2);
  EXPECT_EQ(e.params[rowParams].match, "rig.pin.1.position");
  EXPECT_EQ(e.params[rowParams].value, Value(Vec2{5, 6}));
  EXPECT_EQ(e.params[rowParams + 1].value, Value(std::int64_t{2}));
  EXPECT_EQ(effectFromJson(effectToJson(e)), e);
}

// ---- layers ----

TEST(LayerRecord, MinimalRecordReadsDefaults) {
  installTestCatalogue();
  const Layer l = layerFromJson(layerJson(""));
  EXPECT_EQ(l.id, 5);
  EXPECT_EQ(l.kind, LayerKind::Footage);
  EXPECT_TRUE(l.visible);
  EXPECT_TRUE(l.audio);
  EXPECT_EQ(l.mode, BlendMode::Normal);
  EXPECT_EQ(l.matteMode, MatteMode::Alpha);
  EXPECT_EQ(l.sourceOut, -1);
  EXPECT_TRUE(l.effects.empty());
  EXPECT_FALSE(l.grade.has_value());
  EXPECT_FALSE(l.textAnimator.has_value());
  // `transform` is the one list the smallest record cannot leave out.
  EXPECT_THROW(layerFromJson(testing::parseJson(R"({"id":5})")), Json::out_of_range);
}

TEST(LayerRecord, NamesAreExact) {
  // Case counts, but the outcome differs by member. A wrong kind throws, while "luma" and
  // "Picture" quietly read as the defaults Alpha and All. A negative parent id is refused.
  EXPECT_EQ(errorOf([] { layerFromJson(layerJson(R"("kind":"Text")")); }), "unknown layer kind");
  EXPECT_EQ(layerFromJson(layerJson(R"("mode":"normal")")).mode, BlendMode::Normal);
  EXPECT_EQ(layerFromJson(layerJson(R"("mode":"Screen")")).mode, BlendMode::Screen);
  EXPECT_EQ(layerFromJson(layerJson(R"("matteMode":"luma")")).matteMode, MatteMode::Alpha);
  EXPECT_EQ(layerFromJson(layerJson(R"("streams":"Picture")")).streams, LayerStreams::All);
  EXPECT_EQ(layerFromJson(layerJson(R"("streams":"sound")")).streams, LayerStreams::Sound);
  EXPECT_EQ(errorOf([] { layerFromJson(layerJson(R"("parent":-3)")); }), "invalid id: -3");
}

TEST(LayerRecord, ThreeDRulesAndBakedPlacement) {
  const char* nine = R"("bakedPlace":[1,2,3,4,5,6,7,8,9])";
  // A model layer is 3D even when the file says false, unless it is an adjustment layer, which is
  // not 3D even when the file says true. A baked placement needs both a 3D layer and nine numbers:
  // with eight it is dropped and the layer stays 3D.
  const struct {
    std::string extra;
    bool threeD;
    bool baked;
  } cases[] = {
      {std::string(R"("kind":"model","threeD":false,)") + nine, true, true},
      {R"("kind":"model","adjustment":true,"threeD":true)", false, false},
      {std::string(R"("threeD":true,)") + nine, true, true},
      {std::string(R"("threeD":false,)") + nine, false, false},
      {R"("threeD":true,"bakedPlace":[1,2,3,4,5,6,7,8])", true, false},
  };
  for (const auto& c : cases) {
    const Layer l = layerFromJson(layerJson(c.extra));
    EXPECT_EQ(l.threeD, c.threeD) << c.extra;
    EXPECT_EQ(l.bakedPlace.has_value(), c.baked) << c.extra;
  }
  const Layer l = layerFromJson(layerJson(std::string(R"("threeD":true,)") + nine));
  EXPECT_EQ(testing::dumpJson(layerToJson(l)["bakedPlace"]),
            "[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0]");
}

TEST(LayerRecord, SourceRangeFadesAndRetimeCurveWrittenWhenSet) {
  installTestCatalogue();
  Layer l;
  l.id = 1;
  EXPECT_FALSE(layerToJson(l).contains("sourceIn"));
  EffectInstance retime;
  retime.id = 2;
  retime.effect = std::string(kRetimeEffect);
  retime.enabled = false;
  l.effects.push_back(retime);
  EXPECT_FALSE(layerToJson(l).contains("sourceIn"));
  // The list holds its own copy of the effect, so the switch is turned on there. A disabled retime
  // effect writes no source range; an enabled one brings both ends and the curve.
  l.effects[0].enabled = true;
  const Json j = layerToJson(l);
  EXPECT_TRUE(j.contains("sourceIn") && j.contains("sourceOut") && j.contains("retimeCurve"));

  // A fade whose first two numbers are zero is left out even if the other two are set. Once 1.5 is
  // given, all four are written in order.
  l.pictureFade = {0, 0, 0.5, 0.5};
  EXPECT_FALSE(layerToJson(l).contains("pictureFade"));
  l.pictureFade = {0, 1.5, 0, 0};
  EXPECT_EQ(testing::dumpJson(layerToJson(l)["pictureFade"]), "[0.0,1.5,0.0,0.0]");

  // The curve needs four numbers. Three leave the default handle of one third, while with four the
  // last two become the second handle.
  const Layer curve = layerFromJson(layerJson(R"("retimeCurve":[0.1,0.2,0.9])"));
  EXPECT_EQ(curve.retimeCurve[0], (EaseHandle{1.0 / 3.0, 1.0 / 3.0}));
  const Layer curve4 = layerFromJson(layerJson(R"("retimeCurve":[0.1,0.2,0.9,0.8])"));
  EXPECT_EQ(curve4.retimeCurve[1], (EaseHandle{0.9, 0.8}));
}

TEST(LayerRecord, AnalysisPropertiesAreReadAsNew) {
  const Layer l = layerFromJson(layerJson(R"("kind":"text","contents":[
      {"match":"captions.language","type":"string","value":"en"}],
      "material":[{"match":"material.slot.2.color","type":"color","value":[1,0,0,1]}])"));
  ASSERT_NE(l.contentProperty("captions.language"), nullptr);
  EXPECT_EQ(l.contentProperty("captions.language")->value, Value(std::string("en")));
  ASSERT_NE(l.materialProperty("material.slot.2.color"), nullptr);
  EXPECT_EQ(l.materialProperty("material.slot.2.color")->value, Value(Color{1, 0, 0, 1}));
}

TEST(LayerRecord, UpgradeRulesOfTheDefaults) {
  const Layer text = layerFromJson(layerJson(R"("kind":"text","contents":[{"match":"audio.levels","type":"float","value":-12}])"));
  const Property* levels = text.contentProperty("audio.levels");
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ(levels->value, Value(-12.0));
  // The record gives no range, so these limits are the program's own.
  EXPECT_EQ(levels->min, -96.0);
  EXPECT_EQ(levels->max, 24.0);
  // Ten entries with one key, then a `solid.color` that closes the array without a stray comma.
  // Read as footage, this yields a single `physics.bodyType`, which the file never mentions, keeps
  // the density of 3 and drops the colour. Read as a solid, it gets no body type.
  std::string physics = R"("contents":[)";
  for (int i = 0; i < 10; ++i) physics += R"({"match":"physics.density","type":"float","value":3},)";
  physics += R"({"match":"solid.color","type":"color","value":[1,1,1,1]}])";
  const Layer footage = layerFromJson(layerJson(physics));
  EXPECT_EQ(std::count_if(footage.contents.begin(), footage.contents.end(),
                          [](const Property& p) { return p.match == "physics.bodyType"; }),
            1);
  EXPECT_EQ(footage.contentProperty("physics.density")->value, Value(3.0));
  EXPECT_EQ(footage.contentProperty("solid.color"), nullptr);
  const Layer solid = layerFromJson(layerJson(R"("kind":"solid",)" + physics));
  EXPECT_EQ(solid.contentProperty("physics.bodyType"), nullptr);
}

// ---- grade, text animator, style runs, spoken words ----

TEST(GradeRecord, DefaultWritesOnlyTheAlwaysMembers) {
  const grade::Grade g;
  // The whole text is compared, so member order and number format count too.
  EXPECT_EQ(
      testing::dumpJson(gradeToJson(g)),
      R"({"contrast":1.0,"exposure":0.0,"gain":[0.0,0.0,0.0],"gamma":[0.0,0.0,0.0],"input":"auto",)"
      R"("lift":[0.0,0.0,0.0],"offset":[0.0,0.0,0.0],"pivot":0.4135884024924423,"saturation":1.0})");
  EXPECT_EQ(gradeFromJson(testing::parseJson(R"({"input":"auto"})")), g);
}

TEST(GradeRecord, WarpMeshAndPairs) {
  grade::Grade g;
  g.mesh.points[5] = {0.1, 1};
  const Json j = gradeToJson(g);
  EXPECT_FALSE(j.contains("warpMesh"));
  // Two numbers for each of the 12 points; the default mesh size itself is not written.
  ASSERT_EQ(j["warp"].size(), 24u);
  EXPECT_EQ(gradeFromJson(j), g);

  // Both sizes are clamped, 20 to 12 and 0 to 1, which leaves 12 points.
  const grade::Grade clamped = gradeFromJson(testing::parseJson(R"({"warpMesh":[20,0]})"));
  EXPECT_EQ(clamped.mesh.hues, 12);
  EXPECT_EQ(clamped.mesh.rings, 1);
  EXPECT_EQ(clamped.mesh.points.size(), 12u);

  // The size now asks for 8 × 4 = 32 points but `warp` still has numbers for 12, so the list is
  // ignored and point 5 is neutral again.
  Json other = j;
  other["warpMesh"] = Json::array({8, 4});
  const grade::Grade ignored = gradeFromJson(other);
  EXPECT_EQ(ignored.mesh.points.size(), 32u);
  EXPECT_EQ(ignored.mesh.points[5], (grade::WarpPoint{0, 1}));

  // NaN still has to count as a value that differs from the default, so the member is written.
  g.hue = std::nan("");
  EXPECT_TRUE(gradeToJson(g).contains("hue"));
  EXPECT_THROW(gradeFromJson(testing::parseJson(R"({"exposure":"1"})")), Json::type_error);
}

TEST(TextAnimatorRecord, SideReadingClampsAndKeepsDefaults) {
  const qta::Side def = qta::defaultSide(false);
  Json params = Json::array();
  // Entry i has only the value i, so the other members show what a channel keeps from `def`.
  for (int i = 0; i < 12; ++i) params.push_back(Json{{"value", i}});
  params[0]["curve"] = 0;
  params[0]["duration"] = 0.2;
  const struct {
    Json record;
    std::int32_t follower;
    std::int32_t delayPer;
  } cases[] = {
      {Json{{"follower", 12}, {"delayPer", 5}}, 7, 1},
      {Json{{"follower", -1}, {"delayPer", 0}}, 0, 0},
  };
  for (const auto& c : cases) {
    const qta::Side s = textAnimatorSideFromJson(c.record, def);
    EXPECT_EQ(s.follower, c.follower);
    EXPECT_EQ(s.delayPer, c.delayPer);
  }
  const qta::Side s = textAnimatorSideFromJson(Json{{"params", params}}, def);
  // The 0 and 0.2 set above come back raised to 1 and 1.0.
  EXPECT_EQ(s.params[0].curve, 1);
  EXPECT_EQ(s.params[0].duration, 1.0);
  EXPECT_EQ(s.params[9].value, 9.0);
  EXPECT_EQ(s.params[9].damping, def.params[9].damping);
  // A list shorter than the channels changes just those it reaches; the rest stay as in `def`.
  const qta::Side three = textAnimatorSideFromJson(Json{{"params", Json::array({Json::object(), Json::object(), Json{{"on", true}}})}}, def);
  EXPECT_TRUE(three.params[2].on);
  EXPECT_EQ(three.params[5], def.params[5]);
  EXPECT_THROW(textAnimatorSideFromJson(Json{{"params", Json::array({1})}}, def), Json::type_error);

  const Layer l = layerFromJson(layerJson(R"("kind":"text","textAnimator":{"in":{"follower":2}})"));
  ASSERT_TRUE(l.textAnimator.has_value());
  EXPECT_EQ(l.textAnimator->in.follower, 2);
  EXPECT_EQ(l.textAnimator->out, qta::defaultSide(true));
  EXPECT_EQ(layerFromJson(layerToJson(l)), l);
}

TEST(StyleRunRecord, SortedStablyAndTidied) {
  const std::vector<StyleRun> runs = styleRunsFromJson(testing::parseJson(R"([
      {"begin":5,"end":9,"size":40},{"begin":0,"end":5,"size":40},{"begin":3,"end":3,"font":"A"},
      {"begin":10,"end":12},7,{"begin":20,"end":22,"font":"B"},{"begin":20,"end":21,"font":"C"}])"));
  // Sorting puts 0–5 before 5–9, and as they touch and share a size they join into 0–9. The empty
  // run at 3, the run without a style and the bare 7 are dropped.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].begin, 0u);
  EXPECT_EQ(runs[0].end, 9u);
  EXPECT_EQ(runs[0].style.size, 40.0);
  // Equal starts keep the file's order.
  EXPECT_EQ(runs[1].style.font, "B");
  EXPECT_EQ(runs[2].style.font, "C");
  // A member of the wrong type inside a run throws, unlike an entry that is no object at all.
  EXPECT_THROW(styleRunsFromJson(testing::parseJson(R"([{"begin":0,"end":2,"color":"red"}])")),
               Json::type_error);
}

TEST(SpokenWordsRecord, OnlyIntegersAreKept) {
  const Layer l = layerFromJson(layerJson(R"("spokenWords":[1,2.5,3])"));
  // 2.5 is dropped, not rounded. The values are held as doubles yet written without a decimal
  // point.
  EXPECT_EQ(l.spokenWords, (std::vector<double>{1, 3}));
  EXPECT_EQ(testing::dumpJson(layerToJson(l)["spokenWords"]), "[1,3]");
}

} // namespace
} // namespace tarn::core
