// Adding up the chunks of a streamed model answer.
#include "platform/chat/messages.hpp"

namespace ornil::lc {

namespace {

// The parts of a content that is being joined to parts; an empty text contributes none.
void append_as_parts(const MessageContent& content, rt::List& parts) {
  if (content.is_parts()) {
    parts.insert(parts.end(), content.parts().begin(), content.parts().end());
  } else if (!content.as_text().empty()) {
    parts.push_back(rt::Value::map({{"type", "text"}, {"text", content.as_text()}}));
  }
}

MessageContent join_content(const MessageContent& left, const MessageContent& right) {
  if (left.is_text() && right.is_text()) return MessageContent(left.as_text() + right.as_text());
  rt::List parts;
  append_as_parts(left, parts);
  append_as_parts(right, parts);
  return MessageContent(std::move(parts));
}

// A fresh map: right's entries laid over left's. Maps under one key merge the same way, so nested
// maps of either side are never changed; a null on the right never hides a value on the left.
rt::Map merge_maps(const rt::Map& left, const rt::Map& right) {
  rt::Map merged = left;
  for (const auto& [key, value] : right) {
    rt::Value* existing = merged.find(key);
    if (!existing) {
      merged.set(key, value);
    } else if (existing->is_map() && value.is_map()) {
      *existing = rt::make_map(merge_maps(existing->as_map(), value.as_map()));
    } else if (!value.is_null()) {
      *existing = value;
    }
  }
  return merged;
}

}  // namespace

AIMessageChunk& AIMessageChunk::operator+=(const AIMessageChunk& other) {
  content = join_content(content, other.content);
  std::vector<ToolCall> more_calls = other.tool_calls;  // `other` may be this chunk
  tool_calls.insert(tool_calls.end(), more_calls.begin(), more_calls.end());
  tool_call_chunks = merge_tool_call_chunks(tool_call_chunks, other.tool_call_chunks);
  usage_metadata = usage_metadata + other.usage_metadata;
  additional_kwargs = merge_maps(additional_kwargs, other.additional_kwargs);
  response_metadata = merge_maps(response_metadata, other.response_metadata);
  if (!id) id = other.id;
  if (!name) name = other.name;
  return *this;
}

}  // namespace ornil::lc
