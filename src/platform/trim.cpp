/*
 * Deletes cache entries and abandoned temporary files. trimFolder passes once over the direct
 * entries of a folder, removing stale leftovers and measuring the rest, then deletes from the
 * oldest on until both limits hold or the candidates run out. removeStaleTemporaries first gathers
 * old files by name and age, then looks up which files are held open, and removes the others. Both
 * share the one-hour age and take the clock and the stop flag from TrimContext, and their results
 * count successful removals.
 */
#include "platform/trim.h"

#include "core/base/atomic_file.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tarn::platform {

namespace fs = std::filesystem;

namespace {

// The age must be exceeded: a file written exactly an hour ago is not yet stale.
constexpr auto kStaleAge = std::chrono::hours(1);
// Stands for free space that could not be determined. As the largest value it meets whatever
// minimum is asked, so the budget alone then decides.
constexpr std::uint64_t kUnknownFree = std::numeric_limits<std::uint64_t>::max();

// Tells an entry that vanished during the walk, or whose parent is no longer a folder, from a real
// failure to read.
bool gone(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// A folder counts the regular files anywhere beneath it; anything else its
// own size. What vanished meanwhile counts nothing.
std::uint64_t sizeOf(const fs::directory_entry& entry) {
  std::error_code error;
  // Does not follow a symbolic link, so a link as the entry itself counts 0 and not the size of
  // its target.
  const fs::file_status status = entry.symlink_status(error);
  if (error) return 0;
  if (fs::is_directory(status)) {
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(entry.path(), error), end;
    if (error) {
      if (gone(error)) return 0;
      throw fs::filesystem_error("cannot list the cache folder", entry.path(), error);
    }
    for (; it != end; it.increment(error)) {
      if (error) break;
      // Kept apart from the walk's own error, so one unreadable file is left out of the sum
      // without ending the walk.
      std::error_code itemError;
      if (it->is_regular_file(itemError)) {
        const std::uintmax_t size = it->file_size(itemError);
        if (!itemError) total += size;
      }
    }
    // A failed increment ends the loop, so its error is judged here. If the folder vanished
    // midway, the sum so far is returned.
    if (error && !gone(error))
      throw fs::filesystem_error("cannot list the cache folder", entry.path(), error);
    return total;
  }
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = entry.file_size(error);
    return error ? 0 : size;
  }
  return 0;
}

// Removed with everything inside it, and at least one item went.
bool removeEntry(const fs::path& path) {
  std::error_code error;
  // A path that is already gone gives a count of 0 without an error. That is no success here, so
  // the callers do not claim bytes that something else freed.
  const std::uintmax_t count = fs::remove_all(path, error);
  return !error && count != static_cast<std::uintmax_t>(-1) && count > 0;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  // Compared by subtraction because a + b could wrap around. An unknown free space stays unknown
  // whatever is added.
  return a > kUnknownFree - b ? kUnknownFree : a + b;
}

struct Candidate {
  fs::path path;
  std::uint64_t size = 0;
  std::optional<fs::file_time_type> written;
};

bool stopped(const TrimContext& context) {
  return context.stop && context.stop->load();
}

} // namespace

std::optional<std::uint64_t> availableBytes(const std::string& path) {
  struct statvfs info {};
  if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail leaves out the blocks reserved for the superuser and counts in units of f_frsize:
  // 1000 blocks of 4096 give 4,096,000 bytes.
  return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

// A subfolder is a single entry here: it has the summed size of its files and its own write time,
// and it is removed whole.
std::uint64_t trimFolder(const std::string& folder, std::uint64_t budget, std::uint64_t minFree,
                         const TrimContext& context) {
  if (folder.empty()) return 0;
  const fs::file_time_type now = context.now ? context.now() : fs::file_time_type::clock::now();
  std::uint64_t removed = 0, total = 0;
  std::vector<Candidate> candidates;

  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  if (error) return 0; // missing or unreadable: nothing to do
  for (; it != end; it.increment(error)) {
    if (error) break;
    if (stopped(context)) return removed;
    Candidate candidate{it->path(), 0, std::nullopt};
    std::error_code timeError;
    const fs::file_time_type written = it->last_write_time(timeError);
    // An entry that vanished is passed over; one whose time cannot be read for another reason
    // stays a candidate without a time.
    if (!timeError)
      candidate.written = written;
    else if (gone(timeError))
      continue;
    const std::string extension = candidate.path.extension().string();
    const bool leftover = extension == ".tmp" || extension == ".part";
    // A leftover that is still fresh, or has no readable time, is treated as an ordinary entry: it
    // counts toward the total and can be removed in its turn.
    if (leftover && candidate.written && now - *candidate.written > kStaleAge) {
      const std::uint64_t size = sizeOf(*it);
      if (removeEntry(candidate.path)) removed += size;
      continue;
    }
    candidate.size = sizeOf(*it);
    total += candidate.size;
    candidates.push_back(std::move(candidate));
  }
  if (error && !gone(error))
    throw fs::filesystem_error("cannot list the cache folder", folder, error);

  // Asked after the stale leftovers are gone, so the space they gave back is already included.
  std::uint64_t free = kUnknownFree;
  if (context.freeSpace)
    free = context.freeSpace(folder).value_or(kUnknownFree);
  else
    free = availableBytes(folder).value_or(kUnknownFree);
  if (total <= budget && free >= minFree) return removed;

  // Oldest first; an unreadable time sorts first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     // Two entries without a time compare as equal, which keeps the ordering valid
                     // for the sort; being stable, it leaves them in listing order.
                     if (!a.written || !b.written) return !a.written && b.written;
                     return *a.written < *b.written;
                   });
  for (const Candidate& candidate : candidates) {
    // With a budget of 100 and sizes 50, 40 and 30 from the oldest on, the total of 120 falls to
    // 70 after one removal and the loop ends, provided enough space is free.
    if (total <= budget && free >= minFree) break;
    if (stopped(context)) break;
    // An entry that cannot be removed changes neither figure, and the next oldest is tried
    // instead.
    if (!removeEntry(candidate.path)) continue;
    total -= std::min(total, candidate.size);
    // Free space is reckoned from the measured sizes and not asked for again after each removal.
    free = saturatingAdd(free, candidate.size);
    removed += candidate.size;
  }
  return removed;
}

namespace {

using FileId = std::pair<dev_t, ino_t>;

// Picks the process folders out of /proc, which also holds names such as "meminfo", and skips "."
// and ".." among the descriptors.
bool allDigits(const char* name) {
  if (!*name) return false;
  for (; *name; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// The regular files every process we may look into holds open, by device
// and inode: /proc/<pid>/fd/<n> names them.
std::set<FileId> filesHeldOpen() {
  std::set<FileId> held;
  DIR* processes = ::opendir("/proc");
  if (!processes) return held;
  while (const dirent* process = ::readdir(processes)) {
    if (!allDigits(process->d_name)) continue;
    const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
    DIR* fds = ::opendir(fdFolder.c_str());
    if (!fds) continue; // another user's, or gone
    while (const dirent* fd = ::readdir(fds)) {
      if (!allDigits(fd->d_name)) continue;
      struct stat target {};
      // stat follows the descriptor's link to the open file itself, so the match by device and
      // inode holds even if the file was renamed after it was opened.
      if (::stat((fdFolder + "/" + fd->d_name).c_str(), &target) == 0 && S_ISREG(target.st_mode))
        held.insert({target.st_dev, target.st_ino});
    }
    ::closedir(fds);
  }
  ::closedir(processes);
  return held;
}

} // namespace

TemporariesRemoved removeStaleTemporaries(const std::vector<std::string>& folders,
                                          const TrimContext& context) {
  const fs::file_time_type now = context.now ? context.now() : fs::file_time_type::clock::now();
  std::vector<fs::path> stale;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
      std::error_code itemError;
      // is_regular_file follows links, so a link to a regular file would pass without the second
      // test.
      if (!it->is_regular_file(itemError) || it->is_symlink(itemError)) continue;
      if (!core::isTemporaryName(it->path().filename().string())) continue;
      const fs::file_time_type written = it->last_write_time(itemError);
      if (!itemError && now - written > kStaleAge) stale.push_back(it->path());
    }
  }
  TemporariesRemoved removed;
  // Reading the descriptors of the running processes is the costly part, so it is skipped when
  // nothing is stale and otherwise done once for all folders.
  if (stale.empty()) return removed;
  const std::set<FileId> held = filesHeldOpen();
  for (const fs::path& path : stale) {
    if (context.stop && context.stop->load()) break;
    struct stat file {};
    // Looked at afresh, since the file may have gone or been replaced after the listing; this also
    // supplies the identity to compare and the size to report.
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
    if (held.count({file.st_dev, file.st_ino})) continue;
    std::error_code error;
    // remove returns false without an error when the file is already gone, and such a file is not
    // counted.
    if (fs::remove(path, error) && !error) {
      ++removed.files;
      removed.bytes += std::uint64_t(file.st_size);
    }
  }
  return removed;
}

} // namespace tarn::platform
