#pragma once
// The OpenFX host's answers to the panels: an effect's current persistent
// plug-in message, the described plug-ins, and which plug-ins and effects
// the user turned off.

namespace tarn::app {

// Lets the program's plug-in hosts give the OpenFX answers; once, at start-up.
void installOfxEffectMessages();

} // namespace tarn::app
