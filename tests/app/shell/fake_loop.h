#pragma once
// The main loop's window and frame output as tests drive them: events from a
// queue the test fills, a 64 x 48 surface unless a test sizes both, and
// counts of what the loop did.
#include "app/shell/main_loop.h"
#include "gfx/surface.h"

#include <deque>
#include <functional>
#include <vector>

namespace tarn::app::testing {

class FakeLoopWindow : public LoopWindow {
public:
  std::deque<platform::Event> queue;
  int width = 64, height = 48; // in pixels
  float density = 1;           // pixels per point
  int raises = 0;
  std::vector<double> waits;
  // Called with each wait, so a test's clock can pass the time waited.
  std::function<void(double)> onWait;
  void waitEvent(double seconds) override {
    waits.push_back(seconds);
    if (onWait) onWait(seconds);
  }
  bool pollEvent(platform::Event& out) override {
    if (queue.empty()) return false;
    out = queue.front();
    queue.pop_front();
    return true;
  }
  void pushEvent(const platform::Event& event) override { queue.push_back(event); }
  void raise() override { ++raises; }
  float pixelDensity() const override { return density; }
  bool sizeInPixels(int& w, int& h) const override {
    w = width;
    h = height;
    return true;
  }
  float refreshRate() const override { return 60; }
};

class FakeOutput : public FrameOutput {
public:
  gfx::SurfaceRef surface = gfx::Surface::make(64, 48, gfx::PixelFormat::BGRA8);
  int presents = 0;
  // One list per release; none for the whole window.
  std::vector<std::vector<gfx::IRect>> regions;
  gfx::Canvas* acquire() override { return &surface->canvas(); }
  void release(const std::vector<gfx::IRect>& changed) override {
    surface->canvas().flush(); // as the window's frames hand over what was drawn
    regions.push_back(changed);
  }
  void present() override { ++presents; }
  void resize(int, int) override {}
  bool mailbox() const override { return false; }
};

} // namespace tarn::app::testing
