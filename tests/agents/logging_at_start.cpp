// A program that links the library and calls nothing of it: its logging is set up all the same,
// before main (the library's link options keep the set-up in every program).
#include <cstdio>
#include <memory>

#include "ornil_agents/utils/log_formatters.hpp"
#include "runtime/log/logging.hpp"

int main() {
  namespace logging = ornil::rt::logging;
  auto& root = logging::root_logger();
  auto handlers = root.handlers();
  auto* stream = handlers.size() == 1 ? dynamic_cast<logging::StreamHandler*>(handlers[0].get()) : nullptr;
  if (!stream || stream->stream() != stderr ||
      !std::dynamic_pointer_cast<ornil_agents::utils::StandardizedFormatter>(stream->formatter()) ||
      root.level() != logging::INFO) {
    std::fprintf(stderr, "logging_at_start: the root logger is not set up (%zu handlers)\n", handlers.size());
    return 1;
  }
  std::puts("logging_at_start: the root logger was set up before main");
  return 0;
}
