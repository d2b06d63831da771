/*
 * Builds the rows of the menu bar's menus from the current application state. menuItems wraps the
 * state and services pointers in a Context and hands it to the builder chosen by menu name, which
 * calls further builders for its submenus. Labels, ticks and enabled flags are read once while
 * building, so the rows are a snapshot and a menu has to be built again to show a change. The
 * actions run later: they carry their own copy of the Context and reach the engines, preferences
 * and command host through it, testing for null where an engine or host may be absent. Actions
 * that change a saved setting first store the new value and then call saveSettings.
 */
#include "app/shell/menu_model.h"

#include "app/shell/command_actions.h"
#include "app/shell/shell_host.h"
#include "app/state/app_state.h"
#include "app/state/commands.h"
#include "app/state/project_library.h"
#include "app/window/panel_registry.h"
#include "core/model/retime.h"
#include "core/model/text_units.h"
#include "export/proxy_jobs.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "preview/disk_frame_cache.h"
#include "preview/frame_cache.h"
#include "preview/preview.h"
#include "ui/theme.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

namespace tarn::app {
namespace {

using ui::MenuItem;

// The base for check, toggle and radio, which add their flags to its result. The shortcut is
// stored here as text for display and binds no key. A row that can't act yet passes nullptr as its
// action together with enabled set to false.
MenuItem command(std::string label, std::function<void()> action, bool enabled = true,
                 std::string shortcut = {}) {
  MenuItem item;
  item.label = std::move(label);
  item.action = std::move(action);
  item.enabled = enabled;
  item.shortcut = std::move(shortcut);
  return item;
}

// The tick is the value at build time and the row doesn't flip it, so the action has to change the
// setting itself.
MenuItem check(std::string label, bool checked, std::function<void()> action, bool enabled = true) {
  MenuItem item = command(std::move(label), std::move(action), enabled);
  item.checked = checked;
  return item;
}

// For a setting that a click turns on or off. It has no enabled or shortcut parameter, so callers
// that need one set the field on the returned row, as retimeMenu and extensionsMenu do.
MenuItem toggle(std::string label, bool checked, std::function<void()> action) {
  MenuItem item = check(std::move(label), checked, std::move(action));
  item.toggle = true;
  return item;
}

// For a row in a set where one choice holds at a time. Nothing here clears the other rows: the
// caller works out which one is ticked.
MenuItem radio(std::string label, bool checked, std::function<void()> action) {
  MenuItem item = check(std::move(label), checked, std::move(action));
  item.radio = true;
  return item;
}

// Takes finished rows, so the nested menu is built in full before its parent row exists. The row
// gets no action of its own.
MenuItem submenu(std::string label, std::vector<MenuItem> rows) {
  MenuItem item;
  item.label = std::move(label);
  item.submenu = std::move(rows);
  return item;
}

// A line of text in the menu, disabled and without an action. Builders use it for usage figures
// and hints, and to keep an otherwise empty list from showing nothing.
MenuItem info(std::string label) {
  MenuItem item;
  item.label = std::move(label);
  item.enabled = false;
  return item;
}

// The error_code overload makes a missing path or a failed query answer false instead of throwing
// while a menu is being built. An empty path is turned away before the disk is asked.
bool isFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(std::filesystem::u8path(path), error);
}

// Everything an action needs, copied when the menu is built.
struct Context {
  // Both pointers are borrowed. Copying a Context copies just the pointers, so the state and the
  // services must outlive every row whose action holds one.
  AppState* state;
  MenuServices* services;

  void saveSettings() const { services->saveSettings(); }
  // The display text of the command's first chord; empty when it has none.
  std::string shortcut(std::string_view id) const { return state->commandTable().shortcutText(id); }
  void openFolder(const std::string& path) const { services->openFolder(path); }
  // The host is asked for at the moment of the click, and without one the command is dropped
  // silently.
  void run(std::string_view id) const {
    if (ShellHost* host = services->commandHost()) runCommand(*host, id);
  }
  void openFile(const std::string& path) const { services->openFile(path); }
  // Made with its parents first; a failure shows in the desktop's answer.
  void openMadeFolder(const std::string& path) const {
    // The error_code overload keeps a failure from throwing out of a menu action. The folder is
    // opened either way.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::u8path(path), ignored);
    openFolder(path);
  }
  // The script types are written before the folder is asked for and opened, so they are written
  // even when the folder comes back empty and nothing opens.
  void openScriptsFolder() const {
    state->scriptFiles().writeScriptTypes();
    const std::string folder = services->scriptsFolder();
    if (!folder.empty()) openFolder(folder);
  }
  std::uint64_t installedMemory() const { return services->installedMemory(); }
  // The "Proxies" folder beside the project file; empty without a path.
  std::string proxyFolder() const {
    // Without a proxy engine or a saved project there is no path to work from, and proxiesMenu
    // relies on the empty answer to disable its folder row.
    if (!state->engines().proxies() || state->file().path().empty()) return {};
    // The file name is only a probe. The engine answers with the full path a proxy of that name
    // would have, and the next line drops the name and keeps the folder.
    const std::string path = state->engines().proxies()->proxyPathFor("x.mp4");
    return path.empty() ? std::string() : std::filesystem::u8path(path).parent_path().string();
  }
};

// The choices offered by the menus. A stored value that isn't in its list leaves all the number
// rows unticked.
constexpr std::array<int, 6> kAutosaveMinutes = {1, 2, 5, 10, 15, 30};
// Shared by the proxy storage limit and the disk cache size, so an edit here changes both
// submenus.
constexpr std::array<int, 6> kSizesGB = {10, 25, 50, 100, 200, 500};
// Zero is the automatic choice and gets its own label and rule in memoryMenu.
constexpr std::array<int, 8> kReserveGB = {0, 2, 4, 6, 8, 12, 16, 24};

std::vector<MenuItem> autosaveMenu(const Context& c) {
  AppState& s = *c.state;
  std::vector<MenuItem> rows;
  // The action reads the preference again instead of using the value from build time, so it flips
  // whatever is set when the row is chosen.
  rows.push_back(toggle("Autosave On", s.preferences().autosaveOn(), [c] {
    c.state->preferences().setAutosaveOn(!c.state->preferences().autosaveOn());
    c.saveSettings();
  }));
  rows.push_back(MenuItem::makeSeparator());
  for (const int minutes : kAutosaveMinutes)
    rows.push_back(check(
        "Every " + std::to_string(minutes) + (minutes == 1 ? " Minute" : " Minutes"),
        s.preferences().autosaveOn() && s.preferences().autosaveMinutes() == minutes, [c, minutes] {
          // Choosing an interval also turns autosave on. With autosave off no interval is ticked,
          // and choosing 5 stores 5 and switches it on, so the next menu ticks both rows.
          c.state->preferences().setAutosaveMinutes(minutes);
          c.state->preferences().setAutosaveOn(true);
          c.saveSettings();
        }));
  rows.push_back(MenuItem::makeSeparator());
  // The path is tested first because a project that has never been saved has no file to look
  // beside. The folder row is enabled only when at least one autosave is listed.
  const bool any = !s.file().path().empty() && !listAutosaves(s.file().path()).empty();
  const std::string folder = s.file().path().empty() ? std::string() : autosaveDir(s.file().path());
  rows.push_back(command(
      "Show Autosave Folder", [c, folder] { c.openFolder(folder); }, any));
  return rows;
}

// Rows keep the order in which listAutosaves returns the entries. Each action owns a copy of its
// path, since the list itself is gone once the loop ends.
std::vector<MenuItem> restoreMenu(const Context& c) {
  std::vector<MenuItem> rows;
  if (!c.state->file().path().empty())
    for (const AutosaveEntry& entry : listAutosaves(c.state->file().path()))
      rows.push_back(command(autosaveLabel(entry.stem),
                             [c, path = entry.path] { c.state->openInPlace(path); }));
  // Reached both for a project without a path and for one whose list is empty, so the submenu has
  // at least one row.
  if (rows.empty()) rows.push_back(info("No autosaves yet"));
  return rows;
}

std::vector<MenuItem> proxiesMenu(const Context& c) {
  AppState& s = *c.state;
  std::vector<MenuItem> rows;
  // Asked for on each build of the File menu, so the usage line is as old as the menu that shows
  // it.
  const std::uint64_t used = c.services->proxyStorageBytes();
  rows.push_back(info(proxyUsageLine(used, s.preferences().proxyLimitGB())));
  rows.push_back(command(
      "Create Proxies Now (Videos over 1080p)",
      [c] {
        // The engine is looked up when the row is chosen, not captured, so an engine that has gone
        // by then is simply skipped.
        if (c.state->engines().proxies()) c.state->engines().proxies()->makeProxies();
      },
      !s.file().path().empty()));
  rows.push_back(
      toggle("Create Proxies for Heavy Clips on Import", s.preferences().autoProxies(), [c] {
        c.state->preferences().setAutoProxies(!c.state->preferences().autoProxies());
        c.saveSettings();
      }));
  std::vector<MenuItem> limits;
  for (const int gb : kSizesGB)
    limits.push_back(
        check(std::to_string(gb) + " GB", s.preferences().proxyLimitGB() == gb, [c, gb] {
          // The order matters: the new limit is stored before enforceProxyStorage is called, so
          // the engine isn't asked to enforce while the old number is still in the preferences.
          c.state->preferences().setProxyLimitGB(gb);
          c.saveSettings();
          if (c.state->engines().proxies()) c.state->engines().proxies()->enforceProxyStorage();
        }));
  rows.push_back(submenu("Storage Limit", std::move(limits)));
  rows.push_back(MenuItem::makeSeparator());
  // An empty folder makes isFolder answer false, so the row is also disabled when there is no
  // proxy engine or no project path. A folder that doesn't exist yet disables it too.
  const std::string folder = c.proxyFolder();
  rows.push_back(command(
      "Show Proxies Folder", [c, folder] { c.openFolder(folder); }, isFolder(folder)));
  return rows;
}

// No voice-over service exists: both rows stay disabled.
std::vector<MenuItem> voiceoverMenu() {
  return {command("Open Folder", nullptr, false), command("Clear Folder\u2026", nullptr, false)};
}

std::vector<MenuItem> fileMenu(const Context& c) {
  AppState& s = *c.state;
  std::vector<MenuItem> rows;
  rows.push_back(command(
      "New Project\u2026", [c] { c.state->windowServices().showNewProjectDialog(); }, true,
      c.shortcut("file.newProject")));
  rows.push_back(command(
      "Open Project\u2026", [c] { c.state->showOpenDialog(); }, true, c.shortcut("file.open")));
  rows.push_back(command("Projects (Start Page)", [c] { c.state->closeProject(); }));
  rows.push_back(MenuItem::makeSeparator());
  rows.push_back(command(
      "Save", [c] { c.state->save(); }, true, c.shortcut("file.save")));
  rows.push_back(command(
      "Save As\u2026", [c] { c.state->showSaveDialog(); }, true, c.shortcut("file.saveAs")));
  rows.push_back(submenu("Autosave", autosaveMenu(c)));
  rows.push_back(submenu("Restore Autosave", restoreMenu(c)));
  rows.push_back(MenuItem::makeSeparator());
  rows.push_back(command(
      "Import File\u2026", [c] { c.state->footage().showImportDialog(); }, true,
      c.shortcut("file.import")));
  // The selected item's id is captured, not the pointer, because the project may change before the
  // click. The pointer is used just below to decide whether the row is enabled: the item must
  // exist and have footage, and the service must allow choosing a file.
  const core::ObjectId item = s.selection().selectedItem();
  const core::Item* selected = s.doc().project.findItem(item);
  rows.push_back(command(
      "Replace Footage\u2026", [c, item] { c.state->footage().chooseReplacementFile(item); },
      selected && selected->footage() && c.services->canChooseReplacementFile()));
  // The count goes into the label only above zero: 3 gives "Relink Missing Footage (3)…", while 0
  // gives the plain label on a disabled row.
  const int missing = c.services->missingFootageCount();
  rows.push_back(command(
      missing > 0 ? "Relink Missing Footage (" + std::to_string(missing) + ")\u2026"
                  : std::string("Relink Missing Footage\u2026"),
      [c] { c.state->footage().findMissingFootage(); }, missing >= 1));
  rows.push_back(submenu("Proxies", proxiesMenu(c)));
  rows.push_back(submenu("AI Voiceover", voiceoverMenu()));
  rows.push_back(MenuItem::makeSeparator());
  rows.push_back(command(
      "Render\u2026", [c] { c.services->openRenderDialog(); }, true, c.shortcut("file.render")));
  rows.push_back(MenuItem::makeSeparator());
  rows.push_back(command(
      "Exit", [c] { c.state->requestQuit(); }, true, c.shortcut("file.quit")));
  return rows;
}

std::vector<MenuItem> purgeMenu(const Context& c) {
  // This pointer serves the sizes in the labels only. The actions fetch the preview again, as it
  // may differ or be null by then.
  Preview* preview = c.state->engines().preview();
  const std::uint64_t ram = preview ? preview->ramCache().used() : 0;
  // The disk row is enabled by the switch, not by the size: an empty cache can still be purged
  // while it is on, and with the cache off the row is disabled whatever size it shows.
  const bool diskOn = preview && preview->diskCacheOn;
  // The disk cache can be null even when a preview exists, so both are tested and the size falls
  // back to 0.
  const std::uint64_t disk =
      preview && preview->diskCache() ? preview->diskCache()->totalBytes() : 0;
  return {
      command(
          "All Memory",
          [c] {
            // The flag passed to clearCaches is what separates this row from the image cache row
            // below, which passes false.
            if (c.state->engines().preview()) c.state->engines().preview()->clearCaches(true);
            c.state->setStatus("Purged all memory");
          },
          true, c.shortcut("edit.purge")),
      command("Image Cache Memory (" + gbText(ram) + ")",
              [c] {
                if (c.state->engines().preview()) c.state->engines().preview()->clearCaches(false);
                c.state->setStatus("Purged the image cache");
              }),
      command(
          "Disk Cache (" + gbText(disk) + ")",
          [c] {
            if (c.state->engines().preview()) c.state->engines().preview()->clearDiskCache();
            c.state->setStatus("Purged the disk cache");
          },
          diskOn),
  };
}

std::vector<MenuItem> memoryMenu(const Context& c) {
  Preview* preview = c.state->engines().preview();
  std::vector<MenuItem> rows;
  const bool diskOn = preview && preview->diskCacheOn;
  // Zero isn't in kSizesGB, so without a preview no size row is ticked.
  const std::int32_t diskGB = preview ? preview->diskCacheGB : 0;
  rows.push_back(toggle("Disk Cache", diskOn, [c] {
    // setDiskCache takes the switch and the size together. The current size is passed back so that
    // turning the cache off and on again keeps it.
    if (Preview* p = c.state->engines().preview()) p->setDiskCache(!p->diskCacheOn, p->diskCacheGB);
    c.saveSettings();
  }));
  const std::uint64_t disk =
      preview && preview->diskCache() ? preview->diskCache()->totalBytes() : 0;
  std::vector<MenuItem> sizes;
  sizes.push_back(info("Uses " + gbText(disk) + " now"));
  for (const int gb : kSizesGB)
    sizes.push_back(check(
        std::to_string(gb) + " GB", diskGB == gb,
        [c, gb] {
          // The counterpart of the toggle above: the switch is passed back unchanged and only the
          // size is new.
          if (Preview* p = c.state->engines().preview()) p->setDiskCache(p->diskCacheOn, gb);
          c.saveSettings();
        },
        diskOn));
  rows.push_back(submenu("Disk Cache Size", std::move(sizes)));
  rows.push_back(MenuItem::makeSeparator());
  const std::uint64_t installed = c.installedMemory();
  rows.push_back(info("Installed RAM: " + gbText(installed) + " \u00b7 Cache may use " +
                      gbText(preview ? preview->ramBudget() : 0)));
  // The fallback matches the zero entry in kReserveGB, so Automatic is the ticked row when there
  // is no preview.
  const std::int32_t reserved = preview ? preview->ramReservedGB : 0;
  for (const int gb : kReserveGB) {
    // A reserve fits only if more than one further GB is left over. With 16 GB installed, 12 is
    // allowed because 13 is below 16, but 16 is not because 17 isn't. The cast comes before the
    // shift because these byte counts don't fit in 32 bits. Automatic is allowed on any machine.
    const bool fits = gb == 0 || (static_cast<std::uint64_t>(gb) + 1) << 30 < installed;
    rows.push_back(check(
        "RAM Reserved for Other Apps: " +
            (gb == 0 ? std::string("Automatic") : std::to_string(gb) + " GB"),
        reserved == gb,
        [c, gb] {
          if (Preview* p = c.state->engines().preview()) p->ramReservedGB = gb;
          c.saveSettings();
        },
        fits));
  }
  return rows;
}

std::vector<MenuItem> preferencesMenu(const Context& c) {
  std::vector<MenuItem> appearances;
  // The current appearance is known by its index, so its name is looked up in the same list and
  // compared with each row's. This needs appearanceIndex to stay within the list. Accents below
  // are compared by name directly.
  for (const std::string& name : ui::appearanceNames())
    appearances.push_back(
        radio(name, ui::appearanceNames()[static_cast<std::size_t>(ui::appearanceIndex())] == name,
              [c, name] {
                ui::setAppearance(name);
                c.saveSettings();
              }));
  // Each action holds its own copy of the name and doesn't depend on the list staying alive.
  std::vector<MenuItem> accents;
  for (const std::string& name : ui::accentNames())
    accents.push_back(radio(name, ui::accentName() == name, [c, name] {
      ui::setAccent(name);
      c.saveSettings();
    }));
  std::vector<MenuItem> rows;
  rows.push_back(submenu("Appearance", std::move(appearances)));
  rows.push_back(submenu("Accent", std::move(accents)));
  rows.push_back(toggle("Panel Outlines", ui::panelOutlines(), [c] {
    ui::setPanelOutlines(!ui::panelOutlines());
    c.saveSettings();
  }));
  rows.push_back(MenuItem::makeSeparator());
  rows.push_back(submenu("Memory (Preview Cache)", memoryMenu(c)));
  return rows;
}

std::vector<MenuItem> editMenu(const Context& c) {
  AppState& s = *c.state;
  // The labels only decorate the row text. Whether a row is enabled comes from the history and the
  // redo stack, so a step without a label still gives a usable plain "Undo" or "Redo".
  const std::string undo = s.undoLabel(), redo = s.redoLabel();
  std::vector<MenuItem> rows;
  rows.push_back(command(
      undo.empty() ? std::string("Undo") : "Undo " + undo, [c] { c.state->undo(); },
      !s.doc().history().empty(), c.shortcut("edit.undo")));
  rows.push_back(command(
      redo.empty() ? std::string("Redo") : "Redo " + redo, [c] { c.state->redo(); },
      !s.doc().redoStack().empty(), c.shortcut("edit.redo")));
  rows.push_back(MenuItem::makeSeparator());
  rows.push_back(submenu("Purge", purgeMenu(c)));
  rows.push_back(MenuItem::makeSeparator());
  rows.push_back(command("Keyboard Shortcuts\u2026",
                         [c] { c.state->windowServices().showPanel("@shortcuts"); }));
  rows.push_back(submenu("Preferences", preferencesMenu(c)));
  return rows;
}

std::vector<MenuItem> compositionMenu(const Context& c) {
  AppState& s = *c.state;
  Preview* preview = s.engines().preview();
  std::vector<MenuItem> rows;
  rows.push_back(command(
      "New Composition", [c] { c.run("comp.new"); }, true, c.shortcut("comp.new")));
  // Needs an active composition, unlike the row above, which has to work in a project that has
  // none yet.
  rows.push_back(command(
      "Composition Settings\u2026", [c] { c.state->windowServices().showPanel("@compsettings"); },
      s.time().activeCompData() != nullptr, c.shortcut("comp.settings")));
  rows.push_back(MenuItem::makeSeparator());
  // Both switches live on the preview itself. Without one they show as off, and choosing them
  // changes no switch.
  rows.push_back(submenu(
      "Preview", {toggle("Cache Frames When Idle", preview && preview->cacheIdle,
                         [c] {
                           if (Preview* p = c.state->engines().preview())
                             p->cacheIdle = !p->cacheIdle;
                           c.saveSettings();
                         }),
                  toggle("Cache Before Playback", preview && preview->cacheBeforePlayback, [c] {
                    if (Preview* p = c.state->engines().preview())
                      p->cacheBeforePlayback = !p->cacheBeforePlayback;
                    c.saveSettings();
                  })}));
  return rows;
}

// The layer is read only while building. The actions keep the effect's id, because the reference
// may no longer be valid when a row is chosen.
std::vector<MenuItem> retimeMenu(const Context& c, const core::Layer& layer,
                                 core::ObjectId effect) {
  const core::RetimeSettings settings = core::retimeSettings(layer);
  std::vector<MenuItem> rows;
  // A layer that is only sound has no picture to hold, so Freeze is left out for it instead of
  // being disabled.
  if (!c.state->doc().project.isSoundOnly(layer))
    rows.push_back(toggle("Freeze", settings.freeze, [c, effect] {
      if (ShellHost* host = c.services->commandHost())
        toggleRetimeFlag(*host, effect, "time.freeze");
    }));
  MenuItem reverse = toggle("Reverse", settings.reverse, [c, effect] {
    if (ShellHost* host = c.services->commandHost())
      toggleRetimeFlag(*host, effect, "time.reverse");
  });
  // Set afterwards because toggle takes no shortcut.
  reverse.shortcut = c.shortcut("layer.reverse");
  rows.push_back(std::move(reverse));
  rows.push_back(command("Reset Speed", [c, effect] {
    if (ShellHost* host = c.services->commandHost()) resetSpeed(*host, effect);
  }));
  return rows;
}

std::vector<MenuItem> layerMenu(const Context& c) {
  AppState& s = *c.state;
  const core::ObjectId comp = s.navigation().activeComp();
  const bool compOpen = s.time().activeCompData() != nullptr;
  // This is the one layer the menu describes: it decides which rows appear and which are enabled.
  // Several actions work on the whole selection instead, through layerEdits. The pointer must not
  // be captured, as an edit may invalidate it, so actions hold ids.
  const core::Layer* layer = s.doc().project.findLayer(comp, s.selection().selectedLayer());
  // Zero stands in when no layer is selected. Rows that use the id are then disabled or left out,
  // so it isn't passed on.
  const core::ObjectId id = layer ? layer->id : 0;
  const std::vector<core::ObjectId> selected = s.selecting().selectedLayers();
  std::vector<MenuItem> rows;
  rows.push_back(command(
      "New Solid", [c] { c.run("layer.newSolid"); }, compOpen, c.shortcut("layer.newSolid")));
  rows.push_back(command(
      "New Adjustment Layer", [c] { c.run("layer.newAdjustment"); }, compOpen,
      c.shortcut("layer.newAdjustment")));
  rows.push_back(command(
      "New Camera", [c] { c.run("layer.newCamera"); }, compOpen, c.shortcut("layer.newCamera")));
  rows.push_back(command(
      "New Light", [c] { c.run("layer.newLight"); }, compOpen, c.shortcut("layer.newLight")));
  // Choosing a model file belongs to the import dialogs still to come.
  rows.push_back(command("New 3D Model\u2026", nullptr, false));
  rows.push_back(MenuItem::makeSeparator());
  MenuItem rename = command(
      "Rename", [c, id] { c.services->startRename(id); }, layer != nullptr);
  // Written in directly because this row goes to startRename and not through a command whose chord
  // could be looked up.
  rename.shortcut = "Enter";
  rows.push_back(std::move(rename));
  rows.push_back(command(
      "Pre-compose", [c] { c.state->layerEdits().precomposeSelected(); }, layer != nullptr,
      c.shortcut("layer.precompose")));
  const bool isComp = layer && layer->kind == core::LayerKind::Comp;
  if (isComp)
    rows.push_back(
        command("Dissolve Pre-comp", [c] { c.state->layerEdits().dissolveSelectedPrecomp(); }));
  // A link counts only if the partner is still found in this composition. If it is gone, the layer
  // is treated as unlinked and may be linked again.
  const bool linked = layer && layer->link != 0 && s.doc().project.findLayer(comp, layer->link);
  if (linked)
    rows.push_back(command("Unlink Picture and Sound",
                           [c, comp, id] { c.state->doc().unlinkLayer(comp, id); }));
  // Linking joins exactly two layers, so the row is left out for any other number. Both ids are
  // copied now, which keeps the action on this pair even if the selection changes.
  if (layer && !linked && selected.size() == 2)
    rows.push_back(command("Link Layers", [c, comp, a = selected[0], b = selected[1]] {
      c.state->doc().linkLayers(comp, a, b);
    }));
  rows.push_back(command(
      "Split Layer", [c] { c.state->layerEdits().splitSelectedLayers(); }, layer != nullptr,
      c.shortcut("layer.split")));
  // The submenu appears only for a layer that already carries a retime effect, since its actions
  // address that effect by id.
  if (layer)
    if (const core::EffectInstance* retime = layer->retimeEffect())
      rows.push_back(submenu("Retime", retimeMenu(c, *layer, retime->id)));
  // These hold the largest count in any one selected text layer, not a sum. Layers with 1 and 3
  // words give 3, so the row is enabled because at least one layer can be split, while two layers
  // of 1 word each leave it disabled.
  std::size_t words = 0, letters = 0;
  for (const core::ObjectId each : selected)
    if (const core::Layer* l = s.doc().project.findLayer(comp, each);
        l && l->kind == core::LayerKind::Text) {
      words = std::max(words, core::splitUnitCount(*l, false));
      letters = std::max(letters, core::splitUnitCount(*l, true));
    }
  // The split rows are hidden when the selection has no text layer with a letter in it, and
  // disabled when no layer has more than one unit to split.
  if (letters > 0) {
    rows.push_back(command(
        "Split into Words",
        [c] {
          if (ShellHost* host = c.services->commandHost()) splitSelectedText(*host, false);
        },
        words > 1));
    rows.push_back(command(
        "Split into Letters",
        [c] {
          if (ShellHost* host = c.services->commandHost()) splitSelectedText(*host, true);
        },
        letters > 1));
  }
  // The flag picks the end to trim: true moves the in point, false in the next row the out point.
  rows.push_back(command(
      "Trim In Point to Current Time", [c] { c.state->layerEdits().trimToPlayhead(true); },
      layer != nullptr));
  rows.push_back(command(
      "Trim Out Point to Current Time", [c] { c.state->layerEdits().trimToPlayhead(false); },
      layer != nullptr));
  if (isComp)
    rows.push_back(command("Open Pre-comp", [c, id] {
      if (ShellHost* host = c.services->commandHost()) openPrecomp(*host, id);
    }));
  // Compositions, cameras and lights don't get this row.
  if (layer && layer->kind != core::LayerKind::Comp && layer->kind != core::LayerKind::Camera &&
      layer->kind != core::LayerKind::Light)
    rows.push_back(toggle("Adjustment Layer", layer->adjustment, [c, comp, id] {
      // The layer is found again by id, so the value flipped is the current one, and a layer
      // deleted in the meantime is left alone.
      if (const core::Layer* now = c.state->doc().project.findLayer(comp, id))
        c.state->doc().setLayerAdjustment(comp, id, !now->adjustment);
    }));
  // The visibility from build time is captured with the label, so the row does what it says: one
  // reading "Hide Layer" hides the layer even if something else changed it since.
  if (layer)
    rows.push_back(command(layer->visible ? "Hide Layer" : "Show Layer",
                           [c, comp, id, visible = layer->visible] {
                             c.state->doc().setLayerVisible(comp, id, !visible);
                           }));
  // A lower index is further forward. A layer at index 2 moves forward to 1 and backward to 3, and
  // one at index 0 is already in front, so its forward row is disabled. Without a layer the index
  // is -1, which disables that row as well.
  const int index = layer ? s.doc().project.layerIndex(comp, id) : -1;
  rows.push_back(command(
      "Bring Layer Forward",
      [c, comp, id, index] { c.state->doc().moveLayer(comp, id, index - 1); },
      layer && index >= 1));
  rows.push_back(command(
      "Send Layer Backward",
      [c, comp, id, index] { c.state->doc().moveLayer(comp, id, index + 1); }, layer != nullptr));
  rows.push_back(command(
      "Remove All Effects",
      [c] {
        if (ShellHost* host = c.services->commandHost()) removeAllEffects(*host);
      },
      layer != nullptr, c.shortcut("effect.removeAll")));
  rows.push_back(MenuItem::makeSeparator());
  rows.push_back(command(
      "Delete Layer", [c] { c.state->layerEdits().deleteSelectedLayers(); }, layer != nullptr,
      c.shortcut("edit.delete")));
  return rows;
}

std::vector<MenuItem> viewMenu(const Context& c) {
  AppState& s = *c.state;
  std::vector<MenuItem> rows;
  rows.push_back(command(
      "Fit Composition in Viewer", [c] { c.services->fitCompInViewer(); }, true,
      c.shortcut("view.fit")));
  rows.push_back(toggle("Show Frame Rate", s.viewOptions().showFrameRate(), [c] {
    c.state->viewOptions().setShowFrameRate(!c.state->viewOptions().showFrameRate());
    c.saveSettings();
  }));
  rows.push_back(toggle("Show Physics Joints", s.viewOptions().showJoints(), [c] {
    c.state->viewOptions().setShowJoints(!c.state->viewOptions().showJoints());
    c.saveSettings();
  }));
  rows.push_back(MenuItem::makeSeparator());
  std::vector<MenuItem> resolution;
  resolution.push_back(check("Auto", s.viewOptions().resolutionAuto(),
                             [c] { c.state->viewOptions().setResolutionAuto(true); }));
  // The position is the stored value: level 2 is shown as "Third". Reordering the names would
  // change what an existing setting means.
  static constexpr const char* kLevels[] = {"Full", "Half", "Third", "Quarter"};
  for (int level = 0; level < 4; ++level)
    resolution.push_back(check(
        kLevels[level], !s.viewOptions().resolutionAuto() && s.viewOptions().resolution() == level,
        [c, level] {
          // Auto has to go off along with the choice, because a level is ticked only while auto is
          // off.
          c.state->viewOptions().setResolutionAuto(false);
          c.state->viewOptions().setResolution(level);
        }));
  resolution.push_back(MenuItem::makeSeparator());
  resolution.push_back(toggle("Adaptive Resolution", s.viewOptions().adaptiveResolution(), [c] {
    c.state->viewOptions().setAdaptiveResolution(!c.state->viewOptions().adaptiveResolution());
  }));
  rows.push_back(submenu("Resolution", std::move(resolution)));
  rows.push_back(toggle("Zoom Shows Comp Pixels", s.viewOptions().compPixels(), [c] {
    c.state->viewOptions().setCompPixels(!c.state->viewOptions().compPixels());
    // The option is read again after the flip, so the message describes the new state.
    c.state->setStatus(
        c.state->viewOptions().compPixels()
            ? "Zoomed in, the viewer shows the comp's own pixels, as the video will have them"
            : "Zoomed in, the viewer renders sharp at screen size (finer than the video)");
    c.saveSettings();
  }));
  rows.push_back(toggle("Use Proxies", s.preferences().useProxies(), [c] {
    c.state->preferences().setUseProxies(!c.state->preferences().useProxies());
    // Also read after the flip, so the text matches what the viewer now does.
    c.state->setStatus(c.state->preferences().useProxies()
                           ? "The viewer shows proxies where a video has one "
                             "(export always uses the originals)"
                           : "The viewer shows the original videos");
    c.saveSettings();
  }));
  return rows;
}

std::vector<MenuItem> windowMenu(const Context& c) {
  MenuServices& sv = *c.services;
  std::vector<MenuItem> rows;
  // A group of panels shares one row, with the titles joined: "A" and "B" give "A / B". A panel
  // missing from the registry is shown by its id.
  for (const std::vector<std::string>& group : panelGroups(sv.panels(), sv.developerMode())) {
    std::string label;
    for (const std::string& id : group) {
      if (!label.empty()) label += " / ";
      const PanelRow* row = sv.panels().find(id);
      label += row ? row->title : id;
    }
    // The first panel stands for the whole group, both for the tick and for showing or hiding.
    // Groups must not be empty, as front has no value then. The id is copied because the group
    // list ends with the loop.
    const std::string first = group.front();
    rows.push_back(toggle(label, sv.isPanelShown(first), [c, first] {
      c.services->setPanelShown(first, !c.services->isPanelShown(first));
    }));
  }
  rows.push_back(MenuItem::makeSeparator());
  // The position is the workspace number passed to setWorkspace. extensionsMenu tests for 3, so
  // "Custom" has to stay last in this list of four.
  static constexpr const char* kWorkspaces[] = {"Standard", "3D Space", "Cut", "Custom"};
  for (int w = 0; w < 4; ++w)
    rows.push_back(check(std::string("Workspace: ") + kWorkspaces[w], sv.workspace() == w, [c, w] {
      c.services->setWorkspace(w);
      c.saveSettings();
    }));
  rows.push_back(command("Reset Workspace", [c] { c.services->resetWorkspace(); }));
  return rows;
}

std::vector<MenuItem> toolsMenu(const Context& c) {
  MenuServices& sv = *c.services;
  std::vector<MenuItem> scripts;
  // A script is listed by its file name without folder or extension, while the action keeps the
  // full path. Two scripts of the same name in different folders therefore look alike but run the
  // right file.
  for (const std::string& path : sv.scriptFiles())
    scripts.push_back(command(std::filesystem::u8path(path).stem().string(),
                              [c, path] { c.services->runScriptFile(path); }));
  // The separator is added only below real scripts, so the submenu doesn't open with a line.
  if (!scripts.empty()) scripts.push_back(MenuItem::makeSeparator());
  scripts.push_back(command("Run Script File\u2026", [c] { c.services->chooseAndRunScript(); }));
  scripts.push_back(command("Open Scripts Folder", [c] { c.openScriptsFolder(); }));
  std::vector<MenuItem> extensionCommands;
  for (const ExtensionMenuEntry& extension : sv.extensions()) {
    // Skipped so that an extension without commands doesn't leave an empty submenu behind.
    if (extension.commands.empty()) continue;
    std::vector<MenuItem> commands;
    for (const auto& [id, title] : extension.commands) {
      // The same full id is used to run the command and to look up its chord. Extension "a" with
      // command "b" gives "ext.a.b", which keeps equal command names in two extensions apart.
      const std::string fullId = "ext." + extension.extensionId + "." + id;
      MenuItem row =
          command(title, [c, fullId] { c.state->windowServices().runExtensionCommand(fullId); });
      row.shortcut = c.shortcut(fullId);
      commands.push_back(std::move(row));
    }
    extensionCommands.push_back(submenu(extension.title, std::move(commands)));
  }
  if (extensionCommands.empty()) extensionCommands.push_back(info("No extension commands"));
  // Makes an action that opens the named panel. It stores the bare pointer, not a copy of the
  // text, so it may be given only string literals or other text that lives as long as the menu.
  const auto panel = [c](const char* name) {
    return [c, name] { c.state->windowServices().showPanel(name); };
  };
  return {
      submenu("Scripts", std::move(scripts)),
      submenu("Extension Commands", std::move(extensionCommands)),
      MenuItem::makeSeparator(),
      command("Expression Reference\u2026", panel("@expressions")),
      command("Check for Updates\u2026", [c] { c.services->checkForUpdates(); }),
      command("Third-Party Licenses\u2026", panel("@licenses")),
  };
}

// A guide as PDF when the developer folder has one, else as HTML.
std::string guidePath(const std::string& developer, const std::string& name) {
  // The parts are joined as they stand, so the developer path must end with a slash.
  const std::string pdf = developer + "Guides/" + name + ".pdf";
  std::error_code error;
  const auto status = std::filesystem::status(std::filesystem::u8path(pdf), error);
  // A status of none means the query itself failed, and it is treated like a missing file. Other
  // results keep the PDF, including a file that exists but can't be examined. The HTML path is
  // returned without checking that it exists.
  if (status.type() == std::filesystem::file_type::not_found ||
      status.type() == std::filesystem::file_type::none)
    return developer + "Guides/" + name + ".html";
  return pdf;
}

std::vector<MenuItem> extensionsMenu(const Context& c) {
  MenuServices& sv = *c.services;
  // Number 3 is "Custom" in windowMenu's list of workspaces.
  const bool custom = sv.workspace() == 3;
  const std::vector<ExtensionMenuEntry> extensions = sv.extensions();
  std::vector<MenuItem> rows;
  if (!custom && !extensions.empty())
    rows.push_back(info("Extensions live in the Custom workspace"));
  for (const ExtensionMenuEntry& extension : extensions) {
    // Ticked only in the custom workspace, even if the extension is docked there while another
    // workspace is showing. The docked state from build time goes to the service with the panel
    // id, so the click acts on what the row showed.
    MenuItem row = toggle(extension.title, custom && extension.docked,
                          [c, id = extension.panelId, docked = extension.docked] {
                            c.services->placeOrCloseExtension(id, docked);
                          });
    // Outside the custom workspace the rows stay visible but can't be chosen, and the hint above
    // them tells why.
    row.enabled = custom;
    rows.push_back(std::move(row));
  }
  if (extensions.empty()) rows.push_back(info("No extensions installed"));
  rows.push_back(MenuItem::makeSeparator());
  // The flag tells the shared install dialog what to install: true here for extensions, false in
  // developerMenu for plug-ins.
  rows.push_back(command("Install Extension\u2026", [c] { c.services->showInstallDialog(true); }));
  std::vector<MenuItem> uninstall;
  // Only extensions with a package path can be removed, so one without it appears in the list
  // above but not here.
  for (const ExtensionMenuEntry& extension : extensions)
    if (!extension.packagePath.empty())
      uninstall.push_back(command(
          extension.title, [c, id = extension.panelId] { c.services->uninstallExtension(id); }));
  if (uninstall.empty()) uninstall.push_back(info("No installed extensions"));
  rows.push_back(submenu("Uninstall", std::move(uninstall)));
  return rows;
}

std::vector<MenuItem> developerMenu(const Context& c) {
  const std::string folder = c.services->developerFolder();
  // Falls back to a folder beside the application. The closing slash is needed because guidePath
  // appends to this text directly.
  const std::string developer = folder.empty() ? platform::basePath() + "developer/" : folder;
  std::vector<MenuItem> resources;
  // Each name is both the row's label and the guide's file name, so rewording a label here also
  // changes the file that is looked for. The choice between PDF and HTML is made while the menu is
  // built.
  for (const char* name :
       {"Native Plug-in Guide", "OFX Plug-in Guide", "Scripts and Extensions Guide"})
    resources.push_back(
        command(name, [c, path = guidePath(developer, name)] { c.openFile(path); }));
  resources.push_back(MenuItem::makeSeparator());
  resources.push_back(
      command("Open SDK and Examples", [c, developer] { c.openFolder(developer); }));
  // As in toolsMenu, the pointer is kept and not the text, so names must be literals.
  const auto panel = [c](const char* name) {
    return [c, name] { c.state->windowServices().showPanel(name); };
  };
  // The folders are worked out when chosen: asking for the data folder makes it.
  std::vector<MenuItem> pluginFolders = {
      command("Installed", [c] { c.openMadeFolder(platform::appDataDir() + "Plug-ins/"); }),
      command("In Development",
              [c] { c.openMadeFolder(platform::userProductDir() + "Plug-ins/"); }),
  };
  std::vector<MenuItem> extensionFolders = {
      command("Installed", [c] { c.openMadeFolder(platform::appDataDir() + "Extensions/"); }),
      command("In Development",
              [c] { c.openMadeFolder(platform::userProductDir() + "Extensions/"); }),
  };
  // Turning developer mode on or off also affects the Window menu, which passes the mode to
  // panelGroups when it is next built.
  return {
      toggle("Developer Mode", c.services->developerMode(),
             [c] { c.services->setDeveloperMode(!c.services->developerMode()); }),
      submenu("Developer Resources", std::move(resources)),
      MenuItem::makeSeparator(),
      command("Plug-in Console", [c] { c.services->showPluginConsole(); }),
      MenuItem::makeSeparator(),
      command("Plug-ins\u2026", panel("@plugins")),
      command("OFX Plug-ins\u2026", panel("@ofxplugins")),
      command("Install Plug-in\u2026", [c] { c.services->showInstallDialog(false); }),
      submenu("Extensions", extensionsMenu(c)),
      submenu("Plug-in Folders", std::move(pluginFolders)),
      submenu("Extension Folders", std::move(extensionFolders)),
      command("Open Scripts Folder", [c] { c.openScriptsFolder(); }),
      MenuItem::makeSeparator(),
      command("Show Log Files", [c] { c.openFolder(platform::logDir()); }),
  };
}

} // namespace

// Counts in units of 2^30 bytes and rounds to one decimal: 1610612736 bytes give "1.5 GB". Small
// amounts round down to "0.0 GB". Even the largest 64-bit value needs fewer than 20 characters, so
// the buffer is large enough.
std::string gbText(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1ull << 30));
  return text;
}

// Keeps the last 19 characters, which drops any name in front, and rebuilds them as a date and
// time: "abcdefghijXklXmnXop" becomes "abcdefghij  kl:mn:op". The characters at positions 10, 13
// and 16 are taken as separators and replaced without a look at what they are.
std::string autosaveLabel(std::string_view stem) {
  if (stem.size() > 19) stem = stem.substr(stem.size() - 19);
  // Only a shorter stem gets here with another length. It is returned unchanged, which also keeps
  // the substr calls below within range.
  if (stem.size() != 19) return std::string(stem);
  std::string label(stem.substr(0, 10));
  label += "  ";
  label += stem.substr(11, 2);
  label += ':';
  label += stem.substr(14, 2);
  label += ':';
  label += stem.substr(17, 2);
  return label;
}

// Picks the unit by size, so that small totals don't read as 0.0 GB. The limit is printed as
// given.
std::string proxyUsageLine(std::uint64_t bytes, int limitGB) {
  char text[96];
  // The bound is one byte below 2^30, so exactly 1073741824 bytes read "1.0" GB. One byte less
  // goes to the other branch and reads "1023 MB", as the shift rounds down. That branch therefore
  // never exceeds 1023, and the cast to int can't overflow.
  if (bytes > 1073741823u)
    std::snprintf(text, sizeof text, "Proxies use %.1f of %d GB (all projects)",
                  static_cast<double>(bytes) / (1ull << 30), limitGB);
  else
    std::snprintf(text, sizeof text, "Proxies use %d MB of %d GB (all projects)",
                  static_cast<int>(bytes >> 20), limitGB);
  return text;
}

// Names must match exactly, including case, and an unknown one gives an empty list. Each call
// rebuilds the whole menu with its submenus, which for File includes listing the autosaves and
// asking for the proxy storage in use.
std::vector<ui::MenuItem> menuItems(AppState& state, MenuServices& services,
                                    std::string_view name) {
  // A local is enough here, because the actions capture it by value and don't refer to it after
  // the return.
  const Context c{&state, &services};
  if (name == "File") return fileMenu(c);
  if (name == "Edit") return editMenu(c);
  if (name == "Composition") return compositionMenu(c);
  if (name == "Layer") return layerMenu(c);
  if (name == "View") return viewMenu(c);
  if (name == "Window") return windowMenu(c);
  if (name == "Tools") return toolsMenu(c);
  if (name == "Developer") return developerMenu(c);
  return {};
}

// The caller owns the menu. It is filled once from menuItems, so an unknown name still gives a
// menu, just one without rows.
std::unique_ptr<ui::Menu> makeMenu(AppState& state, MenuServices& services, std::string_view name) {
  return std::make_unique<ui::Menu>(menuItems(state, services, name));
}

} // namespace tarn::app
