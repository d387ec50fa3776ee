// The search tool's user scoping, filter building and retrieval.
#include <algorithm>

#include "ornil_agents/memory/constants.hpp"
#include "ornil_agents/tools/detail/memory_search_tool_logger.hpp"
#include "ornil_agents/tools/memory_search_tool.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"
#include "ornil_agents/utils/datetime/normalization.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using memory::MemoryDefaults;

namespace {

// Text is taken as it is and other values through str(), so a user id or query given as the number
// 42 can still be used as a string.
std::string text_form(const rt::Value& value) { return value.is_text() ? value.as_text() : value.str(); }

// Metadata conditions name what a user's memories carry; their values stay out of the log.
rt::Value masked(const rt::Value& metadata) {
  if (!metadata.is_map()) return metadata;
  rt::Map shown;
  for (const auto& [key, value] : metadata.as_map()) shown.set(key, "***");
  return rt::Value(std::move(shown));
}

// Builds a copy for the log in which the values of each metadata clause are hidden. The filter
// handed in keeps its real values, and the user, date and categories clauses are shown unchanged.
rt::Value masked_filter(const rt::Value& filters) {
  const rt::Value clauses = filters.get("AND");
  // Without an "AND" list there are no clauses to walk, so the value is returned as it came.
  if (!clauses.is_list()) return filters;
  rt::List shown;
  for (const auto& clause : clauses.as_list()) {
    if (const rt::Value* metadata = clause.find("metadata"); metadata && clause.is_map()) {
      rt::Map copy = clause.as_map();
      copy.set("metadata", masked(*metadata));
      shown.push_back(rt::Value(std::move(copy)));
    } else {
      shown.push_back(clause);
    }
  }
  // Starting from a copy of the outer map keeps its other keys; only "AND" is replaced.
  rt::Map out = filters.as_map();
  out.set("AND", rt::Value(std::move(shown)));
  return rt::Value(std::move(out));
}

}  // namespace

// Tries the sources in turn and goes on whenever the id so far is falsy, so an empty string counts
// as no answer just like null. A source that throws is logged as a warning and passed over, which
// lets the call continue with the next one. The result is never empty as long as DEFAULT_USER_ID
// is not.
std::string Mem0SearchTool::_resolve_user_id(const rt::Value& metadata, const lc::RunnableConfig& config) {
  rt::Value user_id;
  if (metadata.is_map()) user_id = metadata.get("user_id");
  // The configuration is consulted only if the metadata gave no id, the run has a non-empty
  // configuration, and the tool has a config_attachment.
  if (!user_id.truthy() && config.truthy() && config_attachment) {
    try {
      detail::memory_search_tool_logger().info("Mem0SearchTool: Resolving user_id from RunnableConfig");
      const rt::Value record = get_tool_config(*this, config);
      detail::memory_search_tool_logger().info("Mem0SearchTool: Injected tool_config: " + record.str());
      // An empty record is ignored even if it can be read as a MemoryConfig. A user_id that is
      // empty in a filled record is assigned, but the truthy test below then moves on to the
      // provider.
      if (auto memory_config = record.object_as<MemoryConfig>(); memory_config && record.truthy()) {
        user_id = memory_config->user_id;
        detail::memory_search_tool_logger().info("Mem0SearchTool: Using user_id from tool config: " +
                                                 memory_config->user_id);
      }
    } catch (...) {
      detail::memory_search_tool_logger().warning("Mem0SearchTool: get_tool_config failed: %s",
                                                  rt::error_text(rt::current_ordinary_error()));
    }
  }
  if (!user_id.truthy() && user_id_provider) {
    try {
      std::optional<std::string> provided = user_id_provider();
      // A provider that returns nullopt leaves the id null, so the default applies.
      user_id = provided ? rt::Value(*provided) : rt::Value();
      detail::memory_search_tool_logger().info("Mem0SearchTool: Using user_id from provider: " +
                                               user_id.str());
    } catch (...) {
      detail::memory_search_tool_logger().warning("Mem0SearchTool: user_id_provider failed: %s",
                                                  rt::error_text(rt::current_ordinary_error()));
    }
  }
  std::string resolved;
  if (user_id.truthy())
    resolved = text_form(user_id);
  else if (default_user_id && !default_user_id->empty())
    resolved = *default_user_id;
  else
    resolved = std::string(MemoryDefaults::DEFAULT_USER_ID);
  detail::memory_search_tool_logger().info("Mem0SearchTool: Resolved user_id: " + resolved);
  return resolved;
}

rt::Value Mem0SearchTool::_build_explicit_date_filter(const rt::Value& start_date,
                                                      const rt::Value& end_date) {
  // Null and empty dates both mean no bound. With neither given, null tells _parse_date_filters to
  // add no date clause.
  if (!start_date.truthy() && !end_date.truthy()) return rt::Value();
  const rt::Value format("%Y-%m-%d");
  rt::Map condition;
  if (start_date.truthy()) {
    // The check comes before the date is used, so condition holds only dates that passed it, and
    // the message names the argument at fault.
    if (!utils::datetime::is_valid_date_string(start_date, format))
      throw rt::ValueError("Invalid start_date format '" + text_form(start_date) + "'. Expected YYYY-MM-DD.");
    condition.set("gte", start_date);
  }
  if (end_date.truthy()) {
    if (!utils::datetime::is_valid_date_string(end_date, format))
      throw rt::ValueError("Invalid end_date format '" + text_form(end_date) + "'. Expected YYYY-MM-DD.");
    // The upper bound is exclusive, so it is set to the following day to include the whole end
    // date: start and end both 2024-03-05 give gte 2024-03-05 and lt 2024-03-06. as_text relies on
    // the check above.
    condition.set("lt", utils::datetime::next_day_iso(end_date.as_text()));
  }
  return rt::make_map({{"created_at", rt::Value(std::move(condition))}});
}

rt::Map Mem0SearchTool::_parse_date_filters(const rt::Value& start_date, const rt::Value& end_date,
                                            const std::string& user_id) {
  // The user clause is put in first and unconditionally, so a filter without dates, categories or
  // metadata still restricts the search to one user.
  rt::Value filters = rt::make_map({{"AND", rt::make_list({rt::make_map({{"user_id", user_id}})})}});
  try {
    rt::Value clause = _build_explicit_date_filter(start_date, end_date);
    if (clause.truthy()) {
      filters.at("AND").as_list().push_back(clause);
      detail::memory_search_tool_logger().info(
          "Mem0SearchTool: Using explicit date range [%s, %s] for user_id='%s'",
          start_date.truthy() ? start_date : rt::Value("unbounded"),
          end_date.truthy() ? end_date : rt::Value("unbounded"), user_id);
    }
  } catch (const rt::ValueError& e) {
    // Only a ValueError, the sign of a malformed date, becomes an error entry, which _arun turns
    // into the tool's answer. Other exceptions pass through to the caller.
    detail::memory_search_tool_logger().warning("Mem0SearchTool: Invalid explicit date range: " +
                                                e.message());
    return rt::Map{{"error", e.message()}, {"hits", rt::make_list()}, {"count", 0}};
  }
  return rt::Map{{"filters", filters}};
}

rt::Value Mem0SearchTool::_add_additional_filters(rt::Value filters, const rt::Value& categories,
                                                  const rt::Value& metadata, const std::string& user_id) {
  // Refers to the list inside filters, so the clauses pushed below are part of the value returned.
  // The filter must already hold an "AND" list, as the one from _parse_date_filters does.
  rt::List& clauses = filters.at("AND").as_list();
  if (categories.truthy()) {
    // Categories ["work", "travel"] become {"categories": {"in": ["work", "travel"]}}. An empty
    // list is falsy and adds no clause.
    clauses.push_back(rt::make_map({{"categories", rt::make_map({{"in", categories}})}}));
    detail::memory_search_tool_logger().info("Mem0SearchTool: Added categories filter " + categories.str() +
                                             " for user_id='" + user_id + "'");
  }
  if (metadata.truthy()) {
    clauses.push_back(rt::make_map({{"metadata", metadata}}));
    detail::memory_search_tool_logger().info("Mem0SearchTool: Added metadata filter " +
                                             masked(metadata).str() + " for user_id='" + user_id + "'");
  }
  return filters;
}

// The arguments are taken by value because a coroutine outlives the expression that called it:
// references to temporaries could dangle once it is suspended in retrieve.
rt::Awaitable<rt::Value> Mem0SearchTool::_perform_retrieval(rt::Value query, std::string user_id,
                                                            rt::Value limit, rt::Value filters,
                                                            std::string time_spec) {
  // A null or zero limit takes the default, and the minimum is applied afterwards to either: 3
  // becomes 5, 12 stays 12, and -1 becomes 5. This runs before the try, so an exception from
  // as_int reaches the caller instead of turning into an empty result.
  const std::int64_t asked = limit.truthy() ? limit.as_int() : MemoryDefaults::RETRIEVAL_LIMIT;
  const std::int64_t effective = std::max(asked, MINIMUM_MEMORY_RETRIEVAL);
  // Logged only when a limit was given and another is used, so 3 is reported, while 12 or an
  // absent limit is not.
  if (!limit.is_null() && !(limit == rt::Value(effective)))
    detail::memory_search_tool_logger().info(
        "Mem0SearchTool: Enforced minimum limit of " + std::to_string(MINIMUM_MEMORY_RETRIEVAL) +
        " (requested: " + limit.str() + ", using: " + std::to_string(effective) + ")");
  std::exception_ptr failure;
  try {
    std::optional<std::string> text;
    // A null query is passed on as nullopt, which asks the store for recall by filter alone.
    if (!query.is_null()) text = text_form(query);
    rt::Value hits = co_await memory->retrieve(text, user_id, effective, filters);
    const char* mode = query.truthy() ? "Semantic Search" : "Date-Based Recall";
    const std::int64_t count = hits.is_list() ? static_cast<std::int64_t>(hits.as_list().size()) : 0;
    detail::memory_search_tool_logger().info(
        "Mem0SearchTool: %s complete for user_id='%s', query='%s', time_spec='%s', limit=%s (effective: %s), "
        "filters=%s, results_count=%s",
        mode, user_id, query.truthy() ? text_form(query) : std::string("None"), time_spec, limit, effective,
        masked_filter(filters), count);
    co_return hits;
  } catch (...) {
    // The error is kept so that it can be reported after the handler; the caller then gets an
    // empty list, and the log is the place where a failure differs from a search without hits.
    failure = rt::current_ordinary_error();
  }
  detail::memory_search_tool_logger().error("Mem0SearchTool: Retrieval failed for user_id='" + user_id +
                                            "': " + rt::error_text(failure));
  co_return rt::make_list();
}

}  // namespace ornil_agents::tools
