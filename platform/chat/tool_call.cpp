/*
 * Turns tool calls and their streamed chunks into runtime values and back, and folds chunks that
 * share an index into one call. A merge first brings the position index level with the left list,
 * then looks up each right chunk and either joins it to the chunk found or appends it and tells
 * the index. The index holds positions and the list's address but no chunks, so the list is passed
 * to each call that uses it.
 */
#include "platform/chat/tool_call.hpp"

#include "runtime/value/map_reader.hpp"

namespace ornil::lc {

namespace {

// Presence decides, not content: an empty text stays a text, and only an absent one becomes null.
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
  // Runs after the reads above, since it refuses keys none of them asked for; a new key has to be
  // read before this line.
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

std::optional<std::size_t> ToolCallChunkIndex::find(const std::vector<ToolCallChunk>& chunks, int64_t index) {
  catch_up(chunks);
  auto known = positions_.find(index);
  if (known == positions_.end()) return std::nullopt;
  // A stored position can be stale. If position 2 was indexed under 7 and its chunk now says 9,
  // looking for 7 fails here and the whole list is indexed again.
  if (chunks[known->second].index == index) return known->second;
  // The list was changed in place since it was indexed.
  forget();
  catch_up(chunks);
  known = positions_.find(index);
  if (known == positions_.end()) return std::nullopt;
  return known->second;
}

void ToolCallChunkIndex::appended(const std::vector<ToolCallChunk>& chunks) {
  // Only the new chunk is to be indexed, wherever the list keeps it now.
  if (covered_ + 1 == chunks.size()) storage_ = reinterpret_cast<std::uintptr_t>(chunks.data());
  catch_up(chunks);
}

void ToolCallChunkIndex::catch_up(const std::vector<ToolCallChunk>& chunks) {
  // A shorter list or a new address makes the stored positions unreliable, so counting restarts at
  // 0; otherwise the loop resumes at covered_ and visits only new chunks.
  if (chunks.size() < covered_ || reinterpret_cast<std::uintptr_t>(chunks.data()) != storage_) forget();
  storage_ = reinterpret_cast<std::uintptr_t>(chunks.data());
  for (; covered_ < chunks.size(); ++covered_)
    if (chunks[covered_].index) positions_[*chunks[covered_].index] = covered_;  // the last one counts
}

void ToolCallChunkIndex::forget() {
  positions_.clear();
  covered_ = 0;
}

void merge_tool_call_chunks_into(std::vector<ToolCallChunk>& left, const std::vector<ToolCallChunk>& right,
                                 ToolCallChunkIndex& index) {
  if (&left == &right) {
    // Appending to the list being iterated could reallocate it under the loop, so the right side
    // is copied first.
    const std::vector<ToolCallChunk> same = right;
    merge_tool_call_chunks_into(left, same, index);
    return;
  }
  // Needed even when no chunk has an index: appended() takes over the list's new address on the
  // strength of covered_, which must already match this list.
  index.catch_up(left);
  for (const ToolCallChunk& chunk : right) {
    const std::optional<std::size_t> same_call = chunk.index ? index.find(left, *chunk.index) : std::nullopt;
    if (!same_call) {
      left.push_back(chunk);
      // Indexed at once so that later chunks of the same right list find it: "a" then "b", both
      // with index 0, become one chunk "ab" in an empty left list.
      index.appended(left);
      continue;
    }
    ToolCallChunk& call = left[*same_call];
    // Providers send the id and name with the first chunk only; a later one never renames the call.
    if (!call.id) call.id = chunk.id;
    if (!call.name) call.name = chunk.name;
    if (chunk.args) {
      if (call.args)
        *call.args += *chunk.args;
      else
        call.args = chunk.args;
    }
  }
}

std::vector<ToolCallChunk> merge_tool_call_chunks(const std::vector<ToolCallChunk>& left,
                                                  const std::vector<ToolCallChunk>& right) {
  std::vector<ToolCallChunk> merged = left;
  ToolCallChunkIndex index;
  merge_tool_call_chunks_into(merged, right, index);
  return merged;
}

}  // namespace ornil::lc
