// Multi-line text boxes under text rows: one step per stretch of editing and
// a layer named after its text following it.
#include "app/loose_parts.h"
#include "app/properties/property_ui.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"
#include "ui/text_area.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

class TextBoxTest : public testing::LooseTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    surface = gfx::Surface::make(600, 200, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  }

  PropertyUi::Row paint(const core::PropertyRef* ref) {
    ui::Painter painter(surface->canvas());
    ui.beginFrame();
    PropertyUi::Row row;
    if (ref) row = ui.paintTextBox(painter, ctx, *ref, {10, 10, 570, 34}, 4, 160, false);
    ui.endFrame(ctx);
    return row;
  }

  void type(const std::string& text) {
    ui::InputEvent e;
    e.kind = ui::EventKind::TextInput;
    e.text = text;
    host.host.dispatch(e);
  }

  ui::testing::ControlFixture host{600, 200};
  PropertyUi ui{host.root};
  gfx::SurfaceRef surface;
  core::ObjectId comp = 0;
};

TEST_F(TextBoxTest, AStretchOfTypingIsOneStepAndRenamesALayerNamedAfterItsText) {
  struct Case {
    const char* name;
    const char* typed; // replaces the whole text
    const char* expectedName;
  };
  const Case cases[] = {
      {"Hello", "Hello world\nSecond line", "Hello world"},
      {"Bye", "", "Bye"},                // an emptied text renames nothing
      {"Title", "Other words", "Title"}, // a name of its own stays
  };
  for (const Case& c : cases) {
    const core::ObjectId layer =
        ctx.doc().addTextLayer(comp, c.name, c.name == std::string("Title") ? "Hi" : c.name, 60, 0);
    const core::PropertyRef ref{comp, layer, 0, "text.source"};
    ui.focusTextBox(ref);
    const PropertyUi::Row row = paint(&ref);
    EXPECT_GT(row.rect.bottom, row.rect.top);
    ASSERT_EQ(ui.textBoxes().size(), 1u);
    ui::TextArea* area = ui.textBoxes().begin()->second.area;
    ASSERT_TRUE(area->isFocused());
    const std::size_t steps = ctx.doc().history().size();
    if (*c.typed) {
      type(c.typed);
    } else {
      host.key(ui::kKeyBackspace);
    }
    EXPECT_EQ(std::get<std::string>(ctx.doc().project.findProperty(ref)->value), c.typed);
    host.host.setFocus(host.root);
    EXPECT_EQ(ctx.doc().project.findLayer(comp, layer)->name, c.expectedName);
    ASSERT_EQ(ctx.doc().history().size(), steps + 1) << c.name;
    EXPECT_EQ(ctx.doc().history().back().name, "Edit Text");
    // Not painted and not focused: the box goes at the end of the frame.
    paint(nullptr);
    EXPECT_TRUE(ui.textBoxes().empty());
  }
}

TEST_F(TextBoxTest, AFocusedBoxOutlivesItsRowAndClosesItsStepWhenDropped) {
  const core::ObjectId layer = ctx.doc().addTextLayer(comp, "Named", "Some text", 60, 0);
  const core::PropertyRef ref{comp, layer, 0, "text.source"};
  ui.focusTextBox(ref);
  paint(&ref);
  type("Typed");
  EXPECT_EQ(ctx.doc().groupDepth(), 1);
  paint(nullptr); // scrolled out of view, still focused
  ASSERT_EQ(ui.textBoxes().size(), 1u);
  EXPECT_EQ(ctx.doc().groupDepth(), 1);
  // It loses the focus while away: the step ends once, with the new text.
  host.host.setFocus(host.root);
  paint(nullptr);
  EXPECT_TRUE(ui.textBoxes().empty());
  EXPECT_EQ(ctx.doc().groupDepth(), 0);
  EXPECT_EQ(ctx.doc().history().back().name, "Edit Text");
  EXPECT_EQ(std::get<std::string>(ctx.doc().project.findProperty(ref)->value), "Typed");
}

} // namespace
} // namespace tarn::app
