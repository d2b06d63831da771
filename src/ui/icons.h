#pragma once
// The interface's one set of small symbols. Each icon is path data on a
// 16 × 16 grid, filled or drawn as a 1.4-unit outline, in any colour and at
// any size.
#include "gfx/path.h"
#include "gfx/types.h"

#include <cstdint>
#include <string_view>

namespace tarn::ui {

class Painter;

enum class Icon : int {
  Pointer,
  Hand,
  Zoom,
  Rotate,
  Rectangle,
  Ellipse,
  Pen,
  Text,
  Play,
  Pause,
  ChevronLeft,
  ChevronRight,
  SkipBack,
  SkipForward,
  StepBack,
  StepForward,
  ChevronDown,
  Eye,
  Stopwatch,
  Plus,
  Folder,
  FilmFrame,
  Image,
  Solid,
  Search,
  Close,
  More,
  TriangleLeft,
  TriangleRight,
  SquarePlus,
  SplitCircle,
  Camera,
  Bulb,
  Globe,
  Cube,
  Scissors,
  Duplicate,
  BracketArrowRight,
  BracketArrowLeft,
  Magnet,
  Undo,
  Redo,
  FilmStrip,
  Speaker,
  Link,
  Copy,
  Clipboard,
  CopyPlus,
  Graph,
  Chip,
  Sidebar,
  Marker,
  Particles,
  Typography,
  Brush,
  Star,
  Wave,
  BoxesArrow,
  Waveform,
  Polyline,
};
inline constexpr int kIconCount = 60;

struct IconEntry {
  std::string_view path; // path data on the 16 × 16 grid
  bool filled = false;
};

// The entry of an id; an empty one for an id outside the set.
IconEntry iconPath(Icon icon);

// The whole path of `text`, or an empty one when the text has an error:
// half an icon would read as a different symbol.
gfx::Path parseIconPath(std::string_view text);

// The parsed path of an id, read once per process and kept; empty for an id
// outside the set. The reference stays valid until exit.
const gfx::Path& iconGeometry(Icon icon);

// Draws the icon centred in `box` at size × size points, whatever the box's
// size (it is not clipped). Outlines are 1.4 icon units wide with round ends
// and corners, so they thin with the icon.
void drawIcon(Painter& painter, Icon icon, const gfx::Rect& box, std::uint32_t argb, float size);
// The same for a path of one's own on the icon grid.
void drawIconPath(Painter& painter, const gfx::Path& path, bool filled, const gfx::Rect& box,
                  std::uint32_t argb, float size);

} // namespace tarn::ui
