// Proxy index files from outside: whatever they list, clean-up deletes only
// proxy files inside a real Proxies folder, and lists of the wrong type
// give an empty registry. Each input runs in a private folder, beside files
// that must survive: one reached through a link that leads out of Proxies,
// and a user's file.
#include "export/proxy_storage.h"
#include "fuzz_check.h"
#include "temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

const char* const kVictims[] = {"outside/x 0123abcd Proxy.mov", "Holiday.mov",
                                "outside/inner/y 0123abcd Proxy.mov"};

void touch(const std::string& path) {
  std::ofstream(path, std::ios::binary) << "mine";
}

// The private folder, made once: Proxies/up leads to outside/inner.
const testing::TempDir& folder() {
  static const testing::TempDir dir; // removed at exit
  static const bool ready = [] {
    fs::create_directories(dir.path() / "outside/inner");
    fs::create_directories(dir.path() / "Proxies");
    fs::create_directory_symlink(dir.path() / "outside/inner", dir.path() / "Proxies/up");
    return true;
  }();
  (void)ready;
  return dir;
}

// The paths an input lists are relative to the private folder, so each
// input runs there; the fuzzer's own paths (corpus and artifacts, which it
// reads and writes between inputs) are relative to where it started.
class InFolder {
public:
  explicit InFolder(const testing::TempDir& dir) {
    if (chdir(dir.str().c_str()) != 0) fuzz::fail("no temporary folder");
  }
  ~InFolder() {
    if (fchdir(home_) != 0) fuzz::fail("cannot return to the starting folder");
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

private:
  static inline const int home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
};

} // namespace

// A crash is written while the input runs in the private folder, so the
// fuzzer is told where it started; a prefix given on the command line,
// coming later, still wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::string prefix = "-artifact_prefix=" + fs::current_path().string() + "/";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + (args.empty() ? 0 : 1), prefix.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const InFolder inside(folder());
  for (const char* victim : kVictims)
    touch(victim);
  touch("Proxies/A 0123abcd Proxy.mov");
  {
    std::ofstream out("proxies.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  app::ProxyStorage storage("proxies.json");
  // Lists of any other type make the whole registry empty.
  const auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
  if (doc.is_object())
    for (const char* key : {"pendingDeletes", "proxies"})
      if (doc.contains(key) && !doc[key].is_array())
        fuzz::check(storage.entries.empty() && storage.pendingDeletes.empty(),
                    "a list of the wrong type was read");
  for (const auto& e : storage.entries)
    fuzz::check(fs::is_regular_file(e.path), "an entry survived pruning without its file");
  storage.retryPendingDeletes();
  (void)storage.trim(0, 0, "", {});
  // Each entry forgotten by its own path.
  while (!storage.entries.empty())
    storage.forget(storage.entries.front().path);
  for (const char* victim : kVictims)
    fuzz::check(fs::exists(victim), "a file outside the Proxies folder was deleted");
  return 0;
}
