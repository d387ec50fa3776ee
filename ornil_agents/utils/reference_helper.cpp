/*
 * Collects Chunk references from tool outputs, delegation commands and agent responses, and
 * prepares them for metadata. extract_references_from_tool asks the tool's own formatter first and
 * falls back to the references in a Command's update; either result passes through
 * validate_references, which drops malformed entries and repeated contents.
 * serialize_references_for_metadata turns records into plain maps, and add_references_chunks joins
 * two lists. Unusable data gives an empty result during extraction, while serialization throws on
 * anything but a list.
 */
#include "ornil_agents/utils/reference_helper.hpp"

#include <set>
#include <string>
#include <utility>

#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/metadata_builders.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

namespace {

using ornil_core::Chunk;

rt::logging::Logger& reference_helper_logger() {
  static rt::logging::Logger& instance = LoggerManager().get_logger("ornil_agents.utils.reference_helper");
  return instance;
}

bool is_chunk(const rt::Value& v) { return v.object_as<Chunk>() != nullptr; }

std::string class_text(const rt::Value& v) { return "<class '" + v.type_name() + "'>"; }

const std::string& references_key() {
  static const std::string k(rt::to_string(MetadataFieldKeys::REFERENCES));
  return k;
}

// A side that is not a list counts as empty, so joining a missing side with a filled one keeps the
// filled one.
rt::List chunks_of(const rt::Value& side) {
  rt::List kept;
  if (!side.is_list()) return kept;
  for (const rt::Value& item : side.as_list())
    if (is_chunk(item)) kept.push_back(item);
  return kept;
}

}  // namespace

namespace detail {

// The result is a list on every path, which lets extract_references_from_tool call as_list()
// unchecked. A list is passed on with its items unexamined; validate_references filters them
// later.
rt::Value normalize_reference_data(const rt::Value& reference_data, lc::BaseTool& tool) {
  if (reference_data.is_null()) return rt::make_list();
  if (is_chunk(reference_data)) return rt::make_list(rt::List{reference_data});
  if (reference_data.is_list()) return reference_data;
  reference_helper_logger().warning("Invalid reference data format from %s: %s", tool.type_name(),
                                    reference_data.str());
  return rt::make_list();
}

rt::Value extract_direct_tool_references(lc::BaseTool& tool, const rt::Value& tool_output) {
  if (!tool.has_reference_formatter()) return rt::make_list();
  rt::Value result;
  // A failing formatter must not fail the tool call, so each handler logs and returns an empty
  // list. Value, type and attribute errors are expected from odd output and get a warning; other
  // errors are logged through exception().
  try {
    result = tool.format_agent_reference(tool_output);
  } catch (const rt::ValueError& e) {
    reference_helper_logger().warning("Failed to extract references from %s: %s", tool.type_name(),
                                      std::string(e.what()));
    return rt::make_list();
  } catch (const rt::TypeError& e) {
    reference_helper_logger().warning("Failed to extract references from %s: %s", tool.type_name(),
                                      std::string(e.what()));
    return rt::make_list();
  } catch (const rt::AttributeError& e) {
    reference_helper_logger().warning("Failed to extract references from %s: %s", tool.type_name(),
                                      std::string(e.what()));
    return rt::make_list();
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    reference_helper_logger().exception("Unexpected error extracting references from %s: %s",
                                        tool.type_name(), rt::error_text(error));
    return rt::make_list();
  }
  return normalize_reference_data(result, tool);
}

}  // namespace detail

rt::Value extract_references_from_tool(lc::BaseTool& tool, const rt::Value& tool_output) {
  // The flag leads to a debug line only; extraction goes on the same way.
  if (tool.save_output_history())
    reference_helper_logger().debug("Ignoring save_output_history for %s during reference extraction.",
                                    tool.type_name());
  rt::Value direct = detail::extract_direct_tool_references(tool, tool_output);
  // The choice falls before validation: a non-empty formatter result settles it, even if
  // validation then leaves nothing, and the command is not consulted.
  if (!direct.as_list().empty()) return validate_references(direct);
  if (auto command = tool_output.object_as<lg::Command>()) {
    rt::Value from_command = extract_references_from_command_update(*command);
    if (!from_command.as_list().empty()) return validate_references(from_command);
  }
  return rt::make_list();
}

rt::Value extract_references_from_command_update(const lg::Command& command) {
  if (!command.update.is_map()) return rt::make_list();
  rt::Value references = command.update.get(references_key());
  if (!references.is_list()) return rt::make_list();
  rt::List kept;
  for (const rt::Value& item : references.as_list()) {
    if (is_chunk(item)) {
      kept.push_back(item);
    } else {
      // One foreign item is dropped with a warning, and the chunks around it are still kept in
      // order.
      reference_helper_logger().warning(
          "Ignoring non-Chunk reference payload from delegation command: %s (type: %s)", item.str(),
          item.type_name());
    }
  }
  return rt::make_list(std::move(kept));
}

rt::Value validate_references(const rt::Value& references) {
  rt::List kept;
  if (!references.is_list()) return rt::make_list();
  // Text and bytes are kept apart: b"x" and "x" are two contents.
  std::set<std::pair<bool, std::string>> seen;
  for (const rt::Value& item : references.as_list()) {
    auto chunk = item.object_as<Chunk>();
    if (!chunk) {
      reference_helper_logger().debug("Skipping non-Chunk reference: %s", class_text(item));
      continue;
    }
    const rt::Value& content = chunk->content;
    // Past this check content is either text or bytes, which the identity below relies on when it
    // calls as_bytes() for everything that is not text.
    if (!(content.is_text() || content.is_bytes()) || !chunk->metadata.is_map()) {
      reference_helper_logger().debug("Skipping reference with invalid content/metadata: %s, %s",
                                      class_text(content), class_text(chunk->metadata));
      continue;
    }
    // Content alone decides what counts as a duplicate; metadata plays no part. For contents "a",
    // "b", "a" the first two items stay, and the third is dropped even if its metadata differs.
    auto identity = content.is_text() ? std::make_pair(false, content.as_text())
                                      : std::make_pair(true, content.as_bytes().data());
    if (!seen.insert(std::move(identity)).second) continue;
    kept.push_back(item);
  }
  return rt::make_list(std::move(kept));
}

rt::Value serialize_references_for_metadata(const rt::Value& references) {
  if (!references.is_list()) throw rt::TypeError("references must be a list, not " + references.type_name());
  rt::List out;
  for (const rt::Value& item : references.as_list()) {
    auto record = item.object_as<rt::RecordBase>();
    // An item that is not a record still yields an entry, its string form, so the output has as
    // many entries as the input.
    if (!record) {
      out.push_back(item.str());
      continue;
    }
    rt::Map dumped = record->model_dump();
    // Bytes content becomes base64 text, and the extra key tells a reader to decode it: the bytes
    // "hi" give "aGk=" with content_encoding "base64". Text content stays as it is and gets no
    // such key.
    if (rt::Value* content = dumped.find("content"); content && content->is_bytes()) {
      *content = rt::base64::encode(content->as_bytes().data());
      dumped.set("content_encoding", "base64");
    }
    out.push_back(rt::make_map(std::move(dumped)));
  }
  return rt::make_list(std::move(out));
}

// Builds a new list, left before right, without removing duplicates; a chunk present on both sides
// appears twice until validate_references is run.
rt::Value add_references_chunks(const rt::Value& left, const rt::Value& right) {
  rt::List kept = chunks_of(left);
  rt::List more = chunks_of(right);
  kept.insert(kept.end(), more.begin(), more.end());
  return rt::make_list(std::move(kept));
}

// Returns an empty Value, not an empty list, when the response holds no valid reference, so a
// caller must check before using the result as a list.
rt::Value extract_references_from_agent_response(const rt::Value& result) {
  if (!result.is_map()) return {};
  rt::Value state = result.get("full_final_state", rt::make_map());
  if (!state.is_map()) return {};
  rt::Value references = state.get(references_key());
  if (!references.is_list() || references.as_list().empty()) return {};
  try {
    rt::Value valid = validate_references(references);
    if (valid.as_list().empty()) return {};
    return valid;
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    reference_helper_logger().warning("ExtractRefFromAgentResponse: Error validating references: %s",
                                      rt::error_text(error));
    return {};
  }
}

}  // namespace ornil_agents::utils
