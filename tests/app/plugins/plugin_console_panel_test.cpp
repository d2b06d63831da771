// The plug-in console painted offscreen and driven by synthetic events over
// the plug-in host's own message and timing records.
#include "app/loose_parts.h"
#include "app/plugins/plugin_console_panel.h"
#include "plugins/qlx/bundle.h"
#include "plugins/qlx/messages.h"
#include "ui/control_fixture.h"
#include "ui/glyph_boxes.h"
#include "ui/save_picture.h"
#include "ui/text_paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tarn::app {
namespace {

const std::string kDot = "  \xC2\xB7  ";

TEST(ConsoleTexts, TimesAndTimingLines) {
  EXPECT_EQ(formatMs(3.25), "3.25 ms");
  EXPECT_EQ(formatMs(12.345), "12.3 ms");
  EXPECT_EQ(formatMs(9.999), "10.00 ms"); // below 10 before rounding
  EXPECT_EQ(clockText(0).size(), 8u);
  qlx::TimingRow effect;
  effect.instanceId = 7;
  effect.count = 1;
  effect.avgMs = effect.maxMs = 3.25;
  qlx::TimingRow gpu = effect;
  gpu.gpu = true;
  gpu.count = 2;
  gpu.maxMs = 12.345;
  qlx::TimingRow sampled = gpu;
  sampled.gpuCount = 2;
  sampled.gpuAvgMs = 1.5;
  qlx::TimingRow modifier = effect;
  modifier.instanceId = 0;
  const struct {
    qlx::TimingRow row;
    std::string line;
  } cases[] = {
      {effect, "1 render" + kDot + "avg 3.25 ms" + kDot + "max 3.25 ms"},
      {gpu, "2 renders" + kDot + "avg 3.25 ms" + kDot + "max 12.3 ms" + kDot + "recording"},
      {sampled, "2 renders" + kDot + "avg 3.25 ms" + kDot + "max 12.3 ms" + kDot + "GPU 1.50 ms"},
      {modifier, "1 call" + kDot + "avg 3.25 ms" + kDot + "max 3.25 ms"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(timingLine(c.row), c.line);
}

class ConsoleTest : public testing::LooseTest {
protected:
  ConsoleTest() {
    qlx::clearMessages();
    qlx::resetTimings();
    qlx::setTimingEnabled(false);
    auto made = std::make_unique<PluginConsolePanel>(ctx);
    panel = made.get();
    ui.host.root()->addChild(std::move(made));
    panel->setBounds({0, 0, 360, 300});
  }
  ~ConsoleTest() override {
    qlx::clearMessages();
    qlx::resetTimings();
  }
  void wheel(float delta) {
    ui::MouseEvent e;
    e.x = 100;
    e.y = 150;
    e.delta = delta;
    panel->onWheel(e);
  }
  bool press(gfx::Point p) {
    ui::MouseEvent e;
    e.x = p.x;
    e.y = p.y;
    return panel->onMouseDown(e);
  }
  // A click on option i of a selector, as the user makes it.
  void choose(ui::Segmented& selector, int i) {
    const gfx::Rect r = selector.segmentRect(i);
    const float x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    ui.move(x, y);
    ui.press(x, y);
    ui.release(x, y);
  }
  void picture(const char* name) {
    gfx::SurfaceRef surface = ui.paint();
    std::string error;
    EXPECT_FALSE(ui::testing::savePicture(*surface, name, &error).empty()) << error;
  }

  ui::testing::ControlFixture ui{360, 300};
  PluginConsolePanel* panel = nullptr;
};

TEST_F(ConsoleTest, AnEmptyConsoleSaysSoForEachFilter) {
  picture("plugin-console-empty.png");
  EXPECT_EQ(panel->contentHeight(), 0);
  EXPECT_TRUE(panel->copyText().empty());
  qlx::postMessage("Blur", "Glow", 0, 0, "just saying", true);
  qlx::postMessage("Blur", "Glow", 0, 0, "a message", false);
  choose(*panel->filterSelector(), 1);
  EXPECT_TRUE(panel->copyText().empty()); // logs and messages are no issues
  ui.paint();
  EXPECT_EQ(panel->contentHeight(), 0);
}

TEST_F(ConsoleTest, ARepeatedWarningFoldsAndCopiesWithItsLayer) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId layer = addLayer("Title");
  const core::ObjectId effect = ctx.doc().addEffect(comp, layer, "tarn.gaussianBlur");
  ASSERT_NE(effect, 0);
  ctx.doc().project.findLayer(comp, layer)->name = "Title";
  for (int i = 0; i < 3; ++i)
    qlx::postMessage("Blur", "Glow", effect, 1, "radius clipped", false);
  const std::vector<qlx::ConsoleMessage> records = qlx::messages();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(messageHeader(records[0]), clockText(records[0].time) + "  \xC3\x97"
                                                                    "3");
  const std::string label = "Blur \xE2\x96\xB8 Glow" + kDot + "Title";
  EXPECT_EQ(panel->copyText(), clockText(records[0].time) + "  Warning  " + label +
                                   "  (3\xC3\x97)\nradius clipped\n\n");
  // No name, no entry, and an instance no layer holds any more.
  EXPECT_EQ(panel->sourceLabel("", "", effect + 1000), "Plug-in");
  qlx::postMessage("", "", 0, 2, "line one\nline two", false);
  choose(*panel->filterSelector(), 1);
  picture("plugin-console-messages.png");
  EXPECT_NE(panel->copyText().find("Error  Plug-in\nline one\nline two"), std::string::npos);
}

TEST(ConsoleWrap, BreaksAtLineBreaksThenSpacesThenInsideWords) {
  ui::testing::ControlFixture fonts{100, 100};
  const float width = ui::textWidth("abcdefghij", ui::font_role::MonoSmall);
  EXPECT_EQ(wrapText("", ui::font_role::MonoSmall, width), std::vector<std::string>{""});
  EXPECT_EQ(wrapText("one\ntwo\n", ui::font_role::MonoSmall, width),
            (std::vector<std::string>{"one", "two", ""}));
  EXPECT_EQ(wrapText("abcd efgh ijkl", ui::font_role::MonoSmall, width),
            (std::vector<std::string>{"abcd efgh", "ijkl"}));
  EXPECT_EQ(wrapText("abcdefghijklmnopqrstuvwxy", ui::font_role::MonoSmall, width),
            (std::vector<std::string>{"abcdefghij", "klmnopqrst", "uvwxy"}));
  // A line never ends inside a character of more than one byte.
  for (const std::string& line :
       wrapText("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", ui::font_role::MonoSmall,
                ui::textWidth("\xC3\xA9\xC3\xA9", ui::font_role::MonoSmall) + 1))
    EXPECT_EQ(line, "\xC3\xA9\xC3\xA9");
  // Narrower than one character: one character a line.
  EXPECT_EQ(wrapText("\xC3\xA9x", ui::font_role::MonoSmall, 1),
            (std::vector<std::string>{"\xC3\xA9", "x"}));
}

TEST_F(ConsoleTest, FollowsTheNewestUntilScrolledUp) {
  for (int i = 0; i < 30; ++i)
    qlx::postMessage("Blur", "Glow", 0, 0, "message " + std::to_string(i), true);
  ui.paint(); // finds the height and, following, scrolls to the end
  ui.paint();
  const float end = panel->contentHeight() - panel->contentRect().height();
  ASSERT_GT(end, 0);
  EXPECT_EQ(panel->scroll(), end);
  qlx::postMessage("Blur", "Glow", 0, 0, "one more", true);
  ui.paint();
  ui.paint();
  const float newEnd = panel->contentHeight() - panel->contentRect().height();
  EXPECT_GT(newEnd, end);
  EXPECT_EQ(panel->scroll(), newEnd);
  wheel(0.05f); // 2 px up
  EXPECT_FALSE(panel->follow());
  const float kept = panel->scroll();
  qlx::postMessage("Blur", "Glow", 0, 0, "and another", true);
  ui.paint();
  ui.paint();
  EXPECT_EQ(panel->scroll(), kept);
  // Timing and back: at the top, following again.
  choose(*panel->modeSelector(), 1);
  choose(*panel->modeSelector(), 0);
  EXPECT_EQ(panel->scroll(), 0);
  EXPECT_TRUE(panel->follow());
}

TEST_F(ConsoleTest, TimingRowsAndTheGpuSwitch) {
  choose(*panel->modeSelector(), 1);
  picture("plugin-console-no-timing.png");
  qlx::Entry gpu;
  gpu.effect.name = "On the GPU";
  gpu.effect.flags = TARN_EFFECT_GPU;
  qlx::Entry cpu;
  cpu.effect.name = "Invert";
  qlx::recordTiming(cpu, 11, 3.25, -1);
  qlx::recordTiming(gpu, 12, 12.345, -1);
  picture("plugin-console-timing.png");
  EXPECT_GT(panel->contentHeight(), 2 * 46);
  EXPECT_FALSE(panel->filterSelector()->visible);
  EXPECT_TRUE(panel->resetButton()->visible);
  // 3 px outside the box still switches, and empties the table.
  EXPECT_TRUE(press({panel->gpuBox().right + 3, panel->gpuBox().top - 3}));
  EXPECT_TRUE(qlx::timingEnabled());
  EXPECT_TRUE(qlx::timings().empty());
  EXPECT_FALSE(press({panel->gpuBox().right + 5, panel->gpuBox().top})); // above the content
  EXPECT_TRUE(qlx::timingEnabled());
  qlx::setTimingEnabled(false);
}

// The statistics line wraps between its parts in a narrow column; no part
// is lost and none splits from its unit.
TEST_F(ConsoleTest, TimingLinesWrapBetweenTheirParts) {
  qlx::TimingRow row;
  row.instanceId = 7;
  row.count = 12;
  row.avgMs = 3.25;
  row.maxMs = 12.345;
  row.gpu = true;
  row.gpuCount = 4;
  row.gpuAvgMs = 1.5;
  const std::string whole = timingLine(row);
  const ui::FontRole role = ui::font_role::Small;
  struct Case {
    float width;
    std::size_t lines;
  };
  const float full = ui::textWidth(whole, role);
  float part = 0; // the widest part
  for (const char* p : {"12 renders", "avg 3.25 ms", "max 12.3 ms", "GPU 1.50 ms"})
    part = std::max(part, ui::textWidth(p, role));
  const Case cases[] = {{full + 1, 1}, {full - 1, 2}, {part + 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::vector<std::string> lines = timingLines(row, role, c.width);
    EXPECT_EQ(lines.size(), c.lines);
    std::string joined;
    for (const std::string& line : lines) {
      EXPECT_LE(ui::textWidth(line, role), c.width);
      joined += (joined.empty() ? "" : kDot) + line;
    }
    EXPECT_EQ(joined, whole);
  }
}

// At its minimum width (which the dock always gives it) and narrower, the
// console draws no text over other text and nothing past its edges, in
// both modes: the GPU switch's label gives way to Reset, the statistics
// wrap, the filter's options shrink with their labels. From its minimum
// on, the tabs and the filter show every label whole.
TEST_F(ConsoleTest, NarrowColumnsDrawEveryLabelApart) {
  qlx::Entry gpu;
  gpu.effect.name = "Glow on the GPU";
  gpu.effect.flags = TARN_EFFECT_GPU;
  qlx::Entry cpu;
  cpu.effect.name = "Invert";
  qlx::recordTiming(cpu, 11, 3.25, -1);
  qlx::recordTiming(gpu, 12, 12.345, -1);
  qlx::postMessage("Blur", "Glow", 0, 1, "radius clipped to the layer's bounds", false);
  for (const float width : {panel->minimumWidth(), 135.0f, 200.0f}) {
    for (const int mode : {1, 0}) {
      SCOPED_TRACE(std::to_string(width) + (mode ? " timing" : " messages"));
      panel->setBounds({0, 0, width, 300});
      choose(*panel->modeSelector(), mode);
      std::optional<ui::testing::GlyphBoxes> glyphs(std::in_place);
      const gfx::SurfaceRef surface = ui.paint();
      const auto overlap = glyphs->overlap();
      EXPECT_FALSE(overlap) << ui::testing::describe(overlap->first) << " over "
                            << ui::testing::describe(overlap->second);
      const auto outside = glyphs->outsideAcross(panel->bounds);
      EXPECT_FALSE(outside) << ui::testing::describe(*outside);
      glyphs.reset();
      if (mode == 0) {
        // The filter, the copy button and Clear side by side.
        EXPECT_LE(panel->filterSelector()->bounds.right, panel->copyButton()->bounds.left);
        EXPECT_LE(panel->copyButton()->bounds.right, panel->clearButton()->bounds.left);
      }
      if (width >= panel->minimumWidth()) {
        EXPECT_GE(panel->modeSelector()->bounds.width(), panel->modeSelector()->preferredWidth());
        if (mode == 0) {
          EXPECT_GE(panel->filterSelector()->bounds.width(),
                    std::min(140.0f, panel->filterSelector()->preferredWidth()));
        }
      }
      if (width == panel->minimumWidth()) {
        std::string error;
        const std::string name =
            std::string("plugin-console-narrow-") + (mode ? "timing" : "messages") + ".png";
        EXPECT_FALSE(ui::testing::savePicture(*surface, name, &error).empty()) << error;
      }
    }
  }
}

} // namespace
} // namespace tarn::app
