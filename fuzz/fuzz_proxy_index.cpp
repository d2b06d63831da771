// Proxy index files from outside: whatever they list, clean-up deletes only
// proxy files inside a real Proxies folder, and lists of the wrong type
// give an empty registry. The folder beside the fuzzer's
// working folder holds files that must survive: one reached through a link
// that leads out of Proxies, and a user's file.
#include "export/proxy_storage.h"
#include "fuzz_check.h"
#include "temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include <unistd.h>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

const char* const kVictims[] = {"outside/x 0123abcd Proxy.mov", "Holiday.mov",
                                "outside/inner/y 0123abcd Proxy.mov"};

void touch(const std::string& path) {
  std::ofstream(path, std::ios::binary) << "mine";
}

// Works in a private folder: Proxies/up leads to outside/inner.
bool setUp() {
  static const testing::TempDir dir; // removed at exit
  if (chdir(dir.str().c_str()) != 0) fuzz::fail("no temporary folder");
  fs::create_directories("outside/inner");
  fs::create_directories("Proxies");
  fs::create_directory_symlink(fs::absolute("outside/inner"), "Proxies/up");
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = setUp();
  (void)ready;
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
