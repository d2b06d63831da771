// Mask and Tracking rows. The shape masks' own "Mode" takes its key from
// the effect; the text parameters marked "never" only hold data.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kKeyer[] = {
    menu("keyer.type", "Keyer", "Luma Keyer|Color Keyer", 0),
    slider("keyer.low", "Low", 0, 0, 1, 3).step(0.002).pair("keyer.high", "Threshold").visibleIf("keyer.type=0"),
    slider("keyer.high", "High", 1, 0, 1, 3).step(0.002).pairEnd().visibleIf("keyer.type=0"),
    slider("keyer.lowSoftness", "Low Softness", 0, 0, 1, 3).step(0.002).visibleIf("keyer.type=0"),
    slider("keyer.highSoftness", "High Softness", 0, 0, 1, 3).step(0.002).visibleIf("keyer.type=0"),
    colour("keyer.color", "Key Color", 0.15, 0.75, 0.3, 1).visibleIf("keyer.type=1"),
    slider("keyer.tolerance", "Tolerance", 20, 0, 100, 1).visibleIf("keyer.type=1"),
    slider("keyer.softness", "Softness", 10, 0, 100, 1).visibleIf("keyer.type=1"),
    slider("keyer.despill", "Spill Suppression", 50, 0, 100, 1).visibleIf("keyer.type=1"),
    checkbox("keyer.invert", "Invert", false),
    menu("keyer.view", "View", "Final Result|Matte", 0),
};

// Expand / Shrink uses one signed slider, with 0 in the middle for no change, while Feather starts
// at its lower limit and cannot go negative. The last two rows are hidden from the user but still
// need their keys, since those are how the stored data is found.
constexpr ParamRow kAiMask[] = {
    menu("aiMask.view", "View", "Final Result|Mask", 0),
    checkbox("aiMask.invert", "Invert", false),
    slider("aiMask.expand", "Expand / Shrink", 0, -200, 200, 1).step(0.1),
    slider("aiMask.feather", "Feather", 0, 0, 500, 1).step(0.1),
    text("aiMask.prompts", "Clicks", "").visibleIf("never"),
    text("aiMask.ops", "Mask Runs", "").visibleIf("never"),
};

// The linked flag is a hidden checkbox, so "never" is not limited to text rows here. It starts
// off, unlike in the circle mask.
constexpr ParamRow kRectMask[] = {
    point("rectMask.center", "Position", 0.5, 0.5),
    size("rectMask.size", 1, 0.5, 0.5),
    checkbox("rectMask.sizeLinked", "Size Linked", false).visibleIf("never"),
    slider("rectMask.roundness", "Roundness", 0, 0, 100, 1).suffix(" %"),
    maskMode(),
    checkbox("rectMask.invert", "Invert", false),
    slider("rectMask.feather", "Feather", 0, 0, 500, 1).suffix(" px"),
    slider("rectMask.expansion", "Expansion", 0, -500, 500, 1).suffix(" px"),
    slider("rectMask.opacity", "Opacity", 100, 0, 100, 1).suffix(" %"),
};

// This matches the rectangle mask but has no Roundness row, and its size starts linked.
constexpr ParamRow kCircleMask[] = {
    point("circleMask.center", "Position", 0.5, 0.5),
    size("circleMask.size", 2, 0.5, 0.5),
    checkbox("circleMask.sizeLinked", "Size Linked", true).visibleIf("never"),
    maskMode(),
    checkbox("circleMask.invert", "Invert", false),
    slider("circleMask.feather", "Feather", 0, 0, 500, 1).suffix(" px"),
    slider("circleMask.expansion", "Expansion", 0, -500, 500, 1).suffix(" px"),
    slider("circleMask.opacity", "Opacity", 100, 0, 100, 1).suffix(" %"),
};

// One path takes the place of the position and size rows. The five rows after it repeat the
// defaults and ranges of the other two shape masks, so a change to Feather or Expansion belongs in
// all three tables.
constexpr ParamRow kPolyMask[] = {
    path("polyMask.path", "Path"),
    maskMode(),
    checkbox("polyMask.invert", "Invert", false),
    slider("polyMask.feather", "Feather", 0, 0, 500, 1).suffix(" px"),
    slider("polyMask.expansion", "Expansion", 0, -500, 500, 1).suffix(" px"),
    slider("polyMask.opacity", "Opacity", 100, 0, 100, 1).suffix(" %"),
};

// An ampersand in a condition requires both parts: the rotation and scale locks show for mode 1
// while Stabilize is on. In the menu text a comma or ampersand is plain text and the bar alone
// separates options, so "Position, Rotation & Scale" is the single option 1. Lock Point also
// depends on tracker.data, which shows that a hidden parameter can still control another row.
constexpr ParamRow kTracker[] = {
    menu("tracker.mode", "Track", "Position|Position, Rotation & Scale", 0),
    menu("tracker.method", "Method", "Classic|AI", 0),
    slider("tracker.smoothing", "Smoothing", 0, 0, 100, 0).suffix(" %"),
    point("tracker.center", "Track Point", 0.5, 0.5).group("Track Box"),
    pointValue("tracker.size", "Box Size", 140, 140).atLeast(8).decimals(0).group("Track Box"),
    slider("tracker.search", "Search Range", 60, 4, 600, 0).group("Track Box"),
    checkbox("tracker.stabilize", "Stabilize", true).group("Stabilize"),
    checkbox("tracker.lockRotation", "Stabilize Rotation", true).group("Stabilize").visibleIf("tracker.mode=1&tracker.stabilize"),
    checkbox("tracker.lockScale", "Stabilize Scale", true).group("Stabilize").visibleIf("tracker.mode=1&tracker.stabilize"),
    point("tracker.lockPoint", "Lock Point", 0.5, 0.5).group("Stabilize").visibleIf("tracker.stabilize&tracker.data"),
    text("tracker.data", "Track Data", "").visibleIf("never"),
};

// The category is set per row, so this one table feeds both Mask and Tracking.
constexpr EffectRow kRows[] = {
    {"tarn.keyer", "Keyer", "Mask", picture, true, 8, kKeyer},
    {"tarn.aiMask", "AI Mask", "Mask", picture, true, 79, kAiMask},
    {"tarn.rectMask", "Rectangle Mask", "Mask", picture, true, 80, kRectMask},
    {"tarn.circleMask", "Circle Mask", "Mask", picture, true, 81, kCircleMask},
    {"tarn.polyMask", "Polyline Mask", "Mask", picture, true, 82, kPolyMask},
    {"tarn.tracker", "Tracker", "Tracking", picture, true, 84, kTracker},
};
// clang-format on

} // namespace

// Callers get both categories in one span and must read the category from the row to tell them
// apart.
std::span<const EffectRow> maskTrackingRows() {
  // The span refers to the static table without copying it.
  return kRows;
}

} // namespace tarn::effects
