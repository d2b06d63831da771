/*
 * Answers menu questions for effect parameters by asking an installable provider first and the
 * effect catalogue second. The provider sits in one static hook shared by the functions here.
 * Label lookup works on the combined answer, while menuOrder works on whatever menu it is handed.
 */
#include "core/editing/param_menu.h"

#include "core/base/hook.h"

#include <algorithm>
#include <numeric>

namespace tarn::core {

namespace {

Hook<ParamMenuProvider>& providerHook() {
  static Hook<ParamMenuProvider> h;
  return h;
}

} // namespace

// An empty function resets the hook instead of being stored, since pluginParamMenu tests only for
// a null pointer and calling an empty std::function throws.
void setParamMenuProvider(ParamMenuProvider provider) {
  if (provider)
    providerHook().set(std::move(provider));
  else
    providerHook().reset();
}

std::optional<ParamMenu> pluginParamMenu(std::uint64_t effectId, std::string_view match) {
  const ParamMenuProvider* provider = providerHook().get();
  if (!provider) return std::nullopt;
  return (*provider)(effectId, match);
}

std::optional<ParamMenu> paramMenu(std::uint64_t effectId, std::string_view match) {
  if (auto menu = pluginParamMenu(effectId, match)) return menu;
  const ParamDef* def = findParamDef(match);
  if (def == nullptr || def->menu.empty()) return std::nullopt;
  return ParamMenu{def->menu, def->menuKeys, def->menuValues};
}

std::string menuLabelForKey(std::uint64_t effectId, std::string_view match,
                            const std::string& key) {
  const auto menu = paramMenu(effectId, match);
  if (menu && !menu->keys.empty()) {
    // Keys and labels may differ in length, so only positions present in both are compared.
    const std::size_t n = std::min(menu->labels.size(), menu->keys.size());
    for (std::size_t i = 0; i < n; ++i)
      if (menu->keys[i] == key) return menu->labels[i];
  }
  return key;
}

// Returns positions and leaves the menu itself unsorted, so stored indices stay valid. Values {30,
// 10, 20} give {1, 2, 0}; equal values keep their list order, and a count that differs from the
// labels gives 0, 1, 2.
std::vector<std::size_t> menuOrder(const ParamMenu& menu) {
  std::vector<std::size_t> order(menu.labels.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (menu.values.size() == menu.labels.size())
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return menu.values[a] < menu.values[b]; });
  return order;
}

} // namespace tarn::core
