#include "dock_fixture.h"

#include "gfx/surface.h"
#include "save_picture.h"
#include "surface_pixels.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace tarn::ui {
namespace {

using testing::describe;
using testing::DockFixture;
using testing::TestPanel;
using Node = DockArea::Node;

TEST(DockArea, SplitsShareWhatTheGapsLeave) {
  struct Case {
    bool horizontal;
    std::vector<float> weights;
    std::vector<float> starts, ends;
  };
  const Case cases[] = {
      // 1000 points less two gaps of 6: 988 to share.
      {true, {0.25f, 0.25f, 0.5f}, {0, 253, 506}, {247, 500, 1000}},
      {false, {1, 1}, {0, 303}, {297, 600}},
      // Weights are normalised (994 to share, halves round away from zero);
      // none positive shares evenly.
      {true, {2, 6}, {0, 255}, {249, 1000}}, // 248.5 rounds up
      {true, {0, 0}, {0, 503}, {497, 1000}},
  };
  for (const Case& c : cases) {
    DockFixture f(1000, 600);
    std::vector<DockArea::Weighted> children;
    for (std::size_t i = 0; i < c.weights.size(); ++i)
      children.push_back({f.tabs({testing::kPanelIds[i]}), c.weights[i]});
    f.area->setRoot(DockArea::makeSplit(c.horizontal, std::move(children)));
    const Node& root = *f.area->root;
    ASSERT_EQ(f.area->splitters.size(), c.weights.size() - 1);
    for (std::size_t i = 0; i < c.weights.size(); ++i) {
      const gfx::Rect& r = root.children[i]->rect;
      EXPECT_EQ(c.horizontal ? r.left : r.top, c.starts[i]) << i;
      EXPECT_EQ(c.horizontal ? r.right : r.bottom, c.ends[i]) << i;
      EXPECT_EQ(c.horizontal ? r.height() : r.width(), c.horizontal ? 600 : 1000);
      if (i + 1 < c.weights.size()) {
        // The gap's hit zone reaches a point into each neighbour.
        const gfx::Rect& zone = f.area->splitters[i].rect;
        EXPECT_EQ(c.horizontal ? zone.left : zone.top, c.ends[i] - 1);
        EXPECT_EQ(c.horizontal ? zone.right : zone.bottom, c.starts[i + 1] + 1);
        EXPECT_EQ(f.area->splitters[i].index, static_cast<int>(i));
      }
    }
  }
}

// A panel keeps its minimum width where the window has the room: a row of
// panels takes it from its neighbours (in proportion to what they have above
// their own minimums), a nested row asks its parent for the sum of its
// children's, a column for its widest child's; when the minimums do not fit
// at all, they share what there is in their proportion.
TEST(DockArea, PanelsKeepTheirMinimumWidthsWhereThereIsRoom) {
  using Build = std::function<std::unique_ptr<Node>(DockFixture&)>;
  const auto row = [](std::vector<std::pair<std::unique_ptr<Node>, float>> parts) {
    std::vector<DockArea::Weighted> children;
    for (auto& [node, weight] : parts)
      children.push_back({std::move(node), weight});
    return DockArea::makeSplit(true, std::move(children));
  };
  struct Case {
    const char* what;
    float width;
    std::vector<std::pair<const char*, float>> minimums;
    Build build;
    std::vector<std::pair<const char*, float>> widths; // expected, ±1
  };
  const Case cases[] = {
      {"a narrow column takes its minimum from both neighbours alike",
       1000,
       {{"effects", 300}},
       [&](DockFixture& f) {
         std::vector<std::pair<std::unique_ptr<Node>, float>> parts;
         parts.emplace_back(f.tabs({"project"}), 0.45f);
         parts.emplace_back(f.tabs({"viewer"}), 0.45f);
         parts.emplace_back(f.tabs({"effects"}), 0.1f);
         return row(std::move(parts));
       },
       {{"project", 344}, {"viewer", 344}, {"effects", 300}}},
      {"a panel placed beside another in a narrow column widens the column",
       1000,
       {{"curves", 160}, {"effects", 260}},
       [&](DockFixture& f) {
         std::vector<std::pair<std::unique_ptr<Node>, float>> pair;
         pair.emplace_back(f.tabs({"curves"}), 0.5f);
         pair.emplace_back(f.tabs({"effects"}), 0.5f);
         std::vector<std::pair<std::unique_ptr<Node>, float>> parts;
         parts.emplace_back(f.tabs({"viewer"}), 0.8f);
         parts.emplace_back(row(std::move(pair)), 0.2f);
         return row(std::move(parts));
       },
       {{"viewer", 568}, {"curves", 160}, {"effects", 260}}},
      {"a column is as wide as its widest child needs",
       1000,
       {{"curves", 220}, {"effects", 100}},
       [&](DockFixture& f) {
         std::vector<DockArea::Weighted> column;
         column.push_back({f.tabs({"curves"}), 0.5f});
         column.push_back({f.tabs({"effects"}), 0.5f});
         std::vector<std::pair<std::unique_ptr<Node>, float>> parts;
         parts.emplace_back(f.tabs({"viewer"}), 0.9f);
         parts.emplace_back(DockArea::makeSplit(false, std::move(column)), 0.1f);
         return row(std::move(parts));
       },
       {{"viewer", 774}, {"curves", 220}, {"effects", 220}}},
      {"a tab group keeps the largest minimum of its tabs",
       1000,
       {{"effects", 250}},
       [&](DockFixture& f) {
         std::vector<std::pair<std::unique_ptr<Node>, float>> parts;
         parts.emplace_back(f.tabs({"viewer"}), 0.9f);
         parts.emplace_back(f.tabs({"curves", "effects"}), 0.1f);
         return row(std::move(parts));
       },
       {{"viewer", 744}, {"curves", 250}}},
      {"neighbours give by what they have above their own minimums",
       500,
       {{"project", 300}, {"viewer", 100}},
       [&](DockFixture& f) {
         std::vector<std::pair<std::unique_ptr<Node>, float>> parts;
         parts.emplace_back(f.tabs({"project"}), 0.5f);
         parts.emplace_back(f.tabs({"viewer"}), 0.5f);
         parts.emplace_back(f.tabs({"effects"}), 0.5f);
         return row(std::move(parts));
       },
       // 488 to share: 300, then 62.7 and 162.7 above the minimums keep 39 %.
       {{"project", 300}, {"viewer", 124}, {"effects", 64}}},
      {"minimums that do not fit share the room in their proportion",
       500,
       {{"project", 300}, {"viewer", 300}},
       [&](DockFixture& f) {
         std::vector<std::pair<std::unique_ptr<Node>, float>> parts;
         parts.emplace_back(f.tabs({"project"}), 0.5f);
         parts.emplace_back(f.tabs({"viewer"}), 0.5f);
         parts.emplace_back(f.tabs({"effects"}), 0.5f);
         return row(std::move(parts));
       },
       {{"project", 244}, {"viewer", 244}, {"effects", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DockFixture f(c.width, 600);
    for (const auto& [id, minimum] : c.minimums)
      f.panel(id)->minimum = minimum;
    f.area->setRoot(c.build(f));
    for (const auto& [id, width] : c.widths)
      EXPECT_NEAR(f.node(id)->rect.width(), width, 1) << id;
  }
}

TEST(DockArea, PanelsTakeTheContentOrTheWholeCardAndHiddenTabsKeepTheirBounds) {
  DockFixture f(1000, 600);
  f.panel("viewer")->fills = true;
  f.area->setRoot(f.tabs({"project", "viewer"}, 0));
  EXPECT_EQ(f.panel("project")->bounds, (gfx::Rect{0, 41, 1000, 600}));
  EXPECT_TRUE(f.panel("project")->visible);
  EXPECT_FALSE(f.panel("viewer")->visible);

  f.area->activate(f.panel("viewer"));
  EXPECT_EQ(f.panel("viewer")->bounds, (gfx::Rect{0, 0, 1000, 600}));
  EXPECT_FALSE(f.panel("project")->visible);
  f.host.resize(800, 500);
  EXPECT_EQ(f.panel("viewer")->bounds, (gfx::Rect{0, 0, 800, 500}));
  EXPECT_EQ(f.panel("project")->bounds, (gfx::Rect{0, 41, 1000, 600}));
  // Panels never docked stay hidden.
  EXPECT_FALSE(f.panel("grade")->visible);
}

TEST(DockArea, ClosingKeepsTheTreeWhole) {
  struct Case {
    const char* name;
    std::function<void(DockFixture&)> act;
    const char* tree;
  };
  const Case cases[] = {
      {"the root's only tab stays",
       [](DockFixture& f) {
         f.area->setRoot(f.tabs({"viewer"}));
         EXPECT_FALSE(f.area->closePanel(f.panel("viewer")));
         f.area->closeNode(f.panel("viewer"));
       },
       "[viewer*]"},
      {"a child of a two-child split leaves no split",
       [](DockFixture& f) {
         f.installFirstLayout();
         EXPECT_TRUE(f.area->closePanel(f.panel("project")));
         EXPECT_FALSE(f.panel("project")->visible);
       },
       "v(0.60 [viewer*] 0.40 [timeline*])"},
      {"the last child's share goes to the one before it",
       [](DockFixture& f) {
         std::vector<DockArea::Weighted> three;
         three.push_back({f.tabs({"project"}), 0.2f});
         three.push_back({f.tabs({"viewer"}), 0.3f});
         three.push_back({f.tabs({"timeline"}), 0.5f});
         f.area->setRoot(DockArea::makeSplit(true, std::move(three)));
         f.area->closeNode(f.panel("timeline"));
       },
       "h(0.20 [project*] 0.80 [viewer*])"},
      {"a middle child's share goes to the one after it",
       [](DockFixture& f) {
         std::vector<DockArea::Weighted> three;
         three.push_back({f.tabs({"project"}), 0.2f});
         three.push_back({f.tabs({"viewer"}), 0.3f});
         three.push_back({f.tabs({"timeline"}), 0.5f});
         f.area->setRoot(DockArea::makeSplit(true, std::move(three)));
         f.area->closeNode(f.panel("viewer"));
       },
       "h(0.20 [project*] 0.80 [timeline*])"},
      {"closing the active tab before the end shows the one before",
       [](DockFixture& f) {
         f.area->setRoot(f.tabs({"project", "viewer", "timeline"}, 2));
         EXPECT_TRUE(f.area->closePanel(f.panel("timeline")));
       },
       "[project viewer*]"},
      {"closing a tab before the active one keeps showing it",
       [](DockFixture& f) {
         f.area->setRoot(f.tabs({"project", "viewer", "timeline"}, 2));
         f.area->closeTab(f.area->root.get(), 0);
       },
       "[viewer timeline*]"},
      {"closing the first tab while it is active shows the next",
       [](DockFixture& f) {
         f.area->setRoot(f.tabs({"project", "viewer"}, 0));
         f.area->closeTab(f.area->root.get(), 0);
         f.area->closeTab(f.area->root.get(), 5);
         f.area->closeTab(nullptr, 0);
       },
       "[viewer*]"},
      {"an undocked panel closes nothing",
       [](DockFixture& f) {
         f.installFirstLayout();
         EXPECT_FALSE(f.area->closePanel(f.panel("grade")));
         EXPECT_FALSE(f.area->closePanel(nullptr));
       },
       "v(0.60 h(0.28 [project*] 0.72 [viewer*]) 0.40 [timeline*])"},
  };
  for (const Case& c : cases) {
    DockFixture f;
    c.act(f);
    EXPECT_EQ(describe(f.area->root.get()), c.tree) << c.name;
    // Every node's parent is the split that holds it.
    std::function<void(const Node*)> check = [&](const Node* n) {
      for (const auto& child : n->children) {
        EXPECT_EQ(child->parent, n) << c.name;
        check(child.get());
      }
    };
    ASSERT_NE(f.area->root, nullptr);
    EXPECT_EQ(f.area->root->parent, nullptr) << c.name;
    check(f.area->root.get());
    // The remaining tree fills the area.
    EXPECT_EQ(f.area->root->rect, (gfx::Rect{0, 0, 1000, 600})) << c.name;
  }
}

TEST(DockArea, DockPlacesNewGroupsAndRefusesWhatItCannotPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    int active;
    const char* beside;
    int side;
    const char* tree;
  };
  const char* first = "v(0.60 h(0.28 [project*] 0.72 [viewer*]) 0.40 [timeline*])";
  const Case cases[] = {
      {"unknown ids", {"nothing", "else"}, 0, "viewer", DockArea::Left, first},
      {"a docked panel", {"effects", "timeline"}, 0, "viewer", DockArea::Left, first},
      {"beside in the same direction halves the share",
       {"effects"},
       0,
       "viewer",
       DockArea::Right,
       "v(0.60 h(0.28 [project*] 0.36 [viewer*] 0.36 [effects*]) 0.40 [timeline*])"},
      {"across the direction splits the node in two",
       {"effects", "curves"},
       5,
       "project",
       DockArea::Top,
       "v(0.60 h(0.28 v(0.50 [effects curves*] 0.50 [project*]) 0.72 [viewer*]) 0.40 "
       "[timeline*])"},
      {"the centre counts as the bottom",
       {"effects"},
       0,
       "timeline",
       DockArea::Centre,
       "v(0.60 h(0.28 [project*] 0.72 [viewer*]) 0.20 [timeline*] 0.20 [effects*])"},
      {"beside an undocked panel: at the side of the whole layout",
       {"effects"},
       0,
       "grade",
       DockArea::Left,
       "h(0.28 [effects*] 0.72 v(0.60 h(0.28 [project*] 0.72 [viewer*]) 0.40 [timeline*]))"},
  };
  for (const Case& c : cases) {
    DockFixture f;
    f.installFirstLayout();
    f.area->dock(c.ids, c.active, f.area->findPanel(c.beside), c.side);
    EXPECT_EQ(describe(f.area->root.get()), c.tree) << c.name;
  }
  // With no tree at all the group becomes the root.
  DockFixture f;
  f.area->dock({"viewer"}, 0, nullptr, DockArea::Left);
  EXPECT_EQ(describe(f.area->root.get()), "[viewer*]");
  EXPECT_TRUE(f.panel("viewer")->visible);
}

TEST(DockArea, MakeTabsClampsTheActiveTab) {
  struct Case {
    std::vector<std::string> ids;
    int active;
    std::size_t tabs;
    int expected;
  };
  const Case cases[] = {
      {{"project", "viewer"}, -5, 2, 0},
      {{"project", "viewer"}, 9, 2, 1},
      {{}, 3, 0, 0},
      {{"unknown", "viewer"}, 1, 1, 0},
      // Duplicates are not filtered here; the layout reader does that.
      {{"viewer", "viewer"}, 1, 2, 1},
  };
  for (const Case& c : cases) {
    DockFixture f;
    auto node = f.area->makeTabs(c.ids, c.active);
    EXPECT_EQ(node->tabs.size(), c.tabs);
    EXPECT_EQ(node->active, c.expected);
    EXPECT_FALSE(node->isSplit);
  }
}

TEST(DockArea, TabsShrinkTogetherAndTheGripGivesWayFirst) {
  DockFixture f(2000, 600);
  ASSERT_TRUE(f.fontsLoaded);
  f.area->setRoot(f.tabs({"project", "timeline", "effects"}));
  const Node& node = *f.area->root;
  // Roomy: the tabs at their natural widths, one after another from 13.
  std::vector<float> natural;
  float x = 13;
  for (int i = 0; i < 3; ++i) {
    const gfx::Rect tab = f.area->tabRect(node, i);
    EXPECT_EQ(tab.left, x);
    EXPECT_EQ(tab.top, 10);
    EXPECT_EQ(tab.bottom, 34);
    natural.push_back(tab.width());
    // A title's medium-weight width and 10 points either side.
    EXPECT_FLOAT_EQ(tab.width(),
                    textWidth(node.tabs[static_cast<std::size_t>(i)]->title, font_role::Medium) +
                        20);
    x = tab.right;
  }
  const float total = x - 13;
  struct Case {
    float width;
    bool grip;
  };
  const Case cases[] = {{total + 56, true}, {total + 55, false}, {total / 2, false}};
  for (const Case& c : cases) {
    f.host.resize(c.width, 600);
    EXPECT_EQ(f.area->gripRect(node).isEmpty(), !c.grip) << c.width;
    const float room = c.width - 26 - (c.grip ? 30 : 0);
    const float scale = std::min(room / total, 1.0f);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(f.area->tabRect(node, i).width(), natural[i] * scale, 1e-3) << c.width;
  }
  // A locked area shows no grip and keeps no room for one.
  f.area->editable = false;
  f.host.resize(total + 100, 600);
  EXPECT_TRUE(f.area->gripRect(node).isEmpty());
}

TEST(DockArea, TheGripSitsLeftOfWhatTheActivePanelReserves) {
  struct Case {
    float reserve;
    float right;
  };
  // 400 wide: the grip's right edge is 10 from the card's, less the reserve,
  // and moves past the title if need be.
  const Case cases[] = {{0, 390}, {36, 354}, {500, -110}};
  for (const Case& c : cases) {
    DockFixture f(400, 300);
    f.panel("viewer")->reserve = c.reserve;
    f.area->setRoot(f.tabs({"viewer"}));
    const gfx::Rect grip = f.area->gripRect(*f.area->root);
    EXPECT_EQ(grip, (gfx::Rect{c.right - 22, 10, c.right, 34}));
  }
}

// The grip of a one-tab group shows while the pointer is over its header.
TEST(DockArea, AOneTabGripShowsOnlyUnderThePointer) {
  DockFixture f(400, 300);
  f.area->setRoot(f.tabs({"viewer"}));
  const gfx::Rect grip = f.area->gripRect(*f.area->root);
  const int dotX = static_cast<int>((grip.left + grip.right) / 2 - 2.5f);
  const int dotY = static_cast<int>((grip.top + grip.bottom) / 2);
  const auto dotColour = [&] {
    auto surface = gfx::Surface::make(400, 300, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    f.host.paint(surface->canvas(), 1);
    const std::byte* px = surface->pixels().row(dotY) + dotX * 4;
    return std::to_integer<int>(px[0]) << 16 | std::to_integer<int>(px[1]) << 8 |
           std::to_integer<int>(px[2]);
  };
  const int card = dotColour();
  f.move(200, 200); // over the content
  EXPECT_EQ(dotColour(), card);
  f.move(100, 20); // over the header band
  const int faint = dotColour();
  EXPECT_NE(faint, card);
  f.move(grip.left + 2, grip.top + 2); // over the grip itself: lit
  EXPECT_NE(dotColour(), faint);
  f.move(200, 200);
  EXPECT_EQ(dotColour(), card);
}

TEST(DockArea, OwnHeadersAreAskedOnlyInOneTabGroups) {
  DockFixture f(1000, 600);
  TestPanel* timeline = f.panel("timeline");
  timeline->drawsHeader = true;
  f.installFirstLayout();
  auto surface = gfx::Surface::make(100, 100);
  f.host.paint(surface->canvas(), 1);
  EXPECT_EQ(timeline->headerPaints, 1);
  EXPECT_TRUE(timeline->ownHeader);
  // A press in its band goes to the panel first; taken, nothing else happens.
  const float bandY = f.node("timeline")->rect.top + 20;
  timeline->takesHeaderPress = true;
  EXPECT_TRUE(f.press(500, bandY));
  f.release(500, bandY);
  EXPECT_EQ(timeline->headerPresses, 1);
  EXPECT_EQ(f.area->drag().pressedPanel, nullptr);
  // Not taken: the group is pressed, and a click that does not move is a
  // click on no panel.
  timeline->takesHeaderPress = false;
  EXPECT_TRUE(f.press(500, bandY));
  EXPECT_EQ(f.area->drag().pressedPanel, timeline);
  EXPECT_TRUE(f.area->drag().pressedOwnHeader);
  f.release(502, bandY);
  EXPECT_EQ(timeline->headerPresses, 2);
  EXPECT_EQ(f.clicks, (std::vector<std::string>{"-"}));
  f.move(600, bandY);
  EXPECT_EQ(timeline->headerHovers, 1);

  // In a group of two it gets tabs: not asked, and keeps its last answer.
  f.area->addTab(f.panel("effects"), timeline);
  f.area->activate(timeline);
  f.host.paint(surface->canvas(), 1);
  EXPECT_EQ(timeline->headerPaints, 1);
  EXPECT_TRUE(timeline->ownHeader);
  // A press on its tab now presses the tab, not the panel's header.
  const gfx::Rect tab = f.area->tabRect(*f.node("timeline"), 0);
  f.press(tab.left + 3, tab.top + 3);
  EXPECT_EQ(timeline->headerPresses, 2);
  EXPECT_TRUE(f.area->drag().pressedOnTab);
}

TEST(DockArea, HitsGoToTheAreaInBandsAndGapsAndToPanelsElsewhere) {
  DockFixture f(1000, 600);
  f.installFirstLayout();
  Widget* area = f.area;
  struct Case {
    gfx::Point p;
    const char* hit; // a panel id, "area" or "none"
  };
  const Case cases[] = {
      {{100, 20}, "area"},     // project's header band
      {{100, 100}, "project"}, // its content
      {{279, 100}, "area"},    // the gap after it, widened by a point
      {{275, 100}, "project"},  {{500, 300}, "viewer"}, {{500, 362}, "area"}, // timeline's header
      {{500, 500}, "timeline"}, {{1000, 500}, "none"}, // right and bottom edges are outside
      {{500, 600}, "none"},
  };
  for (const Case& c : cases) {
    Widget* hit = f.area->hitTest(c.p);
    const std::string name = !hit ? "none" : hit == area ? "area" : static_cast<Panel*>(hit)->id;
    EXPECT_EQ(name, c.hit) << c.p.x << "," << c.p.y;
  }
}

TEST(DockArea, TabsLieOverAPanelThatFillsItsCard) {
  struct Case {
    bool fills;
    std::uint32_t stripColour; // between the two tabs' strip and the card's top
    std::uint32_t contentTop;  // the first row the panel's colour shows at
  };
  const std::uint32_t red = 0xFFFF0000;
  const Case cases[] = {{true, theme().raised, 0}, {false, theme().raised, 41}};
  for (const Case& c : cases) {
    DockFixture f(400, 300);
    f.panel("viewer")->fills = c.fills;
    f.panel("viewer")->content = red;
    f.area->setRoot(f.tabs({"viewer", "timeline"}));
    auto surface = gfx::Surface::make(400, 300, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    f.host.paint(surface->canvas(), 1);
    const auto rgb = [&](float x, float y) {
      const std::byte* px = surface->pixels().row(static_cast<int>(y)) + static_cast<int>(x) * 4;
      return 0xFF000000u | std::to_integer<std::uint32_t>(px[0]) << 16 |
             std::to_integer<std::uint32_t>(px[1]) << 8 | std::to_integer<std::uint32_t>(px[2]);
    };
    const gfx::Rect second = f.area->tabRect(*f.area->root, 1);
    // The inactive tab shows the strip, whatever lies under it.
    EXPECT_EQ(rgb(second.left + 2, second.top + 12), c.stripColour) << c.fills;
    // The band right of the strip shows the panel only when it fills the card.
    EXPECT_EQ(rgb(300, 38) == red, c.fills) << c.fills;
    EXPECT_EQ(rgb(200, static_cast<float>(c.contentTop) + 1), red) << c.fills;
    EXPECT_EQ(rgb(200, 150), red) << c.fills;
  }
}

// The first layout with a tab group, a grip under the pointer and a tab
// being dragged to the viewer's top, for a person to look at.
TEST(DockArea, PictureOfTheFirstLayout) {
  DockFixture f(1000, 600);
  ASSERT_TRUE(f.fontsLoaded);
  f.installFirstLayout();
  f.area->canGroup = [](const Panel*) { return true; };
  f.area->addTab(f.panel("effects"), f.panel("project"));
  f.move(700, 20); // the viewer's header: its grip shows
  const gfx::Rect tab = f.area->tabRect(*f.node("timeline"), 0);
  f.press(tab.left + 4, tab.top + 4);
  f.move(tab.left + 40, tab.top + 4);
  f.move(640, 60);
  ASSERT_TRUE(f.area->drag().dragStarted);
  f.host.paintHook = [&](Painter& painter) { f.area->paintMoveGuide(painter); };

  auto surface = gfx::Surface::make(1000, 600, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  Painter(surface->canvas()).fillRect(gfx::Rect::makeWH(1000, 600), theme().window);
  f.host.paint(surface->canvas(), 1);
  const auto rgb = [&](int x, int y) {
    const std::byte* px = surface->pixels().row(y) + x * 4;
    return std::to_integer<std::uint32_t>(px[0]) << 16 |
           std::to_integer<std::uint32_t>(px[1]) << 8 | std::to_integer<std::uint32_t>(px[2]);
  };
  const std::uint32_t window = theme().window & 0xFFFFFF, panel = theme().panel & 0xFFFFFF;
  EXPECT_EQ(rgb(281, 200), window); // the gap between project and viewer
  EXPECT_EQ(rgb(500, 359), window); // and above the timeline
  EXPECT_EQ(rgb(150, 200), panel);  // project's card
  EXPECT_EQ(rgb(500, 500), panel);  // timeline's card
  EXPECT_EQ(rgb(1, 1), window);     // outside the rounded corner
  EXPECT_NE(rgb(640, 100), panel);  // the drop target's tint over the viewer
  std::string error;
  const std::string file = testing::savePicture(*surface, "ui-dock.png", &error);
  ASSERT_FALSE(file.empty()) << error;
  std::printf("dock written to %s\n", file.c_str());
}

// A paint of one area (the viewer's new picture) leaves out the panels that
// cannot reach it and leaves the same pixels there as a whole paint; in the
// light palette the cards' shadows fall across the gaps onto their neighbours.
TEST(DockArea, APaintOfOneAreaPaintsOnlyThePanelsThatReachIt) {
  for (const char* appearance : {"Dark", "Light"}) {
    ASSERT_TRUE(setAppearance(appearance)) << appearance;
    DockFixture f(1000, 600);
    f.installFirstLayout();
    f.panel("project")->content = 0xFF2E5A3C;
    f.panel("timeline")->content = 0xFF5A2E4C;
    f.panel("viewer")->content = 0xFF20406A;
    const auto whole = [&] {
      auto surface =
          gfx::Surface::make(1000, 600, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
      Painter(surface->canvas()).fillRect(gfx::Rect::makeWH(1000, 600), theme().window);
      f.host.paint(surface->canvas(), 1);
      return surface;
    };
    const gfx::SurfaceRef partial = whole();
    const int project = f.panel("project")->paints, timeline = f.panel("timeline")->paints;
    const int viewer = f.panel("viewer")->paints;

    f.panel("viewer")->content = 0xFF6A4020;
    const gfx::Rect area = f.panel("viewer")->bounds;
    // The main window lays its ground under the dock at every paint.
    Painter(partial->canvas()).fillRect(area, theme().window);
    f.host.paint(partial->canvas(), 1, &area);
    EXPECT_EQ(f.panel("viewer")->paints, viewer + 1) << appearance;
    EXPECT_EQ(f.panel("project")->paints, project) << appearance;
    EXPECT_EQ(f.panel("timeline")->paints, timeline) << appearance;

    const gfx::SurfaceRef expected = whole();
    int worst = 0, checked = 0;
    for (int y = int(area.top); y < int(area.bottom); y += 3)
      for (int x = int(area.left); x < int(area.right); x += 3) {
        worst = std::max(worst, testing::channelDistance(testing::argbAt(*partial, x, y),
                                                         testing::argbAt(*expected, x, y)));
        ++checked;
      }
    EXPECT_GT(checked, 1000) << appearance;
    EXPECT_EQ(worst, 0) << appearance;
  }
  ASSERT_TRUE(setAppearance("Dark"));
}

// Tabs keep their shortened titles from one paint to the next; a new title,
// a narrower tab or a change of the active tab (and with it the style of two
// titles) shortens again.
TEST(DockArea, TabTitlesAreShortenedAgainOnlyWhenTheyChange) {
  DockFixture f(400, 300);
  ASSERT_TRUE(f.fontsLoaded);
  std::string longTitle;
  while (longTitle.size() < 200)
    longTitle += "Composition of the opening titles ";
  f.panel("viewer")->title = longTitle;
  f.panel("timeline")->title = longTitle;
  f.area->setRoot(f.tabs({"viewer", "timeline"}));
  auto surface = gfx::Surface::make(400, 300, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  const auto shortenedInPaint = [&] {
    const std::uint64_t before = elideCount();
    f.host.paint(surface->canvas(), 1);
    return elideCount() - before;
  };
  EXPECT_GT(shortenedInPaint(), 0u);
  EXPECT_EQ(shortenedInPaint(), 0u);

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"a new title", [&] { f.panel("timeline")->title += " 2"; }},
      {"a narrower window", [&] { f.host.resize(300, 300); }},
      {"the other tab active", [&] { f.area->activate(f.panel("timeline")); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.apply();
    EXPECT_GT(shortenedInPaint(), 0u);
    EXPECT_EQ(shortenedInPaint(), 0u) << "the paint after it";
  }
}

} // namespace
} // namespace tarn::ui
