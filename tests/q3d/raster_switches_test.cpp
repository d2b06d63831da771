/*
 * Checks how debug switches are read from environment variables. readRasterSwitches takes the
 * lookup as a function, so the tests feed it a map and never touch the real environment. On/off
 * switches react to presence alone, while number settings fall back to their defaults when the
 * text does not parse.
 */
#include "q3d/raster_switches.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarn::q3d {
namespace raster_switches_test {
namespace {

RasterSwitches readFrom(const std::map<std::string, std::string>& env) {
  // Returns null for a missing name, which keeps unset apart from set but empty. The returned
  // pointers reach into env, which outlives the call.
  return readRasterSwitches([&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(RasterSwitches, UnsetEnvironmentLeavesEverythingOff) {
  const RasterSwitches s = readFrom({});
  EXPECT_FALSE(s.boxFilter || s.noEnvironment || s.noDofFill || s.noShadow || s.noShare ||
               s.noSpecAa || s.showNormals || s.flatNormals);
  EXPECT_EQ(s.pixelX, -1);
  EXPECT_EQ(s.pixelY, -1);
  EXPECT_EQ(s.sampleX, -1);
  EXPECT_EQ(s.sampleY, -1);
  EXPECT_EQ(s.lodBias, 0.0f);
}

TEST(RasterSwitches, PresenceCountsNotValue) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop set each variable and then inspect the whole set of flags.
    bool RasterSwitches::*field;
  };
  const Case cases[] = {
      {"Q3D_DEBUG_BOX", &RasterSwitches::boxFilter},
      {"Q3D_DEBUG_NOENV", &RasterSwitches::noEnvironment},
      {"Q3D_DOF_NOFILL", &RasterSwitches::noDofFill},
      {"Q3D_DEBUG_NOSHADOW", &RasterSwitches::noShadow},
      {"Q3D_DEBUG_NOSHARE", &RasterSwitches::noShare},
      {"Q3D_DEBUG_NOSPECAA", &RasterSwitches::noSpecAa},
      {"Q3D_DEBUG_NORMALS", &RasterSwitches::showNormals},
      {"Q3D_DEBUG_FLAT", &RasterSwitches::flatNormals},
  };
  for (const Case& c : cases) {
    // Even "0", "no" and the empty string turn a switch on.
    for (const char* value : {"0", "", "1", "no"}) {
      const RasterSwitches s = readFrom({{c.name, value}});
      EXPECT_TRUE(s.*c.field) << c.name << "=" << value;
      // Only that one switch.
      int on = 0;
      for (const Case& other : cases)
        on += (s.*other.field) ? 1 : 0;
      EXPECT_EQ(on, 1) << c.name;
    }
  }
}

TEST(RasterSwitches, PairsAndBias) {
  struct Case {
    const char* pixel;
    int x, y;
  };
  // Each half is parsed separately: "7,x" keeps the 7 and leaves y at -1. Negative numbers are
  // accepted, so an explicit -1 looks the same as unset.
  const Case pairs[] = {{"10,20", 10, 20}, {"7", 7, -1}, {"7,x", 7, -1},
                        {"abc", -1, -1},   {"", -1, -1}, {"-3,4", -3, 4}};
  for (const Case& c : pairs) {
    const RasterSwitches s =
        readFrom({{"Q3D_DEBUG_PIXEL", c.pixel}, {"Q3D_DEBUG_SAMPLE", c.pixel}});
    EXPECT_EQ(s.pixelX, c.x) << c.pixel;
    EXPECT_EQ(s.pixelY, c.y) << c.pixel;
    EXPECT_EQ(s.sampleX, c.x) << c.pixel;
    EXPECT_EQ(s.sampleY, c.y) << c.pixel;
  }
  struct Bias {
    const char* text;
    float value;
  };
  // Text that is not a number gives a bias of 0, the same as an unset variable.
  for (const Bias& b :
       {Bias{"1", 1.0f}, Bias{"-0.5", -0.5f}, Bias{"blurry", 0.0f}, Bias{"", 0.0f}}) {
    EXPECT_EQ(readFrom({{"Q3D_LOD_BIAS", b.text}}).lodBias, b.value) << b.text;
  }
}

} // namespace
} // namespace raster_switches_test
} // namespace tarn::q3d
