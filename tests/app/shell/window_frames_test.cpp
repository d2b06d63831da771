// The window's frames over a processor GPU context whose present keeps the
// texture it is handed: what the window shows after whole and partial
// repaints and a resize, drawn in place where the surface takes the
// canvas's byte order and copied where it does not.
#include "app/shell/program_window.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "gpu/context.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tarn::app {
namespace {

struct NoWindow {};

struct Presented {
  gpu::cpu::Texture frame;
  int count = 0;
  // What the last present said changed; none: the whole frame.
  std::vector<std::array<int, 4>> regions;
};

std::unique_ptr<gpu::Context> contextFor(gpu::cpu::TextureFormat format, Presented& presented) {
  static NoWindow window;
  gpu::WindowHandles handles;
  handles.window = &window;
  handles.capabilities.formats = {format};
  handles.capabilities.presentModes = {gpu::PresentMode::Mailbox};
  handles.present = [&presented](const gpu::cpu::Texture& frame) {
    presented.frame = frame;
    presented.regions.clear();
    ++presented.count;
  };
  handles.presentRegions = [&presented](const gpu::cpu::Texture& frame,
                                        const std::vector<std::array<int, 4>>& regions) {
    presented.frame = frame;
    presented.regions = regions;
    ++presented.count;
  };
  return gpu::Context::create(&handles);
}

// The bytes of the shown pixel, as the canvas stores them.
std::array<std::uint8_t, 4> shown(const Presented& p, int x, int y) {
  std::array<std::uint8_t, 4> out{};
  std::memcpy(out.data(), p.frame.row<std::uint8_t>(y) + std::size_t(x) * 4, 4);
  return out;
}

// Paints `rects` (the whole canvas when none) one opaque colour and shows it.
void showFrame(WindowFrames& frames, const gfx::Color4f& colour,
               const std::vector<gfx::IRect>& rects) {
  gfx::Canvas* canvas = frames.acquire();
  ASSERT_NE(canvas, nullptr);
  gfx::Paint paint;
  paint.color = colour;
  const gfx::Surface& surface = *frames.canvasSurface();
  std::vector<gfx::IRect> painted = rects;
  if (painted.empty()) painted.push_back({0, 0, surface.width(), surface.height()});
  for (const gfx::IRect& r : painted)
    canvas->drawRect({float(r.left), float(r.top), float(r.right), float(r.bottom)}, paint);
  frames.release(rects);
  frames.present();
}

TEST(WindowFrames, TheWindowShowsWholeAndPartialRepaintsInEitherByteOrder) {
  struct Case {
    gpu::cpu::TextureFormat format;
    bool inPlace; // the window's texture is the canvas's own pixels
  };
  const Case cases[] = {{gpu::cpu::TextureFormat::BGRA8Unorm, true},
                        {gpu::cpu::TextureFormat::RGBA8Unorm, false}};
  const std::array<std::uint8_t, 4> red{0, 0, 255, 255}, green{0, 255, 0, 255},
      blue{255, 0, 0, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    Presented presented;
    auto context = contextFor(c.format, presented);
    ASSERT_NE(context, nullptr);
    WindowFrames frames(*context, 64, 48);

    // The first frame, even one said to be partial, reaches the window whole.
    showFrame(frames, {1, 0, 0, 1}, {});
    ASSERT_EQ(presented.count, 1);
    EXPECT_TRUE(presented.regions.empty());
    ASSERT_EQ(presented.frame.width(), 64);
    ASSERT_EQ(presented.frame.height(), 48);
    EXPECT_EQ(shown(presented, 0, 0), red);
    EXPECT_EQ(shown(presented, 63, 47), red);
    const bool sameBytes = presented.frame.data() == frames.canvasSurface()->pixels().bytes.data();
    EXPECT_EQ(sameBytes, c.inPlace);

    // Only two regions repainted: the rest of the window keeps the last
    // frame, and the window is told which regions changed.
    const gfx::IRect region{10, 8, 20, 16}, second{40, 30, 44, 33};
    showFrame(frames, {0, 1, 0, 1}, {region, second});
    EXPECT_EQ(shown(presented, 10, 8), green);
    EXPECT_EQ(shown(presented, 19, 15), green);
    EXPECT_EQ(shown(presented, 43, 32), green);
    EXPECT_EQ(shown(presented, 9, 8), red);
    EXPECT_EQ(shown(presented, 20, 16), red);
    EXPECT_EQ(shown(presented, 39, 30), red);
    EXPECT_EQ(shown(presented, 63, 47), red);
    const std::vector<std::array<int, 4>> told{{10, 8, 20, 16}, {40, 30, 44, 33}};
    EXPECT_EQ(presented.regions, told);

    // After a resize the window holds nothing of the new size: a partial
    // repaint still reaches it whole.
    frames.resize(30, 20);
    showFrame(frames, {0, 0, 1, 1}, {{0, 0, 30, 20}});
    EXPECT_TRUE(presented.regions.empty());
    ASSERT_EQ(presented.frame.width(), 30);
    ASSERT_EQ(presented.frame.height(), 20);
    EXPECT_EQ(shown(presented, 0, 0), blue);
    EXPECT_EQ(shown(presented, 29, 19), blue);
  }
}

} // namespace
} // namespace tarn::app
