// The core library's logger manager. It hands out loggers of the process's logging facility and
// configures nothing itself: where records go (handlers, formats, levels) is the application's
// set-up, so the core library's records follow whatever the application chose.
#pragma once

#include <string_view>

#include "runtime/log/logging.hpp"

namespace ornil_core {

class LoggerManager {
 public:
  LoggerManager() = default;

  // The logger of exactly that dotted name (the root logger for an empty one), the same object on
  // every call. Its records propagate to the root logger's handlers.
  ornil::rt::logging::Logger& get_logger(std::string_view name) const;
};

}  // namespace ornil_core
