#pragma once
// Whether a property row is active or greyed out, locked and why, and the
// heading it sits under.
#include "core/layer.h"

#include <string_view>

namespace tarn::core {

bool isPropertyActive(const Layer& layer, const Property& p, Time t);
// The heading of a content row, or null.
const char* propertyGroupName(std::string_view key);

} // namespace tarn::core
