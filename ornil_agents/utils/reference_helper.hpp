// Reference chunks: how a tool's references are found, how lists of them are screened and
// de-duplicated, accumulated in graph state, taken from a sub-agent's run result, and turned into
// plain mappings for A2A metadata.
//
// Reference lists are Value lists of ornil_core::Chunk objects (subtypes count). Chunks are never
// copied: every list refers to the same records. Every list returned is newly built, and order is
// kept; a de-duplicated list holds the first chunk of each content.
#pragma once

#include <string_view>

#include "platform/chat/base_tool.hpp"
#include "platform/graph/command.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

// The tool hook that turns an output into references (BaseTool::format_agent_reference).
inline constexpr std::string_view FORMAT_AGENT_REFERENCE = "_format_agent_reference";
// The name of a tool flag that reference extraction ignores.
inline constexpr std::string_view SAVE_OUTPUT_HISTORY_ATTR = "save_output_history";

// A tool that asks to save its output history (BaseTool::save_output_history) gets a debug line
// saying that nothing does. Then: the tool hook's references when it yields any (validated, even
// when that empties them);
// otherwise those of a command output's update (validated); otherwise an empty list. The two
// sources are never combined. A failing hook counts as no references (logged).
ornil::rt::Value extract_references_from_tool(ornil::lc::BaseTool& tool, const ornil::rt::Value& tool_output);

// The chunks under the update's "references" (non-chunks dropped with a warning), not
// de-duplicated; an empty list when the update is not a mapping or the entry not a list.
ornil::rt::Value extract_references_from_command_update(const ornil::lg::Command& command);

// The chunks whose content is text or bytes and whose metadata is a mapping, first of each content
// only (text never equals bytes; metadata plays no part).
ornil::rt::Value validate_references(const ornil::rt::Value& references);

// One entry per item, in order, unvalidated: a record's field mapping (model_dump, values in their
// own form), or else the item's text form (a plain mapping too). Metadata travels as JSON, which
// cannot hold bytes, so a record whose "content" is bytes is written with the content as standard
// base64 text and "content_encoding": "base64" added after its fields; text content is written as
// it is, without that key. TypeError for a references value that is not a list.
ornil::rt::Value serialize_references_for_metadata(const ornil::rt::Value& references);

// The state reducer of "references": the chunks of left, then those of right, in a new list; a
// side that is not a list counts as empty. No de-duplication.
ornil::rt::Value add_references_chunks(const ornil::rt::Value& left, const ornil::rt::Value& right);

// The validated references of a run result's "full_final_state"; null when there are none, when
// the result or state is not a mapping, or when validation fails (logged).
ornil::rt::Value extract_references_from_agent_response(const ornil::rt::Value& result);

namespace detail {
// The hook's raw result as a list (not yet validated); empty without a hook or when it fails.
ornil::rt::Value extract_direct_tool_references(ornil::lc::BaseTool& tool,
                                                const ornil::rt::Value& tool_output);
// Null: empty; a chunk: a one-element list; a list: that list itself; anything else: empty, logged.
ornil::rt::Value normalize_reference_data(const ornil::rt::Value& reference_data, ornil::lc::BaseTool& tool);
}  // namespace detail

}  // namespace ornil_agents::utils
