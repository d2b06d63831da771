#pragma once
// A panel's context without the application state: the document and every
// part owned here, and commands that answer from those parts or do nothing,
// as an idle state would (no render, no preview, no job, nothing copied).
// A test overrides the commands it records or acts on.
#include "app/quiet_commands.h"
#include "app/state/commands.h"
#include "app/state/comp_time.h"
#include "app/state/file_dialog_opener.h"
#include "app/state/footage_files.h"
#include "app/state/idle_analysis.h"
#include "app/state/panel_context.h"
#include "app/state/part_selection.h"
#include "app/state/playhead_marker.h"
#include "app/state/viewer_commands.h"
#include "app/state/window_services.h"
#include "core/base/clock.h"
#include "core/document/document.h"
#include "effects/catalog/catalogue.h"
#include "export/proxy_jobs.h"
#include "script/host.h"
#include "temp_folder.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app::testing {

// The document and each part a panel reads and edits.
struct LooseParts {
  core::Document doc;
  Navigation navigation;
  Selection selection;
  Playback playback;
  ViewerTools viewerTools;
  Preferences preferences;
  Dialogs dialogs;
  RenderSettings renderSettings;
  EffectDrag effectDrag;
  LinkSlot<StartUp> startUp;
  ViewOptions viewOptions;
  TextMarking textMarking;
  PaintCounters paintCounters;
  core::ManualClock clock{1000};
  PropertyRows propertyRows;
  Marks marks;
  ItemDrag itemDrag;
  StatusLine statusLine;
  CommandTable commandTable;
  // Not a panel's part: its stamp tells the panels another project came in.
  ProjectFile file;

  PanelParts parts() {
    return {doc,           navigation,     selection,    playback, viewerTools, preferences,
            dialogs,       renderSettings, effectDrag,   startUp,  viewOptions, textMarking,
            paintCounters, clock,          propertyRows, marks,    itemDrag,    commandTable};
  }
};

class QuietCommands : public StatusCommands,
                      public TimeCommands,
                      public LayerCommands,
                      public HistoryCommands,
                      public QuietProject,
                      public QuietRendering,
                      public SoundCommands,
                      public PictureSources,
                      public IdleAnalysis,
                      public QuietViewerTools,
                      public FileDialogCommands,
                      public ClipboardCommands,
                      public EditCommands,
                      public NavigationCommands,
                      public CompCommands,
                      public CacheCommands,
                      public ItemCommands,
                      public FootageCommands,
                      public PickCommands,
                      public ScriptCommands,
                      public ProxyCommands {
public:
  explicit QuietCommands(LooseParts& parts)
      : parts_(parts), time_(parts.doc, parts.navigation, parts.playback),
        selecting_(parts.doc, time_, parts.selection, parts.viewOptions) {}
  virtual ~QuietCommands() = default;

  // The user's product folder productDir answers; a test's own temporary
  // folder, so nothing is written elsewhere.
  std::string userFolder;

  PanelCommands commands() {
    return {*this, *this, *this, *this, *this, *this, *this, *this, *this,      *this, *this,
            *this, *this, *this, *this, *this, *this, *this, selecting_, *this, *this, *this};
  }
  // The same with `files` answering the item and footage commands.
  PanelCommands commands(FootageFiles& files) {
    return {*this, *this, *this, *this, *this, *this, *this, *this, *this,      *this, *this,
            *this, *this, *this, files, files, *this, *this, selecting_, *this, *this, *this};
  }

  // ---- the status line: shown on the parts' status line ----
  void setStatus(std::string text) override {
    parts_.statusLine.show(std::move(text), parts_.clock.now());
  }
  void log(std::string_view) const override {}
  std::string productDir() const override { return userFolder; }
  WindowServices& windowServices() const override { return window_.get(); }
  LinkSlot<WindowServices>& windowSlot() { return window_; }

  // ---- time: the active composition of the parts ----
  const core::CompData* activeCompData() const override { return time_.activeCompData(); }
  std::int64_t frameCount() const override { return time_.frameCount(); }
  core::Time frameToTime(std::int64_t frame) const override { return time_.frameToTime(frame); }
  core::Time currentTime() const override { return time_.currentTime(); }
  std::int64_t setFrame(std::int64_t frame) override { return time_.setFrame(frame); }
  std::pair<std::int32_t, std::int32_t> frameRate() const override { return time_.frameRate(); }

  // ---- layers ----
  void addEffect(const std::string&) override {}
  void addEffectToLayer(core::ObjectId, const std::string&) override {}
  void addAdjustmentLayer() override {}
  void addCamera() override {}
  void addLight() override {}
  void addNull() override {}
  void addParticles() override {}
  void addSolid() override {}
  void addTextLayer(bool) override {}
  void addShapeLayerCentred(core::LayerKind) override {}
  void addPolyline(const core::Path&) override {}
  void addPolyline3D(const core::Path&) override {}
  void newComp() override {}
  void addMarkerAtPlayhead() override {
    app::addMarkerAtPlayhead(parts_.doc, parts_.navigation, time_, parts_.preferences,
                             parts_.marks);
  }
  std::vector<ui::MenuItem> newLayerItems() override { return {}; }
  std::vector<ui::MenuItem> primitiveItems() override { return {}; }

  // ---- the undo history ----
  std::string undoLabel() const override {
    return parts_.doc.history().empty() ? std::string() : parts_.doc.history().back().name;
  }
  void undo() override { parts_.doc.undo(); }
  void redo() override { parts_.doc.redo(); }

  // ---- sound ----
  void applyVolume() override {}
  audio::Library* soundClips() const override { return nullptr; }

  // ---- the viewer ----

  // ---- pictures: no preview, no renderer ----
  Preview* viewerPreview() const override { return nullptr; }
  Preview::PlaybackStatus playbackStatus() const override { return {}; }
  render::Renderer* mainRenderer() const override { return nullptr; }

  // ---- the file dialog ----
  void showOpenFileDialog(int, bool, const std::vector<platform::FileFilter>&) override {}

  // ---- the clipboard and the edits ----
  bool copy() override { return false; }
  void copyPieces(core::LayerPieces) override {}
  void paste() override {}
  bool hasPiecesToPaste() const override { return false; }
  bool canPaste() const override { return false; }
  bool copyLayers() override { return false; }
  void cut() override {}
  void deleteSelectedLayers() override {}
  void duplicateSelectedLayers() override {}
  void splitSelectedLayers() override {}
  void trimToPlayhead(bool) override {}
  void precomposeSelected() override {}
  bool rippleCutting() const override { return false; }
  void setRippleCut(bool) override {}
  void rippleDelete(core::ObjectId) override {}
  void deleteItem(core::ObjectId) override {}
  void deleteItems(const std::vector<core::ObjectId>&) override {}

  // ---- compositions and the cache ----
  void openComp(core::ObjectId, bool, core::Time) override {}
  void closeComp(core::ObjectId) override {}
  void goBack() override {}
  std::pair<std::int64_t, std::int64_t> playRange() const override { return time_.playRange(); }
  void togglePlayback() override {}
  std::int64_t projectGeneration() const override { return parts_.file.stamp(); }
  bool cacheModeOn() const override { return false; }
  bool setCacheModeOn(bool) override { return false; }
  std::pair<FrameRanges, FrameRanges> cachedFrames() const override { return {}; }

  // ---- project items and footage ----
  void showImportDialog() override {}
  void dropItem(core::ObjectId, gfx::Point) override {}
  bool isFootageMissing(core::ObjectId) const override { return false; }
  std::vector<core::ObjectId> missingFootage() const override { return {}; }
  void findMissingFootage() override {}
  void chooseMissingFile(core::ObjectId) override {}
  void chooseReplacementFile(core::ObjectId) override {}
  std::pair<ProxyState, float> proxyState(core::ObjectId) override { return {ProxyState{}, 0.f}; }
  bool canMakeProxy(core::ObjectId, std::string*) override { return false; }
  void makeProxy(core::ObjectId) override {}
  void cancelProxy(core::ObjectId) override {}
  void removeProxy(core::ObjectId) override {}

  // ---- pixels and scripts ----
  bool renderLayerPixels(core::ObjectId, int, std::vector<std::uint8_t>&, int&, int&) override {
    return false;
  }
  std::unique_ptr<script::Host> makeScriptHost() override { return nullptr; }
  std::string projectFile() const override { return {}; }
  std::int64_t savedRevisionNumber() const override { return 0; }

protected:
  LooseParts& parts_;

private:
  CompTime time_;
  PartSelection selecting_;
  LinkSlot<WindowServices> window_;
};

// The item and footage commands over the loose parts, with engines of their
// own (no preview, no proxy jobs) and no file dialogs lent.
struct LooseFootage {
  LooseFootage(LooseParts& parts, QuietCommands& quiet)
      : files(parts.doc, parts.navigation, parts.selection, quiet, parts.preferences, engines,
              quiet, quiet, fileDialogs, parts.startUp) {}

  // The quiet commands of `quiet` with the files, and their engines as the
  // picture sources, the cache and the proxies.
  PanelCommands commands(QuietCommands& quiet) { return commands(quiet.commands()); }

  // The commands `c` with the files and their engines in those places.
  PanelCommands commands(const PanelCommands& c) {
    return PanelCommands{c.status,    c.time,      c.layers,   c.project,     c.rendering,
                         c.sound,     engines,     c.analysis, c.viewerTools, c.fileDialogs,
                         c.clipboard, c.edits,     c.comps,    engines,       files,
                         files,       c.picks,     c.scripts,  c.selecting,   engines,
                         c.history,   c.navigating};
  }

  // Proxy jobs over the parts, as the shell makes the state's: the project
  // file's path, the preferences' limit, the quiet status line and clock.
  ProxyManager& makeProxies(LooseParts& parts, QuietCommands& quiet, ProxyMaker maker = {}) {
    struct Host final : ProxyHost {
      Host(LooseParts& parts, QuietCommands& quiet) : parts(parts), quiet(quiet) {}
      std::string projectPath() const override { return parts.file.path(); }
      int proxyLimitGB() const override { return parts.preferences.proxyLimitGB(); }
      void setStatus(const std::string& text) override { quiet.setStatus(text); }
      const core::Clock& clock() const override { return parts.clock; }
      LooseParts& parts;
      QuietCommands& quiet;
    };
    // No maker: proxy files are made with the media library.
    return engines.install(std::make_unique<Host>(parts, quiet), [&](ProxyHost& host) {
      return maker ? std::make_unique<ProxyManager>(parts.doc, host, std::move(maker))
                   : std::make_unique<ProxyManager>(parts.doc, host);
    });
  }

  Engines engines;
  LinkSlot<FileDialogs> fileDialogs;
  FootageFiles files;
};

// The parts and the quiet commands together: `context()` is what a panel is
// made with.
struct LooseContext {
  LooseParts parts;
  QuietCommands commands{parts};
  PanelContext context() { return PanelContext(parts.parts(), commands.commands()); }
};

// A panel test's ground: the effect catalogue, the parts, the quiet
// commands and the context made of them, with the compositions and layers
// most tests start from.
class LooseTest : public ::testing::Test {
protected:
  LooseTest() {
    effects::installCatalogue();
    quiet.userFolder = dir.str() + "/Documents/Tarn Orrery Lite/";
  }

  // A composition of `seconds` at num/den made active, with no undo step.
  core::ObjectId addComp(const std::string& name, std::int32_t num = 30, std::int32_t den = 1,
                         core::Time duration = 5 * core::kTicksPerSecond) {
    const core::ObjectId id = parts.doc.createComp(name, 1920, 1080, core::Rational{num, den},
                                                   duration, core::Color{0, 0, 0, 1}, 0, false);
    parts.navigation.setActiveComp(id);
    return id;
  }

  // A solid layer spanning [in, out) seconds of the active composition,
  // added at the bottom of the layer list.
  core::ObjectId addLayer(const std::string& name, double in = 0, double out = 5) {
    const core::ObjectId comp = parts.navigation.activeComp();
    const core::ObjectId item = parts.doc.createSolid(name, core::Color{1, 0, 0, 1}, 100, 100);
    const int bottom = static_cast<int>(ctx.time().activeCompData()->layers.size());
    const core::ObjectId layer = parts.doc.addLayer(comp, item, bottom);
    parts.doc.setLayerInOut(comp, layer, core::secondsToTime(in), core::secondsToTime(out));
    return layer;
  }

  tarn::testing::TempDir dir;
  LooseParts parts;
  core::ManualClock& clock = parts.clock;
  QuietCommands quiet{parts};
  PanelContext ctx{parts.parts(), quiet.commands()};
};

// The file dialog opener over a slot of its own: a test lends the slot its
// recording dialogs, as the shell lends the state its window's.
struct LooseFileDialogs {
  explicit LooseFileDialogs(LooseParts& parts) : opener(slot, parts.startUp) {}

  // The quiet commands of `quiet` with the opener as the file dialogs.
  PanelCommands commands(QuietCommands& quiet) {
    const PanelCommands c = quiet.commands();
    return PanelCommands{c.status,    c.time,      c.layers,   c.project,     c.rendering,
                         c.sound,     c.pictures,  c.analysis, c.viewerTools, opener,
                         c.clipboard, c.edits,     c.comps,    c.cache,       c.items,
                         c.footage,   c.picks,     c.scripts,  c.selecting,   c.proxies,
                         c.history,   c.navigating};
  }

  LinkSlot<FileDialogs> slot;
  FileDialogOpener opener;
};

} // namespace tarn::app::testing
