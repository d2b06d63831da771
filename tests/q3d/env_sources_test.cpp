/*
 * Checks how Environment settings become a cache key, a picture and a built EnvIBL, and how
 * picture files are read into an EnvLevel. The fixture's tests work on small files in a temporary
 * folder and look at level 0 to tell which picture was used; a source that cannot be read must
 * give the procedural studio. The cache and the assets directory are global state, so the fixture
 * resets both around each of its tests. The last test checks the studio's own pixels.
 */
#include "q3d/env_sources.h"
#include "q3d/file_bytes.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <tinyexr.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace tarn::q3d {
namespace env_sources_test {
namespace {

namespace fs = std::filesystem;

// Writes a w × h EXR of RGB floats; empty text on success.
std::string writeExr(const std::string& path, int w, int h, const std::vector<float>& rgb) {
  const char* error = nullptr;
  // Three channels per pixel; the 0 after them asks for 32-bit floats instead of halves.
  if (SaveEXR(rgb.data(), w, h, 3, 0, path.c_str(), &error) == TINYEXR_SUCCESS) return {};
  // Copied before the message is freed. The fallback text matters too, since an empty string would
  // read as success.
  std::string text = error ? error : "SaveEXR failed";
  if (error) FreeEXRErrorMessage(error);
  return text;
}

std::vector<float> constantRgb(int w, int h, float r, float g, float b) {
  std::vector<float> rgb;
  for (int i = 0; i < w * h; ++i)
    rgb.insert(rgb.end(), {r, g, b});
  return rgb;
}

// The first level of a built environment is its picture when that is at
// most 2048 wide, so it shows which picture was used.
bool isProcedural(const EnvIBL& ibl) {
  // Built once and kept for all calls. The pixels can be compared exactly because the studio is
  // 512 wide, below the 2048 limit, and so reaches level 0 unscaled.
  static const EnvLevel studio = proceduralEnvironment();
  return !ibl.levels.empty() && ibl.levels[0].width == studio.width &&
         ibl.levels[0].pixels == studio.pixels;
}

class Q3dEnvSources : public ::testing::Test {
protected:
  void SetUp() override {
    clearEnvironmentCache();
    // The closing slash is needed, since the tests append file and folder names directly.
    assets_ = dir_.str() + "/assets/";
    fs::create_directories(assets_ + "hdri");
    setAssetsDirectory(assets_);
  }
  // Entries and a directory that refer to this test's temporary folder must not reach the next
  // test.
  void TearDown() override {
    clearEnvironmentCache();
    setAssetsDirectory("");
  }

  tarn::testing::TempDir dir_;
  std::string assets_;
};

TEST_F(Q3dEnvSources, NoneIsBlackAndShared) {
  Environment env;
  env.preset = 0;
  const auto a = resolveEnvironment(env);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->none);
  const vec3 d = normalize(vec3(0.2f, 0.4f, -1));
  EXPECT_EQ(a->irradiance(d, 0), vec3(0));
  EXPECT_EQ(a->specular(d, 0.3f, 0), vec3(0));
  EXPECT_EQ(a->radiance(d, 0, 0), vec3(0));
  // Comparing the pointers shows that the second call returns the same object instead of building
  // another black one.
  EXPECT_EQ(resolveEnvironment(env), a);
}

TEST_F(Q3dEnvSources, Keys) {
  struct Case {
    int preset;
    const char* name;
    const char* path;
    std::string key;
  };
  // Presets 0 and 1 have a name and a path filled in to show that neither enters the key. Preset 3
  // ignores the name, and the out-of-range -1 is keyed in the same way as 3.
  const Case cases[] = {
      {0, "x.exr", "/p.hdr", "none"},
      {1, "x.exr", "/p.hdr", "studio_proc"},
      {2, "Sunset 1.exr", "", "file:" + assets_ + "hdri/Sunset 1.exr"},
      {3, "x.exr", "/skies/p.hdr", "custom:/skies/p.hdr"},
      {3, "x.exr", "", "custom:"},
      {-1, "x.exr", "/q.exr", "custom:/q.exr"},
  };
  for (const Case& c : cases) {
    Environment env;
    env.preset = c.preset;
    env.hdrName = c.name;
    env.hdrPath = c.path;
    EXPECT_EQ(environmentKey(env), c.key) << c.preset;
  }
}

TEST_F(Q3dEnvSources, UnreadableSourcesGiveTheStudioCached) {
  Environment empty;
  empty.preset = 3;
  const auto a = resolveEnvironment(empty);
  EXPECT_TRUE(isProcedural(*a));
  EXPECT_EQ(resolveEnvironment(empty), a);

  // The order of steps is the point here: the fallback is cached under the missing file's key, so
  // writing the file changes nothing until the cache is cleared.
  Environment missing;
  missing.preset = 2;
  missing.hdrName = "Later.exr";
  const auto b = resolveEnvironment(missing);
  EXPECT_TRUE(isProcedural(*b));
  ASSERT_EQ(writeExr(assets_ + "hdri/Later.exr", 4, 2, constantRgb(4, 2, 1, 0, 0)), "");
  EXPECT_EQ(resolveEnvironment(missing), b) << "the cached studio stays until the entry goes";
  clearEnvironmentCache();
  const auto c = resolveEnvironment(missing);
  EXPECT_FALSE(isProcedural(*c));
  // The file is plain red, so 1 and 0 show that its own pixels were used.
  EXPECT_NEAR(c->levels[0].pixels[0].x, 1, 1e-6f);
  EXPECT_NEAR(c->levels[0].pixels[0].y, 0, 1e-6f);
}

TEST_F(Q3dEnvSources, PresetNamesStayInsideTheHdriFolder) {
  // A readable picture just above the hdri folder. The studio therefore means that the name was
  // refused, not that the file was absent; the last check reads the same file by path.
  ASSERT_EQ(writeExr(assets_ + "outside.exr", 2, 1, constantRgb(2, 1, 0, 5, 0)), "");
  for (const char* name : {"../outside.exr", "..", "", "sub/../../outside.exr"}) {
    Environment env;
    env.preset = 2;
    env.hdrName = name;
    EXPECT_TRUE(isProcedural(*resolveEnvironment(env))) << name;
  }
  Environment byPath; // a path the user picked is read as it is
  byPath.preset = 3;
  byPath.hdrPath = assets_ + "outside.exr";
  EXPECT_FALSE(isProcedural(*resolveEnvironment(byPath)));
}

TEST_F(Q3dEnvSources, AFifthSourceEmptiesTheCache) {
  std::vector<Environment> envs;
  for (int i = 0; i < 5; ++i) {
    Environment env;
    env.preset = 3;
    // None of these files can be read, but each path has its own key, so each gets its own cached
    // studio.
    env.hdrPath = "/nowhere/" + std::to_string(i) + ".hdr";
    envs.push_back(env);
  }
  // Holding the pointers also keeps the objects alive. Otherwise a rebuilt environment could land
  // at the address of a freed one, and the comparison of old and new would prove nothing.
  std::vector<std::shared_ptr<const EnvIBL>> first;
  for (int i = 0; i < 4; ++i)
    first.push_back(resolveEnvironment(envs[static_cast<std::size_t>(i)]));
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(resolveEnvironment(envs[static_cast<std::size_t>(i)]),
              first[static_cast<std::size_t>(i)]);
  // The cache holds four entries. The fifth source empties it and is then stored itself, so asking
  // for it again finds it while the first has to be rebuilt.
  const auto fifth = resolveEnvironment(envs[4]);
  EXPECT_EQ(resolveEnvironment(envs[4]), fifth);
  EXPECT_NE(resolveEnvironment(envs[0]), first[0]) << "the first was dropped and is built anew";
  EXPECT_NE(first[0]->levels.size(), 0u); // a holder keeps its copy
}

TEST_F(Q3dEnvSources, HdriList) {
  const std::string hdri = assets_ + "hdri/";
  // The content is no picture, so the list can only go by name: the last extension decides, in
  // either case, which leaves out sky.exr.bak.
  for (const char* name :
       {"c.exr", "B.exr", "a.hdr", "Sky.HDR", "sky.exr.bak", "notes.txt", "noext"})
    std::ofstream(hdri + name) << "x";
  // A folder with a picture's extension must not be listed. The expected order ignores case, with
  // B between a and c.
  fs::create_directories(hdri + "x.exr");
  EXPECT_EQ(hdriList(), (std::vector<std::string>{"a.hdr", "B.exr", "c.exr", "Sky.HDR"}));
  setAssetsDirectory(dir_.str() + "/elsewhere");
  EXPECT_TRUE(hdriList().empty());
}

TEST_F(Q3dEnvSources, AssetsFolderAndExtensions) {
  struct Case {
    const char* in;
    const char* stored;
  };
  // A slash is added only when the path is not empty and ends in neither kind of separator.
  for (const Case& c : {Case{"C:\\app\\assets", "C:\\app\\assets/"}, Case{"", ""},
                        Case{"/opt/tarn/assets/", "/opt/tarn/assets/"},
                        Case{"C:\\app\\assets\\", "C:\\app\\assets\\"}}) {
    setAssetsDirectory(c.in);
    EXPECT_EQ(assetsDirectory(), c.stored) << c.in;
  }
  struct Ext {
    const char* path;
    const char* ext;
  };
  // The extension runs from the last dot of the whole path, folders included, and is lower-cased.
  // A path without a dot gives nothing, and a trailing dot gives just the dot.
  for (const Ext& e : {Ext{"C:/my.dir/file", ".dir/file"}, Ext{"noext", ""}, Ext{"Sky.HDR", ".hdr"},
                       Ext{"a.b.EXR", ".exr"}, Ext{"trailing.", "."}})
    EXPECT_EQ(lowerExtension(e.path), e.ext) << e.path;
}

TEST_F(Q3dEnvSources, ExrValuesAreCleaned) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Negative values, NaN and minus infinity become 0, while ordinary values pass: (-1, nan, 2) is
  // read as (0, 0, 2).
  const std::vector<float> rgb = {-1, nan, 2, 0.5f, inf, -inf};
  const std::string path = dir_.file("odd.exr");
  ASSERT_EQ(writeExr(path, 2, 1, rgb), "");
  EnvLevel level;
  ASSERT_TRUE(loadEnvImage(path, level));
  ASSERT_EQ(level.width, 2);
  ASSERT_EQ(level.height, 1);
  EXPECT_EQ(level.pixels[0], vec3(0, 0, 2));
  EXPECT_EQ(level.pixels[1].x, 0.5f);
  EXPECT_EQ(level.pixels[1].y, 65504.0f); // infinity becomes the brightest finite value
  EXPECT_EQ(level.pixels[1].z, 0.0f);
}

TEST_F(Q3dEnvSources, ReadsRadianceAndOrdinaryPictures) {
  // A Radiance file whose name shouts its extension.
  const std::vector<float> hdr = {4, 2, 1, 0.25f, 0.5f, 1};
  const std::string hdrPath = dir_.file("Sky.HDR");
  ASSERT_NE(stbi_write_hdr(hdrPath.c_str(), 2, 1, 3, hdr.data()), 0);
  EnvLevel level;
  ASSERT_TRUE(loadEnvImage(hdrPath, level));
  ASSERT_EQ(level.width, 2);
  // Radiance pixels keep 8 bits per channel with a shared exponent. Steps are 8 / 256, about 0.03,
  // in the first pixel and 2 / 256 in the second, hence the two tolerances.
  EXPECT_NEAR(level.pixels[0].x, 4, 0.05f);
  EXPECT_NEAR(level.pixels[1].y, 0.5f, 0.01f);
  // A PNG is light too, decoded with a 2.2 power.
  const std::vector<std::uint8_t> grey(3 * 3, 128);
  const std::string pngPath = dir_.file("grey.png");
  ASSERT_NE(stbi_write_png(pngPath.c_str(), 3, 1, 3, grey.data(), 9), 0);
  ASSERT_TRUE(loadEnvImage(pngPath, level));
  EXPECT_EQ(level.width, 3);
  // 128 / 255 is about 0.502, and its 2.2 power about 0.22.
  EXPECT_NEAR(level.pixels[2].x, std::pow(128 / 255.0f, 2.2f), 1e-6f);

  // Failures leave the level as it was.
  const EnvLevel before = level;
  std::ofstream(dir_.file("junk.exr")) << "not an image at all";
  // This one has a valid signature but a bad format and a huge height, so it gets further into a
  // reader than plain text would.
  std::ofstream(dir_.file("junk.hdr")) << "#?RADIANCE\nFORMAT=bad\n\n-Y 99999999 +X 1\n";
  std::ofstream(dir_.file("empty.exr"));
  // The last entry is the temporary folder itself, a path that exists but is no file.
  for (const std::string& path : {dir_.file("junk.exr"), dir_.file("junk.hdr"),
                                  dir_.file("empty.exr"), dir_.file("missing.exr"), dir_.str()}) {
    EXPECT_FALSE(loadEnvImage(path, level)) << path;
    EXPECT_EQ(level.pixels, before.pixels) << path;
  }
}

TEST(Q3dProceduralEnvironment, GradientAndLights) {
  const EnvLevel studio = proceduralEnvironment();
  ASSERT_EQ(studio.width, 512);
  ASSERT_EQ(studio.height, 256);
  for (const vec3& p : studio.pixels) {
    ASSERT_GE(p.x, 0.0f);
    ASSERT_GE(p.y, 0.0f);
    ASSERT_GE(p.z, 0.0f);
  }
  // Rows are stored from the top, 512 pixels each.
  auto at = [&](int x, int y) { return studio.pixels[static_cast<std::size_t>(y) * 512 + x]; };
  // Light 1 (7 × (1, 0.98, 0.94)) at u 0.3889, v 0.25, on the sky's gradient.
  const int lx = static_cast<int>(0.3889f * 512), ly = static_cast<int>(0.25f * 256);
  // Height above the horizon, taken at the pixel's centre. Row 64 gives 0.5 - 64.5 / 256, about
  // 0.248, so red is 0.2 + 0.174 + 7, about 7.374.
  const float t = 0.5f - (ly + 0.5f) / 256;
  EXPECT_NEAR(at(lx, ly).x, 0.2f + 0.7f * t + 7.0f, 1e-4f);
  EXPECT_NEAR(at(lx, ly).z, 0.23f + 0.7f * t + 7.0f * 0.94f, 1e-4f);
  // The very top row is the light sky, the bottom row the dark floor, away from lights.
  EXPECT_NEAR(at(256, 0).x, 0.2f + 0.7f * (0.5f - 0.5f / 256), 1e-5f);
  // The floor brightens from the bottom edge upwards; half a pixel above it adds only about 0.0006
  // to 0.05.
  EXPECT_NEAR(at(300, 255).x, 0.05f + 0.3f * (0.5f / 256), 1e-5f);
  // Light 3 sits behind (+Z, u 0 or 1) above the horizon.
  EXPECT_GT(at(2, static_cast<int>((90 - 38) / 180.0f * 256)).x, 4.0f);
}

} // namespace
} // namespace env_sources_test
} // namespace tarn::q3d
