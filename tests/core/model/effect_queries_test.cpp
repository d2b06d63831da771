/*
 * Checks the questions asked about effects and parameter keys: which name to show, whether a key
 * can be animated, how a material slot key splits, and which effect of a layer matches. Two tests
 * first register rows with addEffectDefs, because display names and groups are looked up in that
 * shared registry. The others pass keys or a layer straight to the function under test.
 */
#include "core/model/effect_queries.h"

#include "core/base/material_keys.h"
#include "core/model/effect_def.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

TEST(EffectQueries, DisplayName) {
  std::vector<EffectDef> defs(1);
  defs[0].match = "test.named";
  defs[0].name = "Named Effect";
  defs[0].params = {withGroup(checkboxParam("named.flag", "Flag", false), "Outer/Inner")};
  addEffectDefs(std::move(defs));

  // One case for each step of the fallback: the instance's own name, the registered row's name,
  // the stored label, and last the match itself, so the result is not empty while the match has
  // text.
  struct Case {
    const char* effect;
    const char* name;
    const char* label;
    const char* expected;
  } cases[] = {
      {"test.named", "Mine", "Stored", "Mine"},
      {"test.named", "", "Stored", "Named Effect"},
      {"test.unknown", "", "Stored", "Stored"},
      {"test.unknown", "", "", "test.unknown"},
  };
  for (const Case& c : cases) {
    EffectInstance e;
    e.effect = c.effect;
    e.name = c.name;
    e.label = c.label;
    EXPECT_EQ(effectDisplayName(e), c.expected);
  }
  EXPECT_STREQ(paramGroup("named.flag"), "Outer/Inner");
  EXPECT_EQ(paramGroup("named.nothing"), nullptr);
}

// Keys are matched with their case and to the end, so "voice.modelX" and "Time.speed" stay
// animatable. A slot key counts only with a numeric slot and one of certain endings:
// "material.slot.12.base" does, "material.slot.2.color" does not.
TEST(EffectQueries, Unanimatable) {
  struct Case {
    const char* key;
    bool unanimatable;
  } cases[] = {
      {"transform.position", false},
      {"captions.language", true},
      {"time.speed", true},
      {"markers.list", true},
      {"autocut.threshold", true},
      {"voiceover.voice", true},
      {"voice.model", true},
      {"voice.modelX", false},
      {"material.surface", true},
      {"material.edge.surface", true},
      {"material.layer", true},
      {"material.edge.layer", true},
      {"material.slot.3.layer", true},
      {"material.slot.12.base", true},
      {"material.slot.x.base", false},
      {"material.slot.2.color", false},
      {"material.roughness", false},
      {"joint.rope.line", true},
      {"joint.weld.point", false},
      {"joint.motor.breakFrame", true},
      {"force.explosion.center", true},
      {"Time.speed", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isUnanimatable(c.key), c.unanimatable) << c.key;
}

// The slot needs digits and a dot after them. The rest may be empty, as in "material.slot.3.", but
// a number too large for 32 bits is refused rather than wrapped.
TEST(MaterialKeys, SplitSlotMatch) {
  struct Case {
    const char* key;
    bool ok;
    std::int32_t slot;
    const char* rest;
  } cases[] = {
      {"material.slot.12.roughness", true, 12, "roughness"},
      {"material.slot.3.", true, 3, ""},
      {"material.slot.x.base", false, 0, ""},
      {"material.slot.12", false, 0, ""},
      {"material.slot..base", false, 0, ""},
      {"material.slot.99999999999.base", false, 0, ""},
      {"material.edge.base", false, 0, ""},
  };
  for (const Case& c : cases) {
    std::int32_t slot = -1;
    std::string_view rest;
    EXPECT_EQ(splitSlotMatch(c.key, slot, rest), c.ok) << c.key;
    // After a refusal the two outputs are not checked, so callers should go by the return value.
    if (!c.ok) continue;
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(rest, c.rest);
  }
  EXPECT_EQ(edgeMaterialMatch("surface"), "material.edge.surface");
}

// An id of 0 accepts any effect with the match, and the first in order wins. A given id must fit
// together with the match: 3 exists but belongs to tarn.b, so asking for it as tarn.a finds
// nothing. Passing true skips the first entry, whose flag is false.
TEST(EffectQueries, FindEffectByMatch) {
  Layer layer;
  layer.effects.resize(3);
  layer.effects[0] = {1, "tarn.a", "", false, {}, ""};
  layer.effects[1] = {2, "tarn.a", "", true, {}, ""};
  layer.effects[2] = {3, "tarn.b", "", true, {}, ""};
  EXPECT_EQ(findEffectByMatch(layer, "tarn.a", 0, false), &layer.effects[0]);
  EXPECT_EQ(findEffectByMatch(layer, "tarn.a", 0, true), &layer.effects[1]);
  EXPECT_EQ(findEffectByMatch(layer, "tarn.a", 2, false), &layer.effects[1]);
  EXPECT_EQ(findEffectByMatch(layer, "tarn.a", 3, false), nullptr);
  EXPECT_EQ(findEffectByMatch(layer, "tarn.c", 0, false), nullptr);
  const Layer& constLayer = layer;
  EXPECT_EQ(findEffectByMatch(constLayer, "tarn.b", 0, true), &layer.effects[2]);
}

} // namespace
} // namespace tarn::core

namespace tarn::core {
namespace {

TEST(EffectQueries, RigPinParameters) {
  // A row whose own parameter has a rig-pin-shaped key: the pin template wins.
  std::vector<EffectDef> defs(1);
  defs[0].match = "test.rigShadow";
  defs[0].params = {withGroup(checkboxParam("rig.pin.0.type", "Shadow", false), "Shadowed")};
  addEffectDefs(std::move(defs));

  // No row declares this key; it is answered from the pin template, which serves any pin number
  // but only the names it knows.
  const ParamDef* sway = findParamDef("rig.pin.5.swaySpeed");
  ASSERT_NE(sway, nullptr);
  EXPECT_EQ(sway->label, "Sway Speed");
  EXPECT_EQ(findParamDef("rig.pin.5.colour"), nullptr);
  // The row registered above labels this key "Shadow" in the group "Shadowed"; getting "Type"
  // shows that the template is asked first.
  EXPECT_EQ(findParamDef("rig.pin.0.type")->label, "Type");
  // Pin numbers count from 0 in keys and from 1 in group names, so 11 shows as "Pin 12". A pin
  // that is not a number has no group.
  EXPECT_STREQ(paramGroup("rig.pin.0.type"), "Pin 1");
  EXPECT_STREQ(paramGroup("rig.pin.11.amount"), "Pin 12");
  EXPECT_EQ(paramGroup("rig.pin.x.amount"), nullptr);
}

} // namespace
} // namespace tarn::core
