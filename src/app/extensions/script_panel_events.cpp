// The application's events: once a frame the panel compares what the
// application looks like with what it saw last and tells the script of each
// difference. Each check compares cheap values, so a frame without changes
// makes no script call.
#include "app/extensions/script_panel.h"

#include "app/state/window_services.h"
#include "core/base/time.h"
#include "export/sequence_exporter.h"
#include "script/engine.h"
#include "ui/theme.h"

#include <system_error>

namespace tarn::app {
namespace {

using json = nlohmann::json;

double seconds(core::Time t) {
  return static_cast<double>(t) / static_cast<double>(core::kTicksPerSecond);
}

// Changes exactly when the list of (property, key times) changes.
std::string keySelectionSignature(const std::vector<core::KeySelection>& keys) {
  std::string out;
  // With no keys selected the loop adds nothing and the signature is the empty string.
  for (const core::KeySelection& k : keys) {
    out += std::to_string(k.ref.layer) + "/" + std::to_string(k.ref.effect) + "/" + k.ref.match;
    for (core::Time t : k.times)
      out += std::to_string(t) + ":";
    out += ";";
  }
  return out;
}

} // namespace

void ScriptPanel::sendAppEvents() {
  // The remembered state is left as it is until the engine runs, so a difference that arose before
  // then is still reported afterwards.
  if (!engineStarted()) return;
  const core::Time now = context_.time().frameToTime(context_.playback().frame());

  if (context_.activeComp() != seenComp_) {
    // Here and in the checks below the new state is stored before the script is called, so a
    // handler that fails or leads back here does not get the same change twice.
    seenComp_ = context_.activeComp();
    dispatchEvent("compChanged", json::array({seenComp_ ? json(seenComp_) : json(nullptr)}));
    needsRender_ = true;
  }
  const std::vector<core::ObjectId> selection = context_.selecting().selectedLayers();
  if (selection != seenSelection_) {
    seenSelection_ = selection;
    dispatchEvent("selectionChanged", json::array({json(seenSelection_)}));
    needsRender_ = true;
  }
  // While a group is open (a drag) the event waits for it to close.
  if (context_.doc().revision() != seenRevision_ && context_.doc().groupDepth() == 0) {
    // Takes the latest revision, not the next one: a drag that goes from 10 to 30 sends a single
    // event once its group has closed.
    seenRevision_ = context_.doc().revision();
    dispatchEvent("projectChanged", json::array());
    needsRender_ = true;
  }
  if (context_.playback().frame() != seenFrame_) {
    seenFrame_ = context_.playback().frame();
    dispatchEvent("timeChanged", json::array({seconds(now)}));
  }
  if (context_.scripts().projectFile() == seenProjectPath_) {
    if (context_.scripts().savedRevisionNumber() != seenSavedRevision_) {
      // The number is noted even when unsaved changes hold the event back, so that save is not
      // announced later.
      seenSavedRevision_ = context_.scripts().savedRevisionNumber();
      if (!context_.project().hasUnsavedChanges())
        dispatchEvent("projectSaved", json::array({seenProjectPath_}));
    }
  } else {
    seenProjectPath_ = context_.scripts().projectFile();
    // Taken over together with the path; otherwise the next call would see a different saved
    // revision and report a save as well.
    seenSavedRevision_ = context_.scripts().savedRevisionNumber();
    dispatchEvent("projectOpened", json::array({seenProjectPath_}));
    needsRender_ = true;
  }
  if (context_.playback().playing() != seenPlaying_) {
    seenPlaying_ = context_.playback().playing();
    dispatchEvent(seenPlaying_ ? "playbackStarted" : "playbackStopped",
                  json::array({seconds(now)}));
  }
  if (context_.rendering().isRendering() != seenExporting_) {
    seenExporting_ = !seenExporting_;
    if (seenExporting_) {
      dispatchEvent("exportStarted",
                    json::array({{{"comp", context_.activeComp()},
                                  {"file", context_.rendering().renderOutput()}}}));
    } else if (const render::SequenceExporter* exporter = context_.rendering().exporter()) {
      // Success needs both a finished exporter and no error text. One that stopped early without a
      // message gives ok = false with an empty "error", not null. With no exporter at all nothing
      // is sent, though seenExporting_ has already changed.
      const bool ok = exporter->finished() && exporter->error().empty();
      dispatchEvent("exportFinished",
                    json::array({{{"ok", ok},
                                  {"file", context_.rendering().renderOutput()},
                                  {"error", ok ? json(nullptr) : json(exporter->error())}}}));
    }
  }
  // Without a window no keys are selected, so the signature stays empty.
  if (std::string signature = keySelectionSignature(context_.services().selectedKeyTimes());
      signature != seenKeySelection_) {
    seenKeySelection_ = std::move(signature);
    dispatchEvent("keySelectionChanged", json::array());
    needsRender_ = true;
  }
  if (ui::isLight() != seenLight_) {
    seenLight_ = ui::isLight();
    dispatchEvent("themeChanged", json::array({{{"light", seenLight_}}}));
    needsRender_ = true;
  }
  // Only an extension run from a plain folder in developer mode is watched, and at most about once
  // a second, so the disk is not asked on every frame.
  if (developerMode_ && manifest_.packagePath.empty() &&
      context_.clock().now() - lastFileCheck_ > 1.0) {
    lastFileCheck_ = context_.clock().now();
    std::error_code error;
    // The form with an error code does not throw when the file is briefly missing, as it can be
    // while an editor replaces it; the next check tries again.
    const auto time = std::filesystem::last_write_time(
        std::filesystem::u8path(manifest_.folder + manifest_.main), error);
    // Compares for difference, not for newer, so putting back an older copy of the main file
    // reloads too.
    if (!error && time != mainFileTime_) reload();
  }
}

} // namespace tarn::app
