// The shared curve box: the handle being dragged is drawn larger than the other.
#include "app/properties/curve_box.h"
#include "app/properties/property_ui.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarn::app {
namespace {

// Whether the pixel at (x, y) shows `argb`, give or take the rounding of the
// painter's blending.
bool shows(const gfx::SurfaceRef& surface, int x, int y, std::uint32_t argb) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(surface->pixels().row(y)) +
                  static_cast<std::size_t>(x) * 4;
  const int want[] = {int(argb & 0xFF), int(argb >> 8 & 0xFF), int(argb >> 16 & 0xFF)};
  for (int k = 0; k < 3; ++k)
    if (std::abs(int(p[k]) - want[k]) > 2) return false;
  return true;
}

TEST(CurveBoxTest, OnlyTheDraggedHandleGrows) {
  struct Case {
    int dragged;
    bool firstLarge, secondLarge;
  };
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}};
  const gfx::Rect box{20, 20, 112, 112};
  // Off the diagonal, the grid lines and the handle lines, so the pixel 5
  // points beside each handle is inside the large dot and outside the small.
  const gfx::Point p1{89.5f, 100.5f}, p2{40.5f, 30.5f};
  const std::uint32_t accent = themeColour(22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dragged);
    gfx::SurfaceRef surface =
        gfx::Surface::make(140, 140, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    surface->canvas().clear({0, 0, 0, 1});
    ui::Painter painter(surface->canvas());
    paintCurveBox(painter, box, p1, p2, c.dragged);
    EXPECT_EQ(shows(surface, 94, 100, accent), c.firstLarge);
    EXPECT_EQ(shows(surface, 35, 30, accent), c.secondLarge);
    EXPECT_TRUE(shows(surface, 89, 100, accent)); // the centre of a dot either way
  }
}

} // namespace
} // namespace tarn::app
