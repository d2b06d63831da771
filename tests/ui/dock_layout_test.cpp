/*
 * Checks how a dock tree is written as JSON text and read back: the exact bytes, the round trip,
 * the texts refused and those mended. saveLayout gives the text and loadLayout either replaces the
 * whole tree and returns true, or returns false and leaves the current one as it was. To tell
 * these apart, the tests of refused and mended texts install the first layout before they load.
 * Trees are compared through describe, which rounds shares to two places, and through the saved
 * text where the digits count.
 */
#include "dock_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::ui {
namespace {

using testing::describe;
using testing::DockFixture;

// What the first window's layout is written as.
constexpr const char* kFirstLayout =
    R"({"root":{"children":[{"children":[{"active":0,"tabs":["project"]},{"active":0,"tabs":["viewer"]}],"ratios":[0.2800000011920929,0.7200000286102295],"split":"h"},{"active":0,"tabs":["timeline"]}],"ratios":[0.6000000238418579,0.4000000059604645],"split":"v"},"version":1})";

// Shares are held as floats and written with the digits of a double, so 0.28f appears as
// 0.2800000011920929. Any change in number format or in the order of the keys breaks the
// comparison with kFirstLayout.
TEST(DockLayoutFile, TheFirstLayoutIsWrittenByteForByteAndReadsBack) {
  DockFixture f;
  // Without a root there is nothing to describe. Reading this text back is refused, so it cannot
  // clear an existing tree.
  EXPECT_EQ(f.area->saveLayout(), "{}");
  f.installFirstLayout();
  EXPECT_EQ(f.area->saveLayout(), kFirstLayout);

  DockFixture g;
  ASSERT_TRUE(g.area->loadLayout(kFirstLayout));
  EXPECT_EQ(describe(g.area->root.get()), describe(f.area->root.get()));
  EXPECT_EQ(g.area->saveLayout(), kFirstLayout);
  EXPECT_TRUE(g.panel("viewer")->visible);
  // Both fixtures have the same size, so equal bounds show that loading also lays the panels out.
  EXPECT_EQ(g.panel("viewer")->bounds, f.panel("viewer")->bounds);
  EXPECT_EQ(g.changes, 0); // loading is no change the user made
}

TEST(DockLayoutFile, AWrittenLayoutReadsBackAsTheSameTree) {
  DockFixture f;
  f.installFirstLayout();
  // The 1 makes curves the active tab, so the text has to carry an active index other than 0.
  f.area->dock({"effects", "curves"}, 1, f.panel("viewer"), DockArea::Right);
  f.area->addTab(f.panel("grade"), f.panel("timeline"));
  // Adding grade made it the active tab; going back to the timeline gives a group whose active tab
  // is not its last.
  f.area->activate(f.panel("timeline"));
  const std::string text = f.area->saveLayout();
  DockFixture g;
  ASSERT_TRUE(g.area->loadLayout(text)) << text;
  EXPECT_EQ(describe(g.area->root.get()), describe(f.area->root.get()));
  // Catches shares that drift by less than the two places describe shows.
  EXPECT_EQ(g.area->saveLayout(), text);
}

TEST(DockLayoutFile, RefusedTextsKeepTheCurrentTree) {
  // Members of the wrong type are refused, not converted: a version or active given as text, a
  // split given as a number. Texts that read well are refused too if they leave out the timeline.
  const char* cases[] = {
      "{}",
      "",
      "[1]",
      "not json",
      R"({"version":2,"root":{"split":"v","ratios":[1,1],"children":[{"tabs":["viewer"]},{"tabs":["timeline"]}]}})",
      R"({"version":"1","root":{"tabs":["viewer","timeline"]}})",
      R"({"version":1})",
      // No timeline placed.
      R"({"version":1,"root":{"tabs":["viewer","project"]}})",
      // A node with neither "split" nor "tabs".
      R"({"version":1,"root":{"split":"h","ratios":[1,1],"children":[{"tabs":["viewer","timeline"]},{"panels":["project"]}]}})",
      // Comments are not JSON.
      R"({"version":1,/* */"root":{"tabs":["viewer","timeline"]}})",
      // A split without its shares, a share that is text, a tab that is a number.
      R"({"version":1,"root":{"split":"h","children":[{"tabs":["viewer"]},{"tabs":["timeline"]}]}})",
      R"({"version":1,"root":{"split":"h","ratios":["a",1],"children":[{"tabs":["viewer"]},{"tabs":["timeline"]}]}})",
      R"({"version":1,"root":{"tabs":["viewer",3,"timeline"]}})",
      R"({"version":1,"root":{"split":1,"ratios":[1,1],"children":[{"tabs":["viewer"]},{"tabs":["timeline"]}]}})",
      R"({"version":1,"root":{"tabs":["viewer","timeline"],"active":"1"}})",
      // The root's split has one share too few: it is null, so nothing is placed.
      R"({"version":1,"root":{"split":"h","ratios":[1],"children":[{"tabs":["viewer"]},{"tabs":["timeline"]}]}})",
  };
  for (const char* text : cases) {
    DockFixture f;
    f.installFirstLayout();
    // Kept to compare addresses: the very same root must survive, not an equal tree built anew.
    const DockArea::Node* before = f.area->root.get();
    EXPECT_FALSE(f.area->loadLayout(text)) << text;
    EXPECT_EQ(f.area->root.get(), before) << text;
    EXPECT_EQ(f.area->saveLayout(), kFirstLayout) << text;
    EXPECT_TRUE(f.panel("viewer")->visible) << text;
  }
}

// A group or split that cannot be used becomes null and drops out, and a split left with one child
// gives way to it. With "nobody" unknown, the inner split shrinks to the project, which takes that
// split's half of the root: 0.50. A share of 0 beside 1 is raised to 0.02, and 0.02 / 1.02 still
// shows as 0.02.
TEST(DockLayoutFile, AcceptedTextsAreMendedAsTheyAreRead) {
  struct Case {
    const char* name;
    const char* text;
    const char* tree;
  };
  const Case cases[] = {
      {"a fractional version is truncated",
       R"({"version":1.9,"root":{"tabs":["viewer","timeline"]}})", "[viewer* timeline]"},
      {"a short ratios list nulls its split",
       R"({"version":1,"root":{"split":"v","ratios":[1,1],"children":[
           {"split":"h","ratios":[1],"children":[{"tabs":["project"]},{"tabs":["effects"]}]},
           {"tabs":["viewer","timeline"]}]}})",
       "[viewer* timeline]"},
      {"shares below 0.02 are raised to it",
       R"({"version":1,"root":{"split":"h","ratios":[0,1],"children":[{"tabs":["viewer"]},{"tabs":["timeline"]}]}})",
       "h(0.02 [viewer*] 0.98 [timeline*])"},
      {"booleans count as shares",
       R"({"version":1,"root":{"split":"h","ratios":[true,false],"children":[{"tabs":["viewer"]},{"tabs":["timeline"]}]}})",
       "h(0.98 [viewer*] 0.02 [timeline*])"},
      {"an unknown first child collapses the split",
       R"({"version":1,"root":{"split":"v","ratios":[1,1],"children":[{"tabs":["viewer","timeline"]},
           {"split":"h","ratios":[1,3],"children":[{"tabs":["nobody"]},{"tabs":["project"]}]}]}})",
       "v(0.50 [viewer* timeline] 0.50 [project*])"},
      {"a repeated id nulls its group yet counts as placed",
       R"({"version":1,"root":{"split":"h","ratios":[1,1],"children":[{"tabs":["project"]},
           {"tabs":["timeline","viewer","viewer"]}]}})",
       "[project*]"},
      {"the active tab is clamped from above",
       R"({"version":1,"root":{"tabs":["viewer","timeline"],"active":7}})", "[viewer timeline*]"},
      {"and from below", R"({"version":1,"root":{"tabs":["viewer","timeline"],"active":-3}})",
       "[viewer* timeline]"},
      {"tabs as an object's values or a null",
       R"({"version":1,"root":{"split":"h","ratios":[1,1],"children":[{"tabs":{"a":"viewer","b":"timeline"}},{"tabs":null}]}})",
       "[viewer* timeline]"},
      {"a split that is not h stacks",
       R"({"version":1,"root":{"split":"x","ratios":[1,1],"children":[{"tabs":["viewer"]},{"tabs":["timeline"]}]}})",
       "v(0.50 [viewer*] 0.50 [timeline*])"},
  };
  for (const Case& c : cases) {
    DockFixture f;
    // Gives the load something to replace: panels of the old tree that the text does not name must
    // not show up in the result.
    f.installFirstLayout();
    EXPECT_TRUE(f.area->loadLayout(c.text)) << c.name;
    EXPECT_EQ(describe(f.area->root.get()), c.tree) << c.name;
  }
}

// Shares are held between 0.02 and 1e6 before they are divided by their sum. 1e300 is beyond a
// float's range and would turn into infinity, and infinity over infinity is not a number. Capped,
// [1e300,1] gives 1e6 / (1e6 + 1), and two negative shares both rise to 0.02 and split evenly.
TEST(DockLayoutFile, SharesStayFiniteWhateverTheFileSays) {
  struct Case {
    const char* ratios;
    float first; // the first child's share after reading
  };
  const Case cases[] = {
      {"[0,1]", 0.02f / 1.02f},
      {"[1e308,1e308]", 0.5f},
      {"[1e300,1]", 1e6f / (1e6f + 1)},
      {"[1e300,0]", 1e6f / (1e6f + 0.02f)},
      {"[-1e300,-5]", 0.5f},
  };
  for (const Case& c : cases) {
    DockFixture f;
    const std::string text = std::string(R"({"version":1,"root":{"split":"h","ratios":)") +
                             c.ratios +
                             R"(,"children":[{"tabs":["viewer"]},{"tabs":["timeline"]}]}})";
    ASSERT_TRUE(f.area->loadLayout(text)) << c.ratios;
    const auto& ratios = f.area->root->ratios;
    // Has to stop the test on a mismatch, as the lines below read both entries.
    ASSERT_EQ(ratios.size(), 2u);
    EXPECT_TRUE(std::isfinite(ratios[0]) && std::isfinite(ratios[1])) << c.ratios;
    EXPECT_NEAR(ratios[0], c.first, 1e-6) << c.ratios;
    EXPECT_NEAR(ratios[0] + ratios[1], 1.0f, 1e-6) << c.ratios;
    // Both panes get a place inside the area.
    EXPECT_GE(f.panel("viewer")->bounds.width(), 0) << c.ratios;
    // The fixture's default width is 1000. For [1e300,0] the timeline's share is about 2e-8, and
    // its pane must still end inside the area.
    EXPECT_LE(f.panel("timeline")->bounds.right, 1000) << c.ratios;
  }
}

TEST(DockLayoutFile, DeepTextsAreRefusedWithoutRecursingWithoutEnd) {
  // Splits nested far deeper than any layout, each with a useless sibling.
  std::string text = R"({"version":1,"root":)";
  // By the mending rules each level would collapse into its second child and leave a valid group
  // of viewer and timeline, so the refusal can only come from the depth.
  const int depth = 5000;
  for (int i = 0; i < depth; ++i)
    text += R"({"split":"h","ratios":[1,1],"children":[{"tabs":["nobody"]},)";
  // The innermost group names both panels, so the text is not refused for a missing timeline.
  text += R"({"tabs":["viewer","timeline"]})";
  for (int i = 0; i < depth; ++i)
    text += "]}";
  text += "}";
  DockFixture f;
  f.installFirstLayout();
  EXPECT_FALSE(f.area->loadLayout(text));
  EXPECT_EQ(f.area->saveLayout(), kFirstLayout);
}

} // namespace
} // namespace tarn::ui
