#pragma once
// The Glow's passes as its encoder (glow.cpp) sees them: the blocks it
// fills for each kernel, the kernels' labels and texts, and the few sums
// both sides take. The kernels themselves are in glow_kernels.cpp and
// glow_steps.cpp.
#include <cstdint>
#include <vector>

namespace tarn::effects::glow {

// The settings every pass reads.
struct Params {
  std::int32_t W = 0, H = 0;
  std::int32_t glowType = 0, samples = 8;
  std::int32_t colorEnable = 0, glowBehind = 0, threshSrc = 1, maskOn = 0;
  std::int32_t shadowOn = 0, deband = 0, debandMode = 0;
  std::int32_t linearIn = 0; // 1: the layer is read linear and shown row by row as it is read
  float gain = 1, gamInv = 1, threshold = 0, soft = 1;
  float colR = 1, colG = 0, colB = 0, rMax = 1;
  float shadowStr = 2, debandAmp = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(Params) == 96);

struct Pass {
  float R = 0;
  std::int32_t sr = 0;
  std::int32_t horizontal = 1;
  std::int32_t mode = 0;
  float w[4] = {0, 0, 0, 0};
};
static_assert(sizeof(Pass) == 32);

constexpr const char* kHeader = "// glow header 1: Params, Pass, bilin4v, clamped loads, max3\n";
constexpr const char* kExtractText =
    "// glow-extract 2: thresholded emission or silhouette, of display rows or shown linear rows";
constexpr const char* kExtractDownText =
    "// glow-extract-down 3: the emission's 2x2 averages, made from the layer's rows, noting "
    "each row's lit span and each level row's";
constexpr const char* kBlurText = "// glow-blur 1: Gaussian minus pedestal";
constexpr const char* kDownText =
    "// glow-down 2: average of each 2x2 block, noting each row's lit "
    "span";
constexpr const char* kBlurDownText = "// glow-blur-down 3: Gaussian minus pedestal down strips "
                                      "of sixteen rows, or screened onto a halo or onto zero";
constexpr const char* kBlurBothText =
    "// glow-blur-both 3: Gaussian minus pedestal across and down in one pass, an invocation "
    "per strip and band of rows, screened onto a halo or onto zero, over the lit spans noted "
    "with the picture's rows";
constexpr const char* kCombineText =
    "// glow-combine 2: screen or add, with box-centred upsampling, onto a sum or onto zero";
constexpr const char* kCompText =
    "// glow-comp 3: the last level folded in, gamma, tint, screen or behind, shadow, gate, "
    "linear in or out";
constexpr const char* kCompBlurText =
    "// glow-comp-blur 5: narrow glows of an emission texture or of the emission made row by "
    "row, blurred band by band, screened in turn and composited as glow-comp, over the lit "
    "spans noted before";
constexpr const char* kDebandText = "// glow-deband 1: static triangular dither under the gate";
constexpr const char* kStepRowsText = "// glow-blur-step-rows 1: exact sums at every step-th texel";
constexpr const char* kJoinedRowsText =
    "// glow-blur-step-rows-joined 1: exact sums at every step-th texel for several glows, a row "
    "an invocation";
constexpr const char* kStepColumnsText = "// glow-blur-step-columns 1: exact sums down the samples";
constexpr const char* kStepAcrossText =
    "// glow-blur-step-across 1: Catmull-Rom across the samples' rows";
constexpr const char* kStepFillText = "// glow-blur-step-fill 2: Catmull-Rom down the rows across";
constexpr const char* kStepScreenText =
    "// glow-blur-step-screen 4: the fills of several glows screened onto a halo (or zero) in turn";

// A row's span from its first to its last texel with a bit set (a first
// of -1: not noted).
struct Lit {
  std::int32_t first = 0, last = 0;
};
static_assert(sizeof(Lit) == 8);

// The texels a pass makes, ends exclusive: what later passes read of its
// output. The rest is left as it was.
struct Region {
  std::int32_t x0 = 0, y0 = 0, x1 = INT32_MAX, y1 = INT32_MAX;
};
static_assert(sizeof(Region) == 16);

// The column blur's strips: 256 texels wide, sixteen rows.
constexpr int kDownStrip = 256, kDownRows = 16;

// A narrow blur across and down in one pass ("glow-blur-both"), by strips
// and bands of `band` rows, screened onto a halo sum (mode 1) or onto zero
// (mode 2).
struct BothBlock {
  float R = 0;
  std::int32_t sr = 0;
  std::int32_t mode = 0;
  std::int32_t band = 1;
};
static_assert(sizeof(BothBlock) == 16);

// How the composite reads its halo and where it writes.
struct CompBlock {
  std::int32_t fold = 0;        // 1: the level below (binding 7) is screened onto the halo first
  std::int32_t haloZero = 0;    // 1: the full-size halo is still zero and is not read
  std::int32_t linear = 0;      // 1: written converted back to linear premultiplied
  std::int32_t keepOutside = 0; // 1: the texels outside the region are left as they were
};
static_assert(sizeof(CompBlock) == 16);

// The narrow glows the composite blurs itself, screened in turn onto zero.
constexpr int kMaxInline = 16;
struct InlineBlock {
  std::int32_t count = 0;
  std::int32_t band = 1;
  std::int32_t made = 0; // 1: the emission is made from the layer, binding 8 the mask
  std::int32_t pad = 0;  // binding 10 holds the layer rows' noted lit spans
  BothBlock glow[kMaxInline] = {};
};
static_assert(sizeof(InlineBlock) == 272);

// Wide blurs are smooth at the scale of their sigma (R / 4.08): they are
// computed exactly at every step-th texel along both axes and filled in
// between with a cubic, which keeps them within a thousandth of the direct
// sums at a fraction of the cost.
struct StepBlock {
  float R = 0;
  std::int32_t sr = 0;
  std::int32_t step = 1;
  std::int32_t extent = 0; // the full-size width (horizontal) or height (vertical)
};
static_assert(sizeof(StepBlock) == 16);

// The wide glows whose row samples one pass makes, each into its own
// texture (bindings 2 …).
constexpr int kMaxJoined = 16;
struct JoinedBlock {
  std::int32_t count = 0;
  std::int32_t pad[3] = {0, 0, 0};
  float R[kMaxJoined] = {};
  std::int32_t sr[kMaxJoined] = {};
  std::int32_t step[kMaxJoined] = {};
};
static_assert(sizeof(JoinedBlock) == 208);

// The wide glows waiting to be screened onto a halo, at most one per glow.
constexpr int kMaxScreened = 16;
struct ScreenBlock {
  std::int32_t count = 0;
  std::int32_t pad[3] = {0, 0, 0}; // pad[0] 1: the halo is still zero and is not read
  std::int32_t step[kMaxScreened] = {};
};
static_assert(sizeof(ScreenBlock) == 80);

// Registers the Glow's kernels, once.
void registerGlow();

// The weights of one blur, cached per thread for the last radius.
const std::vector<float>& blurWeights(float R, int sr, float& total);

// Largest power of two p with 2p ≤ sigma, within 1 … `largest`; 1 below a
// sigma of 8, where summing every texel costs little more.
int stepFor(double R, int largest);

// The strip width of a pass over a picture of width × height in bands of
// `band` rows: 256 texels, or narrower on a small picture, so that the pass
// still holds calls enough for every thread.
int stripFor(int width, int height, int band);

// Between the kernel files: the stepped blurs' kernels (glow_steps.cpp),
// registered by registerGlow, and the sums they share with the others.
void registerStepKernels();
// A blur's weights divided by their total (all zero when the total is not
// above 1e-8), cached per thread for the last radius.
const std::vector<float>& normalisedWeights(float R, int sr);
// A row of n zero floats, for sums known to be zero that were never written.
const float* zeroFloats(int n);

} // namespace tarn::effects::glow
