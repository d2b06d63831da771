#include "ui/icons.h"

#include "gfx/canvas.h"
#include "gfx/path_data.h"
#include "ui/kept_shapes.h"
#include "ui/painter.h"

#include <array>
#include <mutex>

namespace tarn::ui {

namespace {

// One line per icon, in the order of the ids. A magnifier and the chevrons
// are shared by two ids each, so each use can later change its symbol alone.
constexpr std::string_view kMagnifier =
    "M11.5 7A4.5 4.5 0 1 1 2.5 7A4.5 4.5 0 1 1 11.5 7ZM10.3 10.3L14 14";
constexpr std::string_view kChevronLeft = "M10 3.5 5.5 8l4.5 4.5";
constexpr std::string_view kChevronRight = "M6 3.5 10.5 8 6 12.5";

constexpr std::array<IconEntry, kIconCount> kIcons = {{
    // Pointer: an arrow cursor.
    {"M4 1.8V13l3-2.8 2.1 4.6 2-.9-2.1-4.5h4.2Z", false},
    // Hand: four fingers, a thumb and the palm.
    {"M5.5 8.5V3.2a1 1 0 0 1 2 0V7.5M7.5 7.5V2.2a1 1 0 0 1 2 0V7.5M9.5 7.5V3.2a1 1 0 0 1 2 0V8"
     "M11.5 8V5.2a1 1 0 0 1 2 0V10c0 2.6-2 4.5-4.5 4.5H8.3c-1.5 0-2.5-.6-3.4-1.7L2.4 9.6"
     "a1 1 0 0 1 1.5-1.3l1.6 1.7",
     false},
    {kMagnifier, false}, // Zoom
    // Rotate: an open circle with its arrowhead.
    {"M12.3 5.5A5 5 0 1 0 13 8.9M12.9 2.6 12.3 5.5 9.4 5", false},
    {"M2.5 4.5h11v7h-11Z", false},                      // Rectangle
    {"M14 8A6 4.5 0 1 1 2 8A6 4.5 0 1 1 14 8Z", false}, // Ellipse
    // Pen: a nib pointing down, with its slit and hole.
    {"M8 14.5 3.8 8.6 5.6 3.5h4.8l1.8 5.1ZM8 14.5V9.6M9 8.6A1 1 0 1 1 7 8.6A1 1 0 1 1 9 8.6Z"
     "M5.6 1.5h4.8",
     false},
    {"M3 4.8V3h10v1.8M8 3v10M6.3 13h3.4", false}, // Text
    {"M5 3v10l8-5Z", true},                       // Play
    {"M4 3h3v10H4ZM9 3h3v10H9Z", true},           // Pause
    {kChevronLeft, false},                        // ChevronLeft
    {kChevronRight, false},                       // ChevronRight
    {"M3 3h2v10H3ZM13 3v10L6 8Z", true},          // SkipBack
    {"M11 3h2v10h-2ZM3 3v10l7-5Z", true},         // SkipForward
    {"M10 3.5 5.5 8 10 12.5", false},             // StepBack: ChevronLeft's shape
    {kChevronRight, false},                       // StepForward
    {"M3.5 6 8 10.5 12.5 6", false},              // ChevronDown
    // Eye: the lids and the pupil.
    {"M1.5 8C3.3 4.8 5.5 3.5 8 3.5S12.7 4.8 14.5 8C12.7 11.2 10.5 12.5 8 12.5S3.3 11.2 1.5 8Z"
     "M10 8A2 2 0 1 1 6 8A2 2 0 1 1 10 8Z",
     false},
    // Stopwatch: the dial, its hand, the crown and a side button.
    {"M13.5 9.2A5.5 5.5 0 1 1 2.5 9.2A5.5 5.5 0 1 1 13.5 9.2ZM8 9.2V6.3M6.5 1.5h3M8 1.5v2.2"
     "M12.1 4.6l1.1-1.1",
     false},
    {"M8 3v10M3 8h10", false},                    // Plus
    {"M1.5 3.5h4.6l1.5 1.6h6.9v7.9h-13Z", false}, // Folder
    {"M2 3h12v10H2ZM4.6 3v10M11.4 3v10", false},  // FilmFrame
    // Image: a frame with hills and a sun.
    {"M2 3h12v10H2ZM2 11l3.5-3.5 3 3 2-2L14 12M11.8 6A1.3 1.3 0 1 1 9.2 6A1.3 1.3 0 1 1 11.8 6Z",
     false},
    {"M4.2 2.5h7.6a1.7 1.7 0 0 1 1.7 1.7v7.6a1.7 1.7 0 0 1-1.7 1.7H4.2a1.7 1.7 0 0 1-1.7-1.7V4.2"
     "a1.7 1.7 0 0 1 1.7-1.7Z",
     true},                        // Solid
    {kMagnifier, false},           // Search
    {"M4 4l8 8M12 4l-8 8", false}, // Close
    {"M4.9 8A1.4 1.4 0 1 1 2.1 8A1.4 1.4 0 1 1 4.9 8ZM9.4 8A1.4 1.4 0 1 1 6.6 8A1.4 1.4 0 1 1 9.4 "
     "8Z"
     "M13.9 8A1.4 1.4 0 1 1 11.1 8A1.4 1.4 0 1 1 13.9 8Z",
     true},                                                                // More
    {"M10.5 3.5v9L4.8 8Z", true},                                          // TriangleLeft
    {"M5.5 3.5v9L11.2 8Z", true},                                          // TriangleRight
    {"M2.5 2.5h11v11h-11ZM8 5v6M5 8h6", false},                            // SquarePlus
    {"M13.5 8A5.5 5.5 0 1 1 2.5 8A5.5 5.5 0 1 1 13.5 8ZM8 2.5v11", false}, // SplitCircle
    // Camera: the body with its top and the lens.
    {"M1.5 5h3l1.5-2h4l1.5 2h3v8h-13ZM10.5 8.9A2.5 2.5 0 1 1 5.5 8.9A2.5 2.5 0 1 1 10.5 8.9Z",
     false},
    // Bulb: the glass and the screw base.
    {"M6 11c0-1.6-2.5-2.7-2.5-5.2a4.5 4.5 0 0 1 9 0C12.5 8.3 10 9.4 10 11ZM6.2 13h3.6M6.8 15h2.4",
     false},
    // Globe: the outline, a flat ellipse and an upright one.
    {"M14 8A6 6 0 1 1 2 8A6 6 0 1 1 14 8ZM14 8A6 2.4 0 1 1 2 8A6 2.4 0 1 1 14 8Z"
     "M10.4 8A2.4 6 0 1 1 5.6 8A2.4 6 0 1 1 10.4 8Z",
     false},
    {"M8 1.5 14 4.8v6.4L8 14.5 2 11.2V4.8ZM2 4.8 8 8l6-3.2M8 8v6.5", false}, // Cube
    // Scissors: two rings and the crossed blades.
    {"M6 4.5A2 2 0 1 1 2 4.5A2 2 0 1 1 6 4.5ZM6 11.5A2 2 0 1 1 2 11.5A2 2 0 1 1 6 11.5Z"
     "M5.7 5.6 14 12M5.7 10.4 14 4",
     false},
    {"M2.5 2.5h7.5v7.5H2.5ZM6 6h7.5v7.5H6Z", false}, // Duplicate
    {"M6 2.5H3v11h3M6.5 8H14M11 5l3 3-3 3", false},  // BracketArrowRight
    {"M10 2.5h3v11h-3M9.5 8H2M5 5 2 8l3 3", false},  // BracketArrowLeft
    // Magnet: a horseshoe with its poles marked.
    {"M3.5 2.5v6a4.5 4.5 0 0 0 9 0v-6h-3v6a1.5 1.5 0 0 1-3 0v-6ZM3.5 5.5h3M9.5 5.5h3", false},
    {"M5.5 3.5l-3 3 3 3M2.5 6.5H10a3.5 3.5 0 0 1 0 7H7", false}, // Undo
    {"M10.5 3.5l3 3-3 3M13.5 6.5H6a3.5 3.5 0 0 0 0 7h3", false}, // Redo
    // FilmStrip: a band with its sprocket holes above and below.
    {"M1.5 3.5h13v9h-13ZM1.5 5.7h13M1.5 10.3h13M4 3.5v2.2M7 3.5v2.2M10 3.5v2.2M13 3.5v2.2"
     "M3 10.3v2.2M6 10.3v2.2M9 10.3v2.2M12 10.3v2.2",
     false},
    // Speaker: the cone and two sound waves.
    {"M2.5 6h2.5l3.5-3v10L5 10H2.5ZM10.8 5.5a3.5 3.5 0 0 1 0 5M12.6 3.5a6.4 6.4 0 0 1 0 9", false},
    // Link: two rounded links joined diagonally.
    {"M7 9a2.5 2.5 0 0 0 3.5 0l2.5-2.5a2.5 2.5 0 0 0-3.5-3.5L8.5 4M9 7a2.5 2.5 0 0 0-3.5 0L3 9.5"
     "A2.5 2.5 0 0 0 6.5 13l1-1",
     false},
    {"M6 6h7.5v7.5H6ZM10 6V2.5H2.5V10H6", false}, // Copy
    // Clipboard: the board and its clip.
    {"M5 3H3.5v11.5h9V3H11M5.5 1.8h5v2.7h-5Z", false},
    {"M6 6h7.5v7.5H6ZM10 6V2.5H2.5V10H6M9.75 8v3.5M8 9.75h3.5", false}, // CopyPlus
    {"M2 2v12h12M4 12C7.5 12 7.5 4 13 4", false},                       // Graph
    // Chip: a die with two pins a side.
    {"M4.5 4.5h7v7h-7ZM6.5 2v2.5M9.5 2v2.5M6.5 11.5V14M9.5 11.5V14M2 6.5h2.5M2 9.5h2.5"
     "M11.5 6.5H14M11.5 9.5H14",
     false},
    {"M2 2.5h12v11H2ZM6 2.5v11M11 6 9 8l2 2", false}, // Sidebar
    {"M4 2h8v8.5L8 14 4 10.5Z", false},               // Marker
    // Particles: five dots of different sizes.
    {"M5.8 4.2A1.8 1.8 0 1 1 2.2 4.2A1.8 1.8 0 1 1 5.8 4.2ZM12.2 3.5A1.2 1.2 0 1 1 9.8 3.5"
     "A1.2 1.2 0 1 1 12.2 3.5ZM10.2 8.6A2.2 2.2 0 1 1 5.8 8.6A2.2 2.2 0 1 1 10.2 8.6Z"
     "M4.5 12.3A1 1 0 1 1 2.5 12.3A1 1 0 1 1 4.5 12.3ZM13.5 12A1.5 1.5 0 1 1 10.5 12"
     "A1.5 1.5 0 1 1 13.5 12Z",
     true},
    {"M4 11.5 8 2.5l4 9M5.5 8.3h5M2 14h12", false}, // Typography
    // Brush: the handle and the loaded bristles.
    {"M13.8 2.2 8.6 7.4M7.1 7.2l1.7 1.7c.6.6.6 1.6 0 2.2-1.4 1.4-2.6 2.4-6.3 2.4 0-3.7 1-4.9 "
     "2.4-6.3"
     ".6-.6 1.6-.6 2.2 0Z",
     false},
    // Star: five points.
    {"M8 2.2 9.59 6.42 14.09 6.62 10.57 9.43 11.76 13.78 8 11.3 4.24 13.78 5.43 9.43 1.91 6.62 "
     "6.41 6.42Z",
     false},
    {"M1.5 8c1.2-3.5 3.1-3.5 4.3 0s3.1 3.5 4.4 0 3.1-3.5 4.3 0", false},          // Wave
    {"M1.5 5.5h4v5h-4ZM10.5 5.5h4v5h-4ZM9.3 8H6.8M8.2 6.6 6.8 8l1.4 1.4", false}, // BoxesArrow
    {"M3 6v4M5.5 3.5v9M8 5.5v5M10.5 2.5v11M13 6.5v3", false},                     // Waveform
    {"M2 13.5 5 3.5h6l3 10", false},                                              // Polyline
}};

bool known(Icon icon) {
  const int id = static_cast<int>(icon);
  return id >= 0 && id < kIconCount;
}

} // namespace

IconEntry iconPath(Icon icon) {
  return known(icon) ? kIcons[static_cast<std::size_t>(icon)] : IconEntry{};
}

gfx::Path parseIconPath(std::string_view text) {
  gfx::Path path;
  if (!gfx::parsePathData(text, path)) return {};
  return path;
}

const gfx::Path& iconGeometry(Icon icon) {
  // Each slot is written once under its flag and never again, so readers on
  // any thread may keep the reference.
  static std::array<std::once_flag, kIconCount> once;
  static std::array<gfx::Path, kIconCount> paths;
  static const gfx::Path none;
  if (!known(icon)) return none;
  const auto id = static_cast<std::size_t>(icon);
  std::call_once(once[id], [id] { paths[id] = parseIconPath(kIcons[id].path); });
  return paths[id];
}

namespace {

// An icon's outline drawn about the box's centre at its size; `name` as
// drawKeptPath takes it (0: an outline of the caller's).
void drawNamedIconPath(Painter& painter, const gfx::Path& path, std::uint64_t name, bool filled,
                       const gfx::Rect& box, std::uint32_t argb, float size) {
  if (path.isEmpty() || (argb >> 24) == 0) return;
  gfx::Paint paint;
  paint.color = toColor4f(argb);
  paint.antiAlias = true;
  if (!filled) {
    paint.setStroke(1.4f); // in icon units: it scales with the icon
    paint.stroke.cap = gfx::StrokeCap::Round;
    paint.stroke.join = gfx::StrokeJoin::Round;
  }
  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  canvas.translate((box.left + box.right) / 2 - size / 2, (box.top + box.bottom) / 2 - size / 2);
  canvas.scale(size / 16, size / 16);
  drawKeptPath(canvas, path, paint, name);
  canvas.restore();
}

} // namespace

void drawIconPath(Painter& painter, const gfx::Path& path, bool filled, const gfx::Rect& box,
                  std::uint32_t argb, float size) {
  drawNamedIconPath(painter, path, 0, filled, box, argb, size);
}

void drawIcon(Painter& painter, Icon icon, const gfx::Rect& box, std::uint32_t argb, float size) {
  // The geometry of a known icon never changes once made: it goes by its
  // number. An unknown one has none, and draws nothing either way.
  const std::uint64_t name = known(icon) ? 1 + static_cast<std::uint64_t>(icon) : 0;
  drawNamedIconPath(painter, iconGeometry(icon), name, iconPath(icon).filled, box, argb, size);
}

} // namespace tarn::ui
