#pragma once
// Material packs: zip files of texture maps, unpacked once into a folder of
// their own in the preset cache and read like any preset folder. Packs come
// from users, so entry sizes are bounded from their headers and every name
// written stays inside the pack's folder.
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::q3d {

// Stores the cache folder ('/' appended when missing); an empty folder
// brings back the default: the application data folder (LOCALAPPDATA, else
// XDG_DATA_HOME, else ~/.local/share) followed by "/TarnsPrism/presets/".
void setPresetCacheDirectory(const std::string& folder);
// The stored folder, or the default; made with its missing parents.
std::string presetCacheDirectory();

// The folder the pack unpacks into (ending in '/'), named by the pack's
// stem and a tag of its size and write time, so a changed pack gets a new
// folder. Always the folder's path, also when nothing could be unpacked.
std::string unpackPresetZip(const std::string& zipPath);

// .jpg, .jpeg, .png, .tga or .bmp, in any case.
bool isTextureFile(const std::string& name);

// The regular files directly in the folder, by byte order of their names.
std::vector<std::string> listFiles(const std::string& folder);

// Bounds on what one pack may unpack, from its entry headers.
inline constexpr std::uint64_t kMaxPackEntryBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxPackBytes = 1ull << 30;

} // namespace tarn::q3d
