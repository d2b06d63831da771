// Files and project items becoming project content: the import command with
// the footage probe, its dialogs, items dropped on the timeline or viewer and
// files dropped on a file-path property row.
#include "app/state/footage_files.h"
#include "app/state/lifecycle_rules.h"

#include "core/base/log.h"
#include "export/proxy_jobs.h"
#include "media/audio.h"
#include "media/image.h"
#include "media/regular_file.h"
#include "media/video.h"
#include "platform/window.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace tarn::app {

namespace {

// Changes A to Z and nothing else, whatever the locale, so the bytes of UTF-8 letters in a path
// pass through whole.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The text after the last "." of the path, lower-cased; the whole path
// without a ".".
std::string importExtension(const std::string& path) {
  // "shots/Clip.GLB" gives "glb". The search covers the folders too: "v1.2/clip" gives "2/clip",
  // which matches no extension tested for.
  const std::size_t dot = path.rfind('.');
  return lowerAscii(dot == std::string::npos ? path : path.substr(dot + 1));
}

// Whole ticks, halves away from zero, saturating far outside the range.
core::Time secondsToTicks(double seconds) {
  const double ticks = std::round(seconds * static_cast<double>(core::kTicksPerSecond));
  // Infinity and NaN give 0, as negative lengths do; the clamp below is for finite values. Its
  // limit stays under the largest signed 64-bit number, about 9.22e18, because converting a double
  // beyond the target's range is undefined.
  if (!std::isfinite(ticks) || ticks <= 0) return 0;
  if (ticks >= 9.0e18) return static_cast<core::Time>(9.0e18);
  return static_cast<core::Time>(ticks);
}

// The refusal of a file of no kind the import takes names the kinds it does.
std::string unsupportedFormatText() {
  // The models are written in by hand because importFiles takes them by extension, before any
  // media test.
  return "unsupported format; supported are videos (" + media::videoKindsText() + "), sound (" +
         media::soundKindsText() + "), pictures (" + media::imageKindsText() +
         ") and 3D models (glb, gltf)";
}

} // namespace

// Tries sound, then video, then picture, and the first kind that claims the path decides: a sound
// file that fails to probe is not tried as a video. On failure the result is empty and the reason
// goes to `error`, which may be null.
std::optional<core::FootageData> FootageFiles::probeFootage(const std::string& path,
                                                            std::string* error) const {
  const auto fail = [error](std::string text) -> std::optional<core::FootageData> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  // Whatever the name says, only a regular file is footage: a folder, a FIFO
  // or a device is refused before any opener looks at it.
  if (std::string refusal; !media::checkRegularFile(path, &refusal)) return fail(refusal);
  core::FootageData f;
  f.path = path;
  // Sounds and pictures keep these values; a video replaces them with what its reader reports.
  f.rate = core::Rational{30, 1};
  f.legalRange = true;
  f.bitDepth = 8;
  if (media::isAudioFile(path)) {
    std::string probeError;
    const media::AudioInfo info = media::probeAudio(path, &probeError);
    if (!info.hasAudio) return fail(probeError.empty() ? "no audio" : probeError);
    f.duration = secondsToTicks(info.duration);
    f.audio = true;
    f.audioOnly = true;
    return f;
  }
  if (media::isVideoFile(path)) {
    std::string openError;
    std::unique_ptr<media::VideoReader> reader = media::openVideo(path, &openError);
    if (!reader) return fail(openError.empty() ? "cannot open the video" : openError);
    const media::VideoInfo& info = reader->info;
    f.width = info.width;
    f.height = info.height;
    f.video = true;
    f.rate = core::Rational{info.fpsNum, info.fpsDen};
    // Frames times the length of one frame: 300 frames at 30000/1001 last 300 * 1001 / 30000 =
    // 10.01 seconds, in ticks. The cast on the first factor makes the whole product long double,
    // so it can't overflow as an integer would. Without a usable rate or count the duration is
    // left unset.
    if (info.fpsNum > 0 && info.fpsDen > 0 && info.frameCount > 0) {
      // Within range for any frame count a file can hold at a sane rate.
      const long double ticks = static_cast<long double>(info.fpsDen) * info.frameCount *
                                core::kTicksPerSecond / info.fpsNum;
      f.duration =
          ticks >= 9.0e18L ? static_cast<core::Time>(9.0e18) : static_cast<core::Time>(ticks);
    }
    // Asked without an error text: a video with no sound is still good footage.
    f.audio = media::probeAudio(path).hasAudio;
    f.legalRange = !info.fullRange;
    f.bitDepth = info.bitDepth;
    f.colorProfile = info.colorProfile;
    std::string line = "probe " + fileNameOf(path) + ": " + std::to_string(f.bitDepth) + "-bit " +
                       (info.fullRange ? "full" : "legal") + " range";
    if (!f.colorProfile.empty()) line += ", camera colour " + f.colorProfile;
    status_.log(line);
    return f;
  }
  if (media::isImageFile(path)) {
    int width = 0, height = 0;
    std::string sizeError;
    if (media::imageSize(path, width, height, &sizeError)) {
      // A whole header may stand before a picture cut short: refused here,
      // such a file would make a layer that draws nothing without a word.
      media::VideoFrame picture;
      std::string decodeError;
      // The pixels are dropped again; the decode is a test, and the size comes from imageSize. An
      // SVG skips the test.
      if (!media::isSvgFile(path) && !media::loadImage(path, picture, &decodeError))
        return fail("the picture does not decode (" + decodeError + ")");
      f.width = width;
      f.height = height;
      return f;
    }
    if (!sizeError.empty()) return fail(sizeError);
  }
  return fail(unsupportedFormatText());
}

// Brings in the whole batch as one undo step. A file that fails doesn't stop the others, and its
// reason reaches the status only if nothing was imported; of several failures the last is shown.
void FootageFiles::importFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  doc_.beginUndoGroup(paths.size() == 1 ? "Import " + fileNameOf(paths[0]) : "Import Files");
  std::int64_t imported = 0;
  std::string lastImported, failure;
  std::vector<core::ObjectId> forProxies;
  // Without an active composition the item stays in the project and gets no layer.
  const auto addToComp = [this](core::ObjectId item) {
    if (!time_.activeCompData()) return;
    const core::ObjectId layer = doc_.addLayer(navigation_.activeComp(), item, 0);
    if (layer != 0) selection_.setSelectedLayer(layer);
  };
  try {
    for (const std::string& path : paths) {
      const std::string name = fileNameOf(path);
      const std::string ext = importExtension(path);
      if (ext == "glb" || ext == "gltf") {
        // A model goes straight into the active composition as a layer, with no probe, so it needs
        // one to be open.
        if (!time_.activeCompData()) continue;
        const core::ObjectId layer = doc_.addModel(navigation_.activeComp(), name, path, 0);
        if (layer == 0) continue;
        selection_.setSelectedLayer(layer);
        ++imported;
        lastImported = name;
        continue;
      }
      // A path the project already has reuses its item instead of making a second one. The same
      // path twice in one call therefore gives one item, two layers and a count of 2.
      if (const core::ObjectId known = doc_.project.findFootageByPath(path); known != 0) {
        selection_.setSelectedItem(known);
        addToComp(known);
        ++imported;
        lastImported = name;
        continue;
      }
      std::string error;
      const std::optional<core::FootageData> footage = probeFootage(path, &error);
      if (!footage) {
        failure = name + ": " + error;
        continue;
      }
      const core::ObjectId item = doc_.importFootage(name, *footage);
      if (item == 0) continue;
      selection_.setSelectedItem(item);
      addToComp(item);
      ++imported;
      lastImported = name;
      // Either side over the limit is enough: 1920x1080 is left alone, while 3840x2160 and an
      // upright 1080x1920 are queued. Files already in the project never get this far.
      if (preferences_.autoProxies() && footage->video &&
          (footage->width > 1920 || footage->height > 1080))
        forProxies.push_back(item);
    }
  } catch (...) {
    // The group has to be closed on this way out too, or later edits would fall into it.
    doc_.endUndoGroup();
    throw;
  }
  doc_.endUndoGroup();

  if (imported == 0) {
    if (!failure.empty()) status_.setStatus("Cannot import " + failure);
    return;
  }
  requestMissingCheck(false);
  status_.setStatus(imported == 1 ? "Imported " + lastImported
                                  : "Imported " + std::to_string(imported) + " files");
  // Proxies start after the undo group has closed, so starting them is not part of the import's
  // undo step.
  ProxyManager* proxies = engines_.proxies();
  if (!proxies) return;
  for (core::ObjectId item : forProxies)
    if (proxies->canMakeProxy(item)) proxies->makeProxy(item);
}

void FootageFiles::showImportDialog() {
  dialogs_.showOpenFileDialog(
      1, true,
      {platform::FileFilter{"Videos, sound, images, SVG and 3D models",
                            "mp4;mov;m4v;mkv;webm;avi;mxf;mts;m2ts;mpg;wmv;wav;mp3;aac;m4a;flac;"
                            "ogg;aif;aiff;png;jpg;jpeg;bmp;tga;gif;psd;svg;glb;gltf"}});
}

void FootageFiles::dropItem(core::ObjectId item, gfx::Point point) {
  const core::Item* found = doc_.project.findItem(item);
  if (!found || !time_.activeCompData()) return;
  // A negative index means the point is not over the timeline. The viewer has no rows, so a drop
  // there takes index 0, the one importFiles uses.
  int index = status_.windowServices().timelineIndexAt(point);
  if (index < 0) {
    if (!status_.windowServices().isOverViewer(point)) {
      status_.setStatus("Drop it in the Timeline or the Viewer");
      return;
    }
    index = 0;
  }
  // Dropping A into B is refused when A already uses B, since each would then contain the other.
  if (found->comp() && doc_.project.compUsesComp(item, navigation_.activeComp())) {
    status_.setStatus("A composition can't go inside itself");
    return;
  }
  const core::ObjectId layer = doc_.addLayer(navigation_.activeComp(), item, index);
  if (layer == 0) return;
  selection_.setLayerSelection(layer, {layer});
}

// True means the drop was dealt with, even if the file was refused with a message; false means no
// property row was found at the point. The first row whose property still exists decides, and
// later ones are not tried.
bool FootageFiles::dropFileOnPathTarget(float x, float y, const std::string& path) {
  const std::filesystem::path p(path);
  // Unlike importExtension this keeps the dot and looks at the last path component alone.
  const std::string ext = lowerAscii(p.extension().string());
  for (const core::PropertyRef& ref : pathDrops_.at(x, y)) {
    if (!doc_.project.findProperty(ref)) continue;
    const bool hdri = ref.match == "light.hdri";
    bool accepted = false;
    if (hdri) {
      accepted = ext == ".exr" || ext == ".hdr";
    } else {
      // With an error code, a path that can't be examined counts as no folder instead of throwing.
      std::error_code ec;
      accepted = ext == ".zip" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" ||
                 std::filesystem::is_directory(p, ec);
    }
    if (!accepted) {
      status_.setStatus(hdri
                            ? "An HDRI is an .exr or .hdr file"
                            : "A material preset is a texture set: a zip, its folder or one of its "
                              "images");
      return true;
    }
    doc_.setValue(ref, core::Value{path}, time_.currentTime());
    status_.setStatus((hdri ? "HDRI: " : "Material preset: ") + fileNameOf(path));
    return true;
  }
  return false;
}

} // namespace tarn::app
