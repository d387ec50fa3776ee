/*
 * Appends entries to the list behind get_messages(), either as given or as a ChatMessage that is
 * validated before the list is touched.
 */
#include "ornil_agents/memory/simple_memory.hpp"

#include "ornil_agents/types/chat_message.hpp"

namespace ornil_agents::memory {

namespace rt = ornil::rt;

rt::Awaitable<void> SimpleMemory::add_message(rt::Value message) {
  messages.as_list().push_back(std::move(message));
  co_return;
}

rt::Awaitable<void> SimpleMemory::add_message(rt::Value role, rt::Value content) {
  // With a null content the first argument is the whole message, not a role, so it skips
  // validation.
  if (content.is_null()) {
    messages.as_list().push_back(std::move(role));
    co_return;
  }
  rt::Map fields{{"role", std::move(role)}, {"content", std::move(content)}};
  auto record = std::make_shared<types::ChatMessage>(types::ChatMessage::model_validate(fields));
  messages.as_list().push_back(rt::Value(std::move(record)));
}

}  // namespace ornil_agents::memory
