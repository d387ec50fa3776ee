// The benchmarks' memory figure: the peak resident size of this process's own memory (VmHWM), in
// KiB, or -1 where /proc does not tell it. Not ru_maxrss: across exec it keeps the high-water mark of
// the program that started us, which may be far larger than ours.
#pragma once

#include <fstream>
#include <string>

namespace ornil::bench {

inline long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));  // KiB
  return -1;
}

}  // namespace ornil::bench
