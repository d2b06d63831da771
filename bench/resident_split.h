#pragma once
// Where a process's resident memory lies, read from /proc/self/smaps, for
// benchmarks that print what they hold beside their memory figures.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace tarn::bench {

// Resident MiB of the main heap, of other anonymous memory (the heaps of
// other threads, buffers mapped on their own, stacks) and of files. Other
// threads' heaps cannot be told apart from the rest here: the system merges
// neighbouring mappings of the same kind.
struct ResidentSplit {
  double heap = 0, anonymous = 0, files = 0;
};
inline ResidentSplit residentSplit() {
  ResidentSplit split;
  std::ifstream smaps("/proc/self/smaps");
  std::string name;
  bool anonymous = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind("Rss:", 0) == 0) {
      const double mib = double(std::stoull(line.substr(4))) / 1024.0;
      (name == "[heap]" ? split.heap : anonymous ? split.anonymous : split.files) += mib;
      continue;
    }
    // A mapping's first line: "begin-end perms offset device inode [name]".
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode;
    if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
    if (range.find('-') == std::string::npos || device.find(':') == std::string::npos) continue;
    name.clear();
    std::getline(fields >> std::ws, name);
    anonymous = inode == "0" && (name.empty() || name[0] == '[');
  }
  return split;
}

} // namespace tarn::bench
