// Adding up the chunks of a streamed model answer: in place, so that summing a stream costs its
// length, not its length squared.
#include "platform/chat/messages.hpp"

namespace ornil::lc {

namespace {

// A fresh map: right's entries laid over left's. Maps under one key merge the same way, so nested
// maps of either side are never changed; a null on the right never hides a value on the left.
rt::Map merge_maps(const rt::Map& left, const rt::Map& right);

// The same laid into `into` itself, which is a chunk's own map; the nested maps it holds may be
// shared, so they are merged into fresh ones.
void merge_into(rt::Map& into, const rt::Map& right) {
  for (const auto& [key, value] : right) {
    rt::Value* existing = into.find(key);
    if (!existing) {
      into.set(key, value);
    } else if (existing->is_map() && value.is_map()) {
      *existing = rt::make_map(merge_maps(existing->as_map(), value.as_map()));
    } else if (!value.is_null()) {
      *existing = value;
    }
  }
}

rt::Map merge_maps(const rt::Map& left, const rt::Map& right) {
  rt::Map merged = left;
  merge_into(merged, right);
  return merged;
}

}  // namespace

AIMessageChunk& AIMessageChunk::operator+=(const AIMessageChunk& other) {
  if (&other == this) {
    const AIMessageChunk same = other;
    return *this += same;
  }
  content.append(other.content);
  tool_calls.insert(tool_calls.end(), other.tool_calls.begin(), other.tool_calls.end());
  merge_tool_call_chunks_into(tool_call_chunks, other.tool_call_chunks, tool_call_chunk_index_);
  if (usage_metadata && other.usage_metadata)
    *usage_metadata += *other.usage_metadata;
  else if (other.usage_metadata)
    usage_metadata = other.usage_metadata;
  merge_into(additional_kwargs, other.additional_kwargs);
  merge_into(response_metadata, other.response_metadata);
  if (!id) id = other.id;
  if (!name) name = other.name;
  return *this;
}

}  // namespace ornil::lc
