/*
 * Adapts decodeAudio to audio::Decoder through a lambda that captures nothing and keeps no state.
 */
#include "media/sound_library.h"

#include "media/audio.h"

namespace tarn::media {

audio::Decoder soundFileDecoder() {
  return [](const std::string& path, std::vector<float>& out, std::string* error) {
    return decodeAudio(path, out, error);
  };
}

} // namespace tarn::media
