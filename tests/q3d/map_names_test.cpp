/*
 * Pins how a texture file's name becomes a map kind and a set name, together with the string
 * helpers that work on the name's words. Both tests are tables or lists of literal inputs with the
 * answer beside each. The first puts whole file names through the classifier, the second checks
 * splitting, stems, skippable words and normal-map words one by one.
 */
#include "q3d/map_names.h"

#include <gtest/gtest.h>

namespace tarn::q3d {
namespace map_names_test {
namespace {

// The words before the kind, lower-cased and joined by underscores, name the set, with the
// skippable ones left out: "Dark-Oak 1024 HQ_rough.jpg" gives "dark_oak". A name without a word
// for a kind, such as "planks_gl.png", gives None.
TEST(Q3dMapNames, ClassifiesFileNamesIntoKindsAndSets) {
  const struct {
    const char* file;
    MapKind kind;
    const char* set; // null: left untouched
  } cases[] = {
      {"Planks 02_BaseColor_2K.png", MapKind::BaseColor, "planks"},
      {"planks_base_color.jpg", MapKind::BaseColor, "planks"},
      {"planks_base_colour.jpg", MapKind::BaseColor, "planks"},
      {"planks_normal_gl.png", MapKind::NormalGL, "planks"},
      {"planks_nor_directx.png", MapKind::NormalDX, "planks"},
      {"planks_gl.png", MapKind::None, nullptr},
      {"Planks_NormalDX.tga", MapKind::NormalDX, "planks"},
      {"planks_normalGL.png", MapKind::NormalGL, "planks"},
      {"planks_nrm.png", MapKind::Normal, "planks"},
      {"rock-ambient-occlusion-4k.png", MapKind::Occlusion, "rock"},
      {"rock_occlusion.png", MapKind::Occlusion, "rock"},
      {"rock_ARM_8bit_srgb.png", MapKind::Arm, "rock"},
      {"rock_orm.png", MapKind::Arm, "rock"},
      {"roughness.png", MapKind::Roughness, ""},
      {"2k.png", MapKind::None, nullptr},
      {"preview.png", MapKind::None, nullptr},
      {"wood.diffuse.old.png", MapKind::None, nullptr},
      {"basecolour.png", MapKind::None, nullptr}, // only whole words match
      {"dark oak color.png", MapKind::BaseColor, "dark_oak"},
      {"Dark-Oak 1024 HQ_rough.jpg", MapKind::Roughness, "dark_oak"},
      {"metal_plate_Metalness.png", MapKind::Metallic, "metal_plate"},
      {"x_height.png", MapKind::Displacement, "x"},
      {"x_bump.png", MapKind::Displacement, "x"},
      {"x_glossiness.png", MapKind::Gloss, "x"},
      {"x_gloss_16bit.tiff", MapKind::Gloss, "x"},
      {"x_disp", MapKind::Displacement, "x"}, // no extension at all
      {"__ao__.png", MapKind::Occlusion, ""},
      {"ambient_occlusion.png", MapKind::Occlusion, ""},
      {"12k3_col.png", MapKind::BaseColor, "12k3"}, // digits then more than one "k"
      {"", MapKind::None, nullptr},
  };
  for (const auto& c : cases) {
    // A null set in the table means this marker must survive, so a None result may not write to
    // the string. "roughness.png" differs: it must replace the marker with an empty set.
    std::string set = "untouched";
    EXPECT_EQ(classifyMapName(c.file, set), c.kind) << c.file;
    EXPECT_EQ(set, c.set ? c.set : "untouched") << c.file;
  }
}

TEST(Q3dMapNames, TokensStemsAndSkippableWords) {
  // A run of separators makes no empty tokens, and a name of separators alone gives an empty list.
  EXPECT_EQ(splitNameTokens("A--b..C_ d"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(splitNameTokens(" _-."), std::vector<std::string>{});
  EXPECT_EQ(fileStem("a.b.png"), "a.b");
  EXPECT_EQ(fileStem("noext"), "noext");
  EXPECT_EQ(fileStem(".png"), "");
  const struct {
    const char* token;
    bool skip;
  } tokens[] = {{"02", true},     {"2k", true},  {"16k", true},    {"k", false},   {"2kk", false},
                {"k2", false},    {"jpg", true}, {"linear", true}, {"srgb", true}, {"8bit", true},
                {"64bit", false}, {"", false},   {"oak", false}};
  // Digits may carry one trailing "k", so "2kk" and "k2" stay part of a set name; "8bit" is
  // skipped but "64bit" is not.
  for (const auto& t : tokens)
    EXPECT_EQ(isSkippableToken(t.token), t.skip) << '"' << t.token << '"';
  const std::vector<std::string> words = {"nrm", "gl", "norm"};
  EXPECT_TRUE(isNormalWord(words, 0));
  EXPECT_FALSE(isNormalWord(words, 1));
  EXPECT_TRUE(isNormalWord(words, 2));
  // An index outside the list, below or above, answers false instead of reading past the words.
  EXPECT_FALSE(isNormalWord(words, -1));
  EXPECT_FALSE(isNormalWord(words, 3));
  // Only ASCII letters are lowered; the bytes of "Ü" pass through unchanged.
  EXPECT_EQ(toLower("AbC-Ü"), "abc-Ü");
}

} // namespace
} // namespace map_names_test
} // namespace tarn::q3d
