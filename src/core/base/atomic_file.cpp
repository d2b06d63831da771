#include "core/base/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kSuffixDigits = 8;

int openExclusive(const fs::path& path, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool syncFile(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The rename itself lives in the folder: without this a crash soon after
// could bring back the old file. Best effort, as the file is in place by now.
void syncFolderOf(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncFile(fd);
  ::close(fd);
}

// An open temporary file beside the target, or fd < 0 with the reason.
struct Temporary {
  fs::path path;
  int fd = -1;
  std::error_code error;
};

std::error_code lastError() {
  return std::error_code(errno, std::generic_category());
}

Temporary openTemporaryBeside(const fs::path& target, bool ownerOnly = false) {
  Temporary t;
  // The name is unpredictable and created exclusively, so a planted file or
  // link cannot redirect the write.
  std::random_device rd;
  // A file replaced keeps its permissions: a private file must not become
  // readable by others. Its copy is private until it has them.
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  for (int attempt = 0; attempt < 16 && t.fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(rd()));
    t.path = target;
    t.path += suffix;
    t.fd = openExclusive(t.path, replacing || ownerOnly ? 0600 : 0666);
    if (t.fd < 0 && errno != EEXIST) break;
  }
  if (t.fd < 0) {
    t.error = lastError();
    return t;
  }
  if (replacing && ::fchmod(t.fd, old.st_mode & (ownerOnly ? 0600 : 0777)) != 0) {
    t.error = lastError();
    ::close(t.fd);
    removeQuietly(t.path);
    t.fd = -1;
  }
  return t;
}

bool renameOver(const fs::path& from, const fs::path& target, std::error_code& ec) {
  fs::rename(from, target, ec);
  if (ec) {
    removeQuietly(from);
    return false;
  }
  syncFolderOf(target);
  return true;
}

// Puts the finished temporary file at the target without ever replacing what
// is there: a hard link fails when the target exists.
WriteOutcome linkInPlace(const fs::path& from, const fs::path& target, std::error_code& ec) {
  WriteOutcome outcome = WriteOutcome::Written;
  if (::link(from.c_str(), target.c_str()) != 0) {
    const int why = errno;
    std::error_code ignored;
    if (why == EEXIST || fs::symlink_status(target, ignored).type() != fs::file_type::not_found) {
      outcome = WriteOutcome::Exists;
    } else if (why == EPERM || why == EXDEV || why == EMLINK || why == ENOTSUP) {
      // A file system without hard links: the target was just seen absent.
      fs::rename(from, target, ec);
      if (ec) outcome = WriteOutcome::Failed;
    } else {
      ec = std::error_code(why, std::generic_category());
      outcome = WriteOutcome::Failed;
    }
  }
  removeQuietly(from);
  if (outcome == WriteOutcome::Written) syncFolderOf(target);
  return outcome;
}

WriteOutcome writeWith(const fs::path& target, const std::function<void(const ByteSink&)>& produce,
                       const WriteOptions& options, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return WriteOutcome::Failed;
  };
  Temporary temp = openTemporaryBeside(target, options.ownerOnly);
  if (temp.fd < 0)
    return fail("cannot write " + temp.path.generic_string() + ": " + temp.error.message());
  const int fd = temp.fd;
  bool ok = true;
  int savedErrno = 0;
  try {
    // After a failed write the rest is not written; the failure is reported below.
    produce([&](std::string_view piece) {
      if (ok && !writeAllTo(fd, piece)) {
        ok = false;
        savedErrno = errno;
      }
    });
  } catch (...) {
    ::close(fd);
    removeQuietly(temp.path);
    throw;
  }
  if (ok && !syncFile(fd)) {
    ok = false;
    savedErrno = errno;
  }
  // Not retried on EINTR: the descriptor is released either way on Linux.
  if (::close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    removeQuietly(temp.path);
    return fail("write failed: " + temp.path.generic_string() + ": " + std::strerror(savedErrno));
  }
  std::error_code ec;
  if (!options.replace) {
    const WriteOutcome outcome = linkInPlace(temp.path, target, ec);
    if (outcome == WriteOutcome::Failed)
      return fail("cannot write " + target.generic_string() + ": " + ec.message());
    if (outcome == WriteOutcome::Exists && error)
      *error = target.generic_string() + " already exists";
    return outcome;
  }
  if (!renameOver(temp.path, target, ec))
    return fail("cannot replace " + target.generic_string() + ": " + ec.message());
  return WriteOutcome::Written;
}

} // namespace

bool writeFileAtomically(const fs::path& target, std::string_view bytes, std::string* error) {
  return writeFileAtomically(
      target, [bytes](const ByteSink& sink) { sink(bytes); }, error);
}

bool writeFileAtomically(const fs::path& target,
                         const std::function<void(const ByteSink&)>& produce, std::string* error) {
  return writeWith(target, produce, WriteOptions{}, error) == WriteOutcome::Written;
}

WriteOutcome writeFileAtomically(const fs::path& target, std::string_view bytes,
                                 const WriteOptions& options, std::string* error) {
  return writeWith(
      target, [bytes](const ByteSink& sink) { sink(bytes); }, options, error);
}

WriteOutcome writeFileAtomically(const fs::path& target,
                                 const std::function<void(const ByteSink&)>& produce,
                                 const WriteOptions& options, std::string* error) {
  return writeWith(target, produce, options, error);
}

fs::path createTemporaryBeside(const fs::path& target, std::error_code& error) {
  Temporary temp = openTemporaryBeside(target);
  error = temp.error;
  if (temp.fd < 0) return {};
  ::close(temp.fd);
  return temp.path;
}

bool moveIntoPlace(const fs::path& finished, const fs::path& target, std::error_code& error) {
  // Its writer has closed it; what it wrote reaches the disk before the name does.
  const int fd = ::open(finished.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool synced = fd >= 0 && syncFile(fd);
  error = synced ? std::error_code() : lastError();
  if (fd >= 0) ::close(fd);
  if (!synced) {
    removeQuietly(finished);
    return false;
  }
  return renameOver(finished, target, error);
}

bool isTemporaryName(std::string_view name) {
  const std::size_t at = name.rfind(kTemporaryMark);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view digits = name.substr(at + kTemporaryMark.size());
  if (digits.size() != kSuffixDigits) return false;
  for (const char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool writeAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace tarn::core
