#pragma once
// A timeline panel on a host, painted offscreen at a chosen size, over
// loose parts with the state's command groups (LooseTimelineTest), and with
// the engines and the clipboard as well (TimelineTest) for tests whose panel
// shows sound clips, the preview's cache or what is copied.
#include "app/loose_groups.h"
#include "app/timeline/timeline_panel.h"
#include "app/widgets/paint_helpers.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app::testing {

template <typename Ground> class TimelineOver : public Ground {
protected:
  void SetUp() override {
    host = std::make_unique<ui::testing::ControlFixture>(kWidth, kHeight);
    auto owned = std::make_unique<TimelinePanel>(groundContext());
    panel = host->add(std::move(owned), {0, 0, kWidth, kHeight});
    surface = gfx::Surface::make(static_cast<int>(kWidth), static_cast<int>(kHeight),
                                 gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  }

  void paint() {
    surface->canvas().clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(surface->canvas());
    panel->paint(painter);
    surface->canvas().flush();
  }

  // Four points per frame from the ruler's left edge, so that frames fall on
  // whole pixels and glyphs can be probed at exact offsets.
  void alignView() {
    paint();
    panel->setView(0, panel->rulerRect().width() / 4.0);
    paint();
  }

  // The pixel at (x, y) as 0xAARRGGBB.
  std::uint32_t pixel(float x, float y) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    if (ix < 0 || iy < 0 || ix >= surface->width() || iy >= surface->height()) {
      ADD_FAILURE() << "no pixel at " << x << ", " << y;
      return 0;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(surface->pixels().row(iy)) +
                    static_cast<std::size_t>(ix) * 4;
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) |
           p[2];
  }

  // The opaque colour an entry of the palette shows.
  static std::uint32_t opaque(std::uint32_t argb) { return argb | 0xFF000000u; }

  static int luminance(std::uint32_t c) {
    return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF));
  }

  static bool near(std::uint32_t a, std::uint32_t b, int tolerance = 4) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int x = static_cast<int>((a >> shift) & 0xFF),
                y = static_cast<int>((b >> shift) & 0xFF);
      if (std::abs(x - y) > tolerance) return false;
    }
    return true;
  }

  ui::MouseEvent event(float x, float y, int mods = 0, float delta = 0) {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.mods = mods;
    e.delta = delta;
    return e;
  }

  ui::MouseEvent press(float x, float y, int mods = 0) {
    ui::MouseEvent e = event(x, y, mods);
    e.button = 1;
    return e;
  }

  // The keys of the property rows the last paint recorded, in order.
  std::vector<std::string> rowKeys(core::ObjectId layer) const {
    std::vector<std::string> keys;
    for (const PropertyUi::Row& row : panel->propertyRows())
      if (row.ref.layer == layer) keys.push_back(row.ref.match);
    return keys;
  }

  std::vector<std::string> headings() const {
    std::vector<std::string> keys;
    for (const TimelinePanel::GroupHeader& h : panel->groupHeaders())
      keys.push_back(h.key);
    return keys;
  }

  static constexpr float kWidth = 1440;
  static constexpr float kHeight = 600;
  std::unique_ptr<ui::testing::ControlFixture> host;
  TimelinePanel* panel = nullptr;
  gfx::SurfaceRef surface;

private:
  PanelContext groundContext() {
    if constexpr (requires { this->keptContext; })
      return this->keptContext;
    else
      return this->context;
  }
};

class TimelineTest : public TimelineOver<LooseKeepingTest> {};
class LooseTimelineTest : public TimelineOver<LooseGroupsTest> {};

} // namespace tarn::app::testing
