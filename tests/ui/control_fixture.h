#pragma once
// A host over a window-sized root that records the presses reaching it, with
// the interface fonts loaded, synthetic input and an offscreen paint.
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace tarn::ui::testing {

// Takes the pointer everywhere and notes the presses that reach it.
struct RecordingRoot : Widget {
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const MouseEvent&) override {
    ++presses;
    return false;
  }
  bool onKeyDown(const KeyEvent&) override {
    ++keys;
    return false;
  }
  int presses = 0;
  int keys = 0;
};

// Paints `host` over an opaque black window at scale 1.
inline gfx::SurfaceRef paintOnBlack(Host& host) {
  auto s = gfx::Surface::make(static_cast<int>(host.width()), static_cast<int>(host.height()),
                              gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  s->canvas().clear({0, 0, 0, 1});
  host.paint(s->canvas(), 1);
  return s;
}

struct ControlFixture {
  Host host{nullptr};
  RecordingRoot* root = nullptr;

  explicit ControlFixture(float w = 400, float h = 300) {
    static const bool fonts = loadUiFonts(tarn::testing::uiFontsDir());
    EXPECT_TRUE(fonts);
    auto owned = std::make_unique<RecordingRoot>();
    root = owned.get();
    host.setRoot(std::move(owned));
    host.resize(w, h);
  }

  template <class W> W* add(std::unique_ptr<W> w, const gfx::Rect& r) {
    W* raw = w.get();
    root->addChild(std::move(w));
    raw->setBounds(r);
    return raw;
  }

  bool send(EventKind kind, float x, float y, int button = 0) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    return host.dispatch(e);
  }
  bool press(float x, float y, int button = 1) { return send(EventKind::MouseDown, x, y, button); }
  bool move(float x, float y) { return send(EventKind::MouseMove, x, y); }
  bool release(float x, float y, int button = 1) { return send(EventKind::MouseUp, x, y, button); }
  bool key(int code, int mods = 0) {
    InputEvent e;
    e.kind = EventKind::KeyDown;
    e.key = code;
    e.mods = mods;
    return host.dispatch(e);
  }

  // Paints the host over an opaque black window at scale 1.
  gfx::SurfaceRef paint() { return paintOnBlack(host); }
};

// The pixel at (x, y) as 0xAARRGGBB.
inline std::uint32_t pixelAt(gfx::Surface& s, int x, int y) {
  const auto* p =
      reinterpret_cast<const std::uint8_t*>(s.pixels().row(y)) + static_cast<std::size_t>(x) * 4;
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         p[0];
}

// An ARGB colour laid over opaque black, as an opaque ARGB word.
inline std::uint32_t overBlack(std::uint32_t argb) {
  const double a = (argb >> 24) / 255.0;
  const auto ch = [&](int shift) {
    return static_cast<std::uint32_t>(std::lround(((argb >> shift) & 0xFF) * a)) << shift;
  };
  return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

// True when every channel is within `tolerance`.
inline bool near(std::uint32_t a, std::uint32_t b, int tolerance = 2) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(d) > tolerance) return false;
  }
  return true;
}

} // namespace tarn::ui::testing
