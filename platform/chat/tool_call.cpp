#include "platform/chat/tool_call.hpp"

#include "platform/chat/detail/value_fields.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lc {

namespace {

rt::Value optional_value(const std::optional<std::string>& text) {
  return text ? rt::Value(*text) : rt::Value();
}

// The "type" tag may be left out of a Value form, but a wrong one is an error.
void check_type_tag(detail::FieldReader& reader, std::string_view tag) {
  const rt::Value* type = reader.optional("type");
  if (!type) return;
  if (!type->is_text()) reader.wrong_kind("type", "str", *type);
  if (type->as_text() != tag) {
    throw rt::ValueError(reader.what() + " field 'type' must be '" + std::string(tag) + "', got '" +
                         type->as_text() + "'");
  }
}

}  // namespace

rt::Value ToolCall::to_value() const {
  return rt::make_map({{"id", optional_value(id)},
                       {"name", name},
                       {"args", rt::Value(args).deep_copy()},
                       {"type", "tool_call"}});
}

ToolCall ToolCall::from_value(const rt::Value& value) {
  detail::FieldReader reader(value, "ToolCall");
  ToolCall call;
  call.id = reader.optional_text("id");
  call.name = reader.text("name");
  const rt::Value& args = reader.required("args");
  if (!args.is_map()) reader.wrong_kind("args", "dict", args);
  call.args = args.deep_copy().as_map();
  check_type_tag(reader, "tool_call");
  reader.refuse_unread();
  return call;
}

rt::Value ToolCallChunk::to_value() const {
  return rt::make_map({{"id", optional_value(id)},
                       {"name", optional_value(name)},
                       {"args", optional_value(args)},
                       {"index", index ? rt::Value(*index) : rt::Value()},
                       {"type", "tool_call_chunk"}});
}

ToolCallChunk ToolCallChunk::from_value(const rt::Value& value) {
  detail::FieldReader reader(value, "ToolCallChunk");
  ToolCallChunk chunk;
  chunk.id = reader.optional_text("id");
  chunk.name = reader.optional_text("name");
  chunk.args = reader.optional_text("args");
  if (const rt::Value* index = reader.optional("index"); index && !index->is_null()) {
    if (!index->is_int()) reader.wrong_kind("index", "int or None", *index);
    chunk.index = index->as_int();
  }
  check_type_tag(reader, "tool_call_chunk");
  reader.refuse_unread();
  return chunk;
}

std::vector<ToolCallChunk> merge_tool_call_chunks(const std::vector<ToolCallChunk>& left,
                                                  const std::vector<ToolCallChunk>& right) {
  std::vector<ToolCallChunk> merged = left;
  for (const ToolCallChunk& chunk : right) {
    ToolCallChunk* same_call = nullptr;
    if (chunk.index) {
      for (ToolCallChunk& existing : merged) {
        if (existing.index == chunk.index) {
          same_call = &existing;
          break;
        }
      }
    }
    if (!same_call) {
      merged.push_back(chunk);
      continue;
    }
    // Providers send the id and name with the first chunk only; a later one never renames the call.
    if (!same_call->id) same_call->id = chunk.id;
    if (!same_call->name) same_call->name = chunk.name;
    if (chunk.args) same_call->args = same_call->args.value_or("") + *chunk.args;
  }
  return merged;
}

}  // namespace ornil::lc
