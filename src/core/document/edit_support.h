#pragma once
// The rewriting of layer references in copied layers, shared by the copy
// edits.
#include "core/base/time.h"
#include "core/model/layer.h"

#include <functional>

namespace tarn::core::editsupport {

// parent, matte, link (when not 0) and every layer-reference value above 0
// of the layer's lists and effect parameters, modifiers' settings included.
void remapLayerRefs(Layer& l, const std::function<ObjectId(ObjectId)>& f);

} // namespace tarn::core::editsupport
