#pragma once
// Footage is read from regular files only. Opening a FIFO waits for a writer
// that may never come, a device such as /dev/zero never ends, and a folder or
// a socket holds no media; each of them is refused before anything reads it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn::media {

// The refusal every footage opener reports for such a path.
inline constexpr const char* kNotRegularFile = "not a regular file";

// False, with kNotRegularFile in `error`, when `path` names something that is
// not a regular file (links followed). True otherwise, also when nothing is
// there: the opener then reports that in its own words.
bool checkRegularFile(const std::string& path, std::string* error = nullptr);

// The first `limit` bytes of a regular file (all of a shorter one), and the
// file's size in `fileSize`. The open does not wait, and what it opened is
// checked before the first read, so a path swapped for a FIFO meanwhile is
// still refused. False with kNotRegularFile, or "can't fopen" when the file
// does not open or a read fails.
bool readRegularFile(const std::string& path, std::size_t limit, std::string& bytes,
                     std::uintmax_t& fileSize, std::string* error = nullptr);

} // namespace tarn::media
