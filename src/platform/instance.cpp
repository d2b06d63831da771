/*
 * Passes file paths from a newly started process to the one already running. The sender connects,
 * writes its lines, closes its writing side and waits for the server to hang up. On the other side
 * one thread accepts clients in turn, reads each to its end and appends the complete lines to a
 * list under a mutex, from which the owner takes them. A wake pipe, polled beside the sockets,
 * ends that thread. When setting up fails, the object exists all the same, without a thread.
 */
#include "platform/instance.h"

#include "platform/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarn::platform {

namespace {

bool addressOf(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The closing zero must fit too: with the 108 bytes Linux gives sun_path, a path of 107 passes
  // and one of 108 is refused.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Only a process of the same user may talk on the channel.
bool sameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Connected socket, or -1 with errno from connect.
int connectTo(const std::string& path) {
  sockaddr_un address;
  if (!addressOf(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close() may change errno, which start() reads to tell a refused connection from other
    // failures.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

} // namespace

std::vector<std::string> splitInstanceMessage(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n\nb\nc" yields "a" and "b": the empty line is skipped, and "c" has no line feed to
  // complete it.
  for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1)
    if (end > start) lines.emplace_back(bytes.substr(start, end - start));
  return lines;
}

std::string InstancePipe::socketPath(const std::string& stem) {
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    folder = std::string(runtime) + "/";
  else
    folder = appDataDir();
  if (folder.empty() || stem.empty()) return {};
  const std::string path = folder + stem + ".sock";
  sockaddr_un address;
  return addressOf(path, address) ? path : std::string();
}

bool InstancePipe::send(const std::string& stem, const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  const int fd = connectTo(socketPath(stem));
  if (fd < 0) return false;
  if (!sameUser(fd)) {
    ::close(fd);
    return false;
  }
  std::string message;
  for (const auto& path : paths)
    message.append(path).append("\n");
  std::size_t sent = 0;
  while (sent < message.size()) {
    // The socket may take only part of the message, hence the loop. MSG_NOSIGNAL makes a server
    // that has gone away an error here instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += std::size_t(n);
  }
  const bool whole = sent == message.size();
  if (whole) {
    // Wait (a while) until the server has read the message and closed.
    ::shutdown(fd, SHUT_WR);
    pollfd wait{fd, POLLIN, 0};
    char byte;
    // The server sends nothing, so a read of 0 means it has closed. The wait is at most 20 polls
    // of 100 ms, about 2 s, and running out of it doesn't change the result.
    for (int tries = 0; tries < 20 && ::poll(&wait, 1, 100) >= 0; ++tries)
      if ((wait.revents & (POLLIN | POLLHUP)) && ::read(fd, &byte, 1) <= 0) break;
  }
  ::close(fd);
  return whole;
}

std::unique_ptr<InstancePipe> InstancePipe::start(const std::string& stem) {
  std::unique_ptr<InstancePipe> pipe(new InstancePipe);
  pipe->path_ = socketPath(stem);
  sockaddr_un address;
  if (!addressOf(pipe->path_, address)) return pipe;
  if (const int live = connectTo(pipe->path_); live >= 0) {
    ::close(live); // another instance serves the name
    return pipe;
  } else if (errno == ECONNREFUSED) {
    // Nobody listens: a socket left by an instance that ended without stopping.
    ::unlink(pipe->path_.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return pipe;
  // The mask leaves the new socket file at 0600 from the moment bind() makes it. It applies to the
  // whole process, so it is put back at once.
  const mode_t before = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(before);
  struct stat info {};
  if (!bound || ::chmod(pipe->path_.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
      ::stat(pipe->path_.c_str(), &info) != 0 || ::pipe2(pipe->wake_, O_CLOEXEC) != 0) {
    // Without a successful bind the file at this path isn't ours to remove.
    if (bound) ::unlink(pipe->path_.c_str());
    ::close(fd);
    return pipe;
  }
  pipe->listen_ = fd;
  pipe->inode_ = info.st_ino;
  // Started last, because serve() reads the descriptors without a lock. The raw pointer holds
  // since the destructor joins the thread.
  pipe->thread_ = std::thread([raw = pipe.get()] { raw->serve(); });
  return pipe;
}

InstancePipe::~InstancePipe() {
  stop();
}

std::vector<std::string> InstancePipe::takeReceived() {
  std::vector<std::string> taken;
  std::lock_guard lock(mutex_);
  taken.swap(received_);
  return taken;
}

void InstancePipe::stop() {
  stop_ = true;
  // The byte is never read, so the pipe stays readable: it ends the poll in readClient() and then
  // the one in serve().
  if (wake_[1] >= 0) {
    const char byte = 1;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // The thread must have ended before the descriptors it polls are closed below.
  if (thread_.joinable()) thread_.join();
  if (listen_ >= 0) {
    ::close(listen_);
    listen_ = -1;
    // Removed only while it is still ours.
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
  }
  for (int& fd : wake_)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

void InstancePipe::serve() {
  while (!stop_) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents || stop_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (sameUser(client)) readClient(client);
    ::close(client);
  }
}

void InstancePipe::readClient(int client) {
  std::string message;
  char chunk[4096];
  while (message.size() < kInstanceMessageLimit && !stop_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A client that goes quiet for 5 s has said all it will.
    const int ready = ::poll(fds, 2, 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents) break;
    // Never reads past the limit. A path cut there has no line feed and is dropped by the split,
    // while the complete ones before it are kept.
    const std::size_t room = std::min(sizeof chunk, kInstanceMessageLimit - message.size());
    const ssize_t n = ::read(client, chunk, room);
    if (n < 0 && errno == EINTR) continue;
    // 0 comes once the sender has shut down its writing side, so a finished message needn't wait
    // out the 5 s.
    if (n <= 0) break;
    message.append(chunk, std::size_t(n));
  }
  auto lines = splitInstanceMessage(message);
  // Locked only after reading, so a slow client doesn't hold up takeReceived().
  std::lock_guard lock(mutex_);
  for (auto& line : lines)
    received_.push_back(std::move(line));
}

} // namespace tarn::platform
