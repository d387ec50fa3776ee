/*
 * Supplies the adapter behaviour that needs no store of its own. The batch add and the history map
 * are built on the add_message and get_messages that a concrete adapter implements, while the
 * optional operations refuse with NotImplementedError. An adapter that overrides an optional
 * operation must override offers too, because the base answers false for every name and callers
 * ask it first.
 */
#include "ornil_agents/memory/base.hpp"

#include "runtime/value/errors.hpp"

namespace ornil_agents::memory {

namespace rt = ornil::rt;

rt::Awaitable<void> BaseMemory::add_messages(rt::Value messages) {
  if (!messages.is_list()) throw rt::TypeError("messages must be a list, got " + messages.type_name());
  // A copy of the handles: an adapter that stores into the same list must not extend the loop.
  const rt::List items = messages.as_list();
  for (const auto& message : items) co_await add_message(message);
}

rt::Map BaseMemory::get_memory_variables() { return rt::Map{{"chat_history", get_messages()}}; }

bool BaseMemory::offers(std::string_view) const { return false; }

rt::Awaitable<rt::Value> BaseMemory::search(std::string, std::string, std::optional<std::int64_t>,
                                            rt::Value) {
  throw rt::NotImplementedError("'" + type_name() + "' does not offer 'search'");
  // Never reached, but the co_return makes this function a coroutine; without it the throw would
  // leave the call itself instead of going through the awaitable.
  co_return rt::Value();
}

rt::Awaitable<rt::Value> BaseMemory::retrieve(std::optional<std::string>, std::string,
                                              std::optional<std::int64_t>, rt::Value, rt::Value) {
  throw rt::NotImplementedError("'" + type_name() + "' does not offer 'retrieve'");
  co_return rt::Value();
}

std::string BaseMemory::format_hits(const rt::Value&, std::int64_t, bool) {
  throw rt::NotImplementedError("'" + type_name() + "' does not offer 'format_hits'");
}

rt::Awaitable<void> BaseMemory::save_interaction(std::string, std::string, std::string) {
  throw rt::NotImplementedError("'" + type_name() + "' does not offer 'save_interaction'");
  co_return;
}

}  // namespace ornil_agents::memory
