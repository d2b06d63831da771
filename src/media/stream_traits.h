#pragma once
// What a video stream asks of its reader beyond its codec: the decoder that
// keeps its alpha, and the width its pixels are shown at.
#include <cstdint>

struct AVCodec;
struct AVFormatContext;
struct AVStream;

namespace tarn::media::detail {

// VP8 and VP9 carry alpha as a second picture beside each frame, which the
// libvpx decoders read and FFmpeg's own decoders drop. For a stream marked
// as carrying alpha, the libvpx decoder when it is there; else null.
const AVCodec* alphaDecoderFor(const AVStream& stream);

// Whether the container marks the stream as carrying alpha.
bool streamCarriesAlpha(const AVStream& stream);

// The width a picture of `width` stored pixels is shown at, given the
// width : height of one pixel; the stored width for square, unknown or
// absurd shapes, and where the shown width would pass `limit`.
std::int32_t shownWidth(std::int32_t width, int sampleNum, int sampleDen, std::int32_t limit);

// The stream's pixel shape as the container or the codec gives it.
void sampleAspectOf(AVFormatContext* format, AVStream* stream, int& num, int& den);

} // namespace tarn::media::detail
