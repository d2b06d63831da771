#pragma once
// Whether a property row is active or greyed out, locked and why, and the
// heading it sits under.
#include "core/model/layer.h"

#include <string_view>

namespace tarn::core {

bool isPropertyActive(const Layer& layer, const Property& p, Time t);

} // namespace tarn::core
