#pragma once
// The Orrery commands (modifiers, text, grades, looks, layer sets, physics,
// rig pins and AI): their handlers, registered in table order by
// registerOrreryCommands, and the helpers they share.
#include "core/model/project.h"
#include "script/api.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::script::detail {

// The "layers" member (an array, an object's values, one value, or null),
// else the "layer" id; every id is looked up in the comp. Fails with
// "no layers given" when the list is empty.
std::vector<core::ObjectId> layersArg(const core::Project& project, core::ObjectId comp,
                                      const json& args);
// The text of a text layer; any other layer fails with "\"name\" is no text layer".
std::string textOfLayer(const core::Layer& layer);
// Character positions of UTF-8 text, by the length each first byte announces.
std::size_t byteOfChar(std::string_view text, std::uint64_t chars);
std::uint64_t charOfByte(std::string_view text, std::size_t byte);
// Throws "\"name\" can't be used as a file name" unless the name is a plain
// file name that is safe on every system.
void vaultFileName(const std::string& name);

json modifiersList(Api& api, const json& args);
json propModifiers(Api& api, const json& args);
json propAddModifier(Api& api, const json& args);
json propRemoveModifier(Api& api, const json& args);
json propSetModifier(Api& api, const json& args);
json textAnimatorInfo(Api& api, const json& args);
json textAnimatorGet(Api& api, const json& args);
json textAnimatorSet(Api& api, const json& args);
json textAnimatorRemove(Api& api, const json& args);
json textStyles(Api& api, const json& args);
json textSetStyle(Api& api, const json& args);
json gradeGet(Api& api, const json& args);
json gradeSet(Api& api, const json& args);
json looksList(Api& api, const json& args);
json looksSave(Api& api, const json& args);
json looksApply(Api& api, const json& args);
json layerSetsList(Api& api, const json& args);
json layerSetsSave(Api& api, const json& args);
json layerSetsInsert(Api& api, const json& args);
json physicsSet(Api& api, const json& args);
json physicsBake(Api& api, const json& args);
json rigAddPin(Api& api, const json& args);
json rigRemovePin(Api& api, const json& args);
json aiCaptions(Api& api, const json& args);
json aiAutoCut(Api& api, const json& args);
json aiMaskPoints(Api& api, const json& args);
json aiMaskTrack(Api& api, const json& args);
json aiStatus(Api& api, const json& args);

} // namespace tarn::script::detail

namespace tarn::script::detail {
// "ACES 2.0", "Classic".
const std::vector<std::string>& toneMappingNames();
} // namespace tarn::script::detail
