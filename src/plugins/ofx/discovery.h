#pragma once
// Discovery: the installed binaries' records, from the cache file where the
// binary is unchanged, else from a describer, which at start-up runs a copy
// of the program in its describe mode so no plug-in code runs here.
#include "plugins/ofx/plugin_cache.h"
#include "plugins/ofx/plugin_info.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::ofx {

// A binary's records; empty with the reason in *error (when given) when the
// binary as a whole cannot be described. May be called from several threads.
using Describer =
    std::function<std::vector<PluginInfo>(const std::string& binary, std::string* error)>;

struct DescribeJob {
  std::string binary;
  std::vector<PluginInfo> plugins;
  std::string error;
};

// Runs `program --ofx-describe <binary> <file>` for each binary, waits at
// most `seconds` and reads the records the child wrote.
Describer childProcessDescriber(const std::string& program, double seconds);

// The describe child's work: the binary's records into the file; 0 once
// written, 2 when the file could not be written.
int describeToFile(const std::string& binary, const std::string& file);

// The records of every binary: the cache's where its size and time still
// match, the describer's otherwise (on worker threads). Rewrites the cache
// when anything was described. While the workers run, the calling thread
// calls `whileWaiting` (when given) every 200 ms.
std::vector<PluginInfo> describeBinaries(const std::vector<std::string>& binaries,
                                         const std::string& cachePath, Describer& describer,
                                         const std::function<void()>& whileWaiting = {});

// The number of describe workers: half the hardware threads, at least 2,
// never more than the jobs.
unsigned describeWorkers(unsigned hardwareThreads, std::size_t jobs);

// The OpenFX start-up: describes the installed binaries through children of
// `program`, reads the settings, installs the usable plug-ins and logs what
// is not usable. `dataDir` ends in a separator.
void startUp(const std::string& program, const std::string& dataDir);

} // namespace tarn::ofx
