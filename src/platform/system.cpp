#include "platform/system.h"

#include <fstream>
#include <sstream>
#include <string>

#include <fontconfig/fontconfig.h>
#include <unistd.h>

namespace tarn::platform {

MemoryUsage memoryUsage() {
  MemoryUsage usage;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  if (statm >> size >> resident) {
    const long page = ::sysconf(_SC_PAGESIZE);
    usage.workingSet = resident * std::uint64_t(page > 0 ? page : 4096);
  }
  return usage;
}

PhysicalMemory totalMemory() {
  PhysicalMemory memory;
  std::ifstream info("/proc/meminfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:") memory.total = kib * 1024;
    if (key == "MemAvailable:") memory.available = kib * 1024;
  }
  return memory;
}

int fontSmoothing() {
  if (!FcInit()) return 0;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return 0;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  int rgba = FC_RGBA_UNKNOWN;
  if (FcPatternGetInteger(pattern, FC_RGBA, 0, &rgba) != FcResultMatch) rgba = FC_RGBA_UNKNOWN;
  FcPatternDestroy(pattern);
  return rgba == FC_RGBA_RGB ? 1 : rgba == FC_RGBA_BGR ? 2 : 0;
}

void raiseTimerResolution() {}

} // namespace tarn::platform
