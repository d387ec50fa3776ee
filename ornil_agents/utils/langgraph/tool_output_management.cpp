#include "ornil_agents/utils/langgraph/tool_output_management.hpp"

#include <algorithm>
#include <utility>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::utils::langgraph {

namespace rt = ornil::rt;

namespace {

rt::logging::Logger& logger() {
  static rt::logging::Logger& instance =
      LoggerManager().get_logger("ornil_agents.utils.langgraph.tool_output_management");
  return instance;
}

constexpr std::size_t MAX_CALL_ID_LENGTH = 50;

std::string storage_key(const std::string& thread_id, const std::string& call_id) {
  return thread_id + ":" + call_id;
}

// What the data's text form costs in bytes: the estimate storage keeps beside each output.
std::int64_t estimated_size(const rt::Value& data) {
  return static_cast<std::int64_t>(data.is_text() ? data.as_text().size() : data.str().size());
}

std::optional<std::string> preview_of(const rt::Value& data) {
  std::string text = data.is_text() ? data.as_text() : data.str();
  if (rt::utf8::length(text) <= DATA_PREVIEW_TRUNCATION_LENGTH) return text;
  return std::string(rt::utf8::truncate(text, DATA_PREVIEW_TRUNCATION_LENGTH)) + "...";
}

bool is_call_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string reference_error_text(const std::string& message, const std::optional<std::string>& reference,
                                 const std::optional<std::string>& call_id, const rt::Map& details) {
  std::string text = message;
  if (reference && !reference->empty()) text += " | Reference: " + *reference;
  if (call_id && !call_id->empty()) text += " | Call ID: " + *call_id;
  if (!details.empty()) text += " | Details: " + rt::Value(details).repr();
  return text;
}

}  // namespace

ToolOutputManager::ToolOutputManager(ToolOutputConfig config) : config(config) {}

ToolOutputManager::Thread* ToolOutputManager::find_thread(const std::string& thread_id) {
  auto it = std::find_if(threads_.begin(), threads_.end(), [&](const Thread& t) { return t.id == thread_id; });
  return it == threads_.end() ? nullptr : &*it;
}

const ToolOutputManager::Thread* ToolOutputManager::find_thread(const std::string& thread_id) const {
  return const_cast<ToolOutputManager*>(this)->find_thread(thread_id);
}

void ToolOutputManager::store_output(const StoreOutputParams& params) {
  std::lock_guard guard(lock_);
  Thread* thread = find_thread(params.thread_id);
  if (!thread) thread = &threads_.emplace_back(Thread{params.thread_id, {}});
  auto& records = thread->records;
  auto existing = std::find_if(records.begin(), records.end(),
                               [&](const ToolOutput& record) { return record.call_id == params.call_id; });
  if (existing != records.end()) {
    logger().warning("Overwriting existing tool output for call_id: %s in thread: %s", params.call_id,
                     params.thread_id);
    records.erase(existing);  // stored anew, so it counts as the newest
  }
  const std::int64_t size_bytes = estimated_size(params.data);
  data_[storage_key(params.thread_id, params.call_id)] = params.data;
  records.push_back(ToolOutput{
      .call_id = params.call_id,
      .tool_name = params.tool_name,
      .timestamp = rt::clock::now(),
      .size_bytes = size_bytes,
      .tool_args = params.tool_args,
      .data_description = params.description,
      .tags = params.tags,
      .agent_name = params.agent_name,
  });
  logger().debug("Stored output for %s (thread: %s): %d bytes", params.call_id, params.thread_id, size_bytes);
}

std::optional<ToolOutput> ToolOutputManager::get_output(const std::string& call_id, const std::string& thread_id) {
  std::lock_guard guard(lock_);
  const Thread* thread = find_thread(thread_id);
  if (!thread) return std::nullopt;
  for (const ToolOutput& record : thread->records) {
    if (record.call_id != call_id) continue;
    auto data = data_.find(storage_key(thread_id, call_id));
    if (data == data_.end()) return std::nullopt;
    ToolOutput full = record;
    full.data = data->second;
    return full;
  }
  return std::nullopt;
}

bool ToolOutputManager::has_outputs(const std::optional<std::string>& thread_id) const {
  std::lock_guard guard(lock_);
  if (thread_id && !thread_id->empty()) {
    const Thread* thread = find_thread(*thread_id);
    return thread && !thread->records.empty();
  }
  return std::any_of(threads_.begin(), threads_.end(), [](const Thread& t) { return !t.records.empty(); });
}

std::string ToolOutputManager::generate_summary(const std::string& thread_id, std::int64_t max_entries) const {
  std::lock_guard guard(lock_);
  std::vector<const ToolOutput*> records;
  if (const Thread* thread = find_thread(thread_id))
    for (const ToolOutput& record : thread->records) records.push_back(&record);
  std::stable_sort(records.begin(), records.end(),
                   [](const ToolOutput* a, const ToolOutput* b) { return a->timestamp > b->timestamp; });
  const auto count = static_cast<std::int64_t>(records.size());
  const std::int64_t kept = max_entries >= 0 ? std::min(max_entries, count) : std::max<std::int64_t>(count + max_entries, 0);
  records.resize(static_cast<std::size_t>(kept));

  rt::List entries;
  for (const ToolOutput* record : records) {
    rt::Map entry;
    entry.set("reference", std::string(TOOL_OUTPUT_REFERENCE_PREFIX) + record->call_id);
    entry.set("tool", record->tool_name);
    if (record->data_description && !record->data_description->empty())
      entry.set("description", *record->data_description);
    if (record->agent_name && !record->agent_name->empty()) entry.set("agent", *record->agent_name);
    auto data = data_.find(storage_key(thread_id, record->call_id));
    if (data != data_.end()) {
      std::optional<std::string> preview = preview_of(data->second);
      if (preview && !preview->empty()) entry.set("data_preview", std::move(*preview));
    }
    entries.push_back(rt::Value(std::move(entry)));
  }
  return rt::dump_json(rt::Value(std::move(entries)), {.indent = 2});
}

ToolReferenceError::ToolReferenceError(std::string message, std::optional<std::string> reference,
                                       std::optional<std::string> call_id, rt::Map details)
    : rt::Error(message, reference_error_text(message, reference, call_id, details), nullptr),
      reference(std::move(reference)),
      call_id(std::move(call_id)),
      details(std::move(details)) {}

std::optional<std::string> match_tool_output_reference(std::string_view text) {
  if (!text.starts_with(TOOL_OUTPUT_REFERENCE_PREFIX)) return std::nullopt;
  std::string_view id = text.substr(TOOL_OUTPUT_REFERENCE_PREFIX.size());
  if (id.ends_with('\n')) id.remove_suffix(1);  // one final line feed is allowed, as a "$" anchor does
  if (id.empty() || id.size() > MAX_CALL_ID_LENGTH || !std::all_of(id.begin(), id.end(), is_call_id_char))
    return std::nullopt;
  return std::string(id);
}

rt::Map ToolReferenceResolver::resolve_references(const rt::Map& args, ToolOutputManager& manager,
                                                  const std::optional<std::string>& thread_id) const {
  rt::Map resolved;
  for (const auto& [key, value] : args) resolved.set(key, resolve_value(value, manager, thread_id));
  return resolved;
}

rt::Value ToolReferenceResolver::resolve_value(const rt::Value& value, ToolOutputManager& manager,
                                               const std::optional<std::string>& thread_id) const {
  if (value.is_text() && value.as_text().starts_with(TOOL_OUTPUT_REFERENCE_PREFIX)) {
    logger().debug("Resolved reference %s", value.as_text());
    return resolve_single_reference(value.as_text(), manager, thread_id);
  }
  if (value.is_map()) return rt::Value(resolve_references(value.as_map(), manager, thread_id));
  if (value.is_list()) {
    rt::List items;
    for (const rt::Value& item : value.as_list()) items.push_back(resolve_value(item, manager, thread_id));
    return rt::Value(std::move(items));
  }
  return value;
}

rt::Value ToolReferenceResolver::resolve_single_reference(const std::string& reference, ToolOutputManager& manager,
                                                          const std::optional<std::string>& thread_id) const {
  std::optional<std::string> call_id = match_tool_output_reference(reference);
  if (!call_id)
    throw ToolReferenceError("Invalid reference format: " + reference + ". Expected: $tool_output.<call_id>",
                             reference);
  std::optional<ToolOutput> output = manager.get_output(*call_id, thread_id.value_or(""));
  if (!output) {
    std::string message = "Tool output not found for call ID: " + *call_id;
    if (thread_id && !thread_id->empty()) message += " in thread " + *thread_id;
    throw ToolReferenceError(std::move(message), reference, call_id);
  }
  return output->data;
}

}  // namespace ornil_agents::utils::langgraph
