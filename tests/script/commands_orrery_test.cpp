// The effect commands, the whole command table and the Orrery commands, run
// through the dispatcher over a real Document.
#include "core/document/document.h"
#include "core/model/effect_def.h"
#include "core/model/grade.h"
#include "core/model/modifier_table.h"
#include "effects/catalog/catalogue.h"
#include "fixture.h"
#include "script/command.h"
#include "script/commands_orrery.h"
#include "script/effect_descriptions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

namespace tarn::script::testing {
namespace {

// Every script command, in registration order.
const char* const kCommands[] = {
    "app.info",
    "app.log",
    "app.alert",
    "undo.begin",
    "undo.end",
    "undo.undo",
    "undo.redo",
    "project.items",
    "project.item",
    "footage.replace",
    "footage.relink",
    "footage.missing",
    "footage.createProxy",
    "footage.removeProxy",
    "project.save",
    "project.open",
    "project.import",
    "project.createComp",
    "project.createFolder",
    "project.renameItem",
    "project.removeItem",
    "project.moveItems",
    "project.restore",
    "comp.active",
    "comp.setActive",
    "comp.info",
    "comp.rendererProperties",
    "comp.settings",
    "comp.workArea",
    "comp.time",
    "comp.setTime",
    "comp.selection",
    "comp.setSelection",
    "comp.selectedKeys",
    "comp.setSelectedKeys",
    "comp.layers",
    "comp.addLayer",
    "comp.markers",
    "comp.addMarker",
    "comp.removeMarker",
    "comp.precompose",
    "comp.renderFrame",
    "comp.export",
    "layer.info",
    "layer.set",
    "layer.shift",
    "layer.remove",
    "layer.duplicate",
    "layer.split",
    "layer.properties",
    "prop.get",
    "prop.set",
    "prop.keys",
    "prop.setKey",
    "prop.removeKey",
    "prop.setKeys",
    "prop.setAnimated",
    "prop.setExpression",
    "prop.reset",
    "effects.list",
    "effect.add",
    "effect.remove",
    "effect.set",
    "file.read",
    "file.write",
    "file.exists",
    "modifiers.list",
    "prop.modifiers",
    "prop.addModifier",
    "prop.removeModifier",
    "prop.setModifier",
    "textAnimator.info",
    "textAnimator.get",
    "textAnimator.set",
    "textAnimator.remove",
    "text.styles",
    "text.setStyle",
    "grade.get",
    "grade.set",
    "looks.list",
    "looks.save",
    "looks.apply",
    "layerSets.list",
    "layerSets.save",
    "layerSets.insert",
    "physics.set",
    "physics.bake",
    "rig.addPin",
    "rig.removePin",
    "ai.captions",
    "ai.autoCut",
    "ai.maskPoints",
    "ai.maskTrack",
    "ai.status",
};

// The two set differences below compare the list with the live table in both directions, so the
// test fails when a command is registered but not listed as well as when one is listed but not
// registered. A new command needs its name in the list, and the count and index ranges here
// adjusted with it.
TEST(CommandTable, HoldsEveryScriptCommand) {
  std::set<std::string> all(std::begin(kCommands), std::end(kCommands));
  // A set folds repeated names into one, so a name listed twice would bring the size down to 93
  // and fail here instead of hiding a lost command.
  ASSERT_EQ(all.size(), 94u);
  std::set<std::string> registered;
  for (const auto& entry : detail::table())
    registered.insert(entry.first);
  std::vector<std::string> extra;
  // set_difference needs both ranges sorted the same way. Both come from std::set<std::string>,
  // which keeps that order, so the registration order of the array plays no part here.
  std::set_difference(registered.begin(), registered.end(), all.begin(), all.end(),
                      std::back_inserter(extra));
  EXPECT_TRUE(extra.empty()) << "unknown names: " << ::testing::PrintToString(extra);
  // The effect commands and all the Orrery commands are in place.
  for (std::size_t i = 59; i < 63; ++i)
    EXPECT_EQ(registered.count(kCommands[i]), 1u) << kCommands[i];
  // Indices 63 to 65 are the file commands, which neither loop looks at. Index 66 is
  // modifiers.list and 93 is ai.status. These are plain positions in the array, so a name inserted
  // further up shifts both loops onto the wrong commands.
  for (std::size_t i = 66; i < 94; ++i)
    EXPECT_EQ(registered.count(kCommands[i]), 1u) << kCommands[i];
  std::vector<std::string> missing;
  std::set_difference(all.begin(), all.end(), registered.begin(), registered.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << "not registered: " << ::testing::PrintToString(missing);
  // The Orrery commands register in that order into a table of their own.
  detail::CommandTable orrery;
  detail::registerOrreryCommands(orrery);
  // 94 names less the 66 before modifiers.list leaves 28. With the size fixed and each of the 28
  // names found below, the table can hold nothing else.
  EXPECT_EQ(orrery.size(), 28u);
  for (std::size_t i = 66; i < 94; ++i)
    EXPECT_EQ(orrery.count(kCommands[i]), 1u) << kCommands[i];
}

// Fixture for the tests that run commands against a document. GoogleTest builds a new object for
// each test, so each starts with its own Fixture and document, and layers or steps made by one
// test are not seen by the next.
class Commands : public ::testing::Test {
protected:
  // Runs once, before the first test of this suite. The tests look effects up by name, which needs
  // the catalogue to be in place by then.
  static void SetUpTestSuite() { effects::installCatalogue(); }
  Fixture f;
  core::Document& doc() { return f.doc; }
  core::ObjectId addText(const std::string& text) {
    return f.doc.addTextLayer(kComp, "Words", text, 40, 0);
  }
  // A video layer, for the grade commands: they accept it, while they refuse the solid layer the
  // other tests use.
  core::ObjectId addFootage() { return f.doc.addLayer(kComp, kVideo, 0); }
};

// Describes a single effect and answers nullopt for the rest, so the test can tell that a
// description appears only where the describer gives one.
std::optional<std::string> describeOnlyBlur(std::string_view match) {
  if (match == "tarn.gaussianBlur") return std::string("Softens the picture.");
  return std::nullopt;
}

// Walks the listing and the effect definitions side by side by position, so the order of the rows
// and of their parameters is checked along with their contents.
TEST_F(Commands, EffectsListReproducesTheCatalogue) {
  setEffectDescriber(describeOnlyBlur);
  json list = f.run("effects.list");
  // The describer is set outside the fixture, so it would outlive this test. It is taken out
  // straight after the call, before an ASSERT could leave the function early and hand it on to the
  // tests that follow.
  setEffectDescriber(nullptr);
  auto defs = core::effectDefs();
  ASSERT_EQ(list.size(), defs.size());
  ASSERT_EQ(list.size(), static_cast<std::size_t>(effects::kBuiltInRowCount));
  int described = 0;
  bool sawOptions = false, sawNoOptions = false;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const core::EffectDef& def = defs[i];
    const json& row = list[i];
    SCOPED_TRACE(def.match);
    EXPECT_EQ(row["matchName"], def.match);
    EXPECT_EQ(row["name"], def.name);
    EXPECT_EQ(row["category"], def.category);
    // This has to be an ASSERT: the loop below indexes the row's parameters by the definition's
    // count, and a shorter row must stop the test first.
    ASSERT_EQ(row["params"].size(), def.params.size());
    for (std::size_t p = 0; p < def.params.size(); ++p) {
      const json& entry = row["params"][p];
      EXPECT_EQ(entry["match"], def.params[p].match);
      EXPECT_EQ(entry["name"], def.params[p].label);
      // The comparison of two booleans checks both ways: a parameter with menu entries must carry
      // "options", and one without must not have the key at all. The same goes for "min" on the
      // next line.
      EXPECT_EQ(entry.contains("options"), !def.params[p].menu.empty());
      EXPECT_EQ(entry.contains("min"), def.params[p].min.has_value());
      (def.params[p].menu.empty() ? sawNoOptions : sawOptions) = true;
    }
    // contains() gives a bool, which adds 0 or 1, so the sum is the number of rows that have a
    // description.
    described += row.contains("description");
  }
  EXPECT_EQ(described, 1);
  EXPECT_TRUE(sawOptions && sawNoOptions);
  // The common mask parameters follow the effect's own.
  const json* blur = nullptr;
  for (const json& row : list)
    if (row["matchName"] == "tarn.gaussianBlur") blur = &row;
  // The pointer refers to an element inside list, so list must stay alive and unchanged while blur
  // is used.
  ASSERT_NE(blur, nullptr);
  EXPECT_EQ((*blur)["description"], "Softens the picture.");
  const json& params = (*blur)["params"];
  // Five is the four mask parameters and at least one of the effect's own. With fewer, the first
  // parameter could itself be "Mask Layer", and the index size() - 4 could run below zero and
  // wrap.
  ASSERT_GE(params.size(), 5u);
  EXPECT_EQ(params[params.size() - 4]["name"], "Mask Layer");
  EXPECT_EQ(params.back()["name"], "Effect Opacity");
  EXPECT_NE(params[0]["name"], "Mask Layer");
}

TEST_F(Commands, EffectAddRemoveAndSet) {
  json ly{{"comp", kComp}, {"layer", kSolidLayer}};
  // Merges extra keys into a copy of the shared arguments. A key given in both takes the value
  // from extra, and the base object stays as it was for the next call.
  auto with = [&](json extra) {
    json a = ly;
    a.update(extra);
    return a;
  };
  // The name is found in lower case and with its space. A match name gets no such leeway:
  // "tarn.gaussianblur" further down differs from the real one only in the case of one letter and
  // is refused.
  json id = f.run("effect.add", with({{"effect", "gaussian blur"}}));
  const core::Layer* layer = f.doc.project.findLayer(kComp, kSolidLayer);
  // The solid comes from the fixture with one effect already on it, so the added one is the second
  // and sits at index 1, the end of the list.
  ASSERT_EQ(layer->effects.size(), 2u);
  EXPECT_EQ(layer->effects[1].effect, "tarn.gaussianBlur");
  EXPECT_EQ(layer->effects[1].id, id.get<core::ObjectId>());
  EXPECT_EQ(f.lastStepName(), "Add Effect");
  EXPECT_EQ(f.error("effect.add", with({{"effect", "tarn.gaussianblur"}})),
            "unknown effect \"tarn.gaussianblur\"");
  EXPECT_EQ(f.error("effect.add", with({{"effect", 5}})), "'effect' must be text");

  json fx = with({{"effect", id}});
  auto fxWith = [&](json extra) {
    json a = fx;
    a.update(extra);
    return a;
  };
  // With two effects the valid indices are 0 and 1, so 2 is the first one refused. 1e300 fits no
  // integer type, and converting such a double is undefined in C++, so the range has to be judged
  // on the number before it is converted.
  EXPECT_EQ(f.error("effect.set", fxWith({{"index", 2}})), "index out of range");
  EXPECT_EQ(f.error("effect.set", fxWith({{"index", -1}})), "index out of range");
  EXPECT_EQ(f.error("effect.set", fxWith({{"index", 1e300}})), "index out of range");
  // A fraction is cut off, not rounded: 0.9 becomes 0, and the effect moves from index 1 to the
  // front.
  f.run("effect.set", fxWith({{"index", 0.9}}));
  EXPECT_EQ(f.doc.project.findLayer(kComp, kSolidLayer)->effects[0].id, id.get<core::ObjectId>());
  f.run("effect.set", fxWith({{"enabled", false}, {"name", "Soft"}}));
  const core::EffectInstance* e =
      f.doc.project.findLayer(kComp, kSolidLayer)->findEffect(id.get<core::ObjectId>());
  EXPECT_FALSE(e->enabled);
  EXPECT_EQ(e->name, "Soft");
  // Values the effect already has change nothing and refuse nothing.
  std::size_t steps = f.doc.history().size();
  // Index 0 is where the 0.9 above put the effect, so all three values are the current ones. The
  // history size is what shows that no undo step was added.
  f.run("effect.set", fxWith({{"enabled", false}, {"name", "Soft"}, {"index", 0}}));
  EXPECT_EQ(f.doc.history().size(), steps);
  // An earlier change stays when a later one fails.
  EXPECT_EQ(f.error("effect.set", fxWith({{"enabled", true}, {"index", 7}})), "index out of range");
  EXPECT_TRUE(
      f.doc.project.findLayer(kComp, kSolidLayer)->findEffect(id.get<core::ObjectId>())->enabled);

  f.run("effect.remove", fx);
  EXPECT_EQ(f.doc.project.findLayer(kComp, kSolidLayer)->effects.size(), 1u);
  // The id is still a well-formed number but names nothing after the removal, so the same
  // arguments now give an error. "Back" is the solid layer's name.
  EXPECT_EQ(f.error("effect.remove", fx), "no effect " + id.dump() + " on layer \"Back\"");
}

TEST_F(Commands, Modifiers) {
  json list = f.run("modifiers.list");
  ASSERT_EQ(list.size(), core::modifierDefs().size());
  bool menuWithOptions = false;
  for (const json& def : list)
    for (const json& s : def["settings"]) {
      // Holds in both directions: a menu setting must have "options", and a setting of another
      // type must not. The flag below makes sure at least one menu has entries, since an empty
      // list would pass this check too.
      EXPECT_EQ(s.contains("options"), s["type"] == "menu") << s;
      if (s["type"] == "menu" && !s["options"].empty()) menuWithOptions = true;
    }
  EXPECT_TRUE(menuWithOptions);

  json ref{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.position"}};
  auto with = [&](json extra) {
    json a = ref;
    a.update(extra);
    return a;
  };
  EXPECT_EQ(f.run("prop.modifiers", ref), json::array());
  const std::string shakeLabel = core::findModifierDef("shake")->label;
  // The command answers with the new modifier's index in the property's list, so the first gives 0
  // and the second, further down, gives 1.
  EXPECT_EQ(f.run("prop.addModifier", with({{"type", "shake"}})), 0);
  EXPECT_EQ(f.lastStepName(), "Add " + shakeLabel);
  std::string upper = shakeLabel;
  // toupper is only defined for values of unsigned char and EOF. A plain char may be negative,
  // hence the cast before the call.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The type may be given as the label as well as the key "shake", and the case of the label
  // doesn't matter.
  EXPECT_EQ(f.run("prop.addModifier", with({{"type", upper}})), 1);
  json mods = f.run("prop.modifiers", ref);
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_EQ(mods[1]["index"], 1);
  EXPECT_EQ(mods[0]["type"], "shake");
  EXPECT_EQ(mods[0]["name"], shakeLabel);
  ASSERT_FALSE(mods[0]["settings"].empty());
  for (const json& s : mods[0]["settings"]) {
    // The path of a setting is the property's match, "#", the modifier's index, "/" and the
    // setting's name. The index is part of it, so a path read before a removal can point at
    // another modifier afterwards.
    EXPECT_EQ(s["match"].get<std::string>().rfind("transform.position#0/", 0), 0u) << s;
    EXPECT_EQ(s["match"], "transform.position#0/" + s["setting"].get<std::string>());
  }
  EXPECT_EQ(f.error("prop.addModifier", with({{"type", "wobble"}})),
            "unknown modifier \"wobble\" - modifiers.list has them");
  // Position takes a shake but the solid's colour doesn't. The refusal uses the labels of both,
  // not the key "shake" and the match "solid.color".
  json colour{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "solid.color"}, {"type", "shake"}};
  EXPECT_EQ(f.error("prop.addModifier", colour), "\"" + shakeLabel + "\" doesn't go on \"Color\"");

  EXPECT_EQ(f.error("prop.removeModifier", with({{"index", 2}})), "no modifier 2");
  // The index in the message is -1 turned into an unsigned 64-bit number, 2^64 - 1. It is larger
  // than any list, so the check for a missing modifier catches negative indices too.
  EXPECT_EQ(f.error("prop.removeModifier", with({{"index", -1}})),
            "no modifier 18446744073709551615");
  std::size_t steps = f.doc.history().size();
  // With an index but nothing to set, the call succeeds and leaves the history alone.
  f.run("prop.setModifier", with({{"index", 1}}));
  EXPECT_EQ(f.doc.history().size(), steps);
  // The modifier is on from the start, and switching it to the state it already has is an error
  // here. effect.set differs: it takes an unchanged "enabled" without complaint.
  EXPECT_EQ(f.error("prop.setModifier", with({{"index", 1}, {"enabled", true}})),
            "couldn't switch the modifier");
  f.run("prop.setModifier", with({{"index", 1}, {"enabled", false}}));
  EXPECT_FALSE(f.run("prop.modifiers", ref)[1]["enabled"].get<bool>());
  // Removing the first modifier moves the disabled one from index 1 to 0, so its settings now have
  // paths starting with "transform.position#0/".
  f.run("prop.removeModifier", with({{"index", 0}}));
  EXPECT_EQ(f.run("prop.modifiers", ref).size(), 1u);
  // A setting is a property of its own for the property commands.
  json setting = f.run("prop.modifiers", ref)[0]["settings"][0];
  json got =
      f.run("prop.get", json{{"comp", kComp}, {"layer", kSolidLayer}, {"match", setting["match"]}});
  EXPECT_EQ(got["value"], setting["value"]);
}

TEST_F(Commands, TextStyles) {
  core::ObjectId text = addText("aa-aa");
  json ly{{"comp", kComp}, {"layer", text}};
  auto with = [&](json extra) {
    json a = ly;
    a.update(extra);
    return a;
  };
  EXPECT_EQ(f.run("text.styles", ly), json::array());
  // "find" styles every match, not just the first. In "aa-aa" the matches are characters 0 to 2
  // and 3 to 5, the end not included, and the dash at 2 stays unstyled, which keeps the two runs
  // apart.
  EXPECT_EQ(f.run("text.setStyle", with({{"find", "aa"}, {"style", {{"size", 20}}}})), true);
  EXPECT_EQ(f.lastStepName(), "Character Style");
  json runs = f.run("text.styles", ly);
  ASSERT_EQ(runs.size(), 2u) << runs;
  EXPECT_EQ(runs[0]["start"], 0);
  EXPECT_EQ(runs[0]["end"], 2);
  EXPECT_EQ(runs[0]["text"], "aa");
  EXPECT_EQ(runs[1]["start"], 3);
  EXPECT_EQ(runs[1]["end"], 5);
  EXPECT_EQ(runs[1]["style"], json({{"size", 20}}));
  // Naming no field changes nothing and adds no step.
  std::size_t steps = f.doc.history().size();
  // A field the command doesn't know is passed over without an error; the answer false tells the
  // caller that nothing changed.
  EXPECT_EQ(f.run("text.setStyle", with({{"style", {{"other", 1}}}})), false);
  EXPECT_EQ(f.doc.history().size(), steps);

  struct Case {
    json args;
    const char* error;
  };
  // The text has five characters, so a start of 5 or 9 with no end leaves nothing up to the end of
  // the text, and 2 to 2 is empty as well. Each style is an empty object, so these refusals come
  // from the range, the search text or the layer, and not from the style.
  const Case refusals[] = {
      {with({{"find", ""}, {"style", json::object()}}), "\"find\" is empty"},
      {with({{"find", "b"}, {"style", json::object()}}), "\"b\" isn't in the text"},
      {with({{"start", 2}, {"end", 2}, {"style", json::object()}}), "end must come after start"},
      {with({{"start", 9}, {"style", json::object()}}), "end must come after start"},
      {with({{"start", 5}, {"style", json::object()}}), "end must come after start"},
      {with({{"start", -1}, {"style", json::object()}}), "end must come after start"},
      {json{{"comp", kComp}, {"layer", kSolidLayer}, {"style", json::object()}},
       "\"Back\" is no text layer"},
  };
  for (const Case& c : refusals)
    EXPECT_EQ(f.error("text.setStyle", c.args), c.error) << c.args;
  // Matches never overlap: "aa" in "aaa" is one range.
  core::ObjectId three = addText("aaa");
  // The first match takes characters 0 and 1. The search goes on from 2, where a single "a" is
  // left, so the possible match at 1 to 3 is never used.
  f.run("text.setStyle",
        json{{"comp", kComp}, {"layer", three}, {"find", "aa"}, {"style", {{"tracking", 5}}}});
  json threeRuns = f.run("text.styles", json{{"comp", kComp}, {"layer", three}});
  ASSERT_EQ(threeRuns.size(), 1u);
  EXPECT_EQ(threeRuns[0]["end"], 2);
  // Without "style" the JSON library throws, and the dispatcher passes its message on behind the
  // command's name. Only the beginning is compared, since the rest is the library's own wording.
  EXPECT_EQ(
      f.error("text.setStyle", with({{"start", 1}})).rfind("text.setStyle: [json.exception.", 0),
      0u);

  // Only a start: from that character to the end; null removes a field.
  f.run("text.setStyle", with({{"start", 2}, {"style", {{"font", "Mono"}}}}));
  // The font was set on characters 2 to 5 and is taken off again from 3 to 5, so "Mono" is left on
  // character 2 alone. The flag below fails the test if no run has a font, which the loop by
  // itself would let pass.
  f.run("text.setStyle", with({{"start", 3}, {"style", {{"font", nullptr}}}}));
  runs = f.run("text.styles", ly);
  bool sawMono = false;
  for (const json& r : runs) {
    if (r["style"].contains("font")) {
      EXPECT_EQ(r["start"], 2);
      EXPECT_EQ(r["end"], 3);
      sawMono = true;
    }
  }
  EXPECT_TRUE(sawMono) << runs;
}

// Scripts count characters while the layer stores byte offsets into UTF-8. Here "€" fills bytes 0
// to 2, "∑" bytes 3 to 5 and "x" byte 6, so the character range 1 to 2 is stored as bytes 3 to 6
// and must read back as 1 to 2.
TEST_F(Commands, TextPositionsCountCharacters) {
  // "€" and "∑" take three bytes each.
  core::ObjectId text = addText("\xE2\x82\xAC\xE2\x88\x91x");
  json ly{{"comp", kComp}, {"layer", text}};
  f.run("text.setStyle",
        json{{"comp", kComp}, {"layer", text}, {"start", 1}, {"end", 2}, {"style", {{"size", 9}}}});
  const core::Layer* layer = f.doc.project.findLayer(kComp, text);
  ASSERT_EQ(layer->charStyles.size(), 1u);
  EXPECT_EQ(layer->charStyles[0].begin, 3u);
  EXPECT_EQ(layer->charStyles[0].end, 6u);
  json runs = f.run("text.styles", ly);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["start"], 1);
  EXPECT_EQ(runs[0]["end"], 2);
  EXPECT_EQ(runs[0]["text"], "\xE2\x88\x91");

  // The literal is split before the "a" because a hex escape takes in every hex digit that
  // follows: "\xACa" would be read as one oversized escape.
  EXPECT_EQ(detail::byteOfChar("\xE2\x82\xAC"
                               "a",
                               1),
            3u);
  // A character position past the end gives the text's length in bytes, here 2, so the result can
  // still be used as an end offset.
  EXPECT_EQ(detail::byteOfChar("ab", 9), 2u);
  EXPECT_EQ(detail::charOfByte("\xE2\x82\xAC"
                               "a",
                               0),
            0u);
  EXPECT_EQ(detail::charOfByte("\xE2\x82\xAC"
                               "a",
                               3),
            1u);
  // Byte 2 lies inside the three bytes of "€". Such an offset counts as the next character, 1, not
  // as the one it cuts through.
  EXPECT_EQ(detail::charOfByte("\xE2\x82\xAC"
                               "a",
                               2),
            1u);
}

TEST_F(Commands, TextAnimator) {
  core::ObjectId text = addText("Hello");
  json ly{{"comp", kComp}, {"layer", text}};
  auto with = [&](json extra) {
    json a = ly;
    a.update(extra);
    return a;
  };
  json info = f.run("textAnimator.info");
  ASSERT_EQ(info["params"].size(), 10u);
  EXPECT_EQ(info["followers"].size(), 8u);
  int depth = 0;
  for (const json& p : info["params"])
    depth += p.contains("only");
  // Adds up booleans: exactly one of the ten parameters carries "only".
  EXPECT_EQ(depth, 1);

  json got = f.run("textAnimator.get", ly);
  EXPECT_FALSE(got["active"].get<bool>());
  EXPECT_EQ(got["in"]["params"].size(), 10u);
  EXPECT_TRUE(got["in"]["params"]["color"].contains("color"));
  EXPECT_FALSE(got["in"]["params"]["opacity"].contains("damping"));
  EXPECT_TRUE(got["in"]["params"]["x"].contains("damping"));

  // One call that needs correcting almost everywhere. The delay -2 is raised to 0, "LETTER" and
  // the label "X POSITION" are matched without regard to case, the duration 0.5 is raised to 1 and
  // the curve 0 to 1, while curve 99 is kept. The answer is the number of layers changed.
  EXPECT_EQ(f.run("textAnimator.set",
                  with({{"in",
                         {{"delay", -2},
                          {"delayPer", "LETTER"},
                          {"params",
                           {{"X POSITION", {{"on", true}, {"curve", 0}, {"duration", 0.5}}},
                            {"opacity", {{"curve", 99}}}}}}}})),
            1);
  EXPECT_EQ(f.lastStepName(), "Text Animator");
  got = f.run("textAnimator.get", ly);
  EXPECT_EQ(got["in"]["delay"], 0);
  EXPECT_EQ(got["in"]["delayPer"], "letter");
  EXPECT_TRUE(got["in"]["params"]["x"]["on"].get<bool>());
  EXPECT_EQ(got["in"]["params"]["x"]["duration"], 1);
  // The curve went in as a number and comes back as text. The layer itself holds the number 99, as
  // the check on params[0] below shows.
  EXPECT_EQ(got["in"]["params"]["opacity"]["curve"], "99");
  EXPECT_TRUE(got["active"].get<bool>());
  const core::Layer* layer = f.doc.project.findLayer(kComp, text);
  // The stored parameters are reached by position: 0 is opacity and 1 is x.
  EXPECT_EQ(layer->textAnimator->in.params[1].curve, 1);
  EXPECT_EQ(layer->textAnimator->in.params[0].curve, 99);

  const auto& presetsOut = info["presetsOut"];
  ASSERT_FALSE(presetsOut.empty());
  std::string outPreset = presetsOut[0].get<std::string>();
  std::string lowered = outPreset;
  for (char& c : lowered)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  f.run("textAnimator.set", with({{"preset", {{"side", "OUT"}, {"name", lowered}}}}));
  // Looks for a preset that only the "in" side has. A name found on both sides would be accepted
  // for "out" too, and the refusal below would never come.
  std::string inPreset;
  for (const json& name : info["presetsIn"])
    if (std::find(presetsOut.begin(), presetsOut.end(), name) == presetsOut.end())
      inPreset = name.get<std::string>();
  ASSERT_FALSE(inPreset.empty());
  std::string refusal =
      f.error("textAnimator.set", with({{"preset", {{"side", "out"}, {"name", inPreset}}}}));
  // The message goes on to list the presets of the side asked for, so only its beginning is
  // compared, and then one "out" name is looked for in the rest.
  EXPECT_EQ(refusal.rfind("unknown preset \"" + inPreset + "\" (", 0), 0u) << refusal;
  EXPECT_NE(refusal.find(outPreset), std::string::npos);

  // A snapshot of all the settings as text. Comparing it after the two refused calls shows that
  // neither left a partial change behind.
  std::string before = f.run("textAnimator.get", ly).dump();
  EXPECT_EQ(f.error("textAnimator.set", with({{"in", {{"params", {{"wobble", {{"on", true}}}}}}}})),
            "the Text Animator has no parameter \"wobble\"");
  EXPECT_EQ(f.error("textAnimator.set", with({{"in", {{"delayPer", "word"}}}})),
            "delayPer: \"letter\" (each letter waits, long words take longer) or \"follower\" (per "
            "word / line as "
            "the follower counts)");
  EXPECT_EQ(f.run("textAnimator.get", ly).dump(), before);
  EXPECT_EQ(f.error("textAnimator.set", json{{"comp", kComp}, {"layers", {text, kSolidLayer}}}),
            "\"Back\" is no text layer");
  EXPECT_EQ(f.error("textAnimator.set", json{{"comp", kComp}, {"layers", json::array()}}),
            "no layers given");

  // A layer that isn't text makes textAnimator.set fail, but here it is merely passed over: the
  // answer 1 counts the text layer alone. Removing again finds nothing and gives 0.
  EXPECT_EQ(f.run("textAnimator.remove", json{{"comp", kComp}, {"layers", {text, kSolidLayer}}}),
            1);
  EXPECT_EQ(f.run("textAnimator.remove", ly), 0);
  EXPECT_EQ(f.error("textAnimator.remove", json{{"comp", kComp}, {"layers", json::array()}}),
            "no layers given");
}

TEST_F(Commands, Grades) {
  core::ObjectId footage = addFootage();
  ASSERT_NE(footage, 0u);
  json ly{{"comp", kComp}, {"layer", footage}};
  json g = f.run("grade.get", ly);
  // The comparison covers the whole object, so an extra key fails it as well as a wrong value. The
  // JSON library compares numbers by value, which lets 0 match 0.0, and without tolerance, so the
  // pivot must come back exactly.
  json defaults{{"input", "auto"},
                {"toneMapping", "ACES 2.0"},
                {"exposure", 0},
                {"contrast", 1},
                {"pivot", 0.4135884024924423},
                {"saturation", 1},
                {"hue", 0},
                {"blackPoint", 0},
                {"whitePoint", 1},
                {"temperature", 0},
                {"tint", 0},
                {"lift", {{"x", 0}, {"y", 0}, {"master", 0}}},
                {"gamma", {{"x", 0}, {"y", 0}, {"master", 0}}},
                {"gain", {{"x", 0}, {"y", 0}, {"master", 0}}},
                {"offset", {{"x", 0}, {"y", 0}, {"master", 0}}}};
  EXPECT_EQ(g, defaults);
  EXPECT_EQ(f.error("grade.get", json{{"comp", kComp}, {"layer", kSolidLayer}}),
            "\"Back\" can't be graded (video, image and adjustment layers can)");

  json set{{"comp", kComp},
           {"layer", footage},
           {"grade",
            {{"blackPoint", 0.5},
             {"whitePoint", 0.5},
             {"temperature", 250},
             {"toneMapping", "classic"},
             {"lift", {{"x", 2}}},
             {"input", "srgb"}}}};
  // Values out of range are pulled in, not refused: blackPoint 0.5 becomes 0.2, whitePoint 0.5
  // becomes 0.8, temperature 250 becomes 100 and lift x 2 becomes 1. Lift names only x, so y and
  // master keep their values.
  EXPECT_EQ(f.run("grade.set", set), 1);
  EXPECT_EQ(f.lastStepName(), "Color Corrector");
  g = f.run("grade.get", ly);
  EXPECT_EQ(g["blackPoint"], 0.2);
  EXPECT_EQ(g["whitePoint"], 0.8);
  EXPECT_EQ(g["temperature"], 100);
  EXPECT_EQ(g["toneMapping"], "Classic");
  EXPECT_EQ(g["lift"], json({{"x", 1}, {"y", 0}, {"master", 0}}));

  // Unlike the numbers above, an unknown name has no nearest valid value, so it is refused and the
  // message lists the choices.
  std::string filmic =
      f.error("grade.set",
              json{{"comp", kComp}, {"layer", footage}, {"grade", {{"toneMapping", "Filmic"}}}});
  EXPECT_EQ(filmic, "unknown tone mapping \"Filmic\" (ACES 2.0, Classic)");
  EXPECT_EQ(f.error("grade.set", json{{"comp", kComp}, {"layers", {footage, kSolidLayer}}}),
            "\"Back\" can't be graded");

  // Reset keeps the input; a second reset changes nothing and adds no step.
  EXPECT_EQ(f.run("grade.set", json{{"comp", kComp}, {"layer", footage}, {"reset", true}}), 1);
  g = f.run("grade.get", ly);
  json expected = defaults;
  expected["input"] = "srgb";
  EXPECT_EQ(g, expected);
  std::size_t steps = f.doc.history().size();
  EXPECT_EQ(f.run("grade.set", json{{"comp", kComp}, {"layer", footage}, {"reset", true}}), 0);
  EXPECT_EQ(f.doc.history().size(), steps);
}

// A host with folders for looks and layer sets, and AI jobs that answer as told.
class VaultHost : public RecordingHost {
public:
  std::string looks, layerSets;
  bool aiStarts = true;
  std::string aiError;
  // The arguments of the latest call, kept so a test can check what the command made of its JSON
  // before it reached the host.
  std::vector<MaskPoint> lastPoints;
  bool lastBackward = false;
  std::string looksFolder() override { return looks; }
  std::string layerSetsFolder() override { return layerSets; }
  bool aiCaptions(core::ObjectId, core::ObjectId, std::string& error) override { return ai(error); }
  bool autoCut(core::ObjectId, core::ObjectId, std::string& error) override { return ai(error); }
  bool aiMaskPoints(core::ObjectId, core::ObjectId, core::ObjectId, core::Time,
                    const std::vector<MaskPoint>& points, std::string& error) override {
    lastPoints = points;
    return ai(error);
  }
  bool aiMaskTrack(core::ObjectId, core::ObjectId, core::ObjectId, bool backward,
                   std::string& error) override {
    lastBackward = backward;
    return ai(error);
  }
  // The AI commands answer with this text once a job has started, which is why the tests expect
  // "Job 0%" from them.
  std::string runningJobs() override { return aiStarts ? "Job 0%" : "nothing running"; }

private:
  // Shared answer of the four jobs. The error is filled in whether or not the job starts, so a
  // test sets the two separately and can have a job fail with or without a reason.
  bool ai(std::string& error) {
    error = aiError;
    return aiStarts;
  }
};

TEST(VaultNames, RefusesNamesThatAreNoPlainFileNames) {
  // Covers path separators, characters Windows forbids, names of dots alone, a dot or space at the
  // end, control characters, and the Windows device names, which are reserved in any case and also
  // with an extension, as in "con.qcc".
  const char* refused[] = {"",        "a/b",  "a\\b",     "c:",  "a*",        "what?",  "\"q\"",
                           "<a>",     "a|b",  ".",        "..",  "end.",      "end ",   "CON",
                           "con.qcc", "Lpt1", "COM9.txt", "nul", "tab\there", "del\x7F"};
  for (const char* name : refused)
    EXPECT_THROW(detail::vaultFileName(name), Error) << name;
  EXPECT_THROW(detail::vaultFileName(std::string(121, 'a')), Error);
  // The near misses: device numbers stop at 9, so "COM10" is an ordinary name, "console" merely
  // begins like "CON", a dot inside a name is fine, and 120 letters just fit where 121 do not.
  const std::string accepted[] = {"Warm look", "COM10", "console", "a.b", std::string(120, 'a'),
                                  "\xC3\xA9t\xC3\xA9"};
  for (const std::string& name : accepted)
    EXPECT_NO_THROW(detail::vaultFileName(name)) << name;
  try {
    detail::vaultFileName("../x");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "\"../x\" can't be used as a file name");
  }
}

TEST_F(Commands, LooksAndLayerSets) {
  TempDir dir;
  VaultHost host;
  f.api.host = &host;
  // Without folders the base host's refusals.
  EXPECT_EQ(f.run("looks.list"), json::array());
  EXPECT_EQ(f.run("layerSets.list"), json::array());
  json ly{{"comp", kComp}, {"layer", kSolidLayer}};
  EXPECT_EQ(f.error("looks.save", json{{"comp", kComp}, {"layer", kSolidLayer}, {"name", "Warm"}}),
            "Looks are saved in the app");
  EXPECT_EQ(
      f.error("layerSets.save", json{{"comp", kComp}, {"layer", kSolidLayer}, {"name", "Set"}}),
      "Layer sets are saved in the app");

  // Up to the first save nothing in this test has made these folders, and listing one gives an
  // empty list, not an error.
  host.looks = (dir.path / "looks").string();
  host.layerSets = (dir.path / "sets").string();
  EXPECT_EQ(f.run("looks.list"), json::array());

  core::ObjectId footage = addFootage();
  f.run("grade.set", json{{"comp", kComp}, {"layer", footage}, {"grade", {{"exposure", 1.5}}}});
  std::size_t steps = f.doc.history().size();
  f.run("looks.save", json{{"comp", kComp}, {"layer", footage}, {"name", "Warm"}});
  // The solid can't be graded but has an effect, and a look can still be saved from it. So a look
  // isn't tied to a grade.
  f.run("looks.save", json{{"comp", kComp}, {"layer", kSolidLayer}, {"name", "Blurry"}});
  // Saving writes a file and leaves the document alone, so there is no undo step for it.
  EXPECT_EQ(f.doc.history().size(), steps);
  // "Warm" was saved first, so the list is in order of name and not of saving.
  EXPECT_EQ(f.run("looks.list"), json({"Blurry", "Warm"}));
  EXPECT_EQ(f.error("looks.save", json{{"comp", kComp}, {"layer", footage}, {"name", "a/b"}}),
            "\"a/b\" can't be used as a file name");
  // Stray files in the folder are no looks.
  std::ofstream(dir.path / "looks" / "notes.txt") << "x";

  core::ObjectId second = f.doc.addLayer(kComp, kImage, 0);
  EXPECT_EQ(f.run("looks.apply", json{{"comp", kComp}, {"layers", {second}}, {"name", "warm"}}), 1);
  EXPECT_EQ(f.doc.project.findLayer(kComp, second)->grade->exposure, 1.5);
  std::string miss =
      f.error("looks.apply", json{{"comp", kComp}, {"layer", second}, {"name", "Cold"}});
  EXPECT_EQ(miss, "unknown look \"Cold\" (Blurry, Warm)");
  EXPECT_EQ(
      f.error("looks.apply", json{{"comp", kComp}, {"layers", json::array()}, {"name", "Warm"}}),
      "no layers given");
  // A broken file reports the reader's error.
  std::ofstream(dir.path / "looks" / "Broken.qcc") << "{";
  // Only checks that there is a message, since its wording belongs to the reader.
  EXPECT_FALSE(
      f.error("looks.apply", json{{"comp", kComp}, {"layer", second}, {"name", "Broken"}}).empty());

  f.run("layerSets.save",
        json{{"comp", kComp}, {"layers", {kSolidLayer, kNullLayer}}, {"name", "Pair"}});
  EXPECT_EQ(f.run("layerSets.list"), json({"Pair"}));
  std::size_t before = f.doc.project.findComp(kComp)->layers.size();
  // A negative index is pulled up to 0, so the two layers land on top, in the order they were
  // saved: "Back", then "Ctrl". The set's name is found in any case.
  json ids = f.run("layerSets.insert", json{{"comp", kComp}, {"name", "PAIR"}, {"index", -5}});
  ASSERT_EQ(ids.size(), 2u);
  const core::CompData* comp = f.doc.project.findComp(kComp);
  EXPECT_EQ(comp->layers.size(), before + 2);
  EXPECT_EQ(comp->layers[0].id, ids[0].get<core::ObjectId>());
  EXPECT_EQ(comp->layers[0].name, "Back");
  EXPECT_EQ(comp->layers[1].name, "Ctrl");
  // Far past the end lands at the bottom.
  json more = f.run("layerSets.insert", json{{"comp", kComp}, {"name", "Pair"}, {"index", 1e300}});
  // An index as large as 1e300 is pulled down to the end of the list. The second new id is the
  // last layer, so the pair keeps its order there too.
  EXPECT_EQ(f.doc.project.findComp(kComp)->layers.back().id, more[1].get<core::ObjectId>());
}

TEST_F(Commands, PhysicsAndStatus) {
  json ly{{"comp", kComp}, {"layer", kSolidLayer}};
  json on = ly;
  on["on"] = true;
  f.run("physics.set", on);
  EXPECT_EQ(f.lastStepName(), "Physics On");
  // Switching on what is already on is refused, as with prop.setModifier, so a script can't repeat
  // the call blindly.
  EXPECT_EQ(f.error("physics.set", on), "couldn't switch physics");
  EXPECT_EQ(f.error("physics.bake", json{{"comp", kComp}, {"layers", json::array()}}),
            "no layers given");
  // No simulation is installed, so there is nothing to bake.
  EXPECT_EQ(f.run("physics.bake", ly), 0);
  EXPECT_EQ(f.run("ai.status"), "nothing running");
}

TEST_F(Commands, RigPinsAndAiJobs) {
  VaultHost host;
  f.api.host = &host;
  json ly{{"comp", kComp}, {"layer", kSolidLayer}};
  json rig = f.run("effect.add",
                   json{{"comp", kComp}, {"layer", kSolidLayer}, {"effect", "tarn.rigging"}});
  json fx{{"comp", kComp}, {"layer", kSolidLayer}, {"effect", rig}};
  auto with = [&](const json& base, json extra) {
    json a = base;
    a.update(extra);
    return a;
  };
  EXPECT_EQ(f.run("rig.addPin", with(fx, {{"rest", {10, 20}}})), 0);
  EXPECT_EQ(f.lastStepName(), "Add Pin");
  // "at" and "time" may be left out, as in the call before. The answer is the new pin's index.
  EXPECT_EQ(f.run("rig.addPin", with(fx, {{"rest", {30, 40}}, {"at", {35, 45}}, {"time", 1}})), 1);
  EXPECT_EQ(f.error("rig.addPin", with(fx, {{"rest", {1}}})), "'rest' must be a point [x, y]");
  EXPECT_EQ(f.error("rig.addPin", with(fx, {{"rest", {1, 2}}, {"at", "x"}})),
            "'at' must be a point [x, y]");
  json blur{{"comp", kComp}, {"layer", kSolidLayer}, {"effect", kEffect}};
  std::string blurName = core::findEffectDef("tarn.gaussianBlur")->name;
  EXPECT_EQ(f.error("rig.addPin", with(blur, {{"rest", {1, 2}}})),
            "\"" + blurName + "\" has no pins");
  // An index with a fraction is refused and quoted as given, where effect.set would cut it down.
  // There are two pins here, 0 and 1, so 9 and 64 name none.
  EXPECT_EQ(f.error("rig.removePin", with(fx, {{"index", 1.5}})), "no pin 1.5");
  EXPECT_EQ(f.error("rig.removePin", with(fx, {{"index", 64}})), "no pin 64");
  EXPECT_EQ(f.error("rig.removePin", with(fx, {{"index", 9}})), "no pin 9");
  f.run("rig.removePin", with(fx, {{"index", 1}}));
  EXPECT_EQ(f.lastStepName(), "Delete Pin");

  EXPECT_EQ(f.run("ai.captions", ly), "Job 0%");
  EXPECT_EQ(f.run("ai.autoCut", ly), "Job 0%");
  host.aiStarts = false;
  // The host gave no reason, so the command uses words of its own. Once the host does give one, as
  // with "no model" below, that text is the error.
  EXPECT_EQ(f.error("ai.captions", ly), "the captions didn't start");
  EXPECT_EQ(f.error("ai.autoCut", ly), "Auto Cut didn't start");
  host.aiError = "no model";
  EXPECT_EQ(f.error("ai.autoCut", ly), "no model");
  host.aiStarts = true;
  host.aiError.clear();

  EXPECT_EQ(f.error("ai.maskPoints", with(blur, {{"points", {{{"x", 0.5}, {"y", 0.5}}}}})),
            "\"" + blurName + "\" is no AI Mask");
  json mask =
      f.run("effect.add", json{{"comp", kComp}, {"layer", kSolidLayer}, {"effect", "tarn.aiMask"}});
  json mfx{{"comp", kComp}, {"layer", kSolidLayer}, {"effect", mask}};
  // "include" may be left out and then counts as true, as the first point shows. The second gives
  // the number 0, which is taken as false.
  EXPECT_EQ(f.run("ai.maskPoints",
                  with(mfx, {{"points",
                              {{{"x", 0.5}, {"y", 0.25}}, {{"x", 0}, {"y", 1}, {"include", 0}}}}})),
            "Job 0%");
  ASSERT_EQ(host.lastPoints.size(), 2u);
  EXPECT_TRUE(host.lastPoints[0].include);
  EXPECT_FALSE(host.lastPoints[1].include);
  EXPECT_EQ(host.lastPoints[0].y, 0.25);
  // In turn: an empty list, a point without y, an x given as text, an "include" given as text, and
  // a string in place of the list. All five get the same message.
  for (json bad : {json::array(), json{{{"x", 1}}}, json{{{"x", "1"}, {"y", 1}}},
                   json{{{"x", 1}, {"y", 1}, {"include", "y"}}}, json("points")})
    EXPECT_EQ(f.error("ai.maskPoints", with(mfx, {{"points", bad}})),
              "points is a list of {x, y, include}")
        << bad;
  EXPECT_EQ(f.run("ai.maskTrack", with(mfx, {{"direction", "Backward"}})), "Job 0%");
  EXPECT_TRUE(host.lastBackward);
  // No direction means forward. The call before left lastBackward true, so finding it false shows
  // that this call reached the host and passed its own value.
  f.run("ai.maskTrack", mfx);
  EXPECT_FALSE(host.lastBackward);
  EXPECT_EQ(f.error("ai.maskTrack", with(mfx, {{"direction", "up"}})),
            "direction is \"forward\" or \"backward\"");
  host.aiStarts = false;
  EXPECT_EQ(f.error("ai.maskTrack", mfx), "the track didn't start");
}

} // namespace
} // namespace tarn::script::testing
