#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include <fontconfig/fontconfig.h>
#include <sys/resource.h>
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

void lowerThisThreadPriority() {
  // Ten steps of niceness weigh such a thread about a tenth of the
  // interface's; among the process's own threads alone where the system
  // groups a session's processes, as desktops do.
  constexpr int kSteps = 10, kNicest = 19;
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  // Linux keeps a niceness per thread: "the process" 0 is this thread.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return;
  setpriority(PRIO_PROCESS, 0, std::min(nice + kSteps, kNicest));
}

} // namespace tarn::platform
