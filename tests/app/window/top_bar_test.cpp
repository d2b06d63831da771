// The top bar painted offscreen with the interface's fonts: the assistant's
// pill in the right group, its stop control and what a press on it does,
// and the brand logos, read once, the dark one standing in for a missing
// light one.
#include "app/state/app_state.h"
#include "app/window/main_window.h"
#include "app/window/top_bar.h"
#include "core/base/clock.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "media/image.h"
#include "media/video.h"
#include "temp_folder.h"
#include "ui/host.h"
#include "ui/text_paint.h"
#include "ui/theme.h"
#include "window_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace tarn::app {
namespace {

class TopBarTest : public ::testing::Test {
protected:
  TopBarTest() {
    state = testing::makeWindowState(clock, dir.str());
    lentAssistant = state->lend(assistant);
  }
  ~TopBarTest() override {
    host.setRoot(nullptr);
    ui::setAppearance(appearance);
  }

  // A window as the root of a host, laid out but not yet painted.
  TopBar& attached(float width = 1440) {
    auto owned = std::make_unique<MainWindow>(*state, dir.path() / "layout.json");
    MainWindow& window = *owned;
    window.setSettingsEnabled(false);
    host.setRoot(std::move(owned));
    host.resize(width, 900);
    return *window.topBar();
  }
  gfx::SurfaceRef paint() {
    auto surface =
        gfx::Surface::make(static_cast<int>(host.width()), static_cast<int>(host.height()),
                           gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    host.paint(surface->canvas(), 1);
    return surface;
  }
  // The colour at (x, y) as 0xRRGGBB.
  static std::uint32_t colourAt(const gfx::SurfaceRef& s, float x, float y) {
    const std::byte* px = s->pixels().row(static_cast<int>(y)) + static_cast<int>(x) * 4;
    return static_cast<std::uint32_t>(std::to_integer<int>(px[0]) << 16 |
                                      std::to_integer<int>(px[1]) << 8 |
                                      std::to_integer<int>(px[2]));
  }
  static bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 3) return false;
    return true;
  }
  void event(ui::EventKind kind, gfx::Point p) {
    ui::InputEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    e.button = kind == ui::EventKind::MouseMove ? 0 : 1;
    host.dispatch(e);
  }
  void click(gfx::Point p) {
    event(ui::EventKind::MouseMove, p);
    event(ui::EventKind::MouseDown, p);
    event(ui::EventKind::MouseUp, p);
  }
  // A layer selected, to see whether a press cleared the selection.
  void selectALayer() {
    const core::ObjectId layer = state->doc().addSolid(state->navigation().activeComp(), "Backdrop",
                                                       {1, 0, 0, 1}, {100, 100}, 0);
    state->selecting().selectLayer(layer, false, false);
    ASSERT_EQ(state->selection().selectedLayer(), layer);
  }
  // A solid picture of w × h in the brand folder.
  void writeLogo(const std::string& name, int w, int h, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b) {
    media::VideoFrame picture;
    picture.width = w;
    picture.height = h;
    for (int i = 0; i < w * h; ++i)
      picture.pixels8.insert(picture.pixels8.end(), {r, g, b, 255});
    std::filesystem::create_directories(brand());
    ASSERT_TRUE(media::savePng(brand() + name, picture));
  }
  std::string brand() const { return dir.str() + "/brand/"; }

  tarn::testing::TempDir dir;
  core::ManualClock clock{1000};
  std::unique_ptr<AppState> state;
  ui::Host host{nullptr};
  int status = 0;
  int stops = 0;
  // The assistant the bar shows: its activity is `status`, its stops are counted.
  class Assistant final : public AssistantLink {
  public:
    explicit Assistant(TopBarTest& test) : test_(test) {}
    int activity() const override { return test_.status; }
    void stop() override { ++test_.stops; }

  private:
    TopBarTest& test_;
  };
  Assistant assistant{*this};
  Lend<AssistantLink> lentAssistant;
  StartUp startUp;
  Lend<StartUp> lentStartUp;
  const std::string appearance =
      ui::appearanceNames()[static_cast<std::size_t>(ui::appearanceIndex())];
};

TEST_F(TopBarTest, TheAssistantPillSitsLeftOfTheSwitchAndShowsItsState) {
  TopBar& bar = attached();
  const float cy = (bar.bounds.top + bar.bounds.bottom) / 2;
  paint();
  EXPECT_TRUE(bar.assistantRect().isEmpty()) << "no assistant, no pill";
  const ui::Theme& t = ui::theme();
  // Each at a width with room for the tools left of the pill (a narrower
  // bar lets them run under it, as under the switch).
  struct Case {
    int status;
    const char* text;
    std::uint32_t dot;
    float width;
  };
  const Case cases[] = {{1, "Claude", t.text3, 1440}, {2, "Claude is working…", t.accent, 1600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    status = c.status;
    host.resize(c.width, 900);
    const gfx::SurfaceRef s = paint(); // a new status lays the bar out again
    const gfx::Rect pill = bar.assistantRect();
    ASSERT_FALSE(pill.isEmpty());
    EXPECT_FLOAT_EQ(pill.right, bar.workspaceSwitch()->bounds.left - 10);
    EXPECT_FLOAT_EQ(pill.top, cy - 14);
    EXPECT_FLOAT_EQ(pill.bottom, cy + 14);
    // The text fits between the dot and the end, or the stop control.
    const float textEnd = pill.left + 24 + ui::textWidth(c.text, ui::font_role::Medium);
    EXPECT_LE(textEnd, c.status == 2 ? bar.stopRect().left : pill.right - 8);
    if (c.status == 2) {
      EXPECT_GE(bar.stopRect().left, pill.left);
      EXPECT_LE(bar.stopRect().right, pill.right);
    }
    // The tools keep 12 px clear of the pill.
    EXPECT_LE(bar.tools().back().button->bounds.right + 3, pill.left - 12);
    EXPECT_TRUE(near(colourAt(s, pill.left + 14, cy), c.dot & 0xFFFFFF))
        << std::hex << colourAt(s, pill.left + 14, cy);
    EXPECT_TRUE(near(colourAt(s, pill.left + 20, cy), t.raised & 0xFFFFFF))
        << std::hex << colourAt(s, pill.left + 20, cy);
  }
  status = 0;
  paint();
  EXPECT_TRUE(bar.assistantRect().isEmpty()) << "a departed assistant takes its pill along";
  // A status outside the three reads as no assistant.
  status = 7;
  paint();
  EXPECT_TRUE(bar.assistantRect().isEmpty());
}

TEST_F(TopBarTest, TheStopControlStopsAWorkingAssistantAndThePillKeepsTheSelection) {
  TopBar& bar = attached();
  selectALayer();
  status = 2;
  paint();
  const gfx::Rect stop = bar.stopRect();
  const gfx::Point stopCentre{(stop.left + stop.right) / 2, (stop.top + stop.bottom) / 2};
  const gfx::Point off{stop.left + 3, (stop.top + stop.bottom) / 2}; // inside, clear of the cross
  // The pointer on the control lights it.
  const std::uint32_t idle = colourAt(paint(), off.x, off.y);
  event(ui::EventKind::MouseMove, stopCentre);
  EXPECT_TRUE(near(colourAt(paint(), off.x, off.y), ui::theme().controlHover & 0xFFFFFF));
  EXPECT_FALSE(near(idle, ui::theme().controlHover & 0xFFFFFF));

  click(stopCentre);
  EXPECT_EQ(stops, 1);
  EXPECT_NE(state->selection().selectedLayer(), 0u);
  click({bar.assistantRect().left + 30, stopCentre.y}); // the text
  EXPECT_EQ(stops, 1);
  EXPECT_NE(state->selection().selectedLayer(), 0u);

  // An idle assistant has no stop control; its pill still is no empty bar.
  status = 1;
  paint();
  click(stopCentre);
  EXPECT_EQ(stops, 1);
  EXPECT_NE(state->selection().selectedLayer(), 0u);
  // Between the tools and the pill the bar deselects.
  click({(bar.tools().back().button->bounds.right + bar.assistantRect().left) / 2, stopCentre.y});
  EXPECT_EQ(state->selection().selectedLayer(), 0u);
}

TEST_F(TopBarTest, LogosAreReadOnceWithAContextAndTheDarkOneStandsInForLight) {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  constexpr std::uint32_t red = 0xC81E1E, blue = 0x1E3CC8;
  writeLogo("logo.png", 40, 20, 0xC8, 0x1E, 0x1E);
  {
    TopBar& bar = attached();
    bar.readLogosFrom(brand());
    const float cy = (bar.bounds.top + bar.bounds.bottom) / 2;
    // 20 px high from x = 14, so a 2:1 picture spans 14 to 54.
    const gfx::Point inside{bar.bounds.left + 34, cy};
    paint();
    EXPECT_FALSE(bar.logosLoaded()) << "without a context nothing is read";
    startUp.gpu = context.get();
    lentStartUp = state->lend(startUp);
    gfx::SurfaceRef s = paint();
    EXPECT_TRUE(bar.logosLoaded());
    ASSERT_NE(bar.logo(), nullptr);
    EXPECT_EQ(bar.logoLight(), nullptr);
    EXPECT_TRUE(near(colourAt(s, inside.x, inside.y), red)) << std::hex << colourAt(s, 34, cy);
    EXPECT_FALSE(near(colourAt(s, bar.bounds.left + 56, cy - 8), red)) << "drawn 40 px wide";
    ASSERT_TRUE(ui::setAppearance("Light"));
    s = paint();
    EXPECT_TRUE(near(colourAt(s, inside.x, inside.y), red)) << std::hex << colourAt(s, 34, cy);
    // A light logo that turns up later is not read.
    writeLogo("logo_light.png", 40, 20, 0x1E, 0x3C, 0xC8);
    s = paint();
    EXPECT_EQ(bar.logoLight(), nullptr);
    EXPECT_TRUE(near(colourAt(s, inside.x, inside.y), red));
  }
  // A new bar reads both; each appearance draws its own.
  TopBar& bar = attached();
  bar.readLogosFrom(brand());
  const float cy = (bar.bounds.top + bar.bounds.bottom) / 2;
  gfx::SurfaceRef s = paint();
  EXPECT_TRUE(near(colourAt(s, 34, cy), blue)) << std::hex << colourAt(s, 34, cy);
  ASSERT_TRUE(ui::setAppearance("Dark"));
  s = paint();
  EXPECT_TRUE(near(colourAt(s, 34, cy), red)) << std::hex << colourAt(s, 34, cy);
}

} // namespace
} // namespace tarn::app
