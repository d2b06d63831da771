// The Effect Controls' message line of an effect, kept apart from the
// program's headers: the loop and the panel each name their own message
// record.
#include "app/panels/plugin_notes.h"

#include <string>

namespace tarn::app::testing {

std::string effectMessageLine(core::ObjectId effect, bool* error) {
  return pluginMessageLine(pluginHosts(), effect, error);
}

} // namespace tarn::app::testing
