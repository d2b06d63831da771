// Saving a project writes its library thumbnail: the active composition at
// the playhead, fitted into 400 × 225, as a PNG where the start page looks.
#include "app/state/library_operations.h"
#include "app/state/library_store.h"
#include "gpu/context.h"
#include "library_env.h"
#include "media/image.h"
#include "state_fixture.h"

#include <filesystem>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

class ThumbnailSaveTest : public LibraryTest {};

TEST_F(ThumbnailSaveTest, SavingWritesTheCompositionAsTheProjectsPicture) {
  effects::installCatalogue();
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  ASSERT_NE(context, nullptr);
  LibraryStore store;
  AppStateServices services;
  services.noSound = true;
  services.store = &store;
  AppState state(std::move(services));
  StartUp withGpu{.gpu = context.get()};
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

  media::VideoFrame picture;
  ASSERT_TRUE(media::loadImage(thumbnailPath(state.file().path()), picture));
  EXPECT_EQ(picture.width, 400); // 800 × 200 fitted into 400 × 225
  EXPECT_EQ(picture.height, 100);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = &picture.pixels8[(std::size_t(y) * 400 + std::size_t(x)) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The red solid in the middle over the blue background at the sides.
  EXPECT_EQ(at(200, 50), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(10, 50), (std::vector<int>{0, 0, 255, 255}));
  // Nothing is left beside it.
  int files = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(thumbnailPath(state.file().path())).parent_path()))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

} // namespace
} // namespace tarn::app::testing
