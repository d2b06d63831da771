/*
 * Checks how a property gets its value at a given time: the keyed value first, then an expression
 * run by an installed evaluator, then modifiers. It also checks how a property is traced back to
 * its address in a project and how expression text is written for a link between two properties.
 * Evaluation by object needs a current project, because the address is found by looking for that
 * very object inside it; evaluation by address or with an explicit context does not. The evaluator
 * is shared by all threads and installed through a guard, while the current project is set by a
 * scope that each thread opens for itself.
 */
#include "core/model/evaluate.h"
#include "core/model/transform_sets.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarn::core {
namespace {

// Installs an evaluator for the test's lifetime and removes it afterwards.
struct EvaluatorGuard {
  explicit EvaluatorGuard(ExpressionEvaluator e) { setExpressionEvaluator(std::move(e)); }
  // An empty evaluator clears the hook, so no lambda that refers to a test's local variables stays
  // installed after them. This clears rather than restores: if guards were nested, the end of the
  // inner one would leave no evaluator at all.
  ~EvaluatorGuard() { setExpressionEvaluator({}); }
};

// The default transform list matters here: opacityOf and the address tests look up keys such as
// transform.opacity in it, and the opacity it supplies is the keyed 100 that the value checks fall
// back to.
Layer makeLayer(ObjectId id, std::string name) {
  Layer l;
  l.id = id;
  l.name = std::move(name);
  l.kind = LayerKind::Solid;
  l.out = 5 * kTicksPerSecond;
  l.transform = defaultTransformProperties({100, 100}, {1920, 1080});
  return l;
}

// Composition 1 with layers A (10), B (11), "B" again (12); layer 10 has an
// effect 20 with two parameters.
Project fixture() {
  Project p;
  CompData c;
  // Layer 12 starts out named "Other"; the test for ambiguous names renames it to B itself.
  c.layers = {makeLayer(10, "A"), makeLayer(11, "B"), makeLayer(12, "Other")};
  // The id 20 is the third part of an address such as {1, 10, 20, "glow.radius"}. A zero in that
  // place means the property belongs to the layer and not to one of its effects.
  EffectInstance fx{
      20,
      "tarn.fake",
      "Glow",
      true,
      {makeProperty("glow.amount", "Amount", 1.0), makeProperty("glow.radius", "Radius", 2.0)},
      ""};
  c.layers[0].effects.push_back(fx);
  p.items.push_back(Item{1, "Comp", 0, std::move(c)});
  // A second composition gives tests a source that exists but lies outside composition 1. Its
  // layer is added through comp() once the item is in the list.
  p.items.push_back(Item{2, "Other comp", 0, CompData{}});
  p.items[1].comp()->layers.push_back(makeLayer(30, "Z"));
  return p;
}

// Returns a reference into the project's own storage, because lookups go by object identity and a
// copy would not be found. The layer must exist in composition 1, and the reference holds only
// until the list containing the property moves.
Property& opacityOf(Project& p, ObjectId layer) {
  return *p.findLayer(1, layer)->transformProperty("transform.opacity");
}

// The evaluator returns 50 and records the address it was given, so 50 or the keyed 100 tells
// whether it ran.
TEST(PropertyValueAt, ExpressionRunsOnlyInsideTheCurrentProject) {
  Project p = fixture();
  Property& opacity = opacityOf(p, 10);
  opacity.expression = "50";
  PropertyRef seen;
  // The lambda writes to seen by reference, so seen is declared before the guard: destruction runs
  // in reverse order and the hook is cleared first.
  EvaluatorGuard guard([&](const Project&, const PropertyRef& ref, const Property&, Time) {
    seen = ref;
    return std::optional<Value>(50.0);
  });
  EXPECT_EQ(propertyValueAt(opacity, 0), Value{100.0}); // no current project
  {
    CurrentProjectScope scope(&p);
    EXPECT_EQ(propertyValueAt(opacity, 0), Value{50.0});
    EXPECT_EQ(seen, (PropertyRef{1, 10, 0, "transform.opacity"}));
    // The copy has the same expression text but is a different object, so no address is found for
    // it and its expression does not run.
    const Property copy = opacity; // not inside the project
    EXPECT_EQ(propertyValueAt(copy, 0), Value{100.0});
    // Switching the expression off brings back the keyed value, yet isAnimated() still answers
    // true, so it cannot be used to ask whether an expression will run.
    opacity.expressionEnabled = false;
    EXPECT_TRUE(opacity.isAnimated());
    EXPECT_EQ(propertyValueAt(opacity, 0), Value{100.0});
  }
}

// Opacity is a number, so a string or an empty result leaves 100 and only the number 25 replaces
// it. A failure thrown by the evaluator is different: it reaches the caller and is not turned into
// the keyed value.
TEST(PropertyValueAt, ResultOfAnotherKindOrNothingKeepsTheKeyedValue) {
  Project p = fixture();
  Property& opacity = opacityOf(p, 10);
  opacity.expression = "x";
  CurrentProjectScope scope(&p);
  struct Case {
    std::optional<Value> result;
    Value expected;
  } cases[] = {{Value{std::string("text")}, Value{100.0}},
               {std::nullopt, Value{100.0}},
               {Value{25.0}, Value{25.0}}};
  for (const Case& c : cases) {
    // The lambda reads c through a reference, which holds because this guard ends with the loop
    // pass.
    EvaluatorGuard guard(
        [&](const Project&, const PropertyRef&, const Property&, Time) { return c.result; });
    EXPECT_EQ(propertyValueAt(opacity, 0), c.expected);
  }
  EvaluatorGuard thrower(
      [](const Project&, const PropertyRef&, const Property&, Time) -> std::optional<Value> {
        throw std::runtime_error("engine failure");
      });
  EXPECT_THROW(propertyValueAt(opacity, 0), std::runtime_error);
}

// An unknown key on an existing layer gives the number 0 instead of an error, so a caller cannot
// tell it from a real zero. No scope is opened, since the project is passed in.
TEST(EvaluateAt, MissingPropertyGivesZero) {
  const Project p = fixture();
  EXPECT_EQ(evaluateAt(p, {1, 10, 0, "no.such"}, 0), Value{0.0});
  EXPECT_EQ(evaluateAt(p, {1, 10, 20, "glow.radius"}, 0), Value{2.0});
}

TEST(LocateProperty, FindsEveryListAndSurvivesEditsThatBypassTheRevision) {
  Project p = fixture();
  CompData& comp = *p.findComp(1);
  comp.renderer = defaultRendererProperties();
  // One property from each kind of list gets an expression: renderer settings, layer transform and
  // effect parameters. The scale of layer 12, looked up further down, has none and takes the
  // scanning route.
  for (Property* prop :
       {&comp.renderer.front(), &opacityOf(p, 11), &comp.layers[0].effects[0].params[1]})
    prop->expression = "1";
  EXPECT_EQ(locateProperty(p, comp.renderer.front()),
            (PropertyRef{1, 0, 0, comp.renderer.front().match}));
  EXPECT_EQ(locateProperty(p, opacityOf(p, 11)), (PropertyRef{1, 11, 0, "transform.opacity"}));
  EXPECT_EQ(locateProperty(p, comp.layers[0].effects[0].params[1]),
            (PropertyRef{1, 10, 20, "glow.radius"}));

  // Reorder the layers without touching the revision: the answer must follow.
  std::swap(comp.layers[0], comp.layers[1]);
  // References to layers taken before this growth no longer hold, so the checks that follow fetch
  // their property again by id.
  for (int i = 0; i < 40; ++i)
    comp.layers.push_back(makeLayer(100 + i, "n")); // reallocates
  EXPECT_EQ(locateProperty(p, opacityOf(p, 11)), (PropertyRef{1, 11, 0, "transform.opacity"}));
  EXPECT_EQ(locateProperty(p, p.findLayer(1, 10)->effects[0].params[1]),
            (PropertyRef{1, 10, 20, "glow.radius"}));

  // A copy of the project at the same revision: each answers for its own properties only.
  Project twin = p;
  // The twin has the same ids, contents and revision, so only the identity of the property object
  // shows that this opacity belongs to p.
  EXPECT_EQ(locateProperty(twin, opacityOf(p, 11)), std::nullopt);
  EXPECT_EQ(locateProperty(twin, opacityOf(twin, 11)),
            (PropertyRef{1, 11, 0, "transform.opacity"}));
  EXPECT_EQ(locateProperty(p, opacityOf(twin, 11)), std::nullopt);
  EXPECT_EQ(locateProperty(p, *p.findLayer(1, 12)->transformProperty("transform.scale")),
            (PropertyRef{1, 12, 0, "transform.scale"})); // no expression: found by a scan

  Property stray = opacityOf(p, 11);
  EXPECT_EQ(locateProperty(p, stray), std::nullopt);
  // A modifier's setting does lie inside the project, but one level below the lists that are
  // searched, so it has no address of its own here.
  Modifier m{"shake", true, {makeProperty("shake.amount", "Amount", 1.0)}};
  opacityOf(p, 12).modifiers.push_back(m);
  EXPECT_EQ(locateProperty(p, opacityOf(p, 12).modifiers[0].settings[0]), std::nullopt);
}

// Answers are remembered across edits and revisions, so each must follow its
// property wherever an edit moves it: between compositions, within a grown
// list, and when a layer is replaced by a copy.
TEST(LocateProperty, AnswersFollowPropertiesMovedByEdits) {
  Project p = fixture();
  for (ObjectId id : {10, 11, 12})
    opacityOf(p, id).expression = "1";
  p.findLayer(2, 30)->transformProperty("transform.opacity")->expression = "2";
  // Fetches the property anew on each call, which keeps the lambda usable after layers have moved.
  // The address that comes back must name the same composition and layer that were used to fetch
  // it.
  auto where = [&](ObjectId comp, ObjectId layer) {
    return locateProperty(p, *p.findLayer(comp, layer)->transformProperty("transform.opacity"));
  };
  // This first round fills the remembered answers; without it the checks after the edits would
  // have nothing outdated to be misled by.
  for (ObjectId id : {10, 11, 12})
    EXPECT_EQ(where(1, id), (PropertyRef{1, id, 0, "transform.opacity"}));
  EXPECT_EQ(where(2, 30), (PropertyRef{2, 30, 0, "transform.opacity"}));

  // Layer 11 moves to the other composition; layer 30 is replaced by a copy.
  ++p.revision;
  CompData& main = *p.findComp(1);
  CompData& other = *p.findComp(2);
  // Layer 11 goes to the front of composition 2 and its emptied slot is erased. Layer 12 thereby
  // shifts from index 2 to 1 and layer 30 from index 0 to 1, so remembered positions are wrong for
  // all three.
  other.layers.insert(other.layers.begin(), std::move(main.layers[1]));
  main.layers.erase(main.layers.begin() + 1);
  // The copy's lists are allocated separately, so moving it in can leave the same id and contents
  // with properties at different addresses.
  Layer copy = other.layers[1];
  other.layers[1] = std::move(copy);
  EXPECT_EQ(where(2, 11), (PropertyRef{2, 11, 0, "transform.opacity"}));
  EXPECT_EQ(where(1, 12), (PropertyRef{1, 12, 0, "transform.opacity"}));
  EXPECT_EQ(where(2, 30), (PropertyRef{2, 30, 0, "transform.opacity"}));

  // The transform list of layer 10 grows (and moves); its first answer went with the old list.
  Layer& ten = *p.findLayer(1, 10);
  // Only the transform list inside the layer grows, not the list of layers, so the reference ten
  // stays valid. The last key added is extra.63.
  for (int i = 0; i < 64; ++i)
    ten.transform.push_back(makeProperty("extra." + std::to_string(i), "Extra", 0.0));
  ten.transform.back().expression = "3";
  EXPECT_EQ(where(1, 10), (PropertyRef{1, 10, 0, "transform.opacity"}));
  EXPECT_EQ(locateProperty(p, ten.transform.back()), (PropertyRef{1, 10, 0, "extra.63"}));
  EXPECT_EQ(where(2, 11), (PropertyRef{2, 11, 0, "transform.opacity"}));
}

// Equal addresses give equal seeds, and another layer gives another seed. The exact number at the
// end catches a change of the hash constants or of the number of bytes hashed, but not of their
// order, since every byte there is zero.
TEST(ModifierSeed, DependsOnTheAddressOnly) {
  const PropertyRef a{1, 10, 0, "transform.position"};
  const PropertyRef b{1, 11, 0, "transform.position"};
  const PropertyRef otherComp{2, 10, 0, "transform.position"};
  EXPECT_NE(modifierSeed(a), modifierSeed(b));
  EXPECT_EQ(modifierSeed(a), modifierSeed(PropertyRef(a)));
  EXPECT_EQ(modifierSeed(a), modifierSeed(otherComp)); // the composition is not hashed
  // FNV-1a of nothing but sixteen zero bytes: its 64-bit offset basis and prime.
  std::uint64_t h = 14695981039346656037ull;
  // FNV-1a first XORs a byte in and then multiplies by the prime. XOR with zero changes nothing,
  // so sixteen multiplications remain, wrapping modulo 2^64 as unsigned arithmetic does.
  for (int i = 0; i < 16; ++i)
    h *= 1099511628211ull;
  EXPECT_EQ(modifierSeed(PropertyRef{}), h);
}

TEST(QuoteJsString, EscapesEverythingThatEndsALiteral) {
  // The em dash in the last case shares the bytes E2 80 with both separators, so matching on those
  // two alone would damage it.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"two\nlines\r", "\"two\\nlines\\r\""},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\""},
      {"caf\xC3\xA9 \xE2\x80\x94", "\"caf\xC3\xA9 \xE2\x80\x94\""}, // other characters stay
  };
  for (const Case& c : cases)
    EXPECT_EQ(quoteJsString(c.in), c.out) << c.in;
}

// Each row names the property that receives the expression, the one it reads and the picked
// component, with -1 for the whole row. In every row exactly one of text and error is filled.
TEST(PickWhip, TextsAndRefusals) {
  Project p = fixture();
  CompData& comp = *p.findComp(1);
  // These content properties can be found, but colours and paths among them are refused as
  // unreadable. The path row shows that this holds even when source and target have the same kind.
  comp.layers[0].contents.push_back(makeProperty("text.color", "Color", Color{1, 0, 0, 1}));
  comp.layers[0].contents.push_back(makeProperty("shape.path", "Path", Path{}));
  comp.layers[1].contents.push_back(makeProperty("shape.path", "Path", Path{}));
  comp.layers[0].contents.push_back(makeProperty("menu.pick", "Pick", std::int64_t{1}));
  // Gives the address glow.amount#0/shake.amount something real to point at, so that row is
  // refused as a control expressions cannot read and not as missing.
  Modifier m{"shake", true, {makeProperty("shake.amount", "Amount", 1.0)}};
  comp.layers[0].effects[0].params[0].modifiers.push_back(m);

  const PropertyRef aOpacity{1, 10, 0, "transform.opacity"};
  const PropertyRef aPosition{1, 10, 0, "transform.position"};
  const PropertyRef bRotation{1, 11, 0, "transform.rotation"};
  // A point read into a number needs one component: 1 gives transform.position[1], and -1 falls
  // back to [0]. A number read into a point is held in v and used for both axes. A source on the
  // target's own layer is written bare, one on another layer gets the thisComp.layer prefix.
  struct Case {
    const char* what;
    PropertyRef target, source;
    int component;
    std::string text, error;
  } cases[] = {
      {"other layer", aOpacity, bRotation, -1, "thisComp.layer(\"B\").transform.rotation", ""},
      {"point to number, y", aOpacity, aPosition, 1, "transform.position[1]", ""},
      {"point to number, row", aOpacity, aPosition, -1, "transform.position[0]", ""},
      {"number to point",
       aPosition,
       {1, 10, 0, "transform.rotation"},
       -1,
       "const v = transform.rotation;\n[v, v]",
       ""},
      {"effect parameter",
       aOpacity,
       {1, 10, 20, "glow.radius"},
       -1,
       "effect(\"Glow\")(\"Radius\")",
       ""},
      {"colour to number",
       aOpacity,
       {1, 10, 0, "text.color"},
       -1,
       "",
       "Expressions can't read this property yet"},
      {"menu to number",
       {1, 10, 20, "glow.amount"},
       {1, 11, 0, "transform.opacity"},
       -1,
       "thisComp.layer(\"B\").transform.opacity",
       ""},
      {"path to path",
       {1, 10, 0, "shape.path"},
       {1, 11, 0, "shape.path"},
       -1,
       "",
       "Expressions can't read this property yet"},
      {"own value", aOpacity, aOpacity, -1, "", "A control can't take its own value"},
      {"other composition",
       aOpacity,
       {2, 30, 0, "transform.opacity"},
       -1,
       "",
       "Only controls of the same composition"},
      {"missing", aOpacity, {1, 99, 0, "transform.opacity"}, -1, "", "Nothing to link to there"},
      {"modifier setting",
       aOpacity,
       {1, 10, 20, "glow.amount#0/shake.amount"},
       -1,
       "",
       "Expressions can't read this control"},
      {"missing key",
       aOpacity,
       {1, 11, 0, "transform.anchorPointX"},
       -1,
       "",
       "Nothing to link to there"},
  };
  for (const Case& c : cases) {
    // A fresh string for each row, so that a refusal in one row cannot show up as the error of the
    // next.
    std::string error;
    EXPECT_EQ(pickWhipExpression(p, c.target, c.source, c.component, &error), c.text) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

// Effect parameters are readable through effect(), so here a refusal comes from the kinds alone. A
// colour into a number and a path into a path are both turned down, while a menu's integer goes
// into a number.
TEST(PickWhip, KindMatchingByCategory) {
  Project p = fixture();
  CompData& comp = *p.findComp(1);
  // Give layer B effect parameters of every kind, readable through effect().
  EffectInstance fx{21,
                    "tarn.fake",
                    "Kinds",
                    true,
                    {makeProperty("k.colour", "Colour", Color{1, 0, 0, 1}),
                     makeProperty("k.path", "Path", Path{}),
                     makeProperty("k.menu", "Menu", std::int64_t{2}),
                     makeProperty("k.path2", "Path B", Path{})},
                    ""};
  comp.layers[1].effects.push_back(fx);
  const PropertyRef number{1, 11, 0, "transform.opacity"};
  std::string error;
  EXPECT_EQ(pickWhipExpression(p, number, {1, 11, 21, "k.colour"}, -1, &error), "");
  EXPECT_EQ(error, "These values don't go together");
  EXPECT_EQ(pickWhipExpression(p, {1, 11, 21, "k.path2"}, {1, 11, 21, "k.path"}, -1, &error), "");
  EXPECT_EQ(error, "These values don't go together");
  // The error pointer may be null when only the text is wanted.
  EXPECT_EQ(pickWhipExpression(p, number, {1, 11, 21, "k.menu"}, -1, nullptr),
            "effect(\"Kinds\")(\"Menu\")");
}

TEST(PickWhip, AmbiguousNamesAreWrittenAsPositionsAndNamesAreEscaped) {
  Project p = fixture();
  CompData& comp = *p.findComp(1);
  // Indexes 1 and 2 now share the name B, so layer 12 is written as layer(3), counting from one.
  comp.layers[2].name = "B"; // two layers named B; the third is the source
  comp.layers[0].name = "say \"x\"\n\\";
  // The copy keeps the name Glow, which makes the effect name ambiguous, and both of its
  // parameters end up named Amount. The link to its radius is therefore written entirely in
  // positions: effect(2)(2).
  EffectInstance twin = comp.layers[0].effects[0];
  twin.id = 21;
  twin.params[1].name = "Amount"; // two parameters named Amount in the twin
  comp.layers[0].effects.push_back(twin);
  const PropertyRef target{1, 11, 0, "transform.opacity"};
  EXPECT_EQ(pickWhipExpression(p, target, {1, 12, 0, "transform.rotation"}, -1, nullptr),
            "thisComp.layer(3).transform.rotation");
  EXPECT_EQ(pickWhipExpression(p, target, {1, 10, 0, "transform.rotation"}, -1, nullptr),
            "thisComp.layer(\"say \\\"x\\\"\\n\\\\\").transform.rotation");
  EXPECT_EQ(pickWhipExpression(p, target, {1, 10, 21, "glow.radius"}, -1, nullptr),
            "thisComp.layer(\"say \\\"x\\\"\\n\\\\\").effect(2)(2)");
}

} // namespace
} // namespace tarn::core

#include "core/model/modifier_eval.h"
#include "core/model/modifier_table.h"

namespace tarn::core {
namespace {

// The probe records the context it is handed and returns the value unchanged, so seen shows both
// what modifiers are told and how often they ran.
TEST(ApplyModifiers, TimeContextFromTheAddress) {
  std::vector<ModifierTime> seen;
  // The evaluator is registered under a prefix, and the modifier type probe.time used below begins
  // with it.
  registerModifierEvaluator("probe.",
                            [&](const Modifier&, const Property&, Value v, const ModifierTime& mt) {
                              seen.push_back(mt);
                              return v;
                            });
  Project p = fixture();
  Layer& a = *p.findLayer(1, 10);
  // The layer runs from 1 s to 3 s, so evaluating at 2 s must report 1.0 seconds since its in
  // point and a duration of 2.0.
  a.in = kTicksPerSecond;
  a.out = 3 * kTicksPerSecond;
  const Modifier probe{"probe.time", true, {}};
  a.transformProperty("transform.position")->modifiers.push_back(probe);
  a.transformProperty("transform.rotation")->modifiers.push_back(probe);
  CurrentProjectScope scope(&p);
  propertyValueAt(*a.transformProperty("transform.position"), 2 * kTicksPerSecond);
  propertyValueAt(*a.transformProperty("transform.rotation"), 2 * kTicksPerSecond);
  ASSERT_EQ(seen.size(), 2u);
  // Position receives a scale of 1920 by 1080 with y negated, whereas rotation, a plain number,
  // gets the neutral 1 by 1.
  EXPECT_EQ(seen[0].pointScale, (Vec2{1920, -1080}));
  EXPECT_EQ(seen[1].pointScale, (Vec2{1, 1}));
  EXPECT_DOUBLE_EQ(seen[0].seconds, 1.0);
  EXPECT_DOUBLE_EQ(seen[0].duration, 2.0);
  EXPECT_DOUBLE_EQ(seen[0].fps, 30.0);
  EXPECT_EQ(seen[0].layer, 10u);
  EXPECT_EQ(seen[0].project, &p);
  EXPECT_EQ(seen[0].seed, modifierSeed({1, 10, 0, "transform.position"}));
  EXPECT_NE(seen[0].seed, seen[1].seed);
  // A copy outside the project is not located, so its modifiers do not run.
  const Property copy = *a.transformProperty("transform.position");
  propertyValueAt(copy, 0);
  EXPECT_EQ(seen.size(), 2u);
}

} // namespace
} // namespace tarn::core

#include <thread>

namespace tarn::core {
namespace {

TEST(PropertyValueAt, ThreadsEvaluateTheirOwnProjects) {
  std::vector<Project> projects(4, fixture());
  for (std::size_t i = 0; i < projects.size(); ++i) {
    projects[i].revision = 7; // equal revisions: only identity tells them apart
    opacityOf(projects[i], 11).expression = "mine";
  }
  // The vector does not grow after this, so subtracting its start from the project's address gives
  // the project's index. That works only if the evaluator receives the very project in the scope
  // and not a copy.
  EvaluatorGuard guard([&](const Project& project, const PropertyRef&, const Property&, Time) {
    return std::optional<Value>(static_cast<double>(&project - projects.data()));
  });
  // Each thread writes only its own element and the totals are read after the joins, so no lock is
  // needed.
  std::vector<int> wrong(projects.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < projects.size(); ++i)
    threads.emplace_back([&, i] {
      // Opened inside the thread because the current project is kept per thread; a scope on the
      // main thread would not reach here.
      CurrentProjectScope scope(&projects[i]);
      for (int n = 0; n < 2000; ++n) {
        // Alternate with another project's property, which is not inside this one.
        const Property& own = opacityOf(projects[i], 11);
        // The neighbour's opacity has an expression too, but it lies outside this thread's current
        // project and must read as the keyed 100. For i = 3 the modulo wraps round to project 0.
        const Property& other = opacityOf(projects[(i + 1) % projects.size()], 11);
        if (propertyValueAt(own, 0) != Value{static_cast<double>(i)}) ++wrong[i];
        if (propertyValueAt(other, 0) != Value{100.0}) ++wrong[i];
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(wrong, std::vector<int>(projects.size(), 0));
}

// An opacity whose expression reads layer B's opacity and adds 1, shaped
// by a shake modifier: the value depends on the address, the project and the
// seed, so a wrong context shows.
Project contextFixture() {
  Project p = fixture();
  Property& opacity = opacityOf(p, 10);
  // Nothing parses this text in these tests: readsB() computes the result itself, and the text
  // only has to be there for the evaluator to be called. With B at 30 the result is 31 before the
  // shake.
  opacity.expression = "B + 1";
  opacity.modifiers = {makeModifier("shake", opacity)};
  opacityOf(p, 11).value = 30.0;
  return p;
}

ExpressionEvaluator readsB() {
  return [](const Project& project, const PropertyRef& ref, const Property&,
            Time t) -> std::optional<Value> {
    // The evaluator calls back into evaluation while one is already running. Layer 11 has no
    // expression in this fixture, so the recursion stops after one step.
    const Value b = evaluateAt(project, {ref.comp, 11, 0, "transform.opacity"}, t);
    return Value{std::get<double>(b) + 1};
  };
}

// Shows the two ways to evaluate side by side: propertyValueAt must find the object in the current
// project, while valueAt is told where the property belongs and so also works for a copy.
TEST(ValueAt, ACopyKeepsItsExpressionAndModifiers) {
  const Project p = contextFixture();
  EvaluatorGuard guard(readsB());
  const Property& original = *p.findLayer(1, 10)->transformProperty("transform.opacity");
  const Property copy = original;
  const Time t = secondsToTime(0.4);
  Value located;
  {
    CurrentProjectScope scope(&p);
    located = propertyValueAt(original, t);
    EXPECT_EQ(propertyValueAt(copy, t), Value{100.0}); // a copy cannot be found by identity
  }
  // The context supplies project, composition and layer, and the copy still holds its own key.
  // Together they form the original's address, so the expression, the seed and the result all
  // match.
  const Value explicitly = valueAt(EvalContext{&p, 1, 10, t}, copy);
  EXPECT_EQ(explicitly, located);
  EXPECT_NE(explicitly, Value{31.0}); // the shake moved it off the expression's result
  // The modifier's seed follows the address: another layer's context differs.
  EXPECT_NE(valueAt(EvalContext{&p, 1, 12, t}, copy), explicitly);
  // Without a project, the keyed value.
  EXPECT_EQ(valueAt(EvalContext{nullptr, 1, 10, t}, copy), Value{100.0});
}

// No scope is opened, since each context carries the project. The expected values are computed on
// one thread before the others start.
TEST(ValueAt, ThreadsReadingOneProjectAgree) {
  const Project p = contextFixture();
  EvaluatorGuard guard(readsB());
  const Property& opacity = *p.findLayer(1, 10)->transformProperty("transform.opacity");
  std::vector<Value> expected;
  for (int f = 0; f < 50; ++f)
    expected.push_back(valueAt(EvalContext{&p, 1, 10, secondsToTime(f / 10.0)}, opacity));
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  // Each thread makes 20 × 50 = 1000 evaluations at times from 0 to 4.9 s. The project, the
  // property and the expected values are only read meanwhile.
  for (std::size_t i = 0; i < wrong.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round)
        for (int f = 0; f < 50; ++f)
          if (valueAt(EvalContext{&p, 1, 10, secondsToTime(f / 10.0)}, opacity) != expected[f])
            ++wrong[i];
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

} // namespace
} // namespace tarn::core
