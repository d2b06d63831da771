#pragma once
// Registry entries and what the catalogue makes of them: entry ids and
// parameter keys, the checks when an entry is added, and the effect and
// parameter rows of a registered effect.
#include "core/model/effect_def.h"
#include "plugins/qlx/bundle.h"

#include <string>
#include <vector>

namespace tarn::qlx {

// The context describe() gets: the bundle and the texts of refused entries.
struct RegistrationContext {
  Bundle* bundle = nullptr;
  std::vector<std::string> problems;
};

// ASCII letters, digits, '_' and '-' (and '.' with `dots`); not null or empty.
bool isValidId(const char* id, bool dots);
std::string entryId(const std::string& pluginId, const std::string& id);
std::string paramKey(const std::string& entryId, const char* paramId);

// A new entry of the context's bundle, or null with a problem text.
Entry* addEntry(RegistrationContext* context, const char* id, std::uint8_t kind);
const ParamDesc* findParam(const Entry& entry, const char* id);

core::ParamDef makeParamDef(const Entry& entry, const ParamDesc& param,
                            std::vector<core::SliderHint>& hints);
core::EffectDef makeEffectDef(const Entry& entry, std::vector<core::SliderHint>& hints);
std::string qualifyCondition(const Entry& entry, const char* condition);

} // namespace tarn::qlx
