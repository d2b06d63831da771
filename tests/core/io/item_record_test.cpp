/*
 * Converts project items to JSON records and back, comparing the exact text written, the defaults
 * filled in for absent members and the errors raised for bad records. The JSON functions let the
 * library's exceptions through, while the text functions turn them into runtime errors with a
 * prefix of their own. Expected texts list members alphabetically, the order in which the
 * library's objects are written.
 */
#include "core/io/item_record.h"
#include "core/io/json_records.h"
#include "core/project_file_test_util.h"
#include "test_json.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

// Builds a small comp record and puts extra after the layers, inside the comp object. extra holds
// whole members without a leading comma; the comma is added only when there is something to follow
// it, as JSON allows no trailing one.
Json compRecord(const std::string& extra) {
  return testing::parseJson(
      R"({"id":1,"type":"comp","comp":{"width":64,"height":48,"frameRate":[24,1],"duration":100,
      "background":[0,0,0,1],"layers":[])" +
      (extra.empty() ? "" : "," + extra) + "}}");
}

TEST(ItemRecord, MarkersWriteBareTimesForPlainWhiteMarkers) {
  // The fields are time, colour, source and kind. Only a white marker with source and kind 0
  // shrinks to a bare number; the red one needs an object for its colour but still leaves out the
  // two zeros.
  std::vector<Marker> markers = {{705600000, {1, 1, 1, 1}, 0, 0}, {705600000, {1, 0, 0, 1}, 0, 0}, {5, {1, 1, 1, 1}, 9, 2}};
  EXPECT_EQ(
      testing::dumpJson(markersToJson(markers)),
      R"([705600000,{"color":[1.0,0.0,0.0,1.0],"t":705600000},{"color":[1.0,1.0,1.0,1.0],"kind":2,"source":9,"t":5}])");
}

TEST(ItemRecord, MarkersReadOnlyWithWorkArea) {
  const Item with = itemFromJson(compRecord(R"("workArea":[0,50],"markers":[705600000,"x",{"t":0},2.5])"));
  const auto& m = with.comp()->markers;
  // Four entries give three markers: the text "x" is dropped, {"t":0} gets white as its colour,
  // and 2.5 is cut to 2.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].t, 705600000);
  EXPECT_EQ(m[1].color, (Color{1, 1, 1, 1}));
  EXPECT_EQ(m[2].t, 2);
  EXPECT_EQ(with.comp()->workAreaEnd, 50);
  // Without a work area the markers are ignored, even when they are well formed.
  EXPECT_TRUE(itemFromJson(compRecord(R"("markers":[705600000])")).comp()->markers.empty());
}

TEST(ItemRecord, FootageMembersFollowTheStreams) {
  Item sound;
  sound.id = 3;
  FootageData f;
  f.path = "a.wav";
  f.audio = true;
  f.audioOnly = true;
  f.duration = 99;
  f.proxy = "p.wav";
  sound.data = f;
  // The proxy set above is missing from the text expected for this sound-only item, whereas width
  // and height are written even at 0.
  const Json j = itemToJson(sound)["footage"];
  EXPECT_EQ(testing::dumpJson(j),
            R"({"audio":true,"audioOnly":true,"duration":99,"height":0,"path":"a.wav","width":0})");

  const struct {
    const char* footage;
    // The depth read back depends on the kind of footage: a video that states none gets 0, and a
    // still that states 16 gets 8.
    std::int32_t bitDepth;
  } cases[] = {{R"({"path":"v.mp4","video":true,"rate":[25,1]})", 0}, {R"({"path":"i.png","bitDepth":16})", 8}};
  for (const auto& c : cases) {
    const Item i = itemFromJson(testing::parseJson(
        std::string(R"({"id":2,"type":"footage","footage":)") + c.footage + "}"));
    EXPECT_EQ(i.footage()->bitDepth, c.bitDepth) << c.footage;
  }
  // A video has to state its rate. The library's own exception type arrives here because
  // itemFromJson does not wrap it.
  EXPECT_THROW(itemFromJson(testing::parseJson(
                   R"({"id":2,"type":"footage","footage":{"path":"v","video":true}})")),
               Json::out_of_range);
}

// Every footage member that is read comes back after a write: a still keeps
// its colour profile, range and length; a plain still writes nothing more.
TEST(ItemRecord, StillFootageKeepsWhatIsRead) {
  // The first two rows show that an unstated legalRange differs from a false one: only the stated
  // false is written back.
  const struct {
    const char* footage;
    const char* written;
  } cases[] = {
      {R"({"path":"i.png"})", R"({"height":0,"path":"i.png","width":0})"},
      {R"({"path":"i.png","colorProfile":"Display P3","legalRange":false,"duration":705600000})",
       R"({"colorProfile":"Display P3","duration":705600000,"height":0,"legalRange":false,"path":"i.png","width":0})"},
      {R"({"path":"a.wav","audio":true,"audioOnly":true,"duration":5,"colorProfile":"x"})",
       R"({"audio":true,"audioOnly":true,"colorProfile":"x","duration":5,"height":0,"path":"a.wav","width":0})"},
  };
  for (const auto& c : cases) {
    const Item read = itemFromJson(testing::parseJson(
        std::string(R"({"id":2,"type":"footage","footage":)") + c.footage + "}"));
    const Json written = itemToJson(read)["footage"];
    EXPECT_EQ(testing::dumpJson(written), c.written) << c.footage;
    // Comparing whole items also catches a member that is read but never written, which the
    // expected text alone could miss.
    EXPECT_EQ(itemFromJson(itemToJson(read)), read) << c.footage;
  }
}

TEST(ItemRecord, FolderAndSolid) {
  Item folder;
  folder.id = 4;
  folder.name = "F";
  folder.data = FolderData{};
  // A folder at the top level still writes its parent, as 0.
  EXPECT_EQ(testing::dumpJson(itemToJson(folder)),
            R"({"id":4,"name":"F","parent":0,"type":"folder"})");
  Item solid;
  solid.id = 5;
  solid.data = SolidData{{0.5, 0.5, 0.5, 1}, 10, 20};
  EXPECT_EQ(itemFromJson(itemToJson(solid)), solid);
}

TEST(ItemRecord, TextFormAndErrors) {
  Item folder;
  folder.id = 4;
  folder.data = FolderData{};
  EXPECT_EQ(itemToJsonText(folder), R"({"id":4,"name":"","parent":0,"type":"folder"})");
  EXPECT_EQ(itemFromJsonText(itemToJsonText(folder)), folder);
  const struct {
    const char* text;
    // Only the start of the message is compared, since the rest is the library's wording; rfind
    // with position 0 returns 0 exactly when the text begins with the prefix.
    const char* prefix;
  } cases[] = {
      {R"({"id":4,"type":"box"})", "unknown item type: box"},
      {R"({"id":4})", "invalid item: [json.exception.out_of_range"},
      {R"({"id":"4","type":"folder"})", "invalid item: [json.exception.type_error"},
      {R"({"id":4,)", "invalid item: [json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    try {
      itemFromJsonText(c.text);
      // Reached only when the reader accepts the text, which would otherwise pass unnoticed
      // because the checks sit in the handler.
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
    }
  }
}

TEST(ItemRecord, IntegersAreTruncatedAndSaturated) {
  const Item i =
      itemFromJson(testing::parseJson(R"({"id":1,"type":"comp","comp":{"width":3.9,"height":1e12,
      "frameRate":[24,1],"duration":1e30,"background":[0,0,0,1],"layers":[]}})"));
  // Fractions are cut off, so 3.9 becomes 3. Values too large for the field stop at its maximum:
  // 1e12 does not fit 32 bits, and converting such a number directly would be undefined behaviour
  // in C++.
  EXPECT_EQ(i.comp()->width, 3);
  EXPECT_EQ(i.comp()->height, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(i.comp()->duration, std::numeric_limits<Time>::max());
}

TEST(ItemRecord, OldCameraRenderSettings) {
  // The catalogue has to be installed before the record is read, as the test looks up renderer
  // properties that the record itself does not contain.
  tarn::testing::installTestCatalogue();
  const Item i =
      itemFromJson(testing::parseJson(R"({"id":1,"type":"comp","comp":{"width":64,"height":48,
      "frameRate":[24,1],"duration":100,"background":[0,0,0,1],"layers":[{"id":2,"kind":"camera","transform":[],
      "contents":[{"match":"camera.render.samples","type":"float","value":77}]}]}})"));
  // The samples stored on the camera layer end up on the comp's renderer. The record holds the
  // whole number 77, but its type is "float", so a double is expected.
  EXPECT_EQ(i.comp()->rendererProperty("renderer.samples")->value, Value(77.0));
  EXPECT_EQ(i.comp()->rendererProperty("renderer.engine")->value, Value(std::int64_t{0}));
}

} // namespace
} // namespace tarn::core
