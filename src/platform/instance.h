#pragma once
// The single-instance channel: a second start hands its file paths to the
// running instance over a Unix socket in the user's runtime folder and ends.
// Message: UTF-8 paths, each followed by a line feed; no reply.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarn::platform {

inline constexpr std::size_t kInstanceMessageLimit = 1u << 20; // bytes read per message

// The complete, non-empty lines of a message; bytes after the last line
// feed are dropped.
std::vector<std::string> splitInstanceMessage(std::string_view bytes);

class InstancePipe {
public:
  // "<stem>.sock" in XDG_RUNTIME_DIR, else in the data folder; empty when the
  // name does not fit a socket address.
  static std::string socketPath(const std::string& stem);
  // True only when the whole message reached a running instance of this user.
  static bool send(const std::string& stem, const std::vector<std::string>& paths);
  // Listens on the channel. While a live instance holds the name this one
  // runs without a server; a socket nobody answers on is stale and replaced.
  static std::unique_ptr<InstancePipe> start(const std::string& stem);

  ~InstancePipe();
  InstancePipe(const InstancePipe&) = delete;
  InstancePipe& operator=(const InstancePipe&) = delete;

  // The paths received so far, in order; the list is left empty.
  std::vector<std::string> takeReceived();
  // Wakes the server and joins it; the socket is removed.
  void stop();
  bool serving() const { return thread_.joinable(); }

private:
  InstancePipe() = default;
  void serve();
  void readClient(int client);

  std::string path_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  unsigned long long inode_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

} // namespace tarn::platform
