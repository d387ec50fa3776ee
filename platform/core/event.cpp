/*
 * Renders events as maps or JSON and passes each one through the emitter to its handlers, one
 * after another, until the emitter is closed.
 */
#include "platform/core/event.hpp"

#include "runtime/value/json.hpp"

namespace ornil_core {

namespace rt = ornil::rt;

rt::Map Event::to_map() const {
  return rt::Map{{"type", rt::to_value(type)}, {"level", rt::to_value(level)}, {"value", value}};
}

std::string Event::to_json() const {
  rt::JsonDumpOptions options;
  options.default_fn = rt::json_default_str;
  return rt::dump_json(rt::Value(to_map()), options);
}

rt::Awaitable<void> EventHandler::close() { co_return; }

EventEmitter::EventEmitter(std::vector<EventHandlerPtr> handlers) : handlers_(std::move(handlers)) {}

rt::Awaitable<void> EventEmitter::emit(rt::Value value, EventType type, EventLevel level) {
  if (closed_) co_return;
  // One event serves all handlers by reference and lives in this coroutine's frame, so it outlasts
  // each awaited handle.
  const Event event(type, level, std::move(value));
  // An error from a handler goes to the emitter's caller, and the handlers after it don't get this
  // event.
  for (const EventHandlerPtr& handler : handlers_) co_await handler->handle(event);
}

rt::Awaitable<void> EventEmitter::close() {
  if (closed_) co_return;
  // Marked first, so that an emit racing with the handlers' close finds the emitter closed.
  closed_ = true;
  for (const EventHandlerPtr& handler : handlers_) co_await handler->close();
}

}  // namespace ornil_core
