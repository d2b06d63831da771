#pragma once
// Key tests of the material, slot and physics-link properties: keys that
// name layers or structure and so take no keyframes.
#include "core/base/property_keys.h"
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::core {

// "material.edge." + suffix.
std::string edgeMaterialMatch(std::string_view suffix);
// "material.slot.<digits>.<rest>": the slot number and the rest (which may be
// empty). False for any other key, and for numbers beyond 32 bits.
bool splitSlotMatch(std::string_view key, std::int32_t& slot, std::string_view& rest);
// keys::materialLayer, "material.edge.layer" and every slot's "layer".
bool isMaterialLayerProperty(std::string_view key);
// Joint and force settings that name layers or lines, or fix a frame.
bool isPhysicsLinkProperty(std::string_view key);

} // namespace tarn::core
