// A memory adapter: the agent's handle on a long-term memory. Every adapter keeps chat messages
// (get_messages, add_message, add_messages, clear); the other operations are optional: an adapter
// says which it offers (offers(MemoryMethod::SEARCH), offers("retrieve"), ...), and callers test
// before they call. Operations that may reach a service are asynchronous, so an adapter that talks
// to a hosted service never blocks the loop.
//
// Each adapter class may hide the static validate_env with its own: the factory calls it on the
// class, before any adapter exists, so a missing credential fails early.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::memory {

class BaseMemory : public ornil::rt::Object {
 public:
  // Raises when the environment lacks what the class needs. The base's does nothing.
  static void validate_env() {}

  // The stored chat messages, a list (entries are ChatMessage records, unless an adapter says
  // otherwise).
  virtual ornil::rt::Value get_messages() = 0;
  virtual ornil::rt::Awaitable<void> add_message(ornil::rt::Value message) = 0;
  // add_message for each element, in order; the first failure stops it and reaches the caller.
  // TypeError for a value that is not a list.
  ornil::rt::Awaitable<void> add_messages(ornil::rt::Value messages);
  virtual void clear() = 0;
  // {"chat_history": get_messages()}.
  ornil::rt::Map get_memory_variables();

  // Whether the operation of that name (a MemoryMethod, or "retrieve") is offered. The base offers
  // none.
  virtual bool offers(std::string_view method) const;

  // The optional operations; the base's raise NotImplementedError.
  // The hits of `user_id` for `query`, at most `limit` (the adapter's own limit when null), as a
  // list of mappings.
  virtual ornil::rt::Awaitable<ornil::rt::Value> search(std::string query, std::string user_id,
                                                        std::optional<std::int64_t> limit = std::nullopt,
                                                        ornil::rt::Value filters = {});
  // A search for a query; without one, the user's memories under `filters`, one page.
  virtual ornil::rt::Awaitable<ornil::rt::Value> retrieve(std::optional<std::string> query,
                                                          std::string user_id,
                                                          std::optional<std::int64_t> limit = std::nullopt,
                                                          ornil::rt::Value filters = {},
                                                          ornil::rt::Value page = {});
  // Hits rendered as text for a prompt.
  virtual std::string format_hits(const ornil::rt::Value& hits, std::int64_t max_items, bool with_tag);
  // Saves one exchange, the user's text and the assistant's, under `user_id`.
  virtual ornil::rt::Awaitable<void> save_interaction(std::string user_text, std::string ai_text,
                                                      std::string user_id);

  std::string type_name() const override { return "BaseMemory"; }
};

using MemoryPtr = std::shared_ptr<BaseMemory>;

}  // namespace ornil_agents::memory
