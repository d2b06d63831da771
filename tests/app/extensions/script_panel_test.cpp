// Extension panels over loose parts and the real script engine, on
// extension folders and signed packages written by the tests: start and
// reload, timers, the element tree, the bridge's undo steps, the host API,
// commands, the application's events, files, pictures and storage.
#include "app/extensions/discovery.h"
#include "app/extensions/panel_fixture.h"
#include "app/extensions/storage_file.h"
#include "app/recording_window.h"
#include "hostile_files.h"
#include "media/image.h"
#include "script/api.h"
#include "script/engine.h"
#include "script/package/certificate.h"
#include "script/package/writer.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app::testing {
namespace script_panel_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tarn::testing::endsWithin;
using tarn::testing::HostileFile;
using tarn::testing::makeHostileFiles;
using Commands = std::vector<std::pair<std::string, std::string>>;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 2 x 1 PNG written through the program's own writer.
std::string pngBytes(const fs::path& scratch) {
  media::VideoFrame picture;
  picture.width = 2;
  picture.height = 1;
  picture.pixels8 = {255, 0, 0, 255, 0, 255, 0, 255};
  const fs::path file = scratch / "picture.png";
  fs::create_directories(scratch);
  if (!media::savePng(file.string(), picture)) throw std::runtime_error("no test PNG");
  return readText(file);
}

class ScriptPanelTest : public ExtensionPanelTest {
protected:
  ScriptPanelTest() { comp = addComp("Main"); }

  core::ObjectId comp = 0;
};

// Renames the composition twice, so one step or two shows in the history.
constexpr const char* kTwoEdits = "var c = tarn.project.items[0]; c.name = 'A'; c.name = 'B';";

TEST_F(ScriptPanelTest, MissingMainScriptStopsThePanelWithTheFolder) {
  fs::create_directories(folder());
  ScriptPanel panel(panelContext, folderManifest(), limits);
  EXPECT_EQ(panel.id, "ext:com.demo");
  EXPECT_EQ(panel.title, "Demo");
  EXPECT_EQ(panel.stopMessage(), "no main.js in " + folder().generic_string() + "/");
  ASSERT_FALSE(logLines.empty());
  EXPECT_EQ(logLines.back(), "extension com.demo: " + panel.stopMessage());
}

// A main script that does not compile names its line like one that throws.
TEST_F(ScriptPanelTest, AMainScriptThatDoesNotCompileStopsWithItsLine) {
  auto panel = folderPanel("var settings = {\n  size: 1,\n  ,\n};");
  EXPECT_EQ(panel->stopMessage(), "SyntaxError: expected property name, got ',' (line 3)");
  ASSERT_FALSE(logLines.empty());
  EXPECT_EQ(logLines.back(), "extension com.demo: " + panel->stopMessage());
}

// The dock keeps an extension panel at least as wide as its manifest's
// panel width, within what a window can spare; without one, at a width its
// controls still read at.
TEST_F(ScriptPanelTest, TheManifestsPanelWidthIsThePanelsMinimumWidth) {
  struct Case {
    const char* panel; // the manifest's "panel" value, or null for none
    float minimum;
  };
  const Case cases[] = {
      {nullptr, 160},         {"{}", 160}, {"{\"width\": 260}", 260}, {"{\"width\": 5000}", 640},
      {"{\"width\": -3}", 0},
  };
  writeText(folder() / "main.js", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel ? c.panel : "no panel");
    const std::string text = std::string("{\"id\": \"com.demo\"") +
                             (c.panel ? std::string(", \"panel\": ") + c.panel : "") + "}";
    ExtensionManifest manifest = parseManifest(text);
    manifest.folder = folder().generic_string() + "/";
    ScriptPanel panel(panelContext, std::move(manifest), limits);
    EXPECT_EQ(panel.minimumWidth(), c.minimum);
  }
}

TEST_F(ScriptPanelTest, MainScriptEditsAreOneStepOrJoinAnOpenGroup) {
  const std::size_t before = parts.doc.history().size();
  auto panel = folderPanel(kTwoEdits);
  EXPECT_EQ(panel->stopMessage(), "");
  EXPECT_EQ(itemName(), "B");
  ASSERT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(stepNames().back(), "Demo");

  parts.doc.beginUndoGroup("Drag");
  panel->reload();
  EXPECT_EQ(parts.doc.groupDepth(), 1);
  parts.doc.endUndoGroup();
  EXPECT_EQ(stepNames().back(), "Drag");
}

TEST_F(ScriptPanelTest, AScriptStoppedInsideItsOwnGroupLeavesNoGroupOpen) {
  limits.callSeconds = 0.2;
  auto panel = folderPanel("tarn.project.items[0].name = 'A';"
                           "globalThis.spin = function () { tarn.undoGroup('Mine', function () {"
                           "  tarn.project.items[0].name = 'C'; for (;;) {} }); };"
                           "tarn.addCommand('spin', 'Spin', spin);");
  panel->runCommand("spin");
  EXPECT_NE(panel->stopMessage(), "");
  EXPECT_EQ(parts.doc.groupDepth(), 0);
  EXPECT_EQ(stepNames().back(), "Spin");
}

TEST_F(ScriptPanelTest, ReloadClearsTheMessageAndReplacesTheCommands) {
  auto panel =
      folderPanel("tarn.addCommand('old', 'Old', function () {}); throw new Error('bad');");
  EXPECT_NE(panel->stopMessage().find("bad"), std::string::npos);
  EXPECT_NE(parts.commandTable.findCommand("ext.com.demo.old"), nullptr);

  writeText(folder() / "main.js", "tarn.addCommand('new', 'New', function () {});");
  panel->reload();
  EXPECT_EQ(panel->stopMessage(), "");
  EXPECT_EQ(parts.commandTable.findCommand("ext.com.demo.old"), nullptr);
  EXPECT_NE(parts.commandTable.findCommand("ext.com.demo.new"), nullptr);
  EXPECT_EQ(panel->registeredCommands(), (Commands{{"new", "New"}}));
  EXPECT_EQ(parts.statusLine.text(), "Reloaded Demo");
}

TEST_F(ScriptPanelTest, TimersRunWhenDueAndAFailingOneStopsOnlyItself) {
  auto panel = folderPanel("var done = [];"
                           "setTimeout(function () { done.push('late'); }, -50);"
                           "setTimeout(function () { throw new Error('first'); }, 0);"
                           "setTimeout(function () { throw new Error('second'); }, 0);"
                           "setTimeout(function () { done.push('after'); }, 0);"
                           "globalThis.ran = function () { return done.join(','); };"
                           "globalThis.breakTicks = function () { globalThis.__tarn_timers_tick ="
                           "  function () { throw new Error('called'); }; };");
  EXPECT_GT(panel->timersDue(), 0);
  panel->tickTimers();
  EXPECT_EQ(ask(*panel, "ran"), "late,after");
  EXPECT_NE(panel->stopMessage().find("first"), std::string::npos) << panel->stopMessage();
  EXPECT_EQ(panel->timersDue(), 0);

  // No timer due: the script is not called (a call would stop the panel
  // again, with its own message).
  const std::string stopped = panel->stopMessage();
  ask(*panel, "breakTicks");
  panel->tickTimers();
  EXPECT_EQ(panel->stopMessage(), stopped);
}

// Each extension is held to its own memory: one that keeps growing is
// stopped and blamed alone, and from then on runs nothing more, while the
// one beside it (on the same engine thread) keeps ticking.
TEST_F(ScriptPanelTest, AnExtensionThatUsesTooMuchMemoryIsStoppedAlone) {
  limits.heapBytes = 64u << 20;
  // Memory is what stops a script here, never time: the calls may take as
  // long as the tests' shared bound, however slowly a busy machine runs them
  // (a light call is 15 ms of its own, several times that under load).
  limits.callSeconds = 60;
  // Eight mebibytes more at every frame.
  auto heavy = folderPanel("var kept = [];"
                           "setInterval(function () { for (var i = 0; i < 8; ++i)"
                           "  kept.push(new Float64Array(131072).fill(1)); }, 0);",
                           "com.heavy");
  const fs::path lightFolder = fs::path(dir.str()) / "dev" / "light";
  writeText(lightFolder / "main.js",
            "var ticks = 0, mine = [];"
            "setInterval(function () { ++ticks; mine = [];"
            "  for (var i = 0; i < 24; ++i) mine.push(new Float64Array(131072).fill(1));"
            "  var end = Date.now() + 15; while (Date.now() < end) {} }, 0);"
            "globalThis.tickCount = function () { return String(ticks); };");
  ExtensionManifest lightManifest = folderManifest("com.light");
  lightManifest.folder = lightFolder.generic_string() + "/";
  ScriptPanel light(panelContext, lightManifest, limits);
  ASSERT_EQ(light.stopMessage(), "");

  const std::size_t logged = logLines.size();
  const int frames = 30;
  for (int frame = 0; frame < frames; ++frame) {
    heavy->tickTimers();
    light.tickTimers();
  }
  const std::string message = "the script used more than 64 MB of memory and was stopped";
  EXPECT_EQ(heavy->stopMessage(), message);
  EXPECT_EQ(light.stopMessage(), "");
  EXPECT_EQ(ask(light, "tickCount"), std::to_string(frames));
  const std::vector<std::string> lines(logLines.begin() + static_cast<std::ptrdiff_t>(logged),
                                       logLines.end());
  // The heavy one may be told more than once (a timer already set when it
  // went over still comes), never the light one.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines)
    EXPECT_EQ(line, "extension com.heavy: " + message);
  // Refused from then on, its timer is not set again: the frames after say
  // nothing more.
  EXPECT_LE(lines.size(), 2u);
}

TEST_F(ScriptPanelTest, ADialogOfADestroyedPanelAnswersNothing) {
  testing::RecordingWindow window(quiet.windowSlot());
  window.showsDialogs = true;
  auto panel = folderPanel("tarn.ui.confirm({message: 'one\\ntwo\\n'}, function (ok) {"
                           "  tarn.project.items[0].name = ok ? 'Yes' : 'No'; });");
  ASSERT_EQ(window.questions.size(), 1u);
  EXPECT_EQ(window.questions[0].lines, (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(window.questions[0].done);
  panel.reset();
  window.questions[0].done(true);
  EXPECT_EQ(itemName(), "Main");
}

// ---- the element tree ----

TEST_F(ScriptPanelTest, TreeKeysFollowIndexesAndScriptKeys) {
  auto panel =
      folderPanel("var extra = false;"
                  "tarn.ui.panel(function () { var kids = [tarn.ui.label('a'), tarn.ui.label('b'),"
                  "  tarn.ui.column({}, [tarn.ui.label('x', {key: 'name'})]), tarn.ui.label('k', "
                  "{key: 'keep'})];"
                  "  if (extra) kids.unshift(tarn.ui.label('new'));"
                  "  return tarn.ui.column(kids); });"
                  "globalThis.grow = function () { extra = true; };");
  panel->render();
  ASSERT_TRUE(panel->hasTree());
  EXPECT_EQ(panel->root().key, "r");
  ASSERT_NE(panel->findNode("r/2/name"), nullptr);
  EXPECT_EQ(panel->findNode("r/2")->type, "column");
  EXPECT_EQ(panel->findNode("r/keep")->props["text"], "k");

  ask(*panel, "grow");
  panel->render();
  EXPECT_EQ(panel->findNode("r/0")->props["text"], "new");
  EXPECT_EQ(panel->findNode("r/3")->type, "column");
  EXPECT_EQ(panel->findNode("r/keep")->props["text"], "k");
}

TEST_F(ScriptPanelTest, BadTreesStopThePanelAndKeepTheOldTree) {
  struct Row {
    const char* what;
    const char* tree; // the render function's body
    const char* messageStart;
  };
  const Row rows[] = {
      {"a type that is no string", "return {type: 5, props: {}, children: []};",
       "the panel's elements: [json.exception."},
      {"a null render", "return null;", "the panel's elements: [json.exception."},
      {"a tree deeper than the bound",
       "var n = tarn.ui.label('x'); for (var i = 0; i < 250; ++i) n = tarn.ui.column([n]); return "
       "n;",
       "the panel's elements: too deeply nested"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto panel = folderPanel(
        std::string("var good = true;"
                    "tarn.ui.panel(function () { if (good) return tarn.ui.label('ok');") +
        row.tree + "}); globalThis.spoil = function () { good = false; };");
    panel->render();
    ASSERT_TRUE(panel->hasTree());
    ask(*panel, "spoil");
    panel->render();
    EXPECT_EQ(panel->stopMessage().rfind(row.messageStart, 0), 0u) << panel->stopMessage();
    EXPECT_TRUE(panel->hasTree());
    EXPECT_EQ(panel->root().props["text"], "ok");
  }

  auto none = folderPanel("var x = 1;");
  none->render();
  EXPECT_FALSE(none->hasTree());
  EXPECT_EQ(none->stopMessage(), "");
}

TEST_F(ScriptPanelTest, CallbacksByNumberOrTextAndTheirUndoSteps) {
  auto panel = folderPanel(
      "tarn.ui.panel(function () { return tarn.ui.column([tarn.ui.button('Go', function () {"
      "  var c = tarn.project.items[0]; c.name = c.name + '1'; c.name = c.name + '2'; }),"
      "  tarn.ui.canvas({onKeyDown: function (k) { return k === 't' ? true : k === 'one' ? 1 : "
      "'true'; }})]); });");
  panel->render();
  const json onClick = ScriptPanel::callbackOf(panel->findNode("r/0")->props, "onClick");
  ASSERT_TRUE(onClick.is_object());
  EXPECT_TRUE(ScriptPanel::callbackOf(panel->findNode("r/0")->props, "label").is_null());

  const std::size_t before = parts.doc.history().size();
  panel->uiEvent(onClick, json::array());
  EXPECT_EQ(itemName(), "Main12");
  ASSERT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(stepNames().back(), "Demo");

  panel->uiEvent(json{{"$cb", std::to_string(onClick["$cb"].get<int>())}}, json::array());
  EXPECT_EQ(itemName(), "Main1212");

  parts.doc.beginUndoGroup("Drag");
  panel->uiEvent(onClick, json::array(), true);
  EXPECT_EQ(parts.doc.groupDepth(), 1);
  parts.doc.endUndoGroup();
  EXPECT_EQ(stepNames().back(), "Drag");

  const json onKey = ScriptPanel::callbackOf(panel->findNode("r/1")->props, "onKeyDown");
  for (const auto& [key, expected] :
       std::map<std::string, std::string>{{"t", "true"}, {"one", "false"}, {"other", "false"}}) {
    std::string answer;
    panel->uiEvent(onKey, json::array({key}), false, &answer);
    EXPECT_EQ(answer, expected) << key;
  }
}

TEST_F(ScriptPanelTest, TextFieldsKeepTheUsersTextAndRetireWithTheirNode) {
  auto panel = folderPanel(
      "var v = 'one'; var show = true; var edits = 0;"
      "tarn.ui.panel(function () { return tarn.ui.column(show ? [tarn.ui.text({value: v,"
      "  onChange: function () { ++edits; }})] : []); });"
      "globalThis.set2 = function () { v = 'two'; };"
      "globalThis.hide = function () { show = false; };"
      "globalThis.changes = function () { return String(edits); };");
  panel->render();
  ASSERT_EQ(panel->textFields().size(), 1u);
  ui::SearchField* field = panel->textFields().at("r/0");
  EXPECT_EQ(field->text(), "one");
  ask(*panel, "set2");
  panel->render();
  EXPECT_EQ(field->text(), "two");
  EXPECT_EQ(ask(*panel, "changes"), "0");
  ask(*panel, "hide");
  panel->render();
  EXPECT_TRUE(panel->textFields().empty());
  ASSERT_EQ(panel->retired().size(), 1u);
  EXPECT_EQ(panel->retired()[0], field);
}

// ---- the host API ----

TEST_F(ScriptPanelTest, ThemeAndCommandsAnswerAsTheScriptSeesThem) {
  auto panel =
      folderPanel("globalThis.theme = function () { return JSON.stringify(tarn.ui.theme); };"
                  "globalThis.add = function () { return JSON.stringify(["
                  "  tarn.addCommand('k', 'Kay', function () {}, {shortcut: 'Mod+Shift+K'}),"
                  "  tarn.addCommand('s', 'Ess', function () {}, {shortcut: 'Mod+S'}),"
                  "  tarn.addCommand('k', 'Kay Two', function () {})]); };"
                  "globalThis.bad = function () { try { tarn.addCommand('x', 'X', function () {}, "
                  "{shortcut: 'Hyper+Q'}); }"
                  "  catch (e) { return e.message; } };"
                  "globalThis.unknown = function () { try { __tarn_panel('nope', ''); } catch (e) "
                  "{ return e.message; } };");
  const json theme = json::parse(ask(*panel, "theme"));
  EXPECT_EQ(theme["light"], false);
  for (const char* key : {"text", "accent", "panel", "danger", "onAccent"}) {
    const std::string hex = theme[key];
    EXPECT_EQ(hex.size(), 9u) << key;
    EXPECT_EQ(hex[0], '#');
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef", 1), std::string::npos) << hex;
  }

  const std::size_t logged = logLines.size();
  const json added = json::parse(ask(*panel, "add"));
  EXPECT_EQ(added[0], (json{{"shortcut", "Ctrl+Shift+K"}, {"takenBy", nullptr}}));
  EXPECT_EQ(added[1], (json{{"shortcut", nullptr}, {"takenBy", "Save"}}));
  ASSERT_EQ(logLines.size(), logged + 1);
  EXPECT_EQ(logLines.back(), "extension com.demo: Mod+S belongs to Save - \"Ess\" has no key");
  const Commands held = panel->registeredCommands();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[1].second, "Kay Two");
  EXPECT_STREQ(parts.commandTable.findCommand("ext.com.demo.k")->label, "Kay Two");

  EXPECT_EQ(ask(*panel, "bad"),
            "unknown shortcut \"Hyper+Q\" (for example \"Mod+Shift+K\", \"Alt+F5\")");
  EXPECT_EQ(ask(*panel, "unknown"), "unknown panel command nope");
}

// "com.a" adding "b.run" and "com.a.b" adding "run" would both be
// "ext.com.a.b.run": a command id with a dot is refused, so whichever
// extension starts first, each keeps running and owns only its own command.
TEST_F(ScriptPanelTest, CommandIdsWithDotsAreRefusedSoExtensionsNeverShareOne) {
  const fs::path longerFolder = fs::path(dir.str()) / "dev" / "b";
  writeText(longerFolder / "main.js", "tarn.addCommand('run', 'Mine', function () {});");
  ExtensionManifest longer = folderManifest("com.a.b");
  longer.folder = longerFolder.generic_string() + "/";
  const std::string shorterScript = "var refused = '';"
                                    "try { tarn.addCommand('b.run', 'Steal', function () {}); } "
                                    "catch (e) { refused = e.message; }"
                                    "tarn.addCommand('other', 'Other', function () {});"
                                    "globalThis.why = function () { return refused; };";
  for (const bool longerFirst : {true, false}) {
    SCOPED_TRACE(longerFirst ? "com.a.b starts first" : "com.a starts first");
    std::unique_ptr<ScriptPanel> holder, shorter;
    if (longerFirst) holder = std::make_unique<ScriptPanel>(panelContext, longer, limits);
    shorter = folderPanel(shorterScript, "com.a");
    if (!longerFirst) holder = std::make_unique<ScriptPanel>(panelContext, longer, limits);

    EXPECT_EQ(holder->stopMessage(), "");
    EXPECT_EQ(shorter->stopMessage(), "");
    EXPECT_EQ(ask(*shorter, "why"), "addCommand takes an id without \".\": b.run");
    ASSERT_NE(parts.commandTable.findCommand("ext.com.a.b.run"), nullptr);
    EXPECT_STREQ(parts.commandTable.findCommand("ext.com.a.b.run")->label, "Mine");
    EXPECT_EQ(holder->registeredCommands().size(), 1u);
    EXPECT_EQ(shorter->registeredCommands(), (Commands{{"other", "Other"}}));

    // Either one going leaves the other's command in place.
    shorter->reload();
    shorter.reset();
    EXPECT_NE(parts.commandTable.findCommand("ext.com.a.b.run"), nullptr);
    EXPECT_EQ(parts.commandTable.findCommand("ext.com.a.other"), nullptr);
    holder.reset();
    EXPECT_EQ(parts.commandTable.findCommand("ext.com.a.b.run"), nullptr);
  }
}

// ---- commands and application events ----

TEST_F(ScriptPanelTest, ACommandOfAFailedPanelSaysWhy) {
  const std::string script = "tarn.addCommand('go', 'Go', function () {"
                             "  var c = tarn.project.items[0]; c.name = 'G1'; c.name = 'G2'; });";
  auto panel = folderPanel(script);
  panel->runCommand("go");
  EXPECT_EQ(itemName(), "G2");
  EXPECT_EQ(stepNames().back(), "Go");

  // A panel whose engine cannot start answers with its message.
  panel.reset();
  limits.heapBytes = kTooSmallToStart;
  panel = folderPanel(script);
  const std::string why = panel->stopMessage();
  ASSERT_EQ(why.rfind("the script API failed to start", 0), 0u) << why;
  panel->runCommand("go");
  EXPECT_EQ(parts.statusLine.text(), "Demo isn't running: " + why);
  EXPECT_EQ(itemName(), "G2");
}

TEST_F(ScriptPanelTest, DeveloperModeReloadsAChangedFolderAtMostOnceASecond) {
  auto panel = folderPanel("var n = 1;");
  panel->setDeveloperMode(true);
  panel->tickTimers(); // the first check
  const fs::file_time_type read = fs::last_write_time(folder() / "main.js");
  writeText(folder() / "main.js", "throw new Error('edited');");
  fs::last_write_time(folder() / "main.js", read + std::chrono::seconds(5));
  clock.advance(0.5);
  panel->tickTimers();
  EXPECT_EQ(panel->stopMessage(), "");
  clock.advance(0.6);
  panel->tickTimers();
  EXPECT_NE(panel->stopMessage().find("edited"), std::string::npos) << panel->stopMessage();
}

// ---- files, pictures and storage ----

TEST_F(ScriptPanelTest, ReadingFilesOfAPackage) {
  const fs::path package = fs::path(dir.str()) / "demo.tarnx";
  writeText(package, signedPackage(
                         {{"manifest.json", R"({"id":"com.pkg","name":"Pkg","version":"1"})"},
                          {"main.js",
                           "globalThis.read = function (p) { try { return tarn.extension.read(p); }"
                           " catch (e) { return 'ERR ' + e.message; } };"},
                          {"logo.png", pngBytes(fs::path(dir.str()) / "scratch")},
                          {"notes/a.txt", "h\xc3\xa9llo"}}));
  ExtensionManifest m;
  m.id = "com.pkg";
  m.name = "Pkg";
  m.packagePath = package.generic_string();
  ScriptPanel panel(panelContext, m, limits);
  ASSERT_EQ(panel.stopMessage(), "");

  const std::pair<std::string, std::string> rows[] = {
      {"notes/a.txt", "h\xc3\xa9llo"},
      {"notes\\a.txt", "h\xc3\xa9llo"},
      {"images/../notes/./a.txt", "h\xc3\xa9llo"},
      {"../notes.txt", "ERR tarn.extension.read takes a path inside the extension: ../notes.txt"},
      {"/notes/a.txt", "ERR tarn.extension.read takes a path inside the extension: /notes/a.txt"},
      {"C:/notes/a.txt",
       "ERR tarn.extension.read takes a path inside the extension: C:/notes/a.txt"},
      {"", "ERR tarn.extension.read takes a path inside the extension: "},
      {"missing.txt", "ERR no missing.txt in the extension"},
  };
  for (const auto& [path, expected] : rows) {
    std::string reply;
    ASSERT_TRUE(panel.callFunction("read", {path}, &reply)) << panel.stopMessage();
    EXPECT_EQ(reply, expected) << path;
  }
  std::string reply;
  ASSERT_TRUE(panel.callFunction("read", {"logo.png"}, &reply)) << panel.stopMessage();
  EXPECT_EQ(reply.rfind("ERR [json.exception.type_error.316]", 0), 0u) << reply;

  std::string message;
  const gfx::ImageRef logo = panel.loadImage("images/../logo.png", &message);
  ASSERT_TRUE(logo) << message;
  EXPECT_EQ(logo->width(), 2);
  EXPECT_EQ(logo->height(), 1);
}

// No link below an extension folder is followed, wherever it leads: each
// step of a path is opened from the one before it, so no check can be
// outrun by a link put in place afterwards. Pictures are read the same way;
// the folder itself may be reached through a link.
TEST_F(ScriptPanelTest, NoLinkInsideTheFolderIsFollowed) {
  const fs::path outside = fs::path(dir.str()) / "outside";
  writeText(outside / "secret.txt", "secret");
  writeText(outside / "picture.png", pngBytes(fs::path(dir.str()) / "scratch"));
  writeText(folder() / "notes" / "a.txt", "inside");
  writeText(folder() / "main.js",
            "globalThis.read = function (p) { try { return tarn.extension.read(p); }"
            " catch (e) { return 'ERR ' + e.message; } };");
  fs::create_symlink(outside / "secret.txt", folder() / "link.txt");
  fs::create_directory_symlink(outside, folder() / "linked");
  fs::create_directory_symlink("../..", folder() / "up");
  fs::create_symlink(outside / "picture.png", folder() / "picture.png");
  fs::create_symlink("notes/a.txt", folder() / "near.txt");
  fs::create_directory_symlink("notes", folder() / "alsoNotes");
  // The extension folder itself reached through a link.
  const fs::path alias = fs::path(dir.str()) / "alias";
  fs::create_directory_symlink(folder(), alias);
  ExtensionManifest m = folderManifest();
  m.folder = alias.generic_string() + "/";
  ScriptPanel panel(panelContext, m, limits);
  ASSERT_EQ(panel.stopMessage(), "");

  const std::string refused =
      "ERR tarn.extension.read takes a path inside the extension, without links: ";
  const std::pair<std::string, std::string> rows[] = {
      {"notes/a.txt", "inside"},
      {"notes/../notes/a.txt", "inside"},
      {"near.txt", refused + "near.txt"},
      {"alsoNotes/a.txt", refused + "alsoNotes/a.txt"},
      {"up/dev/demo/notes/a.txt", refused + "up/dev/demo/notes/a.txt"},
      {"link.txt", refused + "link.txt"},
      {"linked/secret.txt", refused + "linked/secret.txt"},
      {"up/outside/secret.txt", refused + "up/outside/secret.txt"},
      {"linked", refused + "linked"},
      {"notes/a.txt/more", "ERR no notes/a.txt/more in the extension"},
  };
  for (const auto& [path, expected] : rows) {
    std::string reply;
    ASSERT_TRUE(panel.callFunction("read", {path}, &reply)) << panel.stopMessage();
    EXPECT_EQ(reply, expected) << path;
  }

  const std::string why = "tarn.extension.read takes a path inside the extension, without links: ";
  std::string message;
  EXPECT_FALSE(panel.loadImage("picture.png", &message));
  EXPECT_EQ(message, why + "picture.png");
  EXPECT_FALSE(panel.loadImage("linked/picture.png", &message));
  EXPECT_EQ(message, why + "linked/picture.png");
}

// A pipe, a socket or a device in an extension folder is refused at once
// with what it is, for text and pictures alike: nothing waits for a writer
// that never comes (the program would hang with the panel) or reads without
// end. A folder reads as empty.
TEST_F(ScriptPanelTest, PipesAndDevicesInTheFolderAreRefusedAtOnce) {
  writeText(folder() / "main.js",
            "globalThis.read = function (p) { try { return tarn.extension.read(p); }"
            " catch (e) { return 'ERR ' + e.message; } };");
  const std::vector<HostileFile> hostile = makeHostileFiles(folder(), "png");
  ScriptPanel panel(panelContext, folderManifest(), limits);
  ASSERT_EQ(panel.stopMessage(), "");

  const std::map<std::string, std::string> expected = {
      {"fifo", "tarn.extension.read reads files only: fifo.png is a pipe"},
      {"socket", "tarn.extension.read reads files only: socket.png is a socket"},
      {"folder", ""},
      {"zero", "tarn.extension.read takes a path inside the extension, without links: zero.png"},
  };
  for (const HostileFile& file : hostile) {
    SCOPED_TRACE(file.kind);
    const std::string name = fs::path(file.path).filename().string();
    const std::string error = expected.at(file.kind);
    std::string reply, message;
    gfx::ImageRef picture;
    const bool prompt = endsWithin(std::chrono::seconds(60), hostile, [&] {
      EXPECT_TRUE(panel.callFunction("read", {name}, &reply)) << panel.stopMessage();
      picture = panel.loadImage(name, &message);
    });
    EXPECT_TRUE(prompt) << "the read waited on " << name;
    EXPECT_EQ(reply, error.empty() ? "" : "ERR " + error);
    EXPECT_FALSE(picture);
    if (!error.empty()) {
      EXPECT_EQ(message, error);
    }
  }
}

TEST_F(ScriptPanelTest, PicturesFailOnceAndPickedFilesLoad) {
  auto panel = folderPanel("globalThis.pick = function () {"
                           "  tarn.ui.chooseFile({}, function (path) {}); };");
  std::string message;
  const std::size_t logged = logLines.size();
  EXPECT_FALSE(panel->loadImage("late.png", &message));
  EXPECT_EQ(message, "no late.png in the extension");
  writeText(folder() / "late.png", pngBytes(fs::path(dir.str()) / "scratch"));
  EXPECT_FALSE(panel->loadImage("late.png", &message));
  EXPECT_EQ(logLines.size(), logged + 1);
  EXPECT_EQ(logLines.back(), "extension com.demo: image no late.png in the extension");
  panel->reload();
  EXPECT_TRUE(panel->loadImage("late.png"));

  const std::string outside = (fs::path(dir.str()) / "scratch" / "picture.png").string();
  EXPECT_FALSE(panel->loadImage(outside, &message));
  EXPECT_EQ(message, "the extension may not read " + outside +
                         " (the \"files\" permission, or a file the user picked)");
  // Once the user picks it in the extension's file dialog, it loads.
  panel->reload();
  testing::RecordingWindow window(quiet.windowSlot());
  window.showsDialogs = true;
  ask(*panel, "pick");
  ASSERT_EQ(window.fileDialogs.size(), 1u); // request 1
  panel->fileChosen(1, outside);
  EXPECT_EQ(panel->pickedFiles(), (std::vector<std::string>{outside}));
  EXPECT_TRUE(panel->loadImage(outside, &message)) << message;
}

TEST_F(ScriptPanelTest, StorageIsWrittenWholeAndReadBack) {
  auto panel = folderPanel(
      "globalThis.put = function () { tarn.storage.set('a', 1);"
      "  tarn.storage.set('b', {c: [true]}); };"
      "globalThis.get = function () { return JSON.stringify(tarn.storage.get('b', 'none')); };"
      "globalThis.put2 = function () { try { tarn.storage.set('z', 2); }"
      "  catch (e) { return e.message; } };");
  ask(*panel, "put");
  const fs::path file = panel->storagePath();
  EXPECT_EQ(file, fs::path(dir.str() +
                           "/data/Tarn Works/Tarn Orrery Lite/extensions/com.demo@unsigned.json"));
  EXPECT_EQ(readText(file), "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": [\n      true\n    ]\n  }\n}");

  // A storage file holding an array: no values and a type error on set.
  writeText(file, "[1, 2]");
  panel->reload();
  EXPECT_EQ(ask(*panel, "get"), "\"none\"");
  EXPECT_EQ(ask(*panel, "put2").rfind("[json.exception.type_error.", 0), 0u);

  // A write that cannot happen (a folder stands where the file goes) is
  // reported, and the value stays in memory.
  fs::remove(file);
  fs::create_directories(file / "inside");
  panel->reload();
  const std::string refused = ask(*panel, "put2");
  EXPECT_EQ(refused.rfind("couldn't write the storage file ", 0), 0u) << refused;
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(panel->storage()["z"], 2);
}

// Storage belongs to the key that signed the package: after the extension
// is uninstalled, a package of the same id signed by anyone else starts
// with empty storage and never sees what the first publisher stored, which
// is there again when that publisher's package returns. A file written
// before storage was kept per publisher goes to the first package that
// opens it, and from then on to that publisher alone.
TEST_F(ScriptPanelTest, StorageStaysWithThePublisherThatWroteIt) {
  const std::map<std::string, std::string> files = {
      {"manifest.json", R"({"id":"com.pkg","name":"Pkg"})"},
      {"main.js", "globalThis.get = function () { return tarn.storage.get('token', 'none'); };"
                  "globalThis.put = function (v) { tarn.storage.set('token', v); };"}};
  const fs::path genuine = fs::path(dir.str()) / "genuine.tarnx";
  const fs::path other = fs::path(dir.str()) / "other.tarnx";
  writeText(genuine, signedPackage(files)); // each with a key of its own
  writeText(other, signedPackage(files));
  writeText(folder() / "main.js", files.at("main.js"));

  const fs::path storage = fs::path(dir.str()) / "data/Tarn Works/Tarn Orrery Lite/extensions";
  const fs::path earlier = storage / "com.pkg.json";
  writeText(earlier, R"({"token": "from before"})");
  fs::permissions(earlier, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);

  struct Row {
    const char* what;
    const fs::path* package; // null: an unsigned folder of the same id
    std::string found;
    std::string put; // empty: nothing stored
  };
  const Row rows[] = {
      {"the first to open takes the earlier file", &genuine, "from before", ""},
      {"another key starts empty", &other, "none", "other's"},
      {"the first publisher finds its own again", &genuine, "from before", ""},
      {"and the other its own", &other, "other's", ""},
      {"an unsigned folder of the id starts empty", nullptr, "none", "unsigned"},
      {"and leaves the signed ones alone", &genuine, "from before", ""},
  };
  std::set<fs::path> paths;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ExtensionManifest m = folderManifest("com.pkg");
    if (row.package) {
      std::string message;
      ASSERT_TRUE(loadExtensionPackage(row.package->generic_string(), m, message)) << message;
    }
    ScriptPanel panel(panelContext, m, limits);
    ASSERT_EQ(panel.stopMessage(), "");
    EXPECT_EQ(ask(panel, "get"), row.found);
    if (!row.put.empty()) ask(panel, "put", {row.put});
    EXPECT_EQ(fs::path(panel.storagePath()).parent_path(), storage);
    paths.insert(panel.storagePath());
  }
  EXPECT_FALSE(fs::exists(earlier));
  // One file for each publisher and one for the unsigned, each the user's
  // alone: the earlier file too, though nothing was stored in it since.
  std::set<fs::path> stored;
  for (const fs::directory_entry& entry : fs::directory_iterator(storage)) {
    stored.insert(entry.path());
    EXPECT_EQ(entry.status().permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
  }
  EXPECT_EQ(stored, paths);
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_TRUE(stored.count(storage / "com.pkg@unsigned.json"));
}

// A storage file the program could not have written (cut short, 200,000
// levels deep, a 40 KB file 20,000 levels deep, larger than any storage)
// reads as empty with a log line, and the next set replaces it with a small
// file of the user's alone: nothing is written back recursively (a crash) or
// indented level by level (the 40 KB file would have become 800 MB).
TEST_F(ScriptPanelTest, DamagedStorageReadsAsEmptyAndIsReplacedSmall) {
  auto panel = folderPanel(
      "globalThis.get = function () { return JSON.stringify(tarn.storage.get('a', 'none')); };"
      "globalThis.put = function () { tarn.storage.set('b', [1, {c: 2}]); };");
  const fs::path file = panel->storagePath();
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"cut", "{\n  \"a\": [\n    1,"},
      {"deep", "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}"},
      {"40 KB", std::string(20000, '[') + std::string(20000, ']')},
      {"too large", "{\"a\":\"" + std::string(kMaxStorageBytes, 'x') + "\"}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeText(file, row.text);
    panel->reload();
    const std::size_t logged = logLines.size();
    EXPECT_EQ(ask(*panel, "get"), "\"none\"");
    ASSERT_EQ(logLines.size(), logged + 1);
    EXPECT_NE(logLines.back().find("storage file"), std::string::npos) << logLines.back();
    ask(*panel, "put");
    EXPECT_EQ(readText(file), "{\n  \"b\": [\n    1,\n    {\n      \"c\": 2\n    }\n  ]\n}");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// What a script stores is bounded too: a value nested past what the file may
// hold, or one that would make the file larger than its bound, is refused
// with a message and changes neither the file nor the values kept.
TEST_F(ScriptPanelTest, StorageRefusesValuesTooDeepOrTooLarge) {
  auto panel = folderPanel(
      "function tryTo(f) { try { f(); return 'stored'; } catch (e) { return e.message; } }"
      "globalThis.small = function () { return tryTo(function () { tarn.storage.set('a', 1); }); };"
      "globalThis.deep = function () { return tryTo(function () {"
      "  tarn.storage.set('d', JSON.parse('['.repeat(300) + ']'.repeat(300))); }); };"
      "globalThis.deepText = function () { return tryTo(function () {"
      "  tarn.storage.set('d', '['.repeat(200000)); }); };"
      // 25,000 numbers 200 levels down: 200 KB as a script gives it, over
      // 10 MB indented in the file.
      "globalThis.wide = function () { var v = []; for (var i = 0; i < 25000; ++i) v.push(i % 10);"
      "  for (var k = 0; k < 200; ++k) v = [v];"
      "  return tryTo(function () { tarn.storage.set('w', v); }); };"
      "globalThis.get = function () { return JSON.stringify([tarn.storage.get('d', 'none'),"
      "  tarn.storage.get('w', 'none')]); };");
  EXPECT_EQ(ask(*panel, "small"), "stored");
  // The first set made the storage folder: the user's alone.
  const fs::path file = panel->storagePath();
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string before = readText(file);
  EXPECT_NE(ask(*panel, "deep").find("nest too deeply"), std::string::npos);
  // A text value is no nesting at all.
  EXPECT_EQ(ask(*panel, "deepText"), "stored");
  ASSERT_EQ(ask(*panel, "small"), "stored");
  const std::string withText = readText(file);
  EXPECT_NE(ask(*panel, "wide").find("would grow past"), std::string::npos);
  EXPECT_EQ(readText(file), withText);
  EXPECT_GT(withText.size(), before.size());
  EXPECT_EQ(ask(*panel, "get"), "[\"" + std::string(200000, '[') + "\",\"none\"]");
}

} // namespace
} // namespace script_panel_test
} // namespace tarn::app::testing
