#include "platform/chat/tool_call.hpp"

#include "runtime/value/map_reader.hpp"

namespace ornil::lc {

namespace {

rt::Value optional_value(const std::optional<std::string>& text) {
  return text ? rt::Value(*text) : rt::Value();
}

}  // namespace

rt::Value ToolCall::to_value() const {
  return rt::make_map({{"id", optional_value(id)},
                       {"name", name},
                       {"args", rt::Value(args).deep_copy()},
                       {"type", "tool_call"}});
}

ToolCall ToolCall::from_value(const rt::Value& value) {
  rt::MapReader reader(value, "ToolCall");
  ToolCall call;
  call.id = reader.optional_text("id");
  call.name = reader.text("name");
  call.args = reader.map("args");
  reader.optional_tag("type", "tool_call");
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
  rt::MapReader reader(value, "ToolCallChunk");
  ToolCallChunk chunk;
  chunk.id = reader.optional_text("id");
  chunk.name = reader.optional_text("name");
  chunk.args = reader.optional_text("args");
  chunk.index = reader.optional_integer("index");
  reader.optional_tag("type", "tool_call_chunk");
  reader.refuse_unread();
  return chunk;
}

void merge_tool_call_chunks_into(std::vector<ToolCallChunk>& left, const std::vector<ToolCallChunk>& right) {
  if (&left == &right) {
    const std::vector<ToolCallChunk> same = right;
    merge_tool_call_chunks_into(left, same);
    return;
  }
  for (const ToolCallChunk& chunk : right) {
    ToolCallChunk* same_call = nullptr;
    if (chunk.index) {
      // From the end: a streamed call's chunks follow each other, so its own is found at once.
      for (auto existing = left.rbegin(); existing != left.rend(); ++existing) {
        if (existing->index == chunk.index) {
          same_call = &*existing;
          break;
        }
      }
    }
    if (!same_call) {
      left.push_back(chunk);
      continue;
    }
    // Providers send the id and name with the first chunk only; a later one never renames the call.
    if (!same_call->id) same_call->id = chunk.id;
    if (!same_call->name) same_call->name = chunk.name;
    if (chunk.args) {
      if (same_call->args)
        *same_call->args += *chunk.args;
      else
        same_call->args = chunk.args;
    }
  }
}

std::vector<ToolCallChunk> merge_tool_call_chunks(const std::vector<ToolCallChunk>& left,
                                                  const std::vector<ToolCallChunk>& right) {
  std::vector<ToolCallChunk> merged = left;
  merge_tool_call_chunks_into(merged, right);
  return merged;
}

}  // namespace ornil::lc
