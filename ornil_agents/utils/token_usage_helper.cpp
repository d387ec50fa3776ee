/*
 * Finds the usage mapping in a model reply, tool output, command or agent run result, and adds
 * such mappings together. Usage taken from plain mappings, generic records and commands passes
 * through screened first, because add_usage_metadata throws on values it cannot add. Null means no
 * usage throughout, so a running sum can start as an empty Value and take each finding in turn.
 */
#include "ornil_agents/utils/token_usage_helper.hpp"

#include <array>
#include <string>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

namespace {

rt::logging::Logger& token_usage_logger() {
  static rt::logging::Logger& instance = LoggerManager().get_logger("ornil_agents.utils.token_usage_helper");
  return instance;
}

constexpr std::array<std::string_view, 3> kCountKeys = {"input_tokens", "output_tokens", "total_tokens"};
constexpr std::array<std::string_view, 2> kDetailKeys = {"input_token_details", "output_token_details"};

// Counts add as the host's numbers do: ints stay ints, a float makes the sum a float.
rt::Value add_counts(const rt::Value& a, const rt::Value& b) {
  // Tested before any conversion, so a count such as the text "12" raises a TypeError naming both
  // types.
  if (!a.is_number() || !b.is_number()) {
    throw rt::TypeError("unsupported operand type(s) for +: '" + a.type_name() + "' and '" + b.type_name() +
                        "'");
  }
  // One float is enough: 3 and 0.5 give 3.5, while 3 and 4 go on to the int sum and give 7.
  if (a.is_double() || b.is_double()) return rt::Value(a.as_double() + b.as_double());
  return rt::Value(a.as_int() + b.as_int());
}

const rt::Map& usage_map(const rt::Value& side) {
  if (!side.is_map()) throw rt::TypeError("token usage must be a mapping, not " + side.type_name());
  return side.as_map();
}

// What the reducer can add: a mapping whose counts are numbers and whose details are mappings of
// numbers (null details count as none).
bool is_addable_usage(const rt::Value& usage) {
  if (!usage.is_map()) return false;
  for (std::string_view key : kCountKeys) {
    // A missing count passes because the reducer reads it as 0; one that is present but null does
    // not.
    const rt::Value* count = usage.find(key);
    if (count && !count->is_number()) return false;
  }
  for (std::string_view key : kDetailKeys) {
    const rt::Value* details = usage.find(key);
    if (!details || details->is_null()) continue;
    if (!details->is_map()) return false;
    for (const auto& [name, count] : details->as_map())
      if (!count.is_number()) return false;
  }
  return true;
}

// Null passes (no usage); anything the reducer could not add is dropped.
rt::Value screened(rt::Value usage, std::string_view source) {
  if (usage.is_null() || is_addable_usage(usage)) return usage;
  token_usage_logger().warning("Ignoring malformed token usage from %s: %s", std::string(source),
                               rt::utf8::excerpt(usage.repr()));
  // Null rather than an empty mapping, so adding the result leaves a running total as it was.
  return {};
}

}  // namespace

namespace detail {

rt::Value merge_token_details(const rt::Map& current, const rt::Map& new_details) {
  rt::Map merged;
  // This pass covers the names of current, shared ones included; the next adds only names current
  // lacks, so a shared name is summed once. {a: 1, b: 2} and {b: 3, c: 4} give {a: 1, b: 5, c: 4}.
  for (const auto& [name, count] : current) merged.set(name, add_counts(count, new_details.get(name, 0)));
  // Adding to 0 keeps the number check for names found only on the new side.
  for (const auto& [name, count] : new_details)
    if (!current.contains(name)) merged.set(name, add_counts(0, count));
  return rt::make_map(std::move(merged));
}

}  // namespace detail

rt::Value add_usage_metadata(const rt::Value& cur_accumulated_token_usage, const rt::Value& new_token_usage) {
  if (cur_accumulated_token_usage.is_null()) return new_token_usage;
  if (new_token_usage.is_null()) return cur_accumulated_token_usage;
  const rt::Map& cur = usage_map(cur_accumulated_token_usage);
  const rt::Map& add = usage_map(new_token_usage);

  // Counts missing on both sides come out as 0: {"input_tokens": 3} plus {"output_tokens": 2}
  // gives 3, 2 and a total of 0.
  rt::Map sum;
  for (std::string_view key : kCountKeys)
    sum.set(std::string(key), add_counts(cur.get(key, 0), add.get(key, 0)));
  for (std::string_view key : kDetailKeys) {
    rt::Value cur_details = cur.get(key);
    rt::Value new_details = add.get(key);
    if (!cur_details.truthy() && !new_details.truthy()) continue;
    // details_of hands out references to this map or to the two local values, so all three must
    // live until the merge below is done.
    const rt::Map empty;
    auto details_of = [&](const rt::Value& v) -> const rt::Map& {
      if (!v.truthy()) return empty;
      if (!v.is_map()) throw rt::TypeError(std::string(key) + " must be a mapping, not " + v.type_name());
      return v.as_map();
    };
    sum.set(std::string(key), detail::merge_token_details(details_of(cur_details), details_of(new_details)));
  }
  return rt::make_map(std::move(sum));
}

rt::Value extract_and_update_token_usage_from_ai_message(const lc::AIMessage& ai_message) {
  rt::Map update;
  if (ai_message.usage_metadata)
    update.set(std::string(TOTAL_USAGE_KEY), ai_message.usage_metadata->to_value());
  return rt::make_map(std::move(update));
}

rt::Value extract_token_usage_from_tool_output(const rt::Value& tool_output) {
  // A mapping is settled here: without the key the answer is null, and the object forms are not
  // tried.
  if (tool_output.is_map()) {
    if (const rt::Value* usage = tool_output.find(USAGE_METADATA_KEY)) return screened(*usage, "tool output");
    return {};
  }
  if (auto command = tool_output.object_as<lg::Command>()) return extract_token_usage_from_command(*command);
  // This usage is a typed field of the message, so it is returned without screening.
  if (auto message = tool_output.object_as<lc::AIMessage>()) {
    return message->usage_metadata ? message->usage_metadata->to_value() : rt::Value();
  }
  if (auto record = tool_output.object_as<rt::RecordBase>()) {
    if (auto usage = record->get(USAGE_METADATA_KEY)) return screened(*usage, "tool output");
  }
  return {};
}

rt::Value extract_token_usage_from_command(const lg::Command& command) {
  const rt::Value& update = command.update;
  // A null or empty update just means no usage; only a non-empty value of another type is worth a
  // warning.
  if (!update.truthy()) return {};
  if (!update.is_map()) {
    token_usage_logger().warning("Ignoring command update that is not a mapping: %s", update.type_name());
    return {};
  }
  // The messages are not read in this case, so usage reported in both places is not counted twice.
  if (const rt::Value* usage = update.find(USAGE_METADATA_KEY)) return screened(*usage, "command update");

  rt::Value messages = update.get("messages");
  if (!messages.truthy()) return {};
  if (!messages.is_list()) {
    token_usage_logger().warning("Ignoring command messages that are not a list: %s", messages.type_name());
    return {};
  }
  rt::Value total;
  for (const rt::Value& item : messages.as_list()) {
    auto message = item.object_as<lc::BaseMessage>();
    if (!message) {
      token_usage_logger().warning("Ignoring command message without response metadata: %s",
                                   item.type_name());
      continue;
    }
    if (const rt::Value* usage = message->response_metadata.find(USAGE_METADATA_KEY)) {
      // Screening each message before adding means a malformed one loses only its own usage, not
      // the sum so far.
      rt::Value checked = screened(*usage, "command message");
      total = add_usage_metadata(total, checked);
    }
  }
  return total;
}

rt::Value extract_token_usage_from_agent_response(const rt::Value& agent_response) {
  if (!agent_response.is_map()) return {};
  // The empty default makes a missing state end in a null lookup, while a state that is present
  // but null stops at the next check.
  rt::Value state = agent_response.get("full_final_state", rt::make_map());
  if (!state.is_map()) return {};
  return state.get(TOTAL_USAGE_KEY);
}

}  // namespace ornil_agents::utils
