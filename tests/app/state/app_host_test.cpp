// The application's script host over a real state: each operation reaches
// the state and the project the panels see.
#include "app/recording_window.h"
#include "app/state/app_host.h"
#include "app/state/state_fixture.h"
#include "core/io/project_file.h"
#include "gpu/context.h"
#include "media/image.h"
#include "plugins/ofx/catalogue.h"
#include "plugins/ofx/plugin/standard_probe.h"
#include "plugins/ofx/plugin_info.h"
#include "plugins/ofx/test_bundle.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace tarn::app::testing {
namespace app_host_test {
namespace {

namespace fs = std::filesystem;

// The context is made on the first call and kept in a function-local static, so the tests of one
// run share a single device. The static owns it: callers get a plain pointer that they must not
// delete, and it is null when create() gives nothing.
gpu::Context* hostContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return context.get();
}

// The member initializer builds the host over the base class's state before the constructor body
// adds "Main" at 30 frames per second. Being a member of the derived class, the host is also
// destroyed before the state it was built on.
class AppHostTest : public StateTest {
protected:
  AppHostTest() { comp = addComp("Main", 30, 1); }

  core::ObjectId comp = 0;
  std::unique_ptr<AppHost> host = std::make_unique<AppHost>(*state);
  std::string error;
};

// What one case of the table reaches: a fresh state with "Main" active.
struct Ctx {
  // These references point at the fixture's members as they stand in one pass of the loop below. A
  // Ctx must not outlive its pass, because the next one replaces the state and the host.
  AppState& state;
  AppHost& host;
  std::string& error;
  const tarn::testing::TempDir& dir;
  core::ObjectId comp;
  std::function<core::ObjectId(const std::string&)> addLayer;
  const std::vector<std::string>& logLines;
};

// Each check gets its objects through Ctx rather than through the fixture, so a captureless lambda
// is enough for a case.
struct HostCase {
  const char* what;
  std::function<void(Ctx&)> check;
};

// One table instead of many tests: the loop at the end rebuilds state, composition and host before
// each case, so the order of the cases doesn't matter. SCOPED_TRACE puts the case's text into its
// failures.
TEST_F(AppHostTest, OperationsWorkOnTheState) {
  const HostCase cases[] = {
      {"setTime between two frames goes to the earlier one",
       [](Ctx& t) {
         // A 60th of a second is half a frame at 30 frames per second, so the time asked for is
         // frame 10.5. The expected 10 shows rounding down, and host.time() gives the start of
         // that frame rather than the time passed in.
         t.host.setTime(t.state.time().frameToTime(10) + core::kTicksPerSecond / 60);
         EXPECT_EQ(t.state.playback().frame(), 10);
         EXPECT_EQ(t.host.time(), t.state.time().frameToTime(10));
       }},
      {"setTime before zero goes to frame 0",
       [](Ctx& t) {
         // Starting at frame 5 makes the clamp visible; a fresh state would already be at frame 0.
         t.state.time().setFrame(5);
         t.host.setTime(-1);
         EXPECT_EQ(t.state.playback().frame(), 0);
       }},
      {"save of a project never saved asks for Save As and opens no dialog",
       [](Ctx& t) {
         // The window has to exist before save() is called, so that a dialog opened by it would
         // land in saveDialogs.
         testing::RecordingWindow window(t.state);
         EXPECT_FALSE(t.host.save(t.error));
         EXPECT_EQ(t.error, "the project has no file yet (File \xE2\x96\xB8 Save As\xE2\x80\xA6)");
         EXPECT_TRUE(window.saveDialogs.empty());
       }},
      {"save to a file that cannot be written fails with the reason",
       [](Ctx& t) {
         const std::string path = t.dir.file("taken.tarn");
         std::filesystem::create_directories(path); // a folder in the file's place
         t.state.file().aimAt(path);
         EXPECT_FALSE(t.host.save(t.error));
         // rfind with position 0 is a prefix test. What follows the prefix is the reason for the
         // failure, which the test leaves open.
         EXPECT_EQ(t.error.rfind("Save failed: ", 0), 0u) << t.error;
       }},
      {"save of a project with a file writes it",
       [](Ctx& t) {
         // aimAt() sets the path that save() writes to. The two checks after the save show both of
         // its effects: the file exists, and the current contents count as saved.
         t.state.file().aimAt(t.dir.file("kept.tarn"));
         EXPECT_TRUE(t.host.save(t.error)) << t.error;
         EXPECT_TRUE(std::filesystem::exists(t.state.file().path()));
         EXPECT_FALSE(t.state.hasUnsavedChanges());
       }},
      {"openProject of a missing file names it",
       [](Ctx& t) {
         // Neither the folder nor the file is made, so the refusal must come with the full path in
         // its message.
         const std::string path = t.dir.file("nowhere/Gone.tarn");
         EXPECT_FALSE(t.host.openProject(path, t.error));
         EXPECT_EQ(t.error, "no project at " + path);
       }},
      {"openProject of a damaged file fails with no error of its own",
       [](Ctx& t) {
         const std::string path = t.dir.file("damaged.tarn");
         std::ofstream(path) << "{ not a project";
         EXPECT_FALSE(t.host.openProject(path, t.error));
         // The loop clears the error before each case, so an empty string here means openProject()
         // left it alone. A caller therefore has to go by the return value; the text alone doesn't
         // tell failure from success.
         EXPECT_EQ(t.error, "");
         // A failed open must not take over the path, or the next save would overwrite the damaged
         // file with the project still open.
         EXPECT_NE(t.state.file().path(), path);
       }},
      {"openProject of a good file opens it",
       [](Ctx& t) {
         core::Document other;
         // The composition is made in a document of its own, so the name "Other" can reach the
         // state only through the file.
         other.createComp("Other", 64, 64, {24, 1}, core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
         const std::string path = t.dir.file("other.tarn");
         // An ASSERT inside a lambda returns from that lambda alone: the rest of this case is
         // skipped, and the loop goes on with the next one.
         ASSERT_TRUE(core::saveProject(other.project, path, &t.error)) << t.error;
         EXPECT_TRUE(t.host.openProject(path, t.error)) << t.error;
         EXPECT_EQ(t.host.projectPath(), path);
         EXPECT_EQ(t.state.doc().project.findItem(t.state.navigation().activeComp())->name,
                   "Other");
       }},
      {"importFile of a file already in the project gives its item and no step",
       [](Ctx& t) {
         // The footage record is filled in by hand and clip.mov is never written. importFile() can
         // thus succeed only by finding the path in the project, not by reading the file.
         core::FootageData footage;
         footage.path = t.dir.file("clip.mov");
         footage.width = 64;
         footage.height = 32;
         const core::ObjectId item = t.state.doc().importFootage("clip.mov", footage);
         // Counted after the direct import, so that a step added by importFile() itself would
         // show.
         const std::uint64_t steps = t.state.doc().doneCount();
         EXPECT_EQ(t.host.importFile(footage.path, t.error), item);
         EXPECT_EQ(t.state.doc().doneCount(), steps);
         EXPECT_EQ(t.error, "");
       }},
      {"importFile of what is no media gives the probe's reason",
       [](Ctx& t) {
         const std::string path = t.dir.file("notes.txt");
         std::ofstream(path) << "plain words";
         const std::size_t items = t.state.doc().project.items.size();
         // Item 0 is the failure value. The item count taken before the call shows that no
         // half-made item stays behind.
         EXPECT_EQ(t.host.importFile(path, t.error), 0u);
         EXPECT_FALSE(t.error.empty());
         EXPECT_EQ(t.state.doc().project.items.size(), items);
       }},
      {"exportComp with an unknown format changes nothing",
       [](Ctx& t) {
         // A known format is set first for comparison. The request also holds a valid
         // "audio":false, so exportAudio() staying true shows that no member is applied once the
         // format is refused.
         t.state.renderSettings().setRenderFormat(2);
         EXPECT_FALSE(t.host.exportComp(t.comp, R"({"format":"gif","audio":false})", t.error));
         EXPECT_EQ(t.error, "format is h264, h265, prores, dnxhr, png, mp3 or wav");
         EXPECT_EQ(t.state.renderSettings().renderFormat(), 2);
         EXPECT_TRUE(t.state.renderSettings().exportAudio());
         EXPECT_FALSE(t.state.exports().isRendering());
       }},
      {"exportComp with a member of the wrong type throws and changes nothing",
       [](Ctx& t) {
         t.state.renderSettings().setRenderFormat(2);
         // The format is valid here and only the audio member has the wrong type. Format 2 must
         // survive, so the members have to be read and converted before the first setting is
         // stored.
         EXPECT_ANY_THROW(t.host.exportComp(t.comp, R"({"format":"png","audio":"no"})", t.error));
         // Text that isn't complete JSON throws as well. Callers of exportComp() need a handler
         // besides the check of its return value.
         EXPECT_ANY_THROW(t.host.exportComp(t.comp, "{", t.error));
         EXPECT_EQ(t.state.renderSettings().renderFormat(), 2);
         EXPECT_TRUE(t.state.renderSettings().exportAudio());
       }},
      {"setSelection of an empty list leaves no primary layer",
       [](Ctx& t) {
         const core::ObjectId a = t.addLayer("A"), b = t.addLayer("B");
         // The first id of the list becomes the primary layer, here b, while selection() gives the
         // ids back in layer order whatever order was passed.
         t.host.setSelection({b, a});
         EXPECT_EQ(t.state.selection().selectedLayer(), b);
         EXPECT_EQ(t.host.selection(), (std::vector<core::ObjectId>{a, b})); // layer order
         t.host.setSelection({});
         EXPECT_EQ(t.state.selection().selectedLayer(), 0u);
         EXPECT_TRUE(t.host.selection().empty());
       }},
      {"setActiveComp opens the composition at frame 0 with no selection",
       [](Ctx& t) {
         const core::ObjectId second = t.state.doc().createComp(
             "Second", 100, 100, {25, 1}, core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
         // Frame 7 and a selected layer are set up first, so that both resets done by
         // setActiveComp() can be seen.
         t.state.time().setFrame(7);
         t.state.selection().setSelectedLayer(t.addLayer("Picked"));
         t.host.setActiveComp(second);
         EXPECT_EQ(t.host.activeComp(), second);
         EXPECT_EQ(t.state.playback().frame(), 0);
         EXPECT_EQ(t.state.selection().selectedLayer(), 0u);
       }},
      {"alert logs the text and shows it in the status line",
       [](Ctx& t) {
         t.host.alert("halfway");
         // The log line carries a "script: " prefix that the status line lacks. The log is
         // searched rather than compared as a whole, since other lines may be in it.
         EXPECT_NE(std::find(t.logLines.begin(), t.logLines.end(), "script: halfway"),
                   t.logLines.end());
         EXPECT_EQ(t.state.statusLine().text(), "halfway");
       }},
      {"no AI job runs in this build: captions refuse and nothing is running",
       [](Ctx& t) {
         const core::ObjectId layer = t.addLayer("Voice");
         EXPECT_FALSE(t.host.aiCaptions(t.comp, layer, t.error));
         EXPECT_EQ(t.error, "the captions didn't start");
         EXPECT_EQ(t.host.runningJobs(), "nothing running");
       }},
      {"the vault folders follow their environment variables",
       [](Ctx& t) {
         {
           // This pair has a block of its own so that it ends before the second pair sets the same
           // two variables again.
           tarn::testing::ScopedEnv looks("TARN_GRADE_VAULT_DIR", t.dir.file("looks"));
           tarn::testing::ScopedEnv sets("TARN_LAYER_VAULT_DIR", t.dir.file("sets"));
           EXPECT_EQ(t.host.looksFolder(), t.dir.file("looks"));
           EXPECT_EQ(t.host.layerSetsFolder(), t.dir.file("sets"));
         }
         // With no value for the variables, both folders fall back to names below the product
         // folder.
         tarn::testing::ScopedEnv looks("TARN_GRADE_VAULT_DIR", std::nullopt);
         tarn::testing::ScopedEnv sets("TARN_LAYER_VAULT_DIR", std::nullopt);
         EXPECT_EQ(t.host.looksFolder(), t.state.productDir() + "Grade Vault");
         EXPECT_EQ(t.host.layerSetsFolder(), t.state.productDir() + "Layer Vault");
       }},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a state of its own.
    host.reset();
    // The old host has to be gone before this assignment destroys the state it was built on.
    state = makeState();
    comp = addComp("Main", 30, 1);
    host = std::make_unique<AppHost>(*state);
    // Cases that expect an empty error depend on this, since the string is shared by all passes.
    error.clear();
    // The temporary folder is shared by the whole table, so the cases use different file names.
    // The lambda calls the fixture's addLayer(), which works on the state just made.
    Ctx ctx{*state,  *host, error,
            dir,     comp,  [this](const std::string& name) { return addLayer(name); },
            logLines};
    c.check(ctx);
  }
}

// Rounding is to the nearest percent: 0.456 gives 46 and 0.995 gives 100, so a job can read 100%
// shortly before its end. Progress below zero is shown as 0%, and jobs are joined with a comma in
// the order given.
TEST(AppHostText, RunningJobsAreLabelledWithRoundedPercentages) {
  const struct {
    std::vector<std::pair<std::string, double>> jobs;
    const char* text;
  } cases[] = {
      {{}, "nothing running"},
      {{{"AI Captions", 0.456}, {"Auto Cut", 0.1}}, "AI Captions 46%, Auto Cut 10%"},
      {{{"AI Mask tracking", 0.995}}, "AI Mask tracking 100%"},
      {{{"AI Mask", -3.0}}, "AI Mask 0%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runningJobsText(c.jobs), c.text);
}

// One tick before a full second still belongs to frame 29, and -1 tick belongs to frame -1, where
// plain integer division would give 0. At 30000/1001 a second holds about 29.97 frames, so its end
// lies in frame 29.
TEST(AppHostText, FrameContainingRoundsTowardMinusInfinity) {
  const core::Time second = core::kTicksPerSecond;
  EXPECT_EQ(frameContaining(second, 30, 1), 30);
  EXPECT_EQ(frameContaining(second - 1, 30, 1), 29);
  EXPECT_EQ(frameContaining(-1, 30, 1), -1);
  EXPECT_EQ(frameContaining(second, 30000, 1001), 29);
  // Far beyond any composition: no overflow on the way.
  EXPECT_GT(frameContaining(INT64_MAX / 2, 240, 1), 0);
}

// Adds a GPU to the state for tests that draw. The lent handle is declared after the StartUp it
// refers to and is therefore released first.
class AppHostRender : public AppHostTest {
protected:
  AppHostRender() { lent = state->lend(startUp); }
  ~AppHostRender() override {
    // A test may end with its export still running. The destructor body runs before any member is
    // destroyed, so the render is polled to its end while the state and the GPU are there; the
    // bound keeps a stuck render from blocking the run.
    for (int i = 0; i < 20000 && state->exports().isRendering(); ++i)
      state->exports().pollRender();
  }

  StartUp startUp{.gpu = hostContext()};
  Lend<StartUp> lent;
};

TEST_F(AppHostRender, RenderFrameWritesAPngAtTheCompositionsSize) {
  const core::ObjectId small = state->doc().createComp(
      "Small", 160, 90, {30, 1}, core::kTicksPerSecond, {0, 0, 1, 1}, 0, false);
  // The test doesn't make the folders in between itself; renderFrame() has to cope with a path
  // this deep.
  const std::string path = dir.file("frames/deep/one.png");
  ASSERT_TRUE(host->renderFrame(small, 0, path, error)) << error;
  media::VideoFrame read;
  ASSERT_TRUE(media::loadImage(path, read, &error)) << error;
  EXPECT_EQ(read.width, 160);
  EXPECT_EQ(read.height, 90);
  ASSERT_GE(read.pixels8.size(), 4u);
  // Pixels are stored as red, green, blue, alpha, so index 2 of the first pixel is blue and index
  // 0 is red. The limits leave room for small colour differences.
  EXPECT_GT(read.pixels8[2], 200); // the composition's blue background
  EXPECT_LT(read.pixels8[0], 50);
  // The renderer is kept for the next render.
  const render::Renderer* renderer = state->engines().madeScriptRenderer();
  ASSERT_TRUE(host->renderFrame(small, 0, dir.file("two.png"), error)) << error;
  EXPECT_EQ(state->engines().madeScriptRenderer(), renderer);

  // No composition has this id. The refusal must be a false return with a message, even though a
  // renderer already exists.
  EXPECT_FALSE(host->renderFrame(9999, 0, dir.file("none.png"), error));
  EXPECT_EQ(error, "rendering isn't available");
}

TEST_F(AppHostRender, ExportAsPngWithoutSoundKeepsTheSettingsAndStartsARender) {
  addLayer("Red", 0, 1);
  // Sound is turned on first, so that the false checked below can only come from the request.
  state->renderSettings().setExportAudio(true);
  const std::string folder = dir.file("renders");
  ASSERT_TRUE(host->exportComp(
      comp, R"({"format":"png","audio":false,"folder":")" + folder + R"(","name":"shot"})", error))
      << error;
  EXPECT_TRUE(state->exports().isRendering());
  // PNG is the fifth name in the list h264, h265, prores, dnxhr, png, which makes it 4 when
  // counting from 0.
  EXPECT_EQ(state->renderSettings().renderFormat(), 4);
  EXPECT_FALSE(state->renderSettings().exportAudio());
  EXPECT_EQ(state->renderSettings().renderFolder(), folder);
  EXPECT_EQ(state->renderSettings().renderName(), "shot");

  // The empty request names no setting that could be refused, so the message is about the render
  // started above. The fixture's destructor waits for that render.
  EXPECT_FALSE(host->exportComp(comp, "{}", error));
  EXPECT_EQ(error, "a render is running");
}

// The red channel and whether the pixel is red, of a picture written as PNG.
std::array<int, 3> pngPixel(const std::string& path, int x, int y) {
  media::VideoFrame read;
  std::string error;
  // A picture that can't be read, or is too small, gives {-1, 0, 0}, since the remaining elements
  // are zero-filled. The check for bright red then fails.
  if (!media::loadImage(path, read, &error) || x >= read.width || y >= read.height) return {-1};
  // Four channels per pixel, row by row: in a picture 32 wide, x 2 and y 9 give (9 * 32 + 2) * 4 =
  // 1160.
  const std::size_t at = (std::size_t(y) * std::size_t(read.width) + std::size_t(x)) * 4;
  if (!read.pixels8.empty()) return {read.pixels8[at], read.pixels8[at + 1], read.pixels8[at + 2]};
  // Dropping the low byte brings 16-bit channels to the 0 to 255 scale, so one set of limits
  // serves both depths.
  return {read.pixels16[at] >> 8, read.pixels16[at + 1] >> 8, read.pixels16[at + 2] >> 8};
}

// Frame 0's picture: the bar at the left (x 0 to 7), nothing where the later
// frames have it.
void expectFrameZero(const std::string& path, const std::string& name) {
  // Both columns lie inside the bar and clear of its edges; row 9 is the middle of the 18 rows.
  for (const int x : {2, 6}) {
    const std::array<int, 3> p = pngPixel(path, x, 9);
    EXPECT_GT(p[0], 230) << name << " x " << x;
    EXPECT_LT(p[1], 25) << name << " x " << x;
  }
  // These are the bar's centres at frames 10 and 30. Red here would mean that the frame was drawn
  // at its own time.
  for (const int x : {12, 28})
    EXPECT_LT(pngPixel(path, x, 9)[0], 25) << name << " x " << x;
}

// A script's frames and an export, each drawn once, through an OpenFX
// plug-in whose identity answer holds frame 0 over a moving bar: frames 10
// and 30 show frame 0, the first time they are drawn.
TEST_F(AppHostRender, FramesThroughAPluginHoldingFrameZeroShowFrameZero) {
  const std::string binary = ofx::testing::makeStandardBundle(dir.path() / "plug-ins");
  std::vector<ofx::PluginInfo> records = ofx::describeBinary(binary, &error);
  // Checked before indexing, since a binary that couldn't be described gives too few records.
  ASSERT_GT(records.size(), std::size_t(ofx::testing::kHoldFirst)) << error;
  ofx::PluginInfo hold = records[ofx::testing::kHoldFirst];
  ASSERT_TRUE(hold.usable()) << hold.error;
  // Installed before the effect that names it by id is added below.
  ofx::install({hold});

  core::Document& doc = state->doc();
  const core::ObjectId held =
      doc.createComp("Held", 32, 18, {25, 1}, 2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const core::ObjectId bar = doc.addSolid(held, "Bar", {1, 0, 0, 1}, {8, 18}, 0);
  const core::PropertyRef position{held, bar, 0, "transform.position"};
  ASSERT_TRUE(doc.setKeyframe(position, 0, core::Value(core::Vec2{4, 9})));
  // 6/5 s is 30 frames at 25 per second. The centre moves from x 4 to x 28, so a third of the way,
  // at frame 10, it is at 12.
  ASSERT_TRUE(doc.setKeyframe(position, core::kTicksPerSecond * 6 / 5,
                              core::Value(core::Vec2{28, 9}))); // x = 28 at frame 30
  const core::ObjectId adjustment = doc.addAdjustmentLayer(held, "Hold", 0);
  ASSERT_NE(doc.addEffect(held, adjustment, ofx::effectId(hold.id)), 0u);

  for (const int frame : {0, 10, 30}) {
    const std::string path = dir.file("script/" + std::to_string(frame) + ".png");
    // Multiplying before dividing keeps the time exact as far as ticks allow: frame 10 is at 0.4
    // s.
    ASSERT_TRUE(host->renderFrame(held, core::kTicksPerSecond * frame / 25, path, error)) << error;
    expectFrameZero(path, "script frame " + std::to_string(frame));
  }

  const std::string folder = dir.file("export");
  ASSERT_TRUE(host->exportComp(
      held, R"({"format":"png","audio":false,"folder":")" + folder + R"(","name":"held"})", error))
      << error;
  // The export runs on its own thread; the bound only guards against a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (state->exports().isRendering() && std::chrono::steady_clock::now() < until) {
    state->exports().pollRender();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Tells a render that ran out of time apart from one that wrote wrong pictures.
  ASSERT_FALSE(state->exports().isRendering());
  for (const int frame : {0, 10, 30}) {
    char suffix[16];
    // Frame 10 gives "_00010.png": ten characters and the final zero, which fit the 16 bytes.
    std::snprintf(suffix, sizeof suffix, "_%05d.png", frame);
    std::string found;
    // Searching by suffix through all subfolders keeps the test independent of how the export
    // arranges its folder.
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().filename().string().ends_with(suffix)) found = e.path().string();
    ASSERT_FALSE(found.empty()) << "no exported frame " << frame;
    expectFrameZero(found, "exported frame " + std::to_string(frame));
  }
}

} // namespace
} // namespace app_host_test
} // namespace tarn::app::testing
