/*
 * Prefixes invocation ids, which sets them apart from bare event ids.
 */
#include "platform/adk/invocation_context.hpp"

#include "runtime/text/uuid.hpp"

namespace ornil::adk {

std::string new_invocation_context_id() { return "e-" + rt::Uuid::random4().str(); }

}  // namespace ornil::adk
