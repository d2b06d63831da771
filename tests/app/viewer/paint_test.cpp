// The panel painted offscreen at 1440 × 900 over a small composition: the
// picture blitted 1:1 at 100 %, composition pixels as flat blocks at 400 %,
// the transparency grid and the status chip. Each paint is also saved as a
// PNG under the tests' folder for a person to look at.
#include "viewer_fixture.h"

#include "core/scene/scene_hash.h"
#include "gfx/canvas.h"
#include "gfx/shape_cache.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "media/image.h"
#include "media/video.h"
#include "render/frame/renderer.h"
#include "temp_folder.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>

namespace tarn::app {
namespace {

struct Bgra {
  int b, g, r, a;
  bool operator==(const Bgra&) const = default;
};

// One change made between two paints, named for the failure message.
struct Step {
  const char* name;
  std::function<void()> change;
};

class ViewerPaint : public testing::ViewerTest {
protected:
  ViewerPaint() : ViewerTest(1440, 900) {}

  void SetUp() override {
    static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
    ASSERT_TRUE(context);
    renderer = std::make_unique<render::Renderer>(*context);
    startUp.gpu = context.get();
    lentStartUp = parts.startUp.lend(startUp);
    engines.lendMainRenderer(renderer.get());
    panel->setSyncRender(true);
    comp = parts.doc.createComp("Small", 320, 180, core::Rational{30, 1}, 5 * core::kTicksPerSecond,
                                core::Color{0, 0, 0, 1}, 0, false);
    parts.navigation.setActiveComp(comp);
    // 100 × 60 in the middle: composition pixels 110..210 × 60..120.
    const core::ObjectId item =
        parts.doc.createSolid("Blue", core::Color{0.2, 0.6, 0.9, 1}, 100, 60);
    solid = parts.doc.addLayer(comp, item, 0);
    parts.viewOptions.setResolutionAuto(false);
    parts.viewOptions.setResolution(0);
    panel->setFitPending(false);
  }
  void TearDown() override { engines.lendMainRenderer(nullptr); }

  gfx::Surface& paint(const std::string& name) {
    surface = gfx::Surface::make(1440, 900, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    ui::Painter painter(surface->canvas());
    panel->paint(painter);
    surface->canvas().flush();
    save(name);
    return *surface;
  }
  Bgra at(int x, int y) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(surface->pixels().row(y)) + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  static Bgra argb(std::uint32_t c) {
    return {int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff), int(c >> 24)};
  }
  void save(const std::string& name) {
    media::VideoFrame picture;
    picture.width = surface->width();
    picture.height = surface->height();
    picture.pixels8.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        const Bgra c = at(x, y);
        std::uint8_t* q = &picture.pixels8[(static_cast<std::size_t>(y) * picture.width + x) * 4];
        q[0] = std::uint8_t(c.r);
        q[1] = std::uint8_t(c.g);
        q[2] = std::uint8_t(c.b);
        q[3] = std::uint8_t(c.a);
      }
    const std::filesystem::path folder = tarn::testing::keptFolder("viewer");
    std::string error;
    EXPECT_TRUE(media::savePng((folder / name).string(), picture, &error)) << error;
  }

  // A 1440 × 900 composition, blue with a red left half, shown at 100 %;
  // answers the red layer's position.
  core::PropertyRef splitComposition() {
    const core::ObjectId big =
        parts.doc.createComp("Split", 1440, 900, core::Rational{30, 1}, 5 * core::kTicksPerSecond,
                             core::Color{0, 0, 1, 1}, 0, false);
    parts.navigation.setActiveComp(big);
    const core::ObjectId red = parts.doc.createSolid("Red", core::Color{1, 0, 0, 1}, 700, 900);
    const core::PropertyRef position{big, parts.doc.addLayer(big, red, 0), 0, "transform.position"};
    parts.doc.setValue(position, core::Vec2{350, 450}, 0);
    panel->setZoom(1);
    panel->setPan(0, 0);
    return position;
  }
  // Sets up `other` as the fixture's panel is, and shows what it shows.
  void likeThePanel(ViewerPanel& other) {
    other.setSyncRender(true);
    other.setBounds(panel->bounds);
    other.setFitPending(false);
    other.setZoom(panel->zoom());
    other.setPan(panel->panX(), panel->panY());
  }
  // A paint of `p` into a surface of its own size.
  static gfx::SurfaceRef paintOf(ViewerPanel& p) {
    auto s = gfx::Surface::make(int(p.bounds.width()), int(p.bounds.height()),
                                gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    ui::Painter painter(s->canvas());
    p.paint(painter);
    s->canvas().flush();
    return s;
  }
  static int differingRows(const gfx::Surface& a, const gfx::Surface& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
      differing +=
          std::memcmp(a.pixels().row(y), b.pixels().row(y), std::size_t(a.width()) * 4) != 0;
    return differing;
  }

  std::unique_ptr<render::Renderer> renderer;
  StartUp startUp;
  Lend<StartUp> lentStartUp;
  gfx::SurfaceRef surface;
  core::ObjectId comp = 0, solid = 0;
};

TEST_F(ViewerPaint, AtOneHundredPercentThePictureIsCopiedPixelForPixel) {
  panel->setZoom(1);
  panel->setPan(100.25f, 80.5f); // a pan between pixels: the render takes the fraction
  paint("viewer-100.png");

  // The same frame rendered apart and put on an interface surface the plain way.
  const core::SceneFrame scene = panel->viewScene();
  render::View view;
  view.width = 1440;
  view.height = 900;
  view.transform = {1, 0, 0, 1, 100.25, 80.5};
  render::Renderer own(*parts.startUp.get().gpu);
  const gfx::ImageRef picture = own.render(scene, view).image;
  ASSERT_TRUE(picture);
  auto expected = gfx::Surface::make(1440, 900, gfx::PixelFormat::BGRA8, gfx::Transfer::Srgb);
  {
    gfx::Paint copy;
    copy.blendMode = gfx::BlendMode::Src;
    expected->canvas().drawImage(picture, 0, 0, {}, &copy);
    expected->canvas().flush();
  }
  // Over the whole composition the window holds the picture's bytes.
  int differing = 0;
  for (int y = 80; y < 80 + 180; ++y)
    differing += std::memcmp(surface->pixels().row(y) + 100 * 4,
                             expected->pixels().row(y) + 100 * 4, 320 * 4) != 0;
  EXPECT_EQ(differing, 0);
  // The solid's own colour (sRGB 0.2, 0.6, 0.9) at its centre, the
  // composition's black beside it and the viewer's backdrop outside it.
  const Bgra centre = at(100 + 160, 80 + 90);
  EXPECT_NEAR(centre.r, 51, 1);
  EXPECT_NEAR(centre.g, 153, 1);
  EXPECT_NEAR(centre.b, 230, 1);
  EXPECT_EQ(at(100 + 20, 80 + 20), (Bgra{0, 0, 0, 255}));
  EXPECT_EQ(at(50, 300), argb(ui::theme().viewer));
}

TEST_F(ViewerPaint, AtFourHundredPercentCompositionPixelsAreFlatBlocks) {
  parts.viewOptions.setCompPixels(true);
  panel->setZoom(4);
  panel->setPan(12, 20);
  paint("viewer-400.png");
  // The solid's top-left corner, composition (110, 60), is at window (452, 260).
  EXPECT_EQ(at(452 + 1, 260 + 1), at(452 + 3, 260 + 2));
  EXPECT_NE(at(452 + 1, 260 + 1), at(452 - 1, 260 + 1));
  int blocks = 0;
  for (int by = 240; by < 280; by += 4)
    for (int bx = 432; bx < 472; bx += 4) {
      const Bgra first = at(bx, by);
      bool flat = true;
      for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx)
          flat = flat && at(bx + dx, by + dy) == first;
      blocks += flat;
    }
  EXPECT_EQ(blocks, 100);
  EXPECT_NEAR(at(452 + 40, 260 + 40).r, 51, 1);
}

TEST_F(ViewerPaint, WithoutCompositionPixelsFourHundredPercentRendersSharp) {
  parts.viewOptions.setCompPixels(false);
  panel->setZoom(4);
  panel->setPan(12, 20);
  paint("viewer-400-sharp.png");
  // Rendered at screen size: the solid's edge falls on the window's pixel grid.
  EXPECT_NE(at(451, 270), at(452, 270));
  EXPECT_NEAR(at(452, 270).b, 230, 1);
}

TEST_F(ViewerPaint, TheGridShowsThroughInSixteenPointSquaresFromTheCompositionCorner) {
  parts.viewOptions.setTransparencyGrid(true);
  for (float zoom : {1.0f, 2.0f}) {
    SCOPED_TRACE(zoom);
    panel->setZoom(zoom);
    panel->setPan(100, 80);
    paint(zoom == 1 ? "viewer-grid.png" : "viewer-grid-200.png");
    const Bgra light = argb(0xffededed), dark = argb(0xffd2d2d2);
    EXPECT_EQ(at(100 + 4, 80 + 4), light);
    EXPECT_EQ(at(100 + 20, 80 + 4), dark);
    EXPECT_EQ(at(100 + 4, 80 + 20), dark);
    EXPECT_EQ(at(100 + 20, 80 + 20), light);
    EXPECT_EQ(at(100 + 15, 80 + 15), light);
    EXPECT_EQ(at(100 + 16, 80 + 15), dark);
    // The solid covers the grid.
    EXPECT_NEAR(at(int(100 + 160 * zoom), int(80 + 90 * zoom)).r, 51, 1);
  }
}

TEST_F(ViewerPaint, TheStatusChipFollowsItsSetting) {
  panel->setZoom(1);
  paint("viewer-chip.png");
  EXPECT_GT(panel->topRightInset(), 36);
  EXPECT_EQ(panel->headerReserve(), panel->topRightInset());
  parts.viewOptions.setShowFrameRate(false);
  paint("viewer-no-chip.png");
  EXPECT_EQ(panel->topRightInset(), 0);
}

TEST_F(ViewerPaint, TheTransportBarIsFrostedWithThePictureBeneathItBlurredInPlace) {
  // Red left of x = 1000 and blue right of it, under the whole bar; the
  // bar's own colour gets the same tint everywhere, so across the edge its
  // red falls and its blue rises as a wide blur of the picture would.
  const core::ObjectId big =
      parts.doc.createComp("Split", 1440, 900, core::Rational{30, 1}, 5 * core::kTicksPerSecond,
                           core::Color{0, 0, 1, 1}, 0, false);
  parts.navigation.setActiveComp(big);
  const core::ObjectId red = parts.doc.createSolid("Red", core::Color{1, 0, 0, 1}, 1000, 900);
  const core::ObjectId layer = parts.doc.addLayer(big, red, 0);
  parts.doc.setValue({big, layer, 0, "transform.position"}, core::Vec2{500, 450}, 0);
  panel->setZoom(1);
  panel->setPan(0, 0);
  paint("viewer-frosted-bar.png");
  const gfx::Rect bar = panel->transportRect();
  ASSERT_LT(bar.left + 40, 1000 - 40);
  ASSERT_GT(bar.right - 40, 1000 + 40);
  const gfx::Point edge = toView(1000, 0);
  const int y = int(bar.top) + 2; // above the buttons, clear of the corners
  const int ex = int(std::lround(edge.x));
  struct Case {
    int dx;
    bool redder;
  };
  for (const Case& c : {Case{-40, true}, Case{-12, true}, Case{12, false}, Case{40, false}}) {
    SCOPED_TRACE(c.dx);
    const Bgra px = at(ex + c.dx, y);
    EXPECT_EQ(px.r > px.b, c.redder);
  }
  // The ground changes smoothly, not at the edge's own pixel, and it is
  // centred on the edge: halfway there, a step away on either side alike.
  EXPECT_LT(std::abs(at(ex - 1, y).r - at(ex, y).r), 12);
  const Bgra left = at(ex - 12, y), right = at(ex + 12, y);
  EXPECT_NEAR(left.r - right.r, right.b - left.b, 12);
  for (int dx = -40; dx < 40; dx += 4) {
    SCOPED_TRACE(dx);
    EXPECT_GE(at(ex + dx, y).r + 2, at(ex + dx + 4, y).r);
    EXPECT_LE(at(ex + dx, y).b, at(ex + dx + 4, y).b + 2);
  }
  // Far from the edge the bar shows each side's own hue, tinted alike.
  EXPECT_GT(at(ex - 60, y).r, at(ex + 60, y).r + 60);
  EXPECT_GT(at(ex + 60, y).b, at(ex - 60, y).b + 60);
}

TEST_F(ViewerPaint, BarsFrostedWhileThePictureIsCopiedMatchBarsFrostedAsTheyPaint) {
  // Two panels paint the same state through every step, one frosting the
  // bars' grounds on a worker during the picture's copy, one as each bar
  // paints: their bytes must not differ anywhere, the bars included.
  const core::PropertyRef position = splitComposition();
  parts.viewOptions.setShowFrameRate(true);
  ViewerPanel inPlace(context, pictures);
  inPlace.setFrostWhileCopying(false);

  const Step steps[] = {
      {"first", [] {}},
      {"the same again", [] {}},
      {"the layer moved under the bar",
       [&] {
         parts.doc.setValue(position, core::Vec2{900, 600}, 0);
       }},
      {"zoomed out and panned",
       [&] {
         panel->setZoom(0.5f);
         panel->setPanX(37.5f);
       }},
      {"playing, at a rate, so the chip widens",
       [&] {
         playback.kind = 3;
         playback.fps = 23.4;
       }},
      {"a smaller panel",
       [&] {
         panel->setBounds({0, 0, 1000, 700});
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    likeThePanel(inPlace);
    const gfx::SurfaceRef ahead = paintOf(*panel), painted = paintOf(inPlace);
    ASSERT_TRUE(panel->lastPicture());
    ASSERT_FALSE(panel->transportRect().isEmpty());
    EXPECT_EQ(differingRows(*ahead, *painted), 0);
  }
}

TEST_F(ViewerPaint, APictureFromTheFrameCacheReachesTheWindowWithItsOwnBytes) {
  // The cached picture of the frame, its bytes chosen here (premultiplied
  // and encoded, red-green-blue order), is put in the window at 100 % as
  // the same bytes in the window's blue-green-red order.
  Preview& preview = makePreview();
  preview.cacheMode = true;
  panel->setSyncRender(false);
  panel->setZoom(1);
  panel->setPan(100, 80);
  render::CachedFrameRef frame = render::CachedFrame::make(320, 180);
  ASSERT_TRUE(frame);
  const auto codes = [](int x, int y) {
    return std::array<int, 3>{x % 256, (3 * x + 5 * y) % 256, (y * 7) % 256};
  };
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      std::uint8_t* p = frame->data() + (std::size_t(y) * 320 + std::size_t(x)) * 4;
      const auto c = codes(x, y);
      p[0] = std::uint8_t(c[0]);
      p[1] = std::uint8_t(c[1]);
      p[2] = std::uint8_t(c[2]);
      p[3] = 255;
    }
  preview.ramCache().put(
      preview.frameKey(parts.playback.frame(), core::sceneFrameHash(panel->viewScene())), frame);
  paint("viewer-cached.png");
  int differing = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      const auto c = codes(x, y);
      differing += !(at(100 + x, 80 + y) == Bgra{c[2], c[1], c[0], 255});
    }
  EXPECT_EQ(differing, 0);
  engines.dropPreview();
}

// A drawer with no caches, footage or statistics to look after.
class PlainDrawer : public render::FrameDrawer {
public:
  void purge(double) override {}
  void clearCaches() override {}
  void prefetch(const std::vector<render::FootageRequest>&) override {}
  render::PrefetchStats stats() override { return {}; }
};

// Draws nothing until the test lets it go.
class HeldDrawer final : public PlainDrawer {
public:
  explicit HeldDrawer(std::shared_future<void> released) : released_(std::move(released)) {}
  bool draw(const core::SceneFrame&, const render::View&, wgpu::Texture&) override {
    released_.wait();
    return false;
  }

private:
  std::shared_future<void> released_;
};

TEST_F(ViewerPaint, EachDistinctFrameShownCountsOnceForTheShellsStatistics) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  struct Row {
    const char* path;
    bool fromCache;
  };
  for (const Row& row : {Row{"rendered here", false}, Row{"from the frame cache", true}}) {
    SCOPED_TRACE(row.path);
    const std::int64_t shownBefore = parts.paintCounters.framesShown();
    panel->setSyncRender(!row.fromCache);
    if (row.fromCache) {
      // The preview's drawer holds every frame until the end, so a frame
      // that is not cached cannot be drawn within the viewer's short wait,
      // however fast the machine is.
      Preview::Services services;
      services.renderThread.makeDrawer = [released](gpu::Context&) {
        return std::make_unique<HeldDrawer>(released);
      };
      Preview& preview = makePreview(std::move(services));
      preview.cacheMode = true;
      for (const std::int64_t f : {0, 1, 3}) {
        quiet.setFrame(f);
        render::CachedFrameRef picture = render::CachedFrame::make(320, 180);
        ASSERT_TRUE(picture);
        // Made for overwrite: cleared, or the kept picture shows whatever the
        // allocator handed back.
        std::memset(picture->data(), 0, picture->byteSize());
        preview.ramCache().put(preview.frameKey(f, core::sceneFrameHash(panel->viewScene())),
                               picture);
      }
    }
    // Repaints of one frame are one frame; going back to an earlier one is a new one.
    for (const std::int64_t f : {0, 0, 3, 3, 3, 1}) {
      quiet.setFrame(f);
      paint("viewer-counted.png");
    }
    EXPECT_EQ(parts.paintCounters.framesShown() - shownBefore, 3);
    EXPECT_EQ(parts.paintCounters.lastShownFrame(), 1);
    if (row.fromCache) {
      // A frame not cached yet keeps the last picture up: nothing new was shown.
      quiet.setFrame(4);
      paint("viewer-counted.png");
      EXPECT_EQ(parts.paintCounters.framesShown() - shownBefore, 3);
      EXPECT_EQ(parts.paintCounters.lastShownFrame(), 1);
      release.set_value();
      engines.dropPreview();
    }
  }
}

// Holds every frame until the test lets it go, and keeps the scenes it drew.
class SceneRecordingDrawer final : public PlainDrawer {
public:
  struct Drawn {
    std::mutex mutex;
    std::vector<std::uint64_t> scenes;
  };
  SceneRecordingDrawer(std::shared_future<void> released, std::shared_ptr<Drawn> drawn)
      : released_(std::move(released)), drawn_(std::move(drawn)) {}
  bool draw(const core::SceneFrame& scene, const render::View&, wgpu::Texture&) override {
    released_.wait();
    std::lock_guard lock(drawn_->mutex);
    drawn_->scenes.push_back(core::sceneFrameHash(scene));
    return false;
  }

private:
  std::shared_future<void> released_;
  std::shared_ptr<Drawn> drawn_;
};

// Preview services whose renders wait for `release` and keep their scenes
// in `drawn`.
Preview::Services heldRecording(std::promise<void>& release,
                                std::shared_ptr<SceneRecordingDrawer::Drawn> drawn) {
  Preview::Services services;
  services.renderThread.makeDrawer = [released = release.get_future().share(),
                                      drawn = std::move(drawn)](gpu::Context&) {
    return std::make_unique<SceneRecordingDrawer>(released, drawn);
  };
  return services;
}

// Lets the held renders go and takes their results until none is left.
void releaseAll(std::promise<void>& release, render::RenderThread& thread) {
  release.set_value();
  for (int i = 0; i < 100 && thread.busy(); ++i) {
    thread.waitResults(50);
    thread.takeResults();
  }
}

TEST_F(ViewerPaint, APictureAskedBeforeThePaintIsDrawnOnceForTheSceneThePaintShows) {
  struct Row {
    const char* name;
    bool editBetween;
    // After an edit the asked render may still be drawn or be replaced by
    // the paint's before it starts.
    std::size_t mostDraws;
  };
  const core::PropertyRef opacity{comp, solid, 0, "transform.opacity"};
  for (const Row& row :
       {Row{"nothing changed in between", false, 1}, Row{"an edit in between", true, 2}}) {
    SCOPED_TRACE(row.name);
    std::promise<void> release;
    auto drawn = std::make_shared<SceneRecordingDrawer::Drawn>();
    Preview& preview = makePreview(heldRecording(release, drawn));
    panel->setSyncRender(false);
    parts.paintCounters.newFrameStamp();
    panel->askPicture();
    // The render is under way before any of the paint.
    EXPECT_TRUE(preview.renderThread()->busy());
    if (row.editBetween) parts.doc.setValue(opacity, 40.0, 0);
    const std::uint64_t shown = core::sceneFrameHash(panel->viewScene());
    paint("viewer-asked.png");
    render::RenderThread& thread = *preview.renderThread();
    releaseAll(release, thread);
    ASSERT_FALSE(thread.busy());
    std::lock_guard lock(drawn->mutex);
    ASSERT_FALSE(drawn->scenes.empty());
    EXPECT_LE(drawn->scenes.size(), row.mostDraws);
    EXPECT_EQ(drawn->scenes.back(), shown);
    engines.dropPreview();
  }
}

TEST_F(ViewerPaint, WithAFitPendingTheAskFitsAsThePaintWouldAndAHiddenPanelAsksNothing) {
  // The loop lays the window out before the ask, so a composition opened
  // with the window has its render started before the rest of the window
  // paints, in the fit the paint shows. A panel that is not shown (the dock
  // hidden under the start page) leaves both to the paint.
  struct Row {
    const char* name;
    bool hidden;
  };
  for (const Row& row : {Row{"shown", false}, Row{"hidden with its holder", true}}) {
    SCOPED_TRACE(row.name);
    std::promise<void> release;
    auto drawn = std::make_shared<SceneRecordingDrawer::Drawn>();
    Preview& preview = makePreview(heldRecording(release, drawn));
    ui::Widget holder;
    holder.visible = !row.hidden;
    panel->parent = &holder;
    panel->setSyncRender(false);
    panel->setZoom(1);
    panel->setFitPending(true);
    parts.paintCounters.newFrameStamp();
    panel->askPicture();
    panel->parent = nullptr;
    EXPECT_EQ(panel->fitPending(), row.hidden);
    EXPECT_EQ(preview.renderThread()->busy(), !row.hidden);
    const float askedZoom = panel->zoom();
    paint("viewer-fit-asked.png");
    // Fitted once, by the ask or by the paint: the small composition fills
    // the large panel.
    EXPECT_FALSE(panel->fitPending());
    EXPECT_GT(panel->zoom(), 4.0f);
    if (!row.hidden) {
      EXPECT_EQ(panel->zoom(), askedZoom);
    }
    render::RenderThread& thread = *preview.renderThread();
    releaseAll(release, thread);
    ASSERT_FALSE(thread.busy());
    // The paint found the asked job: one render, of the scene it shows.
    std::lock_guard lock(drawn->mutex);
    ASSERT_EQ(drawn->scenes.size(), 1u);
    EXPECT_EQ(drawn->scenes.back(), core::sceneFrameHash(panel->viewScene()));
    engines.dropPreview();
  }
}

TEST_F(ViewerPaint, APaintOfThePictureAloneKeepsTheLastSceneOnlyWhileItHolds) {
  // Drawn on this thread, the picture shows the scene the paint used.
  struct Row {
    const char* name;
    std::function<void()> change;
    bool solidShown;
  };
  const core::ObjectId other =
      parts.doc.createComp("Other", 320, 180, core::Rational{30, 1}, 5 * core::kTicksPerSecond,
                           core::Color{0, 0, 0, 1}, 0, false);
  const Row rows[] = {
      {"nothing changed", [] {}, true},
      {"an edit",
       [&] {
         parts.doc.setValue({comp, solid, 0, "transform.opacity"}, 0.0, 0);
       },
       false},
      {"another composition", [&] { parts.navigation.setActiveComp(other); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    parts.navigation.setActiveComp(comp);
    parts.doc.setValue({comp, solid, 0, "transform.opacity"}, 100.0, 0);
    panel->setZoom(1);
    panel->setPan(100, 80);
    parts.paintCounters.newFrameStamp();
    panel->beforePaint(true);
    paint("viewer-kept-scene.png");
    ASSERT_NEAR(at(100 + 160, 80 + 90).r, 51, 1);
    row.change();
    parts.paintCounters.newFrameStamp();
    panel->beforePaint(false);
    paint("viewer-kept-scene.png");
    EXPECT_EQ(at(100 + 160, 80 + 90).r > 40, row.solidShown);
  }
}

TEST_F(ViewerPaint, RenderingOnThisThreadWithoutTheShellsRendererUsesOneOfItsOwn) {
  engines.lendMainRenderer(nullptr);
  panel->setZoom(1);
  panel->setPan(100, 80);
  paint("viewer-own-renderer.png");
  ASSERT_TRUE(panel->lastPicture());
  EXPECT_NEAR(at(100 + 160, 80 + 90).r, 51, 1);
}

TEST_F(ViewerPaint, ThePlayButtonShowsPauseWhilePlaying) {
  parts.playback.setPlaying(true);
  paint("viewer-playing.png");
  EXPECT_EQ(panel->playButton()->icon, ui::Icon::Pause);
  parts.playback.setPlaying(false);
  paint("viewer-stopped.png");
  EXPECT_EQ(panel->playButton()->icon, ui::Icon::Play);
  EXPECT_EQ(panel->title, "Composition · Small");
}

TEST_F(ViewerPaint, APanelThatPaintedBeforeShowsWhatAFreshPanelPaints) {
  // What the panel keeps between paints (frosted grounds, placed pictures,
  // kept shapes and lines of text) must follow every change: after each
  // step the panel that painted all along gives the bytes of a new panel
  // that paints the same state for the first time.
  const core::PropertyRef position = splitComposition();
  parts.selection.setSelectedLayer(position.layer);

  const Step steps[] = {
      {"first", [] {}},
      {"the same again", [] {}},
      {"the layer moved and a later frame",
       [&] {
         parts.doc.setValue(position, core::Vec2{800, 430}, 0);
         quiet.setFrame(17);
       }},
      {"zoomed out", [&] { panel->setZoom(0.5f); }},
      {"panned", [&] { panel->setPanX(37.5f); }},
      {"the grid and guides on",
       [&] {
         parts.viewOptions.setTransparencyGrid(true);
         parts.viewOptions.setShowGuides(true);
       }},
      {"playing, at a rate",
       [&] {
         playback.kind = 3;
         playback.fps = 23.4;
       }},
      {"a smaller panel",
       [&] {
         panel->setBounds({0, 0, 1000, 700});
       }},
      {"the layer moved back",
       [&] {
         parts.doc.setValue(position, core::Vec2{350, 450}, 0);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const gfx::SurfaceRef warm = paintOf(*panel);
    ViewerPanel fresh(context, pictures);
    likeThePanel(fresh);
    const gfx::SurfaceRef first = paintOf(fresh);
    ASSERT_TRUE(panel->lastPicture());
    EXPECT_EQ(differingRows(*warm, *first), 0);
  }
}

TEST_F(ViewerPaint, KeptBarMasksFollowEveryChangeOfTheBarsAndChips) {
  // The bars' and chips' rounded clips and their shadows' cuts are kept
  // from paint to paint; after each change the panel that painted all along
  // must give the bytes of a new panel that makes every mask afresh.
  const core::PropertyRef position = splitComposition();
  parts.viewOptions.setShowFrameRate(true);
  const Step steps[] = {
      {"first", [] {}},
      {"the same again", [] {}},
      {"a new picture under the bars",
       [&] {
         parts.doc.setValue(position, core::Vec2{900, 600}, 0);
       }},
      {"the chip hidden", [&] { parts.viewOptions.setShowFrameRate(false); }},
      {"the chip shown again", [&] { parts.viewOptions.setShowFrameRate(true); }},
      {"the chip wider",
       [&] {
         playback.kind = 3;
         playback.fps = 23.4;
       }},
      {"the light theme", [&] { ASSERT_TRUE(ui::setAppearance("Light")); }},
      {"a smaller panel",
       [&] {
         panel->setBounds({0, 0, 1000, 700});
       }},
      {"a panel off whole pixels",
       [&] {
         panel->setBounds({0.5f, 0.25f, 1000.5f, 700.25f});
       }},
      {"the dark theme again", [&] { ASSERT_TRUE(ui::setAppearance("Dark")); }},
  };
  // The panel paints into one window surface all along, as in the window,
  // whose canvas keeps the shadows' cuts by the kept clips.
  // Each fresh panel paints through a cache that keeps no clip.
  gfx::ShapeCacheLimits noClipLimits = gfx::kInterfaceShapeLimits;
  noClipLimits.clipBytes = 0;
  gfx::ShapeCache noClips(noClipLimits);
  const gfx::SurfaceRef window =
      gfx::Surface::make(1440, 900, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  // And keeps its shapes, shadows and text from paint to paint, as its host does.
  ui::PaintCaches windowCaches;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    window->canvas().clear({0, 0, 0, 0});
    {
      ui::Painter painter(window->canvas(), windowCaches);
      panel->paint(painter);
      window->canvas().flush();
    }
    ViewerPanel fresh(context, pictures);
    likeThePanel(fresh);
    const gfx::SurfaceRef first =
        gfx::Surface::make(1440, 900, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    first->canvas().lendShapeCache(&noClips);
    {
      ui::Painter painter(first->canvas());
      fresh.paint(painter);
      first->canvas().flush();
    }
    ASSERT_TRUE(panel->lastPicture());
    EXPECT_EQ(differingRows(*window, *first), 0);
  }
  ASSERT_TRUE(ui::setAppearance("Dark"));
}

} // namespace
} // namespace tarn::app
