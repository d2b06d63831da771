// Pictures of the Color Corrector for a person to look at, with pixels
// checked at chosen points: a selected S-Log3 layer with its Parade, and the
// panel with nothing selected.
#include "grade_fixture.h"
#include "ui/save_picture.h"

#include <cmath>

namespace tarn::app::testing {
namespace {

constexpr float kPictureWidth = 320, kPictureHeight = 1360;

std::uint32_t rgbAt(gfx::Surface& s, float x, float y) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.pixels().row(static_cast<int>(y))) +
                  static_cast<std::size_t>(x) * 4;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

int brightness(std::uint32_t rgb) {
  return static_cast<int>(((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff));
}

class GradePictureTest : public GradePanelTest {
protected:
  gfx::SurfaceRef paintPanel() {
    panel->setBounds({0, 0, kPictureWidth, kPictureHeight});
    auto surface =
        gfx::Surface::make(static_cast<int>(kPictureWidth), static_cast<int>(kPictureHeight),
                           gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    surface->canvas().clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(surface->canvas());
    panel->paint(painter);
    surface->canvas().flush();
    return surface;
  }
  void save(gfx::Surface& s, const std::string& name) {
    std::string error;
    const std::string file = ui::testing::savePicture(s, name, &error);
    EXPECT_FALSE(file.empty()) << error;
    std::printf("picture: %s\n", file.c_str());
  }
};

TEST_F(GradePictureTest, ASelectedLogLayerWithItsParade) {
  const core::ObjectId a = addFootage("A001_C003", "slog3-sgamut3cine");
  core::grade::Grade& g = gradeOf(a);
  g.input = "slog3-sgamut3cine";
  g.exposure = 0.35;
  g.hue = 12.5;
  g.gain = {0.35, 0.2, 0.1};
  g.mesh.points[8] = {25, 1.4};
  select({a});
  // A fixed picture stands for the layer's render: a ramp of hues over a
  // ramp of lightness.
  picks->draw = [](core::ObjectId, int, std::vector<std::uint8_t>& px, int& w, int& h) {
    w = 192;
    h = 108;
    px.assign(static_cast<std::size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        const double t = static_cast<double>(x) / w, v = 1 - static_cast<double>(y) / h;
        p[0] = static_cast<std::uint8_t>(255 * v * (0.5 + 0.5 * std::cos(6.283 * t)));
        p[1] = static_cast<std::uint8_t>(255 * v * (0.5 + 0.5 * std::cos(6.283 * (t - 0.33))));
        p[2] = static_cast<std::uint8_t>(255 * v * (0.5 + 0.5 * std::cos(6.283 * (t - 0.67))));
      }
    return true;
  };
  panel->showScope(0);
  auto surface = paintPanel();
  save(*surface, "grade-panel.png");

  ASSERT_TRUE(panel->paradeImage());
  // The Parade area holds bright traces over its dark fill.
  const gfx::Rect& scopes = panel->scopesRect();
  int lit = 0;
  for (float y = scopes.top + 10; y < scopes.bottom - 10; y += 2)
    for (float x = scopes.left + 40; x < scopes.right - 18; x += 2)
      if (brightness(rgbAt(*surface, x, y)) > 200) ++lit;
  EXPECT_GT(lit, 100);
  // The warper disc is coloured near its rim, the panel fill outside it.
  const gfx::Point c = panel->warperCentre();
  const float R = panel->warperRadius();
  const std::uint32_t rim = rgbAt(*surface, c.x + 0.8f * R, c.y);
  const std::uint32_t across = rgbAt(*surface, c.x - 0.8f * R, c.y);
  EXPECT_NE(rim, across);
  EXPECT_TRUE(ui::testing::near(0xff000000u | rgbAt(*surface, 2, 2),
                                0xff000000u | (ui::theme().panel & 0xffffff)));
  // The gain wheel's mark sits off centre, up and to the right.
  const ColorGradePanel::Wheel& gain = wheel(ColorGradePanel::Id::Gain);
  const gfx::Point gc = centre(gain.disc);
  const float r = gain.disc.width() / 2 - 9;
  EXPECT_GT(brightness(rgbAt(*surface, gc.x + 0.35f * r, gc.y - 0.2f * r + 5)), 0);
}

TEST_F(GradePictureTest, NothingSelectedDrawsDisabled) {
  addFootage("A");
  select({});
  auto empty = paintPanel();
  save(*empty, "grade-panel-empty.png");
  const gfx::Point c = panel->warperCentre();
  const float R = panel->warperRadius();
  const std::uint32_t dim = rgbAt(*empty, c.x + 0.8f * R, c.y);

  // The message shows above the rows.
  EXPECT_FALSE(panel->messageRect().isEmpty());
  // The same spot of the disc with a selection is brighter: 35 % opacity
  // without one. The rows move up without the message.
  select({addFootage("B")});
  auto full = paintPanel();
  const gfx::Point c2 = panel->warperCentre();
  EXPECT_EQ(c2.y, c.y - 40);
  EXPECT_GT(brightness(rgbAt(*full, c2.x + 0.8f * R, c2.y)), brightness(dim) + 30);
}

} // namespace
} // namespace tarn::app::testing
