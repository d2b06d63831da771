#pragma once
// A Text Animator panel on a headless host over loose parts with text layers,
// with helpers to select layers, give them setups and find rows.
#include "app/loose_parts.h"
#include "app/panels/text_animator_panel.h"
#include "app/recording_window.h"
#include "core/model/layer.h"
#include "core/model/qta_setup.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/button.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"
#include "ui/segmented.h"
#include "ui/text_field.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app::testing {

class TextAnimatorTest : public LooseTest {
protected:
  using Id = TextAnimatorPanel::Id;
  using RowKind = TextAnimatorPanel::RowKind;

  void SetUp() override {
    comp = addComp("Main");
    host = std::make_unique<ui::testing::ControlFixture>(kWidth, kHeight);
    window = std::make_unique<RecordingWindow>(quiet.windowSlot());
    makePanel();
  }

  // A fresh panel in place of the old one: it reads the preset file again.
  void makePanel(float width = kWidth) {
    if (panel) host->root->removeChild(panel);
    panel = host->add(std::make_unique<TextAnimatorPanel>(ctx), {0, 0, width, kHeight});
  }

  core::ObjectId addText(const std::string& name) {
    return ctx.doc().addTextLayer(comp, name, "Hello there", 60, 0);
  }

  // Selects exactly these layers, the first as the primary one.
  void select(const std::vector<core::ObjectId>& layers) {
    ctx.selection().setSelectedLayer(layers.empty() ? 0 : layers.front());
    ctx.selection().setLayerSelection(ctx.selection().selectedLayer(), layers);
  }

  const core::Layer& layerOf(core::ObjectId id) const {
    return *ctx.doc().project.findLayer(comp, id);
  }
  core::qta::Setup setupOf(core::ObjectId id) const { return core::qta::setupOf(layerOf(id)); }

  // Puts a setup on a layer with no undo step of its own worth checking.
  void giveSetup(core::ObjectId id, const core::qta::Setup& setup) {
    ctx.doc().changeTextAnimator(
        comp, {id}, [&](core::qta::Setup& s) { s = setup; }, "Setup");
  }

  void layout() { panel->setBounds(panel->bounds); }

  void paint() { surface = host->paint(); }

  const TextAnimatorPanel::Row* row(Id id) const {
    for (const TextAnimatorPanel::Row& r : panel->rows())
      if (r.id == id) return &r;
    return nullptr;
  }

  static ui::MouseEvent at(float x, float y, int mods = 0) {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.mods = mods;
    return e;
  }
  static gfx::Point centre(const gfx::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  std::filesystem::path presetFile() const {
    return dir.path() / "Documents" / "Tarn Orrery Lite" / "Text Animator" / "user_presets.txt";
  }
  std::string readPresetFile() const {
    std::ifstream in(presetFile(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void writePresetFile(const std::string& bytes) {
    std::filesystem::create_directories(presetFile().parent_path());
    std::ofstream(presetFile(), std::ios::binary) << bytes;
  }

  static constexpr float kWidth = 320;
  static constexpr float kHeight = 900;
  core::ObjectId comp = 0;
  std::unique_ptr<ui::testing::ControlFixture> host;
  TextAnimatorPanel* panel = nullptr;
  gfx::SurfaceRef surface;
  // Counts the unbounded drags the panel asks of the window.
  std::unique_ptr<RecordingWindow> window;
};

} // namespace tarn::app::testing
