// A PNG sequence of a composition showing variable-rate footage frame for
// frame: each exported frame shows the picture FFmpeg decodes at that
// frame's time, as reading the footage alone does.
#include "export/sequence_exporter.h"

#include "core/document/document.h"
#include "effects/catalog/catalogue.h"
#include "media/image.h"
#include "media/variable_rate_clips.h"
#include "media/video.h"
#include "render/frame/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

namespace tarn::render {
namespace {

gpu::Context& variableRateContext() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

TEST(VariableRateExport, EachFrameShowsThePictureAtItsTime) {
  effects::installCatalogue();
  media::testing::TempDir dir;
  for (const media::testing::VariableRateCase& c : media::testing::variableRateCases(dir)) {
    SCOPED_TRACE(c.name);
    std::string why;
    if (!media::testing::makeVariableRateClip(c, &why)) GTEST_SKIP() << why;
    std::string error;
    auto probe = media::openVideo(c.recipe.path, &error);
    ASSERT_NE(probe, nullptr) << error;
    const media::VideoInfo& info = probe->info;
    const auto pictures = media::testing::decodeAll(c.recipe.path, info.fpsNum, info.fpsDen);
    ASSERT_GT(pictures.size(), 10u);

    // The footage filling a composition of its own size and rate, as an
    // import makes it.
    core::Document doc;
    core::FootageData footage;
    footage.path = c.recipe.path;
    footage.width = info.width;
    footage.height = info.height;
    footage.video = true;
    footage.rate = {info.fpsNum, info.fpsDen};
    footage.duration =
        static_cast<core::Time>(std::llround(info.duration * double(core::kTicksPerSecond)));
    const core::ObjectId item = doc.importFootage("clip", footage);
    const core::ObjectId comp = doc.createComp("Main", info.width, info.height, footage.rate,
                                               footage.duration, core::Color{0, 0, 0, 1}, 0, false);
    ASSERT_NE(doc.addLayer(comp, item, 0), 0);
    const std::int64_t frames = doc.project.findItem(item)->footage()->frameCount();
    ASSERT_GT(frames, 50);

    Renderer renderer(variableRateContext());
    ExportSettings s;
    s.format = PngSequence;
    s.folder = (dir.path() / (std::string("out ") + c.name)).string();
    s.stem = "Main";
    s.alpha = false;
    s.sound = false;
    ASSERT_TRUE(exportSequence(renderer, doc.project, comp, s, {}, &error)) << error;
    // The composition ends where the footage's last frame starts or ends.
    std::int64_t exported = 0;
    while (std::filesystem::exists(frameFileName(s.folder, s.stem, std::int32_t(exported))))
      ++exported;
    EXPECT_GE(exported, frames - 1);
    int wrong = 0;
    for (std::int64_t n = 0; n < exported; ++n) {
      media::VideoFrame png;
      ASSERT_TRUE(media::loadImage(frameFileName(s.folder, s.stem, std::int32_t(n)), png, &error))
          << "frame " << n << ": " << error;
      const int expected = media::testing::codeShownAt(pictures, n);
      const int shown = media::testing::readCode(png);
      EXPECT_EQ(shown, expected) << "frame " << n;
      if (shown != expected && ++wrong > 5) break;
    }
  }
}

} // namespace
} // namespace tarn::render
