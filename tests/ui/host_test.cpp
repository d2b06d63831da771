/*
 * Tests the widget tree and the host that drives it: hit testing, child ownership, focus, hover,
 * capture, overlays, cursor, text input and paint caches. A Fixture builds a small tree of Probe
 * widgets over a fake window and turns calls such as press or key into input events for
 * Host::dispatch. Probes append what reaches them to one shared log, so a test can check order and
 * silence as well as results. The rows of kStories each run on a fresh Fixture and must match
 * their expected log exactly; the remaining tests check state, cursors, pixels or cache counters
 * directly.
 */
#include "fake_window.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/host.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"
#include "ui/text_area.h"
#include "ui/text_field.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tarn::ui {
namespace {

using Log = std::vector<std::string>;

using testing::FakeWindow;

// A widget that records every call it gets; its answers are set per test.
struct Probe : Widget {
  Probe(std::string n, Log* l, bool accepts = true)
      : name(std::move(n)), log(l), accepts(accepts) {}
  // Runs before the base class releases the children, so a parent's entry comes before its
  // child's: freeing t logs "t.~", then "tc.~".
  ~Probe() override { log->push_back(name + ".~"); }

  void layout() override { log->push_back(name + ".layout"); }
  // The base call is what carries painting on to the children; without it the log would end at the
  // first probe.
  void paint(Painter& painter) override {
    log->push_back(name + ".paint");
    Widget::paint(painter);
  }
  bool acceptsMouse() const override { return accepts; }
  // Ignores the point, so a recorded cursor tells which widget was asked, not where the pointer
  // was.
  int cursorAt(gfx::Point) const override { return cursor; }

  bool onMouseDown(const MouseEvent& m) override {
    // Logged before the handler runs, because a handler may close or destroy this very widget.
    // Nothing of the probe may be read once it returns; the wheel, pinch and key methods below
    // keep the same order.
    log->push_back(name + ".down" + std::to_string(m.button));
    return down ? down(m) : false;
  }
  void onMouseMove(const MouseEvent&) override { log->push_back(name + ".move"); }
  void onMouseUp(const MouseEvent&) override { log->push_back(name + ".up"); }
  bool onWheel(const MouseEvent& m) override {
    // The cast drops any fraction, so the stories use whole steps: a delta of -3 becomes
    // "wheel-3".
    log->push_back(name + ".wheel" + std::to_string(static_cast<int>(m.delta)));
    return wheels ? wheels(m) : false;
  }
  bool onWheelX(const MouseEvent& m) override {
    log->push_back(name + ".wheelx" + std::to_string(static_cast<int>(m.delta)));
    return wheels ? wheels(m) : false;
  }
  // Answers through the same handler as the two wheel methods; the log entry alone tells them
  // apart.
  bool onPinch(const MouseEvent& m) override {
    log->push_back(name + ".pinch");
    return wheels ? wheels(m) : false;
  }
  void onHover(bool entered) override { log->push_back(name + (entered ? ".hover+" : ".hover-")); }
  void onMouseMoveOutside(gfx::Point) override { log->push_back(name + ".outside"); }
  bool onKeyDown(const KeyEvent& k) override {
    log->push_back(name + ".key" + std::to_string(k.key));
    return keys ? keys(k) : false;
  }
  bool onKeyUp(const KeyEvent& k) override {
    log->push_back(name + ".keyup" + std::to_string(k.key));
    return keys ? keys(k) : false;
  }
  bool onTextInput(const std::string& text) override {
    log->push_back(name + ".text:" + text);
    // Text is taken by the first probe that gets it, so it never climbs to a parent, unlike keys,
    // which are refused unless a handler is set.
    return true;
  }
  void onFocus(bool gained) override { log->push_back(name + (gained ? ".focus+" : ".focus-")); }

  std::string name;
  Log* log;
  bool accepts;
  // Differs from 0, which the host shows when nothing is hovered, so the two cannot be confused in
  // a test.
  int cursor = 3;
  std::function<bool(const MouseEvent&)> down;
  std::function<bool(const MouseEvent&)> wheels;
  // Serves key-down and key-up alike. An empty handler means the probe refuses the event and the
  // walk goes on to its parent.
  std::function<bool(const KeyEvent&)> keys;
};

// A 100 × 100 window:
//   root  (transparent, the whole window)
//   ├ a   [0,50)²                accepts
//   ├ b   [40,80)²               accepts, over a where they overlap
//   ├ t   [60,100)×[0,40)        transparent, with child tc [70,90)×[10,30)
//   ├ hp  [0,40)×[60,100)        invisible, with visible child hc (same rect)
//   └ c   [0,30)²                transparent and childless, over a
struct Fixture {
  // Must stay declared before the host: members die in reverse order, and the probes the host
  // still owns write to this log from their destructors.
  Log log;
  FakeWindow window;
  Host host{&window};
  // Borrowed pointers into the tree the host owns. They dangle once a story frees the widget or
  // replaces the root.
  Probe *root, *a, *b, *t, *tc, *hp, *hc, *c;
  // Keys that got as far as the host's hook, kept apart from the log because no widget receives
  // them.
  std::vector<std::string> keyHookCalls;

  Fixture() {
    auto r = std::make_unique<Probe>("root", &log, false);
    root = r.get();
    a = add(root, "a", {0, 0, 50, 50});
    b = add(root, "b", {40, 40, 80, 80});
    t = add(root, "t", {60, 0, 100, 40}, false);
    tc = add(t, "tc", {70, 10, 90, 30});
    hp = add(root, "hp", {0, 60, 40, 100});
    hp->visible = false;
    hc = add(hp, "hc", {0, 60, 40, 100});
    c = add(root, "c", {0, 0, 30, 30}, false);
    host.setRoot(std::move(r));
    host.resize(100, 100);
    // Always claims the key, so a key-down that reaches the hook is reported as handled. Tests
    // therefore check keyHookCalls as well to tell the hook from an overlay swallowing the key.
    host.keyHook = [this](const KeyEvent& k) {
      keyHookCalls.push_back(std::to_string(k.key));
      return true;
    };
    // Drops whatever the setup logged, so a story's expected log starts with its own first action.
    log.clear();
  }

  // Bounds are in window coordinates, not relative to the parent: tc at x 70 lies inside t, which
  // starts at x 60. They are assigned directly rather than through setBounds, which would log a
  // layout.
  Probe* add(Widget* parent, const char* name, gfx::Rect r, bool accepts = true) {
    auto* p = static_cast<Probe*>(parent->addChild(std::make_unique<Probe>(name, &log, accepts)));
    p->bounds = r;
    return p;
  }

  // An overlay [20,80)² holding one accepting child [30,70)².
  Probe* overlay(const char* name, bool modal, Probe** child = nullptr) {
    auto o = std::make_unique<Probe>(name, &log, true);
    o->bounds = {20, 20, 80, 80};
    // The child is named after its overlay with a "k" added, so "menu" holds "menuk". It fills
    // only the middle, leaving a ring 10 points wide where the overlay itself is hit.
    Probe* kid = add(o.get(), (std::string(name) + "k").c_str(), {30, 30, 70, 70});
    if (child) *child = kid;
    Probe* raw = o.get();
    // Pushing lays the overlay out, which logs one "layout" for it. Stories that don't care about
    // that entry clear the log afterwards.
    host.pushOverlay(std::move(o), modal);
    return raw;
  }

  // Button 1 is set for each kind, which is why presses appear as "down1". Key events carry the
  // point (0, 0).
  bool send(EventKind kind, float x = 0, float y = 0, int key = 0, int mods = 0) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.key = key;
    e.mods = mods;
    e.button = 1;
    return host.dispatch(e);
  }
  bool press(float x, float y) { return send(EventKind::MouseDown, x, y); }
  bool release(float x, float y) { return send(EventKind::MouseUp, x, y); }
  bool move(float x, float y) { return send(EventKind::MouseMove, x, y); }
  bool key(int k, int mods = 0) { return send(EventKind::KeyDown, 0, 0, k, mods); }
  bool keyUp(int k) { return send(EventKind::KeyUp, 0, 0, k); }
  bool wheel(float x, float y, float wx, float wy) {
    InputEvent e;
    e.kind = EventKind::Wheel;
    e.x = x;
    e.y = y;
    e.wheelX = wx;
    e.wheelY = wy;
    return host.dispatch(e);
  }
  // Besides drawing, this is the step that frees closed overlays, so pointers to them must not be
  // used afterwards.
  void paint() {
    auto surface = gfx::Surface::make(100, 100);
    host.paint(surface->canvas(), 1);
  }
};

TEST(WidgetTest, HitTestEdgesOverlapAndVisibility) {
  struct Case {
    gfx::Point p;
    const char* expected; // "" for nothing
  };
  const Case cases[] = {
      {{0, 0}, "a"},      // left and top edges belong to the widget
      {{49.9f, 20}, "a"}, //
      {{50, 20}, ""},     // right edge does not
      {{20, 50}, ""},     // nor the bottom edge
      {{45, 45}, "b"},    // the later of two overlapping children wins
      {{10, 10}, "a"},    // a transparent later sibling lets the point through
      {{75, 15}, "tc"},   // a transparent widget still yields its child
      {{65, 5}, ""},      // but never itself
      {{10, 70}, ""},     // an invisible parent shields its visible child
      {{80, 80}, ""},     // b's far corner
      {{-1, 10}, ""},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
    auto* hit = static_cast<Probe*>(f.root->hitTest(c.p));
    EXPECT_EQ(hit ? hit->name : "", c.expected);
  }
  // A child sticking out of its parent cannot be hit outside it.
  f.tc->bounds = {70, 10, 110, 30};
  // tc now reaches to x 110 but t still ends at 100, so x 99 hits it and x 100 does not: the
  // parent's bounds are tested before the child's.
  EXPECT_EQ(f.root->hitTest({99, 15}), f.tc);
  EXPECT_EQ(f.root->hitTest({100, 15}), nullptr);
}

TEST(WidgetTest, ChildrenAreOwnedAndRemovable) {
  Fixture f;
  Probe* stray = nullptr;
  {
    // Lives only in this block, so its end shows that a parent destroys its children. From then on
    // stray dangles and must not be followed.
    Probe other("other", &f.log);
    stray = static_cast<Probe*>(other.addChild(std::make_unique<Probe>("s", &f.log)));
    // Not a child of a: nothing happens.
    EXPECT_EQ(f.a->removeChild(stray), nullptr);
    EXPECT_EQ(stray->parent, &other);
  }
  EXPECT_EQ(f.log, (Log{"other.~", "s.~"}));
  f.log.clear();
  // Removing keeps the order of the others.
  auto removed = f.root->removeChild(f.b);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->parent, nullptr);
  EXPECT_EQ(removed->host(), nullptr);
  std::vector<Widget*> order;
  for (auto& ch : f.root->children)
    order.push_back(ch.get());
  EXPECT_EQ(order, (std::vector<Widget*>{f.a, f.t, f.hp, f.c}));
  // Looked up through t and root, so removing a sibling must leave the links of the remaining tree
  // intact.
  EXPECT_EQ(f.tc->host(), &f.host);
  removed.reset();
  EXPECT_EQ(f.log, (Log{"b.~"}));
}

// The host's rules, each row a short story told to a fresh window. `run`
// acts and may check state; `log` is every widget call it caused, in order.
struct Story {
  const char* name;
  std::function<void(Fixture&)> run;
  // Compared whole: an extra call fails the story just as a missing one does.
  Log log;
};

const Story kStories[] = {
    {"setBounds of the same rectangle still lays out",
     [](Fixture& f) {
       f.a->setBounds(f.a->bounds);
       f.a->setBounds(f.a->bounds);
     },
     {"a.layout", "a.layout"}},

    {"removing the focused widget's ancestor clears focus silently",
     [](Fixture& f) {
       f.tc->focus();
       EXPECT_TRUE(f.tc->isFocused());
       f.log.clear();
       const auto before = f.host.generation();
       // Holding the result keeps t and tc alive for the checks below; both are freed when this
       // function returns, after the log was cleared. No "tc.focus-" is expected.
       auto gone = f.root->removeChild(f.t);
       EXPECT_EQ(f.host.focused(), nullptr);
       EXPECT_FALSE(f.tc->isFocused());
       EXPECT_GT(f.host.generation(), before);
     },
     {"t.~", "tc.~"}},

    {"a press outside a non-modal overlay closes it and is swallowed; the next press arrives",
     [](Fixture& f) {
       f.overlay("menu", false);
       EXPECT_TRUE(f.press(10, 10));
       EXPECT_TRUE(f.host.overlays().empty());
       // The menu has left the overlay list but is not yet destroyed, so the expected log holds no
       // "menu.~".
       EXPECT_EQ(f.host.closingCount(), 1u);
       EXPECT_FALSE(f.press(10, 10)); // a and root answer false
     },
     {"menu.layout", "a.hover+", "a.down1", "root.down1"}},

    {"a modal overlay swallows presses outside it and stays",
     [](Fixture& f) {
       f.overlay("dialog", true);
       EXPECT_TRUE(f.press(10, 10));
       EXPECT_EQ(f.host.overlays().size(), 1u);
       EXPECT_EQ(f.host.closingCount(), 0u);
     },
     {"dialog.layout"}},

    {"Escape goes through the focused chain, then the overlay widget, then closes it",
     [](Fixture& f) {
       Probe* field = nullptr;
       Probe* dialog = f.overlay("dialog", true, &field);
       // With the focus inside the dialog, Escape visits the dialog twice: once as the parent of
       // the focused field, once more as the overlay. Hence the doubled entry in the expected log.
       field->focus();
       f.log.clear();
       EXPECT_TRUE(f.key(1));
       EXPECT_TRUE(f.host.overlays().empty());
       // Closing the overlay drops the focus without telling the field: no "dialogk.focus-"
       // appears.
       EXPECT_EQ(f.host.focused(), nullptr);
       EXPECT_TRUE(f.keyHookCalls.empty());
       (void)dialog;
     },
     {"dialogk.key1", "dialog.key1", "dialog.key1"}},

    {"an overlay that takes Escape itself stays open",
     [](Fixture& f) {
       // Nothing has the focus here, so the dialog is asked once, as the overlay, and its true
       // keeps it open.
       Probe* dialog = f.overlay("dialog", true);
       dialog->keys = [](const KeyEvent&) { return true; };
       f.log.clear();
       EXPECT_TRUE(f.key(1));
       EXPECT_EQ(f.host.overlays().size(), 1u);
     },
     {"dialog.key1"}},

    {"under a menu plain keys and key-up are swallowed, text reaches the focus, and a chord "
     "the menu does not take closes it and reaches the hook",
     [](Fixture& f) {
       f.a->focus();
       f.overlay("menu", false);
       f.log.clear();
       // Handled although a, root and menu all refuse it: the menu swallows the plain key, and the
       // hook stays untouched.
       EXPECT_TRUE(f.key(26));
       // Answers false even though it is swallowed, and no widget logs a key-up.
       EXPECT_FALSE(f.keyUp(26));
       InputEvent text;
       text.kind = EventKind::TextInput;
       text.text = "é";
       EXPECT_TRUE(f.host.dispatch(text));
       EXPECT_TRUE(f.keyHookCalls.empty());
       EXPECT_EQ(f.host.overlays().size(), 1u);
       // The same key with a modifier goes round the same three widgets again, but their refusal
       // now closes the menu and lets the hook have it.
       EXPECT_TRUE(f.key(26, 2));
       EXPECT_TRUE(f.host.overlays().empty());
       EXPECT_EQ(f.keyHookCalls, (std::vector<std::string>{"26"}));
     },
     {"a.key26", "root.key26", "menu.key26", "a.text:é", "a.key26", "root.key26", "menu.key26"}},

    {"a modal dialog keeps chords from the hook and stays",
     [](Fixture& f) {
       f.overlay("dialog", true);
       f.log.clear();
       // Both modifier values are refused by the dialog and still count as handled, so nothing
       // leaks through to the hook.
       EXPECT_TRUE(f.key(26, 2));
       EXPECT_TRUE(f.key(26, 4));
       EXPECT_EQ(f.host.overlays().size(), 1u);
       EXPECT_TRUE(f.keyHookCalls.empty());
     },
     {"dialog.key26", "dialog.key26"}},

    {"without an overlay a key nobody takes reaches the hovered chain, then the hook",
     [](Fixture& f) {
       // Hovers tc while the focus goes to a, so the two chains differ. They meet at root, which
       // is therefore asked twice for each event.
       f.move(75, 15);
       f.a->focus();
       f.log.clear();
       EXPECT_TRUE(f.key(26, 2));
       EXPECT_EQ(f.keyHookCalls, (std::vector<std::string>{"26"}));
       // The hook would have answered true, so false shows that a key-up never gets there.
       EXPECT_FALSE(f.keyUp(26));
     },
     {"a.key26", "root.key26", "tc.key26", "t.key26", "root.key26", "a.keyup26", "root.keyup26",
      "tc.keyup26", "t.keyup26", "root.keyup26"}},

    {"a press elsewhere takes the focus even when refused",
     [](Fixture& f) {
       f.tc->focus();
       f.log.clear();
       // Shows the order within one press: hover is updated, then the old focus is dropped, then
       // the press is offered. b and root refuse it, so nobody gains the focus or the capture.
       EXPECT_FALSE(f.press(45, 45));
       EXPECT_EQ(f.host.focused(), nullptr);
       EXPECT_EQ(f.host.pressed(), nullptr);
     },
     {"b.hover+", "tc.focus-", "b.down1", "root.down1"}},

    {"a press handler closing its own overlay ends the walk as handled",
     [](Fixture& f) {
       Probe* kid = nullptr;
       Probe* menu = f.overlay("menu", false, &kid);
       kid->down = [&f, menu](const MouseEvent&) {
         // Closing only moves the menu to the closing list, so the child whose handler is running
         // stays alive. The walk must still stop: "menu.down1" is absent, and the press counts as
         // handled despite the false below.
         f.host.closeOverlay(menu);
         return false;
       };
       f.log.clear();
       EXPECT_TRUE(f.press(50, 50));
       EXPECT_TRUE(f.host.overlays().empty());
       EXPECT_EQ(f.host.hovered(), nullptr);
       EXPECT_EQ(f.host.pressed(), nullptr);
       // Still alive until the next paint.
       EXPECT_EQ(f.host.closingCount(), 1u);
     },
     {"menuk.hover+", "menuk.down1"}},

    {"capture keeps moves on the pressed widget with the hover frozen; release re-hovers",
     [](Fixture& f) {
       // Taking the press is what gives a the capture; a refused press leaves no widget pressed.
       f.a->down = [](const MouseEvent&) { return true; };
       EXPECT_TRUE(f.press(10, 10));
       EXPECT_EQ(f.host.pressed(), f.a);
       // The point lies over tc, yet a gets the move and no hover entry is logged until the
       // release.
       EXPECT_TRUE(f.move(75, 15));
       EXPECT_EQ(f.host.hovered(), f.a);
       EXPECT_TRUE(f.release(75, 15));
       EXPECT_EQ(f.host.hovered(), f.tc);
       EXPECT_FALSE(f.release(75, 15)); // nobody holds the capture
     },
     {"a.hover+", "a.down1", "a.move", "a.up", "a.hover-", "tc.hover+"}},

    {"equal wheel steps count as vertical; a larger horizontal step goes sideways",
     [](Fixture& f) {
       // |3| equals |-3|, so the vertical step is used and arrives as -3. In the next line |4| is
       // larger than |-3|, so the step goes sideways, with its sign turned: 4 arrives as -4.
       EXPECT_FALSE(f.wheel(10, 10, 3, -3));
       EXPECT_FALSE(f.wheel(10, 10, 4, -3));
     },
     {"a.hover+", "a.wheel-3", "root.wheel-3", "a.wheelx-4", "root.wheelx-4"}},

    {"closed overlays are destroyed after the next paint, never inside the event",
     [](Fixture& f) {
       Probe* menu = f.overlay("menu", false);
       menu->keys = [&f, menu](const KeyEvent&) {
         f.host.closeOverlay(menu);
         return true;
       };
       f.log.clear();
       EXPECT_TRUE(f.key(26));
       EXPECT_EQ(f.host.closingCount(), 1u);
       // Marks the border in the log, so the expected order proves that both destructors ran after
       // the event, and after the whole tree was painted.
       f.log.push_back("-- paint");
       // hp and hc are missing from the expected paints because hp is invisible, and the closed
       // menu is no longer painted either.
       f.paint();
       EXPECT_EQ(f.host.closingCount(), 0u);
     },
     {"menu.key26", "-- paint", "root.paint", "a.paint", "b.paint", "t.paint", "tc.paint",
      "c.paint", "menu.~", "menuk.~"}},

    {"setRoot notifies nobody and leaves nothing hovered, pressed or focused",
     [](Fixture& f) {
       f.a->down = [](const MouseEvent&) { return true; };
       f.press(10, 10);
       // Together with the press above, this leaves a hovered, pressed and focused at once, so
       // setRoot has all three to clear.
       f.a->focus();
       f.log.clear();
       f.host.setRoot(std::make_unique<Probe>("fresh", &f.log));
       EXPECT_EQ(f.host.hovered(), nullptr);
       EXPECT_EQ(f.host.pressed(), nullptr);
       EXPECT_EQ(f.host.focused(), nullptr);
       EXPECT_EQ(f.host.root()->host(), &f.host);
       // The old tree was destroyed; nothing else was called.
       std::erase_if(f.log, [](const std::string& s) { return s.ends_with(".~"); });
     },
     {}},

    {"a pointer leaving the overlay's tree tells the overlay",
     [](Fixture& f) {
       f.overlay("menu", false);
       f.log.clear();
       // The point lies over a, but with an overlay open a gets no hover or move; the overlay is
       // told instead, and the event is not handled.
       EXPECT_FALSE(f.move(5, 5));
       // (25, 25) is within the menu's [20,80)² but short of its child, which starts at 30, so the
       // menu itself is hovered.
       EXPECT_TRUE(f.move(25, 25));
     },
     {"menu.outside", "menu.hover+", "menu.move"}},

    {"a key handler that destroys its own chain and answers false stops the walk",
     [](Fixture& f) {
       f.tc->focus();
       f.tc->keys = [&f](const KeyEvent&) {
         f.root->removeChild(f.t); // frees tc and t
         return false;
       };
       f.log.clear();
       // Reported as handled although the handler said false: the host has to notice that the
       // chain is gone before it steps to t, whose memory is already freed.
       EXPECT_TRUE(f.key(26));
       EXPECT_TRUE(f.keyHookCalls.empty());
     },
     {"tc.key26", "t.~", "tc.~"}},

    {"a wheel handler that destroys its own chain and answers false stops the walk",
     [](Fixture& f) {
       f.tc->wheels = [&f](const MouseEvent&) {
         // The returned owner is dropped at once, so t and tc die in the middle of the host's
         // walk.
         f.root->removeChild(f.t);
         return false;
       };
       EXPECT_TRUE(f.wheel(75, 15, 0, 1));
       EXPECT_EQ(f.host.hovered(), nullptr);
     },
     {"tc.hover+", "tc.wheel1", "t.~", "tc.~"}},

    {"a pinch handler that destroys its own chain and answers false stops the walk",
     [](Fixture& f) {
       f.tc->wheels = [&f](const MouseEvent&) {
         f.root->removeChild(f.t);
         return false;
       };
       InputEvent e;
       e.kind = EventKind::Pinch;
       e.x = 75;
       e.y = 15;
       e.scale = 1.5f;
       EXPECT_TRUE(f.host.dispatch(e));
     },
     {"tc.hover+", "tc.pinch", "t.~", "tc.~"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Story's namespace. It
// makes a failing story print its sentence instead of raw bytes.
void PrintTo(const Story& story, std::ostream* out) {
  *out << story.name;
}

class HostStory : public ::testing::TestWithParam<Story> {};

TEST_P(HostStory, Runs) {
  const Story& story = GetParam();
  Fixture f;
  story.run(f);
  // Read while the fixture is alive; destructors that run when it goes out of scope are not part
  // of the comparison.
  EXPECT_EQ(f.log, story.log);
}

INSTANTIATE_TEST_SUITE_P(Stories, HostStory, ::testing::ValuesIn(kStories),
                         [](const ::testing::TestParamInfo<Story>& info) {
                           // Test names may hold only letters, digits and underscores, which rules
                           // out the story sentences. The index is the row's position in kStories,
                           // so inserting a row renumbers those after it.
                           return "story" + std::to_string(info.index);
                         });

TEST(HostTest, CursorFollowsTheHoverAndTheCapture) {
  Fixture f;
  f.tc->cursor = 5;
  f.a->cursor = 1;
  f.move(75, 15);
  f.move(65, 5); // nothing hovered: arrow
  f.a->down = [](const MouseEvent&) { return true; };
  f.press(10, 10);
  f.move(75, 15); // captured: a's cursor, not tc's
  // One entry per event, even when the cursor stays the same: 5 over tc, 0 over nothing, 1 for the
  // press on a, and 1 again for the captured move.
  EXPECT_EQ(f.window.cursors, (std::vector<int>{5, 0, 1, 1}));
}

TEST(HostTest, EventsWithoutARootOrOfOtherKindsAnswerFalse) {
  FakeWindow window;
  Host host(&window);
  InputEvent e;
  e.kind = EventKind::MouseDown;
  e.x = 3;
  EXPECT_FALSE(host.dispatch(e));
  // The event carried x 3, so -1 shows that the position is not even recorded.
  EXPECT_EQ(host.mouseX(), -1); // nothing happens at all without a root
  Fixture f;
  for (EventKind k : {EventKind::Quit, EventKind::Resized, EventKind::FileDrop,
                      EventKind::FileDialog, EventKind::FocusGained}) {
    e.kind = k;
    EXPECT_FALSE(f.host.dispatch(e));
  }
  EXPECT_TRUE(f.log.empty());
  f.host.closeOverlay(f.a); // not an overlay: ignored
  EXPECT_EQ(f.host.closingCount(), 0u);
}

TEST(HostTest, ClosingAMiddleOverlayKeepsTheOthersInOrder) {
  Fixture f;
  // Three overlays with a modal one on top, so the closed one has a neighbour on either side.
  Probe* low = f.overlay("low", false);
  Probe* mid = f.overlay("mid", false);
  Probe* top = f.overlay("top", true);
  f.host.closeOverlay(mid);
  ASSERT_EQ(f.host.overlays().size(), 2u);
  EXPECT_EQ(f.host.overlays()[0].widget.get(), low);
  EXPECT_EQ(f.host.overlays()[1].widget.get(), top);
  EXPECT_EQ(low->host(), &f.host);
}

TEST(HostTest, EachModalOverlayDimsWhatLiesBelow) {
  ASSERT_FALSE(isLight());
  // The top byte of the colour is its alpha; dividing by 255 brings it to the 0 to 1 range that
  // readPixel returns.
  const float dim = static_cast<float>(theme().dim >> 24) / 255.0f;
  struct Case {
    std::vector<bool> modal;
    float alpha; // at a point outside every overlay, over an empty root
  };
  const Case cases[] = {
      {{}, 0},
      {{false}, 0},
      {{true}, dim},
      {{true, false, true}, 1 - (1 - dim) * (1 - dim)},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Modal layers each cover part of what still shows through, while the one in between adds
    // nothing. With a dim of 0.4, two modal layers would give 1 - 0.6 × 0.6 = 0.64.
    for (bool modal : c.modal)
      f.overlay("o", modal);
    auto surface = gfx::Surface::make(50, 50);
    // save returns the current depth, so it serves as a probe here: if paint left a save without
    // its restore, the same call at the end would return a different number.
    const int depth = surface->canvas().save();
    surface->canvas().restore();
    // At scale 0.5 the 100-point window covers the 50-pixel surface.
    f.host.paint(surface->canvas(), 0.5f);
    // At scale 0.5 this pixel covers the points from 4 to 6, outside the overlays, which start at
    // 20. Probes draw nothing of their own, so its alpha comes from dimming alone.
    EXPECT_NEAR(surface->readPixel(2, 2).a, c.alpha, 1e-3);
    // Overlays paint their children, and the canvas state is restored.
    EXPECT_EQ(surface->canvas().save(), depth);
  }
}

// Text input is switched on for the focused text widget only; when the host
// drops a focus that leaves with its widget, the window's text input goes too.
TEST(HostTest, TextInputEndsWhenTheFocusedWidgetLeaves) {
  struct Case {
    const char* what;
    // Gives a text widget the focus, then takes something away.
    std::function<void(Fixture&)> run;
    bool textInputAfter;
  };
  auto field = [] { return std::make_unique<TextField>("name", nullptr, nullptr); };
  auto popover = [&field](Fixture& f, bool modal) {
    auto o = std::make_unique<Probe>("pop", &f.log, true);
    o->bounds = {20, 20, 80, 80};
    Widget* inside = o->addChild(field());
    inside->bounds = {30, 30, 70, 40};
    Probe* raw = o.get();
    f.host.pushOverlay(std::move(o), modal);
    // Focus comes after the push, once the field belongs to the host's tree.
    inside->focus();
    return raw;
  };
  const Case cases[] = {
      {"a field in a popover closed by its owner",
       [&](Fixture& f) { f.host.closeOverlay(popover(f, true)); }, false},
      {"a field in a popover closed by a press outside",
       [&](Fixture& f) {
         popover(f, false);
         // Outside the popover, which ends at y 80, so this press closes it.
         f.press(5, 95);
       },
       false},
      {"a text area whose ancestor is removed",
       [&](Fixture& f) {
         // The text area sits two levels below the widget being removed, so the host has to look
         // through the whole subtree for the focus.
         f.tc->addChild(std::make_unique<TextArea>(nullptr, nullptr))->focus();
         auto gone = f.root->removeChild(f.t);
       },
       false},
      {"a field removed by its owner",
       [&](Fixture& f) {
         Widget* w = f.a->addChild(field());
         w->focus();
         auto gone = f.a->removeChild(w);
       },
       false},
      {"another subtree removed while the field keeps the focus",
       [&](Fixture& f) {
         f.a->addChild(field())->focus();
         auto gone = f.root->removeChild(f.t);
       },
       true},
      {"a popover closed while a field under it keeps the focus",
       [&](Fixture& f) {
         Widget* w = f.a->addChild(field());
         f.overlay("menu", false);
         // Focused after the menu opened, so the focus belongs to a widget below the overlay, and
         // closing the overlay must leave it alone.
         w->focus();
         f.host.closeOverlay(nullptr);
       },
       true},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.run(f);
    EXPECT_EQ(f.window.textInput, c.textInputAfter) << c.what;
    // Exactly one start proves that the field did switch text input on, so a false above means it
    // was switched off again, not that it never began.
    EXPECT_EQ(f.window.textInputStarts, 1) << c.what;
    f.paint(); // frees closed overlays
  }
}

TEST(HostTest, EachWindowKeepsItsPaintsInItsOwnCaches) {
  // A card with its shadow: what one window keeps serves its next paint,
  // and neither another window nor a painter of its own sees it.
  struct Card : Widget {
    void paint(Painter& p) override {
      p.drawShadow({10, 10, 60, 50}, 6, 0x80000000, 8, 3);
      p.fillRoundRect({10, 10, 60, 50}, 6, 0xFF404040);
    }
  };
  FakeWindow window;
  // Both hosts are given the same window, and later the same surface, so separate counters show
  // that the caches belong to the host.
  const auto hostWithCard = [&window] {
    auto host = std::make_unique<Host>(&window);
    host->setRoot(std::make_unique<Card>());
    host->resize(80, 80);
    return host;
  };
  auto surface = gfx::Surface::make(80, 80, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  auto first = hostWithCard();
  first->paint(surface->canvas(), 1);
  EXPECT_EQ(first->paintCaches().shadowBlurs(), 1u);
  EXPECT_GT(first->paintCaches().roundRectBytes(), 0u);
  EXPECT_GT(first->paintCaches().shadowBytes(), 0u);
  // Same shadow, same place: the count stays at 1 because the mask kept from the first paint is
  // used again.
  first->paint(surface->canvas(), 1);
  EXPECT_EQ(first->paintCaches().shadowBlurs(), 1u) << "a steady frame blurs nothing";

  auto second = hostWithCard();
  EXPECT_EQ(second->paintCaches().roundRectBytes(), 0u);
  second->paint(surface->canvas(), 1);
  EXPECT_EQ(second->paintCaches().shadowBlurs(), 1u) << "the other window's mask is not shared";
  EXPECT_EQ(first->paintCaches().shadowBlurs(), 1u);

  // A painter made without an owner keeps for itself alone; one made for an
  // offscreen picture within a paint shares the caches it is given.
  Painter alone(surface->canvas());
  // Two hosts have already blurred this very shadow, yet the painter has to blur it once more for
  // its own caches.
  alone.drawShadow({10, 10, 60, 50}, 6, 0x80000000, 8, 3);
  EXPECT_EQ(alone.caches().shadowBlurs(), 1u);
  // Borrows the caches of alone, which must therefore outlive this painter. The count staying at 1
  // after its draw shows that the mask was found there.
  Painter sharing(surface->canvas(), alone.caches());
  sharing.drawShadow({10, 10, 60, 50}, 6, 0x80000000, 8, 3);
  EXPECT_EQ(&sharing.caches(), &alone.caches());
  EXPECT_EQ(alone.caches().shadowBlurs(), 1u);
}

} // namespace
} // namespace tarn::ui
