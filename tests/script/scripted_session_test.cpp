// Whole sessions: a script over the real command table and Document, and the
// action journal of a session replayed on the starting project.
#include "core/document/document.h"
#include "core/io/item_record.h"
#include "core/model/effect_def.h"
#include "effects/catalog/catalogue.h"
#include "fixture.h"
#include "script/command.h"
#include "script/engine.h"
#include "script/journal.h"

#include <gtest/gtest.h>

namespace tarn::script::testing {
namespace {

// Of the named commands, those the command table does not hold yet.
std::vector<std::string> unregistered(std::initializer_list<const char*> names) {
  // The missing names come back in the order given, so a comparison with an empty vector prints
  // which commands are absent instead of a bare false.
  std::vector<std::string> out;
  for (const char* n : names)
    if (!detail::table().count(n)) out.push_back(n);
  return out;
}

// The two folder getters read plain members on every call, so a test can assign the folders after
// construction, as long as it does so before the script first asks for them.
class FolderHost : public RecordingHost {
public:
  std::string looks, layerSets;
  std::string looksFolder() override { return looks; }
  std::string layerSetsFolder() override { return layerSets; }
};

// Every line checks what it set through the getters; a mismatch throws.
const char* const kSessionScript = R"JS(
function same(what, got, want) {
  if (JSON.stringify(got) !== JSON.stringify(want))
    throw new Error(what + ": got " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
var c = tarn.project.createComp({name: "Session", width: 640, height: 360, fps: 25, duration: 5});
c.open();
same("active", tarn.activeComp.id, c.id);
same("size", [c.width, c.height, c.fps], [640, 360, 25]);
var solid = c.addSolid({name: "S", color: "#ff0000", width: 100, height: 50});
c.addNull({name: "N"});
c.addRectangle({name: "R"});
c.addEllipse({name: "E"});
c.addCamera({name: "Cam"});
c.addLight({name: "Li", type: "Spot"});
c.add3DShape({name: "Cube", shape: "Cube"});
c.addAdjustment({name: "Adj"});
c.addParticles({name: "P"});
var words = c.addText("Hello", {size: 40});
c.addShape({closed: true, v: [[0, 0, 0, 0, 0, 0], [10, 0, 0, 0, 0, 0], [10, 10, 0, 0, 0, 0]]}, {name: "Sh"});
var clip = c.addItem(tarn.project.item("clip.mov"), {name: "V"});
var still = c.addItem(tarn.project.item("still.png"));
same("layers", c.numLayers, 13);
same("names", c.layers.map(function (l) { return l.name; }).slice(-1), ["S"]);
same("solid kind", solid.kind, "solid");
same("text kind", words.kind, "text");

var opacity = solid.property("Opacity");
opacity.setValue(50);
same("opacity", opacity.value, 50);
var rotation = solid.property("transform.rotation");
rotation.setKey(0, 0, {interpolation: "bezier", easeOut: [0.5, 0]}).setKey(2, 90);
same("keys", rotation.keys.length, 2);
same("interpolation", rotation.keys[0].interpolation, "bezier");
same("at 2 s", rotation.valueAt(2), 90);
var position = solid.property("transform.position");
position.expression = "value";
same("expression", position.expression, "value");
position.expressionEnabled = false;
same("expression off", position.expressionEnabled, false);

var blur = solid.addEffect("gaussian blur");
same("effect", solid.effect(0).matchName, "tarn.gaussianBlur");
blur.properties[0].setValue(12);
same("effect value", blur.properties[0].value, 12);
blur.enabled = false;
same("effect off", blur.enabled, false);

var shake = position.addModifier("shake");
same("modifier", position.modifiers.length, 1);
same("modifier type", shake.type, "shake");
shake.enabled = false;
same("modifier off", shake.enabled, false);

same("styled", words.setTextStyle({size: 20, font: "Mono"}, {find: "He"}), true);
same("styles", words.textStyles.map(function (s) { return [s.start, s.end, s.style.font]; }), [[0, 2, "Mono"]]);
words.setTextAnimator({in: {delay: 3, params: {opacity: {on: true}}}});
same("animator", [words.textAnimator.in.delay, words.textAnimator.active], [3, true]);

clip.setGrade({exposure: 1.25, toneMapping: "Classic"});
same("grade", [clip.grade.exposure, clip.grade.toneMapping], [1.25, "Classic"]);
clip.saveLook("Bright");
same("looks", tarn.looks, ["Bright"]);
still.applyLook("bright");
same("look applied", still.grade.exposure, 1.25);

c.saveLayerSet("Pair", [solid, words]);
same("sets", tarn.layerSets, ["Pair"]);
var inserted = c.insertLayerSet("Pair", 0);
same("inserted in stack order", inserted.map(function (l) { return l.name; }), ["Hello", "S"]);

var rig = solid.addEffect("tarn.rigging");
same("pin", rig.addPin([10, 20]), 0);
same("second pin", rig.addPin([30, 40], [35, 45], 1), 1);
rig.removePin(0);
tarn.log("done");
)JS";

TEST(ScriptedSession, OneScriptDrivesEveryPartOfTheApi) {
  effects::installCatalogue();
  Fixture f;
  TempDir dir;
  FolderHost host;
  host.looks = (dir.path / "looks").string();
  host.layerSets = (dir.path / "sets").string();
  f.api.host = &host;
  // This runs before the script so that a command missing from the table fails here under its own
  // name, and not as an error somewhere in the middle of the session.
  ASSERT_EQ(unregistered({"project.createComp", "prop.setExpression"}), std::vector<std::string>{});
  RunResult r = runScript(f.api, kSessionScript, "session.js", "Session", 30, true);
  ASSERT_TRUE(r.ok) << r.message;
  // back() on an empty vector is undefined, hence the assertion first. "done" is logged by the
  // script's last statement, so finding it last shows that the run got to the end.
  ASSERT_FALSE(host.logged.empty());
  EXPECT_EQ(host.logged.back(), "done");
  // The whole run is one step.
  EXPECT_EQ(f.lastStepName(), "Session");
  // comp points into the project's own item list, so it has to be read before the undo below
  // changes that list.
  const core::Item* comp = nullptr;
  for (const core::Item& item : f.doc.project.items)
    if (item.name == "Session") comp = &item;
  ASSERT_NE(comp, nullptr);
  // The script counts 13 layers after its add calls: eleven from the add functions for solids,
  // text, shapes and the like, and two from addItem. Inserting the layer set "Pair" adds copies of
  // two of them, which gives 15.
  EXPECT_EQ(comp->comp()->layers.size(), 15u);
  // Undoing the step takes everything back.
  ASSERT_TRUE(f.doc.undo());
  // One undo is enough only because the whole run made a single step. The result is compared with
  // a freshly built fixture, so leftovers of any item the script added or changed show up.
  EXPECT_TRUE(f.doc.project.items == fixtureProject().items);
}

// Runs commands one step at a time and journals each step as the
// application does after every undo step.
// The fixture's items as a project file holds them: loading repairs what the
// small hand-made fixture leaves out, and replays start from loaded projects.
core::Project loadedFixture() {
  core::Project p = fixtureProject();
  // Each item is replaced in place by its own saved and reloaded form. The item order and the
  // project's fields outside the items, such as nextId, stay as the fixture made them.
  for (core::Item& item : p.items) item = core::itemFromJsonText(core::itemToJsonText(item));
  return p;
}

// Pairs a live document with the journal written for it. After each step journalStep compares copy
// with the document's project, returns the statement that leads from one to the other and brings
// copy up to date. A change that is made but not journalled therefore ends up in the next step's
// text.
struct JournalledSession {
  Fixture f;
  core::Project copy;
  // The copy is taken after the project may have been swapped for the loaded one. Taken earlier,
  // it would make the first journalled step carry the difference between the two fixtures as well.
  explicit JournalledSession(bool loaded = false) {
    if (loaded) f.doc.project = loadedFixture();
    copy = f.doc.project;
  }
  std::string journal;

  void step(const std::string& command, const json& args) {
    // A command that makes no undo step would leave lastStepName() at an earlier step's name, so
    // the count has to change before anything is journalled. The assertion leaves step() alone;
    // the calling test runs on with the failure recorded.
    std::uint64_t before = f.doc.doneCount();
    f.run(command, args);
    ASSERT_NE(f.doc.doneCount(), before) << command << " made no step";
    journal += journalStep(copy, f.doc.project, f.lastStepName());
  }
};

void expectSameProject(const core::Project& replayed, const core::Project& wanted) {
  // The sizes are asserted because the loop below indexes both lists by the wanted one's length.
  ASSERT_EQ(replayed.items.size(), wanted.items.size());
  for (std::size_t i = 0; i < wanted.items.size(); ++i)
    EXPECT_EQ(core::itemToJsonText(replayed.items[i]), core::itemToJsonText(wanted.items[i]))
        << "item " << i;
  // Items are compared in their saved form: the journal carries what a
  // project file carries, not ranges that reading derives again.
  EXPECT_EQ(replayed.nextId, wanted.nextId);
}

// The first effect with a parameter placed by the layer's size that the solid takes.
std::optional<std::pair<std::string, core::ParamDef>> layerPointEffect(const core::Document& doc) {
  // Definitions are searched in catalogue order, and a parameter counts only if its default is a
  // two-component vector, since the caller reads it as a Vec2. The pair holds copies of the match
  // name and the definition, so the result does not depend on the loop's references.
  for (const core::EffectDef& def : core::effectDefs())
    for (const core::ParamDef& p : def.params)
      if (p.layerPoint && std::holds_alternative<core::Vec2>(p.defaultValue) &&
          doc.effectAllowed(kComp, kSolidLayer, def.match))
        return std::make_pair(def.match, p);
  return std::nullopt;
}

// The loaded flag must be the one the session was built with. A journal holds changes relative to
// its starting project, so replaying it on the other kind of fixture would compare two different
// histories.
void replayAndCompare(const JournalledSession& s, bool loaded = false) {
  Fixture replay;
  if (loaded) replay.doc.project = loadedFixture();
  replay.api.filesAllowed = true;
  RunResult r = runScript(replay.api, s.journal, "journal.js", "Replay", 30, true);
  ASSERT_TRUE(r.ok) << r.message << "\n" << s.journal;
  // Some step names carry tarn.alert calls. If such a name got out of its comment line, the replay
  // would run the call and an alert would be recorded here.
  EXPECT_TRUE(replay.host.alerts.empty());
  expectSameProject(replay.doc.project, s.f.doc.project);
}

// Each step here changes a single property, so the journal is expected to consist of $prop
// statements throughout. That is checked twice: by the text searched for, and by the replay at the
// end.
TEST(Journal, ReplayOfPropertyStepsReproducesTheSession) {
  effects::installCatalogue();
  JournalledSession s;
  json opacity{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.opacity"}};
  json rotation{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.rotation"}};
  json blur{{"comp", kComp}, {"layer", kSolidLayer}, {"effect", kEffect}, {"match", "blur.amount"}};
  // The address object comes in by value, so update() changes a private copy and the same opacity,
  // rotation and blur objects can be reused for later steps.
  auto with = [](json a, json extra) {
    a.update(extra);
    return a;
  };
  // One third has no exact decimal form. The journal has to print enough digits,
  // 0.33333333333333331, for the replay to read back the same double and so place the key at the
  // same time.
  s.step("prop.set", with(opacity, {{"value", 30}, {"time", 1.0 / 3.0}}));
  s.step("prop.set", with(rotation, {{"value", 45}}));
  s.step("prop.set", with(blur, {{"value", 7.5}}));
  s.step("prop.setKey",
         with(rotation,
              {{"time", 2}, {"value", 90}, {"interpolation", "bezier"}, {"easeOut", {0.25, 0.1}}}));
  // A step name that tries to break out of its comment line.
  s.f.run("undo.begin", json{{"name", "evil\ntarn.app.crash()\r\xE2\x80\xA8tarn.alert('line')"
                                      "\xE2\x80\xA9tarn.alert('para')"}});
  // step() journals after a single command, so a group opened by undo.begin can't go through it.
  // The commands are run directly and the group is journalled once undo.end has closed it.
  s.f.run("prop.set", with(rotation, {{"value", 50}}));
  s.f.run("undo.end");
  s.journal += journalStep(s.copy, s.f.doc.project, s.f.lastStepName());
  // Line feed, carriage return, U+2028 and U+2029 all end a line comment in JavaScript, and each
  // becomes one space. The carriage return followed by U+2028 therefore leaves two spaces before
  // tarn.alert('line'), and the real statement starts on the next line.
  EXPECT_NE(s.journal.find(
                "// evil tarn.app.crash()  tarn.alert('line') tarn.alert('para')\ntarn.$prop("),
            std::string::npos)
      << s.journal;
  EXPECT_EQ(s.journal.find("$restore"), std::string::npos) << s.journal;
  EXPECT_NE(s.journal.find("{time: 0.33333333333333331, value: 30"), std::string::npos)
      << s.journal;
  EXPECT_NE(s.journal.find("tarn.$prop(1, 2, null, \"transform.rotation\").setValue(45"),
            std::string::npos);
  EXPECT_NE(s.journal.find("tarn.$prop(1, 2, 8, \"blur.amount\").setValue(7.5);\n"),
            std::string::npos);
  // The step passed only easeOut, yet easeIn is expected as well: the journal writes the key as it
  // is stored, not the arguments of the command.
  EXPECT_NE(s.journal.find("interpolation: \"bezier\", easeIn: ["), std::string::npos) << s.journal;
  replayAndCompare(s);
}

TEST(Journal, ReplayReproducesTheSession) {
  effects::installCatalogue();
  ASSERT_EQ(unregistered({"project.restore", "prop.setExpression", "project.createComp", "project.renameItem"}),
            std::vector<std::string>{});
  JournalledSession s(true);
  json opacity{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.opacity"}};
  json rotation{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.rotation"}};
  json position{{"comp", kComp}, {"layer", kSolidLayer}, {"match", "transform.position"}};
  // The parameter is looked up in the loaded effect instead of being named as in the property
  // test. The first one that holds a double is taken, because the step below sets it to 7.5.
  std::string blurMatch;
  for (const core::Property& p : s.f.doc.project.findLayer(kComp, kSolidLayer)->findEffect(kEffect)->params)
    if (blurMatch.empty() && std::holds_alternative<double>(p.value)) blurMatch = p.match;
  ASSERT_FALSE(blurMatch.empty());
  json blur{{"comp", kComp}, {"layer", kSolidLayer}, {"effect", kEffect}, {"match", blurMatch}};
  auto with = [](json a, json extra) {
    a.update(extra);
    return a;
  };
  s.step("prop.set", with(opacity, {{"value", 30}, {"time", 1.0 / 3.0}}));
  s.step("prop.set", with(rotation, {{"value", 45}}));
  s.step("prop.setExpression", with(position, {{"expression", "value + [1, \"\\n\"]"}}));
  s.step("prop.setExpression", with(position, {{"enabled", false}}));
  s.step("prop.set", with(blur, {{"value", 7.5}}));
  s.step("layer.set", json{{"comp", kComp}, {"layer", kSolidLayer}, {"name", "Renamed"}});
  // The new layer's id is needed by the effect.add step below, and step() drops the command's
  // result. So the command is run directly and its step journalled by hand.
  json solid = s.f.run("comp.addLayer", json{{"comp", kComp}, {"kind", "solid"}, {"name", "New"}});
  s.journal += journalStep(s.copy, s.f.doc.project, s.f.lastStepName());
  s.step("effect.add", json{{"comp", kComp}, {"layer", solid}, {"effect", "tarn.gaussianBlur"}});
  s.step("prop.addModifier", with(position, {{"type", "shake"}}));
  s.step("project.createComp", json{{"name", "Second"}, {"width", 320}, {"height", 240}});
  s.step("layer.remove", json{{"comp", kComp}, {"layer", kNullLayer}});
  s.step("project.renameItem", json{{"item", kImage}, {"name", "renamed.png"}});
  // A parameter placed by the layer's size, at exactly its catalogue fraction,
  // carried by a restore statement: the restore must not rescale it again.
  auto lp = layerPointEffect(s.f.doc);
  ASSERT_TRUE(lp.has_value());
  json fx =
      s.f.run("effect.add", json{{"comp", kComp}, {"layer", kSolidLayer}, {"effect", lp->first}});
  s.journal += journalStep(s.copy, s.f.doc.project, s.f.lastStepName());
  // The default is a fraction of the layer's size. Setting the stored value to that same pair
  // makes it look just like one that has not been scaled yet, which is the case a restore could
  // get wrong.
  core::Vec2 fraction = std::get<core::Vec2>(lp->second.defaultValue);
  s.step("prop.set", json{{"comp", kComp},
                          {"layer", kSolidLayer},
                          {"effect", fx},
                          {"match", lp->second.match},
                          {"value", {fraction.x, fraction.y}}});
  // A layer's name is not a property, so this rename is journalled as a restore that carries the
  // changed layer, including the effect value set just before.
  s.step("layer.set", json{{"comp", kComp}, {"layer", kSolidLayer}, {"name", "Again"}});
  // A step whose name tries to break out of its comment line.
  s.f.run("undo.begin", json{{"name", "evil\ntarn.project.createFolder('line')\r\xE2\x80\xA8tarn."
                                      "project.createFolder('ls')"}});
  s.f.run("layer.set", json{{"comp", kComp}, {"layer", kSolidLayer}, {"name", "Third"}});
  s.f.run("undo.end");
  s.journal += journalStep(s.copy, s.f.doc.project, s.f.lastStepName());

  // The statements the journal holds: property statements and restores.
  EXPECT_NE(
      s.journal.find("tarn.$prop(1, 2, null, \"transform.opacity\").setKeys([{time: 0, value: 0"),
      std::string::npos);
  EXPECT_NE(s.journal.find("{time: 0.33333333333333331, value: 30"), std::string::npos);
  EXPECT_NE(s.journal.find("tarn.$prop(1, 2, null, \"transform.rotation\").setValue(45"),
            std::string::npos);
  // The expression holds quotes and a backslash followed by n. In the journal's string literal the
  // quotes gain a backslash and the backslash is doubled, so the replay reads the two characters
  // again and not a line break.
  EXPECT_NE(s.journal.find(".expression = \"value + [1, \\\"\\\\n\\\"]\";\n"), std::string::npos);
  EXPECT_NE(s.journal.find(".expressionEnabled = false;\n"), std::string::npos);
  EXPECT_NE(s.journal.find("tarn.$prop(1, 2, 8, \"" + blurMatch + "\").setValue(7.5);\n"),
            std::string::npos);
  // The leading newline in the search ties the statement to the start of a line, so the same words
  // inside a comment would not satisfy it.
  EXPECT_NE(s.journal.find("\ntarn.$restore({"), std::string::npos) << s.journal;
  EXPECT_NE(s.journal.find(
                "// evil tarn.project.createFolder('line')  tarn.project.createFolder('ls')\n"),
            std::string::npos)
      << s.journal;

  replayAndCompare(s, true);
  // replayAndCompare keeps its fixture to itself, so the journal is replayed once more to look at
  // the items. A createFolder call that got out of the step's comment would have left an item
  // named "line" or "ls".
  Fixture replay;
  replay.doc.project = loadedFixture();
  replay.api.filesAllowed = true;
  ASSERT_TRUE(runScript(replay.api, s.journal, "journal.js", "Replay", 30, true).ok);
  for (const core::Item& item : replay.doc.project.items) {
    EXPECT_NE(item.name, "line");
    EXPECT_NE(item.name, "ls");
  }
}

// Journals written before compositions were restored by their changed
// layers carry each changed composition whole; they replay as they did,
// beside the layer restores that the same steps make now.
TEST(Journal, WholeAndLayerRestoresReplayAlike) {
  effects::installCatalogue();
  JournalledSession s(true);
  json solid = s.f.run("comp.addLayer", json{{"comp", kComp}, {"kind", "solid"}, {"name", "New"}});
  s.journal += journalStep(s.copy, s.f.doc.project, s.f.lastStepName());
  s.step("layer.set", json{{"comp", kComp}, {"layer", kSolidLayer}, {"name", "Renamed"}});
  s.step("layer.remove", json{{"comp", kComp}, {"layer", kNullLayer}});
  s.step("layer.set", json{{"comp", kComp}, {"layer", solid}, {"name", "Newer"}});
  // Without this the test could pass while both journals used whole compositions; it makes sure
  // that the session really was written as layer restores.
  EXPECT_NE(s.journal.find("\"compLayers\":[{"), std::string::npos) << s.journal;
  replayAndCompare(s, true);

  const core::Project& now = s.f.doc.project;
  json order = json::array();
  for (const core::Item& item : now.items)
    order.push_back(item.id);
  // The steps above touched nothing but this one composition, so a single item carries the entire
  // change. An item goes in as JSON text inside the JSON, and order lists the id of every item in
  // the project.
  json restore{{"name", "Whole"},
               {"nextId", now.nextId},
               {"order", order},
               {"items", {core::itemToJsonText(*now.findItem(kComp))}}};
  JournalledSession whole(true);
  // replayAndCompare reads just the journal and the document's project, so it is enough to put the
  // finished project here as the wanted result; no command has to be run in this session.
  whole.f.doc.project = s.f.doc.project;
  whole.journal = "// Whole\ntarn.$restore(" + restore.dump() + ");\n";
  replayAndCompare(whole, true);
}

TEST(Journal, StepTexts) {
  core::Project start = fixtureProject();
  core::Project copy = start;
  // Unchanged: nothing to write.
  EXPECT_EQ(journalStep(copy, start, "Move Playhead"), "");

  core::Project changed = start;
  core::Layer& back = changed.findComp(kComp)->layers[0];
  back.transformProperty("transform.rotation")->value = 0.1;
  EXPECT_EQ(journalStep(copy, changed, "Rotation"),
            "// Rotation\ntarn.$prop(1, 2, null, \"transform.rotation\").setValue(0.1);\n");
  // journalStep has moved copy on to the changed project. Each later case depends on this and is
  // built from the project before it, so that its text shows one change alone.
  EXPECT_TRUE(copy == changed);

  // Two properties in one step, then the last key removed: restores.
  core::Project two = changed;
  two.findComp(kComp)->layers[0].transformProperty("transform.rotation")->value = 1.0;
  two.findComp(kComp)->layers[1].transformProperty("transform.position")->value = core::Vec2{1, 1};
  // The composition's own settings stayed: the restore gives its layers'
  // order and the two changed layers, not the composition whole.
  std::string text = journalStep(copy, two, "Two");
  const std::string head = "// Two\ntarn.$restore(";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  // The statement's argument is cut out by dropping the head and the last three characters, ");"
  // and the newline. The prefix is asserted first, because substr throws if the text is shorter
  // than the head.
  const json restore = json::parse(text.substr(head.size(), text.size() - head.size() - 3));
  EXPECT_EQ(restore.at("items"), json::array());
  EXPECT_EQ(restore.at("order"), json({1, 4, 5, 6, 7}));
  EXPECT_EQ(restore.at("nextId"), 9);
  ASSERT_EQ(restore.at("compLayers").size(), 1u) << text;
  const json& entry = restore.at("compLayers")[0];
  EXPECT_EQ(entry.at("comp"), kComp);
  // The entry's order names every layer of the composition, including the unchanged ones, while
  // its layers list holds just the two that changed. Both are compared in stack order.
  json ids = json::array();
  for (const core::Layer& l : two.findComp(kComp)->layers)
    ids.push_back(l.id);
  EXPECT_EQ(entry.at("order"), ids);
  std::vector<core::ObjectId> given;
  // Each layer is stored as a string of JSON text, so it has to be parsed a second time before its
  // id can be read.
  for (const json& l : entry.at("layers"))
    given.push_back(json::parse(l.get<std::string>()).at("id"));
  EXPECT_EQ(given, (std::vector<core::ObjectId>{two.findComp(kComp)->layers[0].id,
                                                two.findComp(kComp)->layers[1].id}));

  core::Project unkeyed = two;
  // One property changed here too, as with the rotation above, but taking away its last key is
  // written as a restore and not as a $prop statement.
  unkeyed.findComp(kComp)->layers[0].transformProperty("transform.opacity")->keys.clear();
  EXPECT_EQ(journalStep(copy, unkeyed, "Delete Keys").rfind("// Delete Keys\ntarn.$restore(", 0),
            0u);

  // Layers that share an id cannot be told apart by it: the composition
  // goes into the journal whole.
  core::Project twins = unkeyed;
  twins.findComp(kComp)->layers[1].id = twins.findComp(kComp)->layers[0].id;
  text = journalStep(copy, twins, "Twins");
  const std::string twinsHead = "// Twins\ntarn.$restore(";
  ASSERT_EQ(text.rfind(twinsHead, 0), 0u) << text;
  const json whole = json::parse(text.substr(twinsHead.size(), text.size() - twinsHead.size() - 3));
  EXPECT_FALSE(whole.contains("compLayers")) << text;
  ASSERT_EQ(whole.at("items").size(), 1u) << text;
  EXPECT_EQ(json::parse(whole.at("items")[0].get<std::string>()).at("id"), kComp);

  EXPECT_EQ(formatNumber(0.5), "0.5");
  // Seventeen significant digits are enough to identify any double, so a number written this way
  // reads back as the same value. Values such as 0.5 and 100 stay short.
  EXPECT_EQ(formatNumber(1.0 / 3.0), "0.33333333333333331");
  EXPECT_EQ(formatNumber(1e-20), "9.9999999999999995e-21");
  EXPECT_EQ(formatNumber(100), "100");
}

} // namespace
} // namespace tarn::script::testing
