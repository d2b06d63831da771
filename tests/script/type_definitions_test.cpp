// The type definitions agree with the prelude and name every effect.
#include "script/type_definitions.h"

#include "core/model/effect_def.h"
#include "effects/catalog/catalogue.h"
#include "prelude_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace tarn::script::testing {
namespace {

// Finds word in text as a whole token, so "setKey" is not satisfied by "setKeys". The boundary
// check on a side applies only if the word's own character there can be part of a name. A quoted
// entry such as "\"linear\"" begins and ends with a quote mark, so it matches whatever surrounds
// it. The word must not be empty, since front() and back() are read from it.
bool hasWord(const std::string& text, const std::string& word) {
  auto isName = [](char c) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes. Underscore and dollar count as name characters because JavaScript
    // identifiers may contain them.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  };
  // A rejected hit does not end the search. It resumes one character further on, so a later
  // standalone use is still found: in "setKeys setKey" the hit at 0 fails on the trailing "s" and
  // the one at 8 succeeds.
  for (std::size_t pos = text.find(word); pos != std::string::npos;
       pos = text.find(word, pos + 1)) {
    // True when the hit is the tail of a longer name. The pos > 0 test comes first so that a hit
    // at the very start never reads text[-1].
    bool before = pos > 0 && isName(text[pos - 1]) && isName(word.front());
    bool after =
        pos + word.size() < text.size() && isName(text[pos + word.size()]) && isName(word.back());
    if (!before && !after) return true;
  }
  return false;
}

// Checks presence only: a name passes if it occurs as a word anywhere in the base text, whichever
// interface holds it. Whether a member sits on the right object is checked by the test that
// compares interfaces with live objects. A new API name has to be added to this list by hand to be
// covered.
TEST(TypeDefinitions, NameEverythingTheApiOffers) {
  const std::string text(typeDefinitionsBaseText());
  const char* const names[] = {
      // basic types and records
      "Point",
      "Color",
      "Value",
      "Interpolation",
      "Key",
      "\"linear\"",
      "\"hold\"",
      "\"bezier\"",
      "easeIn",
      "easeOut",
      "TarnProperty",
      "matchName",
      "\"number\"",
      "\"point\"",
      "\"color\"",
      "\"boolean\"",
      "\"menu\"",
      "\"text\"",
      "\"path\"",
      "valueAt",
      "setValue",
      "animated",
      "setAnimated",
      "keys",
      "setKey",
      "removeKey",
      "setKeys",
      "expression",
      "expressionEnabled",
      "reset",
      "modifiers",
      "addModifier",
      "TarnModifier",
      "property",
      "index",
      "enabled",
      "settings",
      "setting",
      "remove",
      "TextAnimatorSide",
      "follower",
      "delay",
      "delayPer",
      "\"follower\"",
      "\"letter\"",
      "spoken",
      "params",
      "on",
      "curve",
      "duration",
      "CharacterStyle",
      "font",
      "style",
      "size",
      "tracking",
      "baselineShift",
      "Wheel",
      "master",
      "Grade",
      "input",
      "toneMapping",
      "\"ACES 2.0\"",
      "\"Classic\"",
      "exposure",
      "contrast",
      "pivot",
      "saturation",
      "hue",
      "blackPoint",
      "whitePoint",
      "temperature",
      "tint",
      "lift",
      "gamma",
      "gain",
      "offset",
      // effects, layers, comps, items
      "TarnEffect",
      "moveTo",
      "properties",
      "addPin",
      "removePin",
      "maskPoints",
      "include",
      "trackMask",
      "\"forward\"",
      "\"backward\"",
      "LayerKind",
      "\"footage\"",
      "\"comp\"",
      "\"solid\"",
      "\"null\"",
      "\"rectangle\"",
      "\"ellipse\"",
      "\"star\"",
      "\"shape\"",
      "\"camera\"",
      "\"light\"",
      "\"model\"",
      "\"primitive\"",
      "\"particles\"",
      "\"polyline3d\"",
      "TarnLayer",
      "kind",
      "inPoint",
      "outPoint",
      "startTime",
      "shift",
      "visible",
      "threeD",
      "audioEnabled",
      "blendMode",
      "\"Normal\"",
      "\"Screen\"",
      "\"Color Dodge\"",
      "parent",
      "matte",
      "matteMode",
      "\"Alpha\"",
      "\"Alpha Inverted\"",
      "\"Luma\"",
      "\"Luma Inverted\"",
      "setMatte",
      "source",
      "duplicate",
      "split",
      "effects",
      "effect",
      "addEffect",
      "EffectName",
      "EffectMatchName",
      "textAnimator",
      "setTextAnimator",
      "applyTextAnimatorPreset",
      "\"in\"",
      "\"out\"",
      "removeTextAnimator",
      "textStyles",
      "setTextStyle",
      "find",
      "start",
      "end",
      "grade",
      "setGrade",
      "saveLook",
      "applyLook",
      "physics",
      "generateCaptions",
      "autoCut",
      "LayerOptions",
      "TarnComp",
      "width",
      "height",
      "fps",
      "background",
      "workArea",
      "setWorkArea",
      "renderer",
      "\"Tarn's Rasterizer\"",
      "\"Tarn's Raytracer\"",
      "\"Tarn's 2.5D\"",
      "rendererProperty",
      "rendererProperties",
      "section",
      "\"renderer\"",
      "\"physics\"",
      "setSettings",
      "layers",
      "numLayers",
      "layer",
      "selectedLayers",
      "selectedKeys",
      "times",
      "time",
      "addSolid",
      "addNull",
      "addText",
      "addRectangle",
      "addEllipse",
      "addShape",
      "addCamera",
      "addLight",
      "\"Point\"",
      "\"Spot\"",
      "\"Directional\"",
      "\"Environment\"",
      "add3DShape",
      "\"Cube\"",
      "\"Sphere\"",
      "\"Cylinder\"",
      "\"Cone\"",
      "\"Torus\"",
      "\"Capsule\"",
      "\"Pyramid\"",
      "addAdjustment",
      "addParticles",
      "addItem",
      "markers",
      "addMarker",
      "removeMarker",
      "precompose",
      "renderFrame",
      "export",
      "\"h264\"",
      "\"h265\"",
      "\"prores\"",
      "\"dnxhr\"",
      "\"png\"",
      "\"mp3\"",
      "\"wav\"",
      "folder",
      "motionBlur",
      "audio",
      "open",
      "insertLayerSet",
      "saveLayerSet",
      "bakePhysics",
      "TarnItem",
      "\"folder\"",
      "\"video\"",
      "\"image\"",
      "missing",
      "proxy",
      "proxyState",
      "\"none\"",
      "\"queued\"",
      "\"making\"",
      "\"ready\"",
      "\"missing\"",
      "replace",
      "relink",
      "createProxy",
      "removeProxy",
      "EffectInfo",
      "category",
      "description",
      "match",
      "default",
      "min",
      "max",
      "options",
      "group",
      // extension panels
      "ColorRef",
      "Gradient",
      "$grad",
      "\"linear\"",
      "\"radial\"",
      "stops",
      "Fill",
      "Callback",
      "UiElement",
      "props",
      "children",
      "Common",
      "grow",
      "Pen",
      "fillRect",
      "strokeRect",
      "line",
      "circle",
      "strokeCircle",
      "beginPath",
      "lineTo",
      "cubicTo",
      "quadTo",
      "closePath",
      "fill",
      "stroke",
      "text",
      "image",
      "save",
      "restore",
      "translate",
      "rotate",
      "scale",
      "clipRect",
      "clip",
      "setOpacity",
      "setBlend",
      "setDash",
      "setShadow",
      "linearGradient",
      "radialGradient",
      "\"body\"",
      "\"caption\"",
      "\"title\"",
      "\"mono\"",
      "\"left\"",
      "\"center\"",
      "\"right\"",
      "\"normal\"",
      "\"multiply\"",
      "\"screen\"",
      "\"overlay\"",
      "\"add\"",
      "\"darken\"",
      "\"lighten\"",
      "\"difference\"",
      "\"erase\"",
      "PointerEvent",
      "x",
      "y",
      "button",
      "ctrl",
      "clicks",
      "delta",
      "KeyEvent",
      "alt",
      "repeat",
      "TarnUi",
      "panel",
      "refresh",
      "menu",
      "label",
      "onClick",
      "checked",
      "column",
      "row",
      "gap",
      "padding",
      "open",
      "\"medium\"",
      "\"semibold\"",
      "color",
      "align",
      "\"primary\"",
      "\"secondary\"",
      "\"ghost\"",
      "\"inverse\"",
      "\"chip\"",
      "selected",
      "checkbox",
      "slider",
      "decimals",
      "onChange",
      "number",
      "step",
      "dropdown",
      "onSubmit",
      "onCancel",
      "tabs",
      "list",
      "items",
      "rows",
      "progress",
      "separator",
      "spacer",
      "canvas",
      "draw",
      "onMouseDown",
      "onMouseMove",
      "onMouseUp",
      "onWheel",
      "onKeyDown",
      "onKeyUp",
      "yMin",
      "yMax",
      "theme",
      "light",
      "chooseFile",
      "filters",
      "fit",
      "\"contain\"",
      "\"cover\"",
      "\"fill\"",
      "radius",
      "opacity",
      "imageSize",
      "confirm",
      "ok",
      "prompt",
      "placeholder",
      "TarnEvent",
      "\"selectionChanged\"",
      "\"keySelectionChanged\"",
      "\"timeChanged\"",
      "\"compChanged\"",
      "\"projectChanged\"",
      "\"projectOpened\"",
      "\"projectSaved\"",
      "\"playbackStarted\"",
      "\"playbackStopped\"",
      "\"exportStarted\"",
      "\"exportFinished\"",
      "\"themeChanged\"",
      // the global tarn
      "tarn",
      "ui",
      "off",
      "setTimeout",
      "setInterval",
      "clearTimeout",
      "clearInterval",
      "addCommand",
      "shortcut",
      "takenBy",
      "removeCommand",
      "storage",
      "get",
      "set",
      "extension",
      "read",
      "version",
      "project",
      "path",
      "missingFootage",
      "item",
      "comps",
      "comp",
      "createComp",
      "createFolder",
      "importFile",
      "activeComp",
      "modifierTypes",
      "type",
      "name",
      "textAnimatorInfo",
      "followers",
      "curvesIn",
      "curvesOut",
      "presetsIn",
      "presetsOut",
      "looks",
      "layerSets",
      "aiStatus",
      "log",
      "alert",
      "undoGroup",
      "undo",
      "redo",
      "file",
      "write",
      "exists",
      "call",
  };
  // EXPECT rather than ASSERT lets the loop run on, so a single run reports every absent name.
  for (const char* name : names)
    EXPECT_TRUE(hasWord(text, name)) << name;
  // Only the action journal uses these, and the info getters are not API.
  for (const char* hidden : {"$prop", "$restore", "_ref", "_info", "_set"})
    EXPECT_FALSE(hasWord(text, hidden)) << hidden;
  // hasWord would reject "info" anywhere in the text, even in prose. This pattern rejects it only
  // as a member indented by two spaces, with or without readonly, and followed by "?", ":" or "(".
  EXPECT_FALSE(std::regex_search(text, std::regex(R"(\n  (readonly )?info[?:(])")));
}

// The members declared in an interface block of the definitions.
std::vector<std::string> declaredMembers(const std::string& text, const std::string& iface) {
  std::vector<std::string> out;
  // The leading newline and the " {\n" straight after the name make the match exact, so asking for
  // "Tarn" does not land on "TarnUi". An interface with an extends clause would not be found.
  auto start = text.find("\ninterface " + iface + " {\n");
  // An unknown interface gives an empty list rather than a failure here, so the caller has to
  // check the size.
  if (start == std::string::npos) return out;
  // Only a closing brace in the first column ends the block; braces of nested object types are
  // indented and are passed over.
  auto end = text.find("\n}\n", start);
  std::istringstream lines(text.substr(start, end - start));
  // Exactly two spaces must precede the name, which leaves out deeper lines and comment lines.
  // Group 2 is the bare name: "  readonly keys: Key[]" gives "keys", and an optional "name?:"
  // loses its question mark.
  std::regex member(R"(^  (readonly )?([A-Za-z_$][A-Za-z0-9_$]*)\??[(:<])");
  std::string line;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    std::smatch m;
    // Overloads repeat a name on several lines; the set lets only the first through, while the
    // vector keeps declaration order.
    if (std::regex_search(line, m, member) && seen.insert(m[2]).second) out.push_back(m[2]);
  }
  return out;
}

// Works in one direction: each member declared for the listed interfaces must exist on the
// matching object. A member that an object has but the definitions leave out is not reported.
TEST(TypeDefinitions, EveryDeclaredMemberExistsOnThePreludesObjects) {
  PreludeHarness h(true);
  // The replies have to be in place before the script runs, because it calls addModifier and looks
  // up item 5, the id given in the project.items reply.
  h.replies["prop.addModifier"] = "0";
  h.replies["project.items"] = R"([{"id":5,"name":"clip","type":"video"}])";
  // Builds one live object per interface, keyed by the interface name. A Pen is only handed to a
  // canvas draw callback, so the script registers a panel, renders it and then draws it. The
  // closing typeof gives "object" only if that callback ran. ASSERT is used because the later
  // evals read the global "objects".
  ASSERT_EQ(h.eval(R"JS(
    var P = tarn.$prop(1, 2, 9, "blur.radius");
    var objects = {
      TarnProperty: P, TarnModifier: P.addModifier("shake"), TarnEffect: P.effect, TarnLayer: P.layer,
      TarnComp: P.layer.comp, TarnItem: tarn.project.item(5), TarnProject: tarn.project, TarnFile: tarn.file,
      Tarn: tarn, TarnUi: tarn.ui
    };
    tarn.ui.panel(function () { return tarn.ui.canvas({draw: function (pen) { objects.Pen = pen; }}); });
    __tarn_ui_render();
    __tarn_ui_draw("0", "1", "1");
    typeof objects.Pen
  )JS"),
            "object");
  const std::string text(typeDefinitionsBaseText());
  for (const char* iface : {"TarnProperty", "TarnModifier", "TarnEffect", "TarnLayer", "TarnComp",
                            "TarnItem", "TarnProject", "TarnFile", "Tarn", "TarnUi", "Pen"}) {
    std::vector<std::string> members = declaredMembers(text, iface);
    // Without this check, a renamed or reformatted interface would yield no members and the loop
    // below would pass without testing anything.
    EXPECT_GT(members.size(), 2u) << iface;
    // The "in" operator also sees inherited members and does not call getters, so methods on a
    // prototype count and no property is read.
    for (const std::string& m : members)
      EXPECT_EQ(h.eval(std::string("'") + m + "' in objects." + iface), "true")
          << iface << "." << m;
  }
  // These are free functions rather than interface members, so they are matched by their
  // declaration and by typeof, which does not throw for an undefined name.
  for (const char* fn : {"setTimeout", "setInterval", "clearTimeout", "clearInterval"}) {
    EXPECT_NE(text.find(std::string("declare function ") + fn + "("), std::string::npos) << fn;
    EXPECT_EQ(h.eval(std::string("typeof ") + fn), "function");
  }
}

TEST(TypeDefinitions, UnionTypeText) {
  // Input order b, a"q, a comes out as a, a"q, b: the entries are sorted, and the inner quote is
  // escaped.
  EXPECT_EQ(unionTypeText("X", {"b", "a\"q", "a"}),
            "\ntype X =\n  | \"a\"\n  | \"a\\\"q\"\n  | \"b\";\n");
  // An empty list still writes the header and the closing semicolon, with no entry lines between
  // them.
  EXPECT_EQ(unionTypeText("Empty", {}), "\ntype Empty =;\n");
}

// The entries of one union in the full text.
std::vector<std::string> unionEntries(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  auto start = text.find("\ntype " + name + " =");
  if (start == std::string::npos) return out;
  // The block ends at the first semicolon that is followed by a newline. A semicolon inside an
  // entry is followed by more text or its closing quote, so it does not cut the list short.
  auto end = text.find(";\n", start);
  // Takes a whole quoted literal, stepping over escaped pairs, so "a\"q" is captured as one entry
  // instead of stopping at its inner quote.
  std::regex entry(R"(\n  \| ("(?:[^"\\]|\\.)*"))");
  // Needs to be a named string, because the regex iterators point into it throughout the loop.
  std::string block = text.substr(start, end - start);
  // Parsing the literal as JSON removes the quotes and escapes, so the result compares directly
  // with the raw names in the effect table.
  for (std::sregex_iterator it(block.begin(), block.end(), entry), stop; it != stop; ++it)
    out.push_back(nlohmann::json::parse((*it)[1].str()).get<std::string>());
  return out;
}

TEST(TypeDefinitions, EffectUnionsAreSortedUniqueAndIncludePlugIns) {
  // Has to come first: the lookup below dereferences its result, so the built-in effects must
  // already be there.
  effects::installCatalogue();
  // A plug-in row that shares its display name with a built-in effect.
  std::string sharedName = core::findEffectDef("tarn.gaussianBlur")->name;
  core::EffectDef plugIn;
  // The match name is new while the display name is borrowed, so this row should add an entry to
  // EffectMatchName but none to EffectName.
  plugIn.match = "qlx.test.softBlur";
  plugIn.name = sharedName;
  plugIn.category = "Test";
  std::vector<core::EffectDef> rows{plugIn};
  core::addEffectDefs(std::move(rows));

  // Generated after the plug-in row is added, so that the unions can include it.
  const std::string text = typeDefinitionsText();
  // rfind with position 0 tries only the start of the string, which makes this a prefix test: the
  // full text is the base text with more after it.
  EXPECT_EQ(text.rfind(std::string(typeDefinitionsBaseText()), 0), 0u);
  std::vector<std::string> names = unionEntries(text, "EffectName");
  std::vector<std::string> matches = unionEntries(text, "EffectMatchName");
  // std::set supplies the expected order and uniqueness. Because vectors are compared below, a
  // misplaced or repeated entry fails as well as an absent one.
  std::set<std::string> wantNames, wantMatches;
  for (const core::EffectDef& def : core::effectDefs()) {
    wantNames.insert(def.name);
    wantMatches.insert(def.match);
  }
  EXPECT_EQ(names, std::vector<std::string>(wantNames.begin(), wantNames.end()));
  EXPECT_EQ(matches, std::vector<std::string>(wantMatches.begin(), wantMatches.end()));
  // Equal sizes show that no two effects share a match name.
  EXPECT_EQ(matches.size(), core::effectDefs().size());
  // Strictly smaller, because the plug-in shares its display name with a built-in effect and the
  // two collapse into one entry.
  EXPECT_LT(names.size(), core::effectDefs().size());
  EXPECT_EQ(std::count(names.begin(), names.end(), sharedName), 1);
  EXPECT_EQ(std::count(matches.begin(), matches.end(), "qlx.test.softBlur"), 1);
  // EffectName comes before EffectMatchName.
  EXPECT_LT(text.find("\ntype EffectName ="), text.find("\ntype EffectMatchName ="));
}

} // namespace
} // namespace tarn::script::testing
