// The tool through which a model reads a user's long-term memories: a semantic search when it gives
// a query, otherwise the user's memories (within the dates it gives); dates, categories and
// metadata narrow either.
//
//   auto tool = std::make_shared<Mem0SearchTool>(memory, "fallback-user");
//   rt::Value input = rt::Value::map({{"query", "travel plans"}});
//   rt::Value hits_json = co_await tool->ainvoke(input, config);
//
// Whose memories: the call's metadata "user_id", else the tool configuration of the run (the agent
// core gives the tool MemoryConfig's configuration operations), else the provider, else
// default_user_id, else "default". The answer is the JSON text of the hits ("[]" when none or when
// the retrieval failed), or "Error: <message>" for a date that is not YYYY-MM-DD.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ornil_agents/memory/base.hpp"
#include "ornil_agents/memory/constants.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/value/record.hpp"

namespace ornil_agents::tools {

using memory::MEMORY_SEARCH_TOOL_NAME;

// Tool configuration schema for memory operations.
struct MemoryConfig : ornil::rt::Record<MemoryConfig> {
  std::string user_id;  // User identifier for memory scoping
  static void describe(ornil::rt::FieldTable& f);
};

// The tool's input: every field optional. Undeclared keys (a `time_period` the model was told
// about) are kept and play no part.
struct Mem0SearchInput : ornil::rt::Record<Mem0SearchInput> {
  std::optional<std::string> query;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::int64_t> limit;
  std::optional<std::vector<std::string>> categories;
  ornil::rt::Value metadata;  // a mapping, or null
  static constexpr auto extra_policy = ornil::rt::ExtraPolicy::Allow;
  static void describe(ornil::rt::FieldTable& f);
};

class Mem0SearchTool : public ornil::lc::BaseTool {
 public:
  // The fewest memories one retrieval asks for.
  static constexpr std::int64_t MINIMUM_MEMORY_RETRIEVAL = 5;

  using UserIdProvider = std::function<std::optional<std::string>()>;

  // ValueError "Mem0SearchTool requires a Mem0Memory-compatible instance (retrieve/format_hits)."
  // for a memory that offers neither retrieval nor hit formatting.
  explicit Mem0SearchTool(memory::MemoryPtr memory, std::optional<std::string> default_user_id = std::nullopt,
                          UserIdProvider user_id_provider = nullptr);

  memory::MemoryPtr memory;
  std::optional<std::string> default_user_id;
  UserIdProvider user_id_provider;

  // One call: `query` and `kwargs` are the input fields (absent ones count as null), `config` the
  // run configuration.
  ornil::rt::Awaitable<ornil::rt::Value> _arun(ornil::rt::Value query, ornil::lc::RunnableConfig config,
                                               ornil::rt::Map kwargs);
  // The blocking twin, on a loop of its own: RuntimeError inside a running loop, before anything runs.
  std::string _run(ornil::rt::Value query, ornil::lc::RunnableConfig config, ornil::rt::Map kwargs);

  std::string _resolve_user_id(const ornil::rt::Value& metadata,
                               const ornil::lc::RunnableConfig& config = {});
  // {"filters": {"AND": [user clause, date clause?]}}, or {"error", "hits": [], "count": 0}.
  ornil::rt::Map _parse_date_filters(const ornil::rt::Value& start_date, const ornil::rt::Value& end_date,
                                     const std::string& user_id);
  // {"created_at": {"gte"?, "lt"?}} or null without dates; ValueError for a date that is no date.
  ornil::rt::Value _build_explicit_date_filter(const ornil::rt::Value& start_date,
                                               const ornil::rt::Value& end_date);
  // The same filter, its "AND" list extended in place by the categories and metadata clauses.
  ornil::rt::Value _add_additional_filters(ornil::rt::Value filters, const ornil::rt::Value& categories,
                                           const ornil::rt::Value& metadata, const std::string& user_id);
  // The memory's hits, at least MINIMUM_MEMORY_RETRIEVAL asked for; [] when the retrieval failed.
  ornil::rt::Awaitable<ornil::rt::Value> _perform_retrieval(ornil::rt::Value query, std::string user_id,
                                                            ornil::rt::Value limit, ornil::rt::Value filters,
                                                            std::string time_spec);
  // Every hit given, untagged unless asked.
  std::string format_hits(const ornil::rt::Value& hits, bool with_tag = false);

  std::string type_name() const override { return "Mem0SearchTool"; }

 protected:
  ornil::lc::ToolConfigSchemaPtr class_tool_config_schema() const override;
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;
};

}  // namespace ornil_agents::tools
