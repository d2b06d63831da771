#pragma once
// A marker put down at the playhead: it combines the document with the
// navigation, the playhead's time, the marker colour preference and the
// last-marker mark, so whoever holds those parts can add one.
#include "app/state/panel_context.h"

namespace tarn::app {

// Adds a marker of the preferred colour to the active composition at the
// playhead and makes its time the last marker's; nothing without an active
// composition.
void addMarkerAtPlayhead(core::Document& doc, const Navigation& navigation,
                         const TimeCommands& time, const Preferences& preferences, Marks& marks);

} // namespace tarn::app
