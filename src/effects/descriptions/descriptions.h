#pragma once
// One-line help for every effect id: what the effect does and what it is
// typically used for. Built-in texts are a fixed table; native plug-ins add
// texts for their own effects while they are installed.
#include <map>
#include <string>
#include <string_view>

namespace tarn::effects {

// The built-in texts by effect id, built once on first use.
const std::map<std::string, const char*, std::less<>>& builtinDescriptions();
// Texts plug-ins set, by effect id; written only while plug-ins are
// installed at start-up, before any reader runs.
const std::map<std::string, const char*, std::less<>>& pluginDescriptions();

// The built-in text, else the plug-in text, else null.
const char* effectDescription(std::string_view id);
// Stores an interned copy of `text` under `id`, replacing an earlier one.
void setPluginDescription(const std::string& id, const std::string& text);

// Hands the descriptions to the script commands, so the effect list carries
// them. Called once at start-up.
void installEffectDescriber();

} // namespace tarn::effects
