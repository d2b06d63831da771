#pragma once
// The run log: one file per run in the data folder's "logs", one stamped line
// per message from any thread, capped at 64 MiB. While it is open it is the
// output of the one log sink. Opening it arms the crash and hang reports
// (crash.h).
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::platform {

inline constexpr std::uint64_t kLogCap = 67108864; // 64 MiB of message lines
inline constexpr std::string_view kLogFullNotice =
    "log full (64 MB): nothing more is written this session";

// Called once, on the UI thread, which it records for the hang watchdog.
void startLog(const std::string& folder);
// One line of no area through the log sink (core/base/log.h). Between
// startLog and endLog the sink writes into the run log: lines of an area as
// "area: text", these as they are; nothing once the cap is reached.
void log(std::string_view text);
// Disarms and joins the watchdog, writes the closing line and closes the file.
void endLog();
// Disarms and joins the watchdog only, for a start-up that ends without the
// closing line: the file stays open to the process's end.
void disarmLog();
// The log folder with its separator; empty before startLog.
std::string logDir();
// Deletes all but the newest `keep` files of one family in the log folder.
void pruneFiles(const std::string& prefix, const std::string& extension, int keep);
// The same in any folder: names beginning with `prefix` whose extension
// (from the last ".") is exactly `extension`; name order is time order.
void pruneFilesIn(const std::string& folder, const std::string& prefix,
                  const std::string& extension, int keep);

// "%H:%M:%S" of the local time now.
std::string clockStamp();
// "%Y%m%d-%H%M%S" of the local time now, as file names carry it.
std::string fileStamp();

// The file of one run and its byte counter.
class LogWriter {
public:
  // Writes to `fd` (not owned); `bytes` is what the counter starts from.
  explicit LogWriter(int fd, std::uint64_t bytes = 0) : fd_(fd), bytes_(bytes) {}
  // "[stamp] text\n" while the counter is within the cap; the line that
  // crosses it is written whole, followed by the notice.
  void write(std::string_view stamp, std::string_view text);
  std::uint64_t bytes() const { return bytes_; }
  bool full() const { return bytes_ > kLogCap; }

private:
  int fd_;
  std::uint64_t bytes_;
};

} // namespace tarn::platform
