// The extension-panel half of the prelude against a stub "__tarn_panel".
#include "prelude_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::script::testing {
namespace {

using json = nlohmann::json;

const char* const kNotInPanel =
    "threw Error: tarn.ui works in extension panels (Developer \u25b8 Extensions)";

// GoogleTest builds a new fixture for each test, so callback numbers, timers and listeners start
// afresh every time.
class PanelTest : public ::testing::Test {
protected:
  PreludeHarness h{true};
  // Calls a bridge function the way the panel does: every argument a string.
  std::string bridge(const std::string& fn, std::vector<std::string> args = {}) {
    // A JSON string is also a valid JavaScript literal, so the arguments "1" and "[false]" become
    // fn("1", "[false]"). The prelude has to parse the second one itself.
    std::string code = fn + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
      code += (i ? ", " : "") + json(args[i]).dump();
    return h.eval(code + ")");
  }
  std::vector<RecordedCall> requests(const std::string& name) {
    std::vector<RecordedCall> out;
    for (const RecordedCall& c : h.panelCalls)
      if (c.name == name) out.push_back(c);
    return out;
  }
};

TEST(PanelOutsidePanels, RequestsAndTimersAreRefused) {
  PreludeHarness h(false);
  // Drops what the prelude recorded while it loaded, so the check at the end of the test counts
  // just the calls made here.
  h.calls.clear();
  const char* refused[] = {
      "tarn.ui.panel(function () {})",
      "tarn.ui.refresh()",
      "tarn.ui.theme",
      "tarn.ui.imageSize('a.png')",
      "tarn.ui.chooseFile({}, function () {})",
      "tarn.ui.confirm('Sure?', function () {})",
      "tarn.ui.prompt('Name', function () {})",
      "tarn.addCommand('x', 'X', function () {})",
      "tarn.removeCommand('x')",
      "tarn.extension.read('a.txt')",
      "tarn.storage.get('k', 1)",
      "tarn.storage.set('k', 1)",
  };
  for (const char* code : refused)
    EXPECT_EQ(h.eval(code), kNotInPanel) << code;
  const char* timers =
      "threw Error: timers work in extension panels (a script runs once, from start to end)";
  EXPECT_EQ(h.eval("tarn.setTimeout(function () {}, 10)"), timers);
  EXPECT_EQ(h.eval("setInterval(function () {}, 10)"), timers);
  // The argument is checked before the place: a non-function gets this message even outside a
  // panel, where a function gets the one about timers.
  EXPECT_EQ(h.eval("setTimeout(5)"), "threw Error: setTimeout takes a function");
  EXPECT_EQ(h.eval("tarn.setInterval('x')"), "threw Error: setInterval takes a function");
  EXPECT_EQ(h.eval("tarn.addCommand('x', 'X', 5)"),
            "threw Error: addCommand(id, name, run): run is a function");
  // Building elements and listening still work; they are simply never used.
  EXPECT_EQ(h.eval("tarn.ui.label('x').type"), "label");
  EXPECT_EQ(h.eval("tarn.on('timeChanged', function () {}); 1"), "1");
  EXPECT_EQ(h.eval("tarn.ui.menu(function () { return []; }); 1"), "1");
  EXPECT_TRUE(h.calls.empty());
}

TEST_F(PanelTest, ElementsOfEveryFunction) {
  struct Case {
    const char* code;
    const char* json;
  };
  // Some rows pin the rules for defaults: spacer(0) keeps 0 while spacer() gets 8, an option given
  // by name wins over the positional text, a label of 5 becomes "5", and a checkbox value of 1
  // becomes true.
  const Case cases[] = {
      {"tarn.ui.column([tarn.ui.separator()])",
       R"({"type":"column","props":{},"children":[{"type":"separator","props":{},"children":[]}]})"},
      {"tarn.ui.column({gap: 2}, [])", R"({"type":"column","props":{"gap":2},"children":[]})"},
      {"tarn.ui.row({gap: 1, children: [tarn.ui.spacer()]})",
       R"({"type":"row","props":{"gap":1},"children":[{"type":"spacer","props":{"size":8},"children":[]}]})"},
      {"tarn.ui.row()", R"({"type":"row","props":{},"children":[]})"},
      {"tarn.ui.group('T', [])", R"({"type":"group","props":{"title":"T"},"children":[]})"},
      {"tarn.ui.group('T', {open: true})",
       R"({"type":"group","props":{"title":"T","open":true},"children":[]})"},
      {"tarn.ui.label(5, {font: 'mono'})",
       R"({"type":"label","props":{"text":"5","font":"mono"},"children":[]})"},
      {"tarn.ui.label('a', {text: 'b'})", R"({"type":"label","props":{"text":"b"},"children":[]})"},
      {"tarn.ui.checkbox('On', 1)",
       R"({"type":"checkbox","props":{"label":"On","value":true},"children":[]})"},
      {"tarn.ui.slider({value: 1})", R"({"type":"slider","props":{"value":1},"children":[]})"},
      {"tarn.ui.number()", R"({"type":"number","props":{},"children":[]})"},
      {"tarn.ui.dropdown({options: ['a']})",
       R"({"type":"dropdown","props":{"options":["a"]},"children":[]})"},
      {"tarn.ui.text({value: 'x'})", R"({"type":"text","props":{"value":"x"},"children":[]})"},
      {"tarn.ui.color({})", R"({"type":"color","props":{},"children":[]})"},
      {"tarn.ui.tabs({value: 0})", R"({"type":"tabs","props":{"value":0},"children":[]})"},
      {"tarn.ui.list({rows: 3})", R"({"type":"list","props":{"rows":3},"children":[]})"},
      {"tarn.ui.progress(0.5)", R"({"type":"progress","props":{"value":0.5},"children":[]})"},
      {"tarn.ui.spacer(0)", R"({"type":"spacer","props":{"size":0},"children":[]})"},
      {"tarn.ui.spacer()", R"({"type":"spacer","props":{"size":8},"children":[]})"},
      {"tarn.ui.canvas({height: 40})", R"({"type":"canvas","props":{"height":40},"children":[]})"},
      {"tarn.ui.image(7, {fit: 'cover'})",
       R"({"type":"image","props":{"src":"7","fit":"cover"},"children":[]})"},
      {"tarn.ui.curve({value: [0, 0, 1, 1]})",
       R"({"type":"curve","props":{"value":[0,0,1,1]},"children":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(json::parse(h.eval(std::string("JSON.stringify(") + c.code + ")")),
              json::parse(c.json));
  }
  // JSON.stringify leaves out functions, so the table above could not show a button's onClick; its
  // type is checked instead.
  EXPECT_EQ(
      h.eval(
          "var b = tarn.ui.button('Go', function () {}); b.props.label + typeof b.props.onClick"),
      "Gofunction");
}

TEST_F(PanelTest, RenderNumbersCallbacksFromZeroAndEventsCallThem) {
  EXPECT_EQ(bridge("__tarn_ui_render"), "");
  h.eval(R"JS(
    var seen = null;
    tarn.ui.panel(function () {
      return tarn.ui.column([
        tarn.ui.button('Go', function () { seen = arguments.length; }),
        null,
        tarn.ui.checkbox('On', true, function (v) { seen = v; return true; })
      ]);
    });
  )JS");
  EXPECT_EQ(requests("refresh").size(), 1u);
  json tree = json::parse(bridge("__tarn_ui_render"));
  // The null child is dropped, and a function becomes a {"$cb": n} mark, numbered in tree order.
  // The host sees just the number and sends it back with an event.
  ASSERT_EQ(tree["children"].size(), 2u);
  EXPECT_EQ(tree["children"][0]["props"]["onClick"], json({{"$cb", 0}}));
  EXPECT_EQ(tree["children"][1]["props"]["onChange"], json({{"$cb", 1}}));
  // An event answers true when the callback returned true. The button's function returns nothing
  // and number 7 does not exist, so both answer false. The second argument is a JSON array spread
  // into the callback's arguments, so [] gives an arguments.length of 0.
  EXPECT_EQ(bridge("__tarn_ui_event", {"0", "[]"}), "false");
  EXPECT_EQ(h.eval("seen"), "0");
  EXPECT_EQ(bridge("__tarn_ui_event", {"1", "[false]"}), "true");
  EXPECT_EQ(h.eval("seen"), "false");
  EXPECT_EQ(bridge("__tarn_ui_event", {"7", "[]"}), "false");
  // A fresh render renumbers from zero.
  bridge("__tarn_ui_render");
  // Had the count gone on, the checkbox would now be number 3.
  EXPECT_EQ(bridge("__tarn_ui_event", {"1", "[\"x\"]"}), "true");

  h.eval("tarn.ui.panel(function () { return 5; })");
  EXPECT_EQ(bridge("__tarn_ui_render"), "null");
}

TEST_F(PanelTest, PenCommands) {
  h.eval(R"JS(
    tarn.ui.panel(function () {
      return tarn.ui.canvas({draw: function (p, w, h) {
        p.text('a', 1, 2);
        p.text('b', 1, 2, {size: 14, color: 'accent'});
        p.fillRect(0, 0, w, h, 'bg');
        p.stroke('#fff', 0);
        p.scale(2);
        p.setBlend();
        p.setDash();
        p.setShadow();
        p.image('i.png', 1, 2, 0, 0, {opacity: 0});
        p.fill(p.linearGradient(0, 0, 1, 1, ['a', 'b']));
      }});
    });
  )JS");
  // The draw function gets its number 0 from the render, so this has to come before the draw call.
  bridge("__tarn_ui_render");
  json cmds = json::parse(bridge("__tarn_ui_draw", {"0", "100", "50"}));
  // Left-out values are filled in: scale(2) becomes 2, 2 and a bare text gets "text", "body" and
  // "left". A stroke width of 0 is sent as 1, but an image opacity of 0 stays 0. The text size 14
  // is added at the end because it was given.
  json expected = json::parse(R"([
    ["tx","a",1,2,"text","body","left"],
    ["tx","b",1,2,"accent","body","left",14],
    ["fr",0,0,100,50,"bg",0],
    ["sp","#fff",1],
    ["scl",2,2],
    ["bl","normal"],
    ["ds",null],
    ["sh",null,0,0,0],
    ["im","i.png",1,2,0,0,0],
    ["fp",{"$grad":"linear","p":[0,0,1,1],"stops":["a","b"]}]
  ])");
  EXPECT_EQ(cmds, expected);
  // A number the render did not give out yields an empty list and not an error.
  EXPECT_EQ(bridge("__tarn_ui_draw", {"5", "1", "1"}), "[]");
}

TEST_F(PanelTest, MenusAndPicks) {
  h.eval(R"JS(
    var picked = '';
    tarn.ui.menu(function () {
      return [{label: 'A', onClick: function () { picked += 'A'; }}, '-',
              {label: 'B', checked: 1, enabled: false, onClick: function () { picked += 'B'; }},
              {label: 'C', enabled: undefined}];
    });
  )JS");
  // The separator takes no id, so "B" is 1 and not 2. "C" has no onClick but still takes id 2, and
  // its undefined enabled counts as true, whereas false is kept.
  EXPECT_EQ(json::parse(bridge("__tarn_ui_menu")), json::parse(R"([
    {"label":"A","checked":false,"enabled":true,"id":0},
    {"separator":true},
    {"label":"B","checked":true,"enabled":false,"id":1},
    {"label":"C","checked":false,"enabled":true,"id":2}])"));
  bridge("__tarn_ui_menuPick", {"1"});
  bridge("__tarn_ui_menuPick", {"0"});
  // An item without onClick can be picked and does nothing. The id alone decides what runs; the
  // enabled mark is not looked at, as "B" shows.
  bridge("__tarn_ui_menuPick", {"2"});
  EXPECT_EQ(h.eval("picked"), "BA");
  EXPECT_TRUE(h.panelCalls.empty());
}

TEST_F(PanelTest, DialogsKeepTheirCallbacks) {
  h.eval("var answers = []; tarn.ui.confirm('Sure?', function (ok) { answers.push(ok); });");
  h.eval("tarn.ui.prompt({title: 'Name', value: 3}, function (t) { answers.push(t); });");
  h.eval("tarn.ui.chooseFile({save: 1}, function (p) { answers.push(p); });");
  auto confirm = requests("confirm");
  ASSERT_EQ(confirm.size(), 1u);
  // A plain string becomes the message, and the title gets a default. The three dialogs share one
  // count, so they get ids 0, 1 and 2 in the order of the calls.
  EXPECT_EQ(confirm[0].args,
            json::parse(R"({"title":"Are you sure?","message":"Sure?","ok":"OK","id":0})"));
  auto prompt = requests("prompt");
  ASSERT_EQ(prompt.size(), 1u);
  EXPECT_EQ(prompt[0].args,
            json::parse(R"({"title":"Name","value":"3","placeholder":"","ok":"OK","id":1})"));
  auto choose = requests("chooseFile");
  ASSERT_EQ(choose.size(), 1u);
  EXPECT_EQ(choose[0].args, json::parse(R"({"filters":[],"save":true,"name":"","id":2})"));
  // A render does not drop them.
  bridge("__tarn_ui_render");
  // The "k" marks the id of a dialog callback and keeps it apart from the numbers of a render,
  // which start again at 0. The prompt is answered before the confirm, and each answer still finds
  // its own callback.
  bridge("__tarn_ui_event", {"k1", "[\"Ann\"]"});
  bridge("__tarn_ui_event", {"k0", "[true]"});
  EXPECT_EQ(h.eval("JSON.stringify(answers)"), "[\"Ann\",true]");
}

TEST_F(PanelTest, TimersRunWhenDueAndLateIntervalsRunOnce) {
  // Date.now is replaced by a variable, so the test moves time by hand. The timers fall due at
  // 1100 for a, 1050 for b and 1001 for c, as a period of 0 counts as 1 ms.
  h.eval(R"JS(
    var now = 1000;
    Date.now = function () { return now; };
    var runs = {a: 0, b: 0, c: 0};
    var a = setInterval(function () { runs.a++; }, 100);
    var b = tarn.setTimeout(function (x, y) { runs.b += x + y; }, 50, 1, 2);
    var c = setInterval(function () { runs.c++; }, 0);
  )JS");
  auto sent = requests("timers");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].args, json({{"next", 1100}}));
  EXPECT_EQ(sent[2].args, json({{"next", 1001}}));
  EXPECT_EQ(h.eval("a + ',' + b + ',' + c"), "1,2,3");

  // Three periods late: each due timer runs once.
  h.eval("now = 1400");
  // At 1400 timer a has missed 1100, 1200, 1300 and 1400 but runs once. Its next run is put at
  // 1401, since 1200 is already past. b adds 1 + 2 = 3.
  bridge("__tarn_timers_tick");
  EXPECT_EQ(h.eval("JSON.stringify(runs)"), R"({"a":1,"b":3,"c":1})");
  // The interval goes on 1 ms after now; the one-shot timer is gone.
  EXPECT_EQ(requests("timers").back().args, json({{"next", 1401}}));
  // The clock has not moved, so nothing is due again; without the extra millisecond this tick
  // would repeat the intervals.
  bridge("__tarn_timers_tick");
  EXPECT_EQ(h.eval("JSON.stringify(runs)"), R"({"a":1,"b":3,"c":1})");
  h.eval("now = 1401");
  bridge("__tarn_timers_tick");
  EXPECT_EQ(h.eval("JSON.stringify(runs)"), R"({"a":2,"b":3,"c":2})");

  std::size_t before = h.panelCalls.size();
  // An unknown id is ignored without a request. Clearing the last timer sends a next of 0, as
  // nothing is left to wait for. Either clear function takes either kind of timer: c is an
  // interval.
  h.eval("clearTimeout(999)");
  EXPECT_EQ(h.panelCalls.size(), before);
  h.eval("clearInterval(a); tarn.clearTimeout(c)");
  EXPECT_EQ(requests("timers").back().args, json({{"next", 0}}));
}

TEST_F(PanelTest, FailingTimerIsDroppedAfterTheOthersRan) {
  h.eval(R"JS(
    var now = 0;
    Date.now = function () { return now; };
    var ran = 0;
    setInterval(function () { throw new Error('first'); }, 10);
    setInterval(function () { throw new Error('second'); }, 10);
    setInterval(function () { ran++; }, 10);
    now = 10;
  )JS");
  // The tick goes through the due timers before it throws, and it throws the first error; "second"
  // is not reported.
  EXPECT_EQ(bridge("__tarn_timers_tick"), "threw Error: first");
  EXPECT_EQ(h.eval("ran"), "1");
  h.eval("now = 100");
  // Both failing intervals are gone, the unreported one too, so the tick returns normally and just
  // the counting one runs.
  EXPECT_EQ(bridge("__tarn_timers_tick"), "undefined");
  EXPECT_EQ(h.eval("ran"), "2");
}

TEST_F(PanelTest, EventsReachListenersWithTheirOwnArguments) {
  h.eval(R"JS(
    var got = [];
    function first(o) { got.push(o.n); o.n = 99; }
    function second(o, t) { got.push(o.n + t); }
    tarn.on('timeChanged', first);
    tarn.on('timeChanged', second);
    tarn.on('timeChanged', first);
  )JS");
  // Each listener gets its own copy of the arguments: first sets n to 99 in its copy, and second
  // still sees 1 and records "1s". first is registered twice and so runs twice, in the order of
  // registration.
  bridge("__tarn_dispatch", {"timeChanged", R"([{"n":1},"s"])"});
  EXPECT_EQ(h.eval("JSON.stringify(got)"), R"([1,"1s",1])");
  // off removes both registrations of first at once, so second alone is left.
  h.eval("tarn.off('timeChanged', first); got = [];");
  bridge("__tarn_dispatch", {"timeChanged", R"([{"n":2},"t"])"});
  EXPECT_EQ(h.eval("JSON.stringify(got)"), R"(["2t"])");
  // An event without listeners passes in silence, while an error thrown by a listener comes out of
  // the dispatch.
  bridge("__tarn_dispatch", {"projectSaved", "[]"});
  h.eval("tarn.on('compChanged', function () { throw new Error('listener'); })");
  EXPECT_EQ(bridge("__tarn_dispatch", {"compChanged", "[]"}), "threw Error: listener");
}

TEST_F(PanelTest, CommandsStorageAndExtensionFiles) {
  h.panelReplies["command.add"] = R"({"shortcut":"Ctrl+K","takenBy":null})";
  EXPECT_EQ(h.eval("var n = 0; tarn.addCommand(7, 'Seven', function () { n++; }, {shortcut: "
                   "'Ctrl+K'}).shortcut"),
            "Ctrl+K");
  // The number 7 becomes the text "7", so the string the host sends back finds the command. The
  // unknown id 8 is ignored.
  EXPECT_EQ(requests("command.add")[0].args,
            json::parse(R"({"id":"7","name":"Seven","shortcut":"Ctrl+K"})"));
  bridge("__tarn_command", {"7"});
  bridge("__tarn_command", {"8"});
  EXPECT_EQ(h.eval("n"), "1");
  h.eval("tarn.removeCommand(7)");
  EXPECT_EQ(requests("command.remove")[0].args, json::parse(R"({"id":"7"})"));
  bridge("__tarn_command", {"7"});
  EXPECT_EQ(h.eval("n"), "1");

  // An empty reply and null both count as nothing stored and give the fallback. A stored 0 does
  // not, though it is false in a condition.
  for (const char* stored : {"", "null"}) {
    h.panelReplies["storage.get"] = stored;
    EXPECT_EQ(h.eval("tarn.storage.get('never', 'fallback')"), "fallback") << stored;
  }
  h.panelReplies["storage.get"] = "0";
  EXPECT_EQ(h.eval("tarn.storage.get('k', 5)"), "0");
  h.eval("tarn.storage.set('k', {a: 1})");
  EXPECT_EQ(requests("storage.set")[0].args, json::parse(R"({"key":"k","value":{"a":1}})"));

  // The reply carries its own quotes, since it is parsed as JSON like the others.
  h.panelReplies["ext.read"] = R"("text of a")";
  EXPECT_EQ(h.eval("tarn.extension.read('a.txt')"), "text of a");
  EXPECT_EQ(requests("ext.read")[0].args, json::parse(R"({"path":"a.txt"})"));
  h.panelReplies["theme"] = R"({"accent":"#3af","light":false})";
  EXPECT_EQ(h.eval("tarn.ui.theme.accent"), "#3af");
  h.panelReplies["image.size"] = R"({"width":4,"height":3})";
  EXPECT_EQ(h.eval("tarn.ui.imageSize('i.png').width"), "4");
  EXPECT_EQ(requests("image.size")[0].args, json::parse(R"({"src":"i.png"})"));
}

} // namespace
} // namespace tarn::script::testing
