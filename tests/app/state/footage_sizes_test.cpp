// Projects saved while stills and clips were described at the size their
// files lay them out: a phone's photo stored on its side with an EXIF
// orientation, an anamorphic clip squeezed. Opened now, each picture fills
// the box it is shown in, centred where it was.
#include "app/state/app_host.h"
#include "app/state/state_fixture.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "gpu/context.h"
#include "media/camera_stills.h"
#include "media/ff_clip.h"
#include "media/image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tarn::app::testing {
namespace footage_sizes_test {
namespace {

gpu::Context* renderContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return context.get();
}

constexpr core::Color kBlue{0, 0, 1, 1};

class FootageSizesTest : public StateTest {
protected:
  FootageSizesTest() { lent = state->lend(startUp); }

  // The composition's first frame as the script host renders it.
  media::VideoFrame render(core::ObjectId comp, const char* name) {
    const std::string path = dir.file(name);
    std::string error;
    EXPECT_TRUE(host->renderFrame(comp, 0, path, error)) << error;
    media::VideoFrame picture;
    EXPECT_TRUE(media::loadImage(path, picture, &error)) << error;
    return picture;
  }

  StartUp startUp{.gpu = renderContext()};
  Lend<StartUp> lent;
  std::unique_ptr<AppHost> host = std::make_unique<AppHost>(*state);
};

// Grey (the picture) or blue (the background) at (x, y).
bool showsPicture(const media::VideoFrame& f, int x, int y) {
  const std::uint8_t* p = &f.pixels8[(static_cast<std::size_t>(y) * f.width + x) * 4];
  return std::abs(p[0] - p[2]) < 40;
}

TEST_F(FootageSizesTest, OlderProjectsShowTurnedAndStretchedPicturesInPlace) {
  // A light grey photo stored 64 × 32, shown 32 × 64 as a phone held
  // upright records it.
  const std::string photo = dir.file("phone.jpg");
  std::ofstream(photo, std::ios::binary) << media::testing::withSegments(
      media::testing::greyJpeg(64, 32, std::vector<std::uint8_t>(64 * 32, 200)),
      media::testing::exifSegment(6, true));
  // 64 × 48 pixels, each twice as wide as tall: shown 128 × 48.
  media::testing::ClipRecipe recipe;
  recipe.path = dir.file("anamorphic.mov");
  recipe.videoCodec = "mpeg2video";
  recipe.width = 64;
  recipe.height = 48;
  recipe.frames = 3;
  recipe.sampleAspect = {2, 1};
  std::string why;
  ASSERT_TRUE(media::testing::makeClip(recipe, &why)) << why;

  // The project as earlier versions wrote it: each item at its stored
  // size, each layer's anchor point at the centre of that size.
  core::Document old;
  const core::ObjectId photoComp = old.createComp("Photo", 128, 128, core::Rational{30, 1},
                                                  core::kTicksPerSecond, kBlue, 0, false);
  const core::ObjectId clipComp = old.createComp("Clip", 192, 128, core::Rational{30, 1},
                                                 core::kTicksPerSecond, kBlue, 0, false);
  const core::ObjectId photoItem = old.importFootage("phone.jpg", photo, 64, 32);
  core::FootageData clip;
  clip.path = recipe.path;
  clip.width = 64;
  clip.height = 48;
  clip.video = true;
  clip.duration = core::kTicksPerSecond / 10;
  const core::ObjectId clipItem = old.importFootage("anamorphic.mov", clip);
  const core::ObjectId photoLayer = old.addLayer(photoComp, photoItem, 0);
  const core::ObjectId clipLayer = old.addLayer(clipComp, clipItem, 0);
  const std::string project = dir.file("old.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(old.project, project, &error)) << error;

  state->dialogs().setProjectClosed(true);
  state->openPath(project, "");
  const core::Project& opened = state->doc().project;
  ASSERT_NE(opened.findItem(photoItem), nullptr);
  struct Shown {
    const char* what;
    core::ObjectId comp, layer, item;
    int width, height;
  };
  for (const Shown& s : {Shown{"photo", photoComp, photoLayer, photoItem, 32, 64},
                         Shown{"clip", clipComp, clipLayer, clipItem, 128, 48}}) {
    SCOPED_TRACE(s.what);
    const core::FootageData* f = opened.findItem(s.item)->footage();
    EXPECT_EQ(f->width, s.width);
    EXPECT_EQ(f->height, s.height);
    const core::Property* anchor =
        opened.findProperty({s.comp, s.layer, 0, "transform.anchorPoint"});
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(std::get<core::Vec2>(anchor->value), (core::Vec2{s.width / 2.0, s.height / 2.0}));
  }
  // A correction of what was read: nothing to undo, nothing unsaved.
  EXPECT_TRUE(state->doc().history().empty());
  EXPECT_FALSE(state->hasUnsavedChanges());

  struct Point {
    int x, y;
    bool picture;
  };
  // The photo: 32 × 64 around the centre, x 48 … 80 and y 32 … 96. Its old
  // 64 × 32 box put it at x 32 … 96 and y 48 … 80.
  const media::VideoFrame photoFrame = render(photoComp, "photo.png");
  ASSERT_EQ(photoFrame.width, 128);
  for (const Point& p : {Point{64, 64, true}, Point{72, 36, true}, Point{52, 92, true},
                         Point{40, 64, false}, Point{88, 64, false}, Point{64, 28, false}}) {
    EXPECT_EQ(showsPicture(photoFrame, p.x, p.y), p.picture) << p.x << ", " << p.y;
  }
  // The clip: 128 × 48 around the centre, x 32 … 160 and y 40 … 88, with
  // its dark quarter (bottom left) stretched to x 32 … 64. Its old 64 × 48
  // box began at x 64.
  const media::VideoFrame clipFrame = render(clipComp, "clip.png");
  ASSERT_EQ(clipFrame.width, 192);
  for (const Point& p : {Point{36, 80, true}, Point{156, 80, true}, Point{96, 44, true},
                         Point{24, 64, false}, Point{168, 64, false}, Point{96, 34, false}}) {
    EXPECT_EQ(showsPicture(clipFrame, p.x, p.y), p.picture) << p.x << ", " << p.y;
  }
  const auto green = [&](int x) {
    return clipFrame.pixels8[(static_cast<std::size_t>(80) * clipFrame.width + x) * 4 + 1];
  };
  EXPECT_LT(green(56), 100); // the dark quarter, still at x 56
  EXPECT_GT(green(72), 150); // light beyond x 64
}

} // namespace
} // namespace footage_sizes_test
} // namespace tarn::app::testing
