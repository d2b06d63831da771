#pragma once
// Finding moved footage: the files in a folder tree whose names match the
// missing paths, the best match chosen by shared folder names.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tarn::core {

// Missing path (as given) → new path (normalised, "/" separators). Missing
// paths without a candidate are absent. At most `entryLimit` entries of the
// walk are visited; symbolic links are neither candidates nor followed.
std::map<std::string, std::string> relinkSearch(const std::vector<std::string>& missing, const std::string& folder,
                                                std::size_t entryLimit);
// How many folder names the two paths share, from the innermost outwards
// (names compared with ASCII case folded).
int relinkScore(const std::string& missing, const std::string& candidate);

} // namespace tarn::core
