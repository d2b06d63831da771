#pragma once
// Footage sizes corrected while a project is opened. Earlier readers gave a
// file's size as it lays its pixels out: a phone's photo or clip stored on
// its side, an anamorphic clip squeezed. Projects saved then hold that size,
// and today's pictures, turned and stretched as they are shown, would be
// drawn off their place in a box of the wrong shape.
#include "core/model/project.h"

#include <cstdint>
#include <map>
#include <vector>

namespace tarn::core {

// How a footage file's pictures are read now: the size they are shown at,
// the size the file stores them at, and whether they are shown a quarter
// turn from it (width and height trade places).
struct FootageShape {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t storedWidth = 0;
  std::int32_t storedHeight = 0;
  bool quarterTurned = false;
};

// Whether width × height is a size an earlier reader gave this file and the
// shown size differs from it: the stored size, or for a turned file the
// stored size turned (readers turned pictures before they stretched them).
bool isFormerFootageSize(std::int32_t width, std::int32_t height, const FootageShape& shape);

// Every footage item named in `shapes` whose size is a former one of its
// file takes the shown size. Layers showing it whose unkeyed anchor point or
// layer-point effect parameters still hold the defaults fitted to the old
// size get those of the new size, so the picture's centre stays where it
// was. A correction of what was read, made outside the edit history.
// Returns the ids of the items changed.
std::vector<ObjectId> adoptShownFootageSizes(Project& project,
                                             const std::map<ObjectId, FootageShape>& shapes);

} // namespace tarn::core
