/*
 * Checks how layers become textured cards: the scale a card is drawn at, the conversions between
 * straight and premultiplied bytes, and the CardStore that keeps the drawn pictures. The store
 * calls the drawing function only when an id's key changes, and hands its pictures to the q3d
 * texture cache, where the tests look them up by texture key. A clock passed to the store stamps
 * each use, which later decides what may be dropped. Flat quads for the cards come from a bounded
 * cache in the same store.
 */
#include "render/engine3d/layer_cards.h"
#include "solid_picture.h"

#include "q3d/texture_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

core::Mat3 scaling(double s) {
  core::Mat3 m;
  m.m = {s, 0, 0, 0, s, 0, 0, 0, 1};
  return m;
}

// The steps run 0.707, 1, 1.414, 2, 2.828, 4, and the scale goes up to the next one: 0.8 gives 1,
// and 3 gives 4 because 2.828 is too small. Half-size rendering turns 3 into 1.5 and so into 2. A
// layer 3000 wide would need 12000 pixels at scale 4, so it is held to 4096. With nothing in front
// of the camera, 1/16 remains.
TEST(Engine3dCards, CardScaleSnapsToPowersOfRootTwo) {
  core::Mat3 behind; // every point has a negative third coordinate
  behind.m = {1, 0, 0, 0, 1, 0, 0, 0, -1};
  struct Case {
    const char* name;
    core::Mat3 matrix;
    double w, renderToComp, expected;
  };
  const Case cases[] = {
      {"s 0.8", scaling(0.8), 100, 1, 1},
      {"s 1.2", scaling(1.2), 100, 1, std::sqrt(2.0)},
      {"s 3", scaling(3), 100, 1, 4},
      {"s exactly 2 stays", scaling(2), 100, 1, 2},
      {"render at half the comp size", scaling(3), 100, 0.5, 2},
      {"3000-unit layer is bounded", scaling(3), 3000, 1, 4096.0 / 3000},
      {"behind the camera", behind, 100, 1, 0.0625},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(cardScale(c.matrix, 0, 0, c.w, 100, c.renderToComp), c.expected, 1e-9) << c.name;
}

TEST(Engine3dCards, CardScaleTakesTheLargestVisibleMagnification) {
  // A perspective tilt magnifies the right edge more than the centre.
  core::Mat3 tilt;
  // The divisor is 0.004 x + 1, which is 1 at {0, 0} and 1.2 at {50, 50}, so the magnification
  // falls as x grows.
  tilt.m = {1, 0, 0, 0, 1, 0, 0.004, 0, 1};
  const double centre = tilt.scaleAt({50, 50});
  const double right = tilt.scaleAt({0, 0});
  EXPECT_GT(right, centre);
  const double s = cardScale(tilt, 0, 0, 100, 100, 1);
  // Rounding up never goes below the largest magnification and stays less than one root-two step
  // above it.
  EXPECT_GE(s, std::max(right, centre) - 1e-12);
  EXPECT_LT(s, std::max(right, centre) * std::sqrt(2.0) + 1e-12);
}

TEST(Engine3dCards, UnpremultiplyRoundsClampsAndKeepsExtremes) {
  struct Case {
    std::vector<std::uint8_t> in, out;
    bool hasAlpha;
  };
  // 64 * 255 / 128 is 127.5 and rounds to 128, while 255 at alpha 128 would be 508 and is clamped.
  // Alpha 0 leaves the colour as it is. The result tells whether some pixel's alpha is below 255,
  // and 254 is enough.
  const Case cases[] = {
      {{64, 0, 0, 128}, {128, 0, 0, 128}, true},
      {{255, 0, 0, 128}, {255, 0, 0, 128}, true},
      {{10, 20, 30, 0}, {10, 20, 30, 0}, true},
      {{10, 20, 30, 255, 1, 2, 3, 255}, {10, 20, 30, 255, 1, 2, 3, 255}, false},
      {{10, 20, 30, 255, 100, 100, 100, 254}, {10, 20, 30, 255, 100, 100, 100, 254}, true},
      {{1, 1, 1, 3}, {85, 85, 85, 3}, true},
  };
  for (const auto& c : cases) {
    // The conversion works in place, so it gets a copy of the input.
    auto bytes = c.in;
    EXPECT_EQ(unpremultiplyRgba8(bytes), c.hasAlpha);
    EXPECT_EQ(bytes, c.out);
  }
}

TEST(Engine3dCards, PictureBytesAreSrgbPremultiplied) {
  // Linear 0.2140 is sRGB 0.5; at half alpha the straight colour is
  // stored times the alpha.
  const auto opaque = premultipliedSrgb8(*solidPicture(1, 1, 0.21404f, 1, 0, 1));
  EXPECT_NEAR(opaque[0], 128, 1);
  EXPECT_EQ(opaque[1], 255);
  EXPECT_EQ(opaque[2], 0);
  EXPECT_EQ(opaque[3], 255);
  const auto half = premultipliedSrgb8(*solidPicture(1, 1, 0.5f, 0, 0, 0.5f));
  EXPECT_EQ(half[3], 128);
  // The colour is divided by alpha before the sRGB curve. Encoding the stored 0.5 directly would
  // give about 188 instead.
  EXPECT_NEAR(half[0], 128, 1); // straight red 1 times alpha 0.5
  const auto clear = premultipliedSrgb8(*solidPicture(1, 1, 0, 0, 0, 0));
  EXPECT_EQ(clear, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

struct FakeClock {
  double now = 100;
};

// The first argument is the key that decides on a new drawing; the second is the id under which a
// single card is kept.
TEST(Engine3dCards, SameKeyDrawsOnceAndAnotherKeyReplacesTheTexture) {
  FakeClock clock;
  CardStore store([&] { return clock.now; });
  int draws = 0;
  auto draw = [&] {
    ++draws;
    return Engine3D::Card{solidPicture(4, 2, 0, 0, 1, 1), 3};
  };
  const CardTex* first = store.makeCardTexture("layer|1.000000", 7, draw);
  ASSERT_NE(first, nullptr);
  // Copied as a string, because a later request may replace the card behind the pointer.
  const std::string firstKey = first->texKey;
  EXPECT_EQ(firstKey.rfind("tarn:card:7:", 0), 0u) << firstKey;
  EXPECT_EQ(first->width, 4);
  EXPECT_EQ(first->height, 2);
  EXPECT_EQ(first->margin, 3);
  EXPECT_FALSE(first->hasAlpha);
  const auto texture = q3d::findTexture(firstKey);
  ASSERT_NE(texture, nullptr);
  ASSERT_FALSE(texture->levels.empty());
  EXPECT_EQ(texture->levels[0].width, 4);
  EXPECT_EQ(texture->levels.back().width, 1); // mips were built
  EXPECT_EQ(texture->levels[0].pixels[2], 255);

  // Time moves on so that a request answered without drawing still shows up in lastUse.
  clock.now = 105;
  const CardTex* again = store.makeCardTexture("layer|1.000000", 7, draw);
  EXPECT_EQ(draws, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->texKey, firstKey);
  EXPECT_EQ(again->lastUse, 105);

  const CardTex* rescaled = store.makeCardTexture("layer|1.414214", 7, draw);
  EXPECT_EQ(draws, 2);
  ASSERT_NE(rescaled, nullptr);
  EXPECT_NE(rescaled->texKey, firstKey);
  // Reads the digits after the last colon. They grow with each new picture, so a replaced card
  // never comes back under its old texture key.
  const auto number = [](const std::string& key) {
    return std::stoull(key.substr(key.rfind(':') + 1));
  };
  EXPECT_GT(number(rescaled->texKey), number(firstKey));
  EXPECT_EQ(q3d::findTexture(firstKey), nullptr); // the old picture is released
  EXPECT_NE(q3d::findTexture(rescaled->texKey), nullptr);
}

TEST(Engine3dCards, AFailedDrawingKeepsThePreviousPicture) {
  CardStore store([] { return 1.0; });
  bool give = true;
  auto draw = [&] {
    // An empty Card has no picture and stands for a drawing that failed.
    return give ? Engine3D::Card{solidPicture(2, 2, 1, 0, 0, 0.5f), 0} : Engine3D::Card{};
  };
  const CardTex* card = store.makeCardTexture("a", 1, draw);
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->hasAlpha);
  const std::string texKey = card->texKey;
  give = false;
  // The caller gets null, yet the card under id 1 keeps its old key and texture.
  EXPECT_EQ(store.makeCardTexture("b", 1, draw), nullptr);
  const CardTex& kept = store.cards().at(1);
  EXPECT_EQ(kept.key, "a");
  EXPECT_EQ(kept.texKey, texKey);
  EXPECT_NE(q3d::findTexture(texKey), nullptr);
  // The next request with the kept key finds it at once.
  EXPECT_EQ(store.makeCardTexture("a", 1, draw), &kept);
}

TEST(Engine3dCards, LayerRequestsGoThroughTheCallbacksAtTheirScale) {
  CardStore store([] { return 1.0; });
  core::SceneLayer layer;
  layer.id = 12;
  Engine3D::Callbacks none;
  // Without a card callback there is nothing to draw with, and the request gives null.
  EXPECT_EQ(store.cardTexture(layer, 1, layer.id, none), nullptr);

  std::vector<double> scales;
  Engine3D::Callbacks callbacks;
  callbacks.card = [&](const core::SceneLayer& l, double scale) {
    EXPECT_EQ(l.id, 12u);
    scales.push_back(scale);
    return Engine3D::Card{solidPicture(2, 2, 1, 1, 1, 1), 0};
  };
  ASSERT_NE(store.cardTexture(layer, 2, layer.id, callbacks), nullptr);
  ASSERT_NE(store.cardTexture(layer, 2, layer.id, callbacks), nullptr);
  // Moving the layer does not redraw it; another scale does.
  layer.world.m[3] = 500;
  ASSERT_NE(store.cardTexture(layer, 2, layer.id, callbacks), nullptr);
  ASSERT_NE(store.cardTexture(layer, 4, layer.id, callbacks), nullptr);
  // Four requests lead to two drawings, one for each scale.
  EXPECT_EQ(scales, (std::vector<double>{2, 4}));
}

TEST(Engine3dCards, DroppingForgetsOnlyCardsUnusedSinceTheCutoff) {
  FakeClock clock;
  std::string oldKey;
  {
    CardStore store([&] { return clock.now; });
    auto draw = [] { return Engine3D::Card{solidPicture(1, 1, 1, 1, 1, 1), 0}; };
    clock.now = 10;
    oldKey = store.makeCardTexture("old", 1, draw)->texKey;
    clock.now = 50;
    const std::string newKey = store.makeCardTexture("new", 2, draw)->texKey;
    // The cutoff itself is not included: a card last used at 10 survives a cutoff of 10 and goes
    // at 30. The result is the number of cards dropped.
    EXPECT_EQ(store.dropUsedBefore(10), 0u); // used exactly then: kept
    EXPECT_EQ(store.dropUsedBefore(30), 1u);
    EXPECT_EQ(store.cards().count(1), 0u);
    EXPECT_EQ(store.cards().count(2), 1u);
    EXPECT_EQ(q3d::findTexture(oldKey), nullptr);
    EXPECT_NE(q3d::findTexture(newKey), nullptr);
    // Carries the surviving key out of the block, so it can be looked up after the store has been
    // destroyed.
    oldKey = newKey;
  }
  // The store's end releases the textures it still held.
  EXPECT_EQ(q3d::findTexture(oldKey), nullptr);
}

TEST(Engine3dCards, QuadFacesMinusZAndIsShared) {
  CardStore store;
  const auto quad = store.quad(-10, -5, 30, 15);
  ASSERT_EQ(quad->positions.size(), 4u);
  ASSERT_EQ(quad->indices.size(), 6u);
  for (std::size_t t = 0; t < 6; t += 3) {
    const auto& a = quad->positions[quad->indices[t]];
    const auto& b = quad->positions[quad->indices[t + 1]];
    const auto& c = quad->positions[quad->indices[t + 2]];
    // The z part of the cross product of two edges; a negative value means that the winding faces
    // -z, in agreement with the normals checked below.
    const float crossZ = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_LT(crossZ, 0) << "triangle " << t / 3;
  }
  // The rectangle is 40 by 20, so the corner (-10, -5) gets (0, 0) and (30, 15) gets (1, 1).
  for (std::size_t i = 0; i < 4; ++i) {
    // Texture coordinates run with the corners: u along x, v along y.
    EXPECT_FLOAT_EQ(quad->uvs[i].x, (quad->positions[i].x + 10) / 40);
    EXPECT_FLOAT_EQ(quad->uvs[i].y, (quad->positions[i].y + 5) / 20);
    EXPECT_FLOAT_EQ(quad->normals[i].z, -1);
  }
  EXPECT_FLOAT_EQ(quad->boundsMin.x, -10);
  EXPECT_FLOAT_EQ(quad->boundsMax.y, 15);
  EXPECT_EQ(store.quad(-10, -5, 30, 15), quad);
  EXPECT_NE(store.quad(-10, -5, 30, 16), quad);
  // 300 different sizes exceed the limit of 256. Only the bounds are checked, which leaves the way
  // of evicting free.
  for (int i = 0; i < 300; ++i)
    store.quad(0, 0, i + 1, 1);
  EXPECT_LE(store.quadCacheSize(), 256u);
  EXPECT_GE(store.quadCacheSize(), 1u);
}

} // namespace
} // namespace tarn::render
