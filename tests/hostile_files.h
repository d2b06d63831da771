#pragma once
// Paths that name something other than a regular file, made at test time in
// a folder of the test's own: a FIFO without a writer (opening it for reading
// waits forever), a Unix socket, a folder, and a link to /dev/zero (a file
// without end). Each gets the name "<kind>.<extension>", so code that goes by
// the extension takes it for a file of that kind.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarn::testing {

struct HostileFile {
  std::string kind; // "fifo", "socket", "folder" or "zero"
  std::string path;
};

inline std::vector<HostileFile> makeHostileFiles(const std::filesystem::path& folder,
                                                 const std::string& extension) {
  auto named = [&](const std::string& kind) {
    return (folder / (kind + "." + extension)).string();
  };
  std::vector<HostileFile> files;
  const std::string fifo = named("fifo");
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo);
  files.push_back({"fifo", fifo});

  const std::string socketPath = named("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long: " + socketPath);
  socketPath.copy(address.sun_path, socketPath.size());
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&address),
                                      sizeof address) == 0; // the file stays after close
  if (s >= 0) ::close(s);
  if (!bound) throw std::runtime_error("bind " + socketPath);
  files.push_back({"socket", socketPath});

  const std::string folderPath = named("folder");
  std::filesystem::create_directory(folderPath);
  files.push_back({"folder", folderPath});

  const std::string zero = named("zero");
  std::filesystem::create_symlink("/dev/zero", zero);
  files.push_back({"zero", zero});
  return files;
}

// Runs `body` and answers whether it ended within `bound`. When it has not by
// then, a writer opens every FIFO given, which releases a reader waiting in
// its open, so a test that would hang fails instead.
inline bool endsWithin(std::chrono::duration<double> bound, const std::vector<HostileFile>& files,
                       const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::atomic<bool> late{false};
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, bound, [&] { return done; })) return;
    late = true;
    do {
      lock.unlock();
      for (const HostileFile& file : files) {
        if (file.kind != "fifo") continue;
        // Opened while a reader waits, then closed: that reader reads an end.
        const int fd = ::open(file.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(fd);
      }
      lock.lock();
    } while (!changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; }));
  });
  body();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  guard.join();
  return !late;
}

} // namespace tarn::testing
