// The per-agent store of tool outputs, by conversation thread and tool call, that lets a model pass
// an earlier output to a later tool as "$tool_output.<call_id>" instead of copying its data.
//
//   auto manager = std::make_shared<ToolOutputManager>();
//   manager->store_output({.call_id = "call_1", .tool_name = "report", .data = rows, .tool_args = args,
//                          .thread_id = "t1"});
//   ToolReferenceResolver resolver(manager->config);
//   rt::Map resolved = resolver.resolve_references(call_args, *manager, "t1");  // references -> data
//
// The agents read whether a thread holds outputs and the summary of a thread's outputs that the
// model is shown; they store the outputs of tools marked to keep them and resolve references
// before a tool runs. This body keeps everything in process memory, without count or age limits;
// the storage providers, eviction and expiry belong to this same class as the storage layer grows.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils::langgraph {

// The text every tool output reference begins with.
inline constexpr std::string_view TOOL_OUTPUT_REFERENCE_PREFIX = "$tool_output.";
// The most characters of an output's text form the summary shows ("..." is appended when cut).
inline constexpr std::size_t DATA_PREVIEW_TRUNCATION_LENGTH = 150;

// A manager's limits. Plain record, nothing checked.
struct ToolOutputConfig {
  std::int64_t max_stored_outputs = 100;  // over all threads together
  std::int64_t max_age_minutes = 60;
  std::int64_t cleanup_interval = 20;  // stores between two expiry sweeps; 0 or less: never

  bool operator==(const ToolOutputConfig&) const = default;
};

// One stored output. The manager keeps these without data; get_output hands out a copy with it.
struct ToolOutput {
  std::string call_id;
  std::string tool_name;
  ornil::rt::clock::WallTime timestamp;
  std::int64_t size_bytes = 0;
  ornil::rt::Map tool_args;
  ornil::rt::Value data = {};
  std::optional<std::string> data_description = std::nullopt;
  std::optional<std::vector<std::string>> tags = std::nullopt;
  std::optional<std::string> agent_name = std::nullopt;
};

// The arguments of one store_output call.
struct StoreOutputParams {
  std::string call_id;
  std::string tool_name;
  ornil::rt::Value data;  // kept as it is, shared, not copied
  ornil::rt::Map tool_args;
  std::string thread_id;
  std::optional<std::string> description = std::nullopt;
  std::optional<std::vector<std::string>> tags = std::nullopt;
  std::optional<std::string> agent_name = std::nullopt;
};

class ToolOutputManager : public ornil::rt::Object {
 public:
  explicit ToolOutputManager(ToolOutputConfig config = {});

  ToolOutputConfig config;

  // Keeps `params.data` under its thread and call id. An output stored again under the same call id
  // in the same thread replaces the earlier one, with the warning
  // "Overwriting existing tool output for call_id: <call id> in thread: <thread>".
  virtual void store_output(const StoreOutputParams& params);
  // The output stored under `call_id` in `thread_id`, with its data; none when that thread holds
  // no such output. Never looks into another thread.
  virtual std::optional<ToolOutput> get_output(const std::string& call_id, const std::string& thread_id);
  // Whether the thread holds at least one output; with no (or an empty) thread, whether any does.
  virtual bool has_outputs(const std::optional<std::string>& thread_id = std::nullopt) const;
  // The thread's outputs, newest first, at most `max_entries` (a negative count leaves out that many
  // of the oldest), as a JSON array written with two-blank indentation and ASCII escapes: objects
  // with "reference" ("$tool_output.<call_id>"), "tool", "description" and "agent" (each only when
  // non-empty) and "data_preview" (the data's text form, cut to 150 characters and "...", left out
  // when empty). "[]" for none.
  virtual std::string generate_summary(const std::string& thread_id, std::int64_t max_entries = 10) const;

  // A manager always counts as present, whatever it holds.
  bool truthy() const override { return true; }
  std::string type_name() const override { return "ToolOutputManager"; }

 private:
  struct Thread {
    std::string id;
    std::vector<ToolOutput> records;  // in the order of storing; no data
  };

  Thread* find_thread(const std::string& thread_id);
  const Thread* find_thread(const std::string& thread_id) const;

  // Re-entrant: a subclass may call one operation from another.
  mutable std::recursive_mutex lock_;
  std::vector<Thread> threads_;                        // in the order threads first stored
  std::unordered_map<std::string, ornil::rt::Value> data_;  // by "<thread>:<call id>"
};

using ToolOutputManagerPtr = std::shared_ptr<ToolOutputManager>;

// A reference that is malformed or names no stored output. Its text form (what()) is the message,
// then "Reference: <reference>", "Call ID: <call id>" and "Details: <details>" for those that are
// non-empty, joined by " | ".
class ToolReferenceError : public ornil::rt::Error {
 public:
  explicit ToolReferenceError(std::string message, std::optional<std::string> reference = std::nullopt,
                              std::optional<std::string> call_id = std::nullopt, ornil::rt::Map details = {});
  std::string_view type_name() const noexcept override { return "ToolReferenceError"; }

  std::optional<std::string> reference;
  std::optional<std::string> call_id;
  ornil::rt::Map details;
};

// Replaces the references in a tool call's arguments by the data they name.
//
// A reference is a text that begins with "$tool_output." (case-sensitive) and must then be exactly
// a call id of 1 to 50 ASCII letters, digits, "_" or "-", optionally followed by one line feed.
// Texts that do not begin with the prefix are plain text, wherever a reference may stand in them.
class ToolReferenceResolver {
 public:
  explicit ToolReferenceResolver(ToolOutputConfig config) : config(config) {}

  ToolOutputConfig config;  // kept as given; the syntax does not depend on it

  // A new mapping with the same keys: each value resolved, depth first, through nested mappings and
  // lists (keys are not examined; other values are the same values). A reference is replaced by the
  // stored data itself (not scanned again). The first bad reference ends it with ToolReferenceError:
  // "Invalid reference format: <reference>. Expected: $tool_output.<call_id>", or
  // "Tool output not found for call ID: <call id>" and " in thread <thread>" when a thread is given.
  // `args` is never changed.
  ornil::rt::Map resolve_references(const ornil::rt::Map& args, ToolOutputManager& manager,
                                    const std::optional<std::string>& thread_id = std::nullopt) const;

 private:
  ornil::rt::Value resolve_value(const ornil::rt::Value& value, ToolOutputManager& manager,
                                 const std::optional<std::string>& thread_id) const;
  ornil::rt::Value resolve_single_reference(const std::string& reference, ToolOutputManager& manager,
                                            const std::optional<std::string>& thread_id) const;
};

// The call id of a well-formed reference; none for any other text.
std::optional<std::string> match_tool_output_reference(std::string_view text);

}  // namespace ornil_agents::utils::langgraph
