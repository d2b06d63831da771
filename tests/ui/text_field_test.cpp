/*
 * Checks single-line text entry at three levels: a field that ends once by committing or
 * cancelling, a search field that stays and reports each user edit, and the TextEdit type whose
 * byte offsets are tested on their own. Events go through a host over a fake window, and results
 * are read from the field's edit state, recorded callbacks, the fake clipboard or painted pixels.
 * Mouse positions come from measured text widths, so the measuring role must match the one the
 * field draws with. Scroll offsets and shortened text are checked after a paint.
 */
#include "fake_window.h"
#include "gfx/surface.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"
#include "ui/theme.h"
#include "ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests share one unit, and helpers
// here share names with other files' helpers.
namespace tarn::ui::text_field {
namespace {

using testing::FakeWindow;

// The roles used here to measure text for TextField and for SearchField. If a widget changed its
// font, the computed mouse positions would fall on other characters.
constexpr FontRole kFieldRole = font_role::Medium;
constexpr FontRole kSearchRole = font_role::Regular;
// 200 by 28 points, with the vertical middle at y 24.
const gfx::Rect kFieldBounds{20, 10, 220, 38};

// A host over a fake window whose root holds one field.
struct Harness {
  FakeWindow window;
  // Takes the address of the window, which must therefore be declared first and outlive the host.
  Host host{&window};
  Widget* root = nullptr;
  std::vector<std::string> keyHook; // keys no widget took, by code

  Harness() {
    static const bool fonts = loadUiFonts(tarn::testing::uiFontsDir());
    EXPECT_TRUE(fonts);
    auto r = std::make_unique<Widget>();
    root = r.get();
    host.setRoot(std::move(r));
    host.resize(400, 100);
    // Accepts each key it is given, so dispatch answers true whether the field or the hook took
    // the key. Only the record in keyHook tells them apart.
    host.keyHook = [this](const KeyEvent& k) {
      keyHook.push_back(std::to_string(k.key));
      return true;
    };
  }

  // Places the widget at the shared bounds and hands it to the tree, which owns it; the returned
  // pointer is for looking only. A second widget added to the same harness lands on top of the
  // first until its bounds are changed.
  template <class W> W* add(std::unique_ptr<W> w) {
    w->bounds = kFieldBounds;
    return static_cast<W*>(root->addChild(std::move(w)));
  }

  bool key(int code, int mods = 0) {
    InputEvent e;
    e.kind = EventKind::KeyDown;
    e.key = code;
    e.mods = mods;
    return host.dispatch(e);
  }
  // Typed text is an event of its own, apart from KeyDown, and the whole string arrives in one
  // event.
  bool type(const std::string& text) {
    InputEvent e;
    e.kind = EventKind::TextInput;
    e.text = text;
    return host.dispatch(e);
  }
  // Tests pick only x; y is fixed at the middle of the field's height.
  bool mouse(EventKind kind, float x, int clicks = 1, int mods = 0, int button = 1) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = (kFieldBounds.top + kFieldBounds.bottom) / 2;
    e.button = button;
    e.clicks = clicks;
    e.mods = mods;
    return host.dispatch(e);
  }
  bool click(float x, int clicks = 1, int mods = 0) {
    const bool taken = mouse(EventKind::MouseDown, x, clicks, mods);
    mouse(EventKind::MouseUp, x, clicks, mods);
    return taken;
  }
  // A press outside every field, on the bare root.
  void clickAway() {
    // The point (5, 80) is left of the usual bounds and below them, and also below the second
    // field that the painting test places at y 50 to 78.
    InputEvent e;
    e.kind = EventKind::MouseDown;
    e.x = 5;
    e.y = 80;
    e.button = 1;
    host.dispatch(e);
    e.kind = EventKind::MouseUp;
    host.dispatch(e);
  }
  // RGBA8 stores red first, the order in which shows reads the bytes. Each call paints on a new
  // surface, so nothing is left over from an earlier paint.
  gfx::SurfaceRef paint() {
    auto surface = gfx::Surface::make(400, 100, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    host.paint(surface->canvas(), 1);
    return surface;
  }
};

// Whether pixel (x, y) shows the opaque theme colour, within 2 a channel.
bool shows(const gfx::Surface& s, int x, int y, std::uint32_t argb) {
  const std::byte* px = s.pixels().row(y) + static_cast<std::size_t>(x) * 4;
  for (int c = 0; c < 3; ++c) {
    // Byte 0 is compared with bits 16 to 23 of the colour, byte 1 with bits 8 to 15 and byte 2
    // with the lowest eight. For 0xFF102030 that is 0x10, 0x20, 0x30. Alpha is not compared.
    const int want = static_cast<int>((argb >> (16 - 8 * c)) & 0xFF);
    if (std::abs(static_cast<int>(px[c]) - want) > 2) return false;
  }
  return true;
}

// The window x of the middle of the character starting at `byte`, for text
// drawn from x0.
float middleOf(const std::string& text, std::size_t byte, std::size_t bytes, float x0,
               FontRole role) {
  // Both edges are measured as widths of the text from its start, so spacing between neighbouring
  // letters counts as it does in the drawn line.
  const float a = textWidth(text.substr(0, byte), role);
  const float b = textWidth(text.substr(0, byte + bytes), role);
  return x0 + (a + b) / 2;
}

// Kept outside the field, so that the counts can still be read when the field is done.
struct Calls {
  std::vector<std::string> commits;
  int cancels = 0;
};

std::unique_ptr<TextField> makeField(const std::string& text, Calls& calls) {
  return std::make_unique<TextField>(
      text, [&calls](const std::string& t) { calls.commits.push_back(t); },
      [&calls] { ++calls.cancels; });
}

TEST(TextFieldTest, StartsAllSelectedAndCommitsTypedTextOnce) {
  Harness h;
  Calls calls;
  TextField* f = h.add(makeField("Layer 1", calls));
  // A new field has its whole text selected, bytes 0 to 7 of "Layer 1", so the first typed letter
  // replaces it all.
  EXPECT_EQ(f->edit.anchor, 0u);
  EXPECT_EQ(f->edit.caret, 7u);
  f->focus();
  EXPECT_TRUE(h.window.textInput);

  EXPECT_TRUE(h.type("X"));
  EXPECT_EQ(f->edit.text, "X");
  EXPECT_TRUE(h.key(kKeyEnter));
  EXPECT_EQ(calls.commits, std::vector<std::string>{"X"});

  // Done: nothing more is edited or committed, and every input is still taken.
  EXPECT_TRUE(h.type("Y"));
  EXPECT_TRUE(h.key(kKeyBackspace));
  EXPECT_TRUE(h.key(kKeyEnter));
  // A finished field takes even Ctrl+Z, while one still being edited lets such a Ctrl key go on to
  // the hook.
  EXPECT_TRUE(h.key(letterKey('Z'), kModCtrl));
  EXPECT_EQ(f->edit.text, "X");
  // The focus leaves a field that has already committed, which must not commit a second time.
  h.clickAway();
  EXPECT_EQ(calls.commits, std::vector<std::string>{"X"});
  EXPECT_EQ(calls.cancels, 0);
  EXPECT_FALSE(h.window.textInput);
}

TEST(TextFieldTest, EndsOnceWithTheRightCallback) {
  struct Case {
    const char* name;
    int key; // 0: the focus moves elsewhere
    int commits, cancels;
  };
  // Losing the focus counts as accepting the text, like Enter; Escape alone cancels.
  const Case cases[] = {
      {"Escape", kKeyEscape, 0, 1},
      {"Enter", kKeyEnter, 1, 0},
      {"focus loss", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Calls calls;
    TextField* f = h.add(makeField("abc", calls));
    f->focus();
    // The row with key 0 sends no key, so the click away is what ends the field. In the other rows
    // that click comes after the end.
    if (c.key) {
      EXPECT_TRUE(h.key(c.key));
    }
    h.clickAway(); // a later focus loss adds nothing
    EXPECT_TRUE(f->done);
    EXPECT_EQ(static_cast<int>(calls.commits.size()), c.commits);
    EXPECT_EQ(calls.cancels, c.cancels);
    if (c.commits) {
      EXPECT_EQ(calls.commits[0], "abc");
    }
  }
}

TEST(TextFieldTest, OwnerMayRemoveTheFieldInsideItsCallbacks) {
  for (int endKey : {kKeyEnter, kKeyEscape}) {
    Harness h;
    std::string committed;
    int cancels = 0;
    // The lambdas capture this variable by reference because the field does not exist yet when
    // they are made. It gets its value from add, before any event can call them.
    TextField* f = nullptr;
    auto owned = std::make_unique<TextField>(
        "old",
        [&](const std::string& t) {
          // Copied before the removal, because t may refer to text held by the field that goes
          // away.
          committed = t;
          h.root->removeChild(f);
        },
        [&] {
          ++cancels;
          h.root->removeChild(f);
        });
    f = h.add(std::move(owned));
    f->focus();
    h.type("new");
    // The field is removed while it is still handling this key, so it must not touch its own
    // members after the callback. The key still counts as taken.
    EXPECT_TRUE(h.key(endKey));
    EXPECT_TRUE(h.root->children.empty());
    EXPECT_EQ(h.host.focused(), nullptr);
    EXPECT_FALSE(h.window.textInput); // the host never told it of a focus loss
    EXPECT_EQ(committed, endKey == kKeyEnter ? "new" : "");
    EXPECT_EQ(cancels, endKey == kKeyEscape ? 1 : 0);
  }
}

// Editing keys on a focused field: text, caret and anchor after one key.
TEST(TextFieldTest, EditingKeys) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t anchor, caret;
    int key, mods;
    std::string wantText;
    std::size_t wantAnchor, wantCaret;
  };
  const std::string e = "\xC3\xA9"; // é, two bytes
  // In "x name.ext  " Ctrl+Backspace drops the spaces at 10 and 11, then the word at 2 to 9, and
  // leaves "x ". Ctrl+Delete at 2 in "ab  cd ef" removes two spaces and "cd". A plain Left turns
  // the selection 5 to 2 into a caret at 2, but Ctrl+Left ignores the selection and walks from the
  // caret: from 7 in "one two three" back to 4.
  const Case cases[] = {
      {"Backspace takes a two-byte letter whole", "a" + e, 3, 3, kKeyBackspace, 0, "a", 1, 1},
      {"Delete takes a two-byte letter whole", e + "a", 0, 0, kKeyDelete, 0, "a", 0, 0},
      {"Backspace at the start", "ab", 0, 0, kKeyBackspace, 0, "ab", 0, 0},
      {"Delete at the end", "ab", 2, 2, kKeyDelete, 0, "ab", 2, 2},
      {"Backspace removes the selection only", "abcd", 1, 3, kKeyBackspace, 0, "ad", 1, 1},
      {"Ctrl+Backspace takes spaces, then the word with its full stop", "x name.ext  ", 12, 12,
       kKeyBackspace, kModCtrl, "x ", 2, 2},
      {"Alt+Backspace works by words too", "ab cd", 5, 5, kKeyBackspace, kModAlt, "ab ", 3, 3},
      {"Ctrl+Delete takes spaces, then the word", "ab  cd ef", 2, 2, kKeyDelete, kModCtrl, "ab ef",
       2, 2},
      {"Ctrl+Right stops after the first word", "  abc def", 0, 0, kKeyRight, kModCtrl, "  abc def",
       5, 5},
      {"Ctrl+Right over non-ASCII letters", "a " + e + e + " b", 1, 1, kKeyRight, kModCtrl,
       "a " + e + e + " b", 6, 6},
      {"Ctrl+Left to the start of the word", "one two", 6, 6, kKeyLeft, kModCtrl, "one two", 4, 4},
      {"Left collapses a selection to its start", "abcdef", 5, 2, kKeyLeft, 0, "abcdef", 2, 2},
      {"Right collapses a selection to its end", "abcdef", 5, 2, kKeyRight, 0, "abcdef", 5, 5},
      {"Ctrl+Left moves from the caret by a word", "one two three", 13, 7, kKeyLeft, kModCtrl,
       "one two three", 4, 4},
      {"Left over a two-byte letter", "a" + e, 3, 3, kKeyLeft, 0, "a" + e, 1, 1},
      {"Shift+Right extends over a whole letter", e + "a", 0, 0, kKeyRight, kModShift, e + "a", 0,
       2},
      {"Shift+Home extends to the start", "abc", 2, 2, kKeyHome, kModShift, "abc", 2, 0},
      {"End moves and collapses", "abc", 0, 1, kKeyEnd, 0, "abc", 3, 3},
      {"Ctrl+A selects all", "abc", 1, 1, letterKey('A'), kModCtrl, "abc", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Calls calls;
    TextField* f = h.add(makeField("", calls));
    f->focus();
    // The state is written straight into the edit after the focus is taken, so the selection a new
    // field starts with plays no part.
    f->edit.text = c.text;
    f->edit.anchor = c.anchor;
    f->edit.caret = c.caret;
    EXPECT_TRUE(h.key(c.key, c.mods));
    EXPECT_EQ(f->edit.text, c.wantText);
    EXPECT_EQ(f->edit.anchor, c.wantAnchor);
    EXPECT_EQ(f->edit.caret, c.wantCaret);
    // Keys with nothing to do, such as Backspace at the start, are still taken and do not leak to
    // the host.
    EXPECT_TRUE(h.keyHook.empty());
  }
}

TEST(TextFieldTest, OtherCtrlKeysGoOnAndPlainKeysAreTaken) {
  Harness h;
  Calls calls;
  TextField* f = h.add(makeField("abc", calls));
  f->focus();
  EXPECT_TRUE(h.key(letterKey('S'), kModCtrl));
  EXPECT_EQ(h.keyHook, std::vector<std::string>{std::to_string(letterKey('S'))});
  // A plain letter key is taken but adds nothing, since letters arrive as TextInput events. That
  // is why the text is still "abc" at the end.
  EXPECT_TRUE(h.key(letterKey('S')));
  EXPECT_TRUE(h.key(kKeyTab));
  EXPECT_EQ(h.keyHook.size(), 1u);
  EXPECT_EQ(f->edit.text, "abc");
}

// Copy, cut and paste through the window's clipboard.
TEST(TextFieldTest, Clipboard) {
  struct Case {
    const char* name;
    std::optional<std::string> clipboard;
    std::size_t anchor, caret; // in "hello"
    char letter;
    std::string wantText;
    std::optional<std::string> wantClipboard;
  };
  // A field holds one line, so a CR LF pair becomes one space, and a lone CR, a lone LF and a tab
  // become one space each: "a\r\nb\tc" goes in as "a b c". The clipboard keeps its raw text. Copy
  // takes the bytes between the two ends whichever comes first, so anchor 4 and caret 1 give
  // "ell".
  const Case cases[] = {
      {"paste makes one line", "a\r\nb\tc", 5, 5, 'V', "helloa b c", "a\r\nb\tc"},
      {"lone CR and LF become spaces", "x\ry\n", 0, 0, 'V', "x y hello", "x\ry\n"},
      {"paste replaces the selection", "J", 0, 1, 'V', "Jello", "J"},
      {"an empty clipboard pastes nothing", std::nullopt, 1, 4, 'V', "hello", std::nullopt},
      {"copy puts the selection", std::nullopt, 4, 1, 'C', "hello", "ell"},
      {"copy without a selection leaves the clipboard", "keep", 2, 2, 'C', "hello", "keep"},
      {"cut takes the selection", std::nullopt, 1, 3, 'X', "hlo", "el"},
      {"cut without a selection does nothing", "keep", 3, 3, 'X', "hello", "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Calls calls;
    TextField* f = h.add(makeField("hello", calls));
    f->focus();
    h.window.clipboard = c.clipboard;
    // The field starts with "hello" all selected, so both ends must be set before the key or paste
    // would replace everything.
    f->edit.anchor = c.anchor;
    f->edit.caret = c.caret;
    EXPECT_TRUE(h.key(letterKey(c.letter), kModCtrl));
    EXPECT_EQ(f->edit.text, c.wantText);
    EXPECT_EQ(h.window.clipboard, c.wantClipboard);
  }
}

TEST(TextFieldTest, MouseSelectsWordsAndDrags) {
  Harness h;
  Calls calls;
  const std::string text = "ab cd v1.2_x, q";
  TextField* f = h.add(makeField(text, calls));
  f->focus();
  // Text is drawn from the left of the text area, and this string is short enough to need no
  // scrolling, so offsets can be turned into x by width alone.
  const float x0 = f->textArea().left;
  auto mid = [&](std::size_t byte) { return middleOf(text, byte, 1, x0, kFieldRole); };

  struct Case {
    const char* name;
    std::size_t byte; // the character double-clicked
    std::size_t wantAnchor, wantCaret;
  };
  // Full stops, digits and underscores belong to a word, so a double click on the stop at byte 8
  // selects "v1.2_x", bytes 6 to 12. A space or a comma is selected by itself.
  const Case cases[] = {
      {"the lone space between two words", 2, 2, 3},
      {"a word with its full stop, digits and underscore", 8, 6, 12},
      {"a comma after a word", 12, 12, 13},
      {"the first letter of a word", 3, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the selection from the row before, so a double click that did nothing could not pass.
    f->edit.placeCaret(0, false);
    EXPECT_TRUE(h.click(mid(c.byte), 2));
    EXPECT_EQ(f->edit.anchor, c.wantAnchor);
    EXPECT_EQ(f->edit.caret, c.wantCaret);
    // The release ended the drag, so later mouse moves leave the selected word alone.
    EXPECT_FALSE(f->selecting);
  }

  // Press just right of the start of character 1, drag to just left of the
  // end of character 4: the caret lands on the nearer boundaries.
  const float from = x0 + textWidth(text.substr(0, 1), kFieldRole) + 1;
  const float to = x0 + textWidth(text.substr(0, 5), kFieldRole) - 1;
  EXPECT_TRUE(h.mouse(EventKind::MouseDown, from));
  EXPECT_TRUE(f->selecting);
  h.mouse(EventKind::MouseMove, to);
  h.mouse(EventKind::MouseUp, to);
  EXPECT_FALSE(f->selecting);
  EXPECT_EQ(f->edit.anchor, 1u);
  EXPECT_EQ(f->edit.caret, 5u);
  // Shift extends from the anchor.
  h.click(x0 + textWidth(text.substr(0, 3), kFieldRole), 1, kModShift);
  // The caret moves back from 5 to 3 while the anchor of the earlier drag stays at 1.
  EXPECT_EQ(f->edit.anchor, 1u);
  EXPECT_EQ(f->edit.caret, 3u);
  // Far left and far right of the text.
  h.click(kFieldBounds.left + 1);
  EXPECT_EQ(f->edit.caret, 0u);
  h.click(kFieldBounds.right - 1);
  EXPECT_EQ(f->edit.caret, text.size());
  EXPECT_EQ(calls.commits.size(), 0u);
}

// The callback keeps a reference to the caller's list, so the list must be there whenever an event
// changes the field.
std::unique_ptr<SearchField> makeSearch(std::vector<std::string>& changes) {
  return std::make_unique<SearchField>("Search",
                                       [&changes](const std::string& t) { changes.push_back(t); });
}

TEST(SearchFieldTest, ReportsEveryUserChangeAndOnlyThose) {
  Harness h;
  std::vector<std::string> changes;
  SearchField* s = h.add(makeSearch(changes));
  // Filling the field also puts the caret at the end of the text, byte 2.
  s->setText("ab");
  EXPECT_TRUE(changes.empty()); // an owner's fill is no user change
  EXPECT_EQ(s->edit.caret, 2u);

  // Keys go nowhere near an unfocused field.
  EXPECT_TRUE(h.key(kKeyBackspace)); // the key hook took it
  EXPECT_EQ(s->text(), "ab");
  EXPECT_EQ(h.keyHook.size(), 1u);

  s->focus();
  EXPECT_TRUE(h.window.textInput);
  // Taking the focus did not select the text, so the letter is added after "ab" and does not
  // replace it.
  h.type("c");
  h.key(kKeyDelete); // at the end: nothing to remove, nothing to report
  h.key(kKeyBackspace);
  h.key(kKeyHome);
  h.key(kKeyBackspace); // at the start
  h.key(kKeyDelete);
  h.window.clipboard = "x\r\ny";
  h.key(letterKey('V'), kModCtrl);
  h.key(letterKey('A'), kModCtrl);
  h.key(letterKey('X'), kModCtrl);
  h.key(letterKey('X'), kModCtrl); // nothing selected any more
  // Typing gives "abc", Backspace "ab", and Delete at the start "b". The pasted "x\r\ny" becomes
  // "x y" in front of it, and cutting everything leaves an empty text. The two keys with nothing
  // to remove and the second cut add no entries, and the second cut also leaves the clipboard as
  // it was.
  EXPECT_EQ(changes, (std::vector<std::string>{"abc", "ab", "b", "x yb", ""}));
  EXPECT_EQ(h.window.clipboard, "x yb");
}

TEST(SearchFieldTest, KeysTheOwnerHandles) {
  struct Case {
    int key, mods;
    bool taken;
  };
  // Enter, Up, Down and Ctrl keys the field has no use for go on to the host, where an owner can
  // act on them. Page Down does not edit anything either, but the field takes it.
  const Case cases[] = {
      {kKeyEnter, 0, false},
      {kKeyUp, 0, false},
      {kKeyDown, 0, false},
      {letterKey('Z'), kModCtrl, false},
      {letterKey('Z'), 0, true},
      {kKeyPageDown, 0, true},
      {letterKey('C'), kModCtrl, true},
      {kKeyLeft, kModCtrl, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Harness h;
    std::vector<std::string> changes;
    SearchField* s = h.add(makeSearch(changes));
    s->focus();
    h.key(c.key, c.mods);
    EXPECT_EQ(h.keyHook.empty(), c.taken);
  }
}

TEST(SearchFieldTest, EscapeClearsOnlyInTheSearchStyleAndGivesUpTheFocus) {
  for (bool searchStyle : {true, false}) {
    SCOPED_TRACE(searchStyle);
    Harness h;
    std::vector<std::string> log;
    // Text changes and the Escape callback write to the same list, so the list also records their
    // order: onEscape runs first, then the change to an empty text.
    SearchField* s = h.add(makeSearch(log));
    s->searchStyle = searchStyle;
    s->onEscape = [&] { log.push_back("escape"); };
    s->setText("abc");
    s->focus();
    // Leaves bytes 1 to 3 selected, so the later check that anchor and caret meet has something to
    // show.
    s->edit.anchor = 1;
    EXPECT_TRUE(h.key(kKeyEscape));
    EXPECT_EQ(h.host.focused(), nullptr);
    EXPECT_FALSE(h.window.textInput);
    EXPECT_EQ(s->edit.anchor, s->edit.caret);
    if (searchStyle) {
      EXPECT_EQ(log, (std::vector<std::string>{"escape", ""}));
      EXPECT_EQ(s->text(), "");
    } else {
      EXPECT_EQ(log, std::vector<std::string>{"escape"});
      EXPECT_EQ(s->text(), "abc");
    }
  }
}

TEST(SearchFieldTest, ClearZoneClearsOnlyInTheSearchStyle) {
  for (bool searchStyle : {true, false}) {
    SCOPED_TRACE(searchStyle);
    Harness h;
    std::vector<std::string> changes;
    SearchField* s = h.add(makeSearch(changes));
    s->searchStyle = searchStyle;
    s->setText("abc");
    // The caret starts away from the end, so finding it at 3 afterwards proves that the click
    // moved it.
    s->edit.placeCaret(1, false);
    // At x 200, inside the field's right end. The search style clears the text there; the other
    // style treats it as an ordinary click.
    EXPECT_TRUE(h.click(kFieldBounds.right - 20));
    EXPECT_EQ(h.host.focused(), s); // a press takes the focus either way
    if (searchStyle) {
      EXPECT_EQ(s->text(), "");
      // Clearing by mouse is a change by the user and is reported with the empty text, unlike a
      // setText from the owner.
      EXPECT_EQ(changes, std::vector<std::string>{""});
    } else {
      EXPECT_EQ(s->text(), "abc");
      EXPECT_EQ(s->edit.caret, 3u); // right of the text: the caret goes to its end
      EXPECT_TRUE(changes.empty());
    }
  }
}

TEST(SearchFieldTest, ClicksSelectByCount) {
  Harness h;
  std::vector<std::string> changes;
  SearchField* s = h.add(makeSearch(changes));
  const std::string text = "one two.3 x";
  s->setText(text);
  const float x0 = s->textArea().left;
  // Byte 5 is the "w". Two clicks take the word with its full stop and digit, bytes 4 to 9, and
  // three clicks take the whole line.
  h.click(middleOf(text, 5, 1, x0, kSearchRole), 2);
  EXPECT_EQ(s->edit.selectedText(), "two.3");
  h.click(middleOf(text, 5, 1, x0, kSearchRole), 3);
  EXPECT_EQ(s->edit.selectedText(), text);
  // One point right of the middle of the "n" at byte 1, so the nearer boundary is the one after
  // it, 2.
  h.click(middleOf(text, 1, 1, x0, kSearchRole) + 1);
  EXPECT_EQ(s->edit.caret, 2u);
  EXPECT_FALSE(s->edit.hasSelection());
  EXPECT_TRUE(changes.empty());
  // The focus leaves: the selection collapses at the caret.
  h.click(middleOf(text, 0, 1, x0, kSearchRole), 3);
  h.clickAway();
  EXPECT_EQ(s->edit.caret, text.size());
  EXPECT_FALSE(s->edit.hasSelection());
  // The clicks within the field did not restart text input: it started with the first one and
  // stopped when the focus left.
  EXPECT_EQ(h.window.textInputStarts, 1);
  EXPECT_EQ(h.window.textInputStops, 1);
}

TEST(SearchFieldTest, LongTextScrollsWhileFocusedAndShowsItsStartOtherwise) {
  Harness h;
  std::vector<std::string> changes;
  SearchField* s = h.add(makeSearch(changes));
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "word" + std::to_string(i) + " ";
  s->setText(text);
  const float area = s->textArea().width();
  const float whole = textWidth(text, kSearchRole);
  // Fatal, because text that fits would never scroll and the checks below would mean nothing.
  ASSERT_GT(whole, area);

  s->focus();
  h.paint();
  // If the text were 400 wide and the area 160, the scroll would be 242: the caret at 400 then
  // shows at 158, two points inside the right edge.
  EXPECT_FLOAT_EQ(whole - s->scroll, area - 2); // caret at the end, 2 inside

  h.key(kKeyHome);
  h.paint();
  EXPECT_FLOAT_EQ(s->scroll, 0);

  // Caret in the middle, coming from the end: it rests at the right edge.
  h.key(kKeyEnd);
  h.paint();
  const std::size_t middle = text.size() / 2;
  // This moves the offset inside the edit alone. The paint that follows brings the scroll up to
  // date, which is why each check of scroll comes after a paint.
  s->edit.placeCaret(middle, false);
  h.paint();
  const float before = textWidth(text.substr(0, middle), kSearchRole);
  EXPECT_GE(before - s->scroll, 0);
  EXPECT_LE(before - s->scroll, area - 2);

  h.key(kKeyEnd);
  h.paint();
  // The field must be scrolled here, or the zero after the focus leaves would prove nothing.
  EXPECT_GT(s->scroll, 0);
  h.clickAway();
  h.paint();
  EXPECT_FLOAT_EQ(s->scroll, 0);
  EXPECT_EQ(s->edit.caret, text.size()); // the text is untouched, only shown from its start
}

TEST(TextFieldTest, PaintsTheCaretWithoutASelectionAndTheBandWithOne) {
  Harness h;
  // The colours compared below come from the current theme, so the palette is fixed before theme()
  // is read.
  ASSERT_TRUE(setAppearance("Dark"));
  Calls calls;
  TextField* f = h.add(makeField("", calls));
  f->focus();
  const Theme& t = theme();
  const int middle = static_cast<int>((kFieldBounds.top + kFieldBounds.bottom) / 2);
  // The caret of an empty field covers the whole pixel at the text's start.
  const int caretX = static_cast<int>(f->textArea().left);
  // A caret that began between two pixels would be blended over both, and neither would show the
  // plain colour.
  ASSERT_EQ(static_cast<float>(caretX), f->textArea().left);
  EXPECT_TRUE(shows(*h.paint(), caretX, middle, t.value));

  h.type("abc");
  f->edit.selectAll();
  // Halfway along "abc" and five points below the field's top: inside the selection band but clear
  // of the letters, so the pixel shows either the band or the panel.
  const int bandX = static_cast<int>(f->textArea().left + textWidth("abc", kFieldRole) / 2);
  const int bandY = static_cast<int>(kFieldBounds.top) + 5; // above the glyphs
  auto selected = h.paint();
  EXPECT_FALSE(shows(*selected, bandX, bandY, t.panel));
  EXPECT_FALSE(shows(*selected, caretX, middle, t.value)); // no caret with a selection
  // End drops the selection, and the same pixel must go back to the panel colour.
  h.key(kKeyEnd);
  EXPECT_TRUE(shows(*h.paint(), bandX, bandY, t.panel));

  // A focused empty search field shows its caret one point into the text area.
  std::vector<std::string> changes;
  SearchField* s = h.add(makeSearch(changes));
  // Moved below the first field, because add gave it the same bounds. Its vertical middle is (50 +
  // 78) / 2 = 64, the row checked below.
  s->bounds = {20, 50, 220, 78};
  s->focus();
  const int searchCaret = static_cast<int>(s->textArea().left) + 1;
  EXPECT_TRUE(shows(*h.paint(), searchCaret, 64, t.value));
}

TEST(TextEditTest, OffsetsAreLimitedAndKeptOnCharacterStarts) {
  const std::string e = "\xC3\xA9";
  TextEdit t;
  t.text = "a" + e + "b";
  struct Case {
    std::size_t offset, boundary, previous, next;
  };
  // In "aéb" characters start at 0, 1 and 3 and the text ends at 4. Offset 2 is inside the é and
  // first moves back to 1, so its previous start is 0 and its next is 3. Offset 99 counts as 4.
  // Going back from 0 or on from 4 stays put.
  const Case cases[] = {
      {0, 0, 0, 1}, {1, 1, 0, 3}, {2, 1, 0, 3}, {3, 3, 1, 4}, {4, 4, 3, 4}, {99, 4, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(t.boundary(c.offset), c.boundary);
    EXPECT_EQ(t.previousBoundary(c.offset), c.previous);
    EXPECT_EQ(t.nextBoundary(c.offset), c.next);
  }
  t.placeCaret(2, false); // inside é
  EXPECT_EQ(t.caret, 1u);
  t.insert("x");
  EXPECT_EQ(t.text, "ax" + e + "b");
  // Caret and anchor set out of range by hand are limited before use.
  t.caret = 50;
  t.anchor = 50;
  // The text is five bytes now, so 50 is taken as 5 and the "b" before it is removed.
  t.deleteBackward(false);
  EXPECT_EQ(t.text, "ax" + e);
  t.selectWordAt(99); // at the end: the word before
  EXPECT_EQ(t.selectedText(), "ax" + e);
  t.text = "a ";
  t.selectWordAt(2); // after a separator at the end: nothing
  EXPECT_FALSE(t.hasSelection());
}

// An unfocused field keeps its shortened text from one paint to the next and
// shortens again when the text or the field's width changes.
TEST(SearchFieldTest, ShortensItsTextAgainOnlyWhenTextOrWidthChange) {
  Harness h;
  std::vector<std::string> changes;
  SearchField* s = h.add(makeSearch(changes));
  std::string text;
  // The piece is 28 bytes long, so the loop stops after eight of them, at 224 bytes, far wider
  // than the field.
  while (text.size() < 200)
    text += "footage/plates/shot_0042_v3 ";
  s->setText(text);
  // The counter keeps growing and is not reset here, so the work of one paint is the difference
  // between two readings.
  const auto shortenedInPaint = [&] {
    const std::uint64_t before = elideCount();
    h.paint();
    return elideCount() - before;
  };
  EXPECT_GT(shortenedInPaint(), 0u);
  EXPECT_EQ(shortenedInPaint(), 0u);

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // Both edits act on the same field one after the other, so the second starts from the shortened
  // text kept after the first. The width goes from 200 to 160.
  const Change edits[] = {
      {"a new text", [&] { s->setText(text + "x"); }},
      {"a narrower field", [&] { s->bounds.right -= 40; }},
  };
  for (const Change& c : edits) {
    SCOPED_TRACE(c.what);
    c.apply();
    EXPECT_GT(shortenedInPaint(), 0u);
    // The first paint after the edit renewed the kept text; this second one must reuse it without
    // shortening again.
    EXPECT_EQ(shortenedInPaint(), 0u) << "the paint after it";
  }
}

} // namespace
} // namespace tarn::ui::text_field
