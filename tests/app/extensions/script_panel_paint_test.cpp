// Extension panel painting: a panel holding every element and the view of a
// stopped extension, painted into an 8-bit surface, saved for a person to
// look at and checked at chosen pixels; how colours are read and numbers
// shown.
#include "app/extensions/panel_fixture.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "media/image.h"
#include "ui/painter.h"
#include "ui/save_picture.h"
#include "ui/surface_pixels.h"
#include "ui/text_paint.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tarn::app::testing {
namespace script_panel_paint_test {
namespace {

using Node = ScriptPanel::Node;
using json = nlohmann::json;
using ui::testing::channelDistance;
using ui::testing::over;

// Builds panels from script text, paints them in the Dark appearance and compares single pixels
// with theme colours, or the place where ink ends with the measured width of the text. Elements
// are found by their script key in the panel's tree, which exists only after a paint has rendered
// it, so a test that needs a rectangle or a key paints once before asking. The saved pictures are
// not compared with anything. The last two tests call the colour and number functions directly,
// without a panel.
const gfx::Rect kBounds{0, 0, 420, 1160};
// The picture's one colour, opaque.
constexpr std::uint32_t kPictureColour = 0xff28a0dcu;

// Every element the panel paints itself, each with a key to find it by.
constexpr const char* kEveryElement = R"JS(
var u = tarn.ui, no = function () {};
tarn.ui.panel(function () {
  return u.column({padding: 4}, [
    u.label('Every element', {font: 'title', key: 'title'}),
    u.row([u.button('Primary', no, {style: 'primary', key: 'primary'}),
           u.button('Secondary', no, {key: 'secondary'}),
           u.button('Inverse', no, {style: 'inverse', key: 'inverse'}),
           u.button('Ghost', no, {style: 'ghost', key: 'ghost'})]),
    u.row([u.button('Chip on', no, {style: 'chip', selected: true, key: 'chipOn', width: 90}),
           u.button('Chip', no, {style: 'chip', key: 'chip', width: 90}),
           u.button('Disabled', no, {enabled: false, key: 'disabled'}),
           u.button('Pressed', no, {key: 'pressed'})]),
    u.row([u.checkbox('Checked', true, no), u.checkbox('Disabled', false, no, {enabled: false})]),
    u.slider({label: 'Amount', min: 0, max: 10, value: 2.5, key: 'slider'}),
    u.slider({label: 'Crossed', min: 5, max: 5, value: 5, key: 'crossed'}),
    u.number({label: 'Count', value: 3.14159, decimals: 2}),
    u.dropdown({label: 'Mode', options: ['Add', 'Screen', 'Multiply'], value: 1}),
    u.dropdown({label: 'Beyond', options: ['Add'], value: 7, key: 'beyond'}),
    u.text({label: 'Name', value: 'hello'}),
    u.color({label: 'Tint', value: '#ff8000'}),
    u.tabs({options: ['One', 'Two', 'Three'], value: 1}),
    u.tabs({options: [], key: 'noTabs'}),
    u.list({items: ['Alpha', 'Beta', 'Gamma', 'Delta', 'Epsilon'], value: 2, rows: 4, key: 'list'}),
    u.progress(0.6),
    u.separator(),
    u.group('Open group', [u.label('Inside', {color: 'accent'}), u.label('Right', {align: 'right'})]),
    u.group('Closed group', {open: false}, [u.label('Hidden')]),
    u.image('picture.png', {height: 60, radius: 6, key: 'image'}),
    u.image('missing.png', {height: 30}),
    u.canvas({height: 80, draw: function (pen, w, h) {
      pen.fillRect(0, 0, w, h, pen.linearGradient(0, 0, w, 0, ['#ff0000', '#0000ff']));
      pen.setDash([4]); pen.line(10, 40, w - 10, 40, 'text', 2); pen.setDash([]);
      pen.setShadow('#00000080', 8, 0, 2); pen.circle(40, 40, 20, 'accent'); pen.setShadow(null);
      pen.text('Canvas', 80, 30, 'text');
    }}),
    u.curve({value: [0.25, 0.1, 0.25, 1], height: 160})
  ]);
});
)JS";

// The casts drop the fraction, so a row centre at 20.5 reads pixel row 20.
std::uint32_t argbAt(gfx::Surface& s, float x, float y) {
  return ui::testing::argbAt(s, static_cast<int>(x), static_cast<int>(y));
}

// The rightmost column in the box holding a pixel far from the background;
// the box's left when there is none.
float inkRight(gfx::Surface& s, const gfx::Rect& box, std::uint32_t background) {
  // Starting at the left edge makes "no ink" and "box.left" the same answer, which the checks for
  // empty controls rely on. Ink in column 57 gives 58, the column's far edge, so the result
  // compares directly with a start position plus a text width.
  float right = box.left;
  for (int y = int(box.top); y < int(box.bottom); ++y)
    for (int x = int(box.left); x < int(box.right); ++x)
      if (channelDistance(argbAt(s, float(x), float(y)), background) > 60)
        right = std::max(right, float(x + 1));
  return right;
}

// Searches depth first and returns the first node whose last key segment is the name, so "name"
// finds "r/2/name". A key without a slash, such as the root's "r", is never matched. The pointer
// leads into the panel's tree and should not be kept across a render.
const Node* findByName(const Node& node, const std::string& name) {
  const std::size_t slash = node.key.rfind('/');
  if (slash != std::string::npos && node.key.compare(slash + 1, std::string::npos, name) == 0)
    return &node;
  for (const Node& child : node.children)
    if (const Node* found = findByName(child, name)) return found;
  return nullptr;
}

class PanelPaintTest : public ExtensionPanelTest {
protected:
  // The expected values use the current theme and the loaded fonts, so both are set before a panel
  // exists. EXPECT is used because a fatal assertion returns from its function, which a
  // constructor does not allow.
  PanelPaintTest() {
    EXPECT_TRUE(ui::loadUiFonts(tarn::testing::uiFontsDir()));
    EXPECT_TRUE(ui::setAppearance("Dark"));
  }

  // The panel painted over its background into a surface of the bounds' size.
  std::shared_ptr<gfx::Surface> paint(ScriptPanel& panel) {
    // Right and bottom serve as width and height, which holds only for bounds that start at 0, 0,
    // as the tests here use.
    auto surface = gfx::Surface::make(int(panel.bounds.right), int(panel.bounds.bottom),
                                      gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    EXPECT_TRUE(surface);
    ui::Painter painter(surface->canvas());
    // Gives translucent fills a known backdrop: the expected colours are blended over this same
    // background.
    painter.fillRect(panel.bounds, panel.background());
    panel.paint(painter);
    // Drawing may still be pending on the canvas, so it is finished before a test reads pixels.
    surface->canvas().flush();
    return surface;
  }

  // A missing name fails the test but still returns a valid, empty node, so callers can read a
  // rectangle from it without a null check.
  const Node& node(const ScriptPanel& panel, const std::string& name) {
    const Node* found = findByName(panel.root(), name);
    EXPECT_NE(found, nullptr) << name;
    static const Node none;
    return found ? *found : none;
  }
};

TEST_F(PanelPaintTest, EveryElementAtChosenPixels) {
  // The picture must be in the folder before the first paint, since a picture that failed to load
  // is not tried again until a reload.
  writePicture();
  auto panel = folderPanel(kEveryElement);
  panel->setBounds(kBounds);
  // The first paint renders and lays out; the second shows the pressed
  // button under the pointer.
  paint(*panel);
  ASSERT_TRUE(panel->hasTree()) << panel->stopMessage();
  // The same key is passed as the one under the pointer and the one pressed; the button needs both
  // to look pressed.
  panel->showPointer(node(*panel, "pressed").key, node(*panel, "pressed").key, "", 0,
                     panel->mouse());
  auto surface = paint(*panel);
  ASSERT_EQ(panel->stopMessage(), "");
  gfx::Surface& s = *surface;
  std::string error;
  EXPECT_NE(ui::testing::savePicture(s, "extension_panel_elements.png", &error), "") << error;

  const ui::Theme& t = ui::theme();
  const std::uint32_t background = panel->background();
  // Returns the rectangle by value, so it does not depend on the node staying where it is.
  const auto control = [&](const char* name) { return node(*panel, name).rect; };
  const auto leftOf = [&](const char* name) {
    const gfx::Rect r = control(name);
    return argbAt(s, r.left + 4, (r.top + r.bottom) / 2);
  };
  const auto rightOf = [&](const char* name) {
    const gfx::Rect r = control(name);
    return argbAt(s, r.right - 4, (r.top + r.bottom) / 2);
  };
  // Each colour channel of the hover colour is scaled by 0.85 and rounded, so 64 becomes 54; the
  // alpha stays opaque.
  std::uint32_t pressed = 0xff000000u;
  for (int shift = 0; shift < 24; shift += 8)
    pressed |= std::uint32_t(std::lround(((t.controlHover >> shift) & 0xff) * 0.85)) << shift;
  struct Look {
    const char* name;
    std::uint32_t seen, expected;
  };
  // The disabled button is the control colour at alpha 0x60, 96 of 255, blended over the
  // background.
  const Look looks[] = {
      {"primary", leftOf("primary"), t.accent},
      {"secondary", leftOf("secondary"), t.control},
      {"inverse", leftOf("inverse"), t.contrast},
      {"ghost", leftOf("ghost"), background},
      {"selected chip", rightOf("chipOn"), t.control},
      {"chip", rightOf("chip"), t.raised},
      {"disabled", leftOf("disabled"), over(background, (t.control & 0xffffffu) | 0x60000000u)},
      {"pressed under the pointer", leftOf("pressed"), pressed},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    // One step of difference is allowed for rounding in the blend.
    EXPECT_LE(channelDistance(look.seen, look.expected), 1);
  }

  // The knob at a quarter of the track: the accent left of it, the track
  // right of it; a slider whose range is empty has its knob at the left.
  const gfx::Rect slider = controlRect(control("slider"), true);
  const float mid = (slider.top + slider.bottom) / 2;
  // The track runs from 6 pixels inside the left edge to 62 before the right. With edges at 100
  // and 400 it spans 106 to 338, and 2.5 of 10 puts the knob at 106 + 0.25 * 232 = 164.
  const float trackLeft = slider.left + 6;
  const float knob = trackLeft + 0.25f * (slider.right - 62 - trackLeft);
  EXPECT_EQ(argbAt(s, knob, mid), t.text);
  EXPECT_EQ(argbAt(s, knob - 10, mid), t.accent);
  EXPECT_EQ(argbAt(s, knob + 10, mid), t.raised);
  const gfx::Rect crossed = controlRect(control("crossed"), true);
  // With min and max both 5, the value's share of the range would be 0 / 0; the knob is expected
  // at the start of the track instead.
  EXPECT_EQ(argbAt(s, crossed.left + 6, (crossed.top + crossed.bottom) / 2), t.text);
  EXPECT_EQ(argbAt(s, crossed.left + 20, (crossed.top + crossed.bottom) / 2), t.raised);

  // The selected third row of the list, and the rows around it.
  const gfx::Rect list = control("list");
  // Two pixels of inset, two rows of 22 and half a row: 57 below the top, the middle of the row
  // with index 2.
  const float row2 = list.top + 2 + 2 * 22 + 11;
  EXPECT_LE(channelDistance(argbAt(s, list.right - 6, row2), over(t.raised, t.selection)), 1);
  EXPECT_EQ(argbAt(s, list.right - 6, row2 - 22), t.raised);
  EXPECT_EQ(argbAt(s, list.right - 6, row2 + 22), t.raised);

  // A dropdown whose value is past its options shows no text; tabs without
  // options only their background.
  const gfx::Rect beyond = controlRect(control("beyond"), true);
  EXPECT_EQ(inkRight(s, {beyond.left + 8, beyond.top + 4, beyond.right - 22, beyond.bottom - 4},
                     t.raised),
            beyond.left + 8);
  const gfx::Rect noTabs = control("noTabs");
  EXPECT_EQ(
      inkRight(s, {noTabs.left + 8, noTabs.top + 4, noTabs.right - 8, noTabs.bottom - 4}, t.raised),
      noTabs.left + 8);

  // The picture fits the node's height, centred; beside it the panel shows.
  const gfx::Rect image = control("image");
  EXPECT_LE(
      channelDistance(argbAt(s, (image.left + image.right) / 2, (image.top + image.bottom) / 2),
                      kPictureColour),
      1);
  // Five pixels from the left is still background, so the picture kept its proportions and was not
  // stretched to the node's width.
  EXPECT_EQ(argbAt(s, image.left + 5, (image.top + image.bottom) / 2), background);
}

TEST_F(PanelPaintTest, AButtonLosesItsPressedLookOffThePointer) {
  auto panel = folderPanel("tarn.ui.panel(function () { return tarn.ui.column("
                           "[tarn.ui.button('Go', function () {}, {key: 'go'})]); });");
  panel->setBounds({0, 0, 200, 100});
  paint(*panel);
  // The button is still the pressed one, but no key is under the pointer, so it must show its
  // plain colour.
  panel->showPointer("", node(*panel, "go").key, "", 0, panel->mouse());
  auto surface = paint(*panel);
  const gfx::Rect r = node(*panel, "go").rect;
  EXPECT_EQ(argbAt(*surface, r.left + 4, (r.top + r.bottom) / 2), ui::theme().control);
}

TEST_F(PanelPaintTest, TheStoppedViewSaysWhatDeveloperModeWants) {
  // Stopped before its first tree: the crash view only, no "Loading" text.
  auto panel = folderPanel("throw new Error('broken');");
  panel->setBounds({0, 0, 420, 300});
  // The main script runs when the panel is made, so the panel has stopped before any paint.
  ASSERT_NE(panel->stopMessage(), "");
  const std::string message = panel->stopMessage();
  const ui::Theme& t = ui::theme();
  const std::uint32_t background = panel->background();
  // 54 pixels high, from 236 to 290, with 10 pixels left free at the sides and below.
  const gfx::Rect box{10, 300 - 64, 410, 290};
  const std::uint32_t fill = over(background, (t.danger & 0xffffffu) | 0x30000000u);
  struct Case {
    bool developer;
    std::string first, second;
    const char* picture;
  };
  const Case cases[] = {
      {false, "This extension stopped: " + message, "See Developer \u25B8 Show Log Files",
       "extension_panel_stopped.png"},
      {true, message, "Right-click \u25B8 Reload Extension", "extension_panel_stopped_dev.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.developer);
    panel->setDeveloperMode(c.developer);
    auto surface = paint(*panel);
    gfx::Surface& s = *surface;
    std::string error;
    EXPECT_NE(ui::testing::savePicture(s, c.picture, &error), "") << error;
    EXPECT_LE(channelDistance(argbAt(s, box.right - 4, box.bottom - 6), fill), 1);
    // The scan starts at column 0, so 0 means that no ink was found.
    EXPECT_EQ(inkRight(s, {0, 0, 420, box.top - 2}, background), 0) << "nothing above the box";
    // Each line ends where its text does.
    const float first = inkRight(s, {box.left + 8, box.top + 4, box.right - 8, box.top + 26}, fill);
    const float second =
        inkRight(s, {box.left + 8, box.top + 26, box.right - 8, box.bottom - 4}, fill);
    // A message can be longer than the box, so the expected width is capped at the inner width,
    // 400 - 16 = 384.
    const float firstWidth = std::min(ui::textWidth(c.first, 4), box.width() - 16);
    EXPECT_NEAR(first, box.left + 8 + firstWidth, 2);
    EXPECT_NEAR(second, box.left + 8 + ui::textWidth(c.second, 4), 2);
  }
}

TEST_F(PanelPaintTest, APanelWithoutATreeSaysItIsLoading) {
  auto panel = folderPanel("");
  panel->setBounds({0, 0, 300, 200});
  auto surface = paint(*panel);
  EXPECT_FALSE(panel->hasTree());
  const float width = ui::textWidth("Loading Demo\u2026", 4);
  // The text is centred in 300 pixels, so it ends half its width to the right of 150; the strip
  // scanned lies around the middle height, 100.
  EXPECT_NEAR(inkRight(*surface, {0, 90, 300, 110}, panel->background()), 150 + width / 2, 2);
}

TEST_F(PanelPaintTest, ListsOfTheWrongKindStopThePanel) {
  struct Case {
    const char* element;
    const char* message;
  };
  // The expected texts quote the JSON library's own exceptions in full, so a change in its wording
  // breaks these cases.
  const Case cases[] = {
      {"tarn.ui.dropdown({options: {a: 1}})",
       "the panel's elements: [json.exception.type_error.303] incompatible ReferenceType for "
       "get_ref, actual type is object"},
      {"tarn.ui.list({items: 'abc'})",
       "the panel's elements: [json.exception.type_error.303] incompatible ReferenceType for "
       "get_ref, actual type is string"},
      {"tarn.ui.button('B', null, {selected: 1})",
       "the panel's elements: [json.exception.type_error.302] type must be boolean, but is "
       "number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    auto panel = folderPanel(std::string("tarn.ui.panel(function () { return tarn.ui.column([") +
                             c.element + "]); });");
    panel->setBounds({0, 0, 300, 200});
    // The script itself starts without error; its elements are read when the paint renders them,
    // and the panel stops there.
    paint(*panel);
    EXPECT_EQ(panel->stopMessage(), c.message);
    EXPECT_FALSE(panel->hasTree());
    EXPECT_EQ(panel->nodeAt({20, 20}), nullptr);
  }
}

TEST(PanelColours, ParseColor) {
  // This test has no fixture to choose an appearance, and the named colours are looked up in the
  // current theme.
  ASSERT_TRUE(ui::setAppearance("Dark"));
  const std::uint32_t fallback = 0x12345678u;
  struct Case {
    const char* value;
    std::uint32_t expected;
  };
  // Scripts write alpha last and the result holds it first, so #ff800080 becomes 0x80ff8000. List
  // values are limited to 0 to 1: [2, -1, 0.5] gives ff, 00, 80. "#12zz56" has an accepted length,
  // but only 12 is read, which leaves 0x000012 with full alpha. Other lengths, unknown names and
  // lists that are short or hold a text give the fallback.
  const Case cases[] = {
      {R"("#ff8000")", 0xffff8000u},
      {R"("#ff800080")", 0x80ff8000u},
      {R"("#abc")", fallback},
      {R"("red")", fallback},
      {R"("#12zz56")", 0xff000012u}, // reading stops at the first other character
      {R"([1, 0, 0])", 0xffff0000u},
      {R"([2, -1, 0.5])", 0xffff0080u},
      {R"([0, 0, 1, 0.5])", 0x800000ffu},
      {R"([1, 0])", fallback},
      {R"([1, "0", 0])", fallback},
      {"null", fallback},
      {"3", fallback},
      {R"({"r": 1})", fallback},
      {R"("accent")", ui::theme().accent},
      {R"("keyframe")", ui::theme().colour26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parseColor(json::parse(c.value), fallback), c.expected);
  }
}

TEST(PanelNumbers, FormatNumber) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Decimals are limited to 0 to 6, so 9 gives six places and -3 none. 2.5, 3.5 and -0.25 are
  // exact in binary and so true ties, which go to the even digit: 2, 4 and -0.2. Large values are
  // written out without an exponent.
  const Case cases[] = {
      {1, 9, "1.000000"},
      {1, -3, "1"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-0.25, 1, "-0.2"},
      {1234.5678, 2, "1234.57"},
      {1e20, 1, "100000000000000000000.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatNumber(c.value, c.decimals), c.text);
  }
}

} // namespace
} // namespace script_panel_paint_test
} // namespace tarn::app::testing
