// Command: what a tool returns to ask for a state update instead of a plain result. The graph does
// not route on it; the node that ran the tool reads `update`.
#pragma once

#include <string>

#include "runtime/value/value.hpp"

namespace ornil::lg {

class Command : public rt::Object {
 public:
  explicit Command(rt::Value update = {}) : update(std::move(update)) {}

  // A map of state keys to values, or null.
  rt::Value update;

  std::string type_name() const override { return "Command"; }
  // Command(update={...})
  std::string repr() const override { return "Command(update=" + update.repr() + ")"; }
};

}  // namespace ornil::lg
