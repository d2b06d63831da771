/*
 * Checks where the labels and keys of a parameter's menu come from and in which order the labels
 * are shown. A provider is asked first and the effect catalogue answers when it declines; the
 * plugin lookup stops after the provider. The catalogue rows and the provider are shared by the
 * whole process, so the rows are added once and the provider is taken away again.
 */
#include "core/editing/param_menu.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

void registerMenuRows() {
  // Two tests call this function, and the static initialiser makes sure that the rows are added
  // only on the first call.
  static const bool once = [] {
    std::vector<EffectDef> defs(1);
    defs[0].match = "test.menus";
    ParamDef keyed = menuParam("menu.keyed", "Keyed", {"One", "Two", "Three"}, 0);
    // Two keys for three labels, on purpose: "k2" finds "Two", while "Three" has no key and a
    // lookup of "k3" must hand back "k3" itself.
    keyed.menuKeys = {"k1", "k2"};
    defs[0].params = {menuParam("menu.plain", "Plain", {"A", "B"}, 1), keyed,
                      sliderParam("menu.none", "None", 0, 0, 1, 1)};
    addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

TEST(ParamMenus, CatalogueAndProvider) {
  registerMenuRows();
  EXPECT_FALSE(pluginParamMenu(1, "menu.plain").has_value());
  auto m = paramMenu(1, "menu.plain");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(paramMenu(1, "menu.none").has_value());
  EXPECT_FALSE(paramMenu(1, "menu.unknown").has_value());

  setParamMenuProvider([](std::uint64_t id, std::string_view match) -> std::optional<ParamMenu> {
    // Only instance 5 gets the provider's menu. Instance 6 asks for the same parameter and falls
    // back to the catalogue's A and B.
    if (id == 5 && match == "menu.plain") return ParamMenu{{"X"}, {"x"}, {}};
    return std::nullopt;
  });
  EXPECT_EQ(paramMenu(5, "menu.plain")->labels, (std::vector<std::string>{"X"}));
  EXPECT_EQ(pluginParamMenu(5, "menu.plain")->keys, (std::vector<std::string>{"x"}));
  EXPECT_EQ(paramMenu(6, "menu.plain")->labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(menuLabelForKey(5, "menu.plain", "x"), "X");
  setParamMenuProvider(nullptr);
  EXPECT_FALSE(pluginParamMenu(5, "menu.plain").has_value());
}

TEST(ParamMenus, LabelForKey) {
  registerMenuRows();
  struct Case {
    const char* match;
    const char* key;
    const char* label;
  } cases[] = {
      {"menu.keyed", "k2", "Two"},    {"menu.keyed", "k3", "k3"}, // keys shorter than labels
      {"menu.keyed", "nope", "nope"}, {"menu.plain", "A", "A"},   // no keys at all
      {"menu.unknown", "k1", "k1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menuLabelForKey(0, c.match, c.key), c.label) << c.key;
}

TEST(ParamMenus, Order) {
  struct Case {
    ParamMenu menu;
    // Label indexes in the order of display, smallest sort value first: with 30, 10, 20 the label
    // at index 1 leads, then 2, then 0. Without exactly one value per label the labels keep their
    // own order.
    std::vector<std::size_t> order;
  } cases[] = {
      {{{"a", "b", "c"}, {}, {}}, {0, 1, 2}},
      {{{"a", "b", "c"}, {}, {30, 10, 20}}, {1, 2, 0}},
      {{{"a", "b", "c"}, {}, {5, 1, 5}}, {1, 0, 2}}, // stable for equal values
      {{{"a", "b", "c"}, {}, {3, 1}}, {0, 1, 2}},    // not one value per label
      {{{}, {}, {}}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menuOrder(c.menu), c.order);
}

} // namespace
} // namespace tarn::core
