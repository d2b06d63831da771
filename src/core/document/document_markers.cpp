// Marker edits. Every edit ends in setMarkers, which keeps the list sorted,
// one marker per time and inside the composition.
#include "core/document/document.h"

#include <algorithm>

namespace tarn::core {

// Edits the markers of a composition as whole lists. The other methods copy the current list,
// change the copy and pass it to setMarkers, which clamps the times, sorts, drops markers at equal
// times and records one change holding the new and the old list. Where two markers share a time
// the earlier one in the list wins, so callers must mind the order in which they add. An unknown
// composition gives false.
bool Document::setMarkers(ObjectId comp, std::vector<Marker> markers) {
  const CompData* c = project.findComp(comp);
  if (!c) return false;
  for (Marker& m : markers) m.t = std::clamp<Time>(m.t, 0, std::max<Time>(0, c->duration));
  std::stable_sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.t < b.t; });
  // Runs after clamping, so times can meet here: in a 10 s composition, markers at 12 s and 15 s
  // both become 10 s and the first is kept.
  markers.erase(std::unique(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.t == b.t; }),
                markers.end());
  // An unchanged list counts as success but leaves no undo step.
  if (markers == c->markers) return true;
  UndoGroup g(*this, "Markers");
  Change ch;
  ch.key = historyKey("markers", {comp});
  ch.apply = [comp, markers = std::move(markers)](Project& p) {
    if (CompData* d = p.findComp(comp)) d->markers = markers;
  };
  ch.revert = [comp, old = c->markers](Project& p) {
    if (CompData* d = p.findComp(comp)) d->markers = old;
  };
  record(std::move(ch));
  return true;
}

bool Document::addMarker(ObjectId comp, Time t, Color color) {
  const CompData* c = project.findComp(comp);
  if (!c) return false;
  std::vector<Marker> list = c->markers;
  // The old marker has to go first. The new one is appended last and would lose to it in
  // setMarkers.
  std::erase_if(list, [t](const Marker& m) { return m.t == t; });
  list.push_back(Marker{t, color, 0, 0});
  UndoGroup g(*this, "Add Marker");
  return setMarkers(comp, std::move(list));
}

// Having no marker at this time is no failure: the list stays the same and the result is true.
bool Document::removeMarker(ObjectId comp, Time t) {
  const CompData* c = project.findComp(comp);
  if (!c) return false;
  std::vector<Marker> list = c->markers;
  std::erase_if(list, [t](const Marker& m) { return m.t == t; });
  UndoGroup g(*this, "Delete Marker");
  return setMarkers(comp, std::move(list));
}

bool Document::setMarkerColor(ObjectId comp, Time t, Color color) {
  const CompData* c = project.findComp(comp);
  if (!c) return false;
  std::vector<Marker> list = c->markers;
  bool found = false;
  for (Marker& m : list)
    if (m.t == t) {
      m.color = color;
      found = true;
    }
  // Unlike removeMarker, this reports a time without a marker as false.
  if (!found) return false;
  UndoGroup g(*this, "Marker Color");
  return setMarkers(comp, std::move(list));
}

bool Document::clearMarkers(ObjectId comp) {
  if (!project.findComp(comp)) return false;
  UndoGroup g(*this, "Delete All Markers");
  return setMarkers(comp, {});
}

// Swaps the markers of one source and leaves the others. The new ones are appended, so at an equal
// time a marker from elsewhere stays. An empty list just removes the source's markers.
bool Document::replaceAutoMarkers(ObjectId comp, ObjectId source, std::vector<Marker> markers) {
  const CompData* c = project.findComp(comp);
  if (!c) return false;
  std::vector<Marker> list = c->markers;
  std::erase_if(list, [source](const Marker& m) { return m.source == source; });
  for (Marker& m : markers) {
    m.source = source;
    list.push_back(std::move(m));
  }
  UndoGroup g(*this, "Auto Markers");
  return setMarkers(comp, std::move(list));
}

} // namespace tarn::core
