#include "q3d/raster_switches.h"

#include <cstdio>
#include <cstdlib>

namespace tarn::q3d {
namespace {

// "%d,%d": a malformed pair keeps −1, or sets only the first number when
// only that one parses.
void readPair(const char* text, std::int32_t& x, std::int32_t& y) {
  x = -1;
  y = -1;
  if (!text) return;
  int a = -1, b = -1;
  const int got = std::sscanf(text, "%d,%d", &a, &b);
  if (got >= 1) x = a;
  if (got >= 2) y = b;
}

const RasterSwitches startupSwitches =
    readRasterSwitches([](const char* name) -> const char* { return std::getenv(name); });

} // namespace

RasterSwitches readRasterSwitches(const EnvLookup& lookup) {
  RasterSwitches s;
  auto present = [&](const char* name) { return lookup(name) != nullptr; };
  s.boxFilter = present("Q3D_DEBUG_BOX");
  s.noEnvironment = present("Q3D_DEBUG_NOENV");
  s.noDofFill = present("Q3D_DOF_NOFILL");
  s.noShadow = present("Q3D_DEBUG_NOSHADOW");
  s.noShare = present("Q3D_DEBUG_NOSHARE");
  s.noSpecAa = present("Q3D_DEBUG_NOSPECAA");
  s.showNormals = present("Q3D_DEBUG_NORMALS");
  s.flatNormals = present("Q3D_DEBUG_FLAT");
  readPair(lookup("Q3D_DEBUG_PIXEL"), s.pixelX, s.pixelY);
  readPair(lookup("Q3D_DEBUG_SAMPLE"), s.sampleX, s.sampleY);
  // atof: text that is not a number counts 0.
  if (const char* bias = lookup("Q3D_LOD_BIAS")) s.lodBias = static_cast<float>(std::atof(bias));
  return s;
}

const RasterSwitches& rasterSwitches() {
  return startupSwitches;
}

} // namespace tarn::q3d
