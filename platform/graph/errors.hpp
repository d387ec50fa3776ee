// The graph's own error kinds. Step-limit overruns raise rt::StepLimitError.
#pragma once

#include <string>

#include "runtime/value/errors.hpp"

namespace ornil::lg {

// A graph that cannot be compiled: unknown nodes, no entry point, duplicate names.
class InvalidGraphError : public rt::ValueError {
 public:
  using rt::ValueError::ValueError;
  std::string_view type_name() const noexcept override { return "InvalidGraphError"; }
};

// A run that cannot go on: an update with an unknown or managed key, two writes of a last-value key
// in one step, a router's unknown branch, a reducer that failed (its error is the cause).
class InvalidUpdateError : public rt::ValueError {
 public:
  using rt::ValueError::ValueError;
  std::string_view type_name() const noexcept override { return "InvalidUpdateError"; }
};

// A node (or its router) raised an ordinary error. The message names the node and carries the
// original error's type and text; cause() is the original error.
class NodeError : public rt::RuntimeError {
 public:
  NodeError(std::string node, const std::exception_ptr& original);
  std::string_view type_name() const noexcept override { return "NodeError"; }
  const std::string& node() const noexcept { return node_; }

 private:
  std::string node_;
};

}  // namespace ornil::lg
