#pragma once
// The project file: a project as one JSON document on disk, with the
// migration of older versions, the repairs every load applies, footage paths
// stored relative to the file, and whole-or-nothing saving.
#include "core/model/project.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

inline constexpr std::string_view kProjectFormat = "tarn-works-project";
inline constexpr std::int64_t kFormatVersion = 2;

// The file's text; paths are written as the project holds them. Throws the
// JSON library's error when a text is not valid UTF-8.
std::string projectToJson(const Project& project);
// Envelope check, then the project with migration and repairs; no path
// resolution. Throws on failure.
// Whether reading turns effect points that sit exactly at their catalogue
// fraction into layer pixels, as every loaded file gets. Restoring records
// that this program wrote itself skips it: there such a point is already in
// pixels, and a restored item must equal the one saved.
enum class LoadRepairs { apply, skip };
Project projectFromJson(std::string_view text, LoadRepairs repairs = LoadRepairs::apply);
// Builds a project from a checked document: items and nextId, the version-1
// migration, the repairs of every load and the checks of ids, sizes, rates,
// parents and nesting. Throws on failure.
Project projectFromJsonValue(const nlohmann::json& doc, LoadRepairs repairs = LoadRepairs::apply);

// On failure: false, `project` untouched, the message in `error` when given.
// `replaced`, when given, receives one line for each stored value that held
// no number (a NaN or an infinity saved as null) and was read as its default.
bool loadProject(const std::filesystem::path& path, Project& project, std::string* error,
                 std::vector<std::string>* replaced = nullptr);
// Writes a temporary file beside the target and renames it over the target,
// so a failure leaves the old file as it was. Never throws: any failure
// (an unwritable folder, a text that is not valid UTF-8) gives false and the
// message in `error` when given.
bool saveProject(const Project& project, const std::filesystem::path& path, std::string* error);
// The same, for copies the program keeps for itself (journal snapshots): the
// file is its owner's alone instead of following the umask.
bool saveProjectPrivately(const Project& project, const std::filesystem::path& path,
                          std::string* error);

} // namespace tarn::core
