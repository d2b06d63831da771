/*
 * Checks how projects are written to JSON text and files and read back. Builder functions make
 * projects in memory, from one with every layer kind to one with 5,000 layers. The tests send
 * these, fixture files or hand-written JSON through projectToJson and projectFromJson, or through
 * saveProject and loadProject where disk, paths and messages matter. Results are compared with the
 * starting project, with a plain tree of the same document, or with the exact refusal. Tests that
 * use catalogue effects must install the test catalogue first, and refusals are tried on a target
 * that already holds something, to show that it stays unchanged.
 */
#include "core/document/document.h"
#include "core/io/json_records.h"
#include "core/io/project_file.h"
#include "core/model/effect_def.h"
#include "core/model/modifier_table.h"
#include "core/model/property_sets.h"
#include "core/model/transform_sets.h"
#include "core/project_file_test_util.h"
#include "hostile_files.h"
#include "test_data.h"
#include "test_json.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::core {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::installTestCatalogue;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Copies each parameter of the catalogue definition with its default and limits, so the instance
// looks freshly applied. The lookup result is used directly: the catalogue must be installed and
// must hold this match name.
EffectInstance catalogueEffect(ObjectId id, std::string_view match) {
  const EffectDef* def = findEffectDef(match);
  EffectInstance e;
  e.id = id;
  e.effect = std::string(match);
  for (const ParamDef& d : def->params)
    e.params.push_back(makeProperty(d.match, d.label, d.defaultValue, d.min, d.max));
  return e;
}

// Gives a layer two seconds long with the default property lists of its kind.
// NumbersSavedAsNullReadAsTheDefault also uses it as the reference for default values, so a value
// changed here changes what that test expects.
Layer makeLayer(ObjectId id, LayerKind kind) {
  Layer l;
  l.id = id;
  l.name = "Layer " + std::to_string(id);
  l.kind = kind;
  l.out = 2 * kTicksPerSecond;
  l.transform = isCameraOrLight(kind) ? pointOfInterestProperties(0, 0, 0, 0, 0, 0)
                                      : defaultTransformProperties({0, 0}, {0, 0});
  l.threeD = isNative3DKind(kind);
  l.contents = defaultContentProperties(kind);
  l.material = defaultMaterialProperties(kind);
  return l;
}

// Every layer kind with effects, keys, expressions, a modifier, markers, a
// grade, a text animator and character styles. The items go in through the
// Document; the layers are built directly, as the Document has no layer
// creation edits yet.
Project richProject(Document& doc) {
  // Must run before catalogueEffect below, which reads the blur's definition from the catalogue.
  installTestCatalogue();
  Item footage;
  footage.id = 2;
  footage.name = "clip";
  FootageData f;
  f.path = "/media/clip.mp4";
  f.width = 1280;
  f.height = 720;
  f.video = true;
  f.rate = {25, 1};
  f.duration = 10 * kTicksPerSecond;
  f.audio = true;
  f.colorProfile = "Rec. 709";
  f.proxy = "/media/proxy.mp4";
  f.proxyStamp = "stamp";
  footage.data = f;

  Item solid;
  solid.id = 3;
  solid.name = "Grey \xe2\x80\x94 Solid"; // non-ASCII text is kept as is
  solid.data = SolidData{{0.5, 0.25, 0.125, 1}, 320, 240};

  Item folder;
  folder.id = 4;
  folder.name = "Folder";
  folder.data = FolderData{};

  Item inner;
  inner.id = 5;
  inner.name = "Inner";
  inner.parent = 4;
  inner.data = CompData{};

  Item main;
  main.id = 6;
  main.name = "Main";
  CompData c;
  c.width = 1280;
  c.height = 720;
  // 30000/1001 is about 29.97 frames per second, a rate that survives only if numerator and
  // denominator are stored apart.
  c.frameRate = {30000, 1001};
  c.workAreaStart = kTicksPerSecond;
  c.workAreaEnd = 3 * kTicksPerSecond;
  c.markers = {{kTicksPerSecond, {1, 1, 1, 1}, 0, 0}, {2 * kTicksPerSecond, {1, 0, 0, 1}, 7, 1}};
  c.rendererProperty("renderer.engine")->value = std::int64_t{2};
  // Layer ids start well above the item ids 2 to 6. The layer at index k gets id 100 + k, which is
  // how the parent, matte, line and link ids further down name their targets.
  ObjectId id = 100;
  for (int k = 0; k <= 14; ++k)
    c.layers.push_back(makeLayer(id++, static_cast<LayerKind>(k)));
  // Index and kind number are the same in this list, so a fixed index such as layers[6] for the
  // text layer picks a kind. Renumbering LayerKind would move these settings to other kinds.
  Layer& video = c.layers[0];
  video.source = 2;
  video.in = kTicksPerSecond;
  video.sourceIn = kTicksPerSecond / 2;
  video.sourceOut = 3 * kTicksPerSecond;
  // One second minus half a second gives a start of half a second. The loader works out start from
  // in and sourceIn for such a layer, so another value here would not come back equal.
  video.start = video.in - video.sourceIn;
  video.retimeCurve[0] = {0.25, 0.1};
  video.pictureFade = {0.5, 0.25, -1, 1};
  video.soundFade = {0, 1, 0, 0};
  video.mode = BlendMode::Screen;
  video.streams = LayerStreams::Picture;
  video.grade = grade::Grade{};
  video.grade->exposure = 1.5;
  video.grade->lift = {0.1, 0.2, 0.3};
  video.grade->mesh.points[3] = {12, 0.5};
  Property* opacity = findIn(video.transform, "transform.opacity");
  // The first key sets its interpolation and both eases, the second leaves them at their defaults,
  // so both forms go through the writer.
  opacity->keys = {{0, 0.0, Interpolation::Bezier, {0.5, 0.5}, {0.1, 0.9}},
                   {kTicksPerSecond, 100.0}};
  Property* rotation = findIn(video.transform, "transform.rotation");
  rotation->expression = "time * 10";
  // A switched-off expression has to keep its text as well as its state.
  rotation->expressionEnabled = false;
  Modifier shake = makeModifier("shake", *rotation);
  shake.setting("shake.amplitude")->value = 5.0;
  shake.setting("shake.frequency")->keys = {{0, 1.0}, {kTicksPerSecond, 4.0}};
  rotation->modifiers.push_back(shake);
  // The counter stands at 115 after the fifteen layers, so the blur gets 115 and the next effect
  // 116.
  EffectInstance blur = catalogueEffect(id++, "tarn.gaussianBlur");
  blur.name = "Soft";
  blur.param("amount")->keys = {{0, 1.0}, {kTicksPerSecond, 20.0, Interpolation::Hold}};
  video.effects.push_back(blur);
  // Filled by hand because catalogueEffect needs a definition to copy from. Label and parameters
  // have to come back from the file itself.
  EffectInstance missing;
  missing.id = id++;
  missing.effect = "ofx.vendor.glow";
  missing.label = "Vendor Glow";
  missing.enabled = false;
  missing.params = {makeProperty("glow.path", "Path", Path{{{1, 2, 3, 4, 5, 6, 0.5}}, true})};
  video.effects.push_back(missing);

  // Item 5 is the empty composition Inner. It does not contain item 6, so the loader has no reason
  // to drop this layer as part of a loop.
  c.layers[1].source = 5;
  c.layers[1].parent = 100;
  c.layers[1].matte = 102;
  c.layers[1].matteMode = MatteMode::LumaInverted;
  // Item 3 is the grey solid; the colour and size set below repeat its numbers.
  c.layers[2].source = 3;
  c.layers[2].contentProperty("solid.color")->value = Color{0.5, 0.25, 0.125, 1};
  c.layers[2].contentProperty("solid.size")->value = Vec2{320, 240};
  Layer& text = c.layers[6];
  // The é takes two bytes, so characters and bytes differ from here on. Counted in characters, the
  // style range 6 to 11 below covers "world"; in bytes it would be 7 to 12.
  text.contentProperty("text.source")->value = std::string("H\xc3\xa9llo world");
  text.textAnimator = qta::defaultSetup();
  text.textAnimator->in.params[3].on = true;
  text.textAnimator->out.follower = 2;
  CharStyle bold;
  bold.style = "Bold";
  bold.color = Color{1, 0, 0, 1};
  text.charStyles = {{0, 3, bold},
                     {6, 11, CharStyle{std::nullopt, std::nullopt, 40.0, 2.0, -1.0, std::nullopt}}};
  text.spokenWords = {0, 3, 6};
  c.layers[9].contentProperty("light.type")->value = std::int64_t{1};
  Mat3 placed;
  placed.m = {1, 0, 5, 0, 1, 6, 0, 0, 1};
  c.layers[10].bakedPlace = placed;
  c.layers[10].material.push_back(
      makeProperty("material.slot.0.color", "Color", Color{0, 1, 0, 1}));
  c.layers[3].physics = true;
  // 104 is layers[4], the adjustment layer set up just below.
  c.layers[3].lineOf = 104;
  c.layers[3].lineEffect = 7;
  c.layers[4].adjustment = true;
  c.layers[4].visible = false;
  c.layers[4].audio = false;
  c.layers[4].link = 105;
  main.data = c;

  {
    // The group lives only for this block, so it has ended before the counter is set and before
    // the next edit is made.
    Document::UndoGroup group(doc, "Build");
    for (Item* item : {&footage, &solid, &folder, &inner, &main})
      doc.addItem(*item);
  }
  // Layer and effect ids came from the local counter, so the project's own is set by hand. Layers
  // use 100 to 114 and effects 115 and 116, which leaves 117. The loader raises a lower counter
  // above the ids, and the round trip would then differ.
  doc.project.nextId = id;
  // The composition is already in the document, so the keys of layer 105 are added there through
  // an edit, not on the local variable. The expectation fails if the address finds no property.
  EXPECT_TRUE(doc.mutateProperty({6, 105, 0, "transform.position"}, [](Property& p) {
    p.keys = {{0, Vec2{1, 2}},
              {kTicksPerSecond, Vec2{3, 4}, Interpolation::Linear, kDefaultEaseIn, {0.3, 0.4}}};
    return true;
  }));
  // Returned by value: callers may damage their copy without touching the document.
  return doc.project;
}

TEST(ProjectFile, RoundTripIsEqualAndSavesRepeat) {
  Document doc;
  const Project p = richProject(doc);
  const std::string text = projectToJson(p);
  const Project back = projectFromJson(text);
  // Stops the test here if the counts differ, as the loop below indexes both lists together.
  ASSERT_EQ(back.items.size(), p.items.size());
  for (std::size_t i = 0; i < p.items.size(); ++i)
    EXPECT_TRUE(back.items[i] == p.items[i]) << "item " << p.items[i].id;
  EXPECT_EQ(back.nextId, p.nextId);
  // Compared inside EXPECT_TRUE, so a failure does not print two long texts.
  EXPECT_TRUE(projectToJson(back) == text);
  EXPECT_EQ(text.find("\\u"), std::string::npos); // UTF-8 written as is
  EXPECT_NE(text.back(), '\n');
  // rfind with position 0 looks only at the start of the text, so a result of 0 means "starts
  // with". This pins the indentation and the order of the first members.
  EXPECT_EQ(
      text.rfind(
          "{\n  \"format\": \"tarn-works-project\",\n  \"formatVersion\": 2,\n  \"items\": [", 0),
      0u);

  TempDir dir;
  std::string error;
  // Both files go to the same folder, since stored footage paths depend on where the project lies.
  // Equal bytes then show that neither the file name nor the moment of saving gets into the text.
  ASSERT_TRUE(saveProject(p, dir.path() / "a.tarn", &error)) << error;
  ASSERT_TRUE(saveProject(p, dir.path() / "b.tarn", &error)) << error;
  EXPECT_EQ(readFile(dir.path() / "a.tarn"), readFile(dir.path() / "b.tarn"));
  Project loaded;
  ASSERT_TRUE(loadProject(dir.path() / "a.tarn", loaded, &error)) << error;
  EXPECT_TRUE(loaded.items == p.items); // absolute footage paths come back unchanged
}

// Writes the text to a file, expects loadProject to refuse it and returns the message. The target
// belongs to the caller, who can check afterwards that it was left alone.
std::string loadError(const std::string& text, Project& target) {
  TempDir dir;
  writeFile(dir.path() / "p.tarn", text);
  std::string error;
  EXPECT_FALSE(loadProject(dir.path() / "p.tarn", target, &error));
  return error;
}

TEST(ProjectFile, RefusedFilesChangeNothing) {
  installTestCatalogue();
  // The large numbers probe the id limit. An id of 9007199254740992, which is 2 to the power 53,
  // is refused, while the nextId tried is one higher, because the counter stands one past the last
  // id given out. 1e999 is valid JSON grammar but does not fit a double, so it fails in the parser
  // and not in the project checks.
  const struct {
    std::string text;
    const char* message; // exact, or a prefix when it ends with the library's text
    bool prefix;
  } cases[] = {
      {fixture("version3.tarn"), "project was saved by a newer version of Tarn Orrery", false},
      {fixture("wrong_format.tarn"), "not a Tarn Orrery project", false},
      {fixture("missing_format.tarn"), "not a Tarn Orrery project", false},
      {fixture("missing_items.tarn"), "malformed project: [json.exception.out_of_range", true},
      {fixture("unknown_item_type.tarn"), "unknown item type: Folder", false},
      {fixture("negative_id.tarn"), "invalid id: -4", false},
      {fixture("duplicate_ids.tarn"), "malformed project: duplicate id 1", false},
      {fixture("bad_frame_rate.tarn"),
       "malformed project: composition 1 has a frame rate below 1/1", false},
      {fixture("bad_size.tarn"), "malformed project: composition 1 has a size out of range", false},
      {"{\"format\": \"tarn-works-project\", ", "invalid JSON: [json.exception.parse_error", true},
      {R"({"format":"tarn-works-project","formatVersion":2,"items":[],"x":1e999})",
       "invalid JSON: [json.exception.out_of_range.406] number overflow", true},
      {R"({"format":"tarn-works-project","formatVersion":2,"items":[{"id":1,"type":"folder","name":3}]})",
       "malformed project: [json.exception.type_error", true},
      {R"({"format":"tarn-works-project","formatVersion":2,"items":[{"id":9223372036854775807,"type":"folder"}]})",
       "malformed project: id 9223372036854775807 leaves no room for new ids", false},
      {R"({"format":"tarn-works-project","formatVersion":2,"items":[{"id":9007199254740992,"type":"folder"}]})",
       "malformed project: id 9007199254740992 leaves no room for new ids", false},
      {R"({"format":"tarn-works-project","formatVersion":2,"nextId":9223372036854775807,"items":[]})",
       "malformed project: nextId 9223372036854775807 leaves no room for new ids", false},
      {R"({"format":"tarn-works-project","formatVersion":2,"nextId":9007199254740993,"items":[]})",
       "malformed project: nextId 9007199254740993 leaves no room for new ids", false},
  };
  for (const auto& c : cases) {
    Project target;
    // An odd counter and an item of its own make it visible if a refused load clears the target or
    // fills part of it.
    target.nextId = 77;
    target.items.push_back(Item{9, "keep", 0, FolderData{}});
    const Project before = target;
    const std::string error = loadError(c.text, target);
    // Messages that end in the JSON library's wording are compared by their beginning only, so
    // that wording may vary.
    if (c.prefix)
      EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    else
      EXPECT_EQ(error, c.message);
    EXPECT_EQ(target, before);
  }
  // A path that does not exist is refused before there is any text to judge, and the message names
  // the path.
  Project target;
  std::string error;
  EXPECT_FALSE(loadProject("/nonexistent/folder/x.tarn", target, &error));
  EXPECT_EQ(error, "cannot open /nonexistent/folder/x.tarn");
}

TEST(ProjectFile, OnlyRegularFilesAreRead) {
  TempDir dir;
  // A folder, a FIFO without a writer (opening it would wait forever), a
  // socket and a device without end are refused at once, and the project
  // stays as it was.
  for (const testing::HostileFile& file : testing::makeHostileFiles(dir.path(), "tarn")) {
    // Names the kind of file in a failure, which the assertions in this shared loop would not
    // show.
    SCOPED_TRACE(file.kind);
    Project target;
    target.items.push_back(Item{9, "keep", 0, FolderData{}});
    const Project before = target;
    std::string error;
    EXPECT_FALSE(loadProject(file.path, target, &error));
    // The same wording as for a missing file, so a folder or a device gets no message of its own.
    EXPECT_EQ(error, "cannot open " + file.path);
    EXPECT_EQ(target, before);
  }
}

TEST(ProjectFile, TextsThatCannotBeProjectsAreRefusedByTheirFirstBytes) {
  installTestCatalogue();
  const std::string project = R"({"format":"tarn-works-project","formatVersion":2,"items":[]})";
  // The seed is fixed and the generator's sequence is set by the C++ standard, so each run tests
  // the same bytes.
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  noise[0] = '\x89'; // not "{" nor a blank, whatever the seed gives
  // The opening brace must lie within the first 64 KB, after nothing but blanks and an optional
  // byte-order mark. 65,536 newlines put it at byte 65,537, which is refused. A mark of 3 bytes
  // and 65,532 spaces put it at byte 65,536, the last place accepted, so the mark counts towards
  // the limit.
  const struct {
    const char* name;
    std::string text;
    const char* error; // empty: the project loads
  } cases[] = {
      {"random bytes", noise, "not a Tarn Orrery project"},
      {"an empty file", "", "not a Tarn Orrery project"},
      {"blanks only", std::string(3 << 20, ' '), "not a Tarn Orrery project"},
      {"an array", "[" + project + "]", "not a Tarn Orrery project"},
      {"a project after 64 KB of blanks", std::string(64 * 1024, '\n') + project,
       "not a Tarn Orrery project"},
      {"a project after a few blank lines", "\n\r\n \t" + project, ""},
      {"a project after a byte-order mark", "\xEF\xBB\xBF" + project, ""},
      {"a project after a byte-order mark and blanks",
       "\xEF\xBB\xBF" + std::string(64 * 1024 - 4, ' ') + project, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.path() / "p.tarn", c.text);
    Project target;
    target.items.push_back(Item{9, "keep", 0, FolderData{}});
    const Project before = target;
    std::string error;
    const bool loaded = loadProject(dir.path() / "p.tarn", target, &error);
    // An empty expected message stands for success, so one field gives both the result and the
    // text to compare.
    EXPECT_EQ(loaded, *c.error == '\0') << error;
    EXPECT_EQ(error, c.error);
    // A successful load replaces the target, so the comparison with the old project holds for
    // refusals only.
    if (!loaded) {
      EXPECT_EQ(target, before);
    }
  }
}

TEST(ProjectFile, ParseErrorsShowNoneOfTheFilesBytes) {
  std::string noise(8 << 20, '\0');
  std::mt19937 random(11);
  for (char& c : noise)
    c = static_cast<char>(random());
  // Gets the noise past the check of the first bytes, so that the refusal comes from the JSON
  // parser.
  noise[0] = '{';
  const std::string texts[] = {
      "{\xFF\xFE\x01garbage",
      "{\"format\": \"tarn\xC3(\"}",
      // Bytes no JSON text holds early on: only the first bytes are read and
      // parsed, and the message is the one the whole text gets.
      noise,
      "{\"format\": \"tarn-works-project\", " + std::string(3 << 20, '\0'),
  };
  TempDir dir;
  for (const std::string& text : texts) {
    // Twelve bytes are enough to tell the cases apart; the whole text may be megabytes long.
    SCOPED_TRACE(text.substr(0, 12));
    writeFile(dir.path() / "p.tarn", text);
    Project target;
    std::string error;
    EXPECT_FALSE(loadProject(dir.path() / "p.tarn", target, &error));
    // The parser's message names the place, not the bytes it stopped at,
    // which in a damaged file may be anything at all.
    EXPECT_EQ(error.rfind("invalid JSON: [json.exception.parse_error.101] parse error at line 1, "
                          "column ",
                          0),
              0u)
        << error;
    EXPECT_EQ(error.find("last read"), std::string::npos) << error;
    // Printable ASCII only. A byte of 0x80 or more fails one of the two bounds whether char is
    // signed or not: 0xFF is −1 in the first case and 255 in the second.
    for (const char c : error)
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << error;
    // projectFromJson is given the complete text. Equal messages show that stopping early in a
    // file changes neither the place nor the wording reported.
    EXPECT_EQ(error, testing::errorOf([&] { projectFromJson(text); }));
  }
}

TEST(ProjectFile, TheSizeCapIsNamedInItsRefusal) {
  TempDir dir;
  const fs::path path = dir.path() / "big.tarn";
  // The opening brace satisfies the check of the first bytes, so the size is what gets refused. 2
  // to the power 30 bytes are the 1024 MB of the message, and the file is made one byte longer.
  writeFile(path, "{");
  // A sparse file: its size is past the cap without its bytes on the disk.
  fs::resize_file(path, (std::uintmax_t{1} << 30) + 1);
  Project target;
  std::string error;
  EXPECT_FALSE(loadProject(path, target, &error));
  EXPECT_EQ(error,
            "file too large: " + path.generic_string() + " (a project file holds at most 1024 MB)");
}

TEST(ProjectFile, NumbersSavedAsNullReadAsTheDefault) {
  Document doc;
  Project p = richProject(doc);
  Layer& video = p.findComp(6)->layers[0];
  // JSON has no spelling for NaN or infinity, and the library writes null for them. The save
  // therefore succeeds, and it is the loader that has to deal with the gap.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  findIn(video.transform, "transform.rotation")->value = nan;
  findIn(video.transform, "transform.opacity")->keys[0].v = std::numeric_limits<double>::infinity();
  // One bad component is enough to lose the whole value: the 50 is not kept, and the scale comes
  // back as the default pair.
  findIn(video.transform, "transform.scale")->value = Vec2{50, nan};
  TempDir dir;
  std::string error;
  ASSERT_TRUE(saveProject(p, dir.path() / "p.tarn", &error)) << error;
  Project loaded;
  std::vector<std::string> replaced;
  ASSERT_TRUE(loadProject(dir.path() / "p.tarn", loaded, &error, &replaced)) << error;
  const Layer& back = loaded.findComp(6)->layers[0];
  // A new layer of the same kind supplies the default values to compare with.
  const Layer fresh = makeLayer(100, video.kind);
  for (const char* match : {"transform.rotation", "transform.scale"})
    EXPECT_EQ(findIn(back.transform, match)->value, findIn(fresh.transform, match)->value) << match;
  const Property* opacity = findIn(back.transform, "transform.opacity");
  // The key stays in place with a replaced value; dropping it would change the animation's timing.
  ASSERT_EQ(opacity->keys.size(), 2u);
  EXPECT_EQ(opacity->keys[0].v, Value(100.0)); // the default opacity
  EXPECT_EQ(opacity->keys[1].v, Value(100.0));
  const std::vector<std::string> expected = {
      "transform.opacity: a key held no number and became the default",
      "transform.rotation: the value held no number and became the default",
      "transform.scale: the value held no number and became the default"};
  // Sorted first, so the test does not depend on the order in which the loader reports its
  // replacements.
  std::sort(replaced.begin(), replaced.end());
  EXPECT_EQ(replaced, expected);
  // Saved again, the file holds numbers only.
  ASSERT_TRUE(saveProject(loaded, dir.path() / "p.tarn", &error)) << error;
  // The list still holds three lines from the first load. Finding it empty afterwards shows both
  // that nothing was replaced and that the loader clears the list it is given.
  ASSERT_TRUE(loadProject(dir.path() / "p.tarn", loaded, &error, &replaced)) << error;
  EXPECT_TRUE(replaced.empty());
}

TEST(ProjectFile, VersionOneMigration) {
  const Project p = projectFromJson(fixture("v1_migration.tarn"));
  const Layer* solid = p.findLayer(3, 10);
  // The pointer is used right below, so a missing layer has to end the test here.
  ASSERT_NE(solid, nullptr);
  EXPECT_EQ(solid->kind, LayerKind::Solid);
  EXPECT_EQ(solid->contentProperty("solid.size")->value, Value(Vec2{200, 100}));
  EXPECT_EQ(solid->contentProperty("solid.color")->value, Value(Color{1, 0, 0, 1}));
  const Property* anchor = solid->transformProperty("transform.anchorPoint");
  EXPECT_EQ(anchor->value, Value(Vec2{0, 0}));
  // Half of the 200 × 100 solid, negated: its top left corner when the layer's origin is at the
  // centre of the box.
  EXPECT_EQ(anchor->keys[1].v, Value(Vec2{-100, -50}));
  EXPECT_EQ(p.findLayer(3, 11)->kind, LayerKind::Comp);
  // Whatever version was read, the text is written as version 2.
  EXPECT_NE(projectToJson(p).find("\"formatVersion\": 2"), std::string::npos);
}

// Load, save, load, save gives the same text for every fixture that loads,
// the version-1 ones (migrated on the first load) above all.
TEST(ProjectFile, FixturesSaveAgainByteForByte) {
  installTestCatalogue();
  int migrated = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(tarn::testing::testDataDir()) / "project_files")) {
    const std::string name = entry.path().filename().string();
    Project first;
    try {
      // Only the first load may throw. Once a fixture has been accepted, an exception from the
      // steps further down fails the test.
      first = projectFromJson(fixture(name));
    } catch (const std::exception&) {
      continue; // the refused fixtures have tests of their own
    }
    // Looks for the exact spelling in the fixture's text, before any migration, as the loaded
    // project no longer tells which version it came from.
    if (fixture(name).find("\"formatVersion\": 2") == std::string::npos)
      ++migrated; // an older version
    const std::string once = projectToJson(first);
    const Project second = projectFromJson(once);
    // Compares the projects too: two equal texts alone would not show a value that the first save
    // had already lost.
    EXPECT_TRUE(second.items == first.items) << name;
    EXPECT_EQ(projectToJson(second), once) << name;
  }
  // Guards against a run that passes without having met a single older file.
  EXPECT_GE(migrated, 1);
}

// The document as one tree, dumped at once: how the file was written before
// records were streamed.
Json wholeDocument(const Project& p) {
  Json items = Json::array();
  for (const Item& item : p.items)
    items.push_back(itemToJson(item));
  Json doc = Json::object();
  doc["format"] = kProjectFormat;
  doc["formatVersion"] = kFormatVersion;
  doc["items"] = std::move(items);
  doc["nextId"] = p.nextId;
  return doc;
}

// 50 compositions of 100 layers of several kinds, with keys and effects,
// and one footage item every layer of the footage kind uses.
Project fiveThousandLayers(const std::string& footagePath) {
  // Needed before catalogueEffect is called in the inner loop.
  installTestCatalogue();
  Project p;
  Item footage;
  footage.id = 1;
  footage.name = "clip";
  FootageData f;
  f.path = footagePath;
  // With no path there is no proxy either, instead of a proxy named only by its ending.
  f.proxy = footagePath.empty() ? "" : footagePath + ".proxy.mp4";
  f.video = true;
  f.rate = {25, 1};
  f.duration = 60 * kTicksPerSecond;
  f.width = 1920;
  f.height = 1080;
  footage.data = f;
  p.items.push_back(footage);
  // Id 1 is the footage item. Each composition takes 1 id for itself, 100 for its layers and 25
  // for effects, so fifty of them use 2 to 6301 and the counter ends at 6302.
  ObjectId id = 2;
  const LayerKind kinds[] = {LayerKind::Footage, LayerKind::Solid, LayerKind::Text,
                             LayerKind::Shape, LayerKind::Null};
  for (int c = 0; c < 50; ++c) {
    Item item;
    item.id = id++;
    // The quote must be escaped in the JSON text, while the é is written as it is.
    item.name = "Comp " + std::to_string(c) + " \u00e9\"";
    CompData comp;
    for (int i = 0; i < 100; ++i) {
      // The kinds take turns, so each one appears twenty times in a composition and the project
      // has 1,000 footage layers.
      Layer l = makeLayer(id++, kinds[i % 5]);
      if (l.kind == LayerKind::Footage) l.source = footage.id;
      Property& position = *l.transformProperty("transform.position");
      for (int k = 0; k < 3; ++k) {
        Keyframe key;
        key.t = k * kTicksPerSecond;
        // Mixes plain fractions with very small numbers. For layer 3, key 2 gives 23.5 and
        // −0.0000002, so both short and exponent forms can appear in the text.
        key.v = Vec2{k * 10.25 + i, -k * 1e-7};
        key.out = Interpolation::Bezier;
        position.keys.push_back(std::move(key));
      }
      // Layers 0, 4, 8 and so on get an effect, 25 in each composition.
      if (i % 4 == 0) l.effects.push_back(catalogueEffect(id++, "tarn.gaussianBlur"));
      comp.layers.push_back(std::move(l));
    }
    item.data = std::move(comp);
    p.items.push_back(std::move(item));
  }
  p.nextId = id;
  return p;
}

TEST(ProjectFile, StreamedTextIsTheWholeDocumentDumped) {
  installTestCatalogue();
  std::vector<std::pair<std::string, Project>> projects;
  for (const auto& entry :
       fs::directory_iterator(fs::path(tarn::testing::testDataDir()) / "project_files")) {
    const std::string name = entry.path().filename().string();
    try {
      projects.emplace_back(name, projectFromJson(fixture(name)));
    } catch (const std::exception&) {
      // the refused fixtures have tests of their own
    }
  }
  Document doc;
  projects.emplace_back("every kind", richProject(doc));
  projects.emplace_back("5,000 layers", fiveThousandLayers("/media/clip.mp4"));
  projects.emplace_back("no items", Project{});
  {
    // Numbers at the edges of the format and texts that need escapes.
    Project p = fiveThousandLayers("");
    // Keeps the footage item and the first composition, then two of its layers, so that a failure
    // here gives a text short enough to read.
    p.items.resize(2);
    CompData& comp = *p.items[1].comp();
    comp.layers.resize(2);
    Layer& l = comp.layers[0];
    l.name = "tab\there \x01 \"quoted\" back\\slash \u00e9 \x7f";
    // NaN and infinity must become null and −0.0 must keep its sign. 0.1 + 0.2 needs 17 digits to
    // read back exactly, 5e-324 is the smallest double above zero, and the large values lie around
    // the point where the notation may switch to an exponent.
    const double edges[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -0.0,
                            1e-7,
                            1e15,
                            1e16,
                            123456789012345678.0,
                            5e-324,
                            0.1 + 0.2,
                            -1.5e300,
                            999999999999999.0,
                            -123456789012345.0,
                            4503599627370496.0,
                            -3.0,
                            100.0,
                            0.5};
    Property& rotation = *l.transformProperty("transform.rotation");
    for (double v : edges) {
      Keyframe k;
      // The times run 0, −7, −14 and so on, which covers negative integers. The cast comes before
      // the product because size() is unsigned, and multiplying it by −7 directly would wrap
      // round.
      k.t = static_cast<Time>(rotation.keys.size()) * -7;
      k.v = v;
      k.easeIn = {v, 0.5};
      rotation.keys.push_back(k);
    }
    // Index 2 is negative zero, and index 1, used for the maximum below, is infinity.
    rotation.value = edges[2];
    rotation.min = -1e308;
    rotation.max = edges[1];
    rotation.expression = "value * 2 // \u00e9\n";
    rotation.expressionEnabled = false;
    l.contents.push_back(makeProperty("x.text", "Text \x1f", std::string("line\nnext \u2028")));
    // Each kind of byte that needs the library, inside a run of eight and after it.
    for (const char* special : {"\x7f", "\"", "\\", "\x1f", "\xc3\xa9", "\xe2\x82\xac"})
      for (const std::string& around : {std::string("abcdefg"), std::string("abcdefghijklmno")})
        l.contents.push_back(makeProperty("x.name", around + special + around.substr(3),
                                          std::string(special) + around));
    projects.emplace_back("numbers and texts", std::move(p));
  }
  // Four of the projects are built here, so at least six fixtures must have loaded. A wrong data
  // folder cannot pass unnoticed.
  EXPECT_GE(projects.size(), 10u);
  // The tree built by wholeDocument and dumped at once is the reference; the streamed text must
  // match it byte for byte.
  for (const auto& [name, project] : projects)
    EXPECT_EQ(projectToJson(project), documentText(wholeDocument(project))) << name;
}

// What the loader gives for a text: the project, or the refusal's message.
struct Reading {
  Project project;
  std::string error;
  // Two readings agree only if both the project and the message match. After a refusal the project
  // is still empty, because read() threw before anything was assigned.
  bool operator==(const Reading&) const = default;
};

// Turns an exception into data, so that a refusal can be compared like a result. Exceptions not
// derived from std::exception pass through.
template <class F> Reading readingOf(F&& read) {
  Reading r;
  try {
    r.project = read();
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

// Records filled straight from the fast reader's parse equal those read from
// the library's tree, and texts the fast reader cannot read as the library
// would (repeated keys, "-0", an object where a list belongs, deep nesting,
// integers beyond 64 bits, wrong types) load or fail exactly as before.
TEST(ProjectFile, FastReadingMatchesTheLibrarysTree) {
  installTestCatalogue();
  Document doc;
  std::vector<std::pair<std::string, std::string>> texts = {
      {"every kind", projectToJson(richProject(doc))},
      {"5,000 layers", projectToJson(fiveThousandLayers("/media/clip.mp4"))},
  };
  for (const auto& entry :
       fs::directory_iterator(fs::path(tarn::testing::testDataDir()) / "project_files"))
    texts.emplace_back(entry.path().filename().string(), fixture(entry.path().filename().string()));

  // The fast reader walks the records of sound files itself, with no retry.
  for (const auto& [name, text] : texts) {
    const Json tree = testing::parseJson(text);
    // Fixtures without a list of items have no records to walk; the comparison at the end of the
    // test still covers them.
    if (!tree.contains("items") || !tree.at("items").is_array()) continue;
    bool read = false;
    std::size_t compared = 0;
    try {
      read = readFast(text, [&](JsonView root) {
        std::size_t i = 0;
        for (JsonView item : root.at("items")) {
          // The index moves along with the loop over the fast reader's items, so each record is
          // compared with the one at the same place in the library's tree.
          EXPECT_TRUE(itemFromJson(item) == itemFromJson(tree.at("items").at(i++))) << name;
          ++compared;
        }
      });
    } catch (const std::exception& e) {
      // A fixture may hold a record that is meant to be refused, and then the exception is
      // expected. The two projects built in this test are sound, so for them it is a failure.
      if (name == "every kind" || name == "5,000 layers") {
        ADD_FAILURE() << name << ": " << e.what();
      }
      continue;
    }
    EXPECT_TRUE(read) << name;
    if (name == "5,000 layers") {
      // One footage item and fifty compositions. The count shows that the callback really walked
      // the records and did not return early.
      EXPECT_EQ(compared, 51u);
    }
  }

  // Puts extra members at the end of a minimal layer, so the argument has to begin with a comma.
  // The layer already has an empty transform list: a case that adds its own transform also tests a
  // repeated key.
  auto layerText = [](const std::string& members) {
    return R"({"format":"tarn-works-project","formatVersion":2,"nextId":9,"items":[)"
           R"({"id":1,"type":"comp","name":"c","comp":{"width":10,"height":10,"frameRate":[25,1],)"
           R"("duration":100,"background":[0,0,0,1],"layers":[{"id":2,"kind":"null",)"
           R"("transform":[])" +
           members + "}]}}]}";
  };
  const std::string deep = std::string(257, '[') + std::string(257, ']');
  // Left open after "value": each case adds the number and closes the property and the list.
  const std::string rotation =
      R"({"match":"transform.rotation","name":"Rotation","type":"float","value":)";
  // Added after the loop above, which expects the fast reader to manage without help; many of
  // these texts are meant to be more than it can read. Of the two big integers,
  // 18446744073709551615 is the largest that fits 64 unsigned bits, and 18446744073709551616 is
  // one too many.
  texts.insert(
      texts.end(),
      {
          {"repeated keys", layerText(R"(,"name":"first","name":"second","in":5,"in":-0)")},
          {"repeated keys, long record",
           layerText(R"(,"name":"first","visible":true,"audio":false,"start":3,"out":50,)"
                     R"("threeD":true,"name":"second","in":5,"out":60,"in":-0)")},
          {"negative zero", layerText(R"(,"transform":[)" + rotation + R"(-0}])")},
          {"negative zero real", layerText(R"(,"transform":[)" + rotation + R"(-0.0}])")},
          {"negative zero key", layerText(R"(,"transform":[)" + rotation +
                                          R"(1,"keys":[{"t":0,"v":-0},{"t":-0,"v":-0.0}]}])")},
          {"object for a list", layerText(R"(,"effects":{"b":{"id":3,"effect":"x","params":[]},)"
                                          R"("a":{"id":4,"effect":"y","params":[]}})")},
          {"null for a list", layerText(R"(,"effects":null,"contents":null)")},
          {"scalar for a list", layerText(R"(,"effects":7)")},
          {"deep nesting", layerText(R"(,"unknown":)" + deep)},
          {"integer beyond 64 bits", layerText(R"(,"in":18446744073709551616)")},
          {"huge unsigned", layerText(R"(,"in":18446744073709551615,"out":9.5e30)")},
          {"wrong type", layerText(R"(,"name":7)")},
          {"missing member", layerText(R"(,"transform":[{"match":"transform.rotation"}])")},
          {"negative id", layerText(R"(,"parent":-3.5)")},
          {"spoken words", layerText(R"(,"spokenWords":[1,2.5,-0,3])")},
          {"path vertices null", layerText(R"(,"contents":[{"match":"shape.path","type":"path",)"
                                           R"("value":{"closed":true,"v":null}}])")},
      });
  for (const auto& [name, text] : texts) {
    const Reading fast = readingOf([&] { return projectFromJson(text); });
    // Reads the same text through the library's tree. Refusals must carry the same message on both
    // ways, not merely both fail.
    const Reading tree = readingOf(
        [&] { return projectFromJsonValue(parseDocument(text, kProjectFormat, "project")); });
    EXPECT_TRUE(fast == tree) << name << ": " << fast.error << " / " << tree.error;
  }
}

TEST(ProjectFile, SavedFileIsTheWholeDocumentWithStoredPaths) {
  TempDir dir;
  // No such file is created, so the stored relative path has to come from the names alone.
  const std::string clip = (dir.path() / "media" / "clip.mp4").generic_string();
  const Project project = fiveThousandLayers(clip);
  ASSERT_TRUE(saveProject(project, dir.path() / "Big.tarn", nullptr));
  // Starts from the document as it is in memory and changes just the four path members, so any
  // other difference between the file and projectToJson's content fails.
  Json expected = wholeDocument(project);
  Json& stored = expected["items"][0]["footage"];
  stored["path"] = "media/clip.mp4";
  stored["absPath"] = clip;
  stored["proxy"] = "media/clip.mp4.proxy.mp4";
  stored["absProxy"] = clip + ".proxy.mp4";
  EXPECT_TRUE(readFile(dir.path() / "Big.tarn") == documentText(expected));
}

// A text that cannot be written (invalid UTF-8) is found after megabytes of
// it have gone to the temporary file: the save fails, the old file stays as
// it was and nothing else is left in the folder.
TEST(ProjectFile, RefusedSaveLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const fs::path file = dir.path() / "Big.tarn";
  Project project = fiveThousandLayers("/media/clip.mp4");
  ASSERT_TRUE(saveProject(project, file, nullptr));
  const std::string before = readFile(file);
  // The last layer of the last composition, so nearly the whole text is written before the bad
  // byte is reached.
  project.items.back().comp()->layers.back().name = "bad \xff byte";
  std::string error;
  EXPECT_FALSE(saveProject(project, file, &error));
  EXPECT_TRUE(error.starts_with("cannot save ")) << error;
  EXPECT_TRUE(readFile(file) == before);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    left.push_back(entry.path());
  // One check for two things: the old file is still there and no temporary file lies beside it.
  EXPECT_EQ(left, std::vector<fs::path>{file});
}

TEST(ProjectFile, NextIdIsRaisedAboveEveryId) {
  EXPECT_EQ(projectFromJson(fixture("missing_next_id.tarn")).nextId, 42);
  // An explicit counter below the ids is raised as well, effects included.
  const std::string low =
      R"({"format":"tarn-works-project","formatVersion":2,"nextId":3,"items":[{"id":2,"type":"comp",
      "comp":{"width":8,"height":8,"frameRate":[1,1],"duration":1,"background":[0,0,0,1],"layers":[{"id":4,
      "transform":[],"effects":[{"id":90,"effect":"ofx.x","params":[]}]}]}}]})";
  // The ids are 2, 4 and 90. The highest belongs to an effect, so the counter goes from 3 to 91.
  EXPECT_EQ(projectFromJson(low).nextId, 91);
}

TEST(ProjectFile, AProjectThatUsedTheLastIdOpensAgain) {
  // The last id an edit can give out is kIdLimit − 1, which leaves the
  // counter at kIdLimit; the saved project must open with both.
  Document doc;
  doc.project.nextId = kIdLimit - 1;
  ASSERT_EQ(doc.createFolder("last", 0), kIdLimit - 1);
  Project back;
  // Ends the test on a throw, as the comparisons below would otherwise run on an empty project.
  ASSERT_NO_THROW(back = projectFromJson(projectToJson(doc.project)));
  EXPECT_EQ(back.items, doc.project.items);
  EXPECT_EQ(back.nextId, kIdLimit);
}

TEST(ProjectFile, OldRendererKeysComeFromTheFirstCamera) {
  installTestCatalogue();
  const Project p = projectFromJson(fixture("old_renderer.tarn"));
  const CompData* c = p.findComp(1);
  EXPECT_EQ(c->rendererProperty("renderer.samples")->value, Value(77.0));
  // The lambda is called on the spot and gives a default composition with just the samples
  // changed. The comparison therefore also shows that each other renderer setting kept its
  // default.
  EXPECT_EQ(c->renderer, [] {
    CompData d;
    d.rendererProperty("renderer.samples")->value = 77.0;
    return d.renderer;
  }());
}

TEST(ProjectFile, EffectUpgradesInAProject) {
  installTestCatalogue();
  const Project p = projectFromJson(fixture("effect_upgrades.tarn"));
  const Layer* l = p.findLayer(1, 2);
  // The effects are picked by index below, so their number is settled first.
  ASSERT_EQ(l->effects.size(), 6u);
  const Property* size = l->effects[0].param("grid.size");
  ASSERT_EQ(size->keys.size(), 3u);
  EXPECT_EQ(size->keys[0].v, Value(Vec2{40, 25}));
  EXPECT_EQ(size->keys[1].out, Interpolation::Hold);
  EXPECT_EQ(size->keys[2].v, Value(Vec2{50, 30}));
  EXPECT_EQ(l->effects[1].param("displace.pinning")->value, Value(std::int64_t{3}));
  EXPECT_EQ(l->effects[2].param("blur.amountY")->value, Value(12.0));
  EXPECT_EQ(l->effects[2].param("blur.separate")->value, Value(true));
  EXPECT_EQ(l->effects[3].param("rig.pin.0.position")->value, Value(Vec2{10, 20}));
  // An effect that is not installed keeps its label and parameters as the file gave them.
  EXPECT_EQ(l->effects[4].label, "Missing Plug-in");
  EXPECT_EQ(l->effects[4].param("qlx.notInstalled.gain")->value, Value(2.5));
  EXPECT_EQ(l->effects[5].param("qlxtest.mode")->value, Value(std::string("best")));
  // Saving and loading the upgraded project must change nothing more. An upgrade applied a second
  // time would alter the values and show here.
  const Project again = projectFromJson(projectToJson(p));
  EXPECT_EQ(again, p);
}

TEST(ProjectFile, OneFrameEntriesKeepTheFileOrder) {
  const Project p = projectFromJson(fixture("one_frame_modifier.tarn"));
  const Property* rotation = p.findLayer(1, 2)->transformProperty("transform.rotation");
  ASSERT_EQ(rotation->modifiers.size(), 1u);
  const Modifier& m = rotation->modifiers[0];
  EXPECT_EQ(m.type, "oneFrame");
  // Calling front() on an empty list is undefined, so the test stops before it.
  ASSERT_FALSE(m.settings.empty());
  // Entry 3 comes before entry 1: the settings keep the order of the file and are not sorted by
  // number.
  EXPECT_EQ(m.settings.front().match.rfind("oneFrame.3.", 0), 0u);
  ASSERT_NE(m.setting("oneFrame.1.value"), nullptr);
  EXPECT_EQ(m.setting("oneFrame.1.value")->value, Value(10.0));
  EXPECT_EQ(m.setting("oneFrame.3.value")->value, Value(30.0));
}

TEST(ProjectFile, LayerRepairsOfEveryLoad) {
  installTestCatalogue();
  const Project p = projectFromJson(fixture("layer_rules.tarn"));
  const Layer* text = p.findLayer(1, 2);
  for (const char* gone : {"captions.model", "voice.amount", "markers.kick", "autocut.sensitivity"})
    EXPECT_EQ(text->contentProperty(gone), nullptr) << gone;
  EXPECT_NE(text->contentProperty("text.source"), nullptr);
  // The same name in an effect survives. The removal applies to the layer's own contents, not to
  // the parameters of its effects.
  EXPECT_EQ(text->effects[0].param("captions.model")->value, Value(std::string("kept")));
  EXPECT_EQ(p.findLayer(1, 4)->contentProperty("light.type")->value, Value(std::int64_t{2}));
}

TEST(ProjectFile, CataloguePointDefaultsBecomeLayerPixels) {
  installTestCatalogue();
  // Without this definition there would be no defaults to convert, and the failures below would be
  // hard to explain.
  ASSERT_NE(findEffectDef("tarn.displaceSmear"), nullptr);
  // The box is the solid.size of 200 × 100, not the composition's 8 × 8. Effect 3 leaves its
  // points out, effect 4 sets its own value, and effect 5 has the default value with a key.
  const std::string text = R"({"format":"tarn-works-project","formatVersion":2,"items":[
      {"id":1,"type":"comp","comp":{"width":8,"height":8,"frameRate":[25,1],"duration":100,"background":[0,0,0,1],
       "layers":[{"id":2,"kind":"solid","transform":[],
        "contents":[{"match":"solid.size","type":"vec2","value":[200,100]}],
        "effects":[
         {"id":3,"effect":"tarn.displaceSmear","params":[]},
         {"id":4,"effect":"tarn.displaceSmear","params":[{"match":"smear.start","type":"vec2","value":[0.3,0.3]}]},
         {"id":5,"effect":"tarn.displaceSmear","params":[{"match":"smear.start","type":"vec2","value":[0.35,0.5],
          "keys":[{"t":0,"v":[0.35,0.5]}]}]}]}]}}]})";
  // For smear.start, 0.35 × 200 − 100 gives −30 and 0.5 × 100 − 50 gives 0.
  const Project project = projectFromJson(text);
  const Layer* l = project.findLayer(1, 2);
  // Fractions (0.35, 0.5) of a 200 × 100 box centred on the layer origin.
  EXPECT_EQ(l->effects[0].param("smear.start")->value, Value(Vec2{-30, 0}));
  EXPECT_EQ(l->effects[0].param("smear.end")->value, Value(Vec2{30, 0}));
  // Values the user changed, and keyed ones, stay as they are.
  EXPECT_EQ(l->effects[1].param("smear.start")->value, Value(Vec2{0.3, 0.3}));
  // This value equals the catalogue default and would be converted if it had no key.
  EXPECT_EQ(l->effects[2].param("smear.start")->value, Value(Vec2{0.35, 0.5}));
}

TEST(ProjectFile, SourceRangeOfRetimableLayers) {
  // One second is 705600000 ticks, so the footage lasts 5 s. Layer 4 runs from 1 s to 12 s without
  // a source range, layer 5 shows a solid, and layer 6 has a range from 0.5 s to 1 s.
  const std::string text = R"({"format":"tarn-works-project","formatVersion":2,"nextId":9,"items":[
      {"id":1,"type":"footage","footage":{"path":"/v.mp4","video":true,"rate":[25,1],"duration":3528000000}},
      {"id":2,"type":"solid","solid":{"color":[1,1,1,1],"width":4,"height":4}},
      {"id":3,"type":"comp","comp":{"width":8,"height":8,"frameRate":[25,1],"duration":7056000000,
       "background":[0,0,0,1],"layers":[
        {"id":4,"source":1,"in":705600000,"out":8467200000,"start":0,"transform":[]},
        {"id":5,"kind":"solid","source":2,"in":0,"out":705600000,"sourceIn":5,"sourceOut":9,"transform":[]},
        {"id":6,"source":1,"in":705600000,"out":1411200000,"start":7,"sourceIn":352800000,"sourceOut":705600000,
         "transform":[]}]}}]})";
  const Project p = projectFromJson(text);
  const Layer* unset = p.findLayer(3, 4);
  // in − start = 1 s; the 11 s span is cut at the 5 s source.
  EXPECT_EQ(unset->sourceIn, kTicksPerSecond);
  EXPECT_EQ(unset->sourceOut, 5 * kTicksPerSecond);
  // The layer starts at 1 s and has 4 s of source left, from 1 s to 5 s, so its end moves from 12
  // s to 5 s.
  EXPECT_EQ(unset->out, 5 * kTicksPerSecond);
  EXPECT_EQ(unset->start, 0);
  const Layer* still = p.findLayer(3, 5);
  // A solid has no time of its own to cut from, so the 5 and 9 in the file are reset to 0.
  EXPECT_EQ(still->sourceIn, 0);
  EXPECT_EQ(still->sourceOut, 0);
  const Layer* set = p.findLayer(3, 6);
  // Worked out as in minus sourceIn, 1 s − 0.5 s; the 7 in the file is not used.
  EXPECT_EQ(set->start, kTicksPerSecond / 2);
  // With a stored range the end stays as written, although the layer lasts 1 s and the range only
  // half of that.
  EXPECT_EQ(set->out, 2 * kTicksPerSecond);
}

TEST(ProjectFile, CyclicParentsAreCleared) {
  const Project p = projectFromJson(fixture("cyclic_parent.tarn"));
  // A loop is cut at one link and the rest of the chain stays: 3 still follows 4 and 4 still
  // follows 2, while 2 has lost its parent.
  const struct {
    ObjectId layer;
    ObjectId parent;
  } expected[] = {{2, 0}, {3, 4}, {4, 2}, {5, 0}, {6, 2}};
  for (const auto& e : expected)
    EXPECT_EQ(p.findLayer(1, e.layer)->parent, e.parent) << e.layer;
}

// The repairs against a plain statement of their rules on random damaged
// projects: layers taken in order, a layer whose parent chain comes back to
// it loses its parent; compositions taken in order, a composition layer
// whose source contains (or is) its own composition is dropped.
TEST(ProjectFile, RepairsOfRandomLoopsFollowTheRules) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    Project p;
    const int comps = 1 + static_cast<int>(random() % 6);
    // Keeps layer ids clear of the item ids, which run from 1 to 6 at most.
    ObjectId id = 100;
    for (int c = 0; c < comps; ++c) {
      CompData data;
      const int layers = static_cast<int>(random() % 30);
      for (int i = 0; i < layers; ++i) {
        Layer l;
        l.id = id++;
        l.out = kTicksPerSecond;
        l.transform = defaultTransformProperties({0, 0}, {0, 0});
        if (random() % 3 == 0) {
          l.kind = LayerKind::Comp;
          // Any composition may be the source, the layer's own included, so loops of each length
          // up to the number of compositions can occur.
          l.source = 1 + static_cast<ObjectId>(random() % static_cast<unsigned>(comps));
        } else {
          l.kind = LayerKind::Null;
        }
        data.layers.push_back(std::move(l));
      }
      // A second pass, because a parent may be any layer of the list, later ones and the layer
      // itself included. About one layer in four stays without a parent.
      for (Layer& l : data.layers)
        if (random() % 4 != 0) l.parent = data.layers[random() % data.layers.size()].id;
      p.items.push_back(Item{c + 1, "C", 0, data});
    }
    p.nextId = id;

    Project expected = p;
    // Each check sees the layers already dropped. If compositions 1 and 2 contain each other, the
    // layer in 1 goes first, and the one in 2 then stays because the loop is gone. The index does
    // not move after an erase, as the next layer has slid into its place.
    for (Item& item : expected.items) {
      auto& layers = item.comp()->layers;
      for (std::size_t i = 0; i < layers.size();)
        if (layers[i].kind == LayerKind::Comp && expected.compUsesComp(layers[i].source, item.id))
          layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(i));
        else
          ++i;
    }
    for (Item& item : expected.items) {
      auto& layers = item.comp()->layers;
      for (Layer& l : layers) {
        // Starting with the layer itself lets the walk notice when the chain returns to it.
        std::set<ObjectId> seen{l.id};
        for (ObjectId a = l.parent; a != 0;) {
          if (!seen.insert(a).second) {
            // Only a layer that is part of the loop loses its parent. One that merely leads into a
            // loop keeps its link, and the loop is cut when its own first layer is reached.
            if (a == l.id) l.parent = 0;
            break;
          }
          auto it =
              std::find_if(layers.begin(), layers.end(), [a](const Layer& x) { return x.id == a; });
          // The parent may have been dropped in the step above. The chain then ends, and the link
          // to the missing layer is left as it is.
          if (it == layers.end()) break;
          a = it->parent;
        }
      }
    }
    const Project loaded = projectFromJson(projectToJson(p));
    for (std::size_t i = 0; i < expected.items.size(); ++i) {
      const auto& want = expected.items[i].comp()->layers;
      const auto& got = loaded.items[i].comp()->layers;
      // Equal sizes are needed before the layers are compared by index.
      ASSERT_EQ(got.size(), want.size()) << "round " << round << " comp " << i;
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].id, want[k].id) << "round " << round;
        EXPECT_EQ(got[k].parent, want[k].parent) << "round " << round << " layer " << want[k].id;
      }
    }
  }
}

TEST(ProjectFile, SelfContainingLayersAreDropped) {
  const Project p = projectFromJson(fixture("self_containing.tarn"));
  ASSERT_EQ(p.findComp(1)->layers.size(), 1u);
  EXPECT_EQ(p.findComp(1)->layers[0].id, 3);
  ASSERT_EQ(p.findComp(10)->layers.size(), 1u);
  // One direction is cut and the other stays: composition 10 still contains 1, but 1 no longer
  // contains 10.
  EXPECT_FALSE(p.compUsesComp(1, 10));
  EXPECT_TRUE(p.compUsesComp(10, 1));
}

// ---- footage paths ----

Project footageProject(const std::string& path, const std::string& proxy = "") {
  Project p;
  Item item;
  item.id = 1;
  FootageData f;
  f.path = path;
  // The footage counts as video only when a proxy is given, so a single argument sets up both
  // cases.
  f.video = !proxy.empty();
  f.proxy = proxy;
  item.data = f;
  p.items.push_back(item);
  p.nextId = 2;
  return p;
}

// Wraps the given footage object in a complete project of one item, so that each path case spells
// out only its own members.
std::string footageText(const std::string& footageJson) {
  return R"({"format":"tarn-works-project","formatVersion":2,"nextId":2,"items":[{"id":1,"type":"footage","footage":)" +
         footageJson + "}]}";
}

TEST(ProjectFile, FootagePathsAreResolvedAgainstTheProjectFolder) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  // Real files, because the choice between path and absPath depends on which of them exists.
  writeFile(dir.path() / "elsewhere" / "clip.mp4", "x");
  writeFile(p / "media" / "here.mp4", "x");
  const std::string elsewhere = (dir.path() / "elsewhere" / "clip.mp4").generic_string();
  // A relative path is joined to the project's folder, with ".." folded away. absPath takes over
  // only if nothing exists at the joined path and something does at absPath; if both are missing,
  // the joined path is kept. A path that is already absolute stays, even when its file is gone and
  // absPath exists.
  const struct {
    std::string footage;
    std::string expected;
  } cases[] = {
      {R"({"path":"media/clip.mp4"})", (p / "media" / "clip.mp4").generic_string()},
      {R"({"path":"../x.mp4"})", (dir.path() / "x.mp4").generic_string()},
      {R"({"path":"media/clip.mp4","absPath":")" + elsewhere + R"("})", elsewhere},
      {R"({"path":"media/here.mp4","absPath":")" + elsewhere + R"("})",
       (p / "media" / "here.mp4").generic_string()},
      {R"({"path":"media/clip.mp4","absPath":"/no/such/file.mp4"})",
       (p / "media" / "clip.mp4").generic_string()},
      {R"({"path":"/gone/clip.mp4","absPath":")" + elsewhere + R"("})", "/gone/clip.mp4"},
  };
  for (const auto& c : cases) {
    writeFile(p / "Film.tarn", footageText(c.footage));
    Project loaded;
    std::string error;
    ASSERT_TRUE(loadProject(p / "Film.tarn", loaded, &error)) << error;
    EXPECT_EQ(loaded.items[0].footage()->path, c.expected) << c.footage;
  }
  writeFile(p / "Film.tarn",
            footageText(R"({"path":"a.mp4","video":true,"rate":[25,1],"proxy":"proxies/a.mp4"})"));
  Project loaded;
  ASSERT_TRUE(loadProject(p / "Film.tarn", loaded, nullptr));
  // The proxy is resolved against the project folder in the same way as the path.
  EXPECT_EQ(loaded.items[0].footage()->proxy, (p / "proxies" / "a.mp4").generic_string());
}

TEST(ProjectFile, SavingStoresRelativeAndAbsolutePaths) {
  TempDir dir;
  const fs::path p = dir.path() / "p";
  fs::create_directories(p);
  const std::string clip = (p / "media" / "clip.mp4").generic_string();
  const std::string proxy = (p / "proxy.mp4").generic_string();
  ASSERT_TRUE(saveProject(footageProject(clip, proxy), p / "Film.tarn", nullptr));
  const std::string text = readFile(p / "Film.tarn");
  EXPECT_NE(text.find("\"path\": \"media/clip.mp4\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"absPath\": \"" + clip + "\""), std::string::npos);
  EXPECT_NE(text.find("\"proxy\": \"proxy.mp4\""), std::string::npos);
  EXPECT_NE(text.find("\"absProxy\": \"" + proxy + "\""), std::string::npos);
  Project back;
  ASSERT_TRUE(loadProject(p / "Film.tarn", back, nullptr));
  // Neither file exists, so the absolute path comes back from the stored relative one and the
  // folder.
  EXPECT_EQ(back.items[0].footage()->path, clip);

  // A relative path held in memory is written as it is, without absPath.
  ASSERT_TRUE(saveProject(footageProject("rel/clip.mp4"), p / "Rel.tarn", nullptr));
  const std::string rel = readFile(p / "Rel.tarn");
  EXPECT_NE(rel.find("\"path\": \"rel/clip.mp4\""), std::string::npos);
  EXPECT_EQ(rel.find("absPath"), std::string::npos);
}

// ---- saving safely ----

bool isRoot() {
  // Root is not held back by folder permissions, so a test that relies on a read-only folder has
  // to skip that step.
  return ::geteuid() == 0;
}

TEST(ProjectFile, FailedSaveLeavesTheOldFile) {
  TempDir dir;
  const fs::path target = dir.path() / "Film.tarn";
  writeFile(target, "old");
  std::string error;

  // The rename fails when the target is a folder; nothing is left behind.
  const fs::path folderTarget = dir.path() / "AFolder.tarn";
  // The inner folder makes the target non-empty and shows afterwards that its contents were not
  // touched.
  fs::create_directories(folderTarget / "inside");
  EXPECT_FALSE(saveProject(footageProject("/a.mp4"), folderTarget, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(folderTarget / "inside"));

  if (!isRoot()) {
    // Without write permission on the folder no new file can be made in it. The save therefore
    // fails at its temporary file, before the target is reached.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    error.clear();
    EXPECT_FALSE(saveProject(footageProject("/a.mp4"), target, &error));
    EXPECT_EQ(error.rfind("cannot write " + target.generic_string() + ".tmp", 0), 0u) << error;
    // Given back before the entries are counted, and so that the temporary folder can be emptied
    // again.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(readFile(target), "old");
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 2u); // Film.tarn and the folder: no temporary file remains
}

TEST(ProjectFile, InvalidUtf8IsAFailureNotAThrow) {
  TempDir dir;
  const fs::path target = dir.path() / "Film.tarn";
  writeFile(target, "old");
  // Copies, as the loop changes one of them: the first project has the bad byte in its footage
  // path, the second gets one in its item name.
  for (Project p : {footageProject("/a\xff.mp4"), footageProject("/a.mp4")}) {
    if (p.items[0].footage()->path == "/a.mp4") p.items[0].name = "bad \xc3";
    std::string error;
    // Starts as true, so a save that throws before returning also fails the check below.
    bool saved = true;
    EXPECT_NO_THROW(saved = saveProject(p, target, &error));
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find("[json.exception.type_error"), std::string::npos) << error;
    EXPECT_EQ(readFile(target), "old");
  }
  // projectToJson has no error argument and lets the library's exception out; turning it into a
  // message is saveProject's part.
  EXPECT_THROW(projectToJson(footageProject("/a\xff.mp4")), std::exception);
}

TEST(ProjectFile, SaveReplacesAnExistingFile) {
  TempDir dir;
  const fs::path target = dir.path() / "Film.tarn";
  writeFile(target, "old");
  const Project p = footageProject("/a.mp4");
  ASSERT_TRUE(saveProject(p, target, nullptr));
  Project back;
  ASSERT_TRUE(loadProject(target, back, nullptr));
  // Compares the whole project, so the counter and the absolute footage path must come back as
  // well.
  EXPECT_EQ(back, p);
}

} // namespace
} // namespace tarn::core
