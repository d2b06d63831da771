/*
 * Opens, resizes, empties and closes the disk cache as the settings demand, and computes the stamp
 * that decides which files still count. ensureDisk brings the cache in line with the switches, and
 * setDiskCache and clearDiskCache both go through it. settingsStamp mixes the build, OFX binaries,
 * font folders and the project's referenced files into one number that becomes part of each disk
 * key, so a change in them leaves older files unmatched.
 */
#include "preview/preview.h"

#include "core/base/log.h"
#include "core/scene/scene_hash.h"
#include "export/proxy_file.h"
#include "platform/folders.h"

#include <fontconfig/fontconfig.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace tarn::app {

// The build's version and configure time, generated beside the build.
const char* previewBuildVersion();
const char* previewBuildDate();

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kStampSeed = 0x14650fb0739d0383ull;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMinimumFree = 20 * kGiB;

// Bytes available to the user on the folder's volume; all ones when unknown.
std::uint64_t freeBytes(const std::string& folder) {
  struct statvfs s {};
  if (::statvfs(folder.c_str(), &s) != 0) return std::numeric_limits<std::uint64_t>::max();
  // The product is taken in 128 bits because block count times block size could pass 64 bits and
  // wrap to a small number, which trim would read as a full volume.
  const unsigned __int128 bytes = (unsigned __int128)s.f_bavail * s.f_frsize;
  return bytes > std::numeric_limits<std::uint64_t>::max()
             ? std::numeric_limits<std::uint64_t>::max()
             : static_cast<std::uint64_t>(bytes);
}

// The folders fontconfig finds fonts in, in its own order.
std::vector<std::string> fontFolders() {
  std::vector<std::string> folders;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return folders;
  if (FcStrList* list = FcConfigGetFontDirs(config)) {
    // The names belong to fontconfig, so they are copied before the list and the config are
    // released.
    while (FcChar8* dir = FcStrListNext(list))
      folders.emplace_back(reinterpret_cast<char*>(dir));
    FcStrListDone(list);
  }
  FcConfigDestroy(config);
  return folders;
}

std::uint64_t lastWriteOf(const std::string& folder) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(folder, ec);
  if (ec) return 0;
  return static_cast<std::uint64_t>(time.time_since_epoch().count());
}

} // namespace

std::uint64_t Preview::mix(std::uint64_t h, std::uint64_t v) {
  return (h ^ v) * kFnvPrime;
}

// The closing 0xFF, a byte that UTF-8 text does not contain, keeps neighbours apart: ab then c
// gives another input than a then bc.
std::uint64_t Preview::mixText(std::uint64_t h, const std::string& text) {
  for (unsigned char c : text)
    h = (h ^ c) * kFnvPrime;
  return (h ^ 0xFF) * kFnvPrime;
}

// The first setting that is not empty wins. appDataDir gets no slash added here, so it has to end
// with one.
std::string Preview::diskCacheFolder(const char* cacheDir, const char* localAppData,
                                     const std::string& appDataDir) {
  if (cacheDir && *cacheDir) return cacheDir;
  if (localAppData && *localAppData)
    return std::string(localAppData) + "/Tarn Works/Tarn Orrery Lite/" + "DiskCache";
  return appDataDir + "DiskCache";
}

void Preview::ensureDisk() {
  if (!(diskCacheOn && cacheMode)) {
    // Closing joins the worker, so this waits for the file in hand.
    diskCache_.reset();
    return;
  }
  if (diskCache_ || diskFailed_) return;
  const std::string folder = diskCacheFolder(std::getenv("TARN_DISK_CACHE_DIR"),
                                             std::getenv("LOCALAPPDATA"), platform::appDataDir());
  const std::uint64_t budget = std::uint64_t(std::max(1, diskCacheGB)) * kGiB;
  // A cache that cannot open (its folder cannot be listed, its worker cannot
  // start) leaves the preview without one until the settings change; the
  // per-frame tick must go on.
  try {
    FreeSpaceFn space = [folder] { return freeBytes(folder); };
    diskCache_ = services_.openDisk
                     ? services_.openDisk(folder, budget, kMinimumFree, std::move(space))
                     : std::make_unique<render::DiskFrameCache>(folder, budget, kMinimumFree,
                                                                std::move(space));
    if (!diskCache_) throw std::runtime_error("no cache was made");
  } catch (const std::exception& e) {
    diskFailed_ = true;
    core::logLine("disk cache", std::string("could not open ") + folder + ": " + e.what() +
                                    "; frames are kept in memory only");
    return;
  }
  core::logLine("disk cache", std::to_string(diskCache_->frameCount()) + " frames, " +
                                  std::to_string(diskCache_->totalBytes() >> 20) + " MB in " +
                                  folder);
}

void Preview::setDiskCache(bool on, std::int32_t gigabytes) {
  diskCacheOn = on;
  // Zero and negative sizes become 1 GB. An open cache gets its new budget below because
  // ensureDisk returns early for it, and clearing diskFailed_ lets ensureDisk try again after a
  // failure.
  diskCacheGB = gigabytes < 2 ? 1 : gigabytes;
  diskFailed_ = false;
  if (diskCache_ && on) diskCache_->setBudget(std::uint64_t(diskCacheGB) * kGiB);
  ensureDisk();
}

void Preview::clearDiskCache() {
  // Opens the cache if needed, so that files of earlier runs are deleted even when this run has
  // not used them.
  ensureDisk();
  if (diskCache_) diskCache_->clear();
  diskRanges_.clear();
}

std::uint64_t Preview::settingsStamp() {
  if (baseStamp_ == 0) {
    std::uint64_t b = mix(kStampSeed, 1);
    // Frames drawn by another build of the program are never taken from disk.
    b = mixText(mixText(b, previewBuildVersion()), previewBuildDate());
    std::vector<std::string> paths;
    if (services_.ofxBinaries) paths = services_.ofxBinaries();
    paths.push_back(platform::appDataDir() + "ofx_settings.json");
    // Sorted so that the order in which the binaries are listed does not change the stamp.
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths)
      b = mixText(mixText(b, p), media::sourceStamp(p));
    for (const std::string& folder : fontFolders())
      b = mix(b, lastWriteOf(folder));
    // Zero means not computed yet, so the lowest bit is set: 8 becomes 9, and the mixing above
    // runs once.
    baseStamp_ = b | 1;
  }
  const double t = now();
  // An edit renews the stamp on the next call; a referenced file changed outside the program is
  // noticed once more than 5 seconds have passed. In between, the files are not asked again.
  if (host_.documentRevision() != stampRevision_ || t - stampTime_ > 5.0) {
    stampRevision_ = host_.documentRevision();
    stampTime_ = t;
    std::uint64_t b = baseStamp_;
    for (const std::string& path : core::referencedFiles(project_))
      b = mixText(mixText(b, path), media::sourceStamp(path));
    stamp_ = b;
  }
  return stamp_;
}

} // namespace tarn::app
