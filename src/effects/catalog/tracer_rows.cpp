// The Tracer row: blob detection overlays.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kTracer[] = {
    menu("tracer.footage", "Footage", "Original|Transparent", 0),
    menu("tracer.tracking", "Tracking", "Luminance", 0).group("Detection"),
    checkbox("tracer.viewMask", "View Detection Area", false).group("Detection").visibleIf("tracer.tracking=0|1"),
    slider("tracer.blobCount", "Max Blob Count", 8, 0, 100, 0).step(0.1).group("Detection"),
    slider("tracer.minBlobSize", "Min Blob Size", 0, 0, 0.5, 3).step(0.002).group("Detection"),
    slider("tracer.resolution", "Resolution", 0.2, 0.01, 1, 3).step(0.002).group("Detection").visibleIf("tracer.tracking=0|1"),
    slider("tracer.threshMin", "Low", 0.5, 0, 1, 3).step(0.002).group("Detection").visibleIf("tracer.tracking=0|1").pair("tracer.threshMax", "Threshold"),
    slider("tracer.threshMax", "High", 1, 0, 1, 3).step(0.002).group("Detection").visibleIf("tracer.tracking=0|1").pairEnd(),
    slider("tracer.blur", "Blur", 40, 0, 100, 2).step(0.2).group("Detection").visibleIf("tracer.tracking=0"),
    slider("tracer.aiConfidence", "AI Confidence", 0.7, 0.05, 0.99, 3).step(0.002).group("Detection").visibleIf("never"),
    checkbox("tracer.occlusion", "Depth Occlusion (AI)", false).group("Detection").visibleIf("never"),
    slider("tracer.occlusionBias", "Occlusion Bias", 0.05, 0.01, 0.3, 3).step(0.001).group("Detection").visibleIf("never"),
    checkbox("tracer.text", "Enable Coords", true).group("Coords"),
    font("tracer.font", "Font", "Consolas").group("Coords"),
    fontStyle("tracer.fontStyle", "Style", "Regular", "tracer.font").group("Coords"),
    slider("tracer.textSize", "Text Size", 0.02, 0, 0.05, 4).step(0.0002).group("Coords"),
    menu("tracer.placement", "Placement", "Blob Midpoint|Top Left|Top Right|Bottom Left|Bottom Right", 0).group("Coords"),
    menu("tracer.anchor", "Anchor", "Up|Down", 0).group("Coords"),
    menu("tracer.justify", "Justification", "Left|Center|Right", 0).group("Coords"),
    menu("tracer.metadata", "Metadata", "Coords|Width and Height|Track ID|Area|Aspect Ratio|Depth / Value|Data Block|Custom", 0).group("Coords"),
    text("tracer.customLabel", "Custom Label", "TRK ##ID##").group("Coords").visibleIf("tracer.metadata=7"),
    slider("tracer.decimals", "Decimal Places", 2, 0, 15, 0).step(0.05).group("Coords"),
    slider("tracer.lineSpacing", "Line Spacing", 0.9, 0.5, 3, 2).step(0.01).group("Coords").visibleIf("tracer.metadata=6"),
    colour("tracer.textColor", "Text Color", 1, 1, 1, 1).group("Coords"),
    checkbox("tracer.box", "Box", false).group("Coords"),
    colour("tracer.boxColor", "Box Color", 0, 0, 0, 1).group("Coords").visibleIf("tracer.box"),
    slider("tracer.boxOpacity", "Box Opacity", 0.7, 0, 1, 2).step(0.01).group("Coords").visibleIf("tracer.box"),
    slider("tracer.boxSize", "Box Size", 2, 0, 5, 2).step(0.02).group("Coords").visibleIf("tracer.box"),
    checkbox("tracer.lines", "Enable Lines", true).group("Lines"),
    menu("tracer.lineShape", "Line Shape", "Straight|Curved|Spline|Circuit", 0).group("Lines"),
    menu("tracer.lineStyle", "Line Style", "Solid|Dashed|Dotted|Dash-Dot", 0).group("Lines"),
    checkbox("tracer.arrow", "Arrow", false).group("Lines"),
    checkbox("tracer.splineGuides", "Spline Guides", false).group("Lines").visibleIf("tracer.lineShape=2"),
    menu("tracer.connection", "Line Connection", "Nearest Neighbor|K-Nearest|Delaunay Triangulation|Center-Star", 0).group("Lines").visibleIf("tracer.lineShape=0|1|3"),
    slider("tracer.connectThreshold", "Connecting Threshold", 0.5, 0, 1, 3).step(0.002).group("Lines").visibleIf("tracer.lineShape=0|1|3&tracer.connection=0"),
    slider("tracer.kCount", "K Count", 2, 0, 10, 0).step(0.02).group("Lines").visibleIf("tracer.lineShape=0|1|3&tracer.connection=1"),
    slider("tracer.lineThickness", "Line Thickness", 1, 0, 5, 2).step(0.02).group("Lines"),
    slider("tracer.curvature", "Curvature", 0.5, 0, 1, 3).step(0.002).group("Lines").visibleIf("tracer.lineShape=1"),
    slider("tracer.gapLength", "Gap Length", 10, 0, 50, 2).step(0.2).group("Lines").visibleIf("tracer.lineStyle=1|2|3"),
    slider("tracer.lineLength", "Line Length", 10, 0, 50, 2).step(0.2).group("Lines").visibleIf("tracer.lineStyle=1|3"),
    colour("tracer.lineColor", "Line Color", 1, 1, 1, 1).group("Lines"),
    checkbox("tracer.fixPoints", "Enable Fix Points", false).group("Fix Points"),
    slider("tracer.fixCount", "Count", 2, 1, 8, 0).step(0.02).group("Fix Points"),
    point("tracer.fixPoint1", "Point 1", 0, 1).group("Fix Points").visibleIf("tracer.fixPoints"),
    point("tracer.fixPoint2", "Point 2", 1, 0).group("Fix Points").visibleIf("tracer.fixPoints&tracer.fixCount=2|3|4|5|6|7|8"),
    point("tracer.fixPoint3", "Point 3", 0.05, 0.05).group("Fix Points").visibleIf("tracer.fixPoints&tracer.fixCount=3|4|5|6|7|8"),
    point("tracer.fixPoint4", "Point 4", 0.95, 0.05).group("Fix Points").visibleIf("tracer.fixPoints&tracer.fixCount=4|5|6|7|8"),
    point("tracer.fixPoint5", "Point 5", 0.5, 0.95).group("Fix Points").visibleIf("tracer.fixPoints&tracer.fixCount=5|6|7|8"),
    point("tracer.fixPoint6", "Point 6", 0.5, 0.05).group("Fix Points").visibleIf("tracer.fixPoints&tracer.fixCount=6|7|8"),
    point("tracer.fixPoint7", "Point 7", 0.05, 0.5).group("Fix Points").visibleIf("tracer.fixPoints&tracer.fixCount=7|8"),
    point("tracer.fixPoint8", "Point 8", 0.95, 0.5).group("Fix Points").visibleIf("tracer.fixPoints&tracer.fixCount=8"),
    menu("tracer.fixConnect", "Connect", "All Points|Nearest Point", 0).group("Fix Points"),
    checkbox("tracer.fixBlobLines", "Blob Lines", false).group("Fix Points"),
    menu("tracer.fixShape", "Point Shape", "None|Dot|Cross|Target", 1).group("Fix Points"),
    slider("tracer.fixSize", "Point Size", 6, 0, 50, 1).step(0.2).group("Fix Points").visibleIf("tracer.fixShape=1|2|3"),
    checkbox("tracer.rectangles", "Enable Rectangle", true).group("Rectangles"),
    menu("tracer.rectShape", "Rectangle Shape", "Rectangle|Corner|Rectangle Cross|Circle|Coord System|Invert|Mask|Depth Map", 0).group("Rectangles"),
    slider("tracer.cornerWidth", "Corner Width", 0.15, 0, 0.5, 3).step(0.002).group("Rectangles").visibleIf("tracer.rectShape=1"),
    slider("tracer.rectThickness", "Rectangle Thickness", 1, 0, 5, 2).step(0.02).group("Rectangles").visibleIf("tracer.rectShape=0|1|2|3|4"),
    colour("tracer.rectColor", "Rectangle Color", 1, 1, 1, 1).group("Rectangles").visibleIf("tracer.rectShape=0|1|2|3|4"),
    checkbox("tracer.cross", "Enable Cross", true).group("Cross"),
    menu("tracer.crossShape", "Cross Shape", "Cross|X|Target|Point", 0).group("Cross"),
    slider("tracer.crossThickness", "Cross Thickness", 1, 0, 5, 2).step(0.02).group("Cross"),
    slider("tracer.crossSize", "Cross Size", 10, 0, 50, 2).step(0.2).group("Cross").visibleIf("tracer.crossShape=0|1|2"),
    colour("tracer.crossColor", "Cross Color", 1, 1, 1, 1).group("Cross"),
};

// The entry takes its parameter list from kTracer above, whose visibility conditions name other
// parameters by id and menu entries by their position counted from 0. "tracer.metadata=7"
// therefore means Custom, the eighth entry, and "tracer.lineShape=0|1|3" leaves out Spline at 2.
// An entry inserted in the middle of a menu shifts the later numbers, so the conditions that use
// them must change with it, and a renamed id must be changed in each condition that mentions it.
// The true asks for the mask parameters, which Retime and Auto Cut among the time rows go without
// by passing false.
constexpr EffectRow kRows[] = {
    {"tarn.tracer", "Tracer", "Stylize", picture, true, 58, kTracer},
};
// clang-format on

} // namespace

// kRows has internal linkage through the unnamed namespace, as does the table of the same name in
// the time rows, so the two never clash and other sources reach this one through this function.
// The caller gets a read-only view and owns nothing.
std::span<const EffectRow> tracerRows() {
  // The array converts to a span that takes its length, here 1, from the array's type, so a row
  // added to kRows is returned without a change here. The span copies no rows and stays valid
  // after the return because kRows is at namespace scope and has static storage; a table local to
  // the function without static storage would leave it dangling.
  return kRows;
}

} // namespace tarn::effects
