// The file.* commands, through the same permission check as every other
// use of a script's files.
#include "core/base/atomic_file.h"
#include "script/command.h"
#include "script/file_access.h"
#include "script/readers.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace tarn::script {

namespace fs = std::filesystem;

namespace {

using detail::textArg;

json fileRead(Api& api, const json& args) {
  std::string path = textArg(args, "path");
  fs::path file = requireFileAccess(api, path);
  // Only regular files: a pipe or device would block the run, which no
  // time limit can stop inside a native.
  std::error_code ec;
  if (file.empty() || !fs::is_regular_file(file, ec) ||
      fs::file_size(file, ec) > kMaxScriptFileBytes || ec)
    throw Error("can't read " + path);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("can't read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw Error("can't read " + path);
  std::string text = bytes.str();
  if (text.size() > kMaxScriptFileBytes) throw Error("can't read " + path);
  return text;
}

// Writes the whole text beside the target and renames it over, so the old
// content survives any failure.
bool writeWhole(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::path folder = file.parent_path();
  if (!folder.empty()) fs::create_directories(folder, ec);
  return core::writeFileAtomically(file, text);
}

json fileWrite(Api& api, const json& args) {
  std::string path = textArg(args, "path");
  fs::path file = requireFileAccess(api, path);
  std::string text = textArg(args, "text");
  if (file.empty() || !writeWhole(file, text)) throw Error("can't write " + path);
  return nullptr;
}

json fileExists(Api& api, const json& args) {
  std::string path = textArg(args, "path");
  fs::path file = requireFileAccess(api, path);
  std::error_code ec;
  return !file.empty() && fs::exists(fs::status(file, ec));
}

} // namespace

namespace detail {

void registerFileCommands(CommandTable& t) {
  t["file.read"] = fileRead;
  t["file.write"] = fileWrite;
  t["file.exists"] = fileExists;
}

} // namespace detail

} // namespace tarn::script
