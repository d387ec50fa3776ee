// A memory that keeps chat messages in a list inside the process, and offers nothing else.
//
//   SimpleMemory memory;
//   co_await memory.add_message("user", "Hello");   // a ChatMessage
//   rt::Value history = memory.get_messages();       // the list itself: later additions show in it
#pragma once

#include "ornil_agents/memory/base.hpp"

namespace ornil_agents::memory {

class SimpleMemory : public BaseMemory {
 public:
  // The stored entries in the order they were added; the memory's own list.
  ornil::rt::Value messages = ornil::rt::make_list();

  ornil::rt::Value get_messages() override { return messages; }
  // Appends the value as it is, unchecked: a role text given alone is stored as that text.
  ornil::rt::Awaitable<void> add_message(ornil::rt::Value message) override;
  // Appends ChatMessage(role, content) (its ValidationError when either is not text, nothing
  // stored); a null content is the one-argument form.
  ornil::rt::Awaitable<void> add_message(ornil::rt::Value role, ornil::rt::Value content);
  // A new empty list: a list handed out before keeps its entries.
  void clear() override { messages = ornil::rt::make_list(); }

  std::string type_name() const override { return "SimpleMemory"; }
};

}  // namespace ornil_agents::memory
