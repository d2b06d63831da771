/*
 * Tells regular files from everything else twice over: by path alone, and on an open descriptor,
 * whose answer still holds for the bytes then read from it.
 */
#include "media/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::media {

namespace {

bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

} // namespace

bool checkRegularFile(const std::string& path, std::string* error) {
  struct stat st {};
  // stat never opens the file, so it does not wait for a FIFO's writer.
  if (::stat(path.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode) || fail(error, kNotRegularFile);
}

bool readRegularFile(const std::string& path, std::size_t limit, std::string& bytes,
                     std::uintmax_t& fileSize, std::string* error) {
  bytes.clear();
  fileSize = 0;
  // O_NONBLOCK lets a FIFO open at once, so that fstat below can refuse it; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // Opening a socket by its path fails with ENXIO on Linux.
  if (fd < 0) return fail(error, errno == ENXIO ? kNotRegularFile : "can't fopen");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(error, "can't fopen");
  if (!S_ISREG(st.st_mode)) return fail(error, kNotRegularFile);
  fileSize = static_cast<std::uintmax_t>(st.st_size);
  // With a limit of 4, a 10-byte file gives 4 bytes here while fileSize stays 10.
  bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(fileSize, limit)));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, "can't fopen");
    if (n == 0) break; // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  // Cuts the zero-filled tail left by an early end of file.
  bytes.resize(got);
  return true;
}

} // namespace tarn::media
