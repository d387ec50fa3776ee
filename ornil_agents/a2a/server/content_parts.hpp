// An agent's answer content as A2A parts. Content is a text, or a list of content parts as chat
// models give them: texts and {"type": "text", "text"} maps become text parts; image, audio, video
// and file parts with inline base64 "data" (or a "data:" URL) become file parts with bytes, those
// with a URL file parts with a uri; any other map is a data part. Order is kept; nothing is
// flattened into one text.
#pragma once

#include <string>
#include <vector>

#include "platform/a2a/types/message.hpp"
#include "platform/a2a/types/part.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::a2a::server {

// One text part for a text (the text form for any other scalar, "" for null); the parts of a list.
std::vector<ornil::a2a::Part> content_to_parts(const ornil::rt::Value& content);

// An agent message of the content's parts, a new message id and these ids.
ornil::a2a::Message content_message(const ornil::rt::Value& content, std::optional<std::string> task_id,
                                    std::optional<std::string> context_id);

}  // namespace ornil_agents::a2a::server
