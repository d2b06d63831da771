#include "platform/log.h"

#include "core/base/log.h"
#include "core/base/own_files.h"
#include "platform/reports.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarn::platform {

namespace detail {
// When this build was compiled, from a small generated source.
const char* buildTime();
} // namespace detail

namespace fs = std::filesystem;

namespace {

struct LogState {
  std::mutex mutex;
  std::string folder;
  int fd = -1;
  std::optional<LogWriter> writer;
  // The sink's output before the run log took it over, given back at the end.
  core::LogOutput previous;
  bool installed = false;
};
LogState& state() {
  static LogState s;
  return s;
}

std::string localTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, n);
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return; // write errors are not detected further
    bytes.remove_prefix(std::size_t(n));
  }
}

// The extension from the last "."; "." and ".." have none.
std::string_view extensionOf(std::string_view name) {
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

} // namespace

std::string clockStamp() {
  return localTime("%H:%M:%S");
}

std::string fileStamp() {
  return localTime("%Y%m%d-%H%M%S");
}

void LogWriter::write(std::string_view stamp, std::string_view text) {
  if (fd_ < 0 || bytes_ > kLogCap) return;
  std::string line;
  line.reserve(stamp.size() + text.size() + 4);
  line.append("[").append(stamp).append("] ").append(text).append("\n");
  bytes_ += line.size();
  writeAll(fd_, line);
  if (bytes_ > kLogCap) {
    std::string notice = "[" + clockStamp() + "] ";
    notice.append(kLogFullNotice).append("\n");
    writeAll(fd_, notice);
  }
}

void pruneFilesIn(const std::string& folder, const std::string& prefix,
                  const std::string& extension, int keep) {
  std::vector<fs::path> candidates;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A folder that vanishes part-way leaves what was listed to judge.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (extensionOf(name) != extension) continue;
    candidates.push_back(it->path());
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  const std::size_t kept = std::size_t(std::max(keep, 0));
  for (std::size_t i = 0; i + kept < candidates.size(); ++i) {
    std::error_code ignored;
    fs::remove(candidates[i], ignored);
  }
}

void pruneFiles(const std::string& prefix, const std::string& extension, int keep) {
  const std::string folder = logDir();
  if (!folder.empty()) pruneFilesIn(folder, prefix, extension, keep);
}

namespace {

// The run log as the output of the one log sink: lines of an area read
// "area: text", the platform's own lines stand alone.
void writeRunLog(std::string_view area, std::string_view text) {
  const std::string stamp = clockStamp();
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.writer) return;
  if (area.empty()) {
    s.writer->write(stamp, text);
  } else {
    std::string line(area);
    line.append(": ").append(text);
    s.writer->write(stamp, line);
  }
  // Past the cap even a crash writes nothing more into the file.
  if (s.writer->full()) detail::setCrashLogFd(-1);
}

} // namespace

void startLog(const std::string& folder) {
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  {
    std::lock_guard lock(state().mutex);
    state().folder = dir;
  }
  // The folder also holds the journals and crash reports: its owner's alone.
  std::error_code ignored;
  if (!dir.empty() && core::createPrivateFolders(dir, ignored)) core::narrowToOwner(dir);
  pruneFiles("session-", ".log", 19);
  bool install = false;
  {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    const std::string path = dir + "session-" + fileStamp() + ".log";
    // Owner-only: the log names the user's files.
    s.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (s.fd >= 0) s.writer.emplace(s.fd);
    detail::setCrashLogFd(s.fd);
    install = !std::exchange(s.installed, true);
  }
  if (install) {
    core::LogOutput previous = core::setLogOutput(writeRunLog);
    std::lock_guard lock(state().mutex);
    state().previous = std::move(previous);
  }
  log(std::string("Tarn Orrery started (build ") + detail::buildTime() + ")");
  detail::armReports(dir);
}

void log(std::string_view text) {
  core::logLine({}, text);
}

void disarmLog() {
  detail::disarmReports();
}

void endLog() {
  detail::disarmReports();
  log("Tarn Orrery closed normally");
  core::LogOutput previous;
  bool restore = false;
  {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    detail::setCrashLogFd(-1);
    s.writer.reset();
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    restore = std::exchange(s.installed, false);
    previous = std::move(s.previous);
  }
  if (restore) core::setLogOutput(std::move(previous));
}

std::string logDir() {
  std::lock_guard lock(state().mutex);
  return state().folder;
}

} // namespace tarn::platform
