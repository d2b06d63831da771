/*
 * Forwards requests for preset names to the callbacks installed through setAssetPresetsHook.
 */
#include "core/model/asset_presets.h"

#include "core/base/hook.h"

#include <utility>

namespace tarn::core {

namespace {

// Built on first use, so it exists even for a caller that runs during static initialisation.
Hook<AssetPresetLists>& presetsHook() {
  static Hook<AssetPresetLists> h;
  return h;
}

} // namespace

void setAssetPresetsHook(AssetPresetLists lists) {
  presetsHook().set(std::move(lists));
}

std::vector<std::string> hdriPresetNames() {
  const AssetPresetLists* lists = presetsHook().get();
  // Either list may lack its callback, which gives no names.
  return lists && lists->hdri ? lists->hdri() : std::vector<std::string>{};
}

std::vector<std::string> materialPresetNames() {
  const AssetPresetLists* lists = presetsHook().get();
  return lists && lists->materials ? lists->materials() : std::vector<std::string>{};
}

} // namespace tarn::core
