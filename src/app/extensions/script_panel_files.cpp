// The extension's own files, its pictures and its storage file.
#include "app/extensions/script_panel.h"

#include "app/extensions/folder_file.h"
#include "app/extensions/storage_file.h"
#include "core/base/own_files.h"
#include "media/image.h"
#include "platform/folders.h"
#include "script/api.h"
#include "script/file_access.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

bool isSvgSource(const std::string& source) {
  if (source.size() <= 4) return false;
  std::string end = source.substr(source.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".svg";
}

gfx::ImageRef makePicture(const media::VideoFrame& picture) {
  if (picture.width <= 0 || picture.height <= 0 || picture.pixels8.empty()) return nullptr;
  gfx::ImageInfo info;
  info.width = picture.width;
  info.height = picture.height;
  info.format = gfx::PixelFormat::RGBA8;
  info.alpha = gfx::AlphaType::Unpremul;
  info.transfer = gfx::Transfer::AsStored;
  if (!gfx::validImageInfo(info) || picture.pixels8.size() != info.byteSize()) return nullptr;
  return gfx::Image::wrap(gfx::Pixels::copyOf(info, picture.pixels8.data()));
}

} // namespace

void ScriptPanel::adoptEarlierStorage(const std::string& path) const {
  // A file from before storage was kept per publisher says nothing of who
  // wrote it: the first package of the id to open its storage takes it, and
  // from then on it is that publisher's alone. Never over a file the
  // publisher has already.
  const fs::path earlier =
      fs::u8path(path).parent_path() / fs::u8path(earlierStorageFileName(manifest_.id));
  struct stat info {};
  if (::lstat(earlier.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (::renameat2(AT_FDCWD, earlier.c_str(), AT_FDCWD, fs::u8path(path).c_str(),
                  RENAME_NOREPLACE) == 0) {
    logLine("storage file " + earlier.generic_string() + " is now " + path);
    // An older version may have left it readable by others.
    const int fd = ::open(fs::u8path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::fchmod(fd, info.st_mode & 0600);
      ::close(fd);
    }
  } else if (errno != EEXIST) {
    logLine("storage file " + earlier.generic_string() + " couldn't be taken over: " +
            std::error_code(errno, std::generic_category()).message());
  }
}

std::string ScriptPanel::readExtensionFile(const std::string& path) const {
  // Backslashes separate too, so a path written on another system finds
  // its entry.
  std::string given = path;
  std::replace(given.begin(), given.end(), '\\', '/');
  const fs::path normal = fs::path(given).lexically_normal();
  std::string text = normal.generic_string();
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  if (text.empty() || text == "." || text.rfind("..", 0) == 0 || normal.has_root_path() ||
      (given.size() >= 2 && given[1] == ':'))
    throw std::runtime_error("tarn.extension.read takes a path inside the extension: " + path);
  if (!manifest_.packagePath.empty()) {
    const auto found = files_.find(text);
    if (found == files_.end()) throw std::runtime_error("no " + path + " in the extension");
    return found->second;
  }
  // Opened step by step from the folder, following no link and waiting on
  // nothing: a link or a pipe is refused at once, and a folder swapped for a
  // link while the path is walked is never read through.
  const FileRead file = readFolderFile(manifest_.folder, text);
  switch (file.status) {
  case FileRead::Read:
    return file.bytes;
  case FileRead::Missing:
    throw std::runtime_error("no " + path + " in the extension");
  case FileRead::ThroughLink:
    throw std::runtime_error(
        "tarn.extension.read takes a path inside the extension, without links: " + path);
  case FileRead::Special:
    throw std::runtime_error("tarn.extension.read reads files only: " + path + " is " + file.kind);
  case FileRead::Folder:
  case FileRead::Unreadable:
    break; // a folder, or a file that cannot be opened, reads as empty
  }
  return {};
}

gfx::ImageRef ScriptPanel::loadImage(const std::string& source, std::string* message) {
  if (const auto found = images_.find(source); found != images_.end()) {
    if (!found->second && message) *message = imageErrors_[source];
    return found->second;
  }
  const bool svg = isSvgSource(source);
  std::string error;
  media::VideoFrame pixels;
  bool decoded = false;
  if (fs::u8path(source).is_absolute()) {
    if (!script::detail::fileAllowed(*api_, source)) {
      error = "the extension may not read " + source +
              " (the \"files\" permission, or a file the user picked)";
    } else {
      std::string why;
      decoded = media::loadImage(script::canonicalFile(source).string(), pixels, &why);
      if (!decoded) error = source + ": " + (why.empty() ? "cannot decode image" : why);
    }
  } else {
    try {
      const std::string bytes = readExtensionFile(source);
      std::string why;
      decoded = media::decodeImage(bytes, svg, pixels, &why);
      if (!decoded) error = source + ": " + (why.empty() ? "cannot decode image" : why);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  gfx::ImageRef picture = decoded ? makePicture(pixels) : nullptr;
  if (decoded && !picture) error = source + ": couldn't be made into a picture";
  if (!picture) logLine("image " + error);
  images_[source] = picture;
  imageErrors_[source] = picture ? std::string() : error;
  if (message) *message = imageErrors_[source];
  return picture;
}

std::string ScriptPanel::storagePath() const {
  return platform::appDataDir() + "extensions/" + storageFileName(manifest_.id, publisherKey_);
}

json& ScriptPanel::storage() {
  if (storageData_) return *storageData_;
  storageData_ = std::make_unique<json>(json::object());
  const std::string path = storagePath();
  adoptEarlierStorage(path);
  // A damaged file reads as absent, and the next "storage.set" replaces it.
  core::OwnFile file = core::readOwnFile(fs::u8path(path), kMaxStorageBytes);
  if (file.state == core::OwnFile::Damaged) {
    logLine("storage file " + path + " " + file.problem + "; it is read as empty");
  } else if (file.state == core::OwnFile::Read) {
    if (std::optional<json> parsed = storageFromText(file.text))
      storageData_->swap(*parsed);
    else
      logLine("storage file " + path +
              " is damaged (not JSON, or nested too deeply); it is read as empty");
  }
  return *storageData_;
}

} // namespace tarn::app
