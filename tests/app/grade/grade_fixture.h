#pragma once
// The Color Corrector on a headless host over loose parts: footage
// and adjustment layers of a composition, synthetic presses, drags and keys.
#include "app/grade/color_grade_panel.h"
#include "app/loose_parts.h"
#include "app/recording_window.h"
#include "ui/control_fixture.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app::testing {

// Draws the scopes' picture of a layer with `draw` when set, else as the
// commands it wraps do.
struct PicturePicks : PickCommands {
  explicit PicturePicks(PickCommands& picks) : picks_(picks) {}
  std::function<bool(core::ObjectId layer, int maxWidth, std::vector<std::uint8_t>& pixels,
                     int& width, int& height)>
      draw;
  bool renderLayerPixels(core::ObjectId layer, int maxWidth, std::vector<std::uint8_t>& pixels,
                         int& width, int& height) override {
    if (draw) return draw(layer, maxWidth, pixels, width, height);
    return picks_.renderLayerPixels(layer, maxWidth, pixels, width, height);
  }

private:
  PickCommands& picks_;
};

class GradePanelTest : public LooseTest {
protected:
  static constexpr float kWidth = 320, kHeight = 1400;

  void SetUp() override {
    comp = addComp("Main");
    ui = std::make_unique<ui::testing::ControlFixture>(kWidth, kHeight);
    picks = std::make_unique<PicturePicks>(ctx.picks());
    panel = ui->add(std::make_unique<ColorGradePanel>(ctx, *picks), {0, 0, kWidth, kHeight});
  }

  // A footage layer of a 1920 × 1080 video with the given colour profile.
  core::ObjectId addFootage(const std::string& name, const std::string& profile = "") {
    core::FootageData f;
    f.path = dir.str() + "/" + name + ".mov";
    f.width = 1920;
    f.height = 1080;
    f.video = true;
    f.duration = 5 * core::kTicksPerSecond;
    f.colorProfile = profile;
    const core::ObjectId item = ctx.doc().importFootage(name, f);
    const int bottom = static_cast<int>(ctx.time().activeCompData()->layers.size());
    return ctx.doc().addLayer(comp, item, bottom);
  }

  void select(const std::vector<core::ObjectId>& ids) {
    ctx.selection().setSelectedLayer(ids.empty() ? 0 : ids.front());
    ctx.selection().setLayerSelection(ctx.selection().selectedLayer(), ids);
    panel->layout();
  }

  // Gives the scopes a flat grey 16 × 9 picture of any layer.
  void givePicture() {
    picks->draw = [](core::ObjectId, int, std::vector<std::uint8_t>& pixels, int& w, int& h) {
      w = 16;
      h = 9;
      pixels.assign(static_cast<std::size_t>(w) * h * 4, 128);
      return true;
    };
  }

  core::grade::Grade& gradeOf(core::ObjectId layer) {
    core::Layer* l = ctx.doc().project.findLayer(comp, layer);
    EXPECT_TRUE(l);
    if (!l->grade) l->grade = core::grade::Grade{};
    return *l->grade;
  }
  bool graded(core::ObjectId layer) {
    const core::Layer* l = ctx.doc().project.findLayer(comp, layer);
    return l && l->grade.has_value();
  }

  const ColorGradePanel::Row& row(ColorGradePanel::Id id) {
    panel->layout();
    for (const ColorGradePanel::Row& r : panel->rows())
      if (r.id == id) return r;
    ADD_FAILURE() << "no row " << static_cast<int>(id);
    return panel->rows().front();
  }
  const ColorGradePanel::Wheel& wheel(ColorGradePanel::Id id) {
    panel->layout();
    for (const ColorGradePanel::Wheel& w : panel->wheels())
      if (w.id == id) return w;
    ADD_FAILURE() << "no wheel " << static_cast<int>(id);
    return panel->wheels().front();
  }
  static gfx::Point centre(const gfx::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  bool send(ui::EventKind kind, gfx::Point p, int mods = 0, int clicks = 1) {
    ui::InputEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    e.button = kind == ui::EventKind::MouseMove ? 0 : 1;
    e.mods = mods;
    e.clicks = clicks;
    return ui->host.dispatch(e);
  }
  void click(gfx::Point p, int clicks = 1) {
    send(ui::EventKind::MouseDown, p, 0, clicks);
    send(ui::EventKind::MouseUp, p, 0, clicks);
  }
  // Press at `from`, move to `to` in two steps, release there.
  void drag(gfx::Point from, gfx::Point to, int mods = 0) {
    send(ui::EventKind::MouseDown, from, mods);
    send(ui::EventKind::MouseMove, {(from.x + to.x) / 2, (from.y + to.y) / 2}, mods);
    send(ui::EventKind::MouseMove, to, mods);
    send(ui::EventKind::MouseUp, to, mods);
  }
  // Opens the row's value entry with a click, types `text` and presses Enter.
  void type(ColorGradePanel::Id id, const std::string& text) {
    click(centre(row(id).box));
    ASSERT_GE(panel->entryRow(), 0);
    ASSERT_TRUE(panel->valueField()->visible);
    panel->valueField()->setText(text);
    ui->key(ui::kKeyEnter);
  }

  core::ObjectId comp = 0;
  // Outlives the panel, which the host below holds.
  std::unique_ptr<PicturePicks> picks;
  std::unique_ptr<ui::testing::ControlFixture> ui;
  ColorGradePanel* panel = nullptr;
  // Records the unbounded value drags the panel asks the window for.
  RecordingWindow window{quiet.windowSlot()};
};

} // namespace tarn::app::testing
