// Footage sizes stored by earlier readers (a phone's photo on its side, an
// anamorphic clip squeezed) taking the size the file is shown at now, with
// the layer defaults that were fitted to the old size.
#include "core/document/document.h"
#include "core/io/footage_shape.h"
#include "core/project_file_test_util.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace footage_shape_test {
namespace {

// A photo stored 4032 × 3024 and shown 3024 × 4032.
constexpr FootageShape kPhone{3024, 4032, 4032, 3024, true};
// 1440 × 1080 pixels, each 4 : 3 wide, shown 1920 × 1080.
constexpr FootageShape kAnamorphic{1920, 1080, 1440, 1080, false};
// The same clip recorded on its side: readers turned it before they stretched it.
constexpr FootageShape kTurnedAnamorphic{1080, 1920, 1440, 1080, true};

TEST(FootageShape, OnlySizesEarlierReadersGaveAreFormer) {
  struct Case {
    const char* what;
    FootageShape shape;
    std::int32_t width, height;
    bool former;
  };
  const Case cases[] = {
      {"photo at its stored size", kPhone, 4032, 3024, true},
      {"photo at its shown size", kPhone, 3024, 4032, false},
      {"photo at a size of its own", kPhone, 800, 600, false},
      {"anamorphic clip squeezed", kAnamorphic, 1440, 1080, true},
      {"anamorphic clip stretched", kAnamorphic, 1920, 1080, false},
      {"an unturned clip's stored size turned", kAnamorphic, 1080, 1440, false},
      {"turned anamorphic clip as stored", kTurnedAnamorphic, 1440, 1080, true},
      {"turned anamorphic clip turned, not stretched", kTurnedAnamorphic, 1080, 1440, true},
      {"turned anamorphic clip as shown", kTurnedAnamorphic, 1080, 1920, false},
      {"a reader that told no stored size", FootageShape{1920, 1080, 0, 0, false}, 1440, 1080,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isFormerFootageSize(c.width, c.height, c.shape), c.former);
  }
}

class FootageShapeLayers : public ::testing::Test {
protected:
  FootageShapeLayers() {
    testing::installTestCatalogue();
    comp = doc.createComp("Main", 1920, 1080, Rational{30, 1}, kTicksPerSecond, Color{0, 0, 0, 1},
                          0, false);
    // Imported as earlier readers described the photo, with its layers
    // built on that size as they were then.
    photo = doc.importFootage("photo.jpg", "/p/photo.jpg", 4032, 3024);
    other = doc.importFootage("other.jpg", "/p/other.jpg", 4032, 3024);
  }

  Vec2 point(ObjectId layer, ObjectId effect, const char* key) const {
    const Property* p = doc.project.findProperty({comp, layer, effect, key});
    EXPECT_NE(p, nullptr) << key;
    return p ? std::get<Vec2>(p->value) : Vec2{};
  }

  Document doc;
  ObjectId comp = 0, photo = 0, other = 0;
};

TEST_F(FootageShapeLayers, DefaultsFittedToTheOldSizeFollowAndTheUsersOwnValuesStay) {
  const ObjectId plain = doc.addLayer(comp, photo, 0);
  const ObjectId smear = doc.addEffect(comp, plain, "tarn.displaceSmear");
  const ObjectId copies = doc.addEffect(comp, plain, "tarn.duplicate");
  ASSERT_NE(smear, 0u);
  ASSERT_NE(copies, 0u);
  ASSERT_EQ(point(plain, 0, "transform.anchorPoint"), (Vec2{2016, 1512}));
  ASSERT_EQ(point(plain, smear, "smear.start"), (Vec2{0.35 * 4032, 0.5 * 3024}));
  ASSERT_EQ(point(plain, copies, "duplicate.position"), (Vec2{1.2 * 4032, 0}));

  const ObjectId moved = doc.addLayer(comp, photo, 0);
  ASSERT_TRUE(doc.setValue({comp, moved, 0, "transform.anchorPoint"}, Vec2{100, 200}, 0));
  const ObjectId keyed = doc.addLayer(comp, photo, 0);
  ASSERT_TRUE(doc.setKeyframe({comp, keyed, 0, "transform.anchorPoint"}, 0, Vec2{2016, 1512}));
  const ObjectId beside = doc.addLayer(comp, other, 0);

  const std::vector<ObjectId> changed = adoptShownFootageSizes(doc.project, {{photo, kPhone}});
  EXPECT_EQ(changed, std::vector<ObjectId>{photo});
  const FootageData* f = doc.project.findItem(photo)->footage();
  EXPECT_EQ(f->width, 3024);
  EXPECT_EQ(f->height, 4032);
  // The picture's centre stays on the anchor: now the centre of 3024 × 4032.
  EXPECT_EQ(point(plain, 0, "transform.anchorPoint"), (Vec2{1512, 2016}));
  EXPECT_EQ(point(plain, smear, "smear.start"), (Vec2{0.35 * 3024, 0.5 * 4032}));
  EXPECT_EQ(point(plain, copies, "duplicate.position"), (Vec2{1.2 * 3024, 0}));
  // What the user set, or animated, is theirs.
  EXPECT_EQ(point(moved, 0, "transform.anchorPoint"), (Vec2{100, 200}));
  const Property* keys = doc.project.findProperty({comp, keyed, 0, "transform.anchorPoint"});
  ASSERT_EQ(keys->keys.size(), 1u);
  EXPECT_EQ(std::get<Vec2>(keys->keys[0].v), (Vec2{2016, 1512}));
  // Another item of the same size, not described anew, keeps it all.
  EXPECT_EQ(doc.project.findItem(other)->footage()->width, 4032);
  EXPECT_EQ(point(beside, 0, "transform.anchorPoint"), (Vec2{2016, 1512}));

  // Every later open describes the file again and finds nothing to change.
  const Project once = doc.project;
  EXPECT_TRUE(adoptShownFootageSizes(doc.project, {{photo, kPhone}}).empty());
  EXPECT_EQ(doc.project, once);
}

} // namespace
} // namespace footage_shape_test
} // namespace tarn::core
