#include "app/window/settings_file.h"

#include "app/state/app_state.h"
#include "core/base/own_files.h"
#include "preview/preview.h"
#include "ui/theme.h"

#include <system_error>

namespace tarn::app {

void gatherSettings(const AppState& state, const Preview* preview, SettingsValues& v) {
  const std::vector<std::string>& appearances = ui::appearanceNames();
  const int appearance = ui::appearanceIndex();
  if (appearance >= 0 && appearance < static_cast<int>(appearances.size()))
    v.appearance = appearances[static_cast<std::size_t>(appearance)];
  v.panelOutlines = ui::panelOutlines();
  v.accent = ui::accentName();
  v.snapping = state.snapping();
  v.scrubAudio = state.scrubAudio();
  v.linked = state.linkedSelection();
  v.graphs = state.graphs();
  if (preview) {
    v.cacheIdle = preview->cacheIdle;
    v.cacheBeforePlayback = preview->cacheBeforePlayback;
    v.ramReserved = preview->ramReservedGB;
    v.cache = preview->cacheMode;
    v.diskCache = preview->diskCacheOn;
    v.diskCacheGB = preview->diskCacheGB;
  }
  v.compactTimeline = state.compactTimeline();
  v.tallTimeline = state.tallTimeline();
  v.resolutionAuto = state.resolutionAuto();
  v.resolution = state.resolution();
  v.adaptiveResolution = state.adaptiveResolution();
  v.showFrameRate = state.showFrameRate();
  v.compPixels = state.compPixels();
  v.showJoints = state.showJoints();
  v.autosave = state.autosaveOn();
  v.autosaveMinutes = state.autosaveMinutes();
  v.useProxies = state.useProxies();
  v.autoProxies = state.autoProxies();
  v.proxyLimitGB = state.proxyLimitGB();
  v.volume = state.volume();
  v.muted = state.muted();
  v.claudeMediaFolder = state.claudeMediaFolder();
  v.renderFolder = state.renderFolder();
  v.markerColor = {state.markerColor()[0], state.markerColor()[1], state.markerColor()[2]};
}

void applySettings(const SettingsValues& v, AppState& state, Preview* preview) {
  // Refused names change nothing: the theme keeps what it has.
  ui::setAccent(v.accent);
  ui::setAppearance(v.appearance);
  ui::setPanelOutlines(v.panelOutlines);
  state.setSnapping(v.snapping);
  state.setScrubAudio(v.scrubAudio);
  state.setVolume(v.volume);
  state.setMuted(v.muted);
  state.setClaudeMediaFolder(v.claudeMediaFolder);
  state.setRenderFolder(v.renderFolder);
  state.setNewMarkerColor({v.markerColor[0], v.markerColor[1], v.markerColor[2], 1.0});
  state.applyVolume();
  state.setGraphs(v.graphs);
  state.setLinkedSelection(v.linked);
  state.setCompactTimeline(v.compactTimeline);
  state.setTallTimeline(v.tallTimeline);
  state.setResolutionAuto(v.resolutionAuto);
  state.setResolution(v.resolution);
  state.setAdaptiveResolution(v.adaptiveResolution);
  state.setShowFrameRate(v.showFrameRate);
  state.setCompPixels(v.compPixels);
  state.setShowJoints(v.showJoints);
  state.setAutosaveOn(v.autosave);
  state.setAutosaveMinutes(v.autosaveMinutes);
  state.setUseProxies(v.useProxies);
  state.setAutoProxies(v.autoProxies);
  state.setProxyLimitGB(v.proxyLimitGB);
  if (preview) {
    preview->cacheMode = v.cache;
    preview->cacheIdle = v.cacheIdle;
    preview->cacheBeforePlayback = v.cacheBeforePlayback;
    preview->ramReservedGB = v.ramReserved;
    preview->diskCacheOn = v.diskCache;
    preview->diskCacheGB = v.diskCacheGB;
  }
}

std::filesystem::path settingsPath(const std::string& dataDir) {
  return std::filesystem::path(dataDir + "layout.json");
}

bool writeSettingsFile(const std::filesystem::path& file, const SettingsValues& values,
                       std::string* error) {
  return core::writePrivateFile(file, settingsText(values), error);
}

std::optional<std::string> readSettingsFile(const std::filesystem::path& file,
                                            std::string* problem) {
  core::OwnFile read = core::readOwnFile(file, kMaxSettingsBytes);
  if (read.state == core::OwnFile::Damaged && problem) *problem = std::move(read.problem);
  if (read.state != core::OwnFile::Read) return std::nullopt;
  return std::move(read.text);
}

} // namespace tarn::app
