// The metadata every A2A event record and update carries: its keys, kinds, statuses and step
// messages, the builders that make it, the readable thinking-and-activity messages of tool
// activity, the step counter of a stream, and the time tracker of a streamed exchange.
//
// Metadata is a Value map (insertion-ordered, nested maps and lists, texts, numbers, booleans and
// null). String enumeration members are stored as their text, so a member and its text are
// interchangeable as keys and values and serialise alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ornil_agents/utils/token_usage_helper.hpp"
#include "runtime/async/context.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

// ---- vocabulary ----

ORNIL_STRING_ENUM(DefaultStepMessages, (EN, "Performing agent tasks"), (ID, "Melakukan tugas agen"));

// Values of the "kind" key.
ORNIL_STRING_ENUM(Kind,
                  (AGENT_STEP, "agent_step"),
                  (AGENT_THINKING_STEP, "agent_thinking_step"),
                  (FINAL_RESPONSE, "final_response"),
                  (FINAL_THINKING_STEP, "final_agent_thinking_step"),
                  (AGENT_DEFAULT, "agent_default"),
                  (TOKEN, "token"));

// Values of the "status" key.
ORNIL_STRING_ENUM(Status, (RUNNING, "running"), (FINISHED, "finished"), (STOPPED, "stopped"));

// The keys of A2A event metadata. The mapping is open: the event stream adds "agent_name",
// "step_id", "previous_step_ids" and "hitl", which are not members.
ORNIL_STRING_ENUM(MetadataFieldKeys,
                  (KIND, "kind"),
                  (STATUS, "status"),
                  (TIME, "time"),
                  (MESSAGE, "message"),
                  (TOOL_INFO, "tool_info"),
                  (REFERENCES, "references"),
                  (THINKING_AND_ACTIVITY_INFO, "thinking_and_activity_info"),
                  (STEP_USAGE, "step_usage"),
                  (TOTAL_USAGE, "total_usage"),
                  (STREAMING, "streaming"));

static_assert(ornil::rt::to_string(MetadataFieldKeys::STEP_USAGE) == STEP_USAGE_KEY);
static_assert(ornil::rt::to_string(MetadataFieldKeys::TOTAL_USAGE) == TOTAL_USAGE_KEY);

inline constexpr std::string_view THINKING_DATA_TYPE = "thinking";
inline constexpr std::string_view FINAL_AGENT_THINKING_FINISHED_CONTENT = "Agent thinking and activity finished";
inline constexpr std::string_view DELEGATE_PREFIX = "delegate_to_";

// A thinking-and-activity record: {"data_type": "thinking", "data_value": Markdown message}. The
// constants below are immutable; to_value() gives each receiver a map of its own, so no caller can
// change what the next one is handed.
struct ThinkingAndActivityInfo {
  std::string_view data_type;
  std::string_view data_value;
  ornil::rt::Value to_value() const;
};

inline constexpr ThinkingAndActivityInfo FINAL_THINKING_AND_ACTIVITY_INFO{
    THINKING_DATA_TYPE, "**All process has finished**\n\nThe tasks have been finished."};
inline constexpr ThinkingAndActivityInfo DEFAULT_THINKING_AND_ACTIVITY_INFO{
    THINKING_DATA_TYPE, "**Performing agent tasks**\n\nProcessing the tasks."};

inline constexpr std::string_view TOOL_EXECUTION_RUNNING_TEMPLATE =
    "**Processing Agent with Tools**\n\nRunning tool {tool_name}";
inline constexpr std::string_view TOOL_EXECUTION_COMPLETE_TEMPLATE =
    "**Tool Execution Complete**\n\nOutput received from {tool_name}";
inline constexpr std::string_view SUBAGENT_DELEGATION_TEMPLATE =
    "**Delegating to Subagent**\n\nHanding over the process to subagent {agent_name} for execution.";
inline constexpr std::string_view SUBAGENT_COMPLETE_TEMPLATE =
    "**Subagent Execution Complete**\n\nOutput received from subagent {agent_name}";
inline constexpr std::string_view MIXED_EXECUTION_TEMPLATE =
    "**Processing with Tools and Subagents**\n\nRunning tools: {tool_names} and delegating to subagents: {agent_names}";

// ---- builders ----
//
// Each returns a new map and leaves the maps it is given untouched. "A laid over B" below means B's
// entries in B's order, then A's entries that B lacks, with A's value winning on a shared key.
// A null or empty mapping argument is not merged.

// Not final: "kind" agent_default, "message" with the content in both languages, the status as
// given. Final: "kind" final_response, the default step message (the content is dropped), and
// "finished" in place of a running status. A non-empty existing_metadata is laid over the result.
ornil::rt::Value create_metadata(std::string_view content = "",
                          const ornil::rt::Value& status = ornil::rt::to_value(Status::RUNNING),
                          bool is_final = false,
                          const ornil::rt::Value& existing_metadata = {});

// The closing content gives only "kind" final_agent_thinking_step and the final thinking record
// (custom metadata ignored); the default step message gives an agent step ("kind", "message",
// "status" running, "time" 0.0) with the custom metadata laid over it; any other content gives
// create_metadata(content, running, false, custom_metadata). Contents are compared exactly.
ornil::rt::Value create_status_update_metadata(std::string_view content, const ornil::rt::Value& custom_metadata = {});

// "kind" agent_thinking_step laid over a copy of original_metadata, plus a thinking-and-activity
// record built from its "tool_info" when the key is not there yet.
ornil::rt::Value create_tool_processing_metadata(const ornil::rt::Value& original_metadata = {});

// ---- step numbering ----
//
// The counter lives in a context variable whose value is a shared record: tasks created while a
// context holds a record number together (the concurrent tool calls of one step draw one sequence),
// and a scope opened in such a task nests in its creator's. A context without a record makes its
// own on first use, which its creator and siblings never see. Each operation is one read-modify-
// write with no suspension, so tasks on one loop cannot interleave inside it; nothing guards a
// record against two threads.

struct StepCounterState {
  int64_t count = 0;  // the last number handed out
  int64_t depth = 0;  // scopes open on this record; never below 0
};

// At depth 0 the next number becomes `start`; inside an open scope `start` is ignored.
void start_step_counter_scope(int64_t start = 1);
// Closes one scope (nothing when none is open); the count stays where it is.
void end_step_counter_scope();
// The next number, whether or not a scope is open.
int64_t get_next_step_number();

// ---- time tracking of a streamed exchange ----

// Watches the response records of one stream: remembers the last positive "time" seen in their
// metadata (at least FLOAT_EPSILON: smaller times count as zero everywhere)
// and sums the times of finished agent steps, and gives a final response ("final" true,
// kind final_response) whose time is missing, not a number or zero the last time seen, else the
// step sum. One tracker per stream, used by one task.
class MetadataTimeTracker {
 public:
  static constexpr double FLOAT_EPSILON = 1e-10;

  // Returns the same response; a final response's metadata map may get "time" written in place.
  // Never raises for bad data: a failure is logged as a warning and the response returned.
  ornil::rt::Value update_response_metadata(const ornil::rt::Value& response);

  double total_agent_step_time() const noexcept { return total_agent_step_time_; }
  double last_seen_time() const noexcept { return last_seen_time_; }

 private:
  bool should_skip_metadata_update(const ornil::rt::Value& response) const;
  void track_response_time(const ornil::rt::Value& metadata);
  void accumulate_agent_step_time(const ornil::rt::Value& metadata);
  bool is_final_response(const ornil::rt::Value& response, const ornil::rt::Value& metadata) const;
  void set_final_response_time(const ornil::rt::Value& metadata) const;
  double get_total_time() const noexcept { return total_agent_step_time_; }

  double total_agent_step_time_ = 0.0;
  double last_seen_time_ = 0.0;
};

namespace detail {

// The "message" mapping: {"en": en_content, "id": id_content}.
ornil::rt::Value create_message_metadata(std::string_view en_content = ornil::rt::to_string(DefaultStepMessages::EN),
                                  std::string_view id_content = ornil::rt::to_string(DefaultStepMessages::ID));

// The thinking-and-activity record of the tool activity in original_metadata's "tool_info":
// tools running or complete, sub-agents delegated or complete, or both; the default record when
// there is no tool name to speak of.
ornil::rt::Value create_tool_thinking_info(const ornil::rt::Value& original_metadata);
// A single "name" wins over "tool_calls"; otherwise the "name" of each mapping in the "tool_calls"
// list, in order. Names that are not text are left out: tool information comes from remote
// agents, and one malformed entry must not fail the whole update.
std::vector<std::string> extract_tool_names(const ornil::rt::Value& tool_info);
ornil::rt::Value generate_tool_message(const std::vector<std::string>& tool_names, bool has_output);
ornil::rt::Value generate_subagent_message(const std::vector<std::string>& subagent_names, bool has_output);
ornil::rt::Value generate_mixed_message(const std::vector<std::string>& tool_names,
                                 const std::vector<std::string>& subagent_names);
ornil::rt::Value create_thinking_info(std::string data_value);
// The display name of a tool or agent name: "get_HTTPResponse" -> "Get HTTP Response",
// "delegate_to_TableAgent" -> "Table Agent" with the prefix removed.
std::string format_name(std::string_view name, bool remove_delegate_prefix = false);

// The counter record of the current context, made and stored when the context has none.
std::shared_ptr<StepCounterState> ensure_step_counter_state();
// "ornil_step_counter_state": the context variable holding the shared record (null when absent).
ornil::rt::ContextVar<std::shared_ptr<StepCounterState>>& step_counter_state_cvar();

}  // namespace detail

}  // namespace ornil_agents::utils
