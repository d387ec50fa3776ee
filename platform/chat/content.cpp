/*
 * Keeps a message's content as either one text or a list of parts, each a text or a map. Lists are
 * checked on the way in, and append keeps that form: two texts stay a text, and any other pairing
 * gives a list.
 */
#include "platform/chat/content.hpp"

#include "runtime/value/errors.hpp"

namespace ornil::lc {

namespace {

void check_parts(const rt::List& parts) {
  for (size_t i = 0; i < parts.size(); ++i) {
    const rt::Value& part = parts[i];
    if (!part.is_text() && !part.is_map()) {
      throw rt::TypeError("content part " + std::to_string(i) + " must be a str or dict, got " +
                          part.type_name());
    }
  }
}

// A content that is being joined to parts, as parts; an empty text contributes none.
void append_as_parts(const MessageContent& content, rt::List& parts) {
  if (content.is_parts()) {
    parts.insert(parts.end(), content.parts().begin(), content.parts().end());
  } else if (!content.as_text().empty()) {
    // The text "hi" becomes the part {"type": "text", "text": "hi"}.
    parts.push_back(rt::Value::map({{"type", "text"}, {"text", content.as_text()}}));
  }
}

}  // namespace

MessageContent::MessageContent(rt::List parts) {
  check_parts(parts);
  value_ = rt::Value(std::move(parts));
}

MessageContent MessageContent::from_value(const rt::Value& value) {
  if (value.is_text()) return MessageContent(value.as_text());
  if (!value.is_list()) {
    throw rt::TypeError("message content must be a str or list, got " + value.type_name());
  }
  check_parts(value.as_list());
  // The deep copy keeps later changes to the caller's nested maps out of this content.
  return MessageContent(value.deep_copy());
}

// Joins texts without a separator and skips other parts: "a", {"type": "text", "text": "b"} and an
// image part give "ab".
std::string MessageContent::text() const {
  if (is_text()) return as_text();
  std::string out;
  for (const rt::Value& part : parts()) {
    if (part.is_text()) {
      out += part.as_text();
    } else if (part.get("type") == rt::Value("text")) {
      const rt::Value* text = part.find("text");
      if (text && text->is_text()) out += text->as_text();
    }
  }
  return out;
}

void MessageContent::append(const MessageContent& more) {
  if (&more == this) {
    const MessageContent same = more;  // its list shared, so the one below is copied first
    append(same);
    return;
  }
  if (is_text() && more.is_text()) {
    value_.append_text(more.as_text());
  } else if (is_parts()) {
    // Unsharing first keeps the new parts out of other contents that hold the same list.
    append_as_parts(more, value_.unshared_list());
  } else {
    // A text meets parts: the text goes first, to keep the order, and an empty one leaves just the
    // parts.
    rt::List parts;
    append_as_parts(*this, parts);
    append_as_parts(more, parts);
    value_ = rt::Value(std::move(parts));
  }
}

bool MessageContent::empty() const { return is_text() ? as_text().empty() : parts().empty(); }

}  // namespace ornil::lc
