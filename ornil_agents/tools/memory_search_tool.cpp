/*
 * Connects the agent framework to a memory store: it gives the model an input schema, checks at
 * construction that the store can serve searches, and turns a call into one filtered retrieval
 * answered as text. A call enters at arun, which splits off the query and hands over to _arun;
 * that settles the user, builds the date filter, adds the categories and metadata clauses, then
 * awaits the retrieval and dumps the hits as JSON. The user comes first because the filter is
 * built around it, and a bad date ends the call before the store is asked. _run drives the same
 * coroutine for blocking callers.
 */
#include "ornil_agents/tools/memory_search_tool.hpp"

#include "ornil_agents/memory/mem0_memory.hpp"
#include "ornil_agents/tools/detail/memory_search_tool_logger.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/tool_config_schema.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

rt::logging::Logger& detail::memory_search_tool_logger() {
  // Looked up once, on the first call. The LoggerManager is a temporary that is gone after this
  // statement, so the logger it returns must not be owned by it.
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.tools.memory_search_tool");
  return instance;
}

namespace {

constexpr const char* kDescription =
    "Search or retrieve memories from long-term mem0 storage. Supports two modes:\n"
    "1. SEMANTIC SEARCH: Provide 'query' to search for relevant memories by content\n"
    "2. DATE-BASED RECALL: Omit 'query' to get all memories from an explicit date period\n"
    "\n"
    "Time periods only support explicit dates ('start_date'/'end_date' in YYYY-MM-DD format).\n"
    "\n"
    "Use for: names, preferences, past plans, conversations, or when user asks 'What did we discuss last "
    "week?' or "
    "'Search for project notes'";

constexpr const char* kInputDescription =
    "Input schema for Mem0 unified retrieval tool.\n"
    "\n"
    "Supports both semantic search (with query) and pure date-based recall (without query).\n"
    "Time periods are specified only via explicit dates (start_date/end_date in YYYY-MM-DD).";

// The keys below repeat the field names declared in Mem0SearchInput::describe, and _arun looks the
// arguments up by the same names, so a rename has to be made in all three places.
lc::ToolSchema input_schema() {
  rt::Map descriptions{
      {"query",
       "Optional semantic query for searching memories. If provided, performs semantic search. If omitted, "
       "performs "
       "pure date-based recall using time filters."},
      {"start_date",
       "Explicit start date in YYYY-MM-DD format. Used with end_date for precise date ranges. If omitted, "
       "recall is "
       "unbounded at the start."},
      {"end_date",
       "Explicit end date in YYYY-MM-DD format. Used with start_date for precise date ranges. If omitted, "
       "recall is "
       "unbounded at the end."},
      {"limit",
       "Maximum number of memories to retrieve. If not specified, uses default. Values below 5 are "
       "automatically "
       "increased to ensure adequate context."},
      {"categories", "Optional categories to filter by (uses 'in' operator)."},
      {"metadata", "Optional metadata dict to filter by (exact key-value match)."},
  };
  return lc::ToolSchema::from_record<Mem0SearchInput>(descriptions, kInputDescription);
}

// The keys of a run configuration, each value hidden: the configuration carries per-tool settings
// that may be secrets.
std::string keys_only(const lc::RunnableConfig& config) {
  // With no keys to show, only null is told apart from other values: null gives "None", anything
  // else "***".
  if (!config.is_map()) return config.is_null() ? "None" : "***";
  rt::Map shown;
  for (const auto& [key, value] : config.as_map()) shown.set(key, "***");
  return rt::Value(std::move(shown)).repr();
}

}  // namespace

void MemoryConfig::describe(rt::FieldTable& f) { f.field("user_id", &MemoryConfig::user_id).required(); }

void Mem0SearchInput::describe(rt::FieldTable& f) {
  f.field("query", &Mem0SearchInput::query);
  f.field("start_date", &Mem0SearchInput::start_date);
  f.field("end_date", &Mem0SearchInput::end_date);
  f.field("limit", &Mem0SearchInput::limit);
  f.field("categories", &Mem0SearchInput::categories);
  f.field("metadata", &Mem0SearchInput::metadata);
}

Mem0SearchTool::Mem0SearchTool(memory::MemoryPtr memory, std::optional<std::string> default_user_id,
                               UserIdProvider user_id_provider)
    : lc::BaseTool(std::string(MEMORY_SEARCH_TOOL_NAME), kDescription, input_schema()),
      memory(std::move(memory)),
      default_user_id(std::move(default_user_id)),
      user_id_provider(std::move(user_id_provider)) {
  // The parameter named memory was moved from in the initializer list and hides the member, so the
  // body must go through this->. A Mem0Memory passes without being asked what it offers; any other
  // store must offer both operations, and a null pointer is refused before it is dereferenced.
  const bool hosted = std::dynamic_pointer_cast<memory::Mem0Memory>(this->memory) != nullptr;
  if (!hosted && (!this->memory || !this->memory->offers("retrieve") ||
                  !this->memory->offers(memory::MemoryMethod::FORMAT_HITS)))
    throw rt::ValueError("Mem0SearchTool requires a Mem0Memory-compatible instance (retrieve/format_hits).");
}

lc::ToolConfigSchemaPtr Mem0SearchTool::class_tool_config_schema() const {
  // Built on the first call and shared by every instance, as the schema depends on the type
  // MemoryConfig alone.
  static const lc::ToolConfigSchemaPtr schema = lc::make_tool_config_schema<MemoryConfig>();
  return schema;
}

rt::Awaitable<rt::Value> Mem0SearchTool::arun(rt::Map args, lc::RunnableConfig config) {
  // pop takes the query out of args, so what remains is exactly the kwargs _arun expects; a
  // missing query becomes null.
  rt::Value query = args.pop("query").value_or(rt::Value());
  co_return co_await _arun(std::move(query), std::move(config), std::move(args));
}

rt::Awaitable<rt::Value> Mem0SearchTool::_arun(rt::Value query, lc::RunnableConfig config, rt::Map kwargs) {
  detail::memory_search_tool_logger().debug("Mem0SearchTool: Received config: %s", keys_only(config));
  const rt::Value start_date = kwargs.get("start_date");
  const rt::Value end_date = kwargs.get("end_date");
  const rt::Value limit = kwargs.get("limit");
  const rt::Value categories = kwargs.get("categories");
  const rt::Value metadata = kwargs.get("metadata");

  // Takes the metadata whole, before user_id is stripped from it below, because that key is the
  // first place the user is looked for.
  const std::string user_id = _resolve_user_id(metadata, config);
  rt::Value metadata_filter;
  if (metadata.is_map()) {
    rt::Map kept;
    // user_id selects whose memories are read and is not a condition on their metadata. With
    // {"user_id": "u1", "topic": "work"} only topic is kept; with user_id alone the filter stays
    // null and no metadata clause is added.
    for (const auto& [key, value] : metadata.as_map())
      if (key != "user_id") kept.set(key, value);
    if (!kept.empty()) metadata_filter = rt::Value(std::move(kept));
  }
  rt::Map dated = _parse_date_filters(start_date, end_date, user_id);
  // Must come before the filters are read: the map returned for a bad date has no "filters" key.
  if (const rt::Value* error = dated.find("error")) co_return rt::Value("Error: " + error->str());
  rt::Value filters = _add_additional_filters(dated.at("filters"), categories, metadata_filter, user_id);
  // Serves the retrieval's log line only. A start of 2024-01-01 without an end reads "2024-01-01
  // to unbounded".
  const std::string time_spec = (start_date.truthy() ? start_date.str() : std::string("unbounded")) + " to " +
                                (end_date.truthy() ? end_date.str() : std::string("unbounded"));
  rt::Value hits = co_await _perform_retrieval(query, user_id, limit, filters, time_spec);
  co_return rt::Value(rt::dump_json(hits));
}

std::string Mem0SearchTool::_run(rt::Value query, lc::RunnableConfig config, rt::Map kwargs) {
  // as_text fits because both ways out of _arun return text, the error message or the JSON.
  return rt::run_blocking(_arun(std::move(query), std::move(config), std::move(kwargs))).as_text();
}

std::string Mem0SearchTool::format_hits(const rt::Value& hits, bool with_tag) {
  // The count passed on is the full list size, so the store has no smaller number to cut the hits
  // to; a value that is not a list counts as 0.
  const std::int64_t count = hits.is_list() ? static_cast<std::int64_t>(hits.as_list().size()) : 0;
  return memory->format_hits(hits, count, with_tag);
}

}  // namespace ornil_agents::tools
