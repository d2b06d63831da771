#pragma once
// One frame's job for the GPU rasterizer: a parameter block and flat arrays
// of 32-bit words that the scene kernels read directly, laid end to end as
// one packed scene with a table of where each array starts. The index names
// below (P_ parameters, O_ arrays, M_ and MI_ material entries) are the
// kernels' own, so the layouts bind the GPU side too.
//
// Other names for these: `FadePass` the packed GpuPass, `bloomStrengths`
// the bloom gains.
#include "q3d/shadow_map.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::q3d {

// Parameter block entries (all stored as floats).
inline constexpr int P_SW = 0, P_SH = 1, P_SS = 2, P_TILE = 3, P_TILESX = 4;
inline constexpr int P_CAMX = 5, P_CAMY = 6, P_CAMZ = 7;
inline constexpr int P_ENVROT = 8, P_ENVINT = 9, P_OPACITY = 10;
inline constexpr int P_EXPOSURE = 11, P_TONEMAP = 12, P_ENCODING = 13;
inline constexpr int P_NLIGHTS = 14, P_NENVLV = 15, P_ENVBLACK = 16;
inline constexpr int P_W = 17, P_H = 18, P_SPECCLAMP = 19, P_FILTER = 20;
inline constexpr int P_ROW0 = 21, P_ROWS = 22, P_PY0 = 23, P_BANDPIX = 24;
inline constexpr int P_DOF = 25, P_FOCUS = 26, P_AMOUNT = 27, P_MAXR = 28;
inline constexpr int P_DTILESX = 29, P_DOFMODE = 30, P_TRANS = 31;
inline constexpr int P_BGMODE = 32, P_BGCOL = 33, P_BGBLUR = 36, P_BGINT = 37;
inline constexpr int P_BGLEVEL = 38, P_INVVP = 40, P_BLOOM = 56;
inline constexpr int kParamCount = 64;

// Arrays of the packed scene, in packing order.
inline constexpr int O_TRIF = 0, O_TRII = 1, O_PLANE = 2, O_BINOFF = 3, O_BINLIST = 4;
inline constexpr int O_MATF = 5, O_MATI = 6, O_TEXLV = 7, O_TEXINFO = 8;
inline constexpr int O_VPOS = 9, O_VNRM = 10, O_VUV = 11, O_LIGHTS = 12, O_SHINFO = 13;
inline constexpr int O_ENVLV = 14, O_ENVSH = 15, O_BRDF = 16, O_INFO = 17, O_REGIONS = 18;
inline constexpr int O_REGIONG = 19;
inline constexpr int kArrayCount = 20;

// Material floats.
inline constexpr int M_BASE = 0, M_OPACITY = 3, M_ROUGH = 4, M_METAL = 5, M_SPEC = 6;
inline constexpr int M_EMIS = 7, M_EMISSTR = 10, M_NRMSCALE = 11, M_OCCSTR = 12;
inline constexpr int M_CUTOFF = 13, M_UVASPECT = 14, M_UVMIN = 15, M_UVMAX = 17;
inline constexpr int M_UVSCALE = 19, M_UVROT = 20, M_UVOFFX = 21, M_UVOFFY = 22;
inline constexpr int M_PC = 23, M_PU = 26, M_PV = 29, M_EU = 32, M_EV = 33;
inline constexpr int M_IOR = 34, M_GLOW = 36, M_BASEXF = 37, M_COVER = 41;
inline constexpr int M_MATTEXF = 42, M_MATTEOUT = 54;
// Material ints.
inline constexpr int MI_BASE = 0, MI_MR = 1, MI_NRM = 2, MI_OCC = 3, MI_EMI = 4;
inline constexpr int MI_ROUGHT = 5, MI_METALT = 6, MI_ALPHAMODE = 7, MI_TWOSIDED = 8;
inline constexpr int MI_FITCOVER = 9, MI_PLANAR = 10, MI_UVFLIP = 11, MI_CLAMPTEX = 12;
inline constexpr int MI_FADE = 13, MI_BLEND = 14, MI_OBJECT = 15, MI_GROUP = 16;
inline constexpr int MI_BLOOMGROUP = 17, MI_EMITTER = 18, MI_MATTE = 19;

// Words per element of each record.
inline constexpr int kTriFloats = 24, kTriInts = 8, kPlaneFloats = 3;
inline constexpr int kMatFloats = 64, kMatInts = 20, kLightFloats = 24, kShadowFloats = 28;
inline constexpr int kBrdfWords = 2048;
inline constexpr int kShadowCasterFloats = 10, kShadowCasterInts = 6;

struct RasterWork {
  // One pass of fading objects.
  struct FadePass {
    std::vector<std::int32_t> binOff;
    std::vector<std::int32_t> binList;
    std::int32_t rowFirst = 0, rowLast = -1; // last < first: draws nothing
    std::vector<float> regions;              // x0, y0, x1, y1 in samples
    std::vector<std::int32_t> regionGroups;
  };
  // A texture that lives in the GPU card store.
  struct CardUse {
    std::int32_t texture = 0;
    std::uint64_t card = 0;
  };
  // One distinct shadow map of the frame.
  struct ShadowJob {
    std::uint64_t key = 0;
    std::int32_t offset = 0; // first word in the shadow depth buffer
    std::int32_t size = 0;
    std::int32_t fx0 = 0, fy0 = 0, fw = 0, fh = 0;
    std::int32_t tilesX = 0; // 64-texel tiles across
    bool hasFade = false;
    // A map drawn on the processor: its arrays (the map stays alive with
    // the record); all null when the GPU draws it from the casters below.
    std::shared_ptr<const ShadowMap> map;
    // A map to be drawn: the planned map itself, which the drawing fills so
    // the frame's shading finds it drawn.
    std::shared_ptr<ShadowMap> planned;
    const float* depth = nullptr;
    const float* fadeDepth = nullptr;
    const float* fadeAmount = nullptr;
    std::vector<float> triF;        // 10 per caster
    std::vector<std::int32_t> triI; // 6 per caster
    std::vector<std::int32_t> binOff;
    std::vector<std::int32_t> binList;
  };

  std::array<float, kParamCount> p{};
  std::int32_t width = 0, height = 0;
  std::int32_t sampleWidth = 0, sampleHeight = 0;
  std::int32_t ss = 1;
  std::int32_t filterMargin = 0; // ss, or 2 ss with the Blackman-Harris filter
  std::int32_t bandRows = 0;     // output rows the GPU works on at once

  std::vector<float> triF;
  std::vector<float> plane;
  std::vector<float> matF;
  std::vector<float> vPos;
  std::vector<float> vNrm;
  std::vector<float> vUv;
  std::vector<float> lights;
  std::vector<float> shInfo;
  std::vector<float> envSh;
  // A float array the packing leaves empty: it holds the record's place for
  // readers of its layout and never reaches the packed scene.
  std::vector<float> unusedF;

  std::vector<std::int32_t> triI;
  std::vector<std::int32_t> binOff;
  std::vector<std::int32_t> binList;
  std::vector<std::int32_t> matI;
  std::vector<std::int32_t> texLevels;
  std::vector<std::int32_t> texInfo;
  std::vector<std::int32_t> envLevels;

  // The drawing thread's packed stores; equal hashes mean equal contents.
  const std::vector<std::uint32_t>* texels = nullptr;
  std::uint64_t textureHash = 0;
  const std::vector<float>* envTexels = nullptr; // four floats a texel
  std::uint64_t envHash = 0;
  const float* brdf = nullptr; // kBrdfWords floats

  std::vector<FadePass> passes;
  std::vector<CardUse> cards;
  bool dof = false;
  std::vector<ShadowJob> shadowJobs;
  std::vector<float> bloomRadii;
  std::vector<float> bloomStrengths;
  // Two words kept zero for the record's layout.
  std::uint64_t reserved[2] = {0, 0};
  std::int64_t shadowDepthSize = 0; // words of all shadow maps end to end

  // The frame and raster triangles the arrays were packed from. A device
  // that runs its kernels on the processor shades through them, with the
  // processor road's own shading, instead of unpacking every record again.
  const Frame* frame = nullptr;
  const std::vector<RTri>* rasterTris = nullptr;
};

// One region of a pass: a fading object's sample rectangle widened by the
// pass margin, and the object's key.
struct PassRegion {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int32_t object = -1;
};

// One pass of fading objects as the render call plans it: pass 0 holds the
// solid triangles, every later pass objects whose rectangles stay apart.
struct GpuPass {
  std::vector<std::uint32_t> tris; // raster triangle numbers
  float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
  std::int32_t rowFirst = 0, rowLast = -1; // output rows it touches
  std::vector<PassRegion> regions;
};

// The uniform block of the scene kernels: the parameters, then the first
// word of each packed array.
struct RasterUniform {
  float p[kParamCount];
  std::uint32_t o[kArrayCount];
};
static_assert(sizeof(RasterUniform) == 336, "the kernels read 336 bytes");

// The packed scene: every array of the work in O_ order (an empty array
// takes one zero word), each fade pass's tile offsets and bin list after the
// BRDF table, then the passes' info, regions and region groups.
struct PackedScene {
  std::vector<std::uint32_t> words;
  RasterUniform uniform{};
  // Where each fade pass's tile offsets and bin list start.
  std::vector<std::uint32_t> passBinOff;
  std::vector<std::uint32_t> passBinList;
  // Rows × width of the passes that draw something: the pass picture's size.
  std::int64_t passPixels = 0;
};

// Appends `count` words (one zero word when there are none) and, for an
// array of the offset table (0 to kArrayCount - 1), records where it
// starts there; returns the start.
std::uint32_t appendArray(PackedScene& packed, int index, const void* words, std::size_t count);

PackedScene packScene(const RasterWork& work);

} // namespace tarn::q3d
