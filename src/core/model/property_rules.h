#pragma once
// Whether a property row is active or greyed out, locked and why, and the
// heading it sits under.
#include "core/model/project.h"

#include <string_view>

namespace tarn::core {

bool isPropertyActive(const Layer& layer, const Property& p, Time t);

// Null when editable; otherwise the reason (empty text: locked without a message).
const char* propertyLockReason(const Layer& layer, std::string_view key, Time t,
                               const CompData* comp);
bool hasSeparateEdge(const Layer& layer, Time t);
// The same read in `project` (none: keyed values).
bool hasSeparateEdge(const Project* project, const Layer& layer, Time t);

} // namespace tarn::core
