// Every field of the records the project file holds is saved and read back,
// or named here with the reason it is not. A field added to a record fails
// the count check until it gets a row, and a row whose field the file loses
// fails until the writer and reader carry it or the row says why not.
#include "core/io/project_file.h"
#include "core/model/modifier_table.h"
#include "core/model/property_sets.h"
#include "core/project_file_test_util.h"
#include "field_count.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::core::file_coverage {
namespace {

using tarn::testing::fieldCount;
using tarn::testing::bump;

// Each change makes a value differ from the fixture's, and stays valid.
void bump(SharedText& v) {
  // Builds a new text with one more character, so the result differs from any start, the empty
  // text included.
  v = SharedText(std::string(v) + "+");
}
// Halving and adding a quarter keeps green between 0 and 1: 0 becomes 0.25 and 1 becomes 0.75.
// Only a green of exactly 0.5 would stay as it is, so a fixture colour must not use it.
void bump(Color& c) {
  c.g = c.g * 0.5 + 0.25;
}
// Moves y alone and leaves x where it was; 0.1 becomes 0.225.
void bump(EaseHandle& h) {
  h.y += 0.125;
}
// Either branch flips whether a value is present, so the two optionals are unequal whatever T
// holds.
template <class T> void bump(std::optional<T>& o) {
  if (o) {
    o.reset();
  } else {
    o.emplace();
  }
}

// What the file does with a field.
enum class Kept {
  saved,   // written, and read back as it was
  fromRow, // written for people reading the file; the reader takes the program's own
  unsaved, // never written
};

// One row of a table: a field's name, a change to the record that holds it, and what the file
// should then do. The change has to leave a record the reader can return unchanged, so a field
// tied to others must move them in the same step. `kept` defaults to saved, which lets ordinary
// rows stop after the change.
template <class R> struct Field {
  Field(std::string name, std::function<void(R&)> change, Kept kept = Kept::saved,
        std::string why = "")
      : name(std::move(name)), change(std::move(change)), kept(kept), why(std::move(why)) {}
  std::string name;
  std::function<void(R&)> change;
  Kept kept;
  std::string why; // for any but a saved field
};

// Shorthand for a saved field that can change alone, using the `bump` overload for its type. The
// overloads above must stay declared before this template: the ones for the program's own types
// live in this namespace, where lookup by argument type would not find them later.
template <class R, class V> Field<R> saved(const char* name, V R::*member) {
  return {name, [member](R& r) { bump(r.*member); }};
}

// Rows that mean something else at one place: what the file does with the
// field there and why; no `kept` where the fixture's record there cannot
// show the field and another place checks it.
struct Exception {
  std::optional<Kept> kept;
  std::string why;
};
using Exceptions = std::map<std::string, Exception>;

// One spot in the project where a record of type R is found. `at` must return a reference into the
// project it is given, since the checks call it on a fresh copy for each change. `exceptions` is
// searched by field name, so its keys have to match the names in the field table exactly.
template <class R> struct Place {
  Place(std::string name, std::function<R&(Project&)> at, Exceptions exceptions = {})
      : name(std::move(name)), at(std::move(at)), exceptions(std::move(exceptions)) {}
  std::string name;
  std::function<R&(Project&)> at;
  Exceptions exceptions;
};

// One trip through the file's text. Repairs are skipped so that the result shows what the writer
// and reader do by themselves.
Project reread(const Project& p) {
  return projectFromJson(projectToJson(p), LoadRepairs::skip);
}

// The `n`th modifier type that applies to the property, made with its defaults.
Modifier someModifier(const Property& p, int n = 0) {
  // `n` goes down only for a type that applies, because the right side of `&&` is not evaluated
  // for the others. With n = 1 the first fitting type lowers it to 0 and the second one is
  // returned.
  for (const ModifierDef& def : modifierDefs())
    if (modifierAppliesTo(def.type, p) && n-- == 0) return makeModifier(def.type, p);
  // Marks the test as failed but still returns a modifier, so callers that index the list they
  // build from it have an element.
  ADD_FAILURE() << "no modifier type applies to " << std::string(p.match);
  return Modifier{};
}

// A property with each part filled in: two keys with different interpolation and handles, a range,
// an expression and a modifier. The switches of the expression and the modifier are off, so that
// reading them back as plain defaults would show.
Property fullProperty() {
  Property p = makeProperty("vendor.amount", "Amount", 0.5, 0.0, 10.0);
  p.keys = {Keyframe{0, 0.5, Interpolation::Bezier, {0.6, 0.7}, {0.2, 0.3}},
            Keyframe{kTicksPerSecond, 2.0, Interpolation::Hold, {0.5, 0.5}, {0.25, 0.25}}};
  p.expression = "value * 2";
  p.expressionEnabled = false;
  // The modifier is chosen by asking which types apply to this property, so it is made after the
  // property itself.
  p.modifiers = {someModifier(p)};
  p.modifiers[0].enabled = false;
  return p;
}

// The id has to exist in the project, as the result of the search is dereferenced without a check.
// The same holds for `comp`, which relies on the composition having id 4.
Item& itemAt(Project& p, ObjectId id) {
  return *p.findItem(id);
}
CompData& comp(Project& p) {
  return *p.findComp(4);
}
// `bottom` and `top` depend on the order in which `fullProject` fills the list: the base layer
// first, then the one that refers to it.
Layer& bottom(Project& p) {
  return comp(p).layers[0];
}
Layer& top(Project& p) {
  return comp(p).layers[1];
}

// A project whose records are all present: a folder, footage and a solid in
// it, and a composition of two layers, the second parented, matted and
// lined to the first, retimed, faded, graded and text-animated, with an
// effect of the catalogue and one this program does not know. Read back
// once, so the program's own defaults are in it.
Project fullProject() {
  // Must come before the project is read back: the blur on the base layer is given no parameters
  // here, and the reader fills them in from the catalogue.
  tarn::testing::installTestCatalogue();
  Project p;
  // Above each id in the fixture and those the rows hand out later, such as 50, 60, 70 and 80.
  p.nextId = 100;
  p.items.push_back({1, "Folder", 0, FolderData{}});
  p.items.push_back({2, "Clip", 1,
                     FootageData{"/media/clip.mov",
                                 1920,
                                 1080,
                                 true,
                                 {25, 1},
                                 10 * kTicksPerSecond,
                                 true,
                                 false,
                                 false,
                                 10,
                                 "Rec. 709",
                                 "/media/clip_proxy.mov",
                                 "stamp-1"}});
  p.items.push_back({3, "Red", 1, SolidData{{1, 0, 0, 1}, 200, 100}});
  // Two items nothing refers to, whose fields can change freely.
  p.items.push_back({5, "Spare", 1, SolidData{{0, 1, 0, 1}, 20, 10}});
  // A copy, so the new id, name and path leave the clip that the top layer uses as it was.
  Item spareClip = p.items[1];
  spareClip.id = 6;
  spareClip.name = "Spare clip";
  spareClip.footage()->path = "/media/spare.mov";
  p.items.push_back(spareClip);
  CompData comp;
  comp.width = 1280;
  comp.height = 720;
  comp.frameRate = {24, 1};
  comp.duration = 8 * kTicksPerSecond;
  comp.background = {0.1, 0.2, 0.3, 1};
  comp.workAreaStart = kTicksPerSecond;
  comp.workAreaEnd = 4 * kTicksPerSecond;
  comp.markers = {Marker{2 * kTicksPerSecond, {0, 1, 0, 1}, 0, 1}};
  Layer base;
  base.id = 10;
  base.name = "Base";
  base.kind = LayerKind::Solid;
  base.source = 3;
  base.out = 8 * kTicksPerSecond;
  // The top layer's `lineEffect` refers to this id, 12.
  base.effects = {EffectInstance{12, "tarn.gaussianBlur", "", true, {}, ""}};
  // Starts as a copy of the base layer, so whatever is not set below, such as the out point, is
  // the base's.
  Layer top = base;
  top.id = 11;
  top.name = "Top";
  top.kind = LayerKind::Footage;
  top.source = 2;
  top.in = kTicksPerSecond / 2;
  top.start = kTicksPerSecond / 4;
  top.audio = false;
  top.streams = LayerStreams::Picture;
  top.visible = false;
  top.mode = BlendMode::Multiply;
  // Parent, line and matte all point to layer 10, so the base layer has to stay in the composition
  // for these references to hold.
  top.parent = 10;
  top.threeD = true;
  top.physics = true;
  top.lineOf = 10;
  top.lineEffect = 12;
  top.matte = 10;
  top.matteMode = MatteMode::Luma;
  top.bakedPlace = Mat3{{1, 0, 5, 0, 1, 6, 0, 0, 1}};
  top.sourceIn = kTicksPerSecond;
  top.sourceOut = 3 * kTicksPerSecond;
  // Replaces the start set earlier. A retimed layer starts at its in point less its source in
  // point, here half a second less one second, or minus half a second. Any other value would not
  // come back from the file.
  top.start = top.in - top.sourceIn;
  // Whole numbers, since the reader drops the others.
  top.spokenWords = {1000, 2000};
  top.textAnimator = qta::defaultSetup();
  top.grade = grade::Grade{};
  top.grade->exposure = 0.5;
  top.charStyles = {StyleRun{0, 1, CharStyle{"Serif", std::nullopt, 20.0, {}, {}, {}}}};
  top.retimeCurve = {EaseHandle{0.25, 0.1}, EaseHandle{0.75, 0.9}};
  top.contents = {makeProperty("audio.levels", "Audio Levels", -6.0, -96.0, 24.0)};
  top.pictureFade = {0.5, 0.25, 0.2, -0.2};
  top.soundFade = {0.125, 0.375, -0.5, 0.5};
  // Replaces the copied blur, which would otherwise put id 12 on two layers. Its key is not in the
  // catalogue, so name, label and parameters are kept from the file.
  top.effects = {
      EffectInstance{13, "vendor.notInstalled", "Mine", false, {fullProperty()}, "Vendor Effect"}};
  comp.layers = {base, top};
  p.items.push_back({4, "Comp", 0, comp});
  // The first trip fills in the lists that were left empty above, among them the transform
  // properties looked up next.
  Project read = reread(p);
  // An expression, so that its switch means something to the file.
  CompData* read4 = read.findComp(4);
  Property* opacity = read4 ? read4->layers.at(1).transformProperty("transform.opacity") : nullptr;
  // Throws because the ASSERT macros work only in functions that return void. Without this stop
  // the next line would write through a null pointer.
  if (!opacity) throw std::runtime_error("the fixture's composition did not read back");
  opacity->expression = "value";
  // The second trip makes the result something the reader itself produced, which is what each
  // later comparison starts from.
  return reread(read);
}

// CompData has a constructor, so its fields are counted by binding them all:
// a field added to it stops this from compiling until it gets a row below.
std::size_t compDataFieldCount() {
  // The binding must name each member exactly once, so a wrong number of names does not compile.
  // The 11 below is the count of those names and has to be changed together with them.
  CompData c;
  [[maybe_unused]] auto& [width, height, frameRate, duration, autoDuration, background,
                          workAreaStart, workAreaEnd, markers, layers, renderer] = c;
  return 11;
}

template <class R> std::size_t fieldsOf() {
  // `if constexpr` drops the other branch for this type, so `fieldCount` is never instantiated for
  // CompData.
  if constexpr (std::is_same_v<R, CompData>)
    return compDataFieldCount();
  else
    return fieldCount<R>();
}

template <class R>
void expectCovered(const char* type, const std::vector<Field<R>>& fields,
                   const std::vector<Place<R>>& places) {
  // Compares numbers only, and goes on after a mismatch so that the rows already listed are still
  // checked.
  EXPECT_EQ(fields.size(), fieldsOf<R>())
      << type << " has a field the table below does not list: save and read it in the project "
      << "file, or give it a row saying why the file need not hold it";
  // The project and its text that all rows are measured against; neither is modified below.
  const Project base = fullProject();
  const std::string text = projectToJson(base);
  for (const Place<R>& place : places)
    for (const Field<R>& field : fields) {
      const std::string what = place.name + "." + field.name;
      Kept kept = field.kept;
      // A place may override the row. An exception without `kept` skips the field here, and one
      // with it replaces the expectation: `retimeCurve` is saved on the retimed layer but must
      // stay unwritten on the plain solid.
      if (const auto e = place.exceptions.find(field.name); e != place.exceptions.end()) {
        if (!e->second.kept) continue;
        kept = *e->second.kept;
      }
      // A fresh copy for each row and place, so that one change never shows up in the check of
      // another.
      Project changed = base;
      field.change(place.at(changed));
      // A row that changes nothing would let an unsaved field pass without proving anything, and
      // would blame the writer for a saved one. This ends the whole call, not just the row.
      ASSERT_NE(changed, base) << what << ": the row's change changes nothing";
      const std::string written = projectToJson(changed);
      switch (kept) {
      case Kept::saved:
        // Both halves are needed. Different text shows that the writer carries the field, and an
        // equal project shows that the reader takes it and that nothing else moved with it.
        EXPECT_NE(written, text) << what << " is not written";
        EXPECT_EQ(projectFromJson(written, LoadRepairs::skip), changed)
            << what << " is not read back as written";
        break;
      case Kept::fromRow:
        // The text has to change, yet reading it must give the untouched project, because the
        // reader puts its own value in place of the written one.
        EXPECT_NE(written, text) << what << " is no longer written: update its row";
        EXPECT_EQ(projectFromJson(written, LoadRepairs::skip), base)
            << what << " is now read from the file: update its row";
        break;
      case Kept::unsaved:
        // Equal text is enough here: it reads the same as the fixture's, so there is no need to
        // read it back.
        EXPECT_EQ(written, text) << what << " is now written: update its row";
        break;
      }
    }
}

TEST(ProjectFileCoverage, FixtureReadsBackAsWritten) {
  const Project p = fullProject();
  // If the fixture itself changed on another trip, the rows below would fail for reasons that have
  // nothing to do with their fields.
  EXPECT_EQ(reread(p), p);
  ASSERT_EQ(p.items.size(), 6u);
  // `comp` takes a project it may modify, hence the cast; only the number of layers is read. The
  // tests below index both layers and the items by fixed positions and ids.
  ASSERT_EQ(comp(const_cast<Project&>(p)).layers.size(), 2u);
}

TEST(ProjectFileCoverage, ProjectAndItems) {
  expectCovered<Project>("Project",
                         {{"items",
                           [](Project& p) {
                             p.items.push_back({50, "More", 0, FolderData{}});
                           }},
                          saved("nextId", &Project::nextId),
                          {"revision", [](Project& p) { bump(p.revision); }, Kept::unsaved,
                           "the document's edit counter, which starts again with every load"}},
                         {{"project", [](Project& p) -> Project& { return p; }}});
  // Uses the spare solid because no layer refers to it. Giving a new id to an item in use, or
  // turning it into a folder, would leave a layer's source pointing at the wrong thing.
  expectCovered<Item>("Item",
                      {{"id", [](Item& i) { i.id = 60; }},
                       saved("name", &Item::name),
                       {"parent", [](Item& i) { i.parent = 0; }},
                       {"data", [](Item& i) { i.data = FolderData{}; }}},
                      {{"spare solid", [](Project& p) -> Item& { return itemAt(p, 5); }}});
  using F = FootageData;
  // Uses the spare clip, so that turning it into a still does not touch the footage behind the top
  // layer.
  expectCovered<F>("FootageData",
                   {saved("path", &F::path),
                    saved("width", &F::width),
                    saved("height", &F::height),
                    {"video",
                     [](F& f) {
                       // A still keeps no rate, depth or proxy.
                       const F still;
                       // Five fields change together, because the project read back must equal the
                       // changed one. With `video` alone turned off, the clip's 25 frames per
                       // second, 10 bits and proxy would still be in the changed record but not in
                       // the one read.
                       f.video = false;
                       f.rate = still.rate;
                       f.bitDepth = still.bitDepth;
                       f.proxy.clear();
                       f.proxyStamp.clear();
                     }},
                    {"rate",
                     [](F& f) {
                       // Numerator and denominator both differ from the fixture's 25 over 1, so
                       // losing either one shows.
                       f.rate = {30000, 1001};
                     }},
                    saved("duration", &F::duration),
                    saved("audio", &F::audio),
                    saved("audioOnly", &F::audioOnly),
                    saved("legalRange", &F::legalRange),
                    saved("bitDepth", &F::bitDepth),
                    saved("colorProfile", &F::colorProfile),
                    saved("proxy", &F::proxy),
                    saved("proxyStamp", &F::proxyStamp)},
                   {{"spare footage", [](Project& p) -> F& { return *itemAt(p, 6).footage(); }}});
  // This solid is the source of the base layer, which is fine here: colour and size change while
  // the id and the type of item stay.
  expectCovered<SolidData>(
      "SolidData",
      {saved("color", &SolidData::color), saved("width", &SolidData::width),
       saved("height", &SolidData::height)},
      {{"solid", [](Project& p) -> SolidData& { return std::get<SolidData>(itemAt(p, 3).data); }}});
  // There is no table for folders, so this count is what notices a first field.
  EXPECT_EQ(fieldCount<FolderData>(), 0u) << "a folder's field needs a row like the others";
}

TEST(ProjectFileCoverage, Composition) {
  using C = CompData;
  // The `layers` row removes the last layer, the one that refers to the other; taking the first
  // away would leave a parent, line and matte without their target. The renderer's properties are
  // checked through the expression of the first one, with `at` throwing should the list be empty.
  expectCovered<C>("CompData",
                   {saved("width", &C::width),
                    saved("height", &C::height),
                    {"frameRate",
                     [](C& c) {
                       c.frameRate = {30, 1};
                     }},
                    saved("duration", &C::duration),
                    saved("autoDuration", &C::autoDuration),
                    saved("background", &C::background),
                    saved("workAreaStart", &C::workAreaStart),
                    saved("workAreaEnd", &C::workAreaEnd),
                    {"markers", [](C& c) { c.markers.push_back(c.markers[0]); }},
                    {"layers", [](C& c) { c.layers.pop_back(); }},
                    {"renderer", [](C& c) { bump(c.renderer.at(0).expression); }}},
                   {{"comp", [](Project& p) -> C& { return comp(p); }}});
  // The composition has one marker, and the fixture gives it a source of 0 and a kind of 1.
  expectCovered<Marker>("Marker",
                        {saved("t", &Marker::t), saved("color", &Marker::color),
                         saved("source", &Marker::source), saved("kind", &Marker::kind)},
                        {{"markers[0]", [](Project& p) -> Marker& { return comp(p).markers[0]; }}});
}

TEST(ProjectFileCoverage, Layer) {
  using L = Layer;
  // No single layer can show all fields, so the table runs over two. Whatever one place skips must
  // be checked at the other: `in`, `adjustment`, `threeD` and `kind` on the plain solid, and
  // parent, matte, grade, fades and the like on the retimed footage. The source row picks the
  // spare item of the same type, 6 for a layer using 2 and 5 for the solid, so that the layer's
  // kind still fits.
  expectCovered<L>(
      "Layer",
      {{"id", [](L& l) { l.id = 70; }},
       saved("name", &L::name),
       {"kind",
        [](L& l) {
          // Another kind comes with its own lists.
          l.kind = LayerKind::Null;
          // Both lists follow from the kind, so they are rebuilt after it is set.
          l.contents = defaultContentProperties(l.kind);
          l.material = defaultMaterialProperties(l.kind);
        }},
       {"source", [](L& l) { l.source = l.source == 2 ? 6 : 5; }},
       saved("in", &L::in),
       saved("out", &L::out),
       saved("start", &L::start),
       saved("adjustment", &L::adjustment),
       saved("audio", &L::audio),
       {"streams", [](L& l) { l.streams = LayerStreams::Sound; }},
       {"link", [](L& l) { l.link = 10; }},
       saved("visible", &L::visible),
       {"mode", [](L& l) { l.mode = BlendMode::Darken; }},
       {"parent", [](L& l) { l.parent = 0; }},
       saved("threeD", &L::threeD),
       saved("physics", &L::physics),
       {"lineOf", [](L& l) { l.lineOf = 0, l.lineEffect = 0; }},
       {"lineEffect", [](L& l) { l.lineEffect = 13; }},
       {"matte", [](L& l) { l.matte = 0; }},
       {"bakedPlace", [](L& l) { l.bakedPlace->m[2] = 9; }},
       {"matteMode", [](L& l) { l.matteMode = MatteMode::Alpha; }},
       {"contents", [](L& l) { bump(l.contents.at(0).expression); }},
       {"transform", [](L& l) { bump(l.transform.at(0).expression); }},
       {"material", [](L& l) { bump(l.material.at(0).expression); }},
       {"effects",
        [](L& l) {
          // The key is unknown to the catalogue and the parameter list is empty, so the reader
          // adds nothing to it.
          l.effects.push_back({14, "vendor.other", "", true, {}, "Other"});
        }},
       {"sourceIn",
        [](L& l) {
          // A retimed layer starts at its in point less its source in point.
          l.sourceIn += 3;
          // Moving the source in point by 3 ticks moves the start back by 3. If the start stayed
          // put, the reader's start would be 3 ticks away from it and the comparison would fail
          // for `start` instead.
          l.start -= 3;
        }},
       saved("sourceOut", &L::sourceOut),
       {"spokenWords", [](L& l) { l.spokenWords.push_back(3000); }},
       {"textAnimator", [](L& l) { l.textAnimator.reset(); }},
       {"grade", [](L& l) { l.grade->exposure = -1; }},
       {"charStyles", [](L& l) { l.charStyles[0].style.size = 30.0; }},
       {"retimeCurve", [](L& l) { bump(l.retimeCurve[1]); }},
       {"pictureFade", [](L& l) { bump(l.pictureFade.curveOut); }},
       {"soundFade", [](L& l) { bump(l.soundFade.fadeIn); }}},
      {{"layers[1], retimed footage",
        top,
        {{"start", {Kept::fromRow, "the in point less the source in point on a retimed layer"}},
         {"in", {}},
         {"adjustment", {}},
         {"threeD", {}},
         {"kind", {}}}},
       {"layers[0], a plain solid",
        bottom,
        {{"start", {Kept::saved, ""}},
         {"parent", {}},
         {"lineOf", {}},
         {"lineEffect", {}},
         {"matte", {}},
         {"bakedPlace", {}},
         {"matteMode", {}},
         {"contents", {}},
         {"material", {}},
         {"sourceIn", {}},
         {"sourceOut", {Kept::fromRow, "only a layer with a source to retime has a range"}},
         {"spokenWords", {}},
         {"textAnimator", {}},
         {"grade", {}},
         {"charStyles", {}},
         {"retimeCurve", {Kept::unsaved, "only a retimed layer's curve is kept"}},
         {"pictureFade", {}},
         {"soundFade", {}},
         {"streams", {}},
         {"link", {}}}}});
  // The two fades share a type but are separate members of the file, so each gets a place of its
  // own.
  expectCovered<LayerFade>(
      "LayerFade",
      {saved("fadeIn", &LayerFade::fadeIn), saved("fadeOut", &LayerFade::fadeOut),
       saved("curveIn", &LayerFade::curveIn), saved("curveOut", &LayerFade::curveOut)},
      {{"pictureFade", [](Project& p) -> LayerFade& { return top(p).pictureFade; }},
       {"soundFade", [](Project& p) -> LayerFade& { return top(p).soundFade; }}});
}

TEST(ProjectFileCoverage, EffectsAndProperties) {
  using E = EffectInstance;
  // Needs the unknown effect: for one in the catalogue the label and the list of parameters come
  // from its row, and the `label` and `params` rows would not read back as changed.
  expectCovered<E>(
      "EffectInstance",
      {{"id", [](E& e) { e.id = 80; }},
       saved("effect", &E::effect),
       saved("name", &E::name),
       saved("enabled", &E::enabled),
       {"params", [](E& e) { e.params.push_back(makeProperty("vendor.more", "More", 1.0)); }},
       saved("label", &E::label)},
      {{"unknown effect", [](Project& p) -> E& { return top(p).effects[0]; }}});
  // An effect this program does not know keeps its parameters as the file
  // holds them, so every field of a property is the file's.
  using P = Property;
  expectCovered<P>("Property",
                   {saved("match", &P::match),
                    saved("name", &P::name),
                    {"value", [](P& p) { p.value = 0.25; }},
                    {"keys",
                     [](P& p) {
                       // Later than the existing keys at 0 and one second, which keeps the list in
                       // time order.
                       p.keys.push_back({2 * kTicksPerSecond, 3.0});
                     }},
                    {"min", [](P& p) { p.min = -1.0; }},
                    {"max", [](P& p) { p.max = 20.0; }},
                    saved("expression", &P::expression),
                    saved("expressionEnabled", &P::expressionEnabled),
                    {"modifiers", [](P& p) { p.modifiers.clear(); }}},
                   {{"unknown effect's parameter",
                     [](Project& p) -> P& { return top(p).effects[0].params[0]; }}});
  // A layer's own lists take names and ranges from the program's rows; the
  // key is what the file finds each property by, shown saved above.
  const char* row = "the property's row gives it; the file finds the property by its key";
  // The same fields as above with another outcome, as the owner of the property decides. Here name
  // and range are written but come back from the row, while value, keys, expression and modifiers
  // are still the file's. `match` is skipped because a changed key would no longer lead the reader
  // to this property.
  expectCovered<P>(
      "Property",
      {{"match", [](P& p) { bump(p.match); }, Kept::fromRow, row},
       {"name", [](P& p) { bump(p.name); }, Kept::fromRow, row},
       {"value", [](P& p) { p.value = 0.25; }},
       {"keys",
        [](P& p) {
          // The key list is expected to take a key whatever it held before, since the row appends
          // and does not replace.
          p.keys.push_back({2 * kTicksPerSecond, 3.0});
        }},
       {"min", [](P& p) { p.min = -5.0; }, Kept::fromRow, row},
       {"max", [](P& p) { p.max = 2000.0; }, Kept::fromRow, row},
       saved("expression", &P::expression),
       saved("expressionEnabled", &P::expressionEnabled),
       {"modifiers", [](P& p) { p.modifiers = {someModifier(p)}; }}},
      {{"transform's opacity",
        [](Project& p) -> P& { return *top(p).transformProperty("transform.opacity"); },
        {{"match", {}}}}});
  using K = Keyframe;
  // The first key moves from 0 to half a second, still ahead of the second key at one second. Its
  // value of 7 stays within the property's range of 0 to 10.
  expectCovered<K>(
      "Keyframe",
      {{"t", [](K& k) { k.t = kTicksPerSecond / 2; }},
       {"v", [](K& k) { k.v = 7.0; }},
       {"out", [](K& k) { k.out = Interpolation::Linear; }},
       saved("easeIn", &K::easeIn),
       saved("easeOut", &K::easeOut)},
      {{"keys[0]", [](Project& p) -> K& { return top(p).effects[0].params[0].keys[0]; }}});
  using M = Modifier;
  // The type row swaps the whole modifier for the second kind that applies, because the settings
  // belong to the type. This needs at least two modifier types that fit the property.
  expectCovered<M>("Modifier",
                   {{"type", [](M& m) { m = someModifier(fullProperty(), 1); }},
                    saved("enabled", &M::enabled),
                    {"settings", [](M& m) { bump(m.settings.at(0).expression); }}},
                   {{"modifiers[0]",
                     [](Project& p) -> M& { return top(p).effects[0].params[0].modifiers[0]; }}});
}

TEST(ProjectFileCoverage, LayerRecords) {
  using G = grade::Grade;
  // The rows for the four wheels and the mesh change one number each, which shows that the member
  // as a whole is kept. The tables below go through the parts of a wheel, a mesh and a point.
  expectCovered<G>("Grade",
                   {{"input", [](G& g) { g.input = "sRGB"; }},
                    {"toneMapping", [](G& g) { g.toneMapping = 1; }},
                    saved("exposure", &G::exposure),
                    saved("contrast", &G::contrast),
                    saved("pivot", &G::pivot),
                    saved("saturation", &G::saturation),
                    saved("hue", &G::hue),
                    saved("blackPoint", &G::blackPoint),
                    saved("whitePoint", &G::whitePoint),
                    saved("temperature", &G::temperature),
                    saved("tint", &G::tint),
                    {"lift", [](G& g) { bump(g.lift.x); }},
                    {"gamma", [](G& g) { bump(g.gamma.y); }},
                    {"gain", [](G& g) { bump(g.gain.master); }},
                    {"offset", [](G& g) { bump(g.offset.x); }},
                    {"mesh", [](G& g) { g.mesh.points[5].hueShift = 12; }}},
                   {{"grade", [](Project& p) -> G& { return *top(p).grade; }}});
  using W = grade::Wheel;
  // Checked at the first and the last of the four wheels, with all three numbers at each.
  expectCovered<W>("Wheel", {saved("x", &W::x), saved("y", &W::y), saved("master", &W::master)},
                   {{"grade.lift", [](Project& p) -> W& { return top(p).grade->lift; }},
                    {"grade.offset", [](Project& p) -> W& { return top(p).grade->offset; }}});
  using WM = grade::WarpMesh;
  expectCovered<WM>("WarpMesh",
                    {{"hues",
                      [](WM& m) {
                        m.hues = 8;
                        // The number of points must stay hues times rings. The reader ignores a
                        // list whose length does not fit the size, so points left at the old count
                        // would come back as neutral ones.
                        m.points.resize(std::size_t(m.hues * m.rings));
                      }},
                     {"rings",
                      [](WM& m) {
                        m.rings = 3;
                        // Growing the mesh adds default points at the end and keeps those already
                        // there.
                        m.points.resize(std::size_t(m.hues * m.rings));
                      }},
                     {"points", [](WM& m) { m.points.back().scale = 0.5; }}},
                    {{"grade.mesh", [](Project& p) -> WM& { return top(p).grade->mesh; }}});
  using WP = grade::WarpPoint;
  // A point in the middle of the list, so a mistake in the order of the written numbers would show
  // as well.
  expectCovered<WP>(
      "WarpPoint", {saved("hueShift", &WP::hueShift), saved("scale", &WP::scale)},
      {{"grade.mesh.points[3]", [](Project& p) -> WP& { return top(p).grade->mesh.points[3]; }}});
  using S = qta::Side;
  // The changes stay inside what the reader accepts: a follower of 2 lies between 0 and 7, and
  // `delayPer` flips between 0 and 1, as anything higher is clamped to 1.
  expectCovered<S>(
      "Side",
      {{"follower", [](S& side) { side.follower = 2; }},
       saved("delay", &S::delay),
       {"delayPer", [](S& side) { side.delayPer = 1 - side.delayPer; }},
       saved("spoken", &S::spoken),
       {"params", [](S& side) { bump(side.params[4].value); }}},
      {{"textAnimator.in", [](Project& p) -> S& { return top(p).textAnimator->in; }},
       {"textAnimator.out", [](Project& p) -> S& { return top(p).textAnimator->out; }}});
  using Ch = qta::Channel;
  // The curve switches between 1 and 2 and never becomes 0, which the reader would raise to 1. One
  // place is the first channel of the incoming side and the other a late channel of the outgoing
  // side, so both sides and both ends of the list are exercised.
  expectCovered<Ch>("Channel",
                    {saved("on", &Ch::on),
                     saved("value", &Ch::value),
                     saved("color", &Ch::color),
                     {"curve", [](Ch& c) { c.curve = c.curve == 1 ? 2 : 1; }},
                     saved("damping", &Ch::damping),
                     saved("frequency", &Ch::frequency),
                     saved("duration", &Ch::duration)},
                    {{"textAnimator.in.params[0]",
                      [](Project& p) -> Ch& { return top(p).textAnimator->in.params[0]; }},
                     {"textAnimator.out.params[9]",
                      [](Project& p) -> Ch& { return top(p).textAnimator->out.params[9]; }}});
  // The fixture's run covers 0 to 1. Its begin cannot move to 1 alone, since that would leave an
  // empty run, which the reader drops; so the end moves to 2 with it.
  expectCovered<StyleRun>(
      "StyleRun",
      {{"begin", [](StyleRun& r) { r.begin = 1, r.end = 2; }},
       {"end", [](StyleRun& r) { r.end = 3; }},
       {"style", [](StyleRun& r) { r.style.tracking = 5.0; }}},
      {{"charStyles[0]", [](Project& p) -> StyleRun& { return top(p).charStyles[0]; }}});
  using CS = CharStyle;
  // The fixture sets only font and size. Those two rows replace a value, and the others fill in
  // one that was absent, so both a changed and a newly present member are seen to reach the file.
  expectCovered<CS>(
      "CharStyle",
      {{"font", [](CS& c) { c.font = "Sans"; }},
       {"style", [](CS& c) { c.style = "Italic"; }},
       {"size", [](CS& c) { c.size = 31.0; }},
       {"tracking", [](CS& c) { c.tracking = 4.0; }},
       {"baselineShift", [](CS& c) { c.baselineShift = -2.0; }},
       {"color",
        [](CS& c) {
          c.color = Color{0, 0, 1, 1};
        }}},
      {{"charStyles[0].style", [](Project& p) -> CS& { return top(p).charStyles[0].style; }}});
}

} // namespace
} // namespace tarn::core::file_coverage
