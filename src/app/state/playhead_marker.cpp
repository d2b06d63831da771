/*
 * Places a marker at the playhead and remembers its time.
 */
#include "app/state/playhead_marker.h"

namespace tarn::app {

void addMarkerAtPlayhead(core::Document& doc, const Navigation& navigation,
                         const TimeCommands& time, const Preferences& preferences, Marks& marks) {
  if (!time.activeCompData()) return;
  // Read once, so the marker and the remembered time are the same value.
  const core::Time t = time.currentTime();
  const auto& c = preferences.markerColor();
  doc.addMarker(navigation.activeComp(), t, core::Color{c[0], c[1], c[2], c[3]});
  marks.setLastMarkerTime(t);
}

} // namespace tarn::app
