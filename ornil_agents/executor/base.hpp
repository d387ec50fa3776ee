// The interface of an agent executor: one blocking and one asynchronous invocation, each taking a
// mapping of inputs and giving a mapping with the result. Nothing in the library derives from it;
// the agent executor (agent_executor.hpp) builds on the platform's executor instead.
#pragma once

#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::executor {

class BaseExecutor {
 public:
  virtual ~BaseExecutor() = default;

  // `kwargs` adjust the execution. Both are abstract; their bodies, reached only when a derived
  // class calls them, raise NotImplementedError "Subclasses must implement invoke()" and
  // "Subclasses must implement ainvoke()" (the latter when the operation runs, not when it is made).
  virtual ornil::rt::Map invoke(const ornil::rt::Map& inputs, const ornil::rt::Map& kwargs = {}) = 0;
  virtual ornil::rt::Awaitable<ornil::rt::Map> ainvoke(ornil::rt::Map inputs, ornil::rt::Map kwargs = {}) = 0;
};

}  // namespace ornil_agents::executor
