#pragma once
// The processor rasterizer's diagnostic switches, taken from the environment
// once when the program starts so the hot loops test plain values. A
// variable that is present counts as on whatever its value; a pixel or
// sample pair of −1 matches nothing.
#include <cstdint>
#include <functional>
#include <string>

namespace tarn::q3d {

struct RasterSwitches {
  bool boxFilter = false;                  // Q3D_DEBUG_BOX
  bool noEnvironment = false;              // Q3D_DEBUG_NOENV
  bool noDofFill = false;                  // Q3D_DOF_NOFILL
  bool noShadow = false;                   // Q3D_DEBUG_NOSHADOW
  bool noShare = false;                    // Q3D_DEBUG_NOSHARE
  bool noSpecAa = false;                   // Q3D_DEBUG_NOSPECAA
  bool showNormals = false;                // Q3D_DEBUG_NORMALS
  bool flatNormals = false;                // Q3D_DEBUG_FLAT
  std::int32_t pixelX = -1, pixelY = -1;   // Q3D_DEBUG_PIXEL
  std::int32_t sampleX = -1, sampleY = -1; // Q3D_DEBUG_SAMPLE
  float lodBias = 0;                       // Q3D_LOD_BIAS
};

// Looks a variable up: null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The switches as `lookup` gives them.
RasterSwitches readRasterSwitches(const EnvLookup& lookup);

// The process's switches, read from the environment before main.
const RasterSwitches& rasterSwitches();

} // namespace tarn::q3d
