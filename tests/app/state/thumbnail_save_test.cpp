// Saving a project writes its library thumbnail: the active composition at
// the playhead, fitted into 400 × 225, as a PNG where the start page looks.
#include "app/state/library_operations.h"
#include "app/state/library_store.h"
#include "gpu/context.h"
#include "held_reader.h"
#include "library_env.h"
#include "media/image.h"
#include "state_fixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the library fixture but a suite name of its own.
class ThumbnailSaveTest : public LibraryTest {};

TEST_F(ThumbnailSaveTest, SavingWritesTheCompositionAsTheProjectsPicture) {
  effects::installCatalogue();
  // Static, so the context is made once and outlives the state that draws with it.
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  ASSERT_NE(context, nullptr);
  // Declared before the state, which is given a pointer to it and must be destroyed first.
  LibraryStore store;
  AppStateServices services;
  services.noSound = true;
  services.store = &store;
  AppState state(std::move(services));
  StartUp withGpu{.gpu = context.get()};
  // The lend has to be held in a variable: as a temporary it would end at once and the state would
  // lose the GPU context before saving.
  const Lend<StartUp> lent = state.lend(withGpu);
  state.resetToMainComp();
  const core::ObjectId comp =
      state.doc().createComp("Wide", 800, 200, core::Rational{25, 1}, core::kTicksPerSecond,
                             core::Color{0, 0, 1, 1}, 0, false);
  state.navigation().setActiveComp(comp);
  state.doc().addSolid(comp, "Red", {1, 0, 0, 1}, {400, 200}, 0);
  state.file().aimAt(projects() + "Film/Film.tarn");
  fs::create_directories(projects() + "Film");
  ASSERT_TRUE(state.save());
  // save does not wait for the picture, so without this the file might not be there yet when it is
  // loaded.
  state.flushThumbnail();

  media::VideoFrame picture;
  ASSERT_TRUE(media::loadImage(thumbnailPath(state.file().path()), picture));
  // The scale is the smaller of 400 / 800 and 225 / 200, which is 0.5, so the height becomes 100
  // and not 225.
  EXPECT_EQ(picture.width, 400); // 800 × 200 fitted into 400 × 225
  EXPECT_EQ(picture.height, 100);
  const auto at = [&](int x, int y) {
    // Four bytes a pixel, in rows of 400. The row length is written out here and holds only for
    // the width checked above.
    const std::uint8_t* p = &picture.pixels8[(std::size_t(y) * 400 + std::size_t(x)) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The red solid in the middle over the blue background at the sides.
  EXPECT_EQ(at(200, 50), (std::vector<int>{255, 0, 0, 255}));
  // The 400 wide solid covers 200 to 600 of the 800, which is 100 to 300 in the picture: x = 200
  // is on it and x = 10 is not.
  EXPECT_EQ(at(10, 50), (std::vector<int>{0, 0, 255, 255}));
  // Nothing is left beside it.
  int files = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(thumbnailPath(state.file().path())).parent_path()))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

// The thread that writes the picture cannot reach the log itself: what it
// could not write reaches the log through the state's frame tick.
TEST_F(ThumbnailSaveTest, AThumbnailThatCannotBeWrittenIsLoggedByTheTick) {
  effects::installCatalogue();
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  ASSERT_NE(context, nullptr);
  // Filled through a reference by the state's log function, so it is declared before the state and
  // outlives it.
  std::vector<std::string> lines;
  LibraryStore store;
  AppStateServices services;
  services.noSound = true;
  services.store = &store;
  services.logLine = [&lines](std::string_view line) { lines.emplace_back(line); };
  AppState state(std::move(services));
  StartUp withGpu{.gpu = context.get()};
  const Lend<StartUp> lent = state.lend(withGpu);
  state.resetToMainComp();
  state.navigation().setActiveComp(state.doc().createComp(
      "Film", 64, 36, core::Rational{25, 1}, core::kTicksPerSecond, {0, 0, 1, 1}, 0, false));
  state.file().aimAt(projects() + "Film/Film.tarn");
  fs::create_directories(projects() + "Film");
  const std::string target = thumbnailPath(state.file().path());
  // The folder is not empty, so it cannot be replaced by a file or removed as an empty folder.
  fs::create_directories(target + "/in the way"); // a folder where the picture goes
  // The save still succeeds: a picture that fails does not fail the project.
  ASSERT_TRUE(state.save());
  const std::string expected = "thumbnail: couldn't write " + target;
  const auto logged = [&] {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(expected, 0) == 0; });
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The failure arrives at no fixed time, so the tick is repeated until the line is there. The 60
  // seconds only bound a run in which it never comes.
  while (!logged() && std::chrono::steady_clock::now() < until) {
    state.tick(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(logged());
}

using tarn::testing::DecodeGate;

TEST_F(ThumbnailSaveTest, ASaveReturnsWhileTheFootageIsStillDecoding) {
  effects::installCatalogue();
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  ASSERT_NE(context, nullptr);
  // Declared before the state, so the gate is still there for a decode running while the state is
  // destroyed.
  DecodeGate gate;
  LibraryStore store;
  AppStateServices services;
  services.noSound = true;
  services.store = &store;
  services.thumbnailVideo = tarn::testing::heldOpener(gate);
  AppState state(std::move(services));
  StartUp withGpu{.gpu = context.get()};
  const Lend<StartUp> lent = state.lend(withGpu);
  state.resetToMainComp();
  const core::ObjectId comp =
      state.doc().createComp("Shot", 64, 64, core::Rational{30, 1}, core::kTicksPerSecond,
                             core::Color{0, 0, 1, 1}, 0, false);
  state.navigation().setActiveComp(comp);
  const std::string clip = dir.str() + "/clip.mp4";
  // Not a real video: the opener lent above supplies the frames, but the path still has to name a
  // file.
  write(clip, "held back by the test's reader");
  const core::FootageData footage = tarn::testing::heldClip(clip);
  const core::ObjectId item = state.doc().importFootage("Clip", footage);
  ASSERT_NE(state.doc().addLayer(comp, item, 0), 0);
  state.file().aimAt(projects() + "Shot/Shot.tarn");
  fs::create_directories(projects() + "Shot");

  ASSERT_TRUE(state.save());
  // The save came back with the decode still held, and the state goes on
  // answering: another edit and another save do not wait either.
  ASSERT_TRUE(gate.waitEntered());
  // Means something only after waitEntered: before the decode had begun, not having finished would
  // prove nothing.
  EXPECT_FALSE(gate.hasFinished());
  state.doc().renameItem(comp, "Shot 2");
  EXPECT_TRUE(state.save());
  EXPECT_FALSE(gate.hasFinished());
  EXPECT_FALSE(fs::exists(thumbnailPath(state.file().path())));

  // Has to come before the flush, which waits for the picture and so for the decode held at the
  // gate.
  gate.release();
  state.flushThumbnail();
  media::VideoFrame picture;
  ASSERT_TRUE(media::loadImage(thumbnailPath(state.file().path()), picture));
  // The scale is the smaller of 400 / 64 and 225 / 64, so a small composition is enlarged until
  // its height fits. The check is fatal because the row length below depends on it.
  ASSERT_EQ(picture.width, 225); // 64 × 64 fitted into 400 × 225
  ASSERT_EQ(picture.height, 225);
  const std::uint8_t* middle = &picture.pixels8[(std::size_t(112) * 225 + 112) * 4];
  // The composition's background is blue, so green here shows that the clip's frame was drawn.
  EXPECT_EQ(std::vector<int>(middle, middle + 4), (std::vector<int>{0, 255, 0, 255}));
}

} // namespace
} // namespace tarn::app::testing
