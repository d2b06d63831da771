#pragma once
// The rewriting of layer references in copied layers, shared by the copy
// edits, and time arithmetic that damaged layer times cannot overflow.
#include "core/base/time.h"
#include "core/model/layer.h"

#include <functional>

namespace tarn::core::editsupport {

// parent, matte, link (when not 0) and every layer-reference value above 0
// of the layer's lists and effect parameters, modifiers' settings included.
void remapLayerRefs(Layer& l, const std::function<ObjectId(ObjectId)>& f);

// Times come from project files: their sums and differences are held to the
// range of Time, and a span is measured in seconds without the difference
// of two ticks counts ever being formed.
Time saturatingAdd(Time a, Time b);
Time saturatingSub(Time a, Time b);
// (to − from) in seconds.
double secondsBetween(Time from, Time to);

} // namespace tarn::core::editsupport
