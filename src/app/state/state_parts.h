#pragma once
// The parts of the application state that have one owner: their fields are
// private and only the state's commands write them, so a panel can read a
// selection or the playhead but changes them through the state.
#include "core/base/time.h"
#include "core/document/document.h"
#include "gfx/types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarn::gpu {
class Context;
}
namespace tarn::platform {
class Window;
}
namespace tarn::render {
class ExportRunner;
class Renderer;
class SequenceExporter;
} // namespace tarn::render

namespace tarn::app {

class AppState;

// A marked run of characters of a text layer, [start, end).
struct CharRange {
  std::int32_t start = 0;
  std::int32_t end = 0;
  bool operator==(const CharRange&) const = default;
};

// A pick-whip drag of the property editors.
struct PickWhip {
  bool active = false;
  core::PropertyRef source;
  gfx::Point start;
  gfx::Point current;
  bool flag = false;     // insert at `caret` of the source's expression
  std::size_t caret = 0; // byte offset into that expression
  core::PropertyRef target;
  std::int32_t index = -1;
  std::string label;
  std::string detail;
  std::uint64_t targetStamp = 0; // the target counts only while this equals frameStamp
};

// What the program runs on, handed over at start-up: the GPU context (null
// without one), the window (null when headless) and the executable's folder.
struct StartUp {
  gpu::Context* gpu = nullptr;
  platform::Window* window = nullptr;
  std::string exeFolder{};
};

// Which compositions are open: the active one, the tabs in their order and
// the way back from a nested composition to the ones it was opened from.
class Navigation {
  friend class AppState;
  core::ObjectId activeComp_ = 0;
  std::vector<core::ObjectId> openedComps_;
  std::vector<core::ObjectId> backStack_;
};

// The viewer's text marking: whether its Style mode is on, the text layer
// whose characters are marked and the marked runs.
class TextMarking {
  friend class AppState;
  bool markingText_ = false;
  core::ObjectId markedTextLayer_ = 0;
  std::vector<CharRange> markedCharacters_;
};

// View state of the property rows, never saved and outside undo: the
// pick-whip drag, folded modifier headers ("<property key>#<index>") and
// unfolded point rows of paths (property keys).
class PropertyRows {
  friend class AppState;
  PickWhip pickWhipDrag_;
  std::set<std::string> collapsedModifiers_, expandedPaths_;
};

// The layer and item selections: a primary and the list it belongs to (the
// list counts only while it holds its primary).
class Selection {
  friend class AppState;
  core::ObjectId selectedLayer_ = 0;
  std::vector<core::ObjectId> layerSelection_;
  core::ObjectId selectedItem_ = 0;
  std::vector<core::ObjectId> itemSelection_;
};

// The playhead and the running playback: where it started (clock and
// frame) and the play range it loops over.
class Playback {
  friend class AppState;
  std::int64_t frame_ = 0;
  bool playing_ = false;
  double playStartClock_ = 0;
  std::int64_t playRangeStart_ = 0, playRangeEnd_ = 0;
  std::int64_t playStartFrame_ = 0;
};

// What the viewer edits on a layer, compared by kind and effect (see
// AppState::EditTarget).
struct EditTargetKey {
  std::int32_t kind = 0;
  core::ObjectId effect = 0;
  bool operator==(const EditTargetKey&) const = default;
};

// The viewer's tool and modes: the tool (7 the pen) and whether the pen
// draws a Polyline 3D layer instead of a polyline layer, each layer's edit
// target, the mask being drawn, the path whose points are edited, the AI
// mask pick, the colour pick with what it calls (a click takes the colour,
// a hover previews it, a cancel takes the preview back) and the rig's modes.
class ViewerTools {
  friend class AppState;
  std::int32_t tool_ = 0;
  bool polyline3D_ = false;
  std::map<core::ObjectId, EditTargetKey> editTargetByLayer_;
  core::ObjectId maskDrawLayer_ = 0, maskDrawEffect_ = 0;
  core::ObjectId pathEditLayer_ = 0, pathEditEffect_ = 0;
  core::ObjectId aiMaskPickLayer_ = 0, aiMaskPickEffect_ = 0;
  core::ObjectId pickLayer_ = 0;
  bool pickUngraded_ = false;
  std::function<void(gfx::Color4f)> onPick_, onPickHover_;
  std::function<void()> onPickCancel_;
  bool rigAnimate_ = false, rigBones_ = false;
};

// What the render dialog chose: the format (an index of its list), the
// preset, the codec profiles, the bitrate in Mbit/s (0 automatic), alpha,
// sound, motion blur, and the output folder and name (empty: from the
// composition).
class RenderSettings {
  friend class AppState;
  std::int32_t format_ = 0;
  std::int32_t preset_ = 0;
  std::int32_t proResProfile_ = 3;
  std::int32_t dnxhrProfile_ = 2;
  double bitrate_ = 0;
  bool alpha_ = true;
  bool audio_ = true;
  bool motionBlur_ = false;
  std::int32_t motionBlurSamples_ = 16;
  std::string folder_, name_;
};

// How the panels show the composition: the timeline's switches and sizes,
// the viewer's switches and its resolution (0 full to 3 a quarter, or
// chosen by the zoom), the 3D workspace and the colour corrector's
// before/after view (true: before).
class ViewOptions {
  friend class AppState;
  bool snapping_ = true;
  bool graphs_ = true;
  bool linkedSelection_ = true;
  bool compactTimeline_ = false;
  bool tallTimeline_ = false;
  bool scrubAudio_ = true;
  bool transparencyGrid_ = false;
  bool showGuides_ = false;
  bool showFrameRate_ = true;
  bool compPixels_ = true;
  bool showJoints_ = true;
  bool showingBefore_ = false;
  bool threeDWorkspace_ = false;
  std::int32_t resolution_ = 0;
  bool resolutionAuto_ = true;
  bool adaptiveResolution_ = false;
};

// The user's preferences the settings file keeps: proxies, autosave, the
// sound's volume, the colour of new markers and the assistant's media folder.
class Preferences {
  friend class AppState;
  bool useProxies_ = true;
  bool autoProxies_ = false;
  std::int32_t proxyLimitGB_ = 50;
  bool autosaveOn_ = true;
  std::int32_t autosaveMinutes_ = 5;
  float volume_ = 1.0f;
  bool muted_ = false;
  std::array<double, 4> markerColor_{1, 1, 1, 1};
  std::string claudeMediaFolder_;
};

// The project's dialogs: the question about unsaved changes and the quit it
// may lead to, whether the start page stands in for a closed project, the
// properties the open-file dialogs answer for, and new compositions' defaults
// with the last one made (its settings dialog returns when cancelled).
class Dialogs {
  friend class AppState;
  bool saveChangesOpen_ = false;
  bool quitRequested_ = false;
  bool projectClosed_ = false;
  core::PropertyRef fileDialogTarget_;
  core::PropertyRef textureDialogTarget_;
  core::PropertyRef hdriDialogTarget_;
  core::Document::CompSettings newCompDefaults_;
  core::ObjectId lastNewComp_ = 0;
};

// The timeline's marks: the marker last chosen (-1 none) and where a ripple
// cut started (composition, layer and time; 0 none).
class Marks {
  friend class AppState;
  core::Time lastMarkerTime_ = -1;
  core::ObjectId rippleComp_ = 0;
  core::ObjectId rippleLayer_ = 0;
  core::Time rippleStart_ = 0;
};

// What the painting counts: the pictures the viewer showed and the last
// frame among them, the paint generation hit lists are stamped with, and
// whether a mouse button is held.
class PaintCounters {
  friend class AppState;
  std::int64_t framesShown_ = 0;
  std::int64_t lastShownFrame_ = -1;
  std::uint64_t frameStamp_ = 0;
  bool mouseHeld_ = false;
};

// A render pressed while its sound was still decoding (render_job.cpp).
struct PendingRender;

// The export job: a start waiting for its sound, the exporter with its own
// renderer and the thread that runs them, the file it writes, when it began
// and the progress last taken from the thread.
class RenderJob {
  friend class AppState;
  // Starts from pollRender once every clip is decoded or its deadline has
  // passed.
  std::shared_ptr<PendingRender> pending_;
  bool active_ = false; // started and not yet reported by pollRender
  // Sound the running render may lack (a clip still decoding when its wait
  // ended), added to the end report; empty when all of it was there.
  std::string soundNote_;
  // The renderer before the exporter that draws with it, so it goes last.
  std::unique_ptr<render::Renderer> exportRenderer_;
  std::unique_ptr<render::SequenceExporter> exporter_;
  // Last, so its thread is joined before the exporter and renderer go.
  std::unique_ptr<render::ExportRunner> runner_;
  std::string output_;
  double startTime_ = 0;
  // Frames of the running or last export as pollRender last saw them.
  std::int32_t firstFrame_ = 0, nextFrame_ = 0, endFrame_ = 0;
};

} // namespace tarn::app
