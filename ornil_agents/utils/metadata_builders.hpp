// The vocabulary of the metadata every A2A event record and update carries (its keys, kinds, statuses
// and step messages) and the builders that make it.
//
// Metadata is a Value map (insertion-ordered, nested maps and lists, texts, numbers, booleans and
// null). String enumeration members are stored as their text, so a member and its text are
// interchangeable as keys and values and serialise alike.
#pragma once

#include <string_view>

#include "ornil_agents/utils/token_usage_helper.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

// ---- vocabulary ----

ORNIL_STRING_ENUM(DefaultStepMessages, (EN, "Performing agent tasks"), (ID, "Melakukan tugas agen"));

// Values of the "kind" key.
// clang-format off
ORNIL_STRING_ENUM(Kind,
                  (AGENT_STEP, "agent_step"),
                  (AGENT_THINKING_STEP, "agent_thinking_step"),
                  (FINAL_RESPONSE, "final_response"),
                  (FINAL_THINKING_STEP, "final_agent_thinking_step"),
                  (AGENT_DEFAULT, "agent_default"),
                  (TOKEN, "token"));
// clang-format on

// Values of the "status" key.
ORNIL_STRING_ENUM(Status, (RUNNING, "running"), (FINISHED, "finished"), (STOPPED, "stopped"));

// The keys of A2A event metadata. The mapping is open: the event stream adds "agent_name",
// "step_id", "previous_step_ids" and "hitl", which are not members.
// clang-format off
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
// clang-format on

static_assert(ornil::rt::to_string(MetadataFieldKeys::STEP_USAGE) == STEP_USAGE_KEY);
static_assert(ornil::rt::to_string(MetadataFieldKeys::TOTAL_USAGE) == TOTAL_USAGE_KEY);

// The content that closes a stream's thinking steps.
inline constexpr std::string_view FINAL_AGENT_THINKING_FINISHED_CONTENT =
    "Agent thinking and activity finished";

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
                                 bool is_final = false, const ornil::rt::Value& existing_metadata = {});

// The closing content gives only "kind" final_agent_thinking_step and the final thinking record
// (custom metadata ignored); the default step message gives an agent step ("kind", "message",
// "status" running, "time" 0.0) with the custom metadata laid over it; any other content gives
// create_metadata(content, running, false, custom_metadata). Contents are compared exactly.
ornil::rt::Value create_status_update_metadata(std::string_view content,
                                               const ornil::rt::Value& custom_metadata = {});

// "kind" agent_thinking_step laid over a copy of original_metadata, plus a thinking-and-activity
// record built from its "tool_info" when the key is not there yet.
ornil::rt::Value create_tool_processing_metadata(const ornil::rt::Value& original_metadata = {});

namespace detail {

// The "message" mapping: {"en": en_content, "id": id_content}.
ornil::rt::Value create_message_metadata(
    std::string_view en_content = ornil::rt::to_string(DefaultStepMessages::EN),
    std::string_view id_content = ornil::rt::to_string(DefaultStepMessages::ID));

}  // namespace detail

}  // namespace ornil_agents::utils
