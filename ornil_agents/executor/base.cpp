/*
 * Fallback bodies for the abstract executor interface, both raising NotImplementedError; the
 * unreachable co_return is what makes the asynchronous one a coroutine, so its error surfaces on
 * awaiting.
 */
#include "ornil_agents/executor/base.hpp"

#include "runtime/value/errors.hpp"

namespace ornil_agents::executor {

ornil::rt::Map BaseExecutor::invoke(const ornil::rt::Map&, const ornil::rt::Map&) {
  throw ornil::rt::NotImplementedError("Subclasses must implement invoke()");
}

ornil::rt::Awaitable<ornil::rt::Map> BaseExecutor::ainvoke(ornil::rt::Map, ornil::rt::Map) {
  throw ornil::rt::NotImplementedError("Subclasses must implement ainvoke()");
  co_return ornil::rt::Map{};
}

}  // namespace ornil_agents::executor
