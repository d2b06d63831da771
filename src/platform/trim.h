#pragma once
// Keeps a cache folder within a byte budget while its drive keeps a minimum
// of free space: stale ".tmp" and ".part" leftovers go first, then the oldest
// entries until both limits hold.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

struct TrimContext {
  // Free bytes on the folder's drive; none when unknown. Empty: statvfs.
  std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace;
  // The file clock's now. Empty: the system's.
  std::function<std::filesystem::file_time_type()> now;
  // Checked between removals: set, the trimming ends where it stands.
  const std::atomic<bool>* stop = nullptr;
};

// Bytes removed. Entries that vanish while it runs are passed over; other
// errors while listing raise std::filesystem::filesystem_error.
std::uint64_t trimFolder(const std::string& folder, std::uint64_t budget, std::uint64_t minFree,
                         const TrimContext& context = {});

// What the program's own interrupted writes left: files of the atomic
// writer's temporary pattern ("….tmp-" and eight hex digits) directly in each
// folder, not written for an hour and held open by no process this user
// runs (a save in progress in another instance keeps its file open and
// fresh). Removed; the count and bytes. Folders that are missing or cannot
// be listed are passed over.
struct TemporariesRemoved {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
TemporariesRemoved removeStaleTemporaries(const std::vector<std::string>& folders,
                                          const TrimContext& context = {});

// Bytes the user may still fill on the drive of `path`; none when unknown.
std::optional<std::uint64_t> availableBytes(const std::string& path);

} // namespace tarn::platform
