/*
 * Drives a text area with input events sent through a host over a fake window, then checks its
 * text, anchor, caret and callbacks. Tests write the area's fields directly to set up a state,
 * dispatch keys, text or mouse events, and read the result back from the area, the fake clipboard
 * or painted pixels. Anchor and caret are byte offsets into UTF-8 text, so expected values count
 * bytes and not letters. The area must hold the focus before keys reach it, and keys it leaves
 * alone end in the host's key hook.
 */
#include "fake_window.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/text_area.h"
#include "ui/text_paint.h"
#include "ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::ui {
namespace {

using testing::FakeWindow;

// 300 by 130 points inside the 400 by 200 host. It starts away from the window's corner, so window
// points and points within the area differ.
const gfx::Rect kAreaBounds{20, 10, 320, 140};

// A host over a fake window whose root holds one text area and a spare
// widget to move the focus to.
struct Harness {
  FakeWindow window;
  // The host keeps a pointer to the window, so the window has to be declared before it: it is then
  // built first and destroyed last.
  Host host{&window};
  // Both pointers borrow from the widget tree, which the host owns after setRoot. They dangle once
  // their widget is removed.
  Widget* root = nullptr;
  TextArea* area = nullptr;
  std::vector<std::string> changes;
  int commits = 0;
  // Codes of the keys that reached the hook. Empty after a key means the area took it.
  std::vector<int> keyHook;

  Harness() {
    // Static, so the fonts load once for the process. Later harnesses check the remembered result.
    static const bool fonts = loadUiFonts(tarn::testing::uiFontsDir());
    EXPECT_TRUE(fonts);
    auto r = std::make_unique<Widget>();
    root = r.get();
    // The callbacks and the key hook capture this harness by address, so it must stay where it was
    // built.
    auto a = std::make_unique<TextArea>([this](const std::string& t) { changes.push_back(t); },
                                        [this] { ++commits; });
    a->bounds = kAreaBounds;
    area = static_cast<TextArea*>(root->addChild(std::move(a)));
    host.setRoot(std::move(r));
    host.resize(400, 200);
    // The hook accepts whatever reaches it, so dispatch answers true even for a key the area
    // refused. Tests that care who took a key must look at keyHook and not at the return value.
    host.keyHook = [this](const KeyEvent& k) {
      keyHook.push_back(k.key);
      return true;
    };
  }

  bool key(int code, int mods = 0) {
    InputEvent e;
    e.kind = EventKind::KeyDown;
    e.key = code;
    e.mods = mods;
    return host.dispatch(e);
  }
  // The click count is passed in and not worked out from timing: one press with clicks at 2 stands
  // for a double click. Button 3 is the right button.
  bool mouse(EventKind kind, gfx::Point p, int clicks = 1, int button = 1, int mods = 0) {
    InputEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    e.button = button;
    e.clicks = clicks;
    e.mods = mods;
    return host.dispatch(e);
  }
  // Answers whether the press was taken; the answer to the release is dropped.
  bool click(gfx::Point p, int clicks = 1, int button = 1) {
    const bool taken = mouse(EventKind::MouseDown, p, clicks, button);
    mouse(EventKind::MouseUp, p, clicks, button);
    return taken;
  }
  // The window point at byte `byte` of line `line` (its start when the text
  // before it is empty), halfway down the line.
  gfx::Point at(std::size_t line, const std::string& before) const {
    return {kAreaBounds.left + area->padX + textWidth(before, area->fontRole),
            kAreaBounds.top + area->padY +
                (static_cast<float>(line) + 0.5f) * TextArea::kLineHeight};
  }
};

const std::string kE = "\xC3\xA9";        // é, two bytes
const std::string kEuro = "\xE2\x82\xAC"; // €, three bytes

// Runs one key per row on a fresh harness, so the recorded changes and hook entries belong to that
// key alone.
TEST(TextAreaTest, Keys) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t anchor, caret;
    int key, mods;
    std::string wantText;
    std::size_t wantAnchor, wantCaret;
    bool taken;      // by the area
    int wantChanges; // onChange calls
  };
  // Worked offsets: "a€" is four bytes, so Backspace at 4 leaves the caret at 1. In "abcdef\nx\ny"
  // the second line starts at 7 and holds one letter, so Down from column 5 stops at 8. In
  // "ab\ncde\nf" the middle line spans 3 to 6, which gives Home and End their targets. Backspace
  // at offset 0 changes nothing yet still calls onChange once, while caret moves never call it.
  const Case cases[] = {
      {"Backspace takes a three-byte character whole", "a" + kEuro, 4, 4, kKeyBackspace, 0, "a", 1,
       1, true, 1},
      {"Backspace at the start still reports", "ab", 0, 0, kKeyBackspace, 0, "ab", 0, 0, true, 1},
      {"Ctrl+Backspace is a plain Backspace", "ab cd", 5, 5, kKeyBackspace, kModCtrl, "ab c", 4, 4,
       true, 1},
      {"Delete takes a two-byte character whole", kE + "x", 0, 0, kKeyDelete, 0, "x", 0, 0, true,
       1},
      {"Delete removes the selection", "abcd", 3, 1, kKeyDelete, 0, "ad", 1, 1, true, 1},
      {"Left over a two-byte character", "a" + kE, 3, 3, kKeyLeft, 0, "a" + kE, 1, 1, true, 0},
      {"Ctrl+Left moves one character, not a word", "ab cd", 5, 5, kKeyLeft, kModCtrl, "ab cd", 4,
       4, true, 0},
      {"Left collapses a selection to its start", "abcd", 1, 3, kKeyLeft, 0, "abcd", 1, 1, true, 0},
      {"Shift+Right extends over a whole character", kEuro + "a", 0, 0, kKeyRight, kModShift,
       kEuro + "a", 0, 3, true, 0},
      {"Up on the first line stays", "ab\ncd", 1, 1, kKeyUp, 0, "ab\ncd", 1, 1, true, 0},
      {"Down on the last line stays", "ab\ncd", 4, 4, kKeyDown, 0, "ab\ncd", 4, 4, true, 0},
      {"Up keeps the column", "abc\nabc", 6, 6, kKeyUp, 0, "abc\nabc", 2, 2, true, 0},
      {"Down to a shorter line ends at its end", "abcdef\nx\ny", 5, 5, kKeyDown, 0, "abcdef\nx\ny",
       8, 8, true, 0},
      {"Home goes to the line's start", "ab\ncde\nf", 5, 5, kKeyHome, 0, "ab\ncde\nf", 3, 3, true,
       0},
      {"Shift+End extends to the line's end", "ab\ncde\nf", 4, 4, kKeyEnd, kModShift, "ab\ncde\nf",
       4, 6, true, 0},
      {"Enter inserts a line feed over the selection", "abcd", 1, 3, kKeyEnter, 0, "a\nd", 2, 2,
       true, 1},
      {"Ctrl+A selects all", "ab\ncd", 2, 2, letterKey('A'), kModCtrl, "ab\ncd", 0, 5, true, 0},
      {"Tab is taken and does nothing", "ab", 1, 1, kKeyTab, 0, "ab", 1, 1, true, 0},
      {"Page Up is taken and does nothing", "ab", 1, 1, kKeyPageUp, 0, "ab", 1, 1, true, 0},
      {"another Ctrl key goes on", "ab", 1, 1, letterKey('S'), kModCtrl, "ab", 1, 1, false, 0},
      {"Ctrl+Page Up goes on", "ab", 1, 1, kKeyPageUp, kModCtrl, "ab", 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.area->text = c.text;
    // The anchor and caret are set after the focus is taken, so the key sees exactly the offsets
    // of the row.
    h.area->focus();
    h.area->anchor = c.anchor;
    h.area->caret = c.caret;
    // True in all rows, because either the area or the hook takes the key; the next check tells
    // which of the two it was.
    EXPECT_TRUE(h.key(c.key, c.mods));
    EXPECT_EQ(h.keyHook.empty(), c.taken);
    EXPECT_EQ(h.area->text, c.wantText);
    EXPECT_EQ(h.area->anchor, c.wantAnchor);
    EXPECT_EQ(h.area->caret, c.wantCaret);
    EXPECT_EQ(static_cast<int>(h.changes.size()), c.wantChanges);
    if (c.wantChanges > 0) {
      EXPECT_EQ(h.changes.back(), c.wantText);
    }
    // Enter is among the rows: in a text area it adds a line and does not commit.
    EXPECT_EQ(h.commits, 0);
  }
}

// The same Backspace that edits a focused area passes an unfocused one by and leaves its text
// alone.
TEST(TextAreaTest, KeysNeedTheFocus) {
  Harness h;
  h.area->text = "ab";
  h.area->caret = h.area->anchor = 2;
  EXPECT_TRUE(h.key(kKeyBackspace)); // by the key hook
  EXPECT_EQ(h.keyHook, std::vector<int>{kKeyBackspace});
  EXPECT_EQ(h.area->text, "ab");
}

TEST(TextAreaTest, Clipboard) {
  struct Case {
    const char* name;
    std::optional<std::string> clipboard;
    std::size_t anchor, caret; // in "hello"
    char letter;
    std::string wantText;
    std::optional<std::string> wantClipboard;
    int wantChanges;
  };
  // A pasted CR LF pair becomes one line feed, a tab becomes a space and bytes such as 0x01
  // vanish, so "a\r\nb\tc\x01" goes in as "a\nb c". The clipboard itself keeps the raw bytes. If
  // nothing is left after this, the text stays and onChange is not called. Copy with anchor 4 and
  // caret 1 takes bytes 1 to 4, "ell": the order of the two ends does not matter.
  const Case cases[] = {
      {"paste keeps lines and drops control bytes", "a\r\nb\tc\x01", 5, 5, 'V', "helloa\nb c",
       "a\r\nb\tc\x01", 1},
      {"a lone CR is a line feed, DEL stays", "x\ry\x7F", 0, 0, 'V', "x\ny\x7Fhello", "x\ry\x7F",
       1},
      {"nothing left to paste", "\x01\x02", 0, 0, 'V', "hello", "\x01\x02", 0},
      {"an empty clipboard", std::nullopt, 0, 0, 'V', "hello", std::nullopt, 0},
      {"copy", std::nullopt, 4, 1, 'C', "hello", "ell", 0},
      {"copy without a selection", "keep", 1, 1, 'C', "hello", "keep", 0},
      {"cut", std::nullopt, 1, 3, 'X', "hlo", "el", 1},
      {"cut without a selection", "keep", 1, 1, 'X', "hello", "keep", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.area->text = "hello";
    h.area->focus();
    h.area->anchor = c.anchor;
    h.area->caret = c.caret;
    // An unset optional stands for a clipboard without text, which the rows keep apart from one
    // holding a string.
    h.window.clipboard = c.clipboard;
    EXPECT_TRUE(h.key(letterKey(c.letter), kModCtrl));
    EXPECT_EQ(h.area->text, c.wantText);
    EXPECT_EQ(h.window.clipboard, c.wantClipboard);
    EXPECT_EQ(static_cast<int>(h.changes.size()), c.wantChanges);
  }
}

TEST(TextAreaTest, SetTextWaitsWhileFocusedAndKeepsTheCaretOnACharacter) {
  Harness h;
  h.area->setText("first");
  EXPECT_EQ(h.area->text, "first");
  h.area->focus();
  EXPECT_TRUE(h.window.textInput);
  // The owner's text must not replace what the user is editing, so the call leaves a focused area
  // as it was.
  h.area->setText("from the owner");
  EXPECT_EQ(h.area->text, "first");

  // Escape gives up the focus and commits once. It also leaves the area unfocused, which the
  // setText calls below need in order to take effect.
  EXPECT_TRUE(h.key(kKeyEscape));
  EXPECT_EQ(h.host.focused(), nullptr);
  EXPECT_EQ(h.commits, 1);
  EXPECT_FALSE(h.window.textInput);

  struct Case {
    const char* name;
    std::string before;
    std::size_t anchor, caret;
    std::string after;
    std::size_t wantAnchor, wantCaret;
  };
  // The euro sign in "a€b" fills bytes 1 to 3, so offsets 2 and 3 both fall inside it and move
  // back to 1. In "éé" characters start at 0 and 2, so offset 3 moves to 2. Offset 6 in "xyz" is
  // past the end and becomes 3.
  const Case cases[] = {
      {"shorter text: limited to its end", "abcdef", 2, 6, "xyz", 2, 3},
      {"a caret inside a character moves to its start", "abcde", 3, 2, "a" + kEuro + "b", 1, 1},
      {"an anchor inside a character too", "abcde", 0, 3, kE + kE, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One area serves all rows. This call resets the text, and the offsets are set after it so
    // that only the second setText can adjust them.
    h.area->setText(c.before);
    h.area->anchor = c.anchor;
    h.area->caret = c.caret;
    h.area->setText(c.after);
    EXPECT_EQ(h.area->anchor, c.wantAnchor);
    EXPECT_EQ(h.area->caret, c.wantCaret);
  }
  // The next insertion keeps the text whole.
  h.area->setText("abcde");
  // Offset 2 is valid in "abcde" but lies inside the euro sign of the next text. It has to move to
  // 1, or the typed "x" would split the three bytes and leave broken UTF-8.
  h.area->caret = h.area->anchor = 2;
  h.area->setText("a" + kEuro);
  h.area->focus();
  InputEvent e;
  e.kind = EventKind::TextInput;
  e.text = "x";
  EXPECT_TRUE(h.host.dispatch(e));
  EXPECT_EQ(h.area->text, "ax" + kEuro);
  // The single entry also shows that none of the setText calls above reported a change.
  EXPECT_EQ(h.changes, std::vector<std::string>{"ax" + kEuro});
}

TEST(TextAreaTest, Mouse) {
  Harness h;
  // The lines start at bytes 0, 8 and 19 and the text is 23 bytes long. So the end of "three" is 8
  // + 5 = 13, and the point after "fi" is 19 + 2 = 21.
  h.area->text = "one two\nthree four\nfive";
  // A press takes the focus and places the caret; a drag selects across lines.
  EXPECT_TRUE(h.mouse(EventKind::MouseDown, h.at(0, "one")));
  EXPECT_EQ(h.host.focused(), h.area);
  EXPECT_EQ(h.area->caret, 3u);
  h.mouse(EventKind::MouseMove, h.at(1, "three"));
  h.mouse(EventKind::MouseUp, h.at(1, "three"));
  EXPECT_EQ(h.area->anchor, 3u);
  EXPECT_EQ(h.area->caret, 13u);
  EXPECT_FALSE(h.area->selecting);
  h.mouse(EventKind::MouseMove, h.at(2, "fi")); // no drag after the release
  EXPECT_EQ(h.area->caret, 13u);

  // A right click inside the selection keeps it; outside it moves the caret.
  EXPECT_TRUE(h.click(h.at(1, "th"), 1, 3));
  // The click lands at byte 10, between the ends 3 and 13, so the selection survives for the menu
  // to act on.
  EXPECT_EQ(h.area->anchor, 3u);
  EXPECT_EQ(h.area->caret, 13u);
  h.key(letterKey('C'), kModCtrl);
  EXPECT_EQ(h.window.clipboard, " two\nthree");
  h.host.closeOverlay(); // the context menu
  EXPECT_TRUE(h.click(h.at(2, "fi"), 1, 3));
  // Byte 21 is outside 3 to 13, so both ends move there and the selection is gone.
  EXPECT_EQ(h.area->anchor, 21u);
  EXPECT_EQ(h.area->caret, 21u);
  h.host.closeOverlay();

  // A double click selects everything, not a word.
  EXPECT_TRUE(h.click(h.at(1, "thr"), 2));
  EXPECT_EQ(h.area->anchor, 0u);
  EXPECT_EQ(h.area->caret, h.area->text.size());

  // Beyond the lines and the line ends: the last line, its end.
  EXPECT_TRUE(h.click({kAreaBounds.right - 2, kAreaBounds.bottom - 1}));
  EXPECT_EQ(h.area->caret, h.area->text.size());
  EXPECT_TRUE(h.click({kAreaBounds.left + 1, kAreaBounds.top + 1}));
  EXPECT_EQ(h.area->caret, 0u);
  // The area kept its editing session through all the clicks and both menus: nothing was
  // committed, and text input was started once, by the first press.
  EXPECT_EQ(h.commits, 0);
  EXPECT_EQ(h.window.textInputStarts, 1);
}

// The surface has the size given to host.resize and the scale is 1, so a point in widget
// coordinates is also a pixel index.
gfx::SurfaceRef paintInto(Harness& h) {
  auto surface = gfx::Surface::make(400, 200, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  h.host.paint(surface->canvas(), 1);
  return surface;
}

TEST(TextAreaTest, MaxLinesCutsAnUnfocusedAreaAndMarksIt) {
  Harness h;
  h.area->text = "a\nb\nc\nd\ne";
  h.area->maxLines = 2;
  const float line = TextArea::kLineHeight;
  // The limit counts only while the area is unfocused: five lines measure as two here, and as five
  // once it has the focus. A maxLines of 0 means no limit.
  EXPECT_FLOAT_EQ(h.area->preferredHeight(), 2 * h.area->padY + 2 * line);
  h.area->focus();
  EXPECT_FLOAT_EQ(h.area->preferredHeight(), 2 * h.area->padY + 5 * line);
  h.host.setFocus(nullptr);
  h.area->maxLines = 0;
  EXPECT_FLOAT_EQ(h.area->preferredHeight(), 2 * h.area->padY + 5 * line);
  h.area->text.clear();
  EXPECT_FLOAT_EQ(h.area->preferredHeight(), 2 * h.area->padY + 2 * line); // minLines

  // The mark sits at the right end of the last line shown.
  h.area->text = "a\nb\nc\nd\ne";
  h.area->maxLines = 2;
  // The bounds shrink to the two-line height, which puts the last line shown against the bottom
  // padding, where the mark is looked for.
  h.area->bounds.bottom = h.area->bounds.top + h.area->preferredHeight();
  // A box 20 points wide, from x 294 to 314 with these bounds, and one line high. The one-letter
  // lines start at the left edge and do not reach into it.
  const gfx::Rect mark{h.area->bounds.right - 26, h.area->bounds.bottom - h.area->padY - line,
                       h.area->bounds.right - 6, h.area->bounds.bottom - h.area->padY};
  // Paints the same area twice, with no limit and with the given one, and counts the pixels in the
  // box that differ. The bounds stay the same for both, so a difference can come only from the
  // limit.
  auto changedPixels = [&](int maxLines) {
    h.area->maxLines = 0;
    const gfx::SurfaceRef plain = paintInto(h);
    h.area->maxLines = maxLines;
    const gfx::SurfaceRef marked = paintInto(h);
    int changed = 0;
    for (int y = static_cast<int>(mark.top); y < static_cast<int>(mark.bottom); ++y)
      for (int x = static_cast<int>(mark.left); x < static_cast<int>(mark.right); ++x)
        if (std::memcmp(plain->pixels().row(y) + x * 4, marked->pixels().row(y) + x * 4, 4) != 0)
          ++changed;
    return changed;
  };
  EXPECT_GT(changedPixels(2), 0);
  EXPECT_EQ(changedPixels(5), 0); // all five lines fit: no mark
  h.area->focus();
  EXPECT_EQ(changedPixels(2), 0); // focused: every line, no mark
}

// The open context menu, or null.
Menu* openMenu(Harness& h) {
  // The last overlay is the newest. The cast gives null if that overlay is some other kind of
  // widget, so callers must check before they use it.
  if (h.host.overlays().empty()) return nullptr;
  return dynamic_cast<Menu*>(h.host.overlays().back().widget.get());
}

// Clicks the middle of a row. The point is worked out before the first event and the menu is not
// touched afterwards, since picking a row can close it.
void choose(Harness& h, Menu* menu, int row) {
  const gfx::Rect r = menu->itemRect(row);
  const gfx::Point p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  h.mouse(EventKind::MouseMove, p);
  h.mouse(EventKind::MouseDown, p);
  h.mouse(EventKind::MouseUp, p);
}

TEST(TextAreaTest, ContextMenu) {
  struct Case {
    const char* name;
    std::optional<std::string> clipboard;
    std::size_t anchor, caret; // in "one two"; the right click is on "two"
    int row;
    bool enabled;
    std::string wantText;
    std::optional<std::string> wantClipboard;
    std::size_t wantAnchor, wantCaret;
  };
  // Rows count from 0: Cut, Copy, Paste, a separator, Select All. The click falls at byte 5. The
  // selection 3 to 7 contains it and stays, so Cut takes " two"; the selection 0 to 2 does not, so
  // the caret moves to 5 and pasting the three bytes "a\nb" ends at 8.
  const Case cases[] = {
      {"Cut acts on the selection clicked in", std::nullopt, 3, 7, 0, true, "one", " two", 3, 3},
      {"Copy too", "old", 7, 3, 1, true, "one two", " two", 7, 3},
      {"Paste at the caret the click placed", "a\r\nb", 0, 2, 2, true, "one ta\nbwo", "a\r\nb", 8,
       8},
      {"Select All", std::nullopt, 5, 5, 4, true, "one two", std::nullopt, 0, 7},
      {"Cut is disabled without a selection", std::nullopt, 5, 5, 0, false, "one two", std::nullopt,
       5, 5},
      {"Paste is disabled with an empty clipboard", std::nullopt, 5, 5, 2, false, "one two",
       std::nullopt, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.area->text = "one two";
    h.area->focus();
    h.area->anchor = c.anchor;
    h.area->caret = c.caret;
    h.window.clipboard = c.clipboard;
    EXPECT_TRUE(h.click(h.at(0, "one t"), 1, 3));
    Menu* menu = openMenu(h);
    // Fatal checks, because the lines below read through the menu and index its items.
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->items.size(), 5u);
    EXPECT_TRUE(menu->items[3].separator);
    EXPECT_EQ(menu->items[static_cast<std::size_t>(c.row)].enabled, c.enabled);
    // Disabled rows are clicked too: their expected text, clipboard and offsets are those from
    // before the click.
    choose(h, menu, c.row);
    EXPECT_EQ(h.area->text, c.wantText);
    EXPECT_EQ(h.window.clipboard, c.wantClipboard);
    EXPECT_EQ(h.area->anchor, c.wantAnchor);
    EXPECT_EQ(h.area->caret, c.wantCaret);
    // Copy and Select All run as actions too but leave the text alone, so they must not call
    // onChange.
    if (c.wantText != "one two") {
      EXPECT_EQ(h.changes, std::vector<std::string>{c.wantText});
    } else {
      EXPECT_TRUE(h.changes.empty());
    }
    if (c.enabled) {
      EXPECT_EQ(h.host.focused(), h.area); // the action gave the focus back
    }
  }
}

TEST(TextAreaTest, MenuActionAfterTheAreaWentDoesNothing) {
  Harness h;
  h.area->text = "one two";
  h.area->focus();
  h.area->anchor = 0;
  h.area->caret = 3;
  EXPECT_TRUE(h.click(h.at(0, "o"), 1, 3));
  Menu* menu = openMenu(h);
  ASSERT_NE(menu, nullptr);
  // The menu is still open when its area leaves the tree. From here on h.area must not be used.
  h.root->removeChild(h.area);
  // Row 1 is Copy. With the area present it would put "one" on the clipboard, so the unset
  // clipboard below shows that the action noticed the area was gone.
  choose(h, menu, 1);
  EXPECT_EQ(h.window.clipboard, std::nullopt);
}

} // namespace
} // namespace tarn::ui
