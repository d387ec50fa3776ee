#include "platform/graph/add_messages.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/chat/messages.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lg {
namespace {

constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

// The entry as a message value: a message object as it is (the same object), a map as the message
// it describes.
rt::Value as_message(const rt::Value& entry) {
  if (entry.is_object()) {
    if (dynamic_cast<const lc::BaseMessage*>(entry.as_object().get())) return entry;
  } else if (entry.is_map()) {
    return rt::Value(lc::message_from_value(entry));
  }
  throw rt::TypeError("add_messages expects messages, got " + entry.type_name());
}

void append_entries(const rt::Value& value, rt::List& out) {
  if (value.is_null()) return;
  if (value.is_list()) {
    out.reserve(out.size() + value.as_list().size());
    for (const auto& entry : value.as_list()) out.push_back(as_message(entry));
  } else {
    out.push_back(as_message(value));
  }
}

// The message's id, given a fresh one first when it has none.
const std::string& id_of(const rt::Value& entry) {
  auto& message = static_cast<lc::BaseMessage&>(*entry.as_object());
  if (!message.id) message.id = rt::Uuid::random4().str();
  return *message.id;
}

}  // namespace

rt::Value add_messages(const rt::Value& current, const rt::Value& update) {
  rt::List incoming;
  append_entries(update, incoming);
  rt::List merged;
  merged.reserve(incoming.size() + (current.is_list() ? current.as_list().size() : 1));
  append_entries(current, merged);

  // Only the update's ids are looked up: where each first stands in the list, if it does. The
  // conversation itself is walked once, not indexed (it grows by a few messages a step).
  std::unordered_map<std::string_view, std::size_t> position;
  for (const auto& entry : incoming) position.emplace(id_of(entry), NOT_FOUND);
  for (std::size_t i = 0; i < merged.size(); ++i) {
    auto found = position.find(id_of(merged[i]));
    if (found != position.end() && found->second == NOT_FOUND) found->second = i;
  }
  // Copied, not moved: `incoming` keeps every message (and so the ids the keys view) alive.
  for (const auto& entry : incoming) {
    std::size_t& at = position.find(id_of(entry))->second;
    if (at != NOT_FOUND) {
      merged[at] = entry;
    } else {
      at = merged.size();
      merged.push_back(entry);
    }
  }
  return rt::make_list(std::move(merged));
}

}  // namespace ornil::lg
