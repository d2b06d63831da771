// Blur & Sharpen rows.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kGaussianBlur[] = {
    layer("blur.map", "Blur Map"),
    slider("amount", "Blurriness", 0, 0, 1000, 1).step(0.2).visibleIf("!blur.separate"),
    slider("blur.amountX", "Blurriness X", 0, 0, 1000, 1).step(0.2).visibleIf("blur.separate"),
    slider("blur.amountY", "Blurriness Y", 0, 0, 1000, 1).step(0.2).visibleIf("blur.separate"),
    checkbox("blur.separate", "Separate X / Y", false),
    checkbox("repeatEdgePixels", "Repeat Edge Pixels", false),
};

// The menu's value is the index of an entry in the bar-separated text, so 0 starts it on
// "Horizontal and Vertical", 1 is Horizontal and 2 is Vertical. Putting a new entry anywhere but
// last renumbers those after it.
constexpr ParamRow kFastBoxBlur[] = {
    layer("fastBox.map", "Blur Map"),
    slider("fastBox.amount", "Blurriness", 0, 0, 1000, 1).step(0.2),
    slider("blur.iterations", "Iterations", 3, 1, 5, 0).step(0.01),
    menu("fastBox.dimensions", "Blur Dimensions", "Horizontal and Vertical|Horizontal|Vertical", 0),
    checkbox("fastBox.repeatEdgePixels", "Repeat Edge Pixels", false),
};

// The edge switch has its own key, `directional.repeatEdgePixels`; only the Gaussian table uses
// the bare `repeatEdgePixels`.
constexpr ParamRow kDirectionalBlur[] = {
    layer("directional.map", "Blur Map"),
    angle("directional.direction", "Direction"),
    slider("directional.length", "Blur Length", 0, 0, 1000, 1).step(0.2),
    checkbox("directional.repeatEdgePixels", "Repeat Edge Pixels", false),
};

// Spin Angle starts at 10, where the Gaussian, box and directional amounts start at 0.
constexpr ParamRow kSpinBlur[] = {
    layer("spin.map", "Blur Map"),
    slider("spin.angle", "Spin Angle", 10, 0, 360, 1).step(1),
    menu("spin.look", "Look", "Realistic|Stylized", 0),
    point("spin.center", "Center", 0.5, 0.5),
    checkbox("spin.repeatEdgePixels", "Repeat Edge Pixels", false),
};

// Blur Strength is signed around its default of 0. Samples cannot go below 1, so a reader of the
// value can divide by it.
constexpr ParamRow kZoomBlur[] = {
    menu("zoomBlur.direction", "Direction", "Centered|Directional", 0),
    layer("zoomBlur.map", "Blur Map"),
    slider("zoomBlur.samples", "Samples", 100, 1, 500, 0).step(0.5),
    slider("zoomBlur.strength", "Blur Strength", 0, -10, 10, 3).step(0.005),
    point("zoomBlur.center", "Position", 0.5, 0.5),
};

// `mosaic.separate` swaps the size controls: off shows Block Size, on shows Block Width and Block
// Height. The three are separate values that all start at 20, with a minimum of 1 so that a block
// never has zero extent.
constexpr ParamRow kMosaic[] = {
    layer("mosaic.map", "Blur Map"),
    checkbox("mosaic.separate", "Non-Square", false),
    slider("mosaic.size", "Block Size", 20, 1, 2000, 1).step(0.5).suffix(" px").visibleIf("!mosaic.separate"),
    slider("mosaic.width", "Block Width", 20, 1, 2000, 1).step(0.5).suffix(" px").visibleIf("mosaic.separate"),
    slider("mosaic.height", "Block Height", 20, 1, 2000, 1).step(0.5).suffix(" px").visibleIf("mosaic.separate"),
    checkbox("mosaic.sharp", "Sharp Colors", false),
};

constexpr ParamRow kSharpen[] = {
    slider("sharpen.amount", "Sharpen Amount", 0, 0, 500, 0).step(0.2),
};

// The map's key is `lensBlur.mask` although its label is "Blur Map" as elsewhere; look it up by
// the key. Repeat Edge Pixels starts on here and off in the other tables that have it.
constexpr ParamRow kLensBlur[] = {
    layer("lensBlur.mask", "Blur Map"),
    menu("lensBlur.shape", "Bokeh Shape", "Circle|Triangle|Pentagon|Hexagon|Heart", 0),
    slider("lensBlur.strength", "Strength", 0.5, 0, 100, 3).step(0.005),
    slider("lensBlur.samples", "Samples", 50, 1, 200, 0).step(0.2),
    slider("lensBlur.highlights", "Highlights", 5, 1, 10, 2).step(0.02),
    slider("lensBlur.ringStrength", "Soap Bubble Strength", 0, 0, 10, 2).step(0.02),
    slider("lensBlur.ringEdge", "Soap Bubble Edge", 1, 1, 10, 2).step(0.02),
    slider("lensBlur.catEye", "Cat Eye", 0, 0, 1, 3).step(0.002),
    checkbox("lensBlur.repeatEdgePixels", "Repeat Edge Pixels", true),
};

// The number before the parameter table is the effect's position in the whole catalogue, not in
// this array. Here 1 to 7 are followed by 19, so Lens Blur lands among rows of other categories. A
// number used twice in any of the tables makes `sortByPosition` throw.
constexpr EffectRow kRows[] = {
    {"tarn.gaussianBlur", "Gaussian Blur", "Blur & Sharpen", picture, true, 1, kGaussianBlur},
    {"tarn.fastBoxBlur", "Fast Box Blur", "Blur & Sharpen", picture, true, 2, kFastBoxBlur},
    {"tarn.directionalBlur", "Directional Blur", "Blur & Sharpen", picture, true, 3, kDirectionalBlur},
    {"tarn.spinBlur", "Spin Blur", "Blur & Sharpen", picture, true, 4, kSpinBlur},
    {"tarn.zoomBlur", "Zoom Blur", "Blur & Sharpen", picture, true, 5, kZoomBlur},
    {"tarn.mosaic", "Mosaic Blur", "Blur & Sharpen", picture, true, 6, kMosaic},
    {"tarn.sharpen", "Sharpen", "Blur & Sharpen", picture, true, 7, kSharpen},
    {"tarn.lensBlur", "Lens Blur", "Blur & Sharpen", picture, true, 19, kLensBlur},
};
// clang-format on

} // namespace

// The span views a static array, so the row pointers that `builtInRows` takes from it stay valid
// for the whole run.
std::span<const EffectRow> blurSharpenRows() {
  return kRows;
}

} // namespace tarn::effects
