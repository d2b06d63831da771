#pragma once
// Makers of the built-in sound processors, for the factory.
#include "audio/sound_processor.h"

#include <memory>

namespace tarn::audio {

std::unique_ptr<SoundProcessor> makeCompressor();
std::unique_ptr<SoundProcessor> makeEq();
std::unique_ptr<SoundProcessor> makeFilter();
std::unique_ptr<SoundProcessor> makeLimiter();
std::unique_ptr<SoundProcessor> makeReverb();

} // namespace tarn::audio
