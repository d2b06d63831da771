#pragma once
// The content entries that new layers receive. Until the full default lists
// of every layer kind are part of the model, a new layer gets the entries its
// creating edit sets and that the line and rope edits address.
#include "core/layer.h"

#include <vector>

namespace tarn::core::editsupport {

std::vector<Property> newLayerContents(LayerKind kind);

} // namespace tarn::core::editsupport
