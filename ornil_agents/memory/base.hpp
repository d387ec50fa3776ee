// A memory adapter: the agent's handle on a long-term memory service. Its operations are optional:
// an adapter says which it offers (offers(MemoryMethod::SEARCH), ...), and callers test before they
// call. They are asynchronous, so an adapter that talks to a hosted service never blocks the loop.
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
  // Whether the operation of that name (a MemoryMethod) is offered. The base offers none.
  virtual bool offers(std::string_view method) const;

  // The hits of `user_id` for `query`, at most `limit` (the adapter's own limit when absent), as a
  // list of mappings. The base raises NotImplementedError.
  virtual ornil::rt::Awaitable<ornil::rt::Value> search(std::string query, std::string user_id,
                                                        std::optional<std::int64_t> limit = std::nullopt,
                                                        ornil::rt::Value filters = {});
  // Saves one exchange, the user's text and the assistant's, under `user_id`. The base raises
  // NotImplementedError.
  virtual ornil::rt::Awaitable<void> save_interaction(std::string user_text, std::string ai_text,
                                                      std::string user_id);

  std::string type_name() const override { return "BaseMemory"; }
};

using MemoryPtr = std::shared_ptr<BaseMemory>;

}  // namespace ornil_agents::memory
