#pragma once
// Described plug-ins as effects: one catalogue row in "OFX" per usable
// plug-in that is not turned off, and the host's registrations with the
// effect registry, scene evaluation and the parameter rows.
#include "core/model/effect_def.h"
#include "plugins/ofx/plugin_info.h"

#include <optional>
#include <vector>

namespace tarn::ofx {

// Records every record for the dialog, adds a catalogue row for each usable
// new one and registers the host's callbacks; the number of rows added.
int install(const std::vector<PluginInfo>& records);

// The catalogue form of an OpenFX parameter; none for types without one.
// A slider hint from its display range goes to `hints`.
std::optional<core::ParamDef> makeParamDef(const PluginInfo& plugin, const ParamInfo& param,
                                           std::vector<core::SliderHint>& hints);
// The third-component companion of a 3D parameter.
core::ParamDef makeZParamDef(const PluginInfo& plugin, const ParamInfo& param,
                             std::vector<core::SliderHint>& hints);

} // namespace tarn::ofx
