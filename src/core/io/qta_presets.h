#pragma once
// The fixed name lists of the text animator, its built-in presets and the
// one-line text form of a side that user presets are kept in.
#include <string>
#include <string_view>
#include <vector>

#include "core/model/qta_setup.h"

namespace tarn::core {
struct Layer;
}

namespace tarn::core::qta {

bool isDepthChannel(int index);
// Index 0 … 9 only.
std::string_view channelKey(int index);
std::string_view channelLabel(int index);

const std::vector<std::string>& orderNames();
const std::vector<int>& channelOrder();
const std::vector<std::string>& presetNames(bool isOut);
// The curve menu of a side's channel; curve number = position + 1.
const std::vector<std::string>& curveNames(bool isOut, int channel);

// A text layer with an active setup.
bool hasTextAnimator(const Layer& layer);

void applyPresetName(Setup& setup, bool isOut, std::string_view name);

std::string formatSide(const Side& side, bool isOut);
Side parseSide(std::string_view line, bool isOut);

} // namespace tarn::core::qta
