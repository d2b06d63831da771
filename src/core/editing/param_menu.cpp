#include "core/editing/param_menu.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <numeric>

namespace tarn::core {

namespace {

// The provider is swapped whole; callers run a snapshot outside the lock so
// that a provider may itself look up menus.
struct MenuProviderSlot {
  std::mutex mutex;
  std::shared_ptr<const ParamMenuProvider> provider;
};

MenuProviderSlot& slot() {
  static MenuProviderSlot s;
  return s;
}

std::shared_ptr<const ParamMenuProvider> currentProvider() {
  MenuProviderSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.provider;
}

} // namespace

void setParamMenuProvider(ParamMenuProvider provider) {
  auto next = provider ? std::make_shared<const ParamMenuProvider>(std::move(provider)) : nullptr;
  MenuProviderSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.provider = std::move(next);
}

std::optional<ParamMenu> pluginParamMenu(std::uint64_t effectId, std::string_view match) {
  const auto provider = currentProvider();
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
    const std::size_t n = std::min(menu->labels.size(), menu->keys.size());
    for (std::size_t i = 0; i < n; ++i)
      if (menu->keys[i] == key) return menu->labels[i];
  }
  return key;
}

std::vector<std::size_t> menuOrder(const ParamMenu& menu) {
  std::vector<std::size_t> order(menu.labels.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (menu.values.size() == menu.labels.size())
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return menu.values[a] < menu.values[b]; });
  return order;
}

} // namespace tarn::core
