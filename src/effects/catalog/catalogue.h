#pragma once
// The built-in effect catalogue: assembles the category tables in position
// order and registers them with the core's registry.
#include "core/model/effect_def.h"
#include "effects/catalog/effect_rows.h"

#include <vector>

namespace tarn::effects {

// The number of built-in rows once every category is present.
inline constexpr int kBuiltInRowCount = 115;

// Every table row, sorted by position. Throws when two rows share a position
// or a position lies outside 1..115 (a broken table, found by the tests).
std::vector<const EffectRow*> builtInRows();
// The ordering and the check behind `builtInRows`.
std::vector<const EffectRow*> sortByPosition(std::vector<const EffectRow*> rows);

// Sets the rules of single effects (where each can act, when it may be added,
// what follows a parameter change) on the rows that have them.
void addEffectRules(std::vector<core::EffectDef>& defs);

// The finished built-in rows in catalogue order, common mask parameters and
// the effects' own rules added.
std::vector<core::EffectDef> builtInEffectDefs();

// Registers the built-in rows with `core::addBuiltInEffectDefs`. Programs and
// tests that need them call it once at start-up, before plug-in rows are
// added; later calls do nothing.
void installCatalogue();

} // namespace tarn::effects
