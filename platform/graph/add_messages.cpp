#include "platform/graph/add_messages.hpp"

#include <string>
#include <unordered_map>

#include "platform/chat/messages.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lg {
namespace {

lc::MessagePtr as_message(const rt::Value& entry) {
  if (entry.is_object()) {
    if (auto message = std::dynamic_pointer_cast<lc::BaseMessage>(entry.as_object())) return message;
  } else if (entry.is_map()) {
    return lc::message_from_value(entry);
  }
  throw rt::TypeError("add_messages expects messages, got " + entry.type_name());
}

void append_entries(const rt::Value& value, rt::List& out) {
  if (value.is_null()) return;
  if (value.is_list()) {
    for (const auto& entry : value.as_list()) out.push_back(rt::Value(as_message(entry)));
  } else {
    out.push_back(rt::Value(as_message(value)));
  }
}

}  // namespace

rt::Value add_messages(const rt::Value& current, const rt::Value& update) {
  rt::List merged;
  append_entries(current, merged);
  rt::List incoming;
  append_entries(update, incoming);

  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < merged.size(); ++i) {
    auto& message = static_cast<lc::BaseMessage&>(*merged[i].as_object());
    if (!message.id) message.id = rt::Uuid::random4().str();
    position.emplace(*message.id, i);
  }
  for (auto& entry : incoming) {
    auto& message = static_cast<lc::BaseMessage&>(*entry.as_object());
    if (!message.id) message.id = rt::Uuid::random4().str();
    if (auto found = position.find(*message.id); found != position.end()) {
      merged[found->second] = entry;
    } else {
      position.emplace(*message.id, merged.size());
      merged.push_back(entry);
    }
  }
  return rt::make_list(std::move(merged));
}

}  // namespace ornil::lg
