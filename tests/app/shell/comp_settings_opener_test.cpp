// "@compsettings" through the dialog opener: only with an active composition,
// centred over the window as a modal dialog.
#include "app/shell/dialog_opener.h"
#include "app/project/comp_settings_dialog.h"
#include "app/state/state_fixture.h"
#include "ui/host.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace comp_settings_opener_test {
namespace {

// Calls openDialog three times on one fixture: with no active composition, with an active id that
// belongs to none, and after addComp has made a real one. The host and the opener's window are
// both 1200 by 900, so the expected centre follows from the fixture alone.
class CompSettingsOpener : public testing::StateTest {
protected:
  CompSettingsOpener() {
    host.setRoot(std::make_unique<ui::Widget>());
    host.resize(1200, 900);
    opener.host = &host;
    opener.window = {0, 0, 1200, 900};
    opener.state = state.get();
  }
  ui::Host host{nullptr};
  DialogOpener opener;
};

TEST_F(CompSettingsOpener, OpensOnlyForAnExistingActiveComposition) {
  openDialog(opener, "@compsettings");
  EXPECT_TRUE(host.overlays().empty()) << "no composition is active";
  // With an id set, the next refusal has to come from looking the composition up, not from finding
  // the id unset.
  state->navigation().setActiveComp(12345);
  openDialog(opener, "@compsettings");
  EXPECT_TRUE(host.overlays().empty()) << "the active id names no composition";
  const core::ObjectId id = addComp("Main", 25, 1);
  openDialog(opener, "@compsettings");
  ASSERT_EQ(host.overlays().size(), 1u);
  EXPECT_TRUE(host.overlays()[0].modal);
  const auto* d = dynamic_cast<CompSettingsDialog*>(host.overlays()[0].widget.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->comp(), id);
  EXPECT_EQ(d->nameField()->text(), "Main");
  EXPECT_EQ(d->rateField()->text(), "25");
  // Midpoints are compared, so the dialog's own size does not matter: 1200 / 2 is 600 and 900 / 2
  // is 450.
  EXPECT_FLOAT_EQ((d->bounds.left + d->bounds.right) / 2, 600);
  EXPECT_FLOAT_EQ((d->bounds.top + d->bounds.bottom) / 2, 450);
}

} // namespace
} // namespace comp_settings_opener_test
} // namespace tarn::app
