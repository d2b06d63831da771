#pragma once
// The interface and application settings the main window keeps between runs
// in "layout.json": one line of JSON written by hand in one exact form, and
// read back by looking for fixed fragments of that form, so a damaged or
// foreign file loses only the fragments that no longer match.
#include "core/document/document.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::app {

class AppState;
class Preview;

// Far more than the settings and any custom layout a person makes.
inline constexpr std::size_t kMaxSettingsBytes = 1u << 20;
inline constexpr std::size_t kMaxCustomDockBytes = 256u << 10;

// Every setting of the file, under the file's own names where they differ
// from their owners'.
struct SettingsValues {
  int workspace = 0; // 0 Standard, 1 3D Space, 2 Cut, 3 Custom
  std::string appearance = "Dark";
  bool panelOutlines = false;
  std::string accent = "Blue";
  bool snapping = true;
  bool scrubAudio = true;
  bool linked = true;
  bool graphs = true;
  bool cacheIdle = true;
  bool cacheBeforePlayback = false;
  std::int32_t ramReserved = 0;
  bool cache = false;
  bool compactTimeline = false;
  bool tallTimeline = false;
  bool resolutionAuto = true;
  std::int32_t resolution = 0; // 0 Full … 3 Quarter
  bool adaptiveResolution = false;
  bool showFrameRate = true;
  bool compPixels = true;
  bool showJoints = true;
  bool autosave = true;
  std::int32_t autosaveMinutes = 5;
  bool extensionDeveloperMode = false;
  bool useProxies = true;
  bool autoProxies = false;
  std::int32_t proxyLimitGB = 50;
  bool diskCache = true;
  std::int32_t diskCacheGB = 50;
  float volume = 1.0f;
  bool muted = false;
  std::string claudeMediaFolder;
  std::string renderFolder;
  std::array<double, 3> markerColor{1, 1, 1};
  core::Document::CompSettings newComp;
  std::string customDock; // the Custom workspace's dock layout; empty when none

  bool operator==(const SettingsValues&) const = default;
};

// The file's one line, keys in their fixed order.
std::string settingsText(const SettingsValues& values);

// Reads `text` over `values`, which hold the settings as they are: what the
// text does not set keeps or takes the value the reader's rules give it.
// `folderExists` answers whether a render folder may be taken.
void readSettingsText(std::string_view text, SettingsValues& values,
                      const std::function<bool(const std::string&)>& folderExists);

// Puts into `values` the settings as their owners hold them now: the
// theme's, the state's and the preview's when there is one. The window's own
// (workspace, custom layout, Developer Mode, new-composition defaults) stay
// as `values` holds them.
void gatherSettings(const AppState& state, const Preview* preview, SettingsValues& values);
// Hands each setting to its owner: the theme, the state (with its volume
// applied) and the preview. The window's own stay with the caller.
void applySettings(const SettingsValues& values, AppState& state, Preview* preview);

// The settings file in the data folder `dataDir` (ending in a separator).
std::filesystem::path settingsPath(const std::string& dataDir);
// Writes the file whole or not at all, its owner's alone, creating its
// folder; false with the reason otherwise.
bool writeSettingsFile(const std::filesystem::path& file, const SettingsValues& values,
                       std::string* error = nullptr);
// The file's text; nothing when it is missing or damaged (not a file, or
// larger than kMaxSettingsBytes), with the reason in *problem for the latter.
std::optional<std::string> readSettingsFile(const std::filesystem::path& file,
                                            std::string* problem = nullptr);

} // namespace tarn::app
