#pragma once
// How the files behind a project's footage are read now, for the size
// correction of projects saved by earlier readers.
#include "core/io/footage_shape.h"
#include "core/model/project.h"

#include <map>

namespace tarn::app {

// By item: stills from their header, videos by opening them, on the shared
// pool. Sound, SVG drawings and files that cannot be read are left out.
std::map<core::ObjectId, core::FootageShape> describeFootageShapes(const core::Project& project);

} // namespace tarn::app
