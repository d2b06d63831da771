// Extension panels over the whole state, where what they check is how the
// state wires its parts together: a file dialog's answer reaching the panel
// that asked through the state's dialog routing, and the events a panel
// sends when the state saves the project or closes a composition.
#include "app/extensions/panel_fixture.h"
#include "app/recording_window.h"
#include "scoped_env.h"
#include "state_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app::testing {
namespace script_panel_state_test {
namespace {

class ScriptPanelStateTest : public StateTest {
protected:
  ScriptPanelStateTest() { comp = addComp("Main"); }

  std::filesystem::path folder(const std::string& id) const {
    return std::filesystem::path(dir.str()) / "dev" / id;
  }

  // A panel over the state, on an extension folder whose main script is `text`.
  std::unique_ptr<ScriptPanel> folderPanel(const std::string& text,
                                           const std::string& id = "com.demo") {
    writeText(folder(id) / "main.js", text);
    ExtensionManifest m;
    m.id = id;
    m.name = "Demo";
    m.folder = folder(id).generic_string() + "/";
    return std::make_unique<ScriptPanel>(*state, m, ScriptLimits{.callSeconds = 2});
  }

  static std::string ask(ScriptPanel& panel, const std::string& function,
                         const std::vector<std::string>& args = {}) {
    std::string reply;
    EXPECT_TRUE(panel.callFunction(function, args, &reply)) << panel.stopMessage();
    return reply;
  }

  core::ObjectId comp = 0;
  tarn::testing::ScopedEnv data{"LOCALAPPDATA", dir.str() + "/data"};
};

TEST_F(ScriptPanelStateTest, AFileAnswerReachesOnlyThePanelAndCallbackThatAsked) {
  const std::string script =
      "var picked = [];"
      "globalThis.pick = function (tag) { tarn.ui.chooseFile({filters: [['Text', 'txt'], 'skip'],"
      "  save: tag === 'save', name: tag}, function (p) { picked.push(tag + ' ' + p); }); };"
      "globalThis.got = function () { return picked.join('|'); };";
  auto a = folderPanel(script, "com.a");
  auto b = folderPanel(script, "com.b");
  // As the window does: every answer is offered to each panel there is.
  struct Window final : RecordingWindow {
    Window(AppState& state, std::unique_ptr<ScriptPanel>& a, std::unique_ptr<ScriptPanel>& b)
        : RecordingWindow(state), panels{&a, &b} {}
    void extensionFileChosen(int request, const std::string& path) override {
      for (std::unique_ptr<ScriptPanel>* panel : panels)
        if (*panel) (*panel)->fileChosen(request, path);
    }
    std::unique_ptr<ScriptPanel>* panels[2];
  } window(*state, a, b);
  window.showsDialogs = true;
  const auto pick = [](ScriptPanel& panel, const std::string& tag) {
    ASSERT_TRUE(panel.callFunction("pick", {tag})) << panel.stopMessage();
  };
  pick(*a, "first");  // request 1
  pick(*b, "save");   // request 2
  pick(*a, "second"); // request 3 replaces 1
  std::vector<std::string> asked;
  for (const RecordingWindow::FileDialog& d : window.fileDialogs) {
    EXPECT_EQ(d.kind, 13) << "the kind whose answers reach extensionFileChosen";
    asked.push_back((d.save ? "save " : "open ") + d.name + " " + std::to_string(d.filters.size()));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"open first 1", "save save 1", "open second 1"}));

  state->onDialogResult(13, "/x/for-b.txt", 2);
  state->onDialogResult(13, "/x/stale.txt", 1);
  state->onDialogResult(13, "/x/for-a.txt", 3);
  state->onDialogResult(13, "/x/again.txt", 3); // answered already
  EXPECT_EQ(ask(*a, "got"), "second /x/for-a.txt");
  EXPECT_EQ(ask(*b, "got"), "save /x/for-b.txt");
  EXPECT_EQ(a->pickedFiles(), (std::vector<std::string>{"/x/for-a.txt"}));
  EXPECT_EQ(b->pickedFiles(), (std::vector<std::string>{"/x/for-b.txt"}));

  // The answer of a closed panel's dialog goes nowhere.
  pick(*b, "late"); // request 4
  b.reset();
  state->onDialogResult(13, "/x/late.txt", 4);
  EXPECT_EQ(ask(*a, "got"), "second /x/for-a.txt");
}

TEST_F(ScriptPanelStateTest, FirstFrameAndLaterChangesSendTheirEvents) {
  const core::ObjectId layer = addLayer("Solid");
  state->selecting().selectLayer(layer, false, false);
  auto panel = folderPanel(
      "var got = [];"
      "['compChanged','selectionChanged','projectChanged','timeChanged','projectOpened',"
      " 'projectSaved','themeChanged'].forEach(function (n) {"
      "  tarn.on(n, function (a) { got.push(n + ' ' + JSON.stringify(a)); }); });"
      "globalThis.heard = function () { var h = got.join('|'); got = []; return h; };");
  panel->tickTimers();
  EXPECT_EQ(ask(*panel, "heard"), "compChanged " + std::to_string(comp) + "|selectionChanged [" +
                                      std::to_string(layer) +
                                      "]|projectChanged undefined|timeChanged 0");
  panel->tickTimers();
  EXPECT_EQ(ask(*panel, "heard"), "");

  // A drag in another panel: one projectChanged after the release.
  state->doc().beginUndoGroup("Drag");
  state->doc().renameLayer(comp, layer, "Moved");
  panel->tickTimers();
  EXPECT_EQ(ask(*panel, "heard"), "");
  state->doc().endUndoGroup();
  panel->tickTimers();
  EXPECT_EQ(ask(*panel, "heard"), "projectChanged undefined");

  state->selecting().clearLayerSelection();
  panel->tickTimers();
  EXPECT_EQ(ask(*panel, "heard"), "selectionChanged []");

  // The first save gives the project a path; a later one saves under it.
  const std::string path = dir.str() + "/p.tarn";
  ASSERT_TRUE(state->saveAs(path));
  panel->tickTimers();
  EXPECT_EQ(ask(*panel, "heard"), "projectOpened \"" + path + "\"");
  state->doc().renameLayer(comp, layer, "Again");
  ASSERT_TRUE(state->saveAs(path));
  panel->tickTimers();
  EXPECT_EQ(ask(*panel, "heard"), "projectChanged undefined|projectSaved \"" + path + "\"");

  state->navigation().setOpenedComps({comp});
  state->layerEdits().closeComp(comp);
  panel->tickTimers();
  EXPECT_EQ(ask(*panel, "heard").rfind("compChanged null", 0), 0u);
}

} // namespace
} // namespace script_panel_state_test
} // namespace tarn::app::testing
