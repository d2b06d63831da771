/*
 * Turns a video's display matrix into an orientation made of an optional transpose and two
 * mirrorings, and applies it to pixel data. Both the RGBA and the plane versions walk the
 * displayed picture and fetch the stored pixel behind each position, so every output pixel is
 * written once. RGBA pictures are replaced in place, whereas planes go to a new object.
 */
#include "media/orientation.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace tarn::media::detail {

namespace {

// A 16.16 value as −1, 0 or 1, or 2 when it is none of them.
int unitOf(std::int32_t value) {
  // 65536 becomes 1.0. The tolerance of 0.001 accepts raw values up to 65 away, enough for rounded
  // sines and cosines.
  const double v = value / 65536.0;
  for (int unit : {-1, 0, 1})
    if (std::fabs(v - unit) < 1e-3) return unit;
  return 2;
}

// The stored pixel behind each display pixel of one plane.
struct Mapper {
  // storedW and storedH are the size before turning, of the plane being read; chroma planes need
  // their own.
  Orientation o;
  std::int32_t storedW, storedH;

  std::pair<std::int32_t, std::int32_t> stored(std::int32_t X, std::int32_t Y) const {
    return o.stored(X, Y, storedW, storedH);
  }
};

template <class Sample>
void orientStore(const Orientation& o, std::int32_t w, std::int32_t h, int channels,
                 std::vector<Sample>& store) {
  // A separate buffer is needed because a pixel may be overwritten before it is read. Turning
  // keeps the pixel count, so the size is the same.
  std::vector<Sample> turned(store.size());
  const Mapper map{o, w, h};
  const std::int32_t dw = o.displayWidth(w, h), dh = o.displayHeight(w, h);
  for (std::int32_t Y = 0; Y < dh; ++Y)
    for (std::int32_t X = 0; X < dw; ++X) {
      const auto [x, y] = map.stored(X, Y);
      // Source rows are w pixels long and target rows dw, which differ after a transpose.
      const Sample* from = &store[(static_cast<std::size_t>(y) * w + x) * channels];
      Sample* to = &turned[(static_cast<std::size_t>(Y) * dw + X) * channels];
      for (int c = 0; c < channels; ++c)
        to[c] = from[c];
    }
  store = std::move(turned);
}

template <class Sample>
void orientPlane(const Mapper& map, const PlaneView& from, std::int32_t dw, std::int32_t dh,
                 std::vector<Sample>& to) {
  to.resize(static_cast<std::size_t>(dw) * dh);
  for (std::int32_t Y = 0; Y < dh; ++Y)
    for (std::int32_t X = 0; X < dw; ++X) {
      const auto [x, y] = map.stored(X, Y);
      // The pitch counts bytes, so the row is located before the cast and x then counts samples.
      to[static_cast<std::size_t>(Y) * dw + X] =
          reinterpret_cast<const Sample*>(from.data + static_cast<std::size_t>(y) * from.pitch)[x];
    }
}

} // namespace

// Only quarter turns and mirrorings are recognised. Null, or a matrix with any other angle or
// scale, gives the default orientation.
Orientation orientationOfMatrix(const std::int32_t* m) {
  if (!m) return {};
  const int a = unitOf(m[0]), b = unitOf(m[1]), c = unitOf(m[3]), d = unitOf(m[4]);
  // Stored (p, q) is displayed at (a p + c q, b p + d q), moved into view.
  if (b == 0 && c == 0 && (a == 1 || a == -1) && (d == 1 || d == -1)) return {false, a < 0, d < 0};
  // For a = 0, b = 1, c = -1, d = 0 the result is a transpose with only the second mirroring set.
  if (a == 0 && d == 0 && (b == 1 || b == -1) && (c == 1 || c == -1)) return {true, b < 0, c < 0};
  return {};
}

void orientRgba(const Orientation& o, VideoFrame& picture) {
  if (o.upright()) return;
  const std::int32_t w = picture.width, h = picture.height;
  const auto count = static_cast<std::size_t>(w) * h * 4;
  if (w <= 0 || h <= 0) return;
  // The 16-bit store goes first; if neither store matches the size, the picture stays untouched,
  // dimensions included.
  if (picture.pixels16.size() == count)
    orientStore(o, w, h, 4, picture.pixels16);
  else if (picture.pixels8.size() == count)
    orientStore(o, w, h, 4, picture.pixels8);
  else
    return;
  // Set only after the pixels are turned, which needs the stored size.
  picture.width = o.displayWidth(w, h);
  picture.height = o.displayHeight(w, h);
}

std::shared_ptr<YuvPlanes> orientPlanes(const Orientation& o, const YuvPlanes& in) {
  // A transpose swaps the axes, but the result keeps the same shifts. With shifts 1 and 0 the
  // halved direction would end up on the wrong axis, so null is returned.
  if (o.transpose && in.chromaShiftX != in.chromaShiftY) return nullptr;
  auto out = std::make_shared<YuvPlanes>();
  out->width = o.displayWidth(in.width, in.height);
  out->height = o.displayHeight(in.width, in.height);
  out->chromaShiftX = in.chromaShiftX;
  out->chromaShiftY = in.chromaShiftY;
  out->bits = in.bits;
  out->alpha = in.alpha;
  out->matrix = in.matrix;
  out->fullRange = in.fullRange;
  const int count = in.alpha ? 4 : 3;
  for (int i = 0; i < count; ++i) {
    if (!in.holdsPlane(i)) return nullptr;
    // Planes 1 and 2 have the chroma size; luma and alpha have the full one.
    const bool chroma = i == 1 || i == 2;
    const Mapper map{o, chroma ? in.chromaWidth() : in.width,
                     chroma ? in.chromaHeight() : in.height};
    const std::int32_t dw = chroma ? out->chromaWidth() : out->width;
    const std::int32_t dh = chroma ? out->chromaHeight() : out->height;
    const auto at = static_cast<std::size_t>(i);
    if (in.bits > 8)
      orientPlane(map, in.plane(i), dw, dh, out->planes16[at]);
    else
      orientPlane(map, in.plane(i), dw, dh, out->planes8[at]);
  }
  return out;
}

} // namespace tarn::media::detail
