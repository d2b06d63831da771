#include "q3d/gltf_files.h"

#include <filesystem>

namespace tarn::q3d {

namespace {

namespace fs = std::filesystem;

bool within(const fs::path& folder, const fs::path& file) {
  auto f = folder.begin();
  auto p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue; // the empty last element of a folder ending in '/'
    if (p == file.end() || *f != *p) return false;
  }
  return p != file.end();
}

} // namespace

std::string fileInModelFolder(const std::string& folder, const std::string& path,
                              std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return std::string();
  };
  // A NUL would cut the name short where the system reads it.
  if (path.find('\0') != std::string::npos) return refuse("its name holds a NUL character");
  std::error_code ec;
  const fs::path home = fs::canonical(folder.empty() ? std::string(".") : folder, ec);
  if (ec) return refuse("the model's folder cannot be found");
  const fs::path file = fs::canonical(path, ec);
  if (ec) return refuse("it does not exist");
  if (!within(home, file)) return refuse("it lies outside the model's folder");
  // canonical() followed every link, so this is the file's own kind.
  const fs::file_status status = fs::status(file, ec);
  if (ec || !fs::is_regular_file(status)) return refuse("it is not a regular file");
  return file.string();
}

} // namespace tarn::q3d
