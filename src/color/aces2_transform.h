#pragma once
// The ACES 2.0 Output Transform in the program's one configuration: scene-
// linear AP0 to display-linear Rec.709 for a 100-nit display (1.0 = 100 nits),
// both ways, and the JMh conversions of its appearance model.
#include "color/aces2_model.h"

namespace tarn::aces2 {

// Values can exceed [0, 1] slightly; the caller clamps.
Float3 outputFwd(const Float3& ap0);
Float3 outputInv(const Float3& rec709);

// Through the input (AP0) block of the parameter set.
Float3 rgbToJMh(const Float3& ap0);
Float3 jmhToRgb(const Float3& jmh);
// Through any block.
Float3 rgbToJMh(const Float3& rgb, const JMhParams& block);
Float3 jmhToRgb(const Float3& jmh, const JMhParams& block);

// A hue in [0, 360] for the per-hue tables; NaN reads hue 0. The lookups
// themselves (reachM, hueParams) are inline in aces2_params.h: the frame
// kernel calls them for every pixel.
float tableHue(float h);

} // namespace tarn::aces2
