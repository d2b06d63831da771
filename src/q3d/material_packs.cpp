#include "q3d/material_packs.h"

#include "q3d/map_names.h"

#include <unzip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tarn::q3d {

namespace {

namespace fs = std::filesystem;

// Entries of one pack looked at; a pack of texture maps has a few dozen.
constexpr std::uint64_t kMaxPackEntries = 1u << 16;

struct PresetCache {
  std::mutex mutex; // the folder and every unpacking
  std::string folder;
};

PresetCache& presetCache() {
  static PresetCache c;
  return c;
}

std::string defaultCacheFolder() {
  std::string base;
  if (const char* v = std::getenv("LOCALAPPDATA"); v && *v)
    base = v;
  else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::string(h) + "/.local/share";
  else
    base = ".";
  return base + "/TarnsPrism/presets/";
}

// Called with the preset mutex held.
std::string cacheFolder(PresetCache& c) {
  std::string folder = c.folder.empty() ? defaultCacheFolder() : c.folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

// A name inside a pack that stays inside the pack's folder once flattened:
// no absolute paths, no parent steps, no backslashes, no control bytes.
bool safeEntryName(const std::string& full) {
  if (full.empty() || full.front() == '/' || full.find('\\') != std::string::npos) return false;
  if (full.size() >= 2 && full[1] == ':') return false; // a drive letter
  std::size_t start = 0;
  while (start <= full.size()) {
    const std::size_t slash = std::min(full.find('/', start), full.size());
    if (full.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  return std::none_of(full.begin(), full.end(),
                      [](char ch) { return static_cast<unsigned char>(ch) < 0x20; });
}

// The entry's bytes when there are exactly as many as its header declared.
// Memory grows with what arrives, never with what a header claims.
bool readEntry(unzFile zip, std::uint64_t declared, std::vector<std::uint8_t>& out) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  out.clear();
  std::vector<std::uint8_t> chunk(1 << 20);
  bool ok = true;
  for (;;) {
    const int n = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (out.size() + static_cast<std::size_t>(n) > declared) { // a header that lied
      ok = false;
      break;
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false; // a CRC mismatch among others
  return ok && out.size() == declared;
}

void writeWhole(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void unpackInto(unzFile zip, const fs::path& staging) {
  unz_global_info64 info{};
  if (unzGetGlobalInfo64(zip, &info) != UNZ_OK) return;
  std::uint64_t total = 0;
  std::uint64_t index = 0;
  for (int step = unzGoToFirstFile(zip); step == UNZ_OK && index < kMaxPackEntries;
       step = unzGoToNextFile(zip), ++index) {
    unz_file_info64 entry{};
    char nameBuffer[1024];
    if (unzGetCurrentFileInfo64(zip, &entry, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr,
                                0) != UNZ_OK)
      continue;
    if (entry.size_filename >= sizeof nameBuffer) continue; // cut short: not this entry's name
    const std::string full(nameBuffer, entry.size_filename);
    if (full.empty() || full.back() == '/') continue; // a folder
    if (!safeEntryName(full)) continue;
    const std::string name = full.substr(full.rfind('/') + 1);
    if (!isTextureFile(name)) continue;
    // Both bounds go by the headers, so a pack cannot talk its way past them.
    if (entry.uncompressed_size > kMaxPackEntryBytes) continue;
    if (total + entry.uncompressed_size > kMaxPackBytes) continue;
    total += entry.uncompressed_size;
    std::vector<std::uint8_t> bytes;
    if (!readEntry(zip, entry.uncompressed_size, bytes)) continue;
    // Of two entries with one name in different folders, the later wins.
    writeWhole(staging / name, bytes);
  }
}

} // namespace

void setPresetCacheDirectory(const std::string& folder) {
  PresetCache& c = presetCache();
  std::lock_guard lock(c.mutex);
  c.folder = folder;
  if (!c.folder.empty() && c.folder.back() != '/') c.folder.push_back('/');
}

std::string presetCacheDirectory() {
  PresetCache& c = presetCache();
  std::lock_guard lock(c.mutex);
  return cacheFolder(c);
}

bool isTextureFile(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = toLower(name.substr(dot));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tga" || ext == ".bmp";
}

std::vector<std::string> listFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_regular_file(kind)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string unpackPresetZip(const std::string& zipPath) {
  PresetCache& c = presetCache();
  std::lock_guard lock(c.mutex);
  std::error_code ec;
  std::uint64_t t = 1ull << 63;
  std::uint64_t s = ~0ull;
  const auto when = fs::last_write_time(zipPath, ec);
  if (!ec) t = static_cast<std::uint64_t>(when.time_since_epoch().count());
  const std::uintmax_t size = fs::file_size(zipPath, ec);
  if (!ec) s = size;
  char tag[32];
  std::snprintf(tag, sizeof tag, "-%llx", static_cast<unsigned long long>(t ^ (s * 1000003ull)));
  const std::size_t cut = zipPath.find_last_of("/\\");
  const std::string stem = fileStem(cut == std::string::npos ? zipPath : zipPath.substr(cut + 1));
  const std::string base = cacheFolder(c) + stem + tag;
  const std::string folder = base + "/";
  const fs::path staging = base + ".part";

  if (!listFiles(folder).empty()) {
    fs::last_write_time(folder, fs::file_time_type::clock::now(), ec);
    return folder;
  }
  unzFile zip = unzOpen64(zipPath.c_str());
  if (!zip) return folder;
  fs::remove_all(staging, ec); // left over from an interrupted run
  fs::create_directories(staging, ec);
  if (!ec) unpackInto(zip, staging);
  unzClose(zip);
  fs::rename(staging, base, ec); // an existing final folder stays as it was
  if (ec) fs::remove_all(staging, ec);
  return folder;
}

} // namespace tarn::q3d
