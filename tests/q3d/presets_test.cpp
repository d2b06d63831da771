/*
 * Checks how texture files found in folders, single files and zip packs become presets and
 * materials. File names alone decide which map a file is, so most files hold a dummy byte. The
 * fixture points the process-wide asset and cache folders into a temporary folder before each test
 * and resets them afterwards. Packs are written with minizip, sometimes given altered size fields,
 * then unpacked into a flat cache folder that is read like an ordinary one.
 */
#include "q3d/presets.h"

#include "q3d/env_sources.h"
#include "q3d/material_packs.h"

#include "temp_folder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarn::q3d {
namespace presets_test {
namespace {

namespace fs = std::filesystem;

void touch(const std::string& path, const std::string& body = "x") {
  // An ofstream does not create missing folders; without this step the write would fail silently
  // and the test would see no file.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << body;
}

std::string readText(const std::string& path) {
  // Binary mode keeps zip bytes unchanged. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct ZipEntry {
  std::string name;
  std::string body;
};

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, so
// the calling test carries on. An existing file at the path is overwritten, which one test uses to
// replace a pack.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    // Folder entries such as "textures/" have no body; they are opened and closed without a write.
    if (!e.body.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zf, e.body.data(), static_cast<unsigned>(e.body.size())),
                ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// Rewrites the uncompressed size that the central directory declares for
// the entry named `name`.
void declareSize(const std::string& path, const std::string& name, std::uint32_t size) {
  std::string bytes = readText(path);
  // Tries each byte offset as the start of a central directory header, whose fixed part is 46
  // bytes long. The bound keeps the reads of the length and size fields inside the string.
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    // Local file headers begin with PK\x03\x04, so they do not match and keep the true size.
    if (bytes.compare(at, 4, "PK\x01\x02") != 0) continue;
    // The name length is a little-endian 16-bit field at offset 28. The casts to uint8_t prevent
    // sign extension of bytes above 127.
    const std::size_t length =
        std::size_t(std::uint8_t(bytes[at + 28])) | std::size_t(std::uint8_t(bytes[at + 29])) << 8;
    if (bytes.compare(at + 46, length, name) != 0) continue;
    // The uncompressed size sits at offset 24, lowest byte first: 300 MiB is 0x12C00000 and is
    // written as 00 00 C0 12.
    for (int k = 0; k < 4; ++k)
      bytes[at + 24 + std::size_t(k)] = static_cast<char>(size >> (8 * k));
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

class Q3dPresets : public ::testing::Test {
protected:
  // Must stay declared before assets and cache, whose initialisers call it; members are
  // initialised in declaration order.
  tarn::testing::TempDir tmp;
  // The trailing slash matters because the tests build paths by plain concatenation.
  std::string assets = tmp.file("assets") + "/";
  std::string cache = tmp.file("cache") + "/";
  void SetUp() override {
    setAssetsDirectory(assets);
    setPresetCacheDirectory(cache);
  }
  // The two directories are global state that outlives the fixture, so they are reset before the
  // temporary folder goes away.
  void TearDown() override {
    setAssetsDirectory("");
    setPresetCacheDirectory("");
  }
  // Sorted because directory iteration has no defined order. The iterator throws if the cache
  // folder does not exist yet, so call this only after a pack was unpacked.
  std::vector<std::string> cacheFolders() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Q3dPresets, ReadsFoldersFilesAndSets) {
  const std::string oak = assets + "materials/oak/";
  // Both normal map conventions are present and the OpenGL one must win. The .exr is not an
  // accepted picture type, so the metallic map stays empty.
  for (const char* f : {"oak_basecolor.png", "oak_roughness.png", "oak_normal_gl.png",
                        "oak_normal_dx.png", "oak_height.png", "notes.txt", "oak_metal.exr"})
    touch(oak + f);
  const std::string ab = tmp.file("ab") + "/";
  // Two sets share one folder: a has one map and b has three. The folder reference must yield b,
  // while a reference to a's own file must yield a.
  for (const char* f : {"a_albedo.jpg", "b_color.jpg", "b_rough.jpg", "b_metal.jpg"})
    touch(ab + f);
  const std::string unnamed = tmp.file("unnamed") + "/";
  // These names leave nothing to call the set by, so the name falls back to "Preset".
  touch(unnamed + "2k_color.png");
  touch(unnamed + "2k_ao.png");
  const std::string dx = tmp.file("dx") + "/";
  // This set has no base colour file and still counts as valid.
  touch(dx + "m_normal_dx.png");
  touch(dx + "m_nrm.png");
  touch(dx + "m_rough.png");

  const struct {
    const char* what;
    std::string reference;
    std::string name, base, rough, metal, normal, occlusion;
    bool valid;
  } cases[] = {
      {"bundled folder by name", "oak", "oak", oak + "oak_basecolor.png", oak + "oak_roughness.png",
       "", oak + "oak_normal_gl.png", "", true},
      {"folder path with backslashes", tmp.file("ab"), "b", ab + "b_color.jpg", ab + "b_rough.jpg",
       ab + "b_metal.jpg", "", "", true},
      {"a file prefers its own set", ab + "a_albedo.jpg", "a", ab + "a_albedo.jpg", "", "", "", "",
       true},
      {"an unnamed set", unnamed, "Preset", unnamed + "2k_color.png", "", "", "",
       unnamed + "2k_ao.png", true},
      {"unstated convention before DirectX", dx, "m", "", dx + "m_rough.png", "", dx + "m_nrm.png",
       "", true},
      {"empty reference", "", "", "", "", "", "", "", false},
      {"a bare name that is no bundled folder", "Nowhere", "", "", "", "", "", "", false},
  };
  for (const auto& c : cases) {
    std::string reference = c.reference;
    // Only this case gets backslashes, while its expected paths keep forward slashes, so the
    // reader has to normalise them. Building a std::string makes this compare the text rather than
    // two pointers.
    if (c.what == std::string("folder path with backslashes"))
      std::replace(reference.begin(), reference.end(), '/', '\\');
    const PresetMaps m = readPreset(reference);
    EXPECT_EQ(m.name, c.name) << c.what;
    EXPECT_EQ(m.baseColorMap, c.base) << c.what;
    EXPECT_EQ(m.roughnessMap, c.rough) << c.what;
    EXPECT_EQ(m.metallicMap, c.metal) << c.what;
    EXPECT_EQ(m.normalMap, c.normal) << c.what;
    EXPECT_EQ(m.occlusionMap, c.occlusion) << c.what;
    EXPECT_EQ(m.valid, c.valid) << c.what;
  }
}

TEST_F(Q3dPresets, BuildsMaterialsFromMaps) {
  const std::string stone = tmp.file("stone") + "/";
  touch(stone + "stone_arm.png");
  touch(stone + "stone_diff.png");
  // One packed file serves both the metallic-roughness and the occlusion slot. The factors are
  // expected at 1 and the base colour at white, which is neutral when multiplied with a map.
  Material m = presetMaterial(stone, 3, 0.5f);
  EXPECT_EQ(m.name, "stone");
  EXPECT_EQ(m.baseColorTex, stone + "stone_diff.png");
  EXPECT_EQ(m.metalRoughTex, stone + "stone_arm.png");
  EXPECT_EQ(m.occlusionTex, stone + "stone_arm.png");
  EXPECT_TRUE(m.metalRoughPacked);
  EXPECT_EQ(m.roughness, 1);
  EXPECT_EQ(m.metallic, 1);
  EXPECT_EQ(m.baseColor, (vec3{1, 1, 1}));
  EXPECT_EQ(m.uvScale, 3);
  EXPECT_EQ(m.normalScale, 0.5f);

  // A packed map does not replace separate roughness or occlusion maps.
  touch(stone + "stone_rough.png");
  touch(stone + "stone_ao.png");
  // With separate roughness and occlusion files present, the packed file is used for neither slot.
  // No metallic source is left then, so metallic drops from 1 to 0.
  m = presetMaterial(stone, 1, 1);
  EXPECT_EQ(m.metalRoughTex, "");
  EXPECT_EQ(m.occlusionTex, stone + "stone_ao.png");
  EXPECT_EQ(m.roughness, 1);
  EXPECT_EQ(m.metallic, 0);

  // Zero, negative and NaN tiling all end at the 0.01 minimum. NaN needs its own case because
  // every ordered comparison with it is false, so a clamp can let it through.
  for (float tiling : {0.0f, -4.0f, std::nanf("")})
    EXPECT_EQ(presetMaterial(stone, tiling, 1).uvScale, 0.01f) << tiling;

  // Missing presets are magenta; maps that were found stay.
  const std::string partial = tmp.file("partial") + "/";
  touch(partial + "p_rough.png");
  touch(partial + "p_metal.png");
  // The partial folder has to stay last: the checks after the loop read the m it leaves behind.
  for (const std::string& reference : {std::string(), tmp.file("none"), partial}) {
    m = presetMaterial(reference, 1, 1);
    EXPECT_EQ(m.name, "Preset (missing)") << reference;
    EXPECT_EQ(m.baseColor, (vec3{0.8f, 0.2f, 0.8f})) << reference;
    EXPECT_EQ(m.roughness, 0.6f) << reference;
  }
  // The fallback replaces name, colour and roughness factor but keeps the maps found, and the
  // metallic map still sets its factor to 1.
  EXPECT_EQ(m.roughnessTex, partial + "p_rough.png");
  EXPECT_EQ(m.metallic, 1);
}

TEST_F(Q3dPresets, ListsBundledFoldersOnly) {
  // A missing folder must give an empty list, not an exception.
  EXPECT_TRUE(listPresets().empty()) << "no materials folder yet";
  for (const char* f : {"oak/oak_col.png", "Concrete/c_col.png", "bricks/b_col.png"})
    touch(assets + "materials/" + f);
  touch(assets + "materials/pack.zip");
  touch(assets + "materials/loose_col.png");
  // The order ignores case; plain byte order would put "Concrete" before "bricks". The zip and the
  // loose picture beside the folders are left out.
  EXPECT_EQ(listPresets(), (std::vector<std::string>{"bricks", "Concrete", "oak"}));
}

TEST_F(Q3dPresets, UnpacksAPackOnceIntoAFlatFolder) {
  const std::string pack = tmp.file("Wood Pack.zip");
  // Two entries flatten to the same file name, and the later one must win. The upper-case
  // extension is accepted and kept, while the text file and the folder entry are skipped.
  writeZip(pack, {{"textures/a/wood_col.png", "first"},
                  {"textures/b/wood_col.png", "second"},
                  {"wood_rough.JPG", "rough"},
                  {"readme.txt", "hello"},
                  {"textures/", ""}});
  const std::string folder = unpackPresetZip(pack);
  EXPECT_TRUE(folder.starts_with(cache + "Wood Pack-")) << folder;
  EXPECT_TRUE(folder.ends_with("/"));
  EXPECT_EQ(listFiles(folder), (std::vector<std::string>{"wood_col.png", "wood_rough.JPG"}));
  EXPECT_EQ(readText(folder + "wood_col.png"), "second");

  // The preset reads through the pack.
  const Material m = presetMaterial(pack, 1, 1);
  EXPECT_EQ(m.name, "wood");
  EXPECT_EQ(m.baseColorTex, folder + "wood_col.png");

  // Unchanged, the pack is not read again: a damaged copy goes unnoticed.
  const auto stamp = fs::last_write_time(pack);
  const std::size_t size = readText(pack).size();
  std::ofstream(pack, std::ios::binary | std::ios::trunc) << std::string(size, 'z');
  fs::last_write_time(pack, stamp);
  EXPECT_EQ(unpackPresetZip(pack), folder);
  EXPECT_EQ(listFiles(folder).size(), 2u);

  // A touched pack gets a folder of its own.
  writeZip(pack, {{"wood_col.png", "third"}});
  // Set explicitly because a rewrite within the file system's time resolution could otherwise
  // carry the old stamp.
  fs::last_write_time(pack, stamp + std::chrono::seconds(5));
  const std::string again = unpackPresetZip(pack);
  EXPECT_NE(again, folder);
  EXPECT_EQ(readText(again + "wood_col.png"), "third");
  // The folder of the earlier pack state stays beside the new one; a leftover staging folder would
  // make three.
  EXPECT_EQ(cacheFolders().size(), 2u) << "no staging folder left behind";
}

TEST_F(Q3dPresets, PacksWithoutPicturesGiveEmptyFolders) {
  const std::string pack = tmp.file("docs.zip");
  writeZip(pack, {{"readme.txt", "hello"}, {"sky.exr", "not read"}});
  const std::string folder = unpackPresetZip(pack);
  // A readable pack without usable pictures still gets its folder, unlike the unreadable packs
  // further down.
  EXPECT_TRUE(isDirectory(folder));
  EXPECT_TRUE(listFiles(folder).empty());
  EXPECT_EQ(unpackPresetZip(pack), folder); // read again, still nothing
  EXPECT_EQ(presetMaterial(pack, 1, 1).name, "Preset (missing)");
  // Not a zip at all, or missing: the folder is named but not made.
  touch(tmp.file("fake.zip"), "PK but no archive");
  for (const std::string& p : {tmp.file("fake.zip"), tmp.file("missing.zip")}) {
    const std::string f = unpackPresetZip(p);
    EXPECT_FALSE(f.empty());
    EXPECT_FALSE(isDirectory(f)) << p;
  }
}

TEST_F(Q3dPresets, RefusesEntriesThatEscapeOrLieAboutTheirSize) {
  const std::string pack = tmp.file("evil.zip");
  // Entries with unacceptable paths are refused outright, not reduced to their last name part as
  // "textures/a/wood_col.png" is in the unpacking test. Otherwise up_col.png would show up in the
  // listing.
  writeZip(pack, {{"../up_col.png", "escape"},
                  {"a/../../up2_col.png", "escape"},
                  {"/abs_col.png", "absolute"},
                  {"C:/drive_col.png", "drive"},
                  {"win\\back_col.png", "backslash"},
                  {"big_col.png", "declared larger than allowed"},
                  {"short_col.png", "declared shorter than it is"},
                  {"long_col.png", "x"},
                  {"fine_col.png", "fine"}});
  // The limit on one entry is applied to the declared size, as the real body is only a few bytes.
  declareSize(pack, "big_col.png", 300u << 20);
  // The body has 27 bytes against 4 declared, and the next entry has 1 against 1000; a mismatch in
  // either direction drops the entry.
  declareSize(pack, "short_col.png", 4);
  declareSize(pack, "long_col.png", 1000);
  const std::string folder = unpackPresetZip(pack);
  EXPECT_EQ(listFiles(folder), std::vector<std::string>{"fine_col.png"});
  EXPECT_EQ(readText(folder + "fine_col.png"), "fine");
  // One step up from the pack's folder is the cache folder, and two steps up is the temporary
  // folder, so both are searched.
  for (const char* outside : {"up_col.png", "up2_col.png", "abs_col.png"}) {
    EXPECT_FALSE(fs::exists(cache + outside)) << outside;
    EXPECT_FALSE(fs::exists(tmp.file(outside))) << outside;
  }
  EXPECT_FALSE(fs::exists("/abs_col.png"));

  // The headers' total is bounded too: four entries declaring 250 MiB fill
  // the budget, so a real 30 MiB picture no longer fits but a small one does.
  const std::string heavy = tmp.file("heavy.zip");
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 4; ++i)
    entries.push_back({"claim" + std::to_string(i) + "_col.png", "tiny"});
  // Zeros compress to almost nothing, so the pack stays small on disk while the entry really
  // unpacks to 30 MiB.
  entries.push_back({"large_col.png", std::string(30u << 20, '\0')});
  entries.push_back({"small_col.png", "small"});
  writeZip(heavy, entries);
  for (int i = 0; i < 4; ++i)
    declareSize(heavy, "claim" + std::to_string(i) + "_col.png", 250u << 20);
  // The four claims are dropped for their wrong size, yet their 1000 MiB still count. The 30 MiB
  // picture would bring the total to 1030 MiB and is refused without using up budget, so the
  // five-byte one after it fits.
  EXPECT_EQ(listFiles(unpackPresetZip(heavy)), std::vector<std::string>{"small_col.png"});
}

TEST_F(Q3dPresets, DefaultCacheFolderIsTheApplicationDataFolder) {
  setPresetCacheDirectory("");
  const char* old = std::getenv("LOCALAPPDATA");
  // Copied at once, because the setenv call below may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("LOCALAPPDATA", tmp.file("appdata").c_str(), 1);
  const std::string pack = tmp.file("p.zip");
  writeZip(pack, {{"p_col.png", "c"}});
  const std::string folder = unpackPresetZip(pack);
  EXPECT_TRUE(folder.starts_with(tmp.file("appdata") + "/TarnsPrism/presets/p-")) << folder;
  EXPECT_EQ(listFiles(folder).size(), 1u);
  // An unset variable is removed again rather than set to an empty value, so later tests see the
  // environment as it was.
  if (old)
    ::setenv("LOCALAPPDATA", saved.c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
}

TEST(Q3dPackNames, TextureFilesAndListing) {
  // The extension is matched without regard to case, needs its dot, and must be the last one in
  // the name.
  const struct {
    const char* name;
    bool texture;
  } names[] = {{"a.PNG", true},  {"a.jpeg", true}, {"a.Tga", true},
               {"a.bmp", true},  {"a.jpg", true},  {"a.exr", false},
               {"a.tif", false}, {"png", false},   {"a.png.txt", false}};
  for (const auto& n : names)
    EXPECT_EQ(isTextureFile(n.name), n.texture) << n.name;
  tarn::testing::TempDir tmp;
  touch(tmp.file("b.png"));
  touch(tmp.file("B.png"));
  touch(tmp.file("a.png"));
  // A folder whose name looks like a picture must not be listed.
  fs::create_directories(tmp.file("sub.png"));
  // Byte order, with capitals first, unlike the case-blind order of listPresets. Having both B.png
  // and b.png requires a case-sensitive file system.
  EXPECT_EQ(listFiles(tmp.str()), (std::vector<std::string>{"B.png", "a.png", "b.png"}));
  EXPECT_TRUE(listFiles(tmp.file("missing")).empty());
}

} // namespace
} // namespace presets_test
} // namespace tarn::q3d
