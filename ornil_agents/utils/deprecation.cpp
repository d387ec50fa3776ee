/*
 * Writes deprecation warnings through one named logger, fetched on first use and then reused by
 * both functions.
 */
#include "ornil_agents/utils/deprecation.hpp"

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

namespace {

rt::logging::Logger& deprecation_logger() {
  static rt::logging::Logger& instance = LoggerManager().get_logger("ornil_agents.utils.deprecation");
  return instance;
}

}  // namespace

void warn_deprecated(std::string_view kind, std::string_view name, std::string_view version,
                     std::string_view reason) {
  // The arguments follow the placeholders, not the parameter list: the reason comes before the
  // version. Swapping them would still compile, as both are text.
  deprecation_logger().log(rt::logging::WARNING,
                           rt::Value("Call to deprecated %s %s. (%s) -- Deprecated since version %s."),
                           rt::List{rt::Value(kind), rt::Value(name), rt::Value(reason), rt::Value(version)});
}

void warn_deprecation(std::string_view message) { deprecation_logger().warning(message); }

}  // namespace ornil_agents::utils
