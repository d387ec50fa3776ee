// The tool calls a model asks for, whole or as streamed chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil::lc {

// One call of a tool, as the model asked for it.
struct ToolCall {
  std::optional<std::string> id;
  std::string name;
  rt::Map args;

  // {"id", "name", "args", "type": "tool_call"}; an absent id is null. Deep copies of the arguments.
  rt::Value to_value() const;
  // "name" (text) and "args" (dict) are required; "id" may be absent or null; "type", when present,
  // must be "tool_call". Other keys are refused.
  static ToolCall from_value(const rt::Value& value);

  bool operator==(const ToolCall& other) const = default;
};

// A chunk of a tool call while a model streams it. Chunks with the same index belong to one call; the
// arguments arrive as text (a JSON document cut anywhere) and are only whole once the stream ends.
struct ToolCallChunk {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> args;
  std::optional<int64_t> index;

  // {"id", "name", "args", "index", "type": "tool_call_chunk"}, nulls for what is absent.
  rt::Value to_value() const;
  static ToolCallChunk from_value(const rt::Value& value);

  bool operator==(const ToolCallChunk& other) const = default;
};

// `right` laid after `left`: a chunk of `right` whose index matches a chunk already in the list is
// merged into it (its args text appended; id and name kept from the first chunk that had them);
// any other chunk is appended. Chunks without an index never merge.
std::vector<ToolCallChunk> merge_tool_call_chunks(const std::vector<ToolCallChunk>& left,
                                                  const std::vector<ToolCallChunk>& right);
// The same merge into `left` itself, each args text appended in place: what a fold over a stream
// uses, so a call's arguments streamed in pieces cost their length.
void merge_tool_call_chunks_into(std::vector<ToolCallChunk>& left, const std::vector<ToolCallChunk>& right);

}  // namespace ornil::lc
