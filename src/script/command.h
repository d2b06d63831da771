#pragma once
// The command table and the registration of each command family.
#include "script/api.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace tarn::script::detail {

using CommandTable = std::map<std::string, Command>;

// Built once on first use; never changed afterwards.
const CommandTable& table();

// The command families, each adding its commands to the table; the Orrery
// commands come after them.
void registerAppCommands(CommandTable& table);     // app.*, undo.*
void registerProjectCommands(CommandTable& table); // project.*, footage.*
void registerCompCommands(CommandTable& table);    // comp.*
void registerAddLayerCommand(CommandTable& table); // comp.addLayer
void registerItemCommands(CommandTable& table);     // project and footage item edits
void registerCompEditCommands(CommandTable& table); // comp settings, markers, precompose
void registerLayerCommands(CommandTable& table);   // layer.*
void registerPropertyCommands(CommandTable& table); // layer.properties, prop.*
void registerEffectCommands(CommandTable& table);   // effects.list, effect.*
void registerFileCommands(CommandTable& table);    // file.*
// The Orrery commands: modifiers, text, grades, looks, layer sets, physics,
// rig pins and AI.
void registerOrreryCommands(CommandTable& table);

} // namespace tarn::script::detail
