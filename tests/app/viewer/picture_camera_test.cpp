// The free 3D view through the render thread: while the picture on screen
// was rendered with an older orbit than the current one, the selected
// layer's box is drawn with the picture's camera, so that it stays on the
// picture; once the newer picture arrives the box follows it.
#include "viewer_fixture.h"

#include "gfx/surface.h"
#include "gpu/context.h"
#include "render/frame/renderer.h"
#include "ui/painter.h"

#include <chrono>
#include <thread>

namespace tarn::app {
namespace picture_camera_test {
namespace {

struct Bgra {
  int b, g, r, a;
  bool operator==(const Bgra&) const = default;
};

class ViewerPictureCamera : public testing::ViewerTest {
protected:
  ViewerPictureCamera() : ViewerTest(1000, 700) {}

  void SetUp() override {
    static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
    ASSERT_TRUE(context);
    renderer = std::make_unique<render::Renderer>(*context);
    startUp.gpu = context.get();
    lentStartUp = parts.startUp.lend(startUp);
    engines.lendMainRenderer(renderer.get());
    preview = &makePreview();
    panel->setSyncRender(false);
    comp = parts.doc.createComp("Orbit", 640, 360, core::Rational{30, 1}, 5 * core::kTicksPerSecond,
                                core::Color{0, 0, 0, 1}, 0, false);
    parts.navigation.setActiveComp(comp);
    const core::ObjectId item =
        parts.doc.createSolid("Card", core::Color{0.6, 0.1, 0.1, 1}, 300, 200);
    card = parts.doc.addLayer(comp, item, 0);
    parts.doc.project.findLayer(comp, card)->threeD = true;
    parts.selection.setSelectedLayer(card);
    parts.viewOptions.setResolutionAuto(false);
    parts.viewOptions.setResolution(0);
    parts.viewOptions.setThreeDWorkspace(true);
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(180, 170);
  }
  void TearDown() override {
    engines.dropPreview();
    engines.lendMainRenderer(nullptr);
  }

  void paint() {
    surface = gfx::Surface::make(1000, 700, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    ui::Painter painter(surface->canvas());
    panel->paint(painter);
    surface->canvas().flush();
  }
  // Paints until the picture on screen was rendered with the current orbit.
  bool paintUntilCurrent() {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      paint();
      const core::SceneCamera current = panel->viewCamera();
      if (panel->lastPicture() && preview->liveRecord().camera.view == current.view) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  Bgra at(gfx::Point p) const {
    const auto* px =
        reinterpret_cast<const std::uint8_t*>(surface->pixels().row(int(p.y))) + int(p.x) * 4;
    return {px[0], px[1], px[2], px[3]};
  }
  // The card's corners in window points as the current view scene puts them.
  std::array<gfx::Point, 4> corners() const {
    const core::SceneFrame scene = panel->viewScene();
    const auto view = panel->layerToView(scene, card);
    EXPECT_TRUE(view.has_value());
    std::array<gfx::Point, 4> out{};
    if (!view) return out;
    const core::Vec2 o = view->layer->origin, s = view->layer->size;
    const core::Vec2 c[4] = {
        {o.x, o.y}, {o.x + s.x, o.y}, {o.x + s.x, o.y + s.y}, {o.x, o.y + s.y}};
    for (int i = 0; i < 4; ++i) {
      const core::Vec2 w = view->layerToView.map(c[i]);
      out[std::size_t(i)] = {static_cast<float>(w.x), static_cast<float>(w.y)};
    }
    return out;
  }
  // How many of the corners carry the box's white corner squares.
  int squaresAt(const std::array<gfx::Point, 4>& points) const {
    int found = 0;
    for (const gfx::Point& p : points)
      found += at(p) == Bgra{255, 255, 255, 255};
    return found;
  }

  std::unique_ptr<render::Renderer> renderer;
  StartUp startUp;
  Lend<StartUp> lentStartUp;
  Preview* preview = nullptr;
  gfx::SurfaceRef surface;
  core::ObjectId comp = 0, card = 0;
};

TEST_F(ViewerPictureCamera, TheBoxStaysOnThePictureUntilTheNewerOrbitArrives) {
  ASSERT_TRUE(paintUntilCurrent());
  const std::array<gfx::Point, 4> before = corners();
  EXPECT_EQ(squaresAt(before), 4);

  panel->turnOrbit(60, -30);
  const std::array<gfx::Point, 4> after = corners();
  for (std::size_t i = 0; i < 4; ++i)
    ASSERT_GT(std::hypot(after[i].x - before[i].x, after[i].y - before[i].y), 20) << i;
  // A slow last render: the next paint sends the newer orbit and shows the
  // picture it has without waiting for it.
  preview->setAverages(100, 1, 100);
  paint();
  ASSERT_FALSE(preview->liveRecord().camera.view == panel->viewCamera().view);
  EXPECT_EQ(squaresAt(before), 4);
  EXPECT_EQ(squaresAt(after), 0);

  ASSERT_TRUE(paintUntilCurrent());
  EXPECT_EQ(squaresAt(after), 4);
  EXPECT_EQ(squaresAt(before), 0);
}

} // namespace
} // namespace picture_camera_test
} // namespace tarn::app
