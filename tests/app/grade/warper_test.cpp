// The Color Warper: point positions, drags, picking a colour and the disc's
// cached picture.
#include "app/grade/grade_pictures.h"
#include "grade_fixture.h"

#include <cmath>

namespace tarn::app::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The point at an angle and distance from c. Angles run counterclockwise, and the sine is
// subtracted because y grows downwards: 90 degrees lies straight above c.
gfx::Point polar(gfx::Point c, double degrees, double radius) {
  const double a = degrees * kPi / 180;
  return {static_cast<float>(c.x + std::cos(a) * radius),
          static_cast<float>(c.y - std::sin(a) * radius)};
}

// The default mesh has 6 hues and 4 rings, so its points are numbered 0 to 23, ring by ring. Ring
// 0 lies at a quarter of R and the last ring at R itself.
TEST_F(GradePanelTest, PointsSitOnTheirRingsAndAreFoundWithinEightPixels) {
  const core::ObjectId a = addFootage("A");
  select({a});
  const core::grade::Grade g = panel->currentGrade();
  const gfx::Point c = panel->warperCentre();
  const double R = panel->warperRadius();
  EXPECT_EQ(R, panel->warperRect().width() / 2 - 12);
  // Point 7: ring 1, hue step 1 (60°), at 2/4 of R.
  const gfx::Point p7 = panel->warperPointPosition(7, g);
  const gfx::Point want = polar(c, 60, R / 2);
  EXPECT_NEAR(p7.x, want.x, 1e-3);
  EXPECT_NEAR(p7.y, want.y, 1e-3);
  // 5 px both ways is 7.07 px from the point and still hits it; 6 px both ways is 8.49 px and
  // misses.
  EXPECT_EQ(panel->warperPointAt({p7.x + 5, p7.y + 5}, g), 7);
  EXPECT_EQ(panel->warperPointAt({p7.x + 6, p7.y + 6}, g), -1);
  EXPECT_EQ(panel->warperPointPosition(24, g), c); // beyond the mesh
}

// A drag is stored as a turn in degrees and a scale of the point's own ring radius. Point 9 rests
// at 180° and R / 2, so letting go at 190° and R / 4 gives a shift of 10 and a scale of 0.5. The
// shift stops at 60 either way, the scale at 2.
TEST_F(GradePanelTest, DraggedPointsAreLimitedInShiftAndScale) {
  const core::ObjectId a = addFootage("A");
  select({a});
  const gfx::Point c = panel->warperCentre();
  const double R = panel->warperRadius();
  struct Case {
    int point;
    double degrees, radius; // where the pointer ends, around the centre
    double shift, scale;
  };
  // Point 6 is ring 1 (of 4) at hue 0; point 9 ring 1 at 180°.
  const Case cases[] = {
      {6, 90, R / 2, 60, 1}, // a quarter turn: the shift stops at 60
      {6, -90, R / 2, -60, 1},  {6, 20, R / 2, 20, 1},
      {6, 0, R, 0, 2},     // at R: twice its ring's radius
      {6, 0, 3 * R, 0, 2}, // further out stays at 2
      {9, 190, R / 4, 10, 0.5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.point << " to " << k.degrees);
    // Puts every point back to rest, so each drag starts on the ring and the expected numbers do
    // not add up over the cases. The start position has to be read after this.
    gradeOf(a).mesh = core::grade::WarpMesh{};
    const gfx::Point from = panel->warperPointPosition(k.point, panel->currentGrade());
    drag(from, polar(c, k.degrees, k.radius));
    const core::grade::WarpPoint& p = gradeOf(a).mesh.points[static_cast<std::size_t>(k.point)];
    EXPECT_NEAR(p.hueShift, k.shift, 0.1 + 1e-9);
    EXPECT_NEAR(p.scale, k.scale, 0.002);
    EXPECT_EQ(panel->selectedPoint(), k.point);
    EXPECT_EQ(ctx.history().undoLabel(), "Color Corrector");
  }
  // A double click puts the point back.
  const gfx::Point at = panel->warperPointPosition(9, panel->currentGrade());
  click(at, 2);
  // No shift and a scale of 1 is a point at rest.
  EXPECT_EQ(gradeOf(a).mesh.points[9], (core::grade::WarpPoint{0, 1}));
  EXPECT_EQ(ctx.history().undoLabel(), "Color Warper");
}

// Point 30 exists in the first layer's 72 points but not in the default mesh of 24 that the second
// layer has. The drag must pass over the second layer and not give it a grade either.
TEST_F(GradePanelTest, APointBeyondTheSecondLayersMeshChangesOnlyTheFirst) {
  const core::ObjectId big = addFootage("Big"), small = addFootage("Small");
  gradeOf(big).mesh = core::grade::WarpMesh{12, 6, std::vector<core::grade::WarpPoint>(72)};
  select({big, small});
  const gfx::Point from = panel->warperPointPosition(30, panel->currentGrade());
  // Makes sure the drag will take hold of point 30 and not of a neighbour.
  ASSERT_EQ(panel->warperPointAt(from, panel->currentGrade()), 30);
  drag(from, {from.x + 15, from.y - 20});
  EXPECT_NE(gradeOf(big).mesh.points[30], (core::grade::WarpPoint{0, 1}));
  EXPECT_FALSE(graded(small));
}

TEST_F(GradePanelTest, PickedColoursSelectTheNearestPointAndPlaceTheMarker) {
  const core::ObjectId a = addFootage("A");
  select({a});
  const gfx::Point c = panel->warperCentre();
  const double R = panel->warperRadius();

  // Grey has almost no saturation, so its hue may be anything. The test therefore takes the hue
  // the panel reports and checks that the chosen point of ring 0 is the nearest of the six 60°
  // steps.
  panel->pickWarperPoint({0.5f, 0.5f, 0.5f, 1});
  EXPECT_TRUE(panel->pickMarker());
  EXPECT_LT(panel->pickSaturation(), 1e-3);
  EXPECT_GE(panel->selectedPoint(), 0);
  EXPECT_LT(panel->selectedPoint(), 6); // ring 0
  const long step = std::lround(panel->pickHue() / 60) % 6;
  // The remainder of a negative hue is negative in C++, so 6 is added before the second one: -70°
  // gives step -1 and then point 5.
  EXPECT_EQ(panel->selectedPoint(), (step + 6) % 6);
  const gfx::Point grey = panel->pickMarkerPosition(panel->pickHue(), panel->pickSaturation(), 4);
  EXPECT_LT(std::hypot(grey.x - c.x, grey.y - c.y), 0.5);

  // Pure red must land clearly away from the centre and within the marker's limit under both tone
  // mappings.
  for (int toneMapping : {0, 1}) {
    gradeOf(a).toneMapping = toneMapping;
    panel->pickWarperPoint({1, 0, 0, 1});
    const gfx::Point red = panel->pickMarkerPosition(panel->pickHue(), panel->pickSaturation(), 4);
    const double dist = std::hypot(red.x - c.x, red.y - c.y);
    EXPECT_LE(dist, 1.08 * R + 1e-3);
    EXPECT_GT(dist, 0.5 * R);
    EXPECT_GE(panel->selectedPoint(), 6); // past the first ring
  }
  // Far beyond every ring: on the outer ring, within 1.08 R.
  const gfx::Point outer = panel->pickMarkerPosition(0, 50, 4);
  EXPECT_LE(std::hypot(outer.x - c.x, outer.y - c.y), 1.08 * R + 1e-3);
  EXPECT_GE(std::hypot(outer.x - c.x, outer.y - c.y), R - 1e-3);
}

// The disc's picture is kept between paints. A scroll moves it without a new picture; a change of
// the tone mapping needs one.
TEST_F(GradePanelTest, TheDiscIsRedrawnForAToneMappingNotForAScroll) {
  const core::ObjectId a = addFootage("A");
  select({a});
  panel->setBounds({0, 0, kWidth, 600}); // room to scroll
  ui->paint();
  const gfx::ImageRef first = panel->warperImage();
  ASSERT_TRUE(first);
  EXPECT_EQ(panel->warperImageToneMapping(), 0);
  panel->setScroll(200);
  ui->paint();
  EXPECT_EQ(panel->warperImage(), first);
  // Changed in the document alone, so the next paint has to notice by itself that the kept picture
  // no longer fits.
  gradeOf(a).toneMapping = 1;
  ui->paint();
  EXPECT_NE(panel->warperImage(), first);
  EXPECT_EQ(panel->warperImageToneMapping(), 1);
}

TEST(GradeWarperDisc, EdgeFadesAndColoursTurnWithTheAngle) {
  const int n = 64;
  const std::vector<std::uint8_t> px = warperDiscPixels(n, 0);
  // Four bytes a pixel, row by row, with alpha as the fourth.
  const auto at = [&](int i, int j) {
    return px.data() + (static_cast<std::size_t>(j) * n + i) * 4;
  };
  EXPECT_EQ(at(0, 0)[3], 0);     // corner: outside the disc
  EXPECT_EQ(at(32, 32)[3], 255); // inside
  // Premultiplied and at most 55 % bright.
  for (std::size_t k = 0; k < px.size(); k += 4)
    for (int c = 0; c < 3; ++c)
      EXPECT_LE(px[k + c], std::lround(px[k + 3] * 0.55) + 1);
  // Opposite hues differ.
  const std::uint8_t* right = at(60, 32);
  const std::uint8_t* left = at(3, 32);
  // Compares the three colour bytes and leaves alpha out, since the fade at the edge could differ
  // without any change of hue.
  EXPECT_NE(std::vector<int>(right, right + 3), std::vector<int>(left, left + 3));
}

} // namespace
} // namespace tarn::app::testing
