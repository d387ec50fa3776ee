#include "ornil_agents/utils/env_loader.hpp"

#include "runtime/env/dotenv.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

namespace {
// Straight from the logging facility, not the logger manager: its records reach the root
// logger's handlers by propagation.
rt::logging::Logger& env_loader_logger() {
  static rt::logging::Logger& instance = rt::logging::get_logger("ornil_agents.utils.env_loader");
  return instance;
}
}  // namespace

void load_local_env(bool override) {
  try {
    auto path = rt::find_dotenv();
    rt::load_dotenv(path, override);
    env_loader_logger().debug("Successfully loaded .env from %s", path.string());
  } catch (...) {
    env_loader_logger().warning("Could not load .env file: %s", rt::error_text(rt::current_ordinary_error()));
  }
}

}  // namespace ornil_agents::utils
