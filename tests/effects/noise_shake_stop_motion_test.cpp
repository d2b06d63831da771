/*
 * Renders noise field, shake and stop motion on small pictures and compares texels with values
 * worked out by hand, with the input or with a second render. In the render tests, parameters go
 * through effectOf into a scene effect, the test sets its layer time and frame rate where motion
 * matters, and runEffect gives the picture to read back. Only stop motion also takes pictures of
 * the layer at other times, looked up by time key. The padding test renders nothing and asks only
 * for the margin.
 */
#include "core/base/time_key.h"
#include "image_fixture.h"

namespace tarn::effects {
namespace {

using namespace test;

// Each stop is a position followed by red, green, blue and alpha. Black at 0 and white at 1 make
// the field value v come out as grey(v), so the tests can read v straight from a texel.
const std::string kBlackToWhite = "0 0 0 0 1;1 1 1 1 1";

TEST(NoiseField, DetailZeroIsFlatAndTheFieldStaysInTheBounds) {
  // A 10 × 10 texture around an 8 × 8 layer: Detail 0 leaves
  // v = 0.5 + 0.5 × brightness = 0.7 inside, transparency in the padding.
  const wgpu::Texture card = flat(10, 10, grey(0.2f));
  const core::SceneEffect e = effectOf("tarn.noiseField",
                                       {{"noiseField.detail", 0.0},
                                        {"noiseField.brightness", 0.4},
                                        {"noiseField.colors", kBlackToWhite}},
                                       8, 8);
  const wgpu::Texture out = runEffect(e, card);
  // The 8 × 8 layer sits centred in the 10 × 10 texture, so it covers texels 1 to 8, and 0 and 9
  // are padding.
  expectNear(texel(out, 1, 1), grey(0.7f), 1e-5f, "corner of the layer");
  expectNear(texel(out, 8, 5), grey(0.7f), 1e-5f, "last column of the layer");
  // A tolerance of 0 asks for exact transparency, so not even a faint trace of the field may reach
  // the padding.
  expectNear(texel(out, 0, 5), float4{}, 0, "padding");
  expectNear(texel(out, 9, 9), float4{}, 0, "padding corner");
}

TEST(NoiseField, TurnsAboutOrigin) {
  // Gradient noise is 0 on its lattice: at Origin (evolution 0) the first
  // octave adds nothing, so v = 0.5 there whatever the contrast and rotation;
  // other texels differ.
  const wgpu::Texture card = flat(8, 8, grey(0));
  for (double rotation : {0.0, 33.0}) {
    // Texel 3 has its centre at 3.5, so this Origin puts the sample exactly on a lattice point. A
    // contrast of 5 would magnify any offset from it.
    const core::SceneEffect e = effectOf("tarn.noiseField",
                                         {{"noiseField.detail", 1.0},
                                          {"noiseField.contrast", 5.0},
                                          {"noiseField.rotation", rotation},
                                          {"noiseField.origin", core::Vec2{3.5, 3.5}},
                                          {"noiseField.colors", kBlackToWhite}},
                                         8, 8);
    const wgpu::Texture out = runEffect(e, card);
    expectNear(texel(out, 3, 3), grey(0.5f), 1e-5f, "at Origin");
    // A field that was flat everywhere would pass the check at Origin too; this one rules that
    // out.
    EXPECT_GT(std::fabs(texel(out, 0, 6).x - grey(0.5f).x), 1e-3f) << "away from Origin";
  }
}

TEST(NoiseField, SpeedAdvancesEvolutionPerFrame) {
  // Speed 1 at 30 frames per second: frame 3 (0.1 s) equals evolution 3.
  const wgpu::Texture card = flat(8, 8, grey(0));
  // This effect sets no evolution and the other sets no speed or time, so a match means that time
  // enters the field as added evolution.
  core::SceneEffect moving = effectOf(
      "tarn.noiseField", {{"noiseField.speed", 1.0}, {"noiseField.colors", kBlackToWhite}}, 8, 8);
  moving.frameRate = 30;
  moving.layerTime = 0.1;
  const core::SceneEffect still =
      effectOf("tarn.noiseField",
               {{"noiseField.evolution", 3.0}, {"noiseField.colors", kBlackToWhite}}, 8, 8);
  EXPECT_LT(maxDifference(runEffect(moving, card), runEffect(still, card)), 1e-4f);
}

// A horizontal ramp, opaque.
wgpu::Texture ramp(int w, int h) {
  return picture(w, h, [](int x, int) { return float4{0.1f * float(x), 0.5f, 0.5f, 1}; });
}

TEST(Shake, NoAmplitudeReproducesThePicture) {
  const wgpu::Texture card = ramp(9, 7);
  const core::SceneEffect e =
      effectOf("tarn.shake", {{"shake.amplitudeX", 0.0}, {"shake.amplitudeY", 0.0}});
  EXPECT_LT(maxDifference(runEffect(e, card), card), 1e-5f);
}

TEST(Shake, TurnsAndScalesAboutTheCentre) {
  // With only size and rotation shaking, the centre texel of an odd-sized
  // picture stays; the others move.
  const wgpu::Texture card = picture(9, 9, [](int x, int y) {
    // Red grows with the column and green with the row, so a move in either direction changes a
    // channel.
    return float4{0.1f * float(x), 0.1f * float(y), 0, 1};
  });
  // Nine texels put the middle of the picture at 4.5, the centre of texel 4. With an even size it
  // would fall between texels and none would stay still.
  core::SceneEffect e = effectOf("tarn.shake", {{"shake.x", false},
                                                {"shake.y", false},
                                                {"shake.size", true},
                                                {"shake.rotation", true},
                                                {"shake.amplitudeRotation", 40.0}});
  e.layerTime = 0.37;
  const wgpu::Texture out = runEffect(e, card);
  expectNear(texel(out, 4, 4), texel(card, 4, 4), 1e-5f, "centre");
  EXPECT_GT(std::fabs(texel(out, 0, 0).x - texel(card, 0, 0).x) +
                std::fabs(texel(out, 0, 0).y - texel(card, 0, 0).y),
            1e-3f);
}

TEST(Shake, EdgeModes) {
  // A shake far larger than the picture: Canvas leaves transparency where the
  // taps leave it, the other modes always find the picture.
  const wgpu::Texture card = ramp(16, 16);
  struct Case {
    std::int64_t edge;
    bool transparent;
  } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}};
  for (const Case& c : cases) {
    core::SceneEffect e = effectOf("tarn.shake", {{"shake.amplitudeX", 400.0},
                                                  {"shake.amplitudeY", 400.0},
                                                  {"shake.motionBlur", false},
                                                  {"shake.edge", c.edge}});
    e.layerTime = 0.41;
    // The ramp is opaque, so low alpha can come only from taps outside it. One texel below 0.5 is
    // enough for Canvas, while the other modes need every texel to stay at 0.5 or above.
    float lowest = 1;
    for (const float4& p : pixels(runEffect(e, card)))
      lowest = std::min(lowest, p.w);
    EXPECT_EQ(lowest < 0.5f, c.transparent) << "edge " << c.edge;
  }
}

TEST(StopMotion, CopiesTheHeldPicture) {
  const wgpu::Texture own = flat(6, 4, grey(0.2f));
  const wgpu::Texture held = flat(6, 4, grey(0.8f));
  // Hold 3 at 30 frames per second: frame 4 holds frame 3, 1/30 s back.
  core::SceneEffect e = effectOf("tarn.stopMotion", {{"stopMotion.hold", 3.0}});
  e.frameRate = 30;
  e.layerTime = 4.0 / 30;
  // Keys are offsets from the current time, negative for earlier: frame 4 belongs to the group
  // starting at 3, and (3 − 4) / 30 = −1/30 s.
  const LayerTextures layers{{core::timeKey(-1.0 / 30), held}};
  EXPECT_TRUE(samePixels(runEffect(e, own, layers), held)) << "held frame";
  EXPECT_TRUE(samePixels(runEffect(e, own, {}), own)) << "missing picture: the layer's own";
  e.layerTime = 3.0 / 30;
  // Frame 3 starts its own group, so its offset is 0 and the picture supplied for −1/30 s must be
  // ignored.
  EXPECT_TRUE(samePixels(runEffect(e, own, layers), own)) << "first frame of the group";
}

// Reach is scaled and gets a margin: 100 × 0.5 + 4 = 54. The result stops at 8000, and a zero,
// negative or NaN reach gives 0 without the margin.
TEST(StopMotion, Padding) {
  struct Case {
    double reach, scale;
    int want;
  } cases[] = {{100, 0.5, 54}, {9000, 1, 8000}, {0, 1, 0}, {-5, 1, 0}, {std::nan(""), 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(paddingOf(effectOf("tarn.stopMotion", {{"stopMotion.@reach", c.reach}}), c.scale),
              c.want)
        << c.reach;
}

} // namespace
} // namespace tarn::effects
