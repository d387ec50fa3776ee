// The recall agent's retrieval node: the model's memory searches, or one
// default search, each run through the search tool with the run's metadata for
// it; and the memories its tool messages hold.
#include <set>

#include "ornil_agents/agent/recall_agent.hpp"
#include "ornil_agents/memory/constants.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using memory::MEMORY_SEARCH_TOOL_NAME;

namespace {

// The logger is looked up once, on the first call, and the static reference serves the later ones.
rt::logging::Logger& recall_agent_logger() {
  static rt::logging::Logger& instance = utils::LoggerManager().get_logger("ornil_agents.agent.recall_agent");
  return instance;
}

constexpr size_t kDefaultQueryLength = 128;
constexpr std::int64_t kDefaultSearchLimit = 10;
// For text content this counts characters; for list content it counts items.
constexpr size_t kParseWarningLength = 200;

rt::Value tool_message(std::string content, std::string tool_call_id) {
  return rt::Value(std::make_shared<lc::ToolMessage>(
      lc::MessageContent::from_value(rt::Value(std::move(content))), std::move(tool_call_id)));
}

}  // namespace

// Takes one of two paths: the model's own searches when the last message holds any, otherwise one
// default search on the newest human message. A model turn that calls only other tools also takes
// the default path, because the extraction drops those calls. Either way at least one tool message
// comes back under "messages".
rt::Awaitable<rt::Value> MemoryRecallAgent::_memory_retrieval_node(rt::Value state,
                                                                   lc::RunnableConfig config) {
  const rt::Value messages = state.get("messages", rt::make_list());
  rt::List calls = _extract_mem0_tool_calls(messages);
  rt::List results;
  if (!calls.empty())
    results = co_await _execute_mem0_tool_calls(std::move(calls), state, config);
  else
    results = co_await _execute_default_retrieval(_extract_last_human_query(messages), state, config);
  co_return rt::Value::map({{"messages", rt::Value(std::move(results))}});
}

// Looks at the last message alone. A value that is not a list, an empty list or a last message
// that is not an AI message gives no calls, which sends the node to its default search.
rt::List MemoryRecallAgent::_extract_mem0_tool_calls(const rt::Value& messages) {
  if (!messages.is_list() || messages.as_list().empty()) return {};
  const auto ai = messages.as_list().back().object_as<lc::AIMessage>();
  if (!ai) return {};
  rt::List calls;
  for (const auto& call : ai->tool_calls)
    if (call.name == MEMORY_SEARCH_TOOL_NAME) calls.push_back(call.to_value());
  return calls;
}

// Runs the calls one after another, each awaited before the next starts, so the tool messages come
// back in the order of the calls. A search that fails still leaves its message in its place.
rt::Awaitable<rt::List> MemoryRecallAgent::_execute_mem0_tool_calls(rt::List tool_calls, rt::Value state,
                                                                    lc::RunnableConfig config) {
  rt::List messages;
  for (size_t index = 0; index < tool_calls.size(); ++index) {
    rt::Value args = tool_calls[index].get("args");
    // Arguments that are not a mapping become an empty one, so the call still runs with whatever
    // metadata the run supplies.
    if (!args.is_map()) args = rt::make_map();
    recall_agent_logger().info("Executing memory search tool call #%s with args: %s",
                               static_cast<std::int64_t>(index), args);
    messages.push_back(co_await _execute_mem0_call(args.as_map(), state, config));
  }
  co_return messages;
}

rt::Awaitable<rt::List> MemoryRecallAgent::_execute_default_retrieval(
    std::optional<std::string> default_query, rt::Value state, lc::RunnableConfig config) {
  rt::Map args = _build_default_mem0_args(default_query);
  rt::List messages;
  messages.push_back(co_await _execute_mem0_call(std::move(args), std::move(state), std::move(config)));
  co_return messages;
}

// Walks backwards, so the first human message met is the newest one. It is returned even when its
// text is empty; the argument builder then turns the empty text into a null query.
std::optional<std::string> MemoryRecallAgent::_extract_last_human_query(const rt::Value& messages) {
  if (!messages.is_list()) return std::nullopt;
  const rt::List& items = messages.as_list();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const auto human = it->object_as<lc::HumanMessage>();
    if (!human) continue;
    const rt::Value& content = human->content.value();
    return content.is_text() ? content.as_text() : content.str();
  }
  return std::nullopt;
}

rt::Map MemoryRecallAgent::_build_default_mem0_args(const std::optional<std::string>& query) {
  rt::Value text;
  // The cut counts characters, not bytes: a query of 300 characters is sent as its first 128.
  // Without a query the value stays null, but the key is still sent.
  if (query && !query->empty()) text = std::string(rt::utf8::truncate(*query, kDefaultQueryLength));
  return rt::Map{{"query", text}, {"limit", kDefaultSearchLimit}};
}

// The metadata merge, the tool config and the tool lookup stand before the try, so their errors
// leave the node. An ordinary failure of the search itself becomes the content of the tool
// message, and the graph goes on.
rt::Awaitable<rt::Value> MemoryRecallAgent::_execute_mem0_call(rt::Map args, rt::Value state,
                                                               lc::RunnableConfig config) {
  rt::Map arguments = _merge_metadata(args, state);
  lc::RunnableConfig tool_config = _create_tool_config(config, state, std::string(MEMORY_SEARCH_TOOL_NAME));
  // The search tool must be the first resolved tool; at() throws when there is none.
  const lc::ToolPtr tool = resolved_tools.at(0);
  const rt::Value id = args.get("id");
  std::string tool_call_id = id.truthy() ? (id.is_text() ? id.as_text() : id.str()) : std::string();
  std::string content;
  std::exception_ptr failure;
  try {
    rt::Value result = co_await tool->ainvoke(rt::Value(std::move(arguments)), std::move(tool_config));
    content = result.is_text() ? result.as_text() : result.str();
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure) content = "Error executing memory search: " + rt::error_text(failure);
  co_return tool_message(std::move(content), std::move(tool_call_id));
}

// For example, run metadata {user_id: u1, scope: a} and model metadata {user_id: u2, scope: b}
// give {user_id: u1, scope: b}: the model's user_id is dropped first, then its other keys
// overwrite the run's.
rt::Map MemoryRecallAgent::_merge_metadata(const rt::Map& args, const rt::Value& state) const {
  rt::Map merged_args = args;
  if (const rt::Value* given = merged_args.find("metadata");
      given && given->is_map() && given->contains("user_id")) {
    // Whose memories a recall reads is the run's to say, never the model's.
    rt::Map without_user;
    for (const auto& [key, value] : given->as_map())
      if (key != "user_id") without_user.set(key, value);
    merged_args.set("metadata", rt::Value(std::move(without_user)));
  }
  const rt::Value effective = _resolve_effective_metadata(state);
  // Without run metadata the arguments go out as they are now, with the model's user_id already
  // removed.
  if (!effective.truthy()) return merged_args;
  const rt::Value model_metadata = merged_args.get("metadata");
  // Starts from a copy of the run's values, so the loop below decides who wins on a shared key.
  // Model metadata that is not a mapping is replaced as a whole.
  rt::Map merged = effective.as_map();
  if (model_metadata.is_map())
    for (const auto& [key, value] : model_metadata.as_map()) merged.set(key, value);
  merged_args.set("metadata", rt::Value(std::move(merged)));
  return merged_args;
}

rt::Value MemoryRecallAgent::_resolve_effective_metadata(const rt::Value& state) const {
  const rt::Value raw = state.get("metadata");
  if (!raw.is_map()) return rt::Value();
  try {
    return rt::Value(_resolve_tool_metadata(std::string(MEMORY_SEARCH_TOOL_NAME), raw));
  } catch (...) {
    // Called only for its effect: cancellation passes on from here, while an ordinary error is
    // dropped and counts as no metadata.
    rt::current_ordinary_error();
    return rt::Value();
  }
}

// Keeps the order of first appearance across all tool messages: ids 7, null, 7, 9 leave the
// memories of 7 and 9. Ids are values of no fixed type, so repeats are found by comparing with
// each earlier id.
rt::List MemoryRecallAgent::_collect_unique_memories(const rt::Value& messages) {
  rt::List memories;
  if (!messages.is_list()) return memories;
  rt::List seen;
  for (const auto& message : messages.as_list()) {
    for (const auto& memory : _extract_memories_from_message(message)) {
      const rt::Value id = memory.get("id");
      if (!id.truthy()) continue;
      bool repeated = false;
      for (const auto& earlier : seen) repeated = repeated || earlier == id;
      if (repeated) continue;
      seen.push_back(id);
      memories.push_back(memory);
    }
  }
  return memories;
}

// Messages other than tool messages give nothing, and list items that are not mappings are
// dropped, so callers can read keys from each memory.
rt::List MemoryRecallAgent::_extract_memories_from_message(const rt::Value& message) {
  const auto tool = message.object_as<lc::ToolMessage>();
  if (!tool) return {};
  rt::List memories;
  for (const auto& item : _parse_tool_message_content(*tool))
    if (item.is_map()) memories.push_back(item);
  return memories;
}

// A failed search's message holds plain error text, not JSON, so it ends in the catch below: one
// warning and no memories.
rt::List MemoryRecallAgent::_parse_tool_message_content(const lc::ToolMessage& message) {
  const rt::Value& content = message.content.value();
  rt::Value parsed;
  try {
    // Thrown here so that content that is not text takes the same warning path as broken JSON.
    if (!content.is_text()) throw rt::TypeError("the JSON object must be str, not " + content.type_name());
    parsed = rt::parse_json(content.as_text());
  } catch (const rt::Error& e) {
    rt::Value shown;
    if (content.is_text()) {
      shown = std::string(rt::utf8::truncate(content.as_text(), kParseWarningLength));
    } else if (content.is_list()) {
      const rt::List& parts = content.as_list();
      shown = rt::Value(rt::List(parts.begin(), parts.begin() + std::min(parts.size(), kParseWarningLength)));
    } else {
      shown = content;
    }
    recall_agent_logger().warning("Failed to parse tool result as JSON: %s, content: %s...",
                                  std::string(e.what()), shown);
    return {};
  }
  // Valid JSON of another shape, such as a single object, counts as no memories and is not logged.
  if (!parsed.is_list()) return {};
  return parsed.as_list();
}

}  // namespace ornil_agents::agent
