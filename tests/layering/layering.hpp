// The include rule between layers: a file of a layer includes only its own layer and the layers
// that layer links, and never one above it (runtime, then the platform layers, then ornil_agents;
// tests, examples and benchmarks may include anything and nothing includes them). And a layer's
// umbrella header, `<dir>/<last part of dir>.hpp` where there is one, reaches every header of the
// layer outside detail/, so that the one include users are told about gives all of it.
//
// The table of layers is written by the build from its link graph (tests/layering/CMakeLists.txt),
// one layer a line: its directory, its rank, then the directories of the layers it links.
//
//   runtime 0
//   platform/graph 1 platform/chat runtime
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace ornil::testing::layering {

struct Layer {
  std::string dir;  // from the repository root, e.g. "platform/chat"
  int rank = 0;     // 0 runtime, 1 platform, 2 ornil_agents, 3 anything above
  std::vector<std::string> links;
};

// One include that goes where its layer may not.
struct Violation {
  std::string file;  // from the repository root
  int line = 0;      // 0 for a header the umbrella header misses
  std::string include;
  std::string message;  // "file:line: ..." as printed
};

struct Report {
  std::size_t files = 0;  // sources and headers read
  std::vector<Violation> violations;
};

// Layers from the table text; raises std::runtime_error on a line that does not read.
std::vector<Layer> read_table(const std::string& text);

// Every include of every source and header under the layers' directories that breaks the rule.
Report check(const std::filesystem::path& root, const std::vector<Layer>& layers);

}  // namespace ornil::testing::layering
