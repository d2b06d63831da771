#pragma once
// The action journal's text of one undo step: a comment with the step's name
// and one statement that repeats the step when the journal runs as a script.
#include "core/model/project.h"

#include <optional>
#include <string>

namespace tarn::script {

struct PropertyChange {
  core::Property before;
  core::Property after;
  core::ObjectId effect = 0; // the effect whose parameter changed; 0 for the layer's own
};

// The step's text from the project before it to the project after it; ""
// when the project is unchanged. Reads both and copies neither, so it can
// run on a thread of its own over shared, unchanging copies.
std::string journalStepText(const core::Project& before, const core::Project& after,
                            const std::string& stepName);
// Brings `copy` up to `present` and returns the step's text; "" when the
// project is unchanged.
std::string journalStep(core::Project& copy, const core::Project& present,
                        const std::string& stepName);
// The one property that changed between two versions of a layer, when only
// one did and nothing else of the layer changed.
std::optional<PropertyChange> singlePropertyChange(const core::Layer& before,
                                                   const core::Layer& after);
// The statement that sets the change again; "" when none expresses it.
std::string propertyStepText(core::ObjectId comp, core::ObjectId layer,
                             const PropertyChange& change);
// The name as one comment line's text: control bytes and the JavaScript
// line separators become spaces.
std::string commentSafe(const std::string& name);
// 17 significant digits, as C's "%.17g" writes them, independent of the locale.
std::string formatNumber(double v);

} // namespace tarn::script
