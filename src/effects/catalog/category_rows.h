#pragma once
// The built-in rows, one function per category file. The catalogue sorts the
// rows of all files by their positions.
#include "effects/catalog/effect_rows.h"

#include <span>

namespace tarn::effects {

std::span<const EffectRow> blurSharpenRows();
std::span<const EffectRow> stylizeRows();
std::span<const EffectRow> tracerRows();
std::span<const EffectRow> colorChannelDepthRows();
std::span<const EffectRow> generatorLightRows();
std::span<const EffectRow> glitchRows();
std::span<const EffectRow> distortRepeatRows();
std::span<const EffectRow> maskTrackingRows();
std::span<const EffectRow> timeRows();
std::span<const EffectRow> layerStyleRows();
std::span<const EffectRow> textRows();
std::span<const EffectRow> soundRows();
std::span<const EffectRow> elements3dRows();
std::span<const EffectRow> physicsRows();
std::span<const EffectRow> expressionControlRows();

} // namespace tarn::effects
