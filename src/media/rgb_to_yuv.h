#pragma once
// The writers' conversion from straight RGBA to the encoder's planar YUV at
// the same size: BT.709, limited range, bicubic with full chroma and accurate
// rounding. Large pictures are converted in horizontal bands spread over the
// process-wide pool. Every band has a scaler of its own over its rows and a
// margin of rows around them, wider than the vertical chroma filter reaches,
// and keeps only its own rows: the bytes are the same whatever the band count.
#include <cstdint>
#include <memory>
#include <vector>

struct SwsContext;

namespace tarn::media::detail {

class RgbToYuv {
public:
  RgbToYuv() = default;
  ~RgbToYuv();
  RgbToYuv(const RgbToYuv&) = delete;
  RgbToYuv& operator=(const RgbToYuv&) = delete;

  // Formats are FFmpeg pixel formats. False when the scaler refuses them.
  bool init(int width, int height, int sourceFormat, int destinationFormat);

  // Converts one picture. `bands` 0 takes the pool's thread count; 1 runs
  // the whole picture on the calling thread. Returns false (writing nothing)
  // when the scaler fails.
  bool convert(const std::uint8_t* source, int stride, std::uint8_t* const destination[4],
               const int destinationStride[4], int bands = 0);

private:
  struct Band {
    SwsContext* scaler = nullptr;
    int sourceY0 = 0; // first row converted, margin included
    int y0 = 0;       // the band's own rows [y0, y1)
    int y1 = 0;
    std::uint8_t* scratch[4] = {};
    int scratchStride[4] = {};
  };
  SwsContext* makeScaler(int height) const;
  bool makeBands(int count);
  void freeBands();

  int width_ = 0;
  int height_ = 0;
  int sourceFormat_ = -1;
  int destinationFormat_ = -1;
  SwsContext* whole_ = nullptr;
  std::vector<Band> bands_;
};

} // namespace tarn::media::detail
