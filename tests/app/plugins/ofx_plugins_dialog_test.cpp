// The OFX Plug-ins dialog painted offscreen and driven by synthetic events,
// over the OpenFX host's own registry and settings file.
#include "app/plugins/ofx_plugins_dialog.h"
#include "dialog_driver.h"
#include "plugins/ofx/catalogue.h"
#include "plugins/ofx/registry.h"
#include "plugins/ofx/settings.h"
#include "temp_folder.h"
#include "ui/control_fixture.h"
#include "ui/save_picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::TempDir;

// Builds a plug-in record with a path in the OpenFX bundle layout, using the id as bundle and file
// name. Versions and GPU flags keep their defaults, and with no error given the plug-in counts as
// usable.
ofx::PluginInfo plugin(const std::string& id, const std::string& label,
                       const std::string& error = "") {
  ofx::PluginInfo p;
  p.binary = "/plug-ins/" + id + ".ofx.bundle/Contents/Linux-x86-64/" + id + ".ofx";
  p.id = id;
  p.label = label;
  p.error = error;
  return p;
}

TEST(OfxPluginRows, SayWhatAPluginIsOrWhyItCannotBeUsed) {
  ofx::PluginInfo gpu = plugin("com.tarn.blur", "Blur");
  gpu.grouping = "Filter";
  gpu.versionMajor = 2;
  gpu.versionMinor = 1;
  // With both flags set the row names CUDA alone; OpenCL appears once CUDA is cleared.
  gpu.cuda = gpu.openCL = true;
  ofx::PluginInfo openCL = gpu;
  openCL.cuda = false;
  ofx::PluginInfo plain = gpu;
  // Without a grouping the id takes its place at the start of the detail.
  plain.grouping.clear();
  plain.cuda = plain.openCL = false;
  ofx::PluginInfo noLabel = plugin("com.tarn.nolabel", "");
  // A record without an id is unusable even with no error text. Its name falls back to the file
  // name, which must be cut at backslashes on every platform.
  ofx::PluginInfo bare;
  bare.binary = "C:\\x\\Blur.ofx.bundle\\Contents\\Win64\\Blur.ofx";
  const struct {
    ofx::PluginInfo info;
    const char* name;
    const char* detail;
    bool usable;
  } cases[] = {
      {gpu, "Blur", "Filter  \xC2\xB7  v2.1  \xC2\xB7  GPU (CUDA)", true},
      {openCL, "Blur", "Filter  \xC2\xB7  v2.1  \xC2\xB7  GPU (OpenCL)", true},
      {plain, "Blur", "com.tarn.blur  \xC2\xB7  v2.1", true},
      {noLabel, "com.tarn.nolabel", "com.tarn.nolabel  \xC2\xB7  v0.0", true},
      {plugin("com.tarn.bad", "Bad", "Describe failed (1)"), "Bad",
       "Can't be used: Describe failed (1)", false},
      {bare, "Blur.ofx", "Can't be used: ", false},
  };
  for (const auto& c : cases) {
    const OfxPluginsDialog::Row row = ofxPluginRow(c.info);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.detail, c.detail);
    EXPECT_EQ(row.usable, c.usable) << c.name;
    EXPECT_EQ(row.id, c.info.id);
  }
}

// The OpenFX host's settings and registry outlive a single test. Each test therefore loads a
// settings path in its own temporary folder, and since nothing creates that file beforehand, its
// existence shows that a change was saved.
class Dialog : public ::testing::Test {
protected:
  Dialog() {
    settings = (dir.path() / "ofx_settings.json").string();
    ofx::loadSettings(settings);
  }
  // A destructor's body runs before the members are destroyed, so the host loads its settings anew
  // while the temporary folder still exists.
  ~Dialog() override { ofx::loadSettings(""); }

  // The window host owns the dialog, so the returned pointer is good only until the dialog is
  // closed.
  OfxPluginsDialog* show() { return testing::showDialog<OfxPluginsDialog>(ui); }
  void click(gfx::Point p) { testing::click(ui, p); }
  static gfx::Point middle(const gfx::Rect& r) { return testing::middle(r); }
  void wheel(gfx::Point p, float delta) {
    ui::InputEvent e;
    e.kind = ui::EventKind::Wheel;
    e.x = p.x;
    e.y = p.y;
    e.wheelY = delta;
    ui.host.dispatch(e);
  }

  TempDir dir;
  std::string settings;
  ui::testing::ControlFixture ui{1000, 700};
};

// Runs first: the registry starts empty.
TEST_F(Dialog, AnEmptyListSaysSoAndTheButtonsChangeNothing) {
  OfxPluginsDialog* dialog = show();
  EXPECT_TRUE(dialog->rows().empty());
  // Painting fills the list of switch areas, so hits() says nothing useful before it.
  ui.paint();
  EXPECT_TRUE(dialog->hits().empty());
  click(middle(dialog->turnAllOffButton()->bounds));
  click(middle(dialog->turnAllOnButton()->bounds));
  EXPECT_FALSE(fs::exists(settings));
}

TEST_F(Dialog, SwitchesUsableRowsThroughTheHost) {
  ofx::PluginInfo gpu = plugin("com.tarn.dialog.gpu", "Glow");
  gpu.grouping = "Stylize";
  gpu.versionMajor = 1;
  gpu.cuda = true;
  // The count covers usable plug-ins only: the one with an error is left out of the 3 but is still
  // listed, which makes four rows.
  ASSERT_EQ(
      ofx::install({plugin("com.tarn.dialog.b", "Blur"), plugin("com.tarn.dialog.c", "Curves"), gpu,
                    plugin("com.tarn.dialog.x", "Broken",
                           "no context this host offers "
                           "(Filter, General, Generator)")}),
      3);
  OfxPluginsDialog* dialog = show();
  ASSERT_EQ(dialog->rows().size(), 4u);
  EXPECT_EQ(dialog->rows()[0].name, "Blur"); // the host's order: by label
  EXPECT_EQ(dialog->rows()[1].name, "Broken");
  EXPECT_FALSE(dialog->rows()[1].usable);
  gfx::SurfaceRef picture = ui.paint();
  std::string error;
  EXPECT_FALSE(ui::testing::savePicture(*picture, "ofx-plugins-dialog.png", &error).empty())
      << error;
  ASSERT_EQ(dialog->hits().size(), 3u); // the unusable row has no switch
  // Hits and rows are numbered separately. "Broken" at row 1 has no switch, so the second hit
  // belongs to row 2, "Curves".
  EXPECT_EQ(dialog->hits()[1].row, 2u);

  // The whole width of a row is its switch.
  const gfx::Rect curves = dialog->hits()[1].rect;
  click({curves.right - 2, curves.top + 2});
  EXPECT_FALSE(ofx::isEnabled("com.tarn.dialog.c"));
  // The effect is known by the plug-in's id with "ofx." in front, and both lookups must agree.
  EXPECT_TRUE(ofx::isEffectDisabled("ofx.com.tarn.dialog.c"));
  click(middle(curves));
  EXPECT_TRUE(ofx::isEnabled("com.tarn.dialog.c"));
  // The unusable row (above Curves) and the explanation above the list are
  // no switches: nothing is saved.
  fs::remove(settings);
  // Rows are 44 high, so 22 above the top of "Curves" is the middle of "Broken".
  click({curves.left + 40, curves.top - 22});
  click({middle(dialog->listRect()).x, dialog->listRect().top - 20});
  EXPECT_FALSE(fs::exists(settings));
  // Enabled means not switched off and says nothing about being usable, so the broken plug-in
  // counts as enabled throughout.
  EXPECT_TRUE(ofx::isEnabled("com.tarn.dialog.x"));

  // Turn All Off saves once per plug-in it turns off, then nothing.
  fs::remove(settings);
  click(middle(dialog->turnAllOffButton()->bounds));
  for (const char* id : {"com.tarn.dialog.b", "com.tarn.dialog.c", "com.tarn.dialog.gpu"})
    EXPECT_FALSE(ofx::isEnabled(id)) << id;
  EXPECT_TRUE(ofx::isEnabled("com.tarn.dialog.x"));
  std::ifstream in(settings);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "{\n \"disabled\": [\n  \"com.tarn.dialog.b\",\n  \"com.tarn.dialog.c\",\n  "
            "\"com.tarn.dialog.gpu\"\n ]\n}");
  // With the file removed, a second click that had anything to turn off would write it again.
  fs::remove(settings);
  click(middle(dialog->turnAllOffButton()->bounds));
  EXPECT_FALSE(fs::exists(settings));
  ui.paint(); // the state shows at the next paint
  click(middle(dialog->turnAllOnButton()->bounds));
  EXPECT_TRUE(ofx::isEnabled("com.tarn.dialog.b"));

  ui.key(ui::kKeyEnter);
  // The closed dialog is gone from the overlays by the time of the next paint, so the check comes
  // after it.
  ui.paint();
  EXPECT_TRUE(ui.host.overlays().empty());
  show();
  EXPECT_TRUE(ui.key(ui::kKeyEscape));
  ui.paint();
  EXPECT_TRUE(ui.host.overlays().empty());
}

TEST_F(Dialog, TheWheelScrollsNoFurtherThanTheLastRow) {
  OfxPluginsDialog* dialog = show();
  EXPECT_EQ(dialog->listRect().width(), 532);
  EXPECT_EQ(dialog->listRect().height(), 392);
  const gfx::Point inside = middle(dialog->listRect());
  // Rows of 44 in a list 392 high: 8 take 352 and fit, while 20 take 880 and leave 880 - 392 = 488
  // to scroll.
  for (const auto& [count, largest] : {std::pair{8, 0.0f}, std::pair{20, 488.0f}}) {
    // These rows bypass the registry and share one id that was never installed; the switch works
    // on the id alone.
    dialog->showRows(std::vector<OfxPluginsDialog::Row>(
        std::size_t(count), {"com.tarn.dialog.scroll", "Row", "detail", true}));
    // One wheel unit moves 40, so 30 of them ask for 1200, well past 488.
    for (int i = 0; i < 30; ++i)
      wheel(inside, -1);
    EXPECT_EQ(dialog->scroll(), largest) << count;
    wheel(inside, 100);
    EXPECT_EQ(dialog->scroll(), 0) << count;
  }
  // A row cut by the list's top: its part above the list is no switch.
  wheel(inside, -0.5f);
  ASSERT_EQ(dialog->scroll(), 20);
  ui.paint();
  ASSERT_FALSE(dialog->hits().empty());
  EXPECT_LT(dialog->hits()[0].rect.top, dialog->listRect().top);
  // This point is inside the first row's area but above the list, so the click must be checked
  // against the list as well as the row. The next click, 10 below the edge, hits the same row and
  // does switch it.
  click({inside.x, dialog->listRect().top - 10});
  EXPECT_TRUE(ofx::isEnabled("com.tarn.dialog.scroll"));
  click({inside.x, dialog->listRect().top + 10});
  EXPECT_FALSE(ofx::isEnabled("com.tarn.dialog.scroll"));
}

} // namespace
} // namespace tarn::app
