// Entry point of the application: the whole run is app::runProgram.
#include "app/shell/entry.h"
#include "core/base/memory_reuse.h"
#include "effects/descriptions/descriptions.h"
#include "plugins/ofx/discovery.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  using namespace tarn;
  // Before any thread starts, so every arena takes it.
  core::keepFreedBuffers();
  const std::vector<std::string> args(argv, argv + argc);
  if (!app::isDescribeChild(args)) {
    std::printf("Tarn Orrery Lite %s\n", TARN_VERSION);
    std::fflush(stdout);
    // The script commands' effect list carries each effect's help text.
    effects::installEffectDescriber();
  }
  app::ProgramOptions options;
  options.describeOfx = ofx::describeToFile;
  return app::runProgram(args, std::move(options));
}
