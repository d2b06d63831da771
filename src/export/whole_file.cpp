#include "export/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tarn::render {
namespace {

namespace fs = std::filesystem;

// The permissions a plainly created file would get now (mkstemp makes
// 0600). The mask is read, not set and put back: setting it for a moment
// would give a file another thread creates then the wrong permissions.
mode_t plainFileMode() {
  // Without the mask to read, the file stays the owner's alone.
  mode_t mask = 077;
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        break;
      }
    std::fclose(status);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

} // namespace

std::string makeTemporaryBeside(const std::string& target, std::string* error) {
  std::string pattern = target + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    if (error) *error = "cannot create " + target + ": " + std::strerror(errno);
    return {};
  }
  ::fchmod(fd, plainFileMode());
  ::close(fd);
  return std::string(name.data());
}

bool moveIntoPlace(const std::string& temporary, const std::string& target, std::string* error) {
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (!ec) return true;
  removeQuietly(temporary);
  if (error) *error = "cannot move the finished file to " + target + ": " + ec.message();
  return false;
}

std::unique_ptr<WholeFileVideo> WholeFileVideo::create(const std::string& path,
                                                       const media::VideoWriterSettings& settings,
                                                       std::string* error) {
  std::unique_ptr<WholeFileVideo> file(new WholeFileVideo);
  file->target_ = path;
  file->temporary_ = makeTemporaryBeside(path, error);
  if (file->temporary_.empty()) return nullptr;
  file->writer_ = media::createVideoWriter(file->temporary_, settings, error);
  if (!file->writer_) {
    removeQuietly(file->temporary_);
    return nullptr;
  }
  return file;
}

WholeFileVideo::~WholeFileVideo() {
  if (writer_) finish(nullptr);
}

bool WholeFileVideo::finish(std::string* error) {
  if (done_) return true;
  done_ = true;
  std::string why;
  const bool finished = writer_->finish(&why);
  writer_.reset(); // the file is closed before it moves
  if (!finished) {
    removeQuietly(temporary_);
    if (error) *error = why;
    return false;
  }
  return moveIntoPlace(temporary_, target_, error);
}

std::unique_ptr<WholeFileSound> WholeFileSound::create(const std::string& path, bool mp3,
                                                       std::string* error) {
  std::unique_ptr<WholeFileSound> file(new WholeFileSound);
  file->target_ = path;
  file->temporary_ = makeTemporaryBeside(path, error);
  if (file->temporary_.empty()) return nullptr;
  file->writer_ = media::createAudioWriter(file->temporary_, mp3, error);
  if (!file->writer_) {
    removeQuietly(file->temporary_);
    return nullptr;
  }
  return file;
}

WholeFileSound::~WholeFileSound() {
  if (writer_) finish(nullptr);
}

bool WholeFileSound::finish(std::string* error) {
  if (done_) return true;
  done_ = true;
  std::string why;
  const bool finished = writer_->finish(&why);
  writer_.reset();
  if (!finished) {
    removeQuietly(temporary_);
    if (error) *error = why;
    return false;
  }
  return moveIntoPlace(temporary_, target_, error);
}

} // namespace tarn::render
