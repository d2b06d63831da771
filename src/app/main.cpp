// Entry point of the application. Until the main loop and its window arrive
// it goes through the platform's part of start-up and exit: the instance
// channel, the run log and the cache clean-up.
#include "app/cache_cleanup.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/thread_pool.h"
#include "effects/descriptions/descriptions.h"
#include "platform/folders.h"
#include "platform/instance.h"
#include "platform/log.h"
#include "platform/system.h"
#include "services/services.h"
#include "text/font_library.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The channel's name follows the executable's, so renamed copies keep apart.
std::string executableStem(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) self = argv0 ? argv0 : "TarnOrreryLite";
  const std::string stem = self.stem().string();
  return stem.empty() ? "TarnOrreryLite" : stem;
}

} // namespace

int main(int argc, char** argv) {
  using namespace tarn;
  const std::string stem = executableStem(argc > 0 ? argv[0] : nullptr);
  const std::vector<std::string> files(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A running instance takes the files; this one then has nothing to do.
  if (!files.empty() && platform::InstancePipe::send(stem, files)) return 0;
  auto channel = platform::InstancePipe::start(stem);

  const std::string dataDir = platform::appDataDir();
  platform::startLog(dataDir.empty() ? std::string() : dataDir + "logs");
  platform::raiseTimerResolution();
  // What the renderer, the exporter and the proxy jobs run on, installed
  // before any of them starts; everything that uses it is done before the
  // fonts go at the end of main.
  render::FontLibrary fonts;
  services::Services runtime;
  runtime.log = &core::logLine;
  runtime.clock = &core::steadyClock();
  runtime.fonts = &fonts;
  runtime.rows = [](int count, const std::function<void(int, int)>& body) {
    core::parallelForRows(count, body);
  };
  services::installServices(std::move(runtime));
  render::FontLibrary::install();
  // The script commands' effect list carries each effect's help text.
  effects::installEffectDescriber();
  std::printf("Tarn Orrery Lite %s\n", TARN_VERSION);
  platform::log(std::string("Tarn Orrery Lite ") + TARN_VERSION);

  {
    // Stopped between two removals when the run ends first.
    app::CacheCleanup cleanup(app::cacheCleanupTask(dataDir));
  }
  platform::endLog();
  channel->stop();
  return 0;
}
