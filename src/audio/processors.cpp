#include "audio/processors.h"

// The factory lives beside the makers so that the processor interface never
// reaches down to the processors built on it.
namespace tarn::audio {

std::unique_ptr<SoundProcessor> makeProcessor(std::string_view effectId) {
  if (effectId == "tarn.reverb") return makeReverb();
  if (effectId == "tarn.eq") return makeEq();
  if (effectId == "tarn.filter") return makeFilter();
  if (effectId == "tarn.compressor") return makeCompressor();
  if (effectId == "tarn.limiter") return makeLimiter();
  return nullptr;
}

} // namespace tarn::audio
