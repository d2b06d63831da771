// The object model of the prelude: each member sends its command with its
// arguments and treats the reply as the API promises. Runs the prelude over a
// recording "__tarn_call", without the command table.
#include "prelude_harness.h"

#include "script/engine.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::script::testing {
namespace {

using json = nlohmann::json;

// Objects every row works on: comp 1, its layers 2 and 3, the opacity of
// layer 2, a parameter of effect 9 on it, a modifier, an item and a comp setting.
const char* const kSetup = R"JS(
var P = tarn.$prop(1, 2, 0, "transform.opacity");
var L = P.layer;
var C = L.comp;
var L3 = tarn.$prop(1, 3, null, "m").layer;
var FP = tarn.$prop(1, 2, 9, "blur.radius");
var E = FP.effect;
var M = P.addModifier("shake");
var I = tarn.project.item(5);
var RP = C.rendererProperty("renderer.engine");
)JS";

// Ids and list positions differ on purpose: item(6) can only be the id, as the list has three
// entries. "clip" and "Clip" differ only in case, so 'Clip' must give id 6 by exact match, while
// 'CLIP' matches neither exactly and falls back to the first one, id 5. Swapping the two entries
// would break that row.
const char* const kItems =
    R"([{"id":5,"name":"clip","type":"video"},{"id":1,"name":"Main","type":"comp"},{"id":6,"name":"Clip","type":"image"}])";
// Also needed while kSetup runs, because C.rendererProperty looks its name up in this list. A
// lookup by match name ("renderer.engine") and one by display name in another case ("GRAVITY")
// both have to find their entry here.
const char* const kRendererProps =
    R"([{"match":"renderer.engine","name":"Renderer"},{"match":"physics.gravity","name":"Gravity"}])";
// The index 0 must equal the index that SetUp hands to M, since a modifier finds itself in the
// property's list by index. The setting's match names the property, the modifier index and the
// setting, so the resulting property needs no effect.
const char* const kModifiers =
    R"([{"index":0,"type":"shake","name":"Shake","enabled":true,"settings":[{"match":"transform.opacity#0/shake.amount","setting":"shake.amount","name":"Amount"}]}])";
// Effect 9, which E stands for, is second in the list, so E.index has to be 1 and a mix-up of id
// and position would show. Glow is disabled and Blur enabled, so reading the wrong entry would
// also fail the E.enabled row.
const char* const kLayerInfo =
    R"({"name":"A","kind":"solid","index":3,"inPoint":1,"outPoint":5,"startTime":0.5,"visible":true,"threeD":false,
        "audioEnabled":true,"blendMode":"Screen","matteMode":"Luma","parent":3,"matte":null,"source":5,
        "effects":[{"id":4,"name":"Glow","matchName":"tarn.glow","enabled":false},
                   {"id":9,"name":"Blur","matchName":"tarn.gaussianBlur","enabled":true}]})";
// The apostrophe in the renderer name is deliberate test data for text that has to survive JSON
// and script quoting. The rows that compare it therefore use double quotes inside the script.
const char* const kCompInfo =
    R"({"name":"Main","width":1920,"height":1080,"fps":25,"duration":10,"background":[0,0,0,1],"workArea":[0,5],
        "renderer":"Tarn's 2.5D","layerCount":4})";
// "missing" is the number 1, not a JSON boolean, so the I.missing row, which expects r === true,
// proves that the prelude converts it.
const char* const kItemInfo =
    R"({"name":"clip","type":"video","path":"/m/clip.mov","proxyState":"ready","missing":1,"proxy":""})";

// Gives each test a fresh engine in which the prelude and the objects of kSetup already exist as
// script globals. Those globals stay reachable in every later eval of the same test.
class PreludeModel : public ::testing::Test {
protected:
  // Holds the canned replies by command name and the calls recorded so far. A reply that starts
  // with "!" makes the command fail with the rest as its error text.
  PreludeHarness h;
  // The replies have to be in place before kSetup runs, because project.item, rendererProperty and
  // addModifier each send a command and use its answer. They stay set afterwards, so tests can
  // rely on them or replace them.
  void SetUp() override {
    // M takes its index from this reply, which is why the modifier rows expect "index":0 and why
    // kModifiers lists index 0.
    h.replies["prop.addModifier"] = "0";
    h.replies["project.items"] = kItems;
    h.replies["comp.rendererProperties"] = kRendererProps;
    // A script made only of var statements has no completion value, so "undefined" means it ran to
    // its end. A throw would yield a "threw ..." text and stop the test here instead of failing
    // later in odd ways.
    ASSERT_EQ(h.eval(kSetup), "undefined");
    // Drops the commands sent by the setup. Tests that expect an exact number of calls, or none,
    // count from here.
    h.calls.clear();
  }
};

// One expectation for runRows. The members are plain pointers and own nothing, so the texts they
// point to must outlive the run; literals do, built texts need a separate owner.
struct Row {
  // For an assignment such as "P.value = 40", r is the assigned value by the rules of the
  // language, whatever the setter does. Such rows prove something only through the command and its
  // arguments, so their check is usually just "true".
  const char* expr;    // evaluated as r
  // Other commands may be sent before or after this one without failing the row; only its first
  // call is compared.
  const char* command; // the command it must send
  // Compared as parsed JSON, so the order of the members does not matter, but a missing or an
  // extra member fails the row.
  const char* args;    // with these arguments
  const char* reply;   // answered with this JSON text ("" for nothing)
  // Evaluated in the same script call as expr, while the reply is still in place, so it may use
  // members that send further commands. It can also name the kSetup globals, as in r === P, which
  // proves the very same object came back.
  const char* check;   // then this must be true
};

// Only the members, without braces, so that withRef can append more of them. "effect" is absent
// because P was made with effect 0 and its commands leave that member out.
const char* const kRef = R"("comp":1,"layer":2,"match":"transform.opacity")";
const char* const kFx = R"("comp":1,"layer":2,"effect":9)";

// Builds the JSON object text of a row. For example kRef with "time":2 gives
// {"comp":1,"layer":2,"match":"transform.opacity","time":2}. The comma is added only when there is
// something to append, as a trailing comma would make json::parse throw.
std::string withRef(const char* ref, const char* extra) {
  std::string s = std::string("{") + ref;
  if (*extra) s += std::string(",") + extra;
  return s + "}";
}

// Runs each row against the same engine: set the reply, evaluate, put the old reply back, then
// look for the call. Script state is not reset between rows, so a row must not change the kSetup
// globals that later rows use.
void runRows(PreludeHarness& h, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expr);
    h.calls.clear();
    // The one-character text "\x01" marks that no reply was stored, which an ordinary stored text
    // could not be confused with. Asking count first keeps operator[] from inserting an entry just
    // by looking.
    std::string saved = h.replies.count(row.command) ? h.replies[row.command] : std::string("\x01");
    h.replies[row.command] = row.reply;
    // The function wrapper keeps r local, so no row sees the result of the one before. The text
    // must be exactly "true": a check that yields some other truthy value, or an expression that
    // throws, fails here.
    EXPECT_EQ(h.eval(std::string("(function () { var r = ") + row.expr + "; return " + row.check +
                     "; })()"),
              "true");
    // Without this step a row's reply would leak into the next rows. For instance the row
    // answering layer.info with only a source would leave later lookups without a name or effects.
    if (saved == "\x01")
      h.replies.erase(row.command);
    else
      h.replies[row.command] = saved;
    // Points into h.calls and is valid only while no further script runs, since a new call could
    // grow that list.
    const RecordedCall* sent = nullptr;
    // Takes the first call of that name. A check may send the same command again, as L.effects
    // does when a test reads more from the layer, and those later calls are not compared.
    for (const RecordedCall& c : h.calls)
      if (c.name == row.command) {
        sent = &c;
        break;
      }
    // Has to be an ASSERT, because the next line dereferences the pointer. It leaves runRows, so
    // the rows after a missing command do not run.
    ASSERT_NE(sent, nullptr) << "no " << row.command;
    // Object equality in this JSON library ignores member order, which lets the rows list the
    // members in whatever order reads best.
    EXPECT_EQ(sent->args, json::parse(row.args));
  }
}

// Argument text for commands on P. Without an argument it is the bare reference, which is what the
// reading rows expect.
std::string ref(const char* extra = "") {
  return withRef(kRef, extra);
}
// The same for commands on E, which are addressed by comp, layer and effect id without any match
// name.
std::string fx(const char* extra = "") {
  return withRef(kFx, extra);
}

TEST_F(PreludeModel, PropertyMembersSendTheirCommands) {
  std::string r = ref(),
              fpRef = withRef(R"("comp":1,"layer":2,"effect":9,"match":"blur.radius")", "");
  std::vector<std::string> keep; // owns the argument texts of the rows
  // Moves the text into keep and returns a pointer into the stored copy, since Row holds only
  // pointers and the temporary string would be gone at the end of its row.
  auto a = [&](std::string s) { return keep.emplace_back(std::move(s)).c_str(); };
  // Must come before the first use of a. Growing the vector would move the strings, and short ones
  // keep their characters inside the string object, so pointers already handed out would dangle.
  // More than 64 texts in one test need a larger number here.
  keep.reserve(64);
  // The getters share one command, prop.get, and pick a member of its reply. Methods without a
  // result of their own return the property itself for chaining (r === P), while removeKey and
  // reset pass the reply on. Options of setKey end up flat beside time and value, and
  // expressionEnabled = 0 is sent as a real false. RP belongs to the comp, so its reference
  // carries "layer":null.
  std::vector<Row> rows = {
      {"P.info", "prop.get", a(r), R"({"name":"Opacity","value":50})",
       "r.name === 'Opacity' && r.value === 50"},
      {"P.name", "prop.get", a(r), R"({"name":"Opacity"})", "r === 'Opacity'"},
      {"P.type", "prop.get", a(r), R"({"type":"number"})", "r === 'number'"},
      {"P.animated", "prop.get", a(r), R"({"animated":true})", "r === true"},
      {"P.expression", "prop.get", a(r), R"({"expression":"time"})", "r === 'time'"},
      {"P.expressionEnabled", "prop.get", a(r), R"({"expressionEnabled":false})", "r === false"},
      {"P.value", "prop.get", a(r), R"({"value":50})", "r === 50"},
      {"P.value = 40", "prop.set", a(ref(R"("value":40)")), "", "r === 40"},
      {"P.valueAt(2)", "prop.get", a(ref(R"("time":2)")), R"({"value":7})", "r === 7"},
      {"P.setValue(3, 1)", "prop.set", a(ref(R"("value":3,"time":1)")), "", "r === P"},
      {"P.setValue([1, 2])", "prop.set", a(ref(R"("value":[1,2])")), "", "r === P"},
      {"P.setAnimated(1, 2)", "prop.setAnimated", a(ref(R"("animated":true,"time":2)")), "",
       "r === P"},
      {"P.keys", "prop.keys", a(r), R"([{"time":0,"value":1}])",
       "r.length === 1 && r[0].value === 1"},
      {"P.setKey(1.5, 0.3, {interpolation: 'hold'})", "prop.setKey",
       a(ref(R"("interpolation":"hold","time":1.5,"value":0.3)")), "", "r === P"},
      {"P.setKey({time: 2, value: 1, easeIn: [0.3, 0.1]})", "prop.setKey",
       a(ref(R"("time":2,"value":1,"easeIn":[0.3,0.1])")), "", "r === P"},
      {"P.removeKey(1)", "prop.removeKey", a(ref(R"("time":1)")), "true", "r === true"},
      {"P.setKeys([{time: 0, value: 1}])", "prop.setKeys",
       a(ref(R"("keys":[{"time":0,"value":1}])")), "", "r === P"},
      {"P.expression = 'time * 2'", "prop.setExpression", a(ref(R"("expression":"time * 2")")), "",
       "true"},
      {"P.expressionEnabled = 0", "prop.setExpression", a(ref(R"("enabled":false)")), "", "true"},
      {"P.reset(3)", "prop.reset", a(ref(R"("time":3)")), "true", "r === true"},
      {"P.modifiers", "prop.modifiers", a(r), R"([{"index":0},{"index":1}])",
       "r.length === 2 && r[1].index === 1 && r[1].property === P"},
      {"P.addModifier('shake')", "prop.addModifier", a(ref(R"("type":"shake")")), "3",
       "r.index === 3 && r.property === P"},
      {"FP.setValue(1)", "prop.set",
       a(withRef(R"("comp":1,"layer":2,"effect":9,"match":"blur.radius")", R"("value":1)")), "",
       "r === FP"},
      {"FP.info", "prop.get", a(fpRef), "{}", "true"},
      {"RP.setValue(\"Tarn's Raytracer\")", "prop.set",
       R"({"comp":1,"layer":null,"match":"renderer.engine","value":"Tarn's Raytracer"})", "",
       "r === RP"},
  };
  runRows(h, rows);
}

TEST_F(PreludeModel, ModifierAndEffectMembersSendTheirCommands) {
  // Stays as the answer to layer.info for rows that name another command. Rows that name
  // layer.info set the same text and runRows puts this one back.
  h.replies["layer.info"] = kLayerInfo;
  std::vector<std::string> keep;
  // Reserved before the rows are built, for the same reason as in the property test: the rows
  // point into these strings.
  keep.reserve(64);
  auto a = [&](std::string s) { return keep.emplace_back(std::move(s)).c_str(); };
  // A modifier has no command of its own for reading: M asks for the whole list of P and picks its
  // entry, so the arguments are just P's reference. Effects read from layer.info in the same way,
  // hence arguments without an effect id there. Left-out optional arguments are dropped (addPin
  // without at and time), except where a default is sent, as "forward" by trackMask.
  std::vector<Row> rows = {
      {"M.type", "prop.modifiers", a(ref()), kModifiers, "r === 'shake'"},
      {"M.name", "prop.modifiers", a(ref()), kModifiers, "r === 'Shake'"},
      {"M.enabled", "prop.modifiers", a(ref()), kModifiers, "r === true"},
      {"M.enabled = 0", "prop.setModifier", a(ref(R"("index":0,"enabled":false)")), "", "true"},
      {"M.settings", "prop.modifiers", a(ref()), kModifiers,
       "r.length === 1 && r[0].matchName === 'transform.opacity#0/shake.amount' && r[0].layer === "
       "P.layer && "
       "r[0].effect === null"},
      {"M.setting('AMOUNT')", "prop.modifiers", a(ref()), kModifiers,
       "r.matchName === 'transform.opacity#0/shake.amount'"},
      {"M.setting('shake.amount')", "prop.modifiers", a(ref()), kModifiers,
       "r.matchName === 'transform.opacity#0/shake.amount'"},
      {"M.remove()", "prop.removeModifier", a(ref(R"("index":0)")), "", "r === undefined"},
      {"E.name", "layer.info", R"({"comp":1,"layer":2})", kLayerInfo, "r === 'Blur'"},
      {"E.matchName", "layer.info", R"({"comp":1,"layer":2})", kLayerInfo,
       "r === 'tarn.gaussianBlur'"},
      {"E.enabled", "layer.info", R"({"comp":1,"layer":2})", kLayerInfo, "r === true"},
      {"E.index", "layer.info", R"({"comp":1,"layer":2})", kLayerInfo, "r === 1"},
      {"E.name = 'B2'", "effect.set", a(fx(R"("name":"B2")")), "", "true"},
      {"E.enabled = ''", "effect.set", a(fx(R"("enabled":false)")), "", "true"},
      {"E.moveTo(0)", "effect.set", a(fx(R"("index":0)")), "", "r === E"},
      {"E.properties", "layer.properties", a(fx()), R"([{"match":"blur.radius","name":"Radius"}])",
       "r[0].matchName === 'blur.radius' && r[0].effect === E && r[0].layer === E.layer"},
      {"E.property('RADIUS')", "layer.properties", a(fx()),
       R"([{"match":"blur.radius","name":"Radius"}])",
       "r.matchName === 'blur.radius' && r.effect === E"},
      {"E.remove()", "effect.remove", a(fx()), "", "r === undefined"},
      {"E.addPin([1, 2], [3, 4], 5)", "rig.addPin", a(fx(R"("rest":[1,2],"at":[3,4],"time":5)")),
       "0", "r === 0"},
      {"E.addPin([1, 2])", "rig.addPin", a(fx(R"("rest":[1,2])")), "1", "r === 1"},
      {"E.removePin(2)", "rig.removePin", a(fx(R"("index":2)")), "", "r === undefined"},
      {"E.maskPoints([{x: 0.5, y: 0.5}], 1)", "ai.maskPoints",
       a(fx(R"("points":[{"x":0.5,"y":0.5}],"time":1)")), R"("AI Mask 1%")", "r === 'AI Mask 1%'"},
      {"E.trackMask()", "ai.maskTrack", a(fx(R"("direction":"forward")")), R"("track")",
       "r === 'track'"},
      {"E.trackMask('backward')", "ai.maskTrack", a(fx(R"("direction":"backward")")), R"("t")",
       "r === 't'"},
  };
  runRows(h, rows);
}

TEST_F(PreludeModel, LayerMembersSendTheirCommands) {
  // A plain literal, so it needs no place in keep.
  const char* ly = R"({"comp":1,"layer":2})";
  std::vector<std::string> keep;
  keep.reserve(64);
  auto a = [&](std::string s) { return keep.emplace_back(std::move(s)).c_str(); };
  // Goes through a, so each use takes one of the reserved places in keep.
  auto lyWith = [&](const char* extra) { return a(withRef(R"("comp":1,"layer":2)", extra)); };
  // Switches are sent as booleans whatever was assigned: 0 and null become false, 'yes' becomes
  // true. Layers are sent as ids, and null must be sent as null, since that is what clears a
  // parent or matte. The null in {font: null} has to survive too. Read back, ids become objects
  // whose comp is C itself, not a copy. L.effect(1) means position 1, which is effect 9.
  std::vector<Row> rows = {
      {"L.info", "layer.info", ly, kLayerInfo, "r.name === 'A'"},
      {"L.name", "layer.info", ly, kLayerInfo, "r === 'A'"},
      {"L.kind", "layer.info", ly, kLayerInfo, "r === 'solid'"},
      {"L.index", "layer.info", ly, kLayerInfo, "r === 3"},
      {"L.inPoint", "layer.info", ly, kLayerInfo, "r === 1"},
      {"L.outPoint", "layer.info", ly, kLayerInfo, "r === 5"},
      {"L.startTime", "layer.info", ly, kLayerInfo, "r === 0.5"},
      {"L.visible", "layer.info", ly, kLayerInfo, "r === true"},
      {"L.threeD", "layer.info", ly, kLayerInfo, "r === false"},
      {"L.audioEnabled", "layer.info", ly, kLayerInfo, "r === true"},
      {"L.blendMode", "layer.info", ly, kLayerInfo, "r === 'Screen'"},
      {"L.matteMode", "layer.info", ly, kLayerInfo, "r === 'Luma'"},
      {"L.name = 'B'", "layer.set", lyWith(R"("name":"B")"), "", "true"},
      {"L.inPoint = 2", "layer.set", lyWith(R"("inPoint":2)"), "", "true"},
      {"L.outPoint = 4", "layer.set", lyWith(R"("outPoint":4)"), "", "true"},
      {"L.blendMode = 'Add'", "layer.set", lyWith(R"("blendMode":"Add")"), "", "true"},
      {"L.matteMode = 'Alpha'", "layer.set", lyWith(R"("matteMode":"Alpha")"), "", "true"},
      {"L.visible = 0", "layer.set", lyWith(R"("visible":false)"), "", "true"},
      {"L.threeD = 'yes'", "layer.set", lyWith(R"("threeD":true)"), "", "true"},
      {"L.audioEnabled = null", "layer.set", lyWith(R"("audioEnabled":false)"), "", "true"},
      {"L.moveTo(2)", "layer.set", lyWith(R"("index":2)"), "", "r === L"},
      {"L.shift(1.5)", "layer.shift", lyWith(R"("delta":1.5)"), "", "r === L"},
      {"L.parent", "layer.info", ly, kLayerInfo, "r.id === 3 && r.comp === C"},
      {"L.matte", "layer.info", ly, kLayerInfo, "r === null"},
      {"L.parent = L3", "layer.set", lyWith(R"("parent":3)"), "", "true"},
      {"L.parent = null", "layer.set", lyWith(R"("parent":null)"), "", "true"},
      {"L.matte = L3", "layer.set", lyWith(R"("matte":3)"), "", "true"},
      {"L.setMatte(L3, 'Luma')", "layer.set", lyWith(R"("matte":3,"matteMode":"Luma")"), "",
       "r === L"},
      {"L.setMatte(null)", "layer.set", lyWith(R"("matte":null)"), "", "r === L"},
      {"L.source", "layer.info", ly, kLayerInfo, "r.id === 5"},
      {"L.source", "layer.info", ly, R"({"source":null})", "r === null"},
      {"L.remove()", "layer.remove", ly, "", "r === undefined"},
      {"L.duplicate()", "layer.duplicate", ly, "7", "r.id === 7 && r.comp === C"},
      {"L.split(2)", "layer.split", lyWith(R"("time":2)"), "8", "r.id === 8 && r.comp === C"},
      {"L.properties", "layer.properties", ly,
       R"([{"match":"transform.opacity","name":"Opacity"}])",
       "r[0].matchName === 'transform.opacity' && r[0].layer === L && r[0].effect === null"},
      {"L.property('opacity')", "layer.properties", ly,
       R"([{"match":"transform.opacity","name":"Opacity"}])",
       "r.matchName === 'transform.opacity' && r.layer === L"},
      {"L.effects", "layer.info", ly, kLayerInfo,
       "r.length === 2 && r[1].id === 9 && r[1].layer === L"},
      {"L.effect(1)", "layer.info", ly, kLayerInfo, "r.id === 9"},
      {"L.effect('tarn.glow')", "layer.info", ly, kLayerInfo, "r.id === 4"},
      {"L.addEffect('Gaussian Blur')", "effect.add", lyWith(R"("effect":"Gaussian Blur")"), "12",
       "r.id === 12 && r.layer === L"},
      {"L.textAnimator", "textAnimator.get", ly, R"({"active":false})", "r.active === false"},
      {"L.setTextAnimator({in: {delay: 1}})", "textAnimator.set", lyWith(R"("in":{"delay":1})"),
       "1", "r === L"},
      {"L.applyTextAnimatorPreset('out', 'Fade Out Letter')", "textAnimator.set",
       lyWith(R"("preset":{"side":"out","name":"Fade Out Letter"})"), "1", "r === L"},
      {"L.removeTextAnimator()", "textAnimator.remove", ly, "1", "r === L"},
      {"L.textStyles", "text.styles", ly, "[]", "r.length === 0"},
      {"L.setTextStyle({size: 20}, {find: 'a'})", "text.setStyle",
       lyWith(R"("style":{"size":20},"find":"a")"), "true", "r === true"},
      {"L.setTextStyle({font: null})", "text.setStyle", lyWith(R"("style":{"font":null})"), "false",
       "r === false"},
      {"L.grade", "grade.get", ly, R"({"exposure":1})", "r.exposure === 1"},
      {"L.setGrade({exposure: 1})", "grade.set", lyWith(R"("grade":{"exposure":1},"reset":false)"),
       "1", "r === L"},
      {"L.setGrade({}, 1)", "grade.set", lyWith(R"("grade":{},"reset":true)"), "1", "r === L"},
      {"L.saveLook('warm')", "looks.save", lyWith(R"("name":"warm")"), "", "r === undefined"},
      {"L.applyLook('warm')", "looks.apply", lyWith(R"("name":"warm")"), "1", "r === L"},
      {"L.physics = 1", "physics.set", lyWith(R"("on":true)"), "", "true"},
      {"L.generateCaptions()", "ai.captions", ly, R"("Captions 0%")", "r === 'Captions 0%'"},
      {"L.autoCut()", "ai.autoCut", ly, R"("Auto Cut 0%")", "r === 'Auto Cut 0%'"},
  };
  runRows(h, rows);
}

TEST_F(PreludeModel, CompMembersSendTheirCommands) {
  const char* cp = R"({"comp":1})";
  std::vector<std::string> keep;
  keep.reserve(64);
  auto a = [&](std::string s) { return keep.emplace_back(std::move(s)).c_str(); };
  auto cpWith = [&](const char* extra) { return a(withRef(R"("comp":1)", extra)); };
  // The names differ only in case, so layer('a') must give id 3 although id 2 comes first and
  // would match if case were ignored. layer(1) also gives id 3, by position, and {id: 3} gives it
  // by id.
  const char* layers = R"([{"id":2,"name":"A"},{"id":3,"name":"a"}])";
  // Shared by the rows that add a layer, all of which are answered with "20": the bare id must
  // come back as a layer that belongs to the very object C.
  const char* added = "r.id === 20 && r.comp === C";
  // Some members are served by commands of other parts: renaming goes to project.renameItem with
  // the comp's id as the item, and the renderer is set as a property through prop.set. The setters
  // for selected layers and keys, and the time, send no comp argument. The selectedKeys reply
  // names no comp either, so its properties must take C. insertLayerSet sends index 0 when none is
  // given.
  std::vector<Row> rows = {
      {"C.info", "comp.info", cp, kCompInfo, "r.name === 'Main'"},
      {"C.name", "comp.info", cp, kCompInfo, "r === 'Main'"},
      {"C.width", "comp.info", cp, kCompInfo, "r === 1920"},
      {"C.height", "comp.info", cp, kCompInfo, "r === 1080"},
      {"C.fps", "comp.info", cp, kCompInfo, "r === 25"},
      {"C.duration", "comp.info", cp, kCompInfo, "r === 10"},
      {"C.background", "comp.info", cp, kCompInfo, "r[3] === 1"},
      {"C.workArea", "comp.info", cp, kCompInfo, "r[1] === 5"},
      {"C.renderer", "comp.info", cp, kCompInfo, "r === \"Tarn's 2.5D\""},
      {"C.numLayers", "comp.info", cp, kCompInfo, "r === 4"},
      {"C.name = 'X'", "project.renameItem", R"({"item":1,"name":"X"})", "", "true"},
      {"C.setWorkArea(1, 2)", "comp.workArea", cpWith(R"("start":1,"end":2)"), "", "r === C"},
      {"C.renderer = \"Tarn's Raytracer\"", "prop.set",
       R"({"comp":1,"layer":null,"match":"renderer.engine","value":"Tarn's Raytracer"})", "",
       "true"},
      {"C.rendererProperty('GRAVITY')", "comp.rendererProperties", cp, kRendererProps,
       "r.matchName === 'physics.gravity' && r.layer.id === null && r.layer.comp === C && r.effect "
       "=== null"},
      {"C.rendererProperties", "comp.rendererProperties", cp, kRendererProps, "r.length === 2"},
      {"C.setSettings({width: 640})", "comp.settings", cpWith(R"("width":640)"), "", "r === C"},
      {"C.layers", "comp.layers", cp, layers, "r.length === 2 && r[1].id === 3 && r[1].comp === C"},
      {"C.layer(1)", "comp.layers", cp, layers, "r.id === 3"},
      {"C.layer({id: 3})", "comp.layers", cp, layers, "r.id === 3"},
      {"C.layer('a')", "comp.layers", cp, layers, "r.id === 3"},
      {"C.layer('A')", "comp.layers", cp, layers, "r.id === 2"},
      {"C.selectedLayers = [L, L3]", "comp.setSelection", R"({"layers":[2,3]})", "", "true"},
      {"C.selectedKeys", "comp.selectedKeys", "{}",
       R"([{"layer":2,"match":"blur.radius","effect":9,"times":[1,2]}])",
       "r[0].property.matchName === 'blur.radius' && r[0].property.effect.id === 9 && "
       "r[0].property.layer.comp === C && r[0].property.layer.id === 2 && r[0].times[1] === 2"},
      {"C.selectedKeys = [{property: P, times: [1]}]", "comp.setSelectedKeys",
       R"({"keys":[{"comp":1,"layer":2,"match":"transform.opacity","times":[1]}]})", "", "true"},
      {"C.time", "comp.time", "{}", "2.5", "r === 2.5"},
      {"C.time = 3", "comp.setTime", R"({"time":3})", "", "true"},
      {"C.addSolid({name: 'S', color: '#ff0000'})", "comp.addLayer",
       cpWith(R"("kind":"solid","name":"S","color":"#ff0000")"), "20", added},
      {"C.addNull()", "comp.addLayer", cpWith(R"("kind":"null")"), "20", added},
      {"C.addRectangle({width: 10})", "comp.addLayer", cpWith(R"("kind":"rectangle","width":10)"),
       "20", added},
      {"C.addEllipse()", "comp.addLayer", cpWith(R"("kind":"ellipse")"), "20", added},
      {"C.addCamera()", "comp.addLayer", cpWith(R"("kind":"camera")"), "20", added},
      {"C.addLight({type: 'Spot'})", "comp.addLayer", cpWith(R"("kind":"light","type":"Spot")"),
       "20", added},
      {"C.add3DShape({shape: 'Torus'})", "comp.addLayer",
       cpWith(R"("kind":"shape3d","shape":"Torus")"), "20", added},
      {"C.addAdjustment()", "comp.addLayer", cpWith(R"("kind":"adjustment")"), "20", added},
      {"C.addParticles()", "comp.addLayer", cpWith(R"("kind":"particles")"), "20", added},
      {"C.addText('Hi', {size: 40})", "comp.addLayer",
       cpWith(R"("kind":"text","text":"Hi","size":40)"), "20", added},
      {"C.addShape({closed: true}, {name: 'Sh'})", "comp.addLayer",
       cpWith(R"("kind":"shape","path":{"closed":true},"name":"Sh")"), "20", added},
      {"C.addItem(I)", "comp.addLayer", cpWith(R"("kind":"item","item":5)"), "20", added},
      {"C.markers", "comp.markers", cp, R"([{"time":1}])", "r[0].time === 1"},
      {"C.addMarker(1, '#ff0000')", "comp.addMarker", cpWith(R"("time":1,"color":"#ff0000")"),
       "true", "r === true"},
      {"C.removeMarker(1)", "comp.removeMarker", cpWith(R"("time":1)"), "true", "r === true"},
      {"C.precompose([L, L3], 'Pre')", "comp.precompose", cpWith(R"("layers":[2,3],"name":"Pre")"),
       "30", "r.id === 30 && r.constructor === C.constructor"},
      {"C.renderFrame('/tmp/a.png', 1)", "comp.renderFrame",
       cpWith(R"("path":"/tmp/a.png","time":1)"), "", "r === undefined"},
      {"C.export({format: 'png'})", "comp.export", cpWith(R"("format":"png")"), "",
       "r === undefined"},
      {"C.open()", "comp.setActive", cp, "", "r === C"},
      {"C.insertLayerSet('set')", "layerSets.insert", cpWith(R"("name":"set","index":0)"),
       "[21,22]", "r.length === 2 && r[1].id === 22 && r[0].comp === C"},
      {"C.insertLayerSet('set', 2)", "layerSets.insert", cpWith(R"("name":"set","index":2)"),
       "[21]", "r[0].id === 21"},
      {"C.saveLayerSet('set', [L])", "layerSets.save", cpWith(R"("name":"set","layers":[2])"), "",
       "r === undefined"},
      {"C.bakePhysics([L])", "physics.bake", cpWith(R"("layers":[2])"), "1", "r === 1"},
      {"C.applyLook('warm', [L, L3])", "looks.apply", cpWith(R"("name":"warm","layers":[2,3])"),
       "2", "r === 2"},
  };
  runRows(h, rows);
}

TEST_F(PreludeModel, ItemProjectAndTarnMembersSendTheirCommands) {
  // Literals serve for all arguments in this test, so unlike the tests above it needs no owner for
  // built texts.
  const char* it = R"({"item":5})";
  // Bare ids in replies come back as objects: missingFootage turns [5,6] into items, and
  // createComp turns 40 into a comp. Since the classes are not global, the type is checked through
  // C.constructor. Texts are converted before they are sent: alert turns {a: 1} into its JSON text
  // and file.write turns 42 into "42". createFolder without a parent sends null, and a call
  // without arguments sends {}.
  std::vector<Row> rows = {
      {"I.info", "project.item", it, kItemInfo, "r.name === 'clip'"},
      {"I.name", "project.item", it, kItemInfo, "r === 'clip'"},
      {"I.type", "project.item", it, kItemInfo, "r === 'video'"},
      {"I.path", "project.item", it, kItemInfo, "r === '/m/clip.mov'"},
      {"I.proxyState", "project.item", it, kItemInfo, "r === 'ready'"},
      {"I.missing", "project.item", it, kItemInfo, "r === true"},
      {"I.proxy", "project.item", it, kItemInfo, "r === null"},
      {"I.proxy", "project.item", it, R"({"proxy":"/p/clip.proxy.mov"})",
       "r === '/p/clip.proxy.mov'"},
      {"I.name = 'c2'", "project.renameItem", R"({"item":5,"name":"c2"})", "", "true"},
      {"I.comp", "project.item", it, R"({"type":"comp","name":"Main"})",
       "r.id === 5 && r.constructor === C.constructor"},
      {"I.remove()", "project.removeItem", it, "3", "r === 3"},
      {"I.replace('/a.mov')", "footage.replace", R"({"item":5,"path":"/a.mov"})", "", "r === I"},
      {"I.relink('/b.mov')", "footage.relink", R"({"item":5,"path":"/b.mov"})", "2", "r === 2"},
      {"I.createProxy()", "footage.createProxy", it, "", "r === I"},
      {"I.removeProxy()", "footage.removeProxy", it, "true", "r === true"},
      {"tarn.project.path", "app.info", "{}", R"({"projectPath":"/q.tarn"})", "r === '/q.tarn'"},
      {"tarn.project.items", "project.items", "{}", kItems, "r.length === 3 && r[0].id === 5"},
      {"tarn.project.missingFootage", "footage.missing", "{}", "[5,6]",
       "r.length === 2 && r[1].id === 6"},
      {"tarn.project.item(6)", "project.items", "{}", kItems, "r.id === 6"},
      {"tarn.project.item('Clip')", "project.items", "{}", kItems, "r.id === 6"},
      {"tarn.project.item('CLIP')", "project.items", "{}", kItems, "r.id === 5"},
      {"tarn.project.comps", "project.items", "{}", kItems, "r.length === 1 && r[0].id === 1"},
      {"tarn.project.comp('main')", "project.items", "{}", kItems, "r.id === 1"},
      {"tarn.project.createComp({name: 'N'})", "project.createComp", R"({"name":"N"})", "40",
       "r.id === 40"},
      {"tarn.project.createComp()", "project.createComp", "{}", "41", "r.id === 41"},
      {"tarn.project.createFolder('F', I)", "project.createFolder", R"({"name":"F","parent":5})",
       "42", "r.id === 42"},
      {"tarn.project.createFolder('F')", "project.createFolder", R"({"name":"F","parent":null})",
       "43", "r.id === 43"},
      {"tarn.project.importFile('/a.png')", "project.import", R"({"path":"/a.png"})", "44",
       "r.id === 44"},
      {"tarn.project.save()", "project.save", "{}", "", "r === undefined"},
      {"tarn.project.open('/b.tarn')", "project.open", R"({"path":"/b.tarn"})", "",
       "r === undefined"},
      {"tarn.activeComp", "comp.active", "{}", "1",
       "r.id === 1 && r.constructor === C.constructor"},
      {"tarn.effects", "effects.list", "{}", R"([{"matchName":"tarn.glow"}])",
       "r[0].matchName === 'tarn.glow'"},
      {"tarn.modifierTypes", "modifiers.list", "{}", R"([{"type":"shake"}])",
       "r[0].type === 'shake'"},
      {"tarn.textAnimatorInfo", "textAnimator.info", "{}", R"({"followers":["Letter"]})",
       "r.followers[0] === 'Letter'"},
      {"tarn.looks", "looks.list", "{}", R"(["warm"])", "r[0] === 'warm'"},
      {"tarn.layerSets", "layerSets.list", "{}", R"(["set"])", "r[0] === 'set'"},
      {"tarn.aiStatus", "ai.status", "{}", R"("nothing running")", "r === 'nothing running'"},
      {"tarn.log('x')", "app.log", R"({"text":"x"})", "", "r === undefined"},
      {"tarn.alert({a: 1})", "app.alert", R"({"text":"{\"a\":1}"})", "", "r === undefined"},
      {"tarn.undo()", "undo.undo", "{}", "true", "r === true"},
      {"tarn.redo()", "undo.redo", "{}", "false", "r === false"},
      {"tarn.file.read('/a')", "file.read", R"({"path":"/a"})", R"("abc")", "r === 'abc'"},
      {"tarn.file.write('/a', 42)", "file.write", R"({"path":"/a","text":"42"})", "",
       "r === undefined"},
      {"tarn.file.exists('/a')", "file.exists", R"({"path":"/a"})", "true", "r === true"},
      {"tarn.call('comp.time', {x: 1})", "comp.time", R"({"x":1})", "4", "r === 4"},
      {"tarn.call('comp.time')", "comp.time", "{}", "", "r === undefined"},
      {"tarn.$restore({name: 's', nextId: 3})", "project.restore", R"({"name":"s","nextId":3})", "",
       "true"},
      {"console.log('a', 2)", "app.log", R"({"text":"a 2"})", "", "true"},
      {"console.warn('w')", "app.log", R"({"text":"w"})", "", "true"},
      {"console.error('e')", "app.log", R"({"text":"e"})", "", "true"},
  };
  runRows(h, rows);
}

TEST_F(PreludeModel, VersionIsReadOnceWhenThePreludeRuns) {
  EXPECT_EQ(h.eval("tarn.version"), "9.8.7");
  // Holds because SetUp cleared the calls made while loading: reading the version sends nothing,
  // so it was stored when the prelude ran.
  EXPECT_TRUE(h.calls.empty());
}

// Uses a bare context instead of the fixture, whose harness would already have run the prelude
// with working replies.
TEST(PreludeStart, FailsWhenAppInfoFails) {
  js::Context cx;
  // Fails every command, whatever its name, so the first one the prelude sends while loading ends
  // the load.
  cx.defineNative("__tarn_call", 2, [](js::Call& call) { return call.fail("no app"); });
  EXPECT_FALSE(cx.evaluate(preludeText(), "tarn.js"));
  // The native failure arrives in script as an ordinary Error with the same text, and the prelude
  // neither catches nor rewords it.
  EXPECT_EQ(cx.lastException().text, "Error: no app");
}

TEST_F(PreludeModel, ActiveCompIsNullWithoutAnOpenComp) {
  // No reply at all and a JSON null are different answers, and elsewhere no reply reads as
  // undefined. activeComp has to give a strict null for both.
  for (const char* reply : {"", "null"}) {
    h.replies["comp.active"] = reply;
    EXPECT_EQ(h.eval("tarn.activeComp === null"), "true") << reply;
  }
}

TEST_F(PreludeModel, EffectLookupPrefersExactNamesAndPositions) {
  // The two names differ only in case and the match names are distinct, so each lookup below can
  // be satisfied by just one rule.
  h.replies["layer.info"] =
      R"({"name":"A","effects":[{"id":4,"name":"blur","matchName":"tarn.boxBlur"},
                                {"id":9,"name":"Blur","matchName":"tarn.gaussianBlur"}]})";
  EXPECT_EQ(h.eval("L.effect(0).id"), "4");
  // Effect 4 comes first and would match if case were ignored, so the exact name has to be tried
  // over the whole list before the looser comparison.
  EXPECT_EQ(h.eval("L.effect('Blur').id"), "9");
  EXPECT_EQ(h.eval("L.effect('blur').id"), "4");
  // No name matches exactly here, so the first entry that matches without regard to case wins.
  EXPECT_EQ(h.eval("L.effect('BLUR').id"), "4");
  EXPECT_EQ(h.eval("L.effect('tarn.gaussianBlur').id"), "9");
  // Two effects have positions 0 and 1, so 2 is past the end. It must throw, not return undefined,
  // and the number is quoted like a name.
  EXPECT_EQ(h.eval("L.effect(2)"), "threw Error: layer \"A\" has no effect \"2\"");
}

TEST_F(PreludeModel, UndoGroupAlwaysClosesAndLetsErrorsThrough) {
  // The callback's own return value comes through, although undo.end is sent after the callback
  // has finished.
  EXPECT_EQ(h.eval("tarn.undoGroup('Step', function () { return 5; })"), "5");
  ASSERT_EQ(h.calls.size(), 2u);
  EXPECT_EQ(h.calls[0].name, "undo.begin");
  EXPECT_EQ(h.calls[0].args, json({{"name", "Step"}}));
  EXPECT_EQ(h.calls[1].name, "undo.end");

  h.calls.clear();
  EXPECT_EQ(h.eval("tarn.undoGroup('Step', function () { throw new Error('inner'); })"),
            "threw Error: inner");
  // Two calls again: the group is closed although the callback threw, and the original error still
  // reaches the caller.
  ASSERT_EQ(h.calls.size(), 2u);
  EXPECT_EQ(h.calls[1].name, "undo.end");

  h.calls.clear();
  h.replies["undo.begin"] = "!no group";
  // ran is a global, so the next eval can tell whether the callback was entered.
  EXPECT_EQ(h.eval("var ran = false; tarn.undoGroup('Step', function () { ran = true; })"),
            "threw Error: no group");
  EXPECT_EQ(h.eval("ran"), "false");
  // The one call is the failed undo.begin, which is recorded as well. No undo.end may follow,
  // because no group was opened.
  ASSERT_EQ(h.calls.size(), 1u);
}

TEST_F(PreludeModel, SetKeyForms) {
  h.eval("P.setKey(1.5, 0.3)");
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0].args, json::parse(ref(R"("time":1.5,"value":0.3)")));
  h.calls.clear();
  h.eval("P.setKey(1.5)");
  ASSERT_EQ(h.calls.size(), 1u);
  // A left-out value must be absent from the arguments, not sent as null, so that the command can
  // tell the two apart.
  EXPECT_FALSE(h.calls[0].args.contains("value"));
  h.calls.clear();
  // The time is checked by type and not converted: the text '1' is refused even though it looks
  // like a number. The message shows the value as JSON, so the quotes in got "1" reveal that it
  // was a string.
  EXPECT_EQ(h.eval("P.setKey({time: '1', value: 2})"),
            "threw Error: setKey(time, value, {interpolation, easeIn, easeOut}) or setKey({time, "
            "value, \u2026}): "
            "time in seconds, got \"1\"");
  EXPECT_EQ(h.eval("P.setKey()"), "threw Error: setKey(time, value, {interpolation, easeIn, "
                                  "easeOut}) or setKey({time, value, \u2026}): "
                                  "time in seconds, got undefined");
  // Both bad calls are refused in the prelude, before any command is sent.
  EXPECT_TRUE(h.calls.empty());
}

TEST_F(PreludeModel, LogJoinsTextsOfEveryArgument) {
  h.eval("tarn.log('a', 1, {b: 2}, undefined)");
  ASSERT_EQ(h.calls.size(), 1u);
  // Strings go in as they are, objects as JSON, and undefined as the word, joined by single
  // spaces.
  EXPECT_EQ(h.calls[0].args["text"], "a 1 {\"b\":2} undefined");
}

TEST_F(PreludeModel, SelectedLayersAreLayersOfTheCompTheyAreReadFrom) {
  h.replies["comp.selection"] = "[3,2]";
  // Both layers get the same index, so their order is not settled here and the check looks only at
  // their comp.
  h.replies["layer.info"] = R"({"index":0})";
  // Comp 7 is used because the other objects belong to comp 1: the selection reply holds only
  // layer ids, so a layer tied to any other comp object would fail the identity comparison.
  EXPECT_EQ(h.eval("var other = tarn.$prop(7, 1, 0, 'm').layer.comp; var s = other.selectedLayers;"
                   "s.length === 2 && s[0].comp === other && s[1].comp === other"),
            "true");
}

TEST_F(PreludeModel, SelectedLayersSortByIndex) {
  // A stub that answers each layer's index: 2 is at index 5, 3 at index 1.
  h.context().defineNative("__tarn_call", 2, [](js::Call& call) {
    // This stub takes the place of the harness function, so the replies and recorded calls of h
    // play no part in the rest of the test. It is needed because a canned reply is the same for
    // every layer.
    std::string name = call.text(0).value_or("");
    auto args = json::parse(call.text(1).value_or("{}"));
    if (name == "comp.selection")
      call.returnText("[2,3]");
    else if (name == "layer.info")
      call.returnText(args["layer"] == 2 ? R"({"index":5})" : R"({"index":1})");
    else
      call.returnText("");
    return true;
  });
  // The selection arrives as 2, 3 with indexes 5 and 1, so sorting by index has to turn it into 3,
  // 2. An unsorted result would read "2,3".
  EXPECT_EQ(h.eval("C.selectedLayers.map(function (l) { return l.id; }).join(',')"), "3,2");
}

TEST_F(PreludeModel, OwnErrorTexts) {
  // These replies hold valid lists that lack what the cases ask for, so the lookups fail in the
  // prelude and not in a command. Names such as "A", "Main" and "clip" are there because the
  // messages quote them.
  h.replies["prop.modifiers"] = kModifiers;
  // Only effect 4 is listed, so E with id 9 counts as gone, while an effect made with id 4 is
  // found and can fail on its parameter instead.
  h.replies["layer.info"] =
      R"({"name":"A","effects":[{"id":4,"name":"Glow","matchName":"tarn.glow"}]})";
  h.replies["layer.properties"] = R"([{"match":"transform.opacity","name":"Opacity"}])";
  h.replies["comp.layers"] = R"([{"id":2,"name":"A"}])";
  h.replies["comp.info"] = R"({"name":"Main"})";
  h.replies["project.item"] = R"({"name":"clip","type":"video"})";
  struct Case {
    const char* code;
    const char* error;
  };
  // The first case changes the index of a modifier object to 4 while the list holds only index 0,
  // which is how a stale object looks. comp('clip') fails although an item of that name exists,
  // because that item is a video. Quoting differs between the messages, and the whole text is
  // compared.
  const Case cases[] = {
      {"var gone = P.modifiers[0]; gone.index = 4; gone.type", "the modifier is gone"},
      {"M.setting('Speed')", "the modifier has no setting \"Speed\""},
      {"E.name", "the effect is gone"},
      {"tarn.$prop(1, 2, 4, 'm').effect.property('Size')", "\"Glow\" has no parameter \"Size\""},
      {"L.property('Scale')", "layer \"A\" has no property \"Scale\""},
      {"L.effect('Blur')", "layer \"A\" has no effect \"Blur\""},
      {"C.rendererProperty('Speed')",
       "the comp has no setting \"Speed\" - rendererProperties lists them"},
      {"C.layer('B')", "comp \"Main\" has no layer B"},
      {"C.layer(3)", "comp \"Main\" has no layer 3"},
      {"C.layer({id: 9})", "comp \"Main\" has no layer {\"id\":9}"},
      {"I.comp", "\"clip\" is no comp"},
      {"tarn.project.item('nothing')", "the project has no item nothing"},
      {"tarn.project.item(99)", "the project has no item 99"},
      {"tarn.project.comp('clip')", "the project has no comp \"clip\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The "threw Error: " prefix shows that a real Error object was thrown, not a bare string.
    EXPECT_EQ(h.eval(c.code), std::string("threw Error: ") + c.error);
  }
}

TEST_F(PreludeModel, CommandErrorsPassThroughUnchanged) {
  // The "!" only marks the failure for the harness and is not part of the message that the script
  // sees.
  h.replies["layer.remove"] = "!no layer 2 in comp 1";
  EXPECT_EQ(h.eval("L.remove()"), "threw Error: no layer 2 in comp 1");
}

TEST_F(PreludeModel, OnlyTarnAndConsoleAndTheBridgeReachTheGlobalObject) {
  // typeof on an undeclared name gives "undefined" without throwing, so the four joined words
  // prove that none of these names leaked out of the prelude.
  EXPECT_EQ(h.eval("typeof Property + typeof Layer + typeof call + typeof project"),
            "undefinedundefinedundefinedundefined");
  EXPECT_EQ(
      h.eval("typeof tarn + typeof console.log + typeof __tarn_ui_render + typeof setTimeout"),
      "objectfunctionfunctionfunction");
}

} // namespace
} // namespace tarn::script::testing
