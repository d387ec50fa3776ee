/*
 * Passes logger look-ups straight to the runtime's logging facility, keeping no state.
 */
#include "platform/core/logger_manager.hpp"

namespace ornil_core {

ornil::rt::logging::Logger& LoggerManager::get_logger(std::string_view name) const {
  return ornil::rt::logging::get_logger(name);
}

}  // namespace ornil_core
