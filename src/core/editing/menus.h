#pragma once
// The entries of menu-valued properties, found from the key. The stored
// value of such a property is the index of the chosen entry.
#include "core/model/layer.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// A copy, so a plug-in's answer belongs to the caller alone. A key no rule
// knows gives an empty list.
std::vector<std::string> menuOptions(std::string_view key);
// The 17 blend modes in enum order.
const std::vector<BlendMode>& allBlendModes();

} // namespace tarn::core
