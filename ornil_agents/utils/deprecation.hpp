// Warnings for legacy operations: each call of a deprecated operation writes one WARNING record on
// the "ornil_agents.utils.deprecation" logger, naming the operation, the version that deprecated it
// and the reason (which names its replacement). A log record rather than a compile-time attribute,
// so that callers that build against the name still learn about it at run time, on every call.
#pragma once

#include <string_view>

namespace ornil_agents::utils {

// `kind` is "function" or "method"; the message reads
// "Call to deprecated <kind> <name>. (<reason>) -- Deprecated since version <version>."
void warn_deprecated(std::string_view kind, std::string_view name, std::string_view version,
                     std::string_view reason);

// The same channel for a deprecated setting rather than an operation: the message as given.
void warn_deprecation(std::string_view message);

}  // namespace ornil_agents::utils
