/*
 * Pins down the conventions of the matrix types: entries are stored row by row, a product applies
 * its right-hand factor first, and a matrix that cannot be inverted yields the identity. Inverses
 * are checked mostly by multiplying back, within a small tolerance.
 */
#include "core/base/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::core {
namespace {

void expectNear(const Mat3& a, const Mat3& b) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-12) << "m" << i;
}

void expectNear(const Mat4& a, const Mat4& b) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-12) << "m" << i;
}

TEST(Mat3, ProductIsRowByColumn) {
  Mat3 translate{{1, 0, 5, 0, 1, 7, 0, 0, 1}};
  Mat3 scale{{2, 0, 0, 0, 3, 0, 0, 0, 1}};
  // translate × scale scales first, then translates.
  Vec2 p = (translate * scale).map({1, 1});
  // Scaling takes (1, 1) to (2, 3) and the move by (5, 7) gives (7, 10). In the other order the
  // point moves to (6, 8) first and is then scaled to (12, 24).
  EXPECT_DOUBLE_EQ(p.x, 7);
  EXPECT_DOUBLE_EQ(p.y, 10);
  p = (scale * translate).map({1, 1});
  EXPECT_DOUBLE_EQ(p.x, 12);
  EXPECT_DOUBLE_EQ(p.y, 24);
}

TEST(Mat3, InverseUndoesAffineAndProjectiveMaps) {
  const Mat3 maps[] = {
      {{2, 0.5, 10, -0.25, 3, -4, 0, 0, 1}},
      {{1, 0.2, 3, 0.1, 1.5, -2, 0.001, 0.002, 1}},
  };
  for (const auto& m : maps) {
    expectNear(m * m.inverse(), Mat3{});
    Vec2 q = m.inverse().map(m.map({13, -7}));
    EXPECT_NEAR(q.x, 13, 1e-9);
    EXPECT_NEAR(q.y, -7, 1e-9);
  }
}

TEST(Mat3, SingularInvertsToIdentityAndHorizonMapsToOrigin) {
  // The second row is twice the first, so the determinant is 0.
  EXPECT_EQ((Mat3{{1, 2, 3, 2, 4, 6, 0, 0, 1}}).inverse(), Mat3{});
  EXPECT_EQ((Mat3{{0, 0, 0, 0, 0, 0, 0, 0, 0}}).inverse(), Mat3{});
  Mat3 projective{{1, 0, 0, 0, 1, 0, 1, 0, 0}}; // w = x
  // At x = 0 this matrix gives w = 0, which leaves nothing to divide by.
  Vec2 p = projective.map({0, 5});
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
}

TEST(Mat3, ScaleAtIsTheSquareRootOfTheAreaRatio) {
  // Areas grow by 2 × 8 = 16, whose square root is 4.
  EXPECT_NEAR((Mat3{{2, 0, 0, 0, 8, 0, 0, 0, 1}}).scaleAt({3, 4}), 4.0, 1e-6);
  // Mirroring keeps a positive scale.
  EXPECT_NEAR((Mat3{{-3, 0, 0, 0, 3, 0, 0, 0, 1}}).scaleAt({0, 0}), 3.0, 1e-6);
  double angle = 0.7;
  Mat3 rotate{{std::cos(angle), -std::sin(angle), 5, std::sin(angle), std::cos(angle), 1, 0, 0, 1}};
  EXPECT_NEAR(rotate.scaleAt({10, 10}), 1.0, 1e-6);
}

TEST(Mat4, AffineInverseIgnoresTheLastRow) {
  Mat4 m{{2, 0, 0, 10, 0, 4, 0, -6, 0, 0, 0.5, 3, 0, 0, 0, 1}};
  expectNear(m * m.inverse(), Mat4{});
  Mat4 withProjectiveRow = m;
  withProjectiveRow.m[12] = 7;
  withProjectiveRow.m[15] = 9;
  expectNear(withProjectiveRow.inverse(), m.inverse());
  // Each offset is negated and divided by its axis scale: -10 / 2, 6 / 4 and -3 / 0.5.
  EXPECT_EQ(m.inverse().m[3], -5);
  EXPECT_EQ(m.inverse().m[7], 1.5);
  EXPECT_EQ(m.inverse().m[11], -6);
}

TEST(Mat4, SingularBlockInvertsToIdentity) {
  Mat4 flat{{1, 0, 0, 4, 0, 1, 0, 5, 0, 0, 0, 6, 0, 0, 0, 1}};
  EXPECT_EQ(flat.inverse(), Mat4{});
}

TEST(Affine2D, InverseAndNearSingularCutOff) {
  Affine2D t{2, 0, 0, 4, 10, 20};
  Affine2D inv = t.inverse();
  EXPECT_EQ(inv, (Affine2D{0.5, 0, 0, 0.25, -5, -5}));
  // a·d − c·b = 1e-13 is below the cut-off.
  EXPECT_EQ((Affine2D{1e-13, 0, 0, 1, 3, 4}).inverse(), Affine2D{});
}

} // namespace
} // namespace tarn::core
