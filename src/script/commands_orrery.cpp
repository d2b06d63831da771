// The Orrery commands' registration and the helpers they share.
#include "script/commands_orrery.h"

#include "core/base/property_keys.h"
#include "core/model/layer.h"
#include "script/command.h"
#include "script/readers.h"

namespace tarn::script::detail {

// Ties script names to functions that are spread over several source files. Assigning through []
// replaces an entry that is already in the table under the same name.
void registerOrreryCommands(CommandTable& t) {
  t["modifiers.list"] = modifiersList;
  t["prop.modifiers"] = propModifiers;
  t["prop.addModifier"] = propAddModifier;
  t["prop.removeModifier"] = propRemoveModifier;
  t["prop.setModifier"] = propSetModifier;
  t["textAnimator.info"] = textAnimatorInfo;
  t["textAnimator.get"] = textAnimatorGet;
  t["textAnimator.set"] = textAnimatorSet;
  t["textAnimator.remove"] = textAnimatorRemove;
  t["text.styles"] = textStyles;
  t["text.setStyle"] = textSetStyle;
  t["grade.get"] = gradeGet;
  t["grade.set"] = gradeSet;
  t["looks.list"] = looksList;
  t["looks.save"] = looksSave;
  t["looks.apply"] = looksApply;
  t["layerSets.list"] = layerSetsList;
  t["layerSets.save"] = layerSetsSave;
  t["layerSets.insert"] = layerSetsInsert;
  t["physics.set"] = physicsSet;
  t["physics.bake"] = physicsBake;
  t["rig.addPin"] = rigAddPin;
  t["rig.removePin"] = rigRemovePin;
  t["ai.captions"] = aiCaptions;
  t["ai.autoCut"] = aiAutoCut;
  t["ai.maskPoints"] = aiMaskPoints;
  t["ai.maskTrack"] = aiMaskTrack;
  t["ai.status"] = aiStatus;
}

// Collects the layers a command works on, each checked against the comp. Order and repeats are
// kept as given, and the result is never empty, so callers needn't test for that.
std::vector<core::ObjectId> layersArg(const core::Project& project, core::ObjectId comp,
                                      const json& args) {
  std::vector<core::ObjectId> out;
  auto take = [&](const json& element, const char* key) {
    core::ObjectId id = idFromJson(element, key);
    requireLayer(project, comp, id);
    out.push_back(id);
  };
  // If layers is present, layer is ignored, even when layers is null; a null then ends in the
  // error for no layers. A single id is accepted in place of a list.
  if (args.contains("layers")) {
    const json& v = args["layers"];
    if (v.is_array()) {
      for (const json& e : v)
        take(e, "layers");
    } else if (v.is_object()) {
      // Only the object's values are used as ids; its keys are ignored.
      for (const auto& item : v.items())
        take(item.value(), "layers");
    } else if (!v.is_null()) {
      take(v, "layers");
    }
  } else {
    core::ObjectId id = idArg(args, "layer");
    requireLayer(project, comp, id);
    out.push_back(id);
  }
  if (out.empty()) throw Error("no layers given");
  return out;
}

std::string textOfLayer(const core::Layer& layer) {
  if (layer.kind == core::LayerKind::Text) {
    // A text layer without this property, or with a value that isn't a string, falls through to
    // the same error as a layer of another kind.
    if (const core::Property* p = layer.contentProperty(core::keys::textSource))
      if (const auto* s = std::get_if<std::string>(&p->value)) return *s;
  }
  throw Error("\"" + layer.name + "\" is no text layer");
}

namespace {
// Reads the length of a UTF-8 character from its first byte: 0x41 gives 1, 0xC3 gives 2, 0xE2
// gives 3 and 0xF0 gives 4. The result is at least 1, which is what makes the two loops below end.
std::size_t charLength(unsigned char first) {
  if (first < 0x80) return 1;
  if (first < 0xE0) return 2;
  if (first < 0xF0) return 3;
  return 4;
}
} // namespace

// Turns a count of characters into a byte offset. For an é followed by a, one character gives
// offset 2, because é takes two bytes. A count past the end gives the text's size.
std::size_t byteOfChar(std::string_view text, std::uint64_t chars) {
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < chars && at < text.size(); ++n)
    at += charLength(static_cast<unsigned char>(text[at]));
  // A character cut off at the end of the text would carry the offset past it, so it is held to
  // the size.
  return std::min(at, text.size());
}

// The reverse of byteOfChar at character boundaries. An offset inside a character counts that
// character too: for an é followed by a, both byte 1 and byte 2 give 1, and byte 0 gives 0.
std::uint64_t charOfByte(std::string_view text, std::size_t byte) {
  std::uint64_t count = 0;
  std::size_t at = 0;
  while (at < byte && at < text.size()) {
    at += charLength(static_cast<unsigned char>(text[at]));
    ++count;
  }
  return count;
}

} // namespace tarn::script::detail
