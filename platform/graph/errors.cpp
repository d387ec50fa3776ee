/*
 * Builds the message while `node` is still intact: the base is initialised before node_ takes the
 * string.
 */
#include "platform/graph/errors.hpp"

namespace ornil::lg {

NodeError::NodeError(std::string node, const std::exception_ptr& original)
    : rt::RuntimeError(
          "Node '" + node + "' failed: " + rt::error_type_name(original) + ": " + rt::error_text(original),
          original),
      node_(std::move(node)) {}

}  // namespace ornil::lg
