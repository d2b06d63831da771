#pragma once
// Where a scene's environment comes from — none, the procedural studio, an
// HDRI preset of the assets folder or a file the user picked — and the
// process-wide cache of the lighting built from it (at most four sources;
// storing a fifth empties it first). Also the assets folder setting.
#include "q3d/environment.h"
#include "q3d/scene.h"

#include <memory>
#include <string>
#include <vector>

namespace tarn::q3d {

// The prefiltered lighting of the environment's source; never empty. A source
// that cannot be read gives the procedural studio, cached under its own key.
std::shared_ptr<const EnvIBL> resolveEnvironment(const Environment& env);

// The cache key of the environment's source: "none", "studio_proc",
// "file:" + assets folder + "hdri/" + name, or "custom:" + path.
std::string environmentKey(const Environment& env);

// The folder of the 3D assets ("hdri/", "materials/"); a '/' is appended when
// it ends in neither '/' nor '\'. Empty until set: then "hdri/" is relative
// to the working folder.
void setAssetsDirectory(const std::string& dir);
std::string assetsDirectory();

// The .hdr and .exr files of the assets' "hdri/" folder, sorted without
// regard to case.
std::vector<std::string> hdriList();

// Reads an HDR or EXR file (other pictures too, as linear light) into out;
// false, with out unchanged, when it cannot be read or decoded. Negative and
// NaN values become 0.
bool loadEnvImage(const std::string& path, EnvLevel& out);

// The built-in studio: 512 × 256, a sky-to-floor gradient and four soft
// elliptical lights.
EnvLevel proceduralEnvironment();

void clearEnvironmentCache();

float smoothstep(float e0, float e1, float x);

} // namespace tarn::q3d
