/*
 * Reads a regular file whole into memory through POSIX calls, all or nothing, and cuts the
 * lower-cased extension from a path.
 */
#include "q3d/file_bytes.h"

#include <cctype>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::q3d {

std::vector<std::uint8_t> readFileBytes(const std::string& utf8Path) {
  std::vector<std::uint8_t> bytes;
  // Not blocking: a FIFO's open would wait for a writer that never comes.
  const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return bytes;
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the very file that is read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      st.st_size <= std::numeric_limits<std::int32_t>::max()) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ::ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      // A signal may interrupt a read before any data arrives; zero means the file ended early,
      // and the partial bytes are dropped below.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    if (done != bytes.size()) bytes.clear();
  }
  ::close(fd);
  return bytes;
}

std::string lowerExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

} // namespace tarn::q3d
