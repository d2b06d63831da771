#pragma once
// The writers' conversion from straight RGBA to the encoder's planar YUV at
// the same size: BT.709, limited range, bicubic with full chroma and accurate
// rounding. Large pictures are converted in horizontal bands spread over the
// process-wide pool. Every band has a scaler of its own set up for the whole
// picture and asks it for its own output rows only, reading whatever source
// rows their filters reach: the bytes are the same whatever the band count,
// no row is converted twice and nothing is copied afterwards.
#include <cstdint>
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
  // the whole picture on the calling thread. Returns false when the scaler
  // fails.
  bool convert(const std::uint8_t* source, int stride, std::uint8_t* const destination[4],
               const int destinationStride[4], int bands = 0);

private:
  struct Band {
    SwsContext* scaler = nullptr;
    int y0 = 0; // the band's output rows [y0, y1)
    int y1 = 0;
  };
  // Where the scaler writes an output slice that does not start at the top.
  enum class Placement {
    Unknown,
    Exact,      // at its own rows in every plane
    ChromaRows, // every plane moved down by the slice's first chroma row
    Unusable,   // neither: bands are not used
  };
  SwsContext* makeScaler(int height) const;
  static void freeScalers(std::vector<Band>& bands);
  bool makeBands(int count);
  Placement findPlacement() const;
  bool convertBands(const std::vector<Band>& bands, int height, const std::uint8_t* source,
                    int stride, std::uint8_t* const destination[4], const int destinationStride[4],
                    Placement placement, bool parallel) const;

  int width_ = 0;
  int height_ = 0;
  int sourceFormat_ = -1;
  int destinationFormat_ = -1;
  int chromaShift_ = 0; // rows of the picture to a row of its chroma, as a shift
  Placement placement_ = Placement::Unknown;
  SwsContext* whole_ = nullptr;
  std::vector<Band> bands_;
  int bandsAskedFor_ = 0; // the count bands_ was last built for, built or not
};

} // namespace tarn::media::detail
