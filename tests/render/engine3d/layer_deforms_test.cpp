/*
 * Checks how a layer's deformers become q3d records while their settings are added to a cache key.
 * Both results are appended to what the caller passes in, in the layer's order. Mirroring may
 * change a record but not the key text, which is made from the scene's own values.
 */
#include "render/engine3d/layer_deforms.h"

#include <gtest/gtest.h>

namespace tarn::render {
namespace {

// The defaults give the ending "1|0|0.2|" seen in most of the keys below.
core::SceneDeformer deformer(std::int32_t mode, double amount, double size = 1,
                             double evolution = 0, double smoothness = 0.2) {
  core::SceneDeformer d;
  d.mode = mode;
  d.amount = amount;
  d.size = size;
  d.evolution = evolution;
  d.smoothness = smoothness;
  return d;
}

TEST(Engine3dLayerDeforms, RecordsAndKeyPerDeformer) {
  struct Case {
    const char* name;
    core::SceneDeformer in;
    bool mirrored;
    float amount, param1;
    const char* key;
  };
  // Mirroring negates the amount for mode 0 and leaves modes 1 and 2 alone. Modes 3 and 4 ignore
  // the layer's size and carry the direction there, 1 or -1. Key numbers keep six significant
  // digits, so 1234567.8 becomes 1.23457e+06.
  const Case cases[] = {
      {"bender", deformer(0, 90), false, 90, 1, "0|90|1|0|0.2|"},
      {"mirrored bender", deformer(0, 90), true, -90, 1, "0|90|1|0|0.2|"},
      {"mirrored second bender mode", deformer(1, 45.5), true, 45.5f, 1, "1|45.5|1|0|0.2|"},
      {"displace", deformer(2, 36, 0.25, 1.5, 0.75), true, 36, 0.25f, "2|36|0.25|1.5|0.75|"},
      {"sphere", deformer(3, 50, 7), false, 50, 1, "3|50|7|0|0.2|"},
      {"mirrored sphere", deformer(3, 50, 7), true, 50, -1, "3|50|7|0|0.2|"},
      {"mirrored projected sphere", deformer(4, 80, 0.5), true, 80, -1, "4|80|0.5|0|0.2|"},
      {"six digits", deformer(2, 1234567.8, 1.0 / 3), false, 1234567.8f, 1.0f / 3,
       "2|1.23457e+06|0.333333|0|0.2|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::SceneLayer layer;
    layer.deformers = {c.in};
    std::string key = "k|";
    std::vector<q3d::Deformer> list;
    // The function returns the very list it was given, so a call can be used in place of the list.
    EXPECT_EQ(&layerDeforms(key, list, layer, c.mirrored), &list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, c.in.mode);
    EXPECT_FLOAT_EQ(list[0].amount, c.amount);
    EXPECT_FLOAT_EQ(list[0].size, c.param1);
    EXPECT_FLOAT_EQ(list[0].evolution, static_cast<float>(c.in.evolution));
    EXPECT_FLOAT_EQ(list[0].smoothness, static_cast<float>(c.in.smoothness));
    EXPECT_EQ(key, std::string("k|") + c.key);
  }
}

TEST(Engine3dLayerDeforms, ListsAppendInOrderAndNothingForNone) {
  core::SceneLayer layer;
  std::string key = "start";
  // One record is there beforehand, to show that the list is extended and not replaced.
  std::vector<q3d::Deformer> list(1);
  layerDeforms(key, list, layer, true);
  EXPECT_EQ(key, "start");
  EXPECT_EQ(list.size(), 1u);

  layer.deformers = {deformer(0, 10), deformer(2, 3.6)};
  layerDeforms(key, list, layer, false);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].kind, 0);
  EXPECT_EQ(list[2].kind, 2);
  EXPECT_EQ(key, "start0|10|1|0|0.2|2|3.6|1|0|0.2|");
}

} // namespace
} // namespace tarn::render
