#pragma once
// What a panel is given to work with, where it is made: the document, the
// parts of the state it reads and edits, and the commands it asks of the
// state, each a small interface the state implements. A panel built on the
// context sees only what it names, and its files build without the state's
// own header.
#include "app/state/lent.h"
#include "app/state/state_parts.h"
#include "preview/play_state.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::ui {
struct MenuItem;
}
namespace tarn::core {
class Clock;
}
namespace tarn::audio {
struct Clip;
class Library;
} // namespace tarn::audio
namespace tarn::platform {
struct FileFilter;
}
namespace tarn::render {
class SequenceExporter;
}
namespace tarn::script {
class Host;
}

namespace tarn::app {

class AppState;
class CommandTable;
class WindowServices;
class ViewerToolCommands;
class PictureSources;
enum class ProxyState; // export/proxy_jobs.h

// The status line (its setStatus shared with the preview), the log, the
// user's folder and the window's services.
class StatusCommands : public StatusSink {
public:
  virtual void log(std::string_view line) const = 0;
  // The user's product folder (ending with a separator) of this run.
  virtual std::string productDir() const = 0;
  // What the commands ask of the window; the do-nothing services while no
  // window has installed its own.
  virtual WindowServices& windowServices() const = 0;

protected:
  ~StatusCommands() = default;
};

// The active composition and its time; its frames and their times are
// the ones the preview reads.
class TimeCommands : public CompTiming {
public:
  // The active composition; null when there is none.
  virtual const core::CompData* activeCompData() const = 0;
  // Moves the playhead inside the composition; returns the frame it is on.
  virtual std::int64_t setFrame(std::int64_t frame) = 0;

protected:
  ~TimeCommands() = default;
};

// Which layers of the active composition and which project items are
// selected, and the clicks that change it.
class SelectionCommands {
public:
  // The selected layers in the composition's order.
  virtual std::vector<core::ObjectId> selectedLayers() const = 0;
  virtual bool isLayerSelected(core::ObjectId layer) const = 0;
  // A click on a layer: alone, toggled in or out, or the range from the
  // primary to it.
  virtual void selectLayer(core::ObjectId layer, bool toggle, bool range) = 0;
  virtual void selectAllLayers() = 0;
  virtual void clearLayerSelection() = 0;
  // Adds the linked partner of each selected layer while linked selection
  // is on.
  virtual void selectLinkedLayers() = 0;
  // The selected items in the project's order.
  virtual std::vector<core::ObjectId> selectedItems() const = 0;
  virtual bool isItemSelected(core::ObjectId item) const = 0;

protected:
  ~SelectionCommands() = default;
};

// New layers, effects, compositions and markers, and the menus offering
// new layers.
class LayerCommands {
public:
  virtual void addEffect(const std::string& effect) = 0;
  virtual void addEffectToLayer(core::ObjectId layer, const std::string& effect) = 0;
  virtual void addAdjustmentLayer() = 0;
  virtual void addCamera() = 0;
  virtual void addLight() = 0;
  virtual void addNull() = 0;
  virtual void addParticles() = 0;
  virtual void addSolid() = 0;
  virtual void addTextLayer(bool typeText) = 0;
  virtual void addShapeLayerCentred(core::LayerKind kind) = 0;
  // The pen's paths as new layers.
  virtual void addPolyline(const core::Path& path) = 0;
  virtual void addPolyline3D(const core::Path& path) = 0;
  virtual void newComp() = 0;
  virtual void addMarkerAtPlayhead() = 0;
  virtual std::vector<ui::MenuItem> newLayerItems() = 0;
  virtual std::vector<ui::MenuItem> primitiveItems() = 0;

protected:
  ~LayerCommands() = default;
};

// The undo history as the menus and buttons step through it.
class HistoryCommands {
public:
  // The name of the step undo would take back; empty when none.
  virtual std::string undoLabel() const = 0;
  virtual void undo() = 0;
  virtual void redo() = 0;

protected:
  ~HistoryCommands() = default;
};

// The project held: opening and closing it, and the connected assistant.
class ProjectCommands {
public:
  virtual void openPath(const std::string& path, const std::string& projectPathArg) = 0;
  // False when the user kept the project open.
  virtual bool closeProject() = 0;
  virtual void showOpenDialog() = 0;
  virtual bool hasUnsavedChanges() const = 0;
  // 0 without an assistant, 1 present, 2 working.
  virtual int assistantStatus() const = 0;
  virtual void stopAssistant() = 0;

protected:
  ~ProjectCommands() = default;
};

// Rendering the active composition to a file with the render settings.
class RenderCommands : public RenderActivity {
public:
  virtual void render() = 0;
  // Takes the running render's progress and reports its end; the main loop
  // calls it every frame.
  virtual void pollRender() = 0;
  virtual void cancelRender() = 0;
  virtual void setExportPreset(std::int32_t index) = 0;
  // The file (without extension) the render settings name.
  virtual std::string renderFileName() const = 0;
  // The name of the output a render would replace; empty when none is there.
  virtual std::string existingRenderOutput() const = 0;
  // The file the render job writes, and the last render's writer (null
  // before the first render).
  virtual const std::string& renderOutput() const = 0;
  virtual const render::SequenceExporter* exporter() const = 0;

protected:
  ~RenderCommands() = default;
};

// The sound output.
class SoundCommands {
public:
  // Plays at the preferences' volume (held to 0..1), or silent when muted.
  virtual void applyVolume() = 0;
  // The sound of the project's files, decoded for waveforms; null when none.
  virtual audio::Library* soundClips() const = 0;

protected:
  ~SoundCommands() = default;
};

// The analysis and AI jobs the property rows start, watch and cancel. No
// such engine is built in: the queries answer as when none runs.
class AnalysisCommands {
public:
  virtual bool isAutoCutRunning() const = 0;
  virtual bool isAiBusy() const = 0;
  virtual void startAutoCut(core::ObjectId layer) = 0;
  // Whether an Auto Marker analysis runs at all, and whether for `layer`.
  virtual bool isAutoMarkerRunning() const = 0;
  virtual bool isAutoMarkerRunningFor(core::ObjectId layer) const = 0;
  virtual void startAutoMarker(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual bool isCaptionsJobRunning() const = 0;
  virtual bool isCaptioning(core::ObjectId layer) const = 0;
  virtual double captionsProgress() const = 0;
  virtual void startCaptions(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual void cancelCaptions() = 0;
  virtual bool aiFramesReady(core::ObjectId layer) const = 0;
  virtual std::optional<std::int64_t> aiFramesMissing(core::ObjectId layer) const = 0;
  virtual std::optional<std::int64_t> aiFramesTotal(core::ObjectId layer) const = 0;
  virtual void interpolateFrames(core::ObjectId layer) = 0;
  virtual bool isMaskTracking(core::ObjectId effect) const = 0;
  virtual bool isAiMaskTracking() const = 0;
  virtual double aiMaskProgress() const = 0;
  virtual void pickAiMask(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual void trackAiMask(core::ObjectId layer, core::ObjectId effect, int direction) = 0;
  virtual void clearAiMask(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual void cancelAiMaskTracking() = 0;
  virtual bool isTrackingJobRunning() const = 0;
  virtual bool isTracking() const = 0;
  virtual double trackingProgress() const = 0;
  virtual void trackPoints(core::ObjectId layer, core::ObjectId effect, int direction) = 0;
  virtual void clearTrack(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual void cancelTracking() = 0;
  virtual bool isSpeaking(core::ObjectId layer) const = 0;
  virtual double voiceoverProgress() const = 0;
  virtual void cancelVoiceover() = 0;
  // Whether the sound library that isolates voices is there.
  virtual bool hasSoundLibrary() const = 0;
  // The voice-isolated sound of a footage file over source seconds from..to,
  // its making started when none is kept; null without a sound library.
  virtual std::shared_ptr<const audio::Clip> isolatedVoice(const std::string& path, int model,
                                                           double from, double to) = 0;

protected:
  ~AnalysisCommands() = default;
};

// The system's open-file dialog; its answer comes back through the state's
// dialog results under `kind`.
class FileDialogCommands {
public:
  virtual void showOpenFileDialog(int kind, bool allowMany,
                                  const std::vector<platform::FileFilter>& filters) = 0;

protected:
  ~FileDialogCommands() = default;
};

// Copying, cutting and pasting what is selected, and pieces of a layer.
class ClipboardCommands {
public:
  // Whether a paste has anything to put down: layers, keyframes or pieces.
  virtual bool canPaste() const = 0;
  // False when nothing was copied.
  virtual bool copy() = 0;
  // Copies the selected layers; false when none are.
  virtual bool copyLayers() = 0;
  // Copies what is selected and removes it; pieces of a layer are only copied.
  virtual void cut() = 0;
  virtual void copyPieces(core::LayerPieces pieces) = 0;
  virtual void paste() = 0;
  // Whether the clipboard holds pieces of a layer to paste.
  virtual bool hasPiecesToPaste() const = 0;

protected:
  ~ClipboardCommands() = default;
};

// The edits of the timeline's buttons, keys and menus and of the project
// bin: the edits of the selected layers, the ripple cut and deleting items.
class EditCommands {
public:
  virtual void deleteSelectedLayers() = 0;
  virtual void duplicateSelectedLayers() = 0;
  virtual void splitSelectedLayers() = 0;
  virtual void trimToPlayhead(bool in) = 0;
  virtual void precomposeSelected() = 0;
  // Whether presses on layers mark and cut instead of selecting.
  virtual bool rippleCutting() const = 0;
  virtual void setRippleCut(bool on) = 0;
  virtual void rippleDelete(core::ObjectId layer) = 0;
  virtual void deleteItem(core::ObjectId item) = 0;
  virtual void deleteItems(const std::vector<core::ObjectId>& items) = 0;

protected:
  ~EditCommands() = default;
};

// Moving between compositions: one opened in its tab (or entered from its
// layer), its tab closed, and back to the one opened before.
class NavigationCommands {
public:
  virtual void openComp(core::ObjectId comp, bool navigate, core::Time time) = 0;
  virtual void closeComp(core::ObjectId comp) = 0;
  virtual void goBack() = 0;

protected:
  ~NavigationCommands() = default;
};

// The composition played, and which project this is.
class CompCommands {
public:
  virtual void togglePlayback() = 0;
  // Changes whenever another project is held: ids restart in each.
  virtual std::int64_t projectGeneration() const = 0;

protected:
  ~CompCommands() = default;
};

// The preview's frame cache as the timeline shows and switches it.
class CacheCommands {
public:
  using FrameRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // False without a preview.
  virtual bool cacheModeOn() const = 0;
  // Switches caching on or off; false without a preview to switch.
  virtual bool setCacheModeOn(bool on) = 0;
  // The cached frames [first, end) on disk and in memory; none without a
  // preview.
  virtual std::pair<FrameRanges, FrameRanges> cachedFrames() const = 0;

protected:
  ~CacheCommands() = default;
};

// The project's items as the project bin brings them in: imports and
// dropping them.
class ItemCommands {
public:
  virtual void showImportDialog() = 0;
  // An item dragged out of the bin let go at a window point.
  virtual void dropItem(core::ObjectId item, gfx::Point point) = 0;

protected:
  ~ItemCommands() = default;
};

// Footage files: the missing ones and their relinking.
class FootageCommands {
public:
  virtual bool isFootageMissing(core::ObjectId item) const = 0;
  virtual std::vector<core::ObjectId> missingFootage() const = 0;
  virtual void findMissingFootage() = 0;
  virtual void chooseMissingFile(core::ObjectId item) = 0;
  virtual void chooseReplacementFile(core::ObjectId item) = 0;

protected:
  ~FootageCommands() = default;
};

// The proxies of videos.
class ProxyCommands {
public:
  // The proxy of a video and its progress; none while no proxy jobs run.
  virtual std::pair<ProxyState, float> proxyState(core::ObjectId item) = 0;
  // False while no proxy of the item can be made, with the reason when one
  // is known (`reason` is left alone while no proxy jobs run).
  virtual bool canMakeProxy(core::ObjectId item, std::string* reason) = 0;
  virtual void makeProxy(core::ObjectId item) = 0;
  virtual void cancelProxy(core::ObjectId item) = 0;
  virtual void removeProxy(core::ObjectId item) = 0;

protected:
  ~ProxyCommands() = default;
};

// A layer's pixels drawn on their own, for picking colours off them.
class PickCommands {
public:
  // The active composition at the playhead drawn with only `layer`, at most
  // `maxWidth` pixels wide, as straight sRGB RGBA8, rows top down.
  virtual bool renderLayerPixels(core::ObjectId layer, int maxWidth,
                                 std::vector<std::uint8_t>& pixels, int& width, int& height) = 0;

protected:
  ~PickCommands() = default;
};

// What an extension's panel asks of the state: a script host on it, and the
// project file and its last save.
class ScriptCommands {
public:
  // Script services on the state, so every panel's scripts share one
  // project, playhead and selection.
  virtual std::unique_ptr<script::Host> makeScriptHost() = 0;
  // The project's file; empty while it was never saved.
  virtual std::string projectFile() const = 0;
  // The document revision the project was last saved at.
  virtual std::int64_t savedRevisionNumber() const = 0;

protected:
  ~ScriptCommands() = default;
};

// Paths shown to the user: on this platform "/" is already the separator.
std::string toNativeSeparators(const std::string& path);

// The parts of the state a panel reads and edits, each owned elsewhere and
// outliving the context. `startUp` is the slot, so a panel sees what is lent
// now rather than what was lent when it was made.
struct PanelParts {
  core::Document& doc;
  Navigation& navigation;
  Selection& selection;
  Playback& playback;
  ViewerTools& viewerTools;
  Preferences& preferences;
  Dialogs& dialogs;
  RenderSettings& renderSettings;
  EffectDrag& effectDrag;
  const LinkSlot<StartUp>& startUp;
  ViewOptions& viewOptions;
  TextMarking& textMarking;
  PaintCounters& paintCounters;
  const core::Clock& clock;
  PropertyRows& propertyRows;
  Marks& marks;
  ItemDrag& itemDrag;
  CommandTable& commandTable;
};

// The commands a panel asks for, each interface implemented by whoever owns
// the parts (the state in the program, fakes in the tests).
struct PanelCommands {
  StatusCommands& status;
  TimeCommands& time;
  LayerCommands& layers;
  ProjectCommands& project;
  RenderCommands& rendering;
  SoundCommands& sound;
  PictureSources& pictures;
  AnalysisCommands& analysis;
  ViewerToolCommands& viewerTools;
  FileDialogCommands& fileDialogs;
  ClipboardCommands& clipboard;
  EditCommands& edits;
  CompCommands& comps;
  CacheCommands& cache;
  ItemCommands& items;
  FootageCommands& footage;
  PickCommands& picks;
  ScriptCommands& scripts;
  SelectionCommands& selecting;
  ProxyCommands& proxies;
  HistoryCommands& history;
  NavigationCommands& navigating;
};

class PanelContext {
public:
  PanelContext(const PanelParts& parts, const PanelCommands& commands);
  // Everything of `state`. Not explicit: a panel is made from the state
  // wherever one is at hand (the panel table, the dialogs).
  PanelContext(AppState& state);

  core::Document& doc() const { return *doc_; }
  core::ObjectId activeComp() const { return navigation_->activeComp(); }
  Navigation& navigation() const { return *navigation_; }
  Selection& selection() const { return *selection_; }
  Playback& playback() const { return *playback_; }
  ViewerTools& viewerTools() const { return *viewerTools_; }
  Preferences& preferences() const { return *preferences_; }
  Dialogs& dialogs() const { return *dialogs_; }
  RenderSettings& renderSettings() const { return *renderSettings_; }
  EffectDrag& effectDrag() const { return *effectDrag_; }
  const StartUp& startUp() const { return startUp_->get(); }
  WindowServices& services() const { return status_->windowServices(); }
  StatusCommands& status() const { return *status_; }
  TimeCommands& time() const { return *time_; }
  LayerCommands& layers() const { return *layers_; }
  ProjectCommands& project() const { return *project_; }
  RenderCommands& rendering() const { return *rendering_; }
  SoundCommands& sound() const { return *sound_; }
  ViewOptions& viewOptions() const { return *viewOptions_; }
  TextMarking& textMarking() const { return *textMarking_; }
  PaintCounters& paintCounters() const { return *paintCounters_; }
  // The clock every time-driven decision of the state reads.
  const core::Clock& clock() const { return *clock_; }
  PictureSources& pictures() const { return *pictures_; }
  PropertyRows& propertyRows() const { return *propertyRows_; }
  AnalysisCommands& analysis() const { return *analysis_; }
  ViewerToolCommands& viewerToolCommands() const { return *viewerToolCommands_; }
  FileDialogCommands& fileDialogs() const { return *fileDialogs_; }
  ClipboardCommands& clipboard() const { return *clipboard_; }
  Marks& marks() const { return *marks_; }
  ItemDrag& itemDrag() const { return *itemDrag_; }
  // The keyboard commands and their chords.
  CommandTable& commandTable() const { return *commandTable_; }
  EditCommands& edits() const { return *edits_; }
  CompCommands& comps() const { return *comps_; }
  CacheCommands& cache() const { return *cache_; }
  ItemCommands& items() const { return *items_; }
  FootageCommands& footage() const { return *footage_; }
  PickCommands& picks() const { return *picks_; }
  ScriptCommands& scripts() const { return *scripts_; }
  SelectionCommands& selecting() const { return *selecting_; }
  ProxyCommands& proxies() const { return *proxies_; }
  HistoryCommands& history() const { return *history_; }
  NavigationCommands& navigating() const { return *navigating_; }

private:
  core::Document* doc_;
  Navigation* navigation_;
  Selection* selection_;
  Playback* playback_;
  ViewerTools* viewerTools_;
  Preferences* preferences_;
  Dialogs* dialogs_;
  RenderSettings* renderSettings_;
  EffectDrag* effectDrag_;
  const LinkSlot<StartUp>* startUp_;
  StatusCommands* status_;
  TimeCommands* time_;
  LayerCommands* layers_;
  ProjectCommands* project_;
  RenderCommands* rendering_;
  SoundCommands* sound_;
  ViewOptions* viewOptions_;
  TextMarking* textMarking_;
  PaintCounters* paintCounters_;
  const core::Clock* clock_;
  PictureSources* pictures_;
  PropertyRows* propertyRows_;
  AnalysisCommands* analysis_;
  ViewerToolCommands* viewerToolCommands_;
  FileDialogCommands* fileDialogs_;
  ClipboardCommands* clipboard_;
  Marks* marks_;
  ItemDrag* itemDrag_;
  CommandTable* commandTable_;
  EditCommands* edits_;
  CompCommands* comps_;
  CacheCommands* cache_;
  ItemCommands* items_;
  FootageCommands* footage_;
  PickCommands* picks_;
  ScriptCommands* scripts_;
  SelectionCommands* selecting_;
  ProxyCommands* proxies_;
  HistoryCommands* history_;
  NavigationCommands* navigating_;
};

} // namespace tarn::app
