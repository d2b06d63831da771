#pragma once
// Native plug-in modifiers: their definitions for the modifier table and the
// evaluator that runs a plug-in's modify() on a property's value.
#include "core/model/modifier_table.h"
#include "core/model/modifier_time.h"
#include "core/model/property.h"
#include "plugins/qlx/bundle.h"

namespace tarn::qlx {

core::ModifierDef makeModifierDef(const Entry& entry);

// The evaluator registered under "qlx.": the value unchanged when the type is
// not registered in this run.
core::Value evaluateModifier(const core::Modifier& modifier, const core::Property& property,
                             core::Value value, const core::ModifierTime& time);

core::Value runModify(const Entry& entry, const core::Modifier& modifier,
                      const core::Property& property, core::Value value,
                      const core::ModifierTime& time);

} // namespace tarn::qlx
