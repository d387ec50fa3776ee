// with_local_env COMMAND [ARGS...]: runs COMMAND with the nearest ".env" loaded as the example
// programs load it (a variable already set keeps its value). examples/run_offline runs itself so,
// since whether it starts a stand-in depends on variables a reader may have put in that file.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "ornil_agents/utils/env_loader.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: with_local_env COMMAND [ARGS...]\n";
    return 2;
  }
  ornil_agents::utils::load_local_env(false);
  ::execvp(argv[1], argv + 1);
  std::cerr << "with_local_env: cannot run " << argv[1] << ": " << std::strerror(errno) << "\n";
  return 127;
}
