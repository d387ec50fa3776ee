// The benchmarks' memory figures, read from /proc/<pid>/status, in KiB. This process's own is its
// peak resident size (VmHWM). Not ru_maxrss: across exec it keeps the high-water mark of the program
// that started us, which may be far larger than ours.
#pragma once

#include <fstream>
#include <string>

namespace ornil::bench {

// The `field` ("VmRSS", "VmHWM") of process `process` ("self" or a pid), in KiB; -1 where /proc
// does not tell it.
inline long status_kib(const std::string& process, const std::string& field) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

inline long peak_rss_kib() { return status_kib("self", "VmHWM"); }

}  // namespace ornil::bench
