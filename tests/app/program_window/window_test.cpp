// The window as the program opens it, under a private X server: a pattern
// drawn into the GPU context's window surface reaches the window, read back
// from it and saved as platform-window.png.
#include "app/shell/window_present.h"
#include "media/image.h"
#include "platform/window.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace tarn::app {
namespace {

struct Bgra {
  std::uint8_t b, g, r, a;
};

// Quadrants red, green, blue and white, with a black band across the middle
// row and a yellow square around the centre.
Bgra pattern(int x, int y, int width, int height) {
  if (std::abs(x - width / 2) < 40 && std::abs(y - height / 2) < 40) return {0, 255, 255, 255};
  if (std::abs(y - height / 2) < 4) return {0, 0, 0, 255};
  const bool right = x >= width / 2, bottom = y >= height / 2;
  if (!right && !bottom) return {0, 0, 255, 255};
  if (right && !bottom) return {0, 255, 0, 255};
  if (!right && bottom) return {255, 0, 0, 255};
  return {255, 255, 255, 255};
}

// What the window shows after the events pending since the present have
// drained (without blocking), as BGRA rows of the given size.
struct Shown {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  const std::uint8_t* at(int x, int y) const {
    return &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
  }
};

void readShown(platform::Window& window, int width, int height, Shown& shown) {
  platform::Event event;
  for (int n = 0; n < 1000 && window.pollEvent(event); ++n) {
  }
  int shownWidth = 0, shownHeight = 0;
  ASSERT_TRUE(window.readSurface(shown.pixels, shownWidth, shownHeight));
  ASSERT_EQ(shownWidth, width);
  ASSERT_EQ(shownHeight, height);
  shown.width = width;
}

TEST(Window, OpensAndShowsAPresentedFrame) {
  std::string error;
  auto window = platform::Window::create("Tarn Orrery Lite", 1440, 900, &error);
  ASSERT_TRUE(window) << error;
  int width = 0, height = 0;
  ASSERT_TRUE(window->sizeInPixels(width, height));
  EXPECT_EQ(width, 1440);
  EXPECT_EQ(height, 900);
  EXPECT_FLOAT_EQ(window->pixelDensity(), 1.0f);
  EXPECT_GT(window->refreshRate(), 1.0f);
  ASSERT_NE(window->hwnd().window, nullptr);

  const gpu::WindowHandles handles = windowHandles(*window);
  auto context = gpu::Context::create(&handles, &error);
  ASSERT_TRUE(context) << error;
  EXPECT_TRUE(context->mailbox());
  gpu::WindowSurface surface(*context);
  surface.configure(width, height);
  auto frame = surface.frame();
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->texture.format(), gpu::cpu::TextureFormat::BGRA8Unorm);
  for (int y = 0; y < height; ++y) {
    auto* row = frame->texture.row<Bgra>(y);
    for (int x = 0; x < width; ++x)
      row[x] = pattern(x, y, width, height);
  }
  surface.present();

  Shown shown;
  ASSERT_NO_FATAL_FAILURE(readShown(*window, width, height, shown));
  auto at = [&](int x, int y) {
    const std::uint8_t* p = shown.at(x, y);
    return std::array<int, 3>{p[2], p[1], p[0]}; // as RGB
  };
  using RGB = std::array<int, 3>;
  EXPECT_EQ(at(10, 10), (RGB{255, 0, 0}));
  EXPECT_EQ(at(1430, 10), (RGB{0, 255, 0}));
  EXPECT_EQ(at(10, 890), (RGB{0, 0, 255}));
  EXPECT_EQ(at(1430, 890), (RGB{255, 255, 255}));
  EXPECT_EQ(at(360, 450), (RGB{0, 0, 0}));
  EXPECT_EQ(at(720, 450), (RGB{255, 255, 0}));
  EXPECT_EQ(at(719, 200), (RGB{255, 0, 0})); // either side of the vertical split
  EXPECT_EQ(at(720, 200), (RGB{0, 255, 0}));

  media::VideoFrame picture;
  picture.width = width;
  picture.height = height;
  picture.pixels8.resize(shown.pixels.size());
  for (std::size_t i = 0; i < shown.pixels.size(); i += 4) {
    picture.pixels8[i] = shown.pixels[i + 2];
    picture.pixels8[i + 1] = shown.pixels[i + 1];
    picture.pixels8[i + 2] = shown.pixels[i];
    picture.pixels8[i + 3] = 255;
  }
  const std::filesystem::path folder = tarn::testing::keptFolder("platform");
  const std::string file = (folder / "platform-window.png").string();
  ASSERT_TRUE(media::savePng(file, picture, &error)) << error;
  std::printf("window written to %s\n", file.c_str());
}

// A frame of which only some regions changed reaches the window through
// those regions alone: the rest keeps the frame shown before, and a region
// partly outside the window is cut to it.
TEST(Window, APresentOfRegionsShowsThemAndKeepsTheRest) {
  std::string error;
  auto window = platform::Window::create("Tarn Orrery Lite", 320, 200, &error);
  ASSERT_TRUE(window) << error;
  int width = 0, height = 0;
  ASSERT_TRUE(window->sizeInPixels(width, height));
  const gpu::WindowHandles handles = windowHandles(*window);
  auto context = gpu::Context::create(&handles, &error);
  ASSERT_TRUE(context) << error;
  gpu::WindowSurface surface(*context);
  surface.configure(width, height);
  const auto fill = [&](Bgra colour) {
    auto frame = surface.frame();
    ASSERT_TRUE(frame);
    for (int y = 0; y < height; ++y) {
      auto* row = frame->texture.row<Bgra>(y);
      for (int x = 0; x < width; ++x)
        row[x] = colour;
    }
  };
  const Bgra red{0, 0, 255, 255}, blue{255, 0, 0, 255};
  fill(red);
  surface.present();
  // Blue everywhere in the frame, said to have changed in two regions only.
  fill(blue);
  surface.present({{10, 20, 30, 40}, {300, 150, 400, 260}});
  Shown shown;
  ASSERT_NO_FATAL_FAILURE(readShown(*window, width, height, shown));
  const auto blueAt = [&](int x, int y) {
    const std::uint8_t* p = shown.at(x, y);
    return p[0] == 255 && p[2] == 0;
  };
  struct Probe {
    int x, y;
    bool blue;
  };
  const Probe probes[] = {{10, 20, true},   {29, 39, true},   {9, 20, false},   {30, 39, false},
                          {29, 40, false},  {300, 150, true}, {319, 199, true}, {299, 199, false},
                          {319, 149, false}, {160, 100, false}, {0, 0, false}};
  for (const Probe& p : probes)
    EXPECT_EQ(blueAt(p.x, p.y), p.blue) << p.x << ", " << p.y;
}

TEST(Window, QueuedEventsCursorRelativeDragAndClipboard) {
  std::string error;
  auto window = platform::Window::create("Tarn Orrery Lite", 320, 200, &error);
  ASSERT_TRUE(window) << error;
  platform::Event drop;
  drop.kind = platform::FileDrop;
  drop.x = drop.y = -1;
  drop.path = "/from/second/start.tarn";
  window->pushEvent(drop);
  platform::pushDialogResult({5, "/chosen.mov"});
  platform::Event event;
  ASSERT_TRUE(window->pollEvent(event));
  EXPECT_EQ(event.kind, platform::FileDrop);
  EXPECT_EQ(event.path, "/from/second/start.tarn");
  ASSERT_TRUE(window->pollEvent(event));
  EXPECT_EQ(event.kind, platform::FileDialog);
  EXPECT_EQ(event.dialogKind, 5);
  EXPECT_EQ(event.path, "/chosen.mov");
  for (int n = 0; n < 1000 && window->pollEvent(event); ++n) {
  }

  platform::Window::setCursor(platform::Hand);
  EXPECT_EQ(platform::currentCursor(), platform::Hand);
  platform::Window::setCursor(platform::Arrow);
  EXPECT_EQ(platform::currentCursor(), platform::Arrow);

  // No button is held: no drag starts.
  platform::beginRelativeMouse();
  EXPECT_FALSE(platform::isRelativeMouse());

  ASSERT_TRUE(platform::setClipboardText("Main Comp \xc3\xa9"));
  EXPECT_EQ(platform::clipboardText(), "Main Comp \xc3\xa9");
}

} // namespace
} // namespace tarn::app
