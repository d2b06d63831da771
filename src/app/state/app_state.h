#pragma once
// The application's controller: the editable project together with what
// every panel shares about it (active composition, selections, playhead,
// playback, status line, settings values, clipboard) and the commands that
// change which project is held. It knows no window: what its commands ask of
// the window goes through the lent WindowServices, and every command
// also runs with the do-nothing one.
//
// Dialog answers meant for the window or a panel go through WindowServices
// too. What lies outside the state and its window comes through the small
// interfaces of outside_links.h, lent by their owners: the platform's file
// and folder dialogs, an export runner besides the state's own job and a
// connected assistant. The proxy jobs and the preview are the state's own
// (makeProxies, makePreview) and are called directly. The clock, the log,
// the store, the sound output and the probes come in AppStateServices.
//
// Names other parts of the program use for these members: frame
// (playheadFrame), selectedLayer (primaryLayer), threeDWorkspace (view3D),
// resolutionAuto (autoResolution), markingText (styleTool), markedTextLayer
// (markedLayer, charSelectionLayer), markedCharacters (markedRanges,
// charSelection), frameStamp (uiFrame, paintGeneration), backStack
// (compBackStack), rippleCutOn, rippleComp, rippleLayer, rippleStart
// (rippleCut, rippleMarkComp/Layer/Time), linkedSelection (linked), graphs
// (showGraphs), onPick/onPickHover (pickCallback/pickHoverCallback),
// soundLibrary (audioLibrary), mouseHeld (mouseButtonHeld),
// clearRenderCaches (clearRendererCaches), lastMarkerTime (selectedMarker).
// The viewer's two switches carry its names transparencyGrid and showGuides.
#include "app/state/ai_prompts.h"
#include "app/state/analysis_jobs.h"
#include "app/state/commands.h"
#include "app/state/comp_time.h"
#include "app/state/copy_paste.h"
#include "app/state/edit_targeting.h"
#include "app/state/exports.h"
#include "app/state/file_dialog_opener.h"
#include "app/state/footage_files.h"
#include "app/state/layer_creation.h"
#include "app/state/layer_edits.h"
#include "app/state/lent.h"
#include "app/state/outside_links.h"
#include "app/state/panel_context.h"
#include "app/state/part_selection.h"
#include "app/state/project_library.h"
#include "app/state/read_ahead.h"
#include "app/state/script_files.h"
#include "app/state/shell_commands.h"
#include "app/state/state_owners.h"
#include "app/state/state_parts.h"
#include "app/state/viewer_commands.h"
#include "app/state/window_services.h"
#include "audio/library.h"
#include "audio/player.h"
#include "core/base/clock.h"
#include "core/base/time.h"
#include "core/document/document.h"
#include "core/document/layer_pieces.h"
#include "export/proxy_jobs.h"
#include "gfx/types.h"
#include "platform/events.h"
#include "platform/system.h"
#include "preview/preview.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::gpu {
class Context;
}
namespace tarn::platform {
class Window;
}
namespace tarn::render {
class Renderer;
class SequenceExporter;
struct ExportSettings;
} // namespace tarn::render
namespace tarn::ui {
struct MenuItem;
}
namespace tarn::core {
struct SceneFrame;
}
namespace tarn::media {
class VideoReader;
}

namespace tarn::app {

class ActionJournal;
class GiveBackThread;
class ThumbnailWriter;

inline constexpr const char* kProductTitle = "Tarn Orrery";
// How long the end of the run waits for a cancelled render's last frame.
inline constexpr double kQuitRenderGraceSeconds = 2.0;
inline constexpr const char* kRenderRunningMessage =
    "Wait for the render to finish (or cancel it with Esc)";

// What the state needs of the platform: time, the log and the video probe.
// Tests replace each.
struct VideoProbe {
  bool fullRange = false;
  std::int32_t bitDepth = 8;
  std::string colorProfile;
};
using VideoProber = std::function<std::optional<VideoProbe>(const std::string& path)>;
using VideoOpener = std::function<std::unique_ptr<media::VideoReader>(const std::string& path)>;
VideoProber defaultVideoProber();

struct AppStateServices {
  const core::Clock* clock = nullptr;                 // the steady clock when null
  std::function<std::time_t()> wallClock;             // std::time when empty
  std::function<void(std::string_view)> logLine;      // the log sink when empty
  ProjectStore* store = nullptr;                      // keeps nothing when null
  audio::OutputOpener soundOutput;                    // the default device when empty
  bool noSound = false;                               // no device at all (tests, benchmarks)
  VideoProber probeVideo;                             // media's reader when empty
  VideoOpener thumbnailVideo;                         // the thumbnail's readers; media's when empty
  std::function<platform::MemoryUsage()> memoryUsage; // the platform's when empty
  std::function<void()> giveBackFreeMemory;           // core::giveBackFreeMemory when empty
  std::string productDir;                             // platform::userProductDir() when empty
  std::string logDir;                                 // platform::logDir() when empty
};

class AppState : public StatusCommands,
                 public HistoryCommands,
                 public ProjectCommands,
                 public SoundCommands,
                 public CompCommands,
                 public ScriptCommands,
                 public ShellCommands {
  // The project and its undo history; first, so it outlives every member
  // that reads it.
  core::Document doc_;
  // The renderers, sound, proxy commands and preview; next, so they outlive
  // the jobs and checks that use them. The preview and the proxy commands
  // read the whole state: the destructor ends them first.
  Engines engines_;

public:
  using KeyTrack = app::KeyTrack;

  using EffectDrag = app::EffectDrag;
  using ItemDrag = app::ItemDrag;

  using EditTarget = app::EditTarget;
  using TargetKey = EditTargetKey;

  explicit AppState(AppStateServices services = {});
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The project held and its undo history. The state's commands of the same
  // name (undo, redo) and the new-layer commands (creation) add what the
  // panels share.
  core::Document& doc() { return doc_; }
  const core::Document& doc() const { return doc_; }

  // ---- the parts ----
  // Each part owns its fields and the rules that change them; the state
  // holds one of each. Callers read the part that owns a value
  // (`navigation().activeComp()`, `playback().frame()`).
  Navigation& navigation() { return nav_; }
  const Navigation& navigation() const { return nav_; }
  Selection& selection() { return selection_; }
  const Selection& selection() const { return selection_; }
  Playback& playback() { return playback_; }
  const Playback& playback() const { return playback_; }
  ViewerTools& viewerTools() { return tools_; }
  const ViewerTools& viewerTools() const { return tools_; }
  ViewOptions& viewOptions() { return view_; }
  const ViewOptions& viewOptions() const { return view_; }
  Preferences& preferences() { return prefs_; }
  const Preferences& preferences() const { return prefs_; }
  Dialogs& dialogs() { return dialogs_; }
  const Dialogs& dialogs() const { return dialogs_; }
  Marks& marks() { return marks_; }
  const Marks& marks() const { return marks_; }
  // The keyboard commands, the extensions' among them, and the user's
  // overrides of their chords.
  CommandTable& commandTable() { return commandTable_; }
  const CommandTable& commandTable() const { return commandTable_; }
  PaintCounters& paintCounters() { return counters_; }
  const PaintCounters& paintCounters() const { return counters_; }
  PropertyRows& propertyRows() { return rows_; }
  const PropertyRows& propertyRows() const { return rows_; }
  TextMarking& textMarking() { return marking_; }
  const TextMarking& textMarking() const { return marking_; }
  RenderSettings& renderSettings() { return renderSettings_; }
  const RenderSettings& renderSettings() const { return renderSettings_; }
  // What the program runs on (StartUp), lent by the entry point; nothing
  // (no GPU, no window) while none is lent.
  gpu::Context* gpu() const { return startUp_.get().gpu; }
  platform::Window* window() const { return startUp_.get().window; }
  const std::string& exeFolder() const { return startUp_.get().exeFolder; }
  const StartUp& startUp() const { return startUp_.get(); }
  // The active composition, its frames and the playhead's time.
  CompTime& time() { return time_; }
  const CompTime& time() const { return time_; }
  // The layers and items selected, and the clicks that change them.
  PartSelection& selecting() { return selecting_; }
  const PartSelection& selecting() const { return selecting_; }
  // The status line's message; setStatus shows one.
  const StatusLine& statusLine() const { return status_; }
  StatusLine& statusLine() { return status_; }
  // The file the project is kept in, how far it is saved and autosaved.
  const ProjectFile& file() const { return file_; }
  ProjectFile& file() { return file_; }
  std::string projectFile() const override { return file_.path(); }
  std::int64_t savedRevisionNumber() const override { return file_.savedRevision(); }
  std::int64_t projectGeneration() const override { return file_.stamp(); }
  // The drags between panels; the panels move them through their context.
  const EffectDrag& effectDrag() const { return effectDrag_; }
  EffectDrag& effectDrag() { return effectDrag_; }
  const ItemDrag& itemDrag() const { return itemDrag_; }
  ItemDrag& itemDrag() { return itemDrag_; }
  // The renderers, the sound, the proxy commands and the preview (made by
  // makeProxies and makePreview); they answer the proxy, cache and picture
  // commands. Playback goes through the preview while its RAM cache is on.
  const Engines& engines() const { return engines_; }
  Engines& engines() { return engines_; }
  audio::Library* soundClips() const override { return engines_.soundLibrary(); }
  // Scrubbing: a frame's length of sound where the playhead is moved by hand.
  const ScrubSound& scrubSound() const { return scrub_; }

  // Rendering to files: the export job, its progress and whether a render
  // runs, ours or one run outside the state.
  const Exports& exports() const { return exports_; }
  Exports& exports() { return exports_; }

  // ---- queries and setters ----
  void setStatus(std::string text) override;
  std::string undoLabel() const override;
  std::string redoLabel() const override;
  void undo() override;
  void redo() override;
  bool hasUnsavedChanges() const override;
  // 0 without an assistant, 1 present, 2 working; any other answer is 0.
  int assistantStatus() const override;
  // Asks the assistant to stop; nothing without one.
  void stopAssistant() override;
  // The title the window shows for the project held now.
  std::string windowTitle() const;
  void updateWindowTitle() override;
  void requestQuit() override;

  // ---- layer commands ----
  // The edits of whole layers, deleting items and moving between opened
  // compositions.
  LayerEdits& layerEdits() { return layerEdits_; }

  // ---- new layers, compositions, markers and effects ----
  LayerCreation& creation() { return creation_; }
  // The open-file dialog over what is lent.
  FileDialogOpener& fileDialogs() { return fileDialogOpener_; }

  // ---- markers from music, and the other analysis jobs ----
  AnalysisJobs& analysis() { return analysis_; }

  // ---- import, drops, missing footage and relink ----
  // The import and footage commands, and the checks and relinks behind them.
  FootageFiles& footage() { return footage_; }
  const FootageFiles& footage() const { return footage_; }

  // ---- edit targets, mask drawing, rig modes and colour picking ----
  // What the viewer edits, the colour and AI mask picks and one layer's
  // pixels.
  EditTargeting& targeting() { return targeting_; }
  const EditTargeting& targeting() const { return targeting_; }

  // ---- clipboard ----
  // Copy, cut and paste, and what was copied.
  CopyPaste& copyPaste() { return copyPaste_; }
  const CopyPaste& copyPaste() const { return copyPaste_; }

  // ---- the per-frame tick ----
  void tick(double now) override;
  bool autosave();
  // Every 2 s: purges the renderers harder while graphics memory runs short
  // and logs each change of that state.
  void watchGpuMemory() override;
  // Nothing plays, renders or is being dragged, and the project has not
  // changed for kQuietAfterChange seconds: the heaps may be trimmed.
  bool quietForGiveBack() const;
  static constexpr double kQuietAfterChange = 2.0;
  // Returns once no give-back of free memory that the watch started is
  // under way.
  void waitForGiveBack();
  // `request` numbers the dialog request answered (0 when unknown).
  void onDialogResult(int kind, const std::string& path, int request = 0) override;
  void togglePlayback() override;
  void applyVolume() override;
  std::string takeNotice();

  // ---- project lifecycle ----
  void openPath(const std::string& path, const std::string& projectPathArg) override;
  // Opens a project file read beforehand as openPath opens the file itself;
  // a failed read fails the opening with the read's reason.
  void openReadAhead(ReadAhead ahead) override;
  void openInPlace(const std::string& path);
  void createProject(const std::string& name, const std::string& path);
  bool closeProject() override;
  // True when the project's changes are kept on disk (or there were none).
  bool saveIfModified();
  void resetToMainComp() override;
  // True when the project was written.
  bool save() override;
  bool saveAs(const std::string& path);
  void showOpenDialog() override;
  void showSaveDialog() override;
  void saveTabs() override;
  void saveThumbnail();
  // Returns once the thumbnail asked for last is written (or failed), and
  // logs what failed.
  void flushThumbnail();
  void clearRenderCaches();

  // What the commands ask of the window; the do-nothing services while no
  // window lends its own.
  WindowServices& windowServices() const override { return windowServices_.get(); }

  // What owners lend the state, each for as long as they hold the Lend (see
  // lent.h): the window's services, what the program runs on, and what lies
  // outside the state and its window (see outside_links.h).
  Lend<WindowServices> lend(WindowServices& window) { return windowServices_.lend(window); }
  Lend<StartUp> lend(StartUp& startUp) { return startUp_.lend(startUp); }
  Lend<FileDialogs> lend(FileDialogs& dialogs) { return fileDialogs_.lend(dialogs); }
  Lend<OutsideRender> lend(OutsideRender& render) { return outsideRender_.lend(render); }
  Lend<AssistantLink> lend(AssistantLink& assistant) { return assistant_.lend(assistant); }

  const core::Clock& clock() const { return *clock_; }
  ProjectStore& store() { return *store_; }
  std::time_t wallNow() const;
  void log(std::string_view line) const override;
  // The user's product folder (ending with a separator) of this run.
  std::string productDir() const override;
  // The log folder (ending with a separator) of this run; empty while no log runs.
  std::string logFolder() const;

  // ---- script files ----
  // An AppHost on this state: a script reaches every part of it.
  std::unique_ptr<script::Host> makeScriptHost() override;
  // Running the user's script files on that host, and the Scripts folder.
  ScriptFiles& scriptFiles() { return scriptFiles_; }

  // ---- the action journal (journal_steps.cpp) ----
  ActionJournal& journal() { return *journal_; }
  const ActionJournal& journal() const { return *journal_; }

private:
  // Reads what the program runs on as it is lent now.
  friend class PanelContext;
  // openPath and openReadAhead: `ahead` is the file's content when it was
  // read beforehand.
  void openFrom(const std::string& path, const std::string& projectPathArg,
                std::optional<ReadAhead> ahead);
  // Made with the state, over its document; it starts when asked.
  std::unique_ptr<ActionJournal> journal_;
  // Draws the saves' thumbnails on its own thread; made at the first save
  // on the GPU context it keeps.
  std::unique_ptr<ThumbnailWriter> thumbnails_;
  gpu::Context* thumbnailGpu_ = nullptr;
  void logThumbnailFailures();
  // Puts `next` in place of the project with an empty history; the revision
  // keeps rising so nothing keyed on it mistakes the new project for the old.
  void replaceProject(core::Project next);
  bool writeAutosave();
  void scrubAudioStep();
  void audioLedStep(double now);
  void timerLedStep(double now);
  std::shared_ptr<const audio::MixPlan> mixPlan();

  Navigation nav_;
  LinkSlot<StartUp> startUp_;
  TextMarking marking_;
  PropertyRows rows_;
  Selection selection_;
  Playback playback_;
  // The time commands, answered from the document, nav_ and playback_.
  CompTime time_{doc_, nav_, playback_};
  ViewerTools tools_;
  RenderSettings renderSettings_;
  ViewOptions view_;
  // The selection commands, answered from the document, time_, selection_ and view_.
  PartSelection selecting_{doc_, time_, selection_, view_};
  Preferences prefs_;
  Dialogs dialogs_;
  Marks marks_;
  CommandTable commandTable_;
  PaintCounters counters_;
  StatusLine status_;
  ProjectFile file_;
  EffectDrag effectDrag_;
  ItemDrag itemDrag_;
  ScrubSound scrub_;
  std::int64_t tabsCheckedRevision_ = -1;

  LinkSlot<WindowServices> windowServices_;
  LinkSlot<FileDialogs> fileDialogs_;
  LinkSlot<OutsideRender> outsideRender_;
  LinkSlot<AssistantLink> assistant_;
  const core::Clock* clock_;
  std::function<std::time_t()> wallClock_;
  std::function<void(std::string_view)> logLine_;
  std::unique_ptr<ProjectStore> ownStore_;
  ProjectStore* store_;
  VideoProber probeVideo_;
  VideoOpener thumbnailVideo_;
  std::function<platform::MemoryUsage()> memoryUsage_;
  std::function<void()> giveBackFreeMemory_;
  std::unique_ptr<GiveBackThread> giveBack_; // made at the first give-back
  std::uint64_t residentAfterGiveBack_ = 0;  // the process's resident bytes then
  std::int64_t changeSeenRevision_ = -1;     // the revision the last tick saw
  double changedAt_ = -1e300;                // when a tick saw it change
  std::string productDir_;
  std::string logDir_;
  // Rendering to files; last, as it reads the clock and the slots above.
  Exports exports_{doc_,  nav_,     time_,          playback_, renderSettings_,
                   *this, startUp_, outsideRender_, engines_,  *clock_};

  // The command groups over the parts above; last, so every part they read
  // is made before them and outlives them.
  FileDialogOpener fileDialogOpener_{fileDialogs_, startUp_};
  LayerEdits layerEdits_{{doc_, nav_, selection_, playback_, view_, marks_},
                         {*this, time_, selecting_}};
  // The edit targets and picks.
  EditTargeting targeting_{doc_,  nav_,   time_, selection_, tools_,
                           view_, prefs_, *this, startUp_,   engines_};
  LayerCreation creation_{{doc_, nav_, selection_, tools_, dialogs_, prefs_, marks_},
                          {*this, time_, selecting_, targeting_, fileDialogOpener_}};
  AnalysisJobs analysis_{doc_, nav_, time_, *this, *this, *this};
  // Copy and paste; cutting layers deletes them through the layer edits.
  CopyPaste copyPaste_{doc_, nav_, time_, selection_, selecting_, file_, *this, layerEdits_};
  // Import, drops, missing footage and relink, over the document and the parts.
  FootageFiles footage_{doc_,     nav_,  selection_,        time_,        prefs_,
                        engines_, *this, fileDialogOpener_, fileDialogs_, startUp_};
  // Script files, run on the hosts makeScriptHost makes.
  ScriptFiles scriptFiles_{doc_, *this, fileDialogOpener_, *this};
};

// The log line for a change of the graphics memory state; sizes in bytes,
// written in whole MB.
std::string gpuMemoryLine(bool memoryShort, std::uint64_t inUse, std::uint64_t budget,
                          std::uint64_t freed);

} // namespace tarn::app
