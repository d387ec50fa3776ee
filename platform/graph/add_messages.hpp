// The message list reducer.
#pragma once

#include "runtime/value/value.hpp"

namespace ornil::lg {

// A new list: `current`'s messages, then `update`'s (one message or a list of them). A message whose
// id is already in the list replaces that entry in place; one without an id gets a fresh UUID (set on
// the message object itself) and is appended. Entries may be message objects or their map form.
// `current` may be null (no messages yet). TypeError for an entry that is not a message.
rt::Value add_messages(const rt::Value& current, const rt::Value& update);

}  // namespace ornil::lg
