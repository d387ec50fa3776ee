/*
 * Assembles the event records that graph agents stream, and turns chunks from streaming tools into
 * the same kind of record. A chunk's event type is resolved first; only tool calls and tool
 * results go on to the record builder, whose result is handed to the writer. The builder fills in
 * missing metadata, drawing a step id from the shared step counter if needed, and then lays out
 * the entries in a fixed order.
 */
#include "ornil_agents/agent/a2a_event.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "ornil_agents/agent/a2a_step_id.hpp"
#include "ornil_agents/utils/token_usage_helper.hpp"
#include "runtime/value/enums.hpp"

namespace ornil_agents::agent {
namespace rt = ornil::rt;
using schema::A2AStreamEventType;

namespace {

// The member a chunk names, by the member itself or by its value text; none for anything else.
std::optional<A2AStreamEventType> chunk_event_type(const rt::Value& value) {
  if (auto member = rt::enum_cast<A2AStreamEventType>(value)) return member;
  if (!value.is_text()) return std::nullopt;
  // Text that names no member raises ValueError; turning it into none lets the caller skip the
  // chunk instead of ending the tool's stream.
  try {
    return rt::enum_from_value<A2AStreamEventType>(value.as_text());
  } catch (const rt::ValueError&) {
    return std::nullopt;
  }
}

}  // namespace

schema::A2AEvent create_a2a_event(std::string_view agent_name, A2AStreamEventType event_type,
                                  rt::Value content, A2AEventFields fields) {
  // The caller's mapping is copied, unless nothing else holds it (one made for this record).
  rt::Map metadata;
  if (fields.metadata.is_map())
    metadata = fields.metadata.map_ptr().use_count() == 1 ? std::move(fields.metadata.as_map())
                                                          : fields.metadata.as_map();
  // Room for the three keys that may be added below.
  metadata.reserve(metadata.size() + 3);
  if (!metadata.contains("agent_name")) metadata.set("agent_name", std::string(agent_name));
  // Generating an id advances the step counter, so it happens only when the key is absent. It
  // reads tool_info, so it must come before that value is moved into the entries.
  if (!metadata.contains("step_id"))
    metadata.set("step_id", generate_meaningful_step_id(rt::to_value(event_type), fields.tool_info));
  if (!metadata.contains("previous_step_ids")) metadata.set("previous_step_ids", rt::make_list());

  // Built in one go, in this order: a record per streamed token, so no growing map is moved about.
  std::vector<rt::Map::Entry> entries;
  entries.reserve(11);
  entries.emplace_back("event_type", rt::to_value(event_type));
  entries.emplace_back("content", std::move(content));
  entries.emplace_back("metadata", std::move(metadata));
  entries.emplace_back("tool_info", std::move(fields.tool_info));
  entries.emplace_back("is_final", fields.is_final);
  entries.emplace_back("artifacts", std::move(fields.artifacts));
  entries.emplace_back("references", std::move(fields.references));
  entries.emplace_back(std::string(utils::STEP_USAGE_KEY), std::move(fields.step_usage));
  entries.emplace_back(std::string(utils::TOTAL_USAGE_KEY), std::move(fields.total_usage));
  // The one optional entry: the others are present even when null, while this key is left out
  // altogether.
  if (!fields.thinking_and_activity_info.is_null())
    entries.emplace_back("thinking_and_activity_info", std::move(fields.thinking_and_activity_info));
  return schema::A2AEvent(std::move(entries));
}

rt::Awaitable<void> create_tool_streaming_event(std::string agent_name, rt::Value chunk,
                                                ToolEventWriter writer, std::string tool_name) {
  // This reference points into the chunk, a by-value parameter that lives in the coroutine frame,
  // so it stays valid until the coroutine ends.
  const rt::Map& fields = chunk.as_map();
  const auto event_type = chunk_event_type(fields.get("event_type"));
  // Filtering before anything is built also means a skipped chunk uses up no step number.
  if (!event_type ||
      (*event_type != A2AStreamEventType::TOOL_CALL && *event_type != A2AStreamEventType::TOOL_RESULT))
    co_return;
  const rt::Value* content = fields.find("content");
  // Only these three are taken over from the chunk. Any is_final, artifacts, references or usage
  // it carries is ignored, and the record gets false or null for them.
  A2AEventFields record_fields{
      .metadata = fields.get("metadata"),
      .tool_info = fields.get("tool_info"),
      .thinking_and_activity_info = fields.get("thinking_and_activity_info"),
  };
  rt::Value record = create_a2a_event(agent_name, *event_type,
                                      content ? *content : rt::Value("Processing with tools: " + tool_name),
                                      std::move(record_fields));
  co_await writer(std::move(record));
}

}  // namespace ornil_agents::agent
