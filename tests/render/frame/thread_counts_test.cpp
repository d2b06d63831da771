// A frame of every kind of work a typical motion-graphics composition gives
// the renderer (an H.264 video, texts, solids and shapes, Gaussian Blurs,
// Glows on layers of different sizes, Normal, Add and Screen) comes out with
// the same bits on one thread and on several, cold and warm.
#include "core/base/thread_pool.h"
#include "effects/catalog/catalogue.h"
#include "gradient_clip.h"
#include "media/writer.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/renderer.h"
#include "render/temp_dir.h"
#include "text/font_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneKind;
using core::SceneLayer;

// Values for SceneLayer::blendMode. The helpers below default to 0, so a layer in the frame blends
// normally unless it is given one of these.
constexpr int kAdd = 4, kScreen = 6;

// Both matrices get the same shift, so the layer is moved without being turned or scaled.
SceneLayer placedLayer(SceneKind kind, double x, double y, double w, double h, int blend = 0) {
  SceneLayer l = layerOf(kind, w, h);
  l.matrix = l.flatMatrix = translation(x, y);
  l.blendMode = blend;
  return l;
}

// Takes the layer by value and returns the changed copy, so calls can be nested straight into the
// frame's layer list and the caller's own layer stays as it was. The effect is appended after
// those already there.
SceneLayer effectOn(SceneLayer l, const char* id,
                    std::vector<std::pair<std::string, core::Value>> params = {}) {
  core::SceneEffect e;
  e.match = id;
  e.params = std::move(params);
  l.effects.push_back(std::move(e));
  return l;
}

// The layer starts at size 0 × 0 because its extent is known only after shaping. Text, font and
// size must be set before the shaped() call that reads them; ascent and box are then taken from
// its result.
SceneLayer textLine(const std::string& content, double size, double x, double y, int blend = 0) {
  SceneLayer l = placedLayer(SceneKind::Text, x, y, 0, 0, blend);
  l.text.text = content;
  l.text.font = "Open Sans";
  l.text.size = size;
  l.text.color = {1, 1, 1, 1};
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  l.text.ascent = shaped->ascent;
  l.size = {shaped->width, shaped->ascent + shaped->descent};
  return l;
}

// The fill is switched off, so the layer has only its outline to draw and what lies beneath shows
// through the middle.
SceneLayer strokedShape(SceneKind kind, double x, double y, double w, double h, double width,
                        int blend = 0) {
  SceneLayer l = placedLayer(kind, x, y, w, h, blend);
  l.paint.fill = false;
  l.paint.stroke = true;
  l.paint.strokeWidth = width;
  l.paint.strokeColor = {0.95, 0.8, 0.3, 1};
  return l;
}

core::SceneFrame tenLayers(const std::string& clip) {
  const int w = 480, h = 270;
  SceneLayer video = placedLayer(SceneKind::Footage, 0, 0, w, h);
  video.id = 2;
  video.footagePath = clip;
  video.video = true;
  video.frame = 1;
  SceneLayer panel = placedLayer(SceneKind::Rectangle, 60, 45, 350, 180);
  panel.paint.roundness = 8;
  panel.paint.fillColor = {0.05, 0.05, 0.08, 1};
  panel.opacity = 0.7;
  SceneLayer disc = placedLayer(SceneKind::Ellipse, 300, 30, 160, 160, kScreen);
  disc.paint.fillColor = {0.9, 0.45, 0.15, 1};
  // The list runs from back to front: the opaque backdrop comes first and the blurred video covers
  // it at full frame size.
  core::SceneFrame f = frameWith(
      w, h,
      {solidLayer(0, 0, w, h, {0.08, 0.1, 0.16, 1}),
       effectOn(video, "tarn.gaussianBlur", {{"amount", 10.0}}), panel,
       effectOn(disc, "tarn.gaussianBlur", {{"amount", 25.0}}),
       effectOn(solidLayer(40, 170, 100, 75, {0.2, 0.6, 1, 1}, 1, kAdd), "tarn.glow"),
       effectOn(strokedShape(SceneKind::Ellipse, 130, 70, 225, 125, 4, kScreen), "tarn.glow"),
       solidLayer(0, 205, w, 35, {0.5, 0.5, 0.6, 1}, 0.5, kAdd),
       effectOn(textLine("ORRERY NIGHTS", 40, 90, 95), "tarn.glow"),
       textLine("Live from the observatory\nEvery clear night", 16, 95, 150, kScreen),
       strokedShape(SceneKind::Rectangle, 10, 10, w - 20, h - 20, 2)});
  f.background = {0, 0, 0, 1};
  return f;
}

TEST(ThreadCounts, TheTenLayerFrameHasTheSameBitsOnOneThreeAndEightThreadsColdOrWarm) {
  effects::installCatalogue();
  testing::TempDir dir;
  const std::string clip = dir.file("clip.mp4");
  if (!media::encoderAvailable(media::H264) || !tarn::testing::writeGradientClip(clip, 480, 270, 3))
    GTEST_SKIP() << "no H.264 encoder";
  // Built once, so every render below gets the same input and a differing bit can only come from
  // the drawing.
  const core::SceneFrame frame = tenLayers(clip);
  const View view = viewFor(480, 270);
  // One renderer throughout: its first frame fills the caches and pools,
  // the later ones draw warm on other counts.
  Renderer renderer(sharedContext());
  // The count of 1 comes twice: the first run is cold, the last is warm. Comparing those two tests
  // the caches alone, while 3 and 8 test the threads as well.
  const int counts[] = {1, 3, 8, 1};
  std::vector<gfx::PixelBytes> pictures;
  for (int threads : counts) {
    core::setParallelThreadCount(threads);
    const gfx::ImageRef image = renderer.render(frame, view).image;
    ASSERT_TRUE(image) << threads << " threads";
    pictures.push_back(image->pixels().bytes);
  }
  // The count is set through a free function and outlives the renderer, so the last forced value
  // is replaced here.
  core::setParallelThreadCount(0);
  // Picture 0, cold on one thread, is the reference. Pictures and counts share their index, and
  // equality is exact, with no tolerance.
  for (std::size_t i = 1; i < pictures.size(); ++i)
    EXPECT_TRUE(pictures[i] == pictures[0]) << "frame " << i << " on " << counts[i] << " threads";
}

// The frame compared above is a real one: the video and the glowing solid
// both drew over the backdrop.
TEST(ThreadCounts, TheTenLayerFrameShowsItsLayers) {
  // The frame names its effects by id, so the catalogue is installed before anything is rendered.
  effects::installCatalogue();
  testing::TempDir dir;
  const std::string clip = dir.file("clip.mp4");
  if (!media::encoderAvailable(media::H264) || !tarn::testing::writeGradientClip(clip, 480, 270, 3))
    GTEST_SKIP() << "no H.264 encoder";
  Renderer renderer(sharedContext());
  const gfx::ImageRef image = renderer.render(tenLayers(clip), viewFor(480, 270)).image;
  ASSERT_TRUE(image);
  // The same colour as the first solid in tenLayers, converted for comparison with readPixel; the
  // two must be changed together.
  const gfx::Color4f backdrop = gfx::linearPremulFromSrgb({0.08f, 0.1f, 0.16f, 1});
  // Pixel (4, 4) lies outside the outline that starts at 10, so of the layers' own boxes only the
  // backdrop's and the video's hold it. Pixel (90, 200) is inside the blue solid (40 to 140
  // across, 170 to 245 down) and above the grey band that starts at row 205.
  const gfx::Color4f corner = image->readPixel(4, 4), added = image->readPixel(90, 200);
  EXPECT_GT(std::abs(corner.r - backdrop.r) + std::abs(corner.g - backdrop.g) +
                std::abs(corner.b - backdrop.b),
            0.02f)
      << "the video shows in the corner";
  // The solid's blue is 1 and Add only raises it, so 0.9 leaves a margin, while the backdrop's
  // blue of 0.16 is only about 0.02 in linear light.
  EXPECT_GT(added.b, 0.9f) << "the blue solid is added over the rest";
}

} // namespace
} // namespace tarn::render
