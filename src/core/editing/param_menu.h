#pragma once
// Menus of effect parameters: the catalogue's entries, or those a plug-in
// supplies per effect instance.
#include "core/model/effect_def.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

using ParamMenuProvider =
    std::function<std::optional<ParamMenu>(std::uint64_t effectId, std::string_view match)>;

// Replaces the installed provider (an empty function removes it).
void setParamMenuProvider(ParamMenuProvider provider);
// The provider's answer alone; empty when none is installed or it has none.
std::optional<ParamMenu> pluginParamMenu(std::uint64_t effectId, std::string_view match);
// The provider's answer, else the catalogue definition's menu when it has one.
std::optional<ParamMenu> paramMenu(std::uint64_t effectId, std::string_view match);
// The label of the entry whose key is `key`; `key` itself when none has it.
std::string menuLabelForKey(std::uint64_t effectId, std::string_view match, const std::string& key);
// Entry order for the editors: by ascending value when every label has one.
std::vector<std::size_t> menuOrder(const ParamMenu& menu);

} // namespace tarn::core
