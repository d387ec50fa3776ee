// The content of a chat message: a text, or a list of content parts.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value/value.hpp"

namespace ornil::lc {

// A part is a text or a map such as {"type": "text", "text": "..."} or {"type": "image_url", ...};
// parts are kept as given. The list is held by shared reference, like any list in a Value.
class MessageContent {
 public:
  MessageContent() : value_(std::string()) {}
  MessageContent(std::string text) : value_(std::move(text)) {}
  MessageContent(const char* text) : value_(std::string(text)) {}
  MessageContent(std::string_view text) : value_(std::string(text)) {}
  // TypeError when a part is neither text nor a map.
  MessageContent(rt::List parts);

  // Text or a list of parts; TypeError for anything else.
  static MessageContent from_value(const rt::Value& value);

  bool is_text() const noexcept { return value_.is_text(); }
  bool is_parts() const noexcept { return value_.is_list(); }
  // The content itself: a text or the (shared) list of parts.
  const rt::Value& value() const noexcept { return value_; }
  // TypeError when the content is of the other form.
  const std::string& as_text() const { return value_.as_text(); }
  rt::List& parts() const { return value_.as_list(); }

  // The text of the content: the text itself, or the text parts (plain texts and {"type": "text"}
  // maps) joined without separator; other parts are left out.
  std::string text() const;
  // An empty text or an empty list of parts.
  bool empty() const;

  // `more` laid after this content, in place: two texts are joined; otherwise both become part lists
  // (a non-empty text as one {"type": "text"} part) and the lists are joined. Linear in what is
  // added, so summing a stream costs its length: a list of parts shared with another content is
  // copied once first (Value::unshared_list), never changed under it.
  void append(const MessageContent& more);

  // A deep copy, independent of this content.
  rt::Value to_value() const { return value_.deep_copy(); }

  bool operator==(const MessageContent& other) const { return value_ == other.value_; }

 private:
  explicit MessageContent(rt::Value value) : value_(std::move(value)) {}
  rt::Value value_;
};

}  // namespace ornil::lc
