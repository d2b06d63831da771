#pragma once
// The sound library's decoder: the sound of footage files read through the
// media library, so clips, mixes and exports hear what the files hold.
#include "audio/library.h"

namespace tarn::media {

// decodeAudio in the shape the sound library calls from its decode threads:
// interleaved stereo float at 48 kHz, false with the reason on failure.
audio::Decoder soundFileDecoder();

} // namespace tarn::media
