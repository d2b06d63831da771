/*
 * Opens a path without waiting and reads it only when the descriptor proves to be a regular file;
 * other outcomes come back as a status in FileRead. One entry point opens a whole path at once and
 * follows links. The other walks a relative path folder by folder, opening each step from the
 * descriptor of the one before. Both finish in the same reader, and both must look at errno right
 * after a failed open.
 */
#include "app/extensions/folder_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::app {
namespace {

// Not blocking: a pipe opens at once, and is refused once it is seen.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

private:
  void close() {
    // fd_ keeps the closed number, so a caller must overwrite it or be ending the object's life,
    // as both callers here do.
    if (fd_ >= 0) ::close(fd_);
  }
  int fd_;
};

Descriptor openAt(int folder, const char* name, int flags) {
  for (;;) {
    const int fd = ::openat(folder, name, flags);
    // A signal that interrupts the open only repeats it; other failures come back as an invalid
    // descriptor with errno still set.
    if (fd >= 0 || errno != EINTR) return Descriptor(fd);
  }
}

FileRead withStatus(FileRead::Status status, std::string kind = {}) {
  FileRead out;
  out.status = status;
  out.kind = std::move(kind);
  return out;
}

std::string kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

// Why an open failed, as far as the reader's caller cares. A socket cannot
// be opened at all (ENXIO).
FileRead openFailure(int error) {
  if (error == ENOENT || error == ENOTDIR) return withStatus(FileRead::Missing);
  // With O_NOFOLLOW a link as the last step fails this way; where links are followed, it means too
  // many of them.
  if (error == ELOOP) return withStatus(FileRead::ThroughLink);
  if (error == ENXIO) return withStatus(FileRead::Special, "a socket");
  return withStatus(FileRead::Unreadable);
}

// What is behind an open descriptor: a regular file is read whole, anything
// else is only named.
FileRead readOpened(const Descriptor& fd) {
  struct stat info {};
  // Asked of the descriptor, not of the path, so the kind that is checked belongs to the very file
  // read below.
  if (::fstat(fd.get(), &info) != 0) return withStatus(FileRead::Unreadable);
  if (S_ISDIR(info.st_mode)) return withStatus(FileRead::Folder);
  if (!S_ISREG(info.st_mode)) return withStatus(FileRead::Special, kindOf(info.st_mode));
  FileRead out;
  out.status = FileRead::Read;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A failure part-way drops the bytes gathered so far: the caller gets the whole file or none
    // of it.
    if (n < 0) return withStatus(FileRead::Unreadable);
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Empty steps vanish: "lib//a.js" and "lib/a.js/" both give "lib" and "a.js". "." and ".." get no
// special treatment, hence the demand for a normal path.
std::vector<std::string> stepsOf(std::string_view relative) {
  std::vector<std::string> steps;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view step = relative.substr(0, slash);
    if (!step.empty()) steps.emplace_back(step);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return steps;
}

} // namespace

FileRead readRegularFile(const std::string& path) {
  const Descriptor fd = openAt(AT_FDCWD, std::filesystem::u8path(path).c_str(), kReadFlags);
  if (!fd.valid()) return openFailure(errno);
  return readOpened(fd);
}

FileRead readFolderFile(const std::string& folder, const std::string& relative,
                        const std::function<void(std::size_t step)>& afterStep) {
  const std::vector<std::string> steps = stepsOf(relative);
  if (steps.empty()) return withStatus(FileRead::Missing);
  Descriptor at =
      openAt(AT_FDCWD, std::filesystem::u8path(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!at.valid()) return withStatus(FileRead::Missing);
  if (afterStep) afterStep(0);
  // Stops before the last step, which is the file: for "lib/ui/a.js" it opens "lib" and "ui",
  // calling afterStep with 1 and 2.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    Descriptor next =
        openAt(at.get(), steps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!next.valid()) {
      // A link and a file both fail as "not a folder"; only the message
      // differs.
      struct stat info {};
      const bool link = ::fstatat(at.get(), steps[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(info.st_mode);
      return withStatus(link ? FileRead::ThroughLink : FileRead::Missing);
    }
    at = std::move(next);
    if (afterStep) afterStep(i + 1);
  }
  const Descriptor file = openAt(at.get(), steps.back().c_str(), kReadFlags | O_NOFOLLOW);
  if (!file.valid()) return openFailure(errno);
  return readOpened(file);
}

} // namespace tarn::app
