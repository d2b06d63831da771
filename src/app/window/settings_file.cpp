/*
 * Carries the user's settings between the running program and a private file on disk. Saving
 * gathers the theme, the state and the preview into one SettingsValues, turns that into text and
 * writes it; on the way back, the file's text is read and checked here, and a filled
 * SettingsValues is applied to the same places. Gathering and applying mirror each other field by
 * field, so a new setting needs a line in both. The preview is optional in both directions.
 */
#include "app/window/settings_file.h"

#include "app/state/app_state.h"
#include "core/base/own_files.h"
#include "preview/preview.h"
#include "ui/theme.h"

#include <system_error>

namespace tarn::app {

// Overwrites fields of `v` in place instead of building a fresh one. Whatever is skipped, such as
// the cache fields without a preview, keeps the value the caller passed in.
void gatherSettings(const AppState& state, const Preview* preview, SettingsValues& v) {
  const std::vector<std::string>& appearances = ui::appearanceNames();
  const int appearance = ui::appearanceIndex();
  // The sign is tested before the cast, since -1 as a size_t would be a huge index. Out of range,
  // `v.appearance` stays as it was.
  if (appearance >= 0 && appearance < static_cast<int>(appearances.size()))
    v.appearance = appearances[static_cast<std::size_t>(appearance)];
  v.panelOutlines = ui::panelOutlines();
  v.accent = ui::accentName();
  v.snapping = state.viewOptions().snapping();
  v.scrubAudio = state.viewOptions().scrubAudio();
  v.linked = state.viewOptions().linkedSelection();
  v.graphs = state.viewOptions().graphs();
  if (preview) {
    v.cacheIdle = preview->cacheIdle;
    v.cacheBeforePlayback = preview->cacheBeforePlayback;
    v.ramReserved = preview->ramReservedGB;
    v.cache = preview->cacheMode;
    v.diskCache = preview->diskCacheOn;
    v.diskCacheGB = preview->diskCacheGB;
  }
  v.compactTimeline = state.viewOptions().compactTimeline();
  v.tallTimeline = state.viewOptions().tallTimeline();
  v.resolutionAuto = state.viewOptions().resolutionAuto();
  v.resolution = state.viewOptions().resolution();
  v.adaptiveResolution = state.viewOptions().adaptiveResolution();
  v.showFrameRate = state.viewOptions().showFrameRate();
  v.compPixels = state.viewOptions().compPixels();
  v.showJoints = state.viewOptions().showJoints();
  v.autosave = state.preferences().autosaveOn();
  v.autosaveMinutes = state.preferences().autosaveMinutes();
  v.useProxies = state.preferences().useProxies();
  v.autoProxies = state.preferences().autoProxies();
  v.proxyLimitGB = state.preferences().proxyLimitGB();
  v.volume = state.preferences().volume();
  v.muted = state.preferences().muted();
  v.claudeMediaFolder = state.preferences().claudeMediaFolder();
  v.renderFolder = state.renderSettings().renderFolder();
  // Only three components are kept; applySettings puts the fourth back as 1.0.
  v.markerColor = {state.preferences().markerColor()[0], state.preferences().markerColor()[1],
                   state.preferences().markerColor()[2]};
}

void applySettings(const SettingsValues& v, AppState& state, Preview* preview) {
  // Refused names change nothing: the theme keeps what it has.
  ui::setAccent(v.accent);
  ui::setAppearance(v.appearance);
  ui::setPanelOutlines(v.panelOutlines);
  state.viewOptions().setSnapping(v.snapping);
  state.viewOptions().setScrubAudio(v.scrubAudio);
  state.preferences().setVolume(v.volume);
  state.preferences().setMuted(v.muted);
  state.preferences().setClaudeMediaFolder(v.claudeMediaFolder);
  state.renderSettings().setRenderFolder(v.renderFolder);
  state.preferences().setNewMarkerColor(
      {v.markerColor[0], v.markerColor[1], v.markerColor[2], 1.0});
  // Comes after the volume and the mute are both stored, as it takes no values of its own.
  state.applyVolume();
  state.viewOptions().setGraphs(v.graphs);
  state.viewOptions().setLinkedSelection(v.linked);
  state.viewOptions().setCompactTimeline(v.compactTimeline);
  state.viewOptions().setTallTimeline(v.tallTimeline);
  state.viewOptions().setResolutionAuto(v.resolutionAuto);
  state.viewOptions().setResolution(v.resolution);
  state.viewOptions().setAdaptiveResolution(v.adaptiveResolution);
  state.viewOptions().setShowFrameRate(v.showFrameRate);
  state.viewOptions().setCompPixels(v.compPixels);
  state.viewOptions().setShowJoints(v.showJoints);
  state.preferences().setAutosaveOn(v.autosave);
  state.preferences().setAutosaveMinutes(v.autosaveMinutes);
  state.preferences().setUseProxies(v.useProxies);
  state.preferences().setAutoProxies(v.autoProxies);
  state.preferences().setProxyLimitGB(v.proxyLimitGB);
  // Without a preview the cache values in `v` go nowhere, so they need applying again once there
  // is one.
  if (preview) {
    preview->cacheMode = v.cache;
    preview->cacheIdle = v.cacheIdle;
    preview->cacheBeforePlayback = v.cacheBeforePlayback;
    preview->ramReservedGB = v.ramReserved;
    preview->diskCacheOn = v.diskCache;
    preview->diskCacheGB = v.diskCacheGB;
  }
}

// Joins by plain concatenation, so `dataDir` must end in a separator: "data/" gives
// "data/layout.json", but "data" gives "datalayout.json".
std::filesystem::path settingsPath(const std::string& dataDir) {
  return std::filesystem::path(dataDir + "layout.json");
}

bool writeSettingsFile(const std::filesystem::path& file, const SettingsValues& values,
                       std::string* error) {
  return core::writePrivateFile(file, settingsText(values), error);
}

// Returns the raw text, unparsed. `problem` is written only for a damaged file; any other failed
// read also gives nullopt but leaves it untouched, so clear it beforehand to tell the two apart.
std::optional<std::string> readSettingsFile(const std::filesystem::path& file,
                                            std::string* problem) {
  core::OwnFile read = core::readOwnFile(file, kMaxSettingsBytes);
  // The fragments are looked for in one JSON object: a file that is not one
  // at all (another program's, or bytes of nothing) holds no settings, even
  // where a fragment happens to match.
  if (read.state == core::OwnFile::Read) {
    const std::size_t first = read.text.find_first_not_of(" \t\r\n");
    // An empty or all-blank file gives npos, which must be ruled out before indexing. "  {" passes
    // with first = 2, while "[1]" counts as damaged. Only this one character is checked, not the
    // rest of the syntax.
    if (first == std::string::npos || read.text[first] != '{') {
      read.state = core::OwnFile::Damaged;
      read.problem = "is damaged (not a JSON object)";
    }
  }
  if (read.state == core::OwnFile::Damaged && problem) *problem = std::move(read.problem);
  if (read.state != core::OwnFile::Read) return std::nullopt;
  return std::move(read.text);
}

} // namespace tarn::app
