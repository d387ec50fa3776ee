// A Node script from tests/peers run as a child process, with pipes to its stdin and stdout.
// Tests run from the repository root, where tests/peers/node_modules holds the peers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.hpp"

namespace ornil::testing {

class NodePeer : public ChildProcess {
 public:
  explicit NodePeer(std::vector<std::string> args) : ChildProcess("node", std::move(args)) {}
};

}  // namespace ornil::testing
