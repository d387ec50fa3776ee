// The per-agent store of tool outputs, by conversation thread and tool call, that lets a model pass
// an earlier output to a later tool as "$tool_output.<call_id>" instead of copying its data.
//
//   auto manager = std::make_shared<ToolOutputManager>(ToolOutputConfig{.storage_provider = provider});
//   manager->store_output({.call_id = "call_1", .tool_name = "report", .data = rows, .tool_args = args,
//                          .thread_id = "t1"});
//   ToolReferenceResolver resolver(manager->config);
//   rt::Map resolved = resolver.resolve_references(call_args, *manager, "t1");  // references -> data
//
// The manager keeps a metadata record per output in memory and the data in a storage provider (a new
// in-memory one unless the configuration names another), within a limit on the number of outputs
// (the oldest is evicted) and an age limit enforced by a periodic sweep. Every operation takes the
// manager's one re-entrant lock and holds it across the provider's calls: with an object store these
// block on the network, so callers on an event loop run them on a worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ornil_agents/storage/providers/base.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils::langgraph {

// The text every tool output reference begins with.
inline constexpr std::string_view TOOL_OUTPUT_REFERENCE_PREFIX = "$tool_output.";
// The most characters of an output's text form the summary shows ("..." is appended when cut).
inline constexpr std::size_t DATA_PREVIEW_TRUNCATION_LENGTH = 150;
// The text length and the number of items the argument-preview helpers keep.
inline constexpr std::size_t STRING_TRUNCATION_LENGTH = 100;
inline constexpr std::size_t MAX_TOOL_ARGS_DISPLAY = 5;

using StorageProviderPtr = std::shared_ptr<storage::providers::BaseStorageProvider>;

// A manager's limits and provider. Plain record, nothing checked; the limits are read at each use.
struct ToolOutputConfig {
  std::int64_t max_stored_outputs = 100;  // over all threads together
  std::int64_t max_age_minutes = 60;
  std::int64_t cleanup_interval = 20;  // successful stores between two expiry sweeps; 0 or less: never
  StorageProviderPtr storage_provider = nullptr;  // none: the manager makes an in-memory one

  bool operator==(const ToolOutputConfig&) const = default;
};

// The provider key of a thread's output: each part percent-escaped ("%", ":", "/" and control
// bytes) and joined by ":", so no two (thread, call) pairs share a key and plain ids read
// "thread:call".
std::string tool_output_storage_key(std::string_view thread_id, std::string_view call_id);

// The id an output's reference names: the call id itself when it is a reference's id (1 to
// MAX_REFERENCE_ID_LENGTH ASCII letters, digits, "_" or "-"), else one derived from it in that form
// (a provider's "functions.gen:0" reads "functions_gen_0-" and 8 hex digits of a hash of the whole
// id). `taken` tells whether another output of the thread already answers to an id; the first free
// one of the derived forms is given, so two outputs of a thread never share a reference.
inline constexpr std::size_t MAX_REFERENCE_ID_LENGTH = 50;
bool is_reference_id(std::string_view id);
std::string reference_id_for(std::string_view call_id, const std::function<bool(std::string_view)>& taken);

// One stored output. The manager keeps these without data; get_output hands out a copy with it.
struct ToolOutput {
  std::string call_id;
  std::string reference_id = {};  // what "$tool_output.<reference_id>" names (reference_id_for)
  std::string tool_name;
  ornil::rt::clock::WallTime timestamp;
  std::int64_t size_bytes = 0;
  ornil::rt::Map tool_args;
  ornil::rt::Value data = {};
  std::optional<std::string> data_description = std::nullopt;
  std::optional<std::vector<std::string>> tags = std::nullopt;
  std::optional<std::string> agent_name = std::nullopt;

  // No data: none (an empty text or mapping is data).
  bool is_metadata_only() const { return data.is_null(); }
  // Older than `max_age` by the clock now; exactly `max_age` old is not expired.
  bool is_expired(std::chrono::system_clock::duration max_age) const;
  // The data's text form (a text as it is), cut to `max_length` characters and "...". A record
  // without data reads it from `storage_provider` under the thread's key when both are given; any
  // failure of that read gives none.
  std::optional<std::string> get_data_preview(
      std::size_t max_length = 200, storage::providers::BaseStorageProvider* storage_provider = nullptr,
      const std::optional<std::string>& thread_id = std::nullopt) const;
  // This record with `data` in place of its own.
  ToolOutput with_data(ornil::rt::Value data) const;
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

  // The provider key of an output (tool_output_storage_key).
  std::string _get_storage_key(const std::string& thread_id, const std::string& call_id) const;
  // Whether the provider is anything but an InMemoryStorageProvider (or a class derived from it).
  bool _is_external_storage() const;

  // Keeps `params.data` in the provider under the thread's key and a record of it. Only once the
  // data is stored does the earlier output of the same call id in the thread give way (with the
  // warning "Overwriting existing tool output for call_id: <call id> in thread: <thread>") and, at
  // the count limit, the oldest other output get evicted; so a failed store keeps what was there.
  // A failure is logged and raised again unchanged; a failure of the expiry sweep that follows every
  // cleanup_interval-th successful store is only logged.
  virtual void store_output(const StoreOutputParams& params);
  // The output stored under `call_id` in `thread_id`, with its data; none when that thread holds no
  // such output or its data cannot be read (logged). Data gone from the provider drops the record.
  virtual std::optional<ToolOutput> get_output(const std::string& call_id, const std::string& thread_id);
  // The output a reference of the thread names, by its reference id (what the summary offers), as
  // get_output gives it.
  std::optional<ToolOutput> get_referenced_output(const std::string& reference_id,
                                                  const std::string& thread_id);
  // Whether the thread holds at least one output; with no (or an empty) thread, whether any does.
  virtual bool has_outputs(const std::optional<std::string>& thread_id = std::nullopt) const;
  // The thread's outputs, newest first, at most `max_entries` (a negative count leaves out that many
  // of the oldest), as a JSON array written with two-blank indentation and ASCII escapes: objects
  // with "reference" ("$tool_output.<reference_id>"), "tool", "description" and "agent" (each only when
  // non-empty) and "data_preview" (the data's text form read back from the provider, cut to 150
  // characters and "...", left out when empty or unreadable). "[]" for none.
  virtual std::string generate_summary(const std::string& thread_id, std::int64_t max_entries = 10) const;
  std::string _generate_json_summary(const std::string& thread_id, std::int64_t max_entries) const;

  // Drops the output's record (and its size from the total) and deletes its data; a failed delete
  // is logged as a warning.
  void _cleanup_single_output(const std::string& call_id, const std::string& thread_id);
  // Removes every output older than max_age_minutes.
  void _cleanup_expired();
  // Removes the output with the earliest timestamp (the first met on a tie), passing over any with
  // an empty thread or call id.
  void _evict_oldest();
  // The bytes booked for an output: a text's UTF-8 length; a mapping's or list's ASCII JSON text
  // (unwritable values as their text form); otherwise, or when that fails, the text-form size.
  static std::int64_t _calculate_size(const ornil::rt::Value& data);

  // Empties the provider (deleting the tracked keys one by one when it cannot clear) and the records.
  void clear_all();
  // "total_outputs", "total_size_bytes", "external_storage_count", "memory_storage_count" and
  // "storage_provider_type" (the provider's class name).
  ornil::rt::Map get_storage_stats() const;

  // Argument previews: at most MAX_TOOL_ARGS_DISPLAY entries or items, texts cut to
  // STRING_TRUNCATION_LENGTH characters.
  static ornil::rt::Map _format_tool_args(const ornil::rt::Map& tool_args);
  static std::string _truncate_string(const std::string& value);
  static ornil::rt::List _truncate_collection(const ornil::rt::List& collection,
                                              const std::string& item_type);
  static ornil::rt::Map _truncate_dict(const ornil::rt::Map& value);
  static ornil::rt::Value _truncate_value(const ornil::rt::Value& value);

  const StorageProviderPtr& storage_provider() const { return storage_provider_; }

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
  Thread& thread_for(const std::string& thread_id);
  std::size_t output_count() const;
  std::string provider_name() const;
  void record_stored(const StoreOutputParams& params, std::int64_t size_bytes);
  void sweep_after_store(const StoreOutputParams& params);

  mutable std::recursive_mutex lock_;
  std::vector<Thread> threads_;  // in the order threads first stored
  std::int64_t call_count_ = 0;
  std::int64_t total_size_bytes_ = 0;
  StorageProviderPtr storage_provider_;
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
// a reference id (is_reference_id), optionally followed by one line feed; it names the thread's
// output whose reference_id that is.
// Texts that do not begin with the prefix are plain text, wherever a reference may stand in them.
class ToolReferenceResolver {
 public:
  explicit ToolReferenceResolver(ToolOutputConfig config) : config(std::move(config)) {}

  ToolOutputConfig config;  // kept as given; the syntax does not depend on it

  // A new mapping with the same keys: each value resolved, depth first, through nested mappings and
  // lists (keys are not examined; other values are the same values). A reference is replaced by the
  // stored data itself (not scanned again). The first bad reference ends it with ToolReferenceError:
  // "Invalid reference format: <reference>. Expected: $tool_output.<call_id>", or
  // "Tool output not found for call ID: <call id>" and " in thread <thread>" when a thread is given.
  // `args` is never changed.
  ornil::rt::Map resolve_references(const ornil::rt::Map& args, ToolOutputManager& manager,
                                    const std::optional<std::string>& thread_id = std::nullopt) const;
  ornil::rt::Value _resolve_value(const ornil::rt::Value& value, ToolOutputManager& manager,
                                  const std::optional<std::string>& thread_id = std::nullopt) const;
  ornil::rt::List _resolve_list(const ornil::rt::List& items, ToolOutputManager& manager,
                                const std::optional<std::string>& thread_id = std::nullopt) const;
  ornil::rt::Value _resolve_single_reference(
      const std::string& reference, ToolOutputManager& manager,
      const std::optional<std::string>& thread_id = std::nullopt) const;
};

// The reference id of a well-formed reference; none for any other text.
std::optional<std::string> match_tool_output_reference(std::string_view text);

}  // namespace ornil_agents::utils::langgraph
