// The tool calls a model asks for, whole or as streamed chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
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

// Where the chunk of each index is in a list of tool-call chunks, so that merging into the list finds
// a call's chunk at once however many calls it holds: a stream of many calls sums in time linear in
// its length. Whoever merges into one list again and again keeps one beside it (AIMessageChunk does,
// for +=). It checks itself against the list as it is used and is built afresh when the list was
// changed by others: grown (the new chunks are indexed), cut, moved to other storage (assigned,
// reallocated), or holding another index where it expected one. An index given in place to a chunk
// already in the list is not looked for until then.
class ToolCallChunkIndex {
 public:
  // Indexes what `chunks` holds beyond what was indexed, or all of it anew when it was changed.
  void catch_up(const std::vector<ToolCallChunk>& chunks);
  // The position of the last chunk of `chunks` with `index`, or none.
  std::optional<std::size_t> find(const std::vector<ToolCallChunk>& chunks, int64_t index);
  // One chunk was appended to `chunks`, which the index was up to before.
  void appended(const std::vector<ToolCallChunk>& chunks);

 private:
  void forget();

  std::unordered_map<int64_t, std::size_t> positions_;
  std::size_t covered_ = 0;     // the chunks indexed, from the front
  std::uintptr_t storage_ = 0;  // where the list kept them
};

// `right` laid after `left`: a chunk of `right` whose index matches a chunk already in the list is
// merged into it (the last such chunk; its args text appended; id and name kept from the first chunk
// that had them); any other chunk is appended. Chunks without an index never merge.
std::vector<ToolCallChunk> merge_tool_call_chunks(const std::vector<ToolCallChunk>& left,
                                                  const std::vector<ToolCallChunk>& right);
// The same merge into `left` itself, each args text appended in place. A fold over a stream keeps
// `index` beside `left` from one merge to the next, so each merge costs what `right` brings, not
// what `left` has gathered; a fresh index costs what the two lists hold.
void merge_tool_call_chunks_into(std::vector<ToolCallChunk>& left, const std::vector<ToolCallChunk>& right,
                                 ToolCallChunkIndex& index);

}  // namespace ornil::lc
