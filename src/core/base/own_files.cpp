/*
 * Creates, narrows, writes and reads files and folders meant for one user. Writing makes the
 * missing parent folders first and then replaces the file atomically, while appending works on the
 * open file directly. Both readers answer with an OwnFile state instead of an error code, and the
 * JSON reader adds a nesting check on top of the plain one.
 */
#include "core/base/own_files.h"

#include "core/base/atomic_file.h"
#include "core/base/json_depth.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tarn::core {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
  return std::error_code(errno, std::generic_category());
}

int openRetried(const fs::path& path, int flags, mode_t mode = 0) {
  for (;;) {
    // A signal can interrupt open before it has done anything, so EINTR means try again; other
    // errors go to the caller with errno intact.
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

OwnFile damaged(std::string problem) {
  OwnFile file;
  file.state = OwnFile::Damaged;
  file.problem = std::move(problem);
  return file;
}

} // namespace

bool createPrivateFolders(const fs::path& folder, std::error_code& error) {
  error.clear();
  // A trailing separator leaves an empty file name: "a/b/" becomes "a/b", so the same folder is
  // not listed twice below.
  fs::path at = folder.has_filename() ? folder : folder.parent_path();
  std::vector<fs::path> missing;
  while (!at.empty()) {
    std::error_code ignored;
    if (fs::exists(at, ignored)) break;
    missing.push_back(at);
    const fs::path up = at.parent_path();
    if (up == at) break;
    at = up;
  }
  // The list was gathered from the deepest folder upwards, so it is walked backwards: for "a/b/c"
  // with only "a" present it holds c, b, and b must be made first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another thread or process may have made the folder since the
    // check above.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      error = lastError();
      return false;
    }
  }
  // Catches a plain file standing at the path, which both the exists check and EEXIST let through.
  // An empty path counts as success.
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}

bool narrowToOwner(const fs::path& folder) {
  // Without its trailing separator, so a link to a folder is seen as a link.
  const fs::path path = folder.has_filename() ? folder : folder.parent_path();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return false;
  // Modes 0755 and 0500 both become 0700; a folder already at 0700 is not touched.
  return (info.st_mode & 0777) == 0700 || ::chmod(path.c_str(), 0700) == 0;
}

bool writePrivateFile(const fs::path& file, std::string_view bytes, std::string* error) {
  std::error_code folderError;
  if (file.has_parent_path() && !createPrivateFolders(file.parent_path(), folderError)) {
    if (error)
      *error = "cannot make " + file.parent_path().generic_string() + ": " + folderError.message();
    return false;
  }
  WriteOptions options;
  options.ownerOnly = true;
  return writeFileAtomically(file, bytes, options, error) == WriteOutcome::Written;
}

bool appendPrivateFile(const fs::path& file, std::string_view bytes, bool restart) {
  const int flags =
      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (restart ? O_TRUNC : 0);
  const int fd = openRetried(file, flags, 0600);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // A file an earlier version left readable by others is narrowed as it grows.
  if (ok && (info.st_mode & 0077) != 0) ok = ::fchmod(fd, info.st_mode & 0600) == 0;
  ok = ok && writeAllTo(fd, bytes);
  // close stands first so that the descriptor is released even when an earlier step failed.
  return ::close(fd) == 0 && ok;
}

OwnFile readOwnFile(const fs::path& file, std::size_t maxBytes) {
  // Not blocking: a pipe put in the file's place must not hold the reader.
  const int fd = openRetried(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return damaged("cannot be read (" + lastError().message() + ")");
  }
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file examined is the one that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return damaged("is not a file");
  }
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    ::close(fd);
    return damaged("is larger than " + std::to_string(maxBytes) + " bytes");
  }
  OwnFile out;
  out.state = OwnFile::Read;
  out.text.reserve(static_cast<std::size_t>(info.st_size));
  // The file may grow while it is read: never past the bound.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      const std::error_code why = lastError();
      ::close(fd);
      return damaged("cannot be read (" + why.message() + ")");
    }
    if (n == 0) break;
    if (out.text.size() + static_cast<std::size_t>(n) > maxBytes) {
      ::close(fd);
      return damaged("is larger than " + std::to_string(maxBytes) + " bytes");
    }
    out.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

OwnFile readOwnJsonFile(const fs::path& file, std::size_t maxBytes) {
  OwnFile out = readOwnFile(file, maxBytes);
  if (out.state == OwnFile::Read && !jsonNestingWithin(out.text))
    return damaged("nests deeper than " + std::to_string(kMaxOwnJsonDepth) + " levels");
  return out;
}

} // namespace tarn::core
