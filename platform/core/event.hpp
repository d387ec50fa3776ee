// Events and the emitter that passes them to its handlers. A model invoker emits its output (text
// chunks, status) through an emitter while it runs; handlers carry it to whoever listens.
//
//   auto handler = std::make_shared<StreamEventHandler>("agent_StreamHandler");
//   auto emitter = std::make_shared<EventEmitter>(std::vector<EventHandlerPtr>{handler});
//   rt::AsyncStream<std::string> tokens = handler->stream();  // open before the run it carries
//   co_await emitter->emit("Hel");                 // a DATA event at INFO level
//   co_await emitter->close();                     // ends the handler's stream
//
// Everything here belongs to the loop thread: emit and close from tasks of that loop only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/async/awaitable.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/value.hpp"

namespace ornil_core {

ORNIL_STRING_ENUM(EventType, (DATA, "data"), (RESPONSE, "response"), (STATUS, "status"));
ORNIL_STRING_ENUM(EventLevel, (DEBUG, "debug"), (INFO, "info"), (WARNING, "warning"), (ERROR, "error"));

struct Event {
  Event(EventType type, EventLevel level, ornil::rt::Value value)
      : type(type), level(level), value(std::move(value)) {}

  EventType type;
  EventLevel level;
  ornil::rt::Value value;  // a token text, or any other value a producer emits

  // {"type": ..., "level": ..., "value": ...}
  ornil::rt::Map to_map() const;
  // The JSON text of to_map(). A value JSON cannot hold (bytes, an object) is written as its text
  // form rather than failing the model call that emitted it.
  std::string to_json() const;
};

// Receives every event of the emitters it is attached to.
class EventHandler : public ornil::rt::Object {
 public:
  explicit EventHandler(std::string name) : name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }
  virtual ornil::rt::Awaitable<void> handle(const Event& event) = 0;
  // Called by the emitter's close(), once.
  virtual ornil::rt::Awaitable<void> close();

  std::string type_name() const override { return "EventHandler"; }

 private:
  std::string name_;
};

using EventHandlerPtr = std::shared_ptr<EventHandler>;

class EventEmitter : public ornil::rt::Object {
 public:
  explicit EventEmitter(std::vector<EventHandlerPtr> handlers = {});

  // In the order given; the same handler objects.
  const std::vector<EventHandlerPtr>& handlers() const noexcept { return handlers_; }

  // Passes one event to each handler in turn. After close() events are dropped: an emitter kept by
  // an agent past a failed stream must not fail that agent's later runs.
  ornil::rt::Awaitable<void> emit(ornil::rt::Value value, EventType type = EventType::DATA,
                                  EventLevel level = EventLevel::INFO);
  // Closes every handler; a second call does nothing.
  ornil::rt::Awaitable<void> close();
  bool closed() const noexcept { return closed_; }

  std::string type_name() const override { return "EventEmitter"; }

 private:
  std::vector<EventHandlerPtr> handlers_;
  bool closed_ = false;
};

using EventEmitterPtr = std::shared_ptr<EventEmitter>;

}  // namespace ornil_core
