#pragma once
// A state, a host over a fake window and the interface fonts, with the
// project library's folders inside the test's own folder: for the start page
// and its dialogs painted offscreen.
#include "app/state/app_state.h"
#include "app/state/library_env.h"
#include "core/base/clock.h"
#include "effects/catalog/catalogue.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/fake_window.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarn::app::testing {

class LibraryUiTest : public LibraryTest {
protected:
  LibraryUiTest() {
    static const bool fonts = ui::loadUiFonts(tarn::testing::uiFontsDir());
    EXPECT_TRUE(fonts);
    effects::installCatalogue();
    AppStateServices services;
    services.clock = &clock;
    services.noSound = true;
    services.logLine = [this](std::string_view line) { logLines.emplace_back(line); };
    state = std::make_unique<AppState>(std::move(services));
    state->resetToMainComp();
  }

  void input(ui::EventKind kind, float x, float y, int button = 1, float delta = 0) {
    ui::InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = kind == ui::EventKind::MouseMove ? 0 : button;
    e.wheelY = delta;
    host.dispatch(e);
  }
  void click(gfx::Point p, int button = 1) {
    input(ui::EventKind::MouseMove, p.x, p.y);
    input(ui::EventKind::MouseDown, p.x, p.y, button);
    input(ui::EventKind::MouseUp, p.x, p.y, button);
  }
  bool key(int code) {
    ui::InputEvent e;
    e.kind = ui::EventKind::KeyDown;
    e.key = code;
    return host.dispatch(e);
  }
  void type(const std::string& text) {
    ui::InputEvent e;
    e.kind = ui::EventKind::TextInput;
    e.text = text;
    host.dispatch(e);
  }

  // Paints the host, which also frees closed overlays.
  gfx::SurfaceRef paint() { return ui::testing::paintOnBlack(host); }

  // 0xAARRGGBB at (x, y).
  static std::uint32_t pixel(gfx::Surface& s, int x, int y) {
    return ui::testing::pixelAt(s, x, y);
  }
  static bool near(std::uint32_t a, std::uint32_t b, int tolerance = 2) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
  }

  core::ManualClock clock{10};
  std::vector<std::string> logLines;
  std::unique_ptr<AppState> state;
  ui::testing::FakeWindow fakeWindow;
  ui::Host host{&fakeWindow};
};

// The same over an empty 1200 × 800 window, for dialogs shown on their own.
class LibraryDialogTest : public LibraryUiTest {
protected:
  LibraryDialogTest() {
    host.setRoot(std::make_unique<ui::Widget>());
    host.resize(1200, 800);
  }
  // Centres `dialog` in the window and shows it as a modal overlay.
  template <class D> D* show(std::unique_ptr<D> dialog) {
    D* raw = dialog.get();
    dialog->centerIn(host.root()->bounds);
    host.pushOverlay(std::move(dialog), true);
    return raw;
  }
};

} // namespace tarn::app::testing
