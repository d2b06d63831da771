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

int openExclusive(const fs::path& path, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool syncFile(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

} // namespace

bool writeFileAtomically(const fs::path& target, std::string_view bytes, std::string* error) {
  return writeFileAtomically(
      target, [bytes](const ByteSink& sink) { sink(bytes); }, error);
}

bool writeFileAtomically(const fs::path& target,
                         const std::function<void(const ByteSink&)>& produce, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  // The name is unpredictable and created exclusively, so a planted file or
  // link cannot redirect the write.
  std::random_device rd;
  // A file replaced keeps its permissions: a private file must not become
  // readable by others. Its copy is private until it has them.
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(rd()));
    temp = target;
    temp += suffix;
    fd = openExclusive(temp, replacing ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("cannot write " + temp.generic_string() + ": " + std::strerror(errno));
  if (replacing && ::fchmod(fd, old.st_mode & 0777) != 0) {
    const int why = errno;
    ::close(fd);
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("cannot write " + temp.generic_string() + ": " + std::strerror(why));
  }
  bool ok = true;
  int savedErrno = 0;
  try {
    // After a failed write the rest is not written; the failure is reported below.
    produce([&](std::string_view piece) {
      if (ok && !writeAll(fd, piece)) {
        ok = false;
        savedErrno = errno;
      }
    });
  } catch (...) {
    ::close(fd);
    std::error_code ignored;
    fs::remove(temp, ignored);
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
  std::error_code ec;
  if (!ok) {
    fs::remove(temp, ec);
    return fail("write failed: " + temp.generic_string() + ": " + std::strerror(savedErrno));
  }
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("cannot replace " + target.generic_string() + ": " + ec.message());
  }
  return true;
}

} // namespace tarn::core
