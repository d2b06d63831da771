#pragma once
// Which files a script may touch. A run without the file permission may use
// only the files its user picked; paths are compared by their canonical form
// (symbolic links and ".." resolved on disk), so a different spelling of a
// picked file is admitted and a different file is not.
#include "script/api.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarn::script {

// Largest file file.read hands to a script.
inline constexpr std::uintmax_t kMaxScriptFileBytes = 64u << 20;

// The absolute, weakly canonical form of a UTF-8 path; empty for an empty path.
std::filesystem::path canonicalFile(std::string_view path);
// The comparison key of a path: its canonical form as generic UTF-8 text
// (lower-cased only where the file system ignores case).
std::string fileKey(std::string_view path);
// Throws the permission refusal unless the path may be used; returns the
// canonical path the command then opens.
std::filesystem::path requireFileAccess(const Api& api, std::string_view path);

namespace detail {
bool fileAllowed(const Api& api, std::string_view path);
} // namespace detail

} // namespace tarn::script
