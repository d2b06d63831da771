#include "core/scene/scene_frame.h"
#include "preview_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace tarn::app {
namespace {

using testing::Rig;

core::SceneFrame sceneOf(Rig& rig, std::int64_t frame) {
  return core::sceneFrame(rig.host.doc.project, rig.host.comp, rig.host.frameToTime(frame));
}

TEST(PreviewViewer, RepeatedPaintTouchesNoCache) {
  Rig rig;
  rig.preview->cacheMode = true;
  rig.host.playhead = 4;
  rig.cache(4);
  const gfx::ImageRef first = rig.preview->viewerFrame(sceneOf(rig, 4));
  ASSERT_TRUE(first);
  EXPECT_EQ(rig.preview->displayedKey().frame, 4);
  EXPECT_EQ(first->width(), 2); // the cached picture itself, wrapped
  rig.preview->ramCache().clear();
  EXPECT_EQ(rig.preview->viewerFrame(sceneOf(rig, 4)), first);
  EXPECT_EQ(rig.drawing.draws, 0);
  EXPECT_EQ(rig.preview->renderThread()->pendingCount() + rig.preview->renderThread()->busy(), 0u);
}

TEST(PreviewViewer, ClearingCaches) {
  struct Case {
    bool all;
    bool imageStays;
    int rendererClears;
  };
  for (const Case& c : {Case{false, true, 0}, Case{true, false, 1}}) {
    Rig rig;
    rig.preview->cacheMode = true;
    rig.cache(4);
    rig.host.playhead = 4;
    ASSERT_TRUE(rig.preview->viewerFrame(sceneOf(rig, 4)));
    rig.preview->refreshCacheMap(1000);
    ASSERT_FALSE(rig.preview->ramRanges().empty());
    rig.preview->clearCaches(c.all);
    EXPECT_EQ(bool(rig.preview->displayedImage()), c.imageStays) << c.all;
    EXPECT_EQ(rig.preview->displayedKey(), render::FrameKey{});
    EXPECT_EQ(rig.preview->ramCache().size(), 0u);
    EXPECT_TRUE(rig.preview->ramRanges().empty());
    EXPECT_EQ(rig.preview->cacheProgress(), 0);
    EXPECT_EQ(rig.host.rendererClears, c.rendererClears);
  }
}

TEST(PreviewViewer, AMissingPictureIsDrawnAndShown) {
  Rig rig;
  rig.preview->cacheMode = true;
  rig.host.playhead = 2;
  rig.preview->setAverages(1, 0, 50); // however fast the last renders were,
  // the paint that asks for the picture does not wait for it: the picture
  // comes in at the paint its finish wakes.
  EXPECT_FALSE(rig.preview->viewerFrame(sceneOf(rig, 2)));
  ASSERT_TRUE(rig.preview->renderThread()->waitResults(10000));
  gfx::ImageRef image = rig.preview->viewerFrame(sceneOf(rig, 2));
  ASSERT_TRUE(image);
  EXPECT_EQ(rig.drawing.draws, 1);
  EXPECT_EQ(image->width(), 16);
  EXPECT_EQ(rig.preview->displayedKey(), rig.preview->frameKey(2, rig.preview->contentHash(2)));
  EXPECT_TRUE(rig.preview->isAvailable(2)); // the show job's copy went to RAM
  // The window's own bytes, encoded by the render thread: the sRGB codes of
  // the drawn linear 0.5 and 0.25 (188 and 137), opaque, blue first.
  const gfx::ImageInfo& info = image->info();
  EXPECT_EQ(info.format, gfx::PixelFormat::BGRA8);
  EXPECT_EQ(info.alpha, gfx::AlphaType::Premul);
  EXPECT_EQ(info.transfer, gfx::Transfer::AsStored);
  const auto* px = reinterpret_cast<const std::uint8_t*>(image->pixels().row(3)) + 3 * 4;
  EXPECT_EQ(px[0], 0);
  EXPECT_NEAR(px[1], 137, 1);
  EXPECT_NEAR(px[2], 188, 1);
  EXPECT_EQ(px[3], 255);
}

TEST(PreviewViewer, AdaptiveLevelDuringAnEdit) {
  Rig rig;
  struct Case {
    bool adaptive;
    int depth;
    double msPerMegapixel;
    int level;
    double pixels;
    int expected;
  };
  const Case cases[] = {
      {true, 1, 20, 0, 8.3e6, 2},                          // 166, 41.5, 18.4 ms
      {true, 1, 40, 0, 8.3e6, 3},                          // even level 2 is 36.9 ms
      {true, 1, 20, 1, 1e6, 1},                            // already fast enough
      {true, 1, 0, 0, 8.3e6, 0},                           // nothing measured yet
      {true, 0, 20, 0, 8.3e6, 0},                          // no edit gesture
      {false, 1, 20, 0, 8.3e6, 0}, {true, 1, 20, 5, 1, 3}, // levels past 3 count as 3
  };
  for (const Case& c : cases) {
    rig.host.adaptive = c.adaptive;
    rig.host.depth = c.depth;
    rig.preview->setAverages(10, c.msPerMegapixel, 50);
    EXPECT_EQ(rig.preview->displayLevel(c.level, c.pixels), c.expected)
        << c.msPerMegapixel << " " << c.level;
  }
}

TEST(PreviewViewer, ALivePictureComesAtThePaintAfterIt) {
  Rig rig;
  rig.preview->setAverages(1, 0, 50);
  const core::SceneFrame scene = sceneOf(rig, 0);
  // A zoomed-out, panned view, as a fitted viewer asks.
  render::View view = rig.preview->outputView(0);
  view.scale = 0.5;
  view.transform = {0.375, 0, 0, 0.375, 2.5, -1.25};
  EXPECT_FALSE(rig.preview->liveFrame(scene, view, 0.75, 5, -2.5, 0.5).image);
  ASSERT_TRUE(rig.preview->renderThread()->waitResults(10000));
  const Preview::LiveFrame live = rig.preview->liveFrame(scene, view, 0.75, 5, -2.5, 0.5);
  ASSERT_TRUE(live.image);
  EXPECT_EQ(live.image->width(), view.width);
  EXPECT_EQ(rig.drawing.draws, 1);
  // The picture keeps the view it was drawn for.
  EXPECT_EQ(live.view.width, view.width);
  EXPECT_EQ(live.view.height, view.height);
  EXPECT_EQ(live.view.scale, view.scale);
  EXPECT_EQ(live.view.transform, view.transform);
}

TEST(PreviewViewer, LiveHashFollowsSceneAndView) {
  Rig rig;
  rig.drawing.setHold();
  const core::SceneFrame scene = sceneOf(rig, 0);
  render::View view = rig.preview->outputView(0);
  render::RenderThread& thread = *rig.preview->renderThread();
  rig.preview->liveFrame(scene, view, 1, 0, 0, 1);
  const std::uint64_t before = thread.oldestInFlight().seq;
  ASSERT_NE(before, 0u);
  rig.drawing.waitHeld(); // the first job is being drawn, not waiting
  // The same scene and view: nothing new is asked for.
  rig.preview->liveFrame(scene, view, 1, 0, 0, 1);
  EXPECT_EQ(thread.takeResults().size(), 0u);
  // Another zoom: a new show job, drawn after the one in hand.
  rig.preview->liveFrame(scene, view, 2, 0, 0, 2);
  rig.drawing.release();
  std::vector<render::RenderResult> all;
  // A generous bound, not a speed check.
  for (int i = 0; i < 6000 && all.size() < 2; ++i) {
    thread.waitResults(10);
    for (auto& r : thread.takeResults())
      all.push_back(std::move(r));
  }
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0].cancelled);
  EXPECT_TRUE(all[0].viewerPaint);
  EXPECT_EQ(all[1].viewerParams, (render::ViewerParams{2, 0, 0, 2}));
  EXPECT_NE(all[0].key.frame, all[1].key.frame);
  EXPECT_NE(all[1].key.frame & 1, 0); // a live hash is never 0
}

// While playing, a live picture may show footage behind the playhead and
// comes back uncacheable; once stopped, the same frame is drawn again
// exactly within the re-request interval.
TEST(PreviewViewer, ALivePictureDrawnWhilePlayingIsDrawnAgainExactlyOnceStopped) {
  Rig rig;
  rig.drawing.cacheable = false;
  const core::SceneFrame scene = sceneOf(rig, 0);
  const render::View view = rig.preview->outputView(0);
  rig.host.isPlaying = true;
  rig.preview->liveFrame(scene, view, 1, 0, 0, 1);
  rig.waitForResults();
  ASSERT_TRUE(rig.preview->liveFrame(scene, view, 1, 0, 0, 1).image);
  rig.host.isPlaying = false;
  rig.drawing.cacheable = true;
  rig.clock.advance(0.2);
  rig.preview->liveFrame(scene, view, 1, 0, 0, 1);
  rig.waitForResults();
  rig.preview->liveFrame(scene, view, 1, 0, 0, 1);
  std::lock_guard lock(rig.drawing.mutex);
  EXPECT_EQ(rig.drawing.livePlays, (std::vector<bool>{true, false}));
}

TEST(PreviewViewer, AfterFrameKeepsFourRetiredTextures) {
  Rig rig;
  for (int i = 0; i < 7; ++i)
    rig.preview->setDisplayed(testing::sharedContext().makeTexture(4, 4, "t"), 1);
  EXPECT_EQ(rig.preview->retiredTextures(), 6u);
  rig.preview->afterFrame();
  EXPECT_EQ(rig.preview->retiredTextures(), 0u);
  EXPECT_EQ(rig.preview->renderThread()->pooledTextures(), render::RenderThread::kPoolSize);
}

TEST(PreviewCacheMap, RangesOfRamAndDisk) {
  ::tarn::testing::TempDir dir;
  setenv("TARN_DISK_CACHE_DIR", dir.str().c_str(), 1);
  {
    Rig rig;
    rig.preview->cacheMode = true;
    rig.preview->ensureDisk();
    ASSERT_TRUE(rig.preview->diskCache());
    rig.setWorkArea(0, 100);
    rig.cache(0, 10);
    rig.cache(20, 25);
    const std::uint64_t stamp = rig.preview->settingsStamp();
    for (std::int64_t f = 5; f < 20; ++f)
      rig.preview->diskCache()->store(rig.preview->frameKey(f, rig.preview->contentHash(f)), stamp,
                                      render::CachedFrame::make(1, 1));
    for (int i = 0; i < 5000 && rig.preview->diskCache()->frameCount() < 15; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A picture of another level and a stale picture of frame 30.
    auto stale = render::CachedFrame::make(1, 1);
    render::FrameKey old = rig.preview->frameKey(30, rig.preview->contentHash(30) ^ 1);
    ASSERT_TRUE(rig.preview->ramCache().put(old, stale));
    render::FrameKey other = rig.preview->frameKey(40, rig.preview->contentHash(40));
    other.level = 1;
    ASSERT_TRUE(rig.preview->ramCache().put(other, stale));

    rig.preview->refreshCacheMap(1000);
    EXPECT_EQ(rig.preview->ramRanges(), (std::vector<Preview::Range>{{0, 10}, {20, 25}}));
    EXPECT_EQ(rig.preview->diskRanges(), (std::vector<Preview::Range>{{10, 20}}));
    EXPECT_DOUBLE_EQ(rig.preview->cacheProgress(), 0.15);
    EXPECT_TRUE(rig.preview->hasCachedFrames(1));
    EXPECT_FALSE(rig.preview->hasCachedFrames(2));

    // After an edit the old pictures no longer count; with no time to hash,
    // frames keep the marks of the last refresh.
    rig.host.extraRevision += 1;
    rig.preview->refreshCacheMap(-1);
    EXPECT_EQ(rig.preview->ramRanges(), (std::vector<Preview::Range>{{0, 10}, {20, 25}}));
    EXPECT_TRUE(rig.preview->diskRanges().empty());
    // A new level starts from nothing.
    rig.host.level = 1;
    rig.preview->refreshCacheMap(-1);
    EXPECT_TRUE(rig.preview->ramRanges().empty());
    EXPECT_DOUBLE_EQ(rig.preview->cacheProgress(), 0);
  }
  unsetenv("TARN_DISK_CACHE_DIR");
}

TEST(PreviewDisk, CacheFolder) {
  struct Case {
    const char* cacheDir;
    const char* localAppData;
    std::string folder;
  };
  const Case cases[] = {
      {"/data/frames", "/l", "/data/frames"},
      {"", "/l", "/l/Tarn Works/Tarn Orrery Lite/DiskCache"},
      {nullptr, nullptr, "/home/u/.local/share/Tarn Works/Tarn Orrery Lite/DiskCache"},
      {nullptr, "", "/home/u/.local/share/Tarn Works/Tarn Orrery Lite/DiskCache"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Preview::diskCacheFolder(c.cacheDir, c.localAppData,
                                       "/home/u/.local/share/Tarn Works/Tarn Orrery Lite/"),
              c.folder);
}

TEST(PreviewDisk, Mixing) {
  constexpr std::uint64_t P = 0x100000001b3ull;
  EXPECT_EQ(Preview::mixText(0, ""), (0ull ^ 0xFF) * P);
  EXPECT_EQ(Preview::mixText(0, "a"), (((0ull ^ 'a') * P) ^ 0xFF) * P);
  EXPECT_EQ(Preview::mix(5, 3), (5ull ^ 3) * P);
  // Texts cannot run together.
  EXPECT_NE(Preview::mixText(Preview::mixText(0, "ab"), "c"),
            Preview::mixText(Preview::mixText(0, "a"), "bc"));
}

TEST(PreviewDisk, OpensClosesAndSizes) {
  ::tarn::testing::TempDir dir;
  setenv("TARN_DISK_CACHE_DIR", dir.str().c_str(), 1);
  {
    Rig rig;
    rig.preview->ensureDisk();
    EXPECT_FALSE(rig.preview->diskCache()); // cache mode off
    rig.preview->cacheMode = true;
    rig.preview->tick(rig.clock());
    ASSERT_TRUE(rig.preview->diskCache());
    EXPECT_EQ(rig.preview->diskCache()->folder(), dir.str());
    EXPECT_EQ(rig.logLines("disk cache: "),
              (std::vector<std::string>{"disk cache: 0 frames, 0 MB in " + dir.str()}));
    rig.preview->setDiskCache(true, 100);
    EXPECT_EQ(rig.preview->diskCache()->budget(), 107374182400ull);
    rig.preview->setDiskCache(true, 0);
    EXPECT_EQ(rig.preview->diskCacheGB, 1);
    EXPECT_EQ(rig.preview->diskCache()->budget(), std::uint64_t{1} << 30);
    // A file on disk survives turning cache mode off and clearing then.
    rig.preview->diskCache()->store({1, 0, 0, 1}, 1, render::CachedFrame::make(1, 1));
    for (int i = 0; i < 5000 && rig.preview->diskCache()->frameCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.preview->cacheMode = false;
    rig.preview->clearDiskCache();
    EXPECT_FALSE(rig.preview->diskCache());
    EXPECT_FALSE(fs::is_empty(dir.path()));
    rig.preview->cacheMode = true;
    rig.preview->clearDiskCache();
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  unsetenv("TARN_DISK_CACHE_DIR");
}

TEST(PreviewDisk, ACacheThatCannotOpenLeavesTheTickRunning) {
  Rig rig;
  int opens = 0;
  // The preview's own services cannot be swapped after construction, so a
  // second preview over the same host takes the failing opener.
  Preview::Services services;
  services.clock = &rig.clock.manual;
  services.openDisk = [&](const std::string&, std::uint64_t, std::uint64_t,
                          render::FreeSpaceFn) -> std::unique_ptr<render::DiskFrameCache> {
    ++opens;
    throw std::filesystem::filesystem_error("cannot list",
                                            std::error_code(5, std::generic_category()));
  };
  Preview preview(rig.host, rig.host.doc.project, std::move(services));
  preview.cacheMode = true;
  EXPECT_NO_THROW(preview.tick(rig.clock()));
  EXPECT_NO_THROW(preview.tick(rig.clock()));
  EXPECT_EQ(opens, 1); // not tried again every frame
  EXPECT_FALSE(preview.diskCache());
  ASSERT_EQ(rig.logLines("disk cache: ").size(), 1u);
  EXPECT_NE(rig.logLines("disk cache: ")[0].find("could not open"), std::string::npos);
  preview.setDiskCache(true, 10); // a change of settings tries again
  EXPECT_EQ(opens, 2);
}

TEST(PreviewDisk, TouchedFootageChangesTheStampWithinFiveSeconds) {
  ::tarn::testing::TempDir dir;
  const std::string path = dir.file("shot.png");
  std::ofstream(path) << "first";
  Rig rig;
  core::FootageData footage;
  footage.path = path;
  footage.width = footage.height = 4;
  rig.host.doc.importFootage("Shot", footage);
  const std::uint64_t before = rig.preview->settingsStamp();
  EXPECT_NE(before, 0u);
  std::ofstream(path, std::ios::app) << " and more";
  rig.clock.advance(4);
  EXPECT_EQ(rig.preview->settingsStamp(), before); // not looked at again yet
  rig.clock.advance(1.5);
  EXPECT_NE(rig.preview->settingsStamp(), before);
}

} // namespace
} // namespace tarn::app
