/*
 * Keeps the outputs of tool calls for later use: the data goes to a storage provider under a key
 * made from thread and call id, while a record describing it stays in a per-thread list in memory.
 * Storing writes the data first, then replaces or evicts older records, adds the new one and now
 * and then sweeps expired ones; reading finds the record first and then fetches its data. The
 * records, the byte total and the store counter are shared state under lock_, which must be
 * recursive because locked methods call one another. Threads sit in a contiguous container, so a
 * pointer or reference to one does not outlive an insertion or removal. The helpers at the end
 * shorten tool arguments for display.
 */
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "ornil_agents/storage/providers/memory.hpp"
#include "ornil_agents/storage/value_size.hpp"
#include "ornil_agents/utils/langgraph/detail/tool_output_logger.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/record.hpp"

namespace ornil_agents::utils::langgraph {

namespace rt = ornil::rt;
using storage::providers::InMemoryStorageProvider;
using storage::providers::StorageError;

namespace detail {

// The static reference makes the logger lookup happen once, on first use, rather than during
// static initialisation.
rt::logging::Logger& tool_output_logger() {
  static rt::logging::Logger& instance =
      LoggerManager().get_logger("ornil_agents.utils.langgraph.tool_output_management");
  return instance;
}

}  // namespace detail

namespace {

rt::logging::Logger& logger() { return detail::tool_output_logger(); }

// Works only inside a catch block, since it reads the exception being handled.
std::string current_error_text() { return rt::error_text(rt::current_ordinary_error()); }

}  // namespace

// The parameter has been moved from by the time the provider is chosen, so this->config is read
// instead; that needs config to be declared before storage_provider_ in the class. Without a
// configured provider the data is held in memory.
ToolOutputManager::ToolOutputManager(ToolOutputConfig config)
    : config(std::move(config)),
      storage_provider_(this->config.storage_provider ? this->config.storage_provider
                                                      : std::make_shared<InMemoryStorageProvider>()) {}

// The pointer leads into threads_, so look the thread up again after anything that may add or
// remove one.
ToolOutputManager::Thread* ToolOutputManager::find_thread(const std::string& thread_id) {
  auto it =
      std::find_if(threads_.begin(), threads_.end(), [&](const Thread& t) { return t.id == thread_id; });
  return it == threads_.end() ? nullptr : &*it;
}

// Shares the search with the non-const overload; the cast holds only as long as that overload
// changes nothing.
const ToolOutputManager::Thread* ToolOutputManager::find_thread(const std::string& thread_id) const {
  return const_cast<ToolOutputManager*>(this)->find_thread(thread_id);
}

// Finds or creates. Creating may move the whole container, which invalidates references to other
// threads obtained earlier.
ToolOutputManager::Thread& ToolOutputManager::thread_for(const std::string& thread_id) {
  if (Thread* thread = find_thread(thread_id)) return *thread;
  return threads_.emplace_back(Thread{thread_id, {}});
}

// Counted afresh from the records on each call, so there is no separate counter to keep in step.
// The storage limit applies to this sum over all threads, not to one thread.
std::size_t ToolOutputManager::output_count() const {
  std::size_t count = 0;
  for (const Thread& thread : threads_) count += thread.records.size();
  return count;
}

std::string ToolOutputManager::provider_name() const {
  const auto& provider = *storage_provider_;  // the dynamic type of the provider, not of the pointer
  return rt::class_name(typeid(provider));
}

// Storing, retrieving and deleting all take their key from here; a key formed elsewhere could miss
// the stored data.
std::string ToolOutputManager::_get_storage_key(const std::string& thread_id,
                                                const std::string& call_id) const {
  return tool_output_storage_key(thread_id, call_id);
}

// A provider class derived from InMemoryStorageProvider passes the cast too and counts as memory;
// any other counts as external.
bool ToolOutputManager::_is_external_storage() const {
  return dynamic_cast<const InMemoryStorageProvider*>(storage_provider_.get()) == nullptr;
}

// The provider is written before any record changes, so when the write fails the call's earlier
// record stays and the new output is not counted. The inner handlers log what kind of failure it
// was and rethrow; the outer one logs the whole operation as failed and passes the error on to the
// caller.
void ToolOutputManager::store_output(const StoreOutputParams& params) {
  std::lock_guard guard(lock_);
  const std::string& call_id = params.call_id;
  const std::string& thread_id = params.thread_id;
  try {
    thread_for(thread_id);
    const std::int64_t size_bytes = _calculate_size(params.data);
    const std::string key = _get_storage_key(thread_id, call_id);
    try {
      logger().debug("Storing data with key: %s", key);
      storage_provider_->store(key, params.data);
      logger().debug("Stored in %s for %s (thread: %s): %d bytes", provider_name(), call_id, thread_id,
                     size_bytes);
    } catch (const StorageError& error) {
      logger().error("Storage error for %s in thread %s: %s", call_id, thread_id, error.what());
      throw;
    } catch (...) {
      logger().error("Unexpected error storing output for %s in thread %s: %s", call_id, thread_id,
                     current_error_text());
      throw;
    }
    // Reached only once the provider has accepted the data. The sweep comes last because it
    // depends on the counter that record_stored raises.
    record_stored(params, size_bytes);
    sweep_after_store(params);
    logger().debug("Stored output for %s (thread: %s): %d bytes in %s, total: %d outputs (%d bytes)", call_id,
                   thread_id, size_bytes, provider_name(), output_count(), total_size_bytes_);
  } catch (...) {
    logger().error("Failed to store tool output for %s in thread %s: %s", call_id, thread_id,
                   current_error_text());
    throw;
  }
}

// The data is in the provider: the earlier output of this call gives way (its data was overwritten
// under the same key, so only its record goes), then the oldest other output at the limit.
void ToolOutputManager::record_stored(const StoreOutputParams& params, std::int64_t size_bytes) {
  // This reference is good only up to the removal or eviction below; either can erase the thread,
  // which is why it is fetched again as kept.
  Thread& thread = thread_for(params.thread_id);
  auto earlier = std::find_if(thread.records.begin(), thread.records.end(),
                              [&](const ToolOutput& record) { return record.call_id == params.call_id; });
  if (earlier != thread.records.end()) {
    logger().warning("Overwriting existing tool output for call_id: %s in thread: %s", params.call_id,
                     params.thread_id);
    // Takes off the old size before the new one is added at the end: with a total of 500,
    // replacing 100 bytes by 40 gives 500 - 100 + 40 = 440.
    total_size_bytes_ -= earlier->size_bytes;
    thread.records.erase(earlier);  // stored anew, so it counts as the newest
    if (thread.records.empty()) threads_.erase(threads_.begin() + (&thread - threads_.data()));
  }
  // Runs after the earlier record of this call is gone and before the new one is added. With a
  // limit of 3, replacing one of 3 outputs leaves 2 and evicts nothing. Were the earlier record
  // still listed, it could be picked as the oldest, and its deletion would remove the data just
  // written under the same key.
  if (static_cast<std::int64_t>(output_count()) >= config.max_stored_outputs) _evict_oldest();
  Thread& kept = thread_for(params.thread_id);
  // Lets reference_id_for see which ids this thread already uses. get_referenced_output returns
  // the first match within a thread, so two records there must not share an id.
  auto taken = [&kept](std::string_view id) {
    return std::any_of(kept.records.begin(), kept.records.end(),
                       [id](const ToolOutput& record) { return record.reference_id == id; });
  };
  kept.records.push_back(ToolOutput{
      .call_id = params.call_id,
      .reference_id = reference_id_for(params.call_id, taken),
      .tool_name = params.tool_name,
      .timestamp = rt::clock::now(),
      .size_bytes = size_bytes,
      .tool_args = params.tool_args,
      .data_description = params.description,
      .tags = params.tags,
      .agent_name = params.agent_name,
  });
  total_size_bytes_ += size_bytes;
  // Counts stores, overwrites included, and is not lowered by eviction or by clear_all; it serves
  // to time the sweeps.
  ++call_count_;
}

// The output is stored and counted: a failing sweep must not report it as lost.
void ToolOutputManager::sweep_after_store(const StoreOutputParams& params) {
  const std::int64_t interval = config.cleanup_interval;
  // An interval of zero or less turns the sweep off, and testing it first also keeps the modulo
  // from dividing by zero. With an interval of 10 the sweep follows the 10th, 20th and 30th store.
  if (interval <= 0 || call_count_ % interval != 0) return;
  try {
    _cleanup_expired();
  } catch (...) {
    logger().error("Expiry sweep failed after storing %s in thread %s: %s", params.call_id, params.thread_id,
                   current_error_text());
  }
}

// Gives the record joined with its data, or nullopt alike for an unknown call, data the provider
// no longer has, and a storage error; the log tells these cases apart.
std::optional<ToolOutput> ToolOutputManager::get_output(const std::string& call_id,
                                                        const std::string& thread_id) {
  std::lock_guard guard(lock_);
  Thread* thread = find_thread(thread_id);
  auto find_record = [&]() -> std::vector<ToolOutput>::iterator {
    // An empty iterator that belongs to no container and must not be compared; the test of thread
    // that comes first below keeps it from being used.
    if (!thread) return {};
    return std::find_if(thread->records.begin(), thread->records.end(),
                        [&](const ToolOutput& record) { return record.call_id == call_id; });
  };
  if (!thread || find_record() == thread->records.end()) {
    logger().debug("Call ID %s not found in thread %s", call_id, thread_id);
    return std::nullopt;
  }
  try {
    // Works on a copy, so the stored record itself stays without the data.
    const ToolOutput metadata = *find_record();
    const std::string key = _get_storage_key(thread_id, call_id);
    logger().debug("Retrieving data with key: %s", key);
    return metadata.with_data(storage_provider_->retrieve(key));
  } catch (const rt::KeyError&) {
    logger().warning("Data missing for %s in thread %s, cleaning up metadata", call_id, thread_id);
    if (auto record = find_record(); record != thread->records.end()) thread->records.erase(record);
  } catch (const StorageError& error) {
    // Unlike missing data, a storage error leaves the record in place, so a later call can try
    // again.
    logger().error("Storage error retrieving %s from thread %s: %s", call_id, thread_id, error.what());
  } catch (...) {
    logger().error("Unexpected error retrieving %s from thread %s: %s", call_id, thread_id,
                   current_error_text());
  }
  return std::nullopt;
}

// Translates the reference id to a call id and leaves the rest to get_output. The call id is
// passed as a copy because get_output may erase the very record it comes from.
std::optional<ToolOutput> ToolOutputManager::get_referenced_output(const std::string& reference_id,
                                                                   const std::string& thread_id) {
  std::lock_guard guard(lock_);
  const Thread* thread = find_thread(thread_id);
  if (thread)
    for (const ToolOutput& record : thread->records)
      if (record.reference_id == reference_id) return get_output(std::string(record.call_id), thread_id);
  logger().debug("Reference id %s not found in thread %s", reference_id, thread_id);
  return std::nullopt;
}

// An absent or empty thread id asks about all threads together. A thread can be listed without
// records, since store_output creates it before the data is written, so finding it is not enough.
bool ToolOutputManager::has_outputs(const std::optional<std::string>& thread_id) const {
  std::lock_guard guard(lock_);
  if (thread_id && !thread_id->empty()) {
    const Thread* thread = find_thread(*thread_id);
    return thread && !thread->records.empty();
  }
  return output_count() > 0;
}

std::string ToolOutputManager::generate_summary(const std::string& thread_id,
                                                std::int64_t max_entries) const {
  return _generate_json_summary(thread_id, max_entries);
}

std::string ToolOutputManager::_generate_json_summary(const std::string& thread_id,
                                                      std::int64_t max_entries) const {
  std::lock_guard guard(lock_);
  // Points into the stored records instead of copying them, which holds because the lock is kept
  // and nothing here adds or removes one.
  std::vector<const ToolOutput*> records;
  if (const Thread* thread = find_thread(thread_id))
    for (const ToolOutput& record : thread->records) records.push_back(&record);
  // Newest first; records with equal timestamps keep their stored order.
  std::stable_sort(records.begin(), records.end(),
                   [](const ToolOutput* a, const ToolOutput* b) { return a->timestamp > b->timestamp; });
  const auto count = static_cast<std::int64_t>(records.size());
  // A slice's end: a negative count leaves out that many from the end.
  const std::int64_t kept =
      max_entries >= 0 ? std::min(max_entries, count) : std::max<std::int64_t>(count + max_entries, 0);
  // Only ever shrinks the list. With 5 records, a max_entries of 3 keeps 3, 10 keeps all 5, -2
  // keeps 3 and -9 keeps none.
  records.resize(static_cast<std::size_t>(kept));

  rt::List entries;
  for (const ToolOutput* record : records) {
    rt::Map entry;
    entry.set("reference", std::string(TOOL_OUTPUT_REFERENCE_PREFIX) + record->reference_id);
    entry.set("tool", record->tool_name);
    if (record->data_description && !record->data_description->empty())
      entry.set("description", *record->data_description);
    if (record->agent_name && !record->agent_name->empty()) entry.set("agent", *record->agent_name);
    // The stored records are built without their data, so the preview is given the provider and
    // the thread id to work with.
    std::optional<std::string> preview =
        record->get_data_preview(DATA_PREVIEW_TRUNCATION_LENGTH, storage_provider_.get(), thread_id);
    if (preview && !preview->empty()) entry.set("data_preview", std::move(*preview));
    entries.push_back(rt::Value(std::move(entry)));
  }
  // An unknown thread, or one without records, gives an empty JSON list.
  return rt::dump_json(rt::Value(std::move(entries)), {.indent = 2});
}

// Forgets the record first and then deletes the data; a failed delete is logged, and the record
// stays gone. The delete is tried even when no record was found. Both ids are still read after the
// record is erased, so callers must pass strings of their own, not references into that record.
void ToolOutputManager::_cleanup_single_output(const std::string& call_id, const std::string& thread_id) {
  std::lock_guard guard(lock_);
  if (Thread* thread = find_thread(thread_id)) {
    auto record = std::find_if(thread->records.begin(), thread->records.end(),
                               [&](const ToolOutput& r) { return r.call_id == call_id; });
    if (record != thread->records.end()) {
      total_size_bytes_ -= record->size_bytes;
      thread->records.erase(record);
      // The distance from the start of the container gives the thread's position; after this the
      // pointer must not be used.
      if (thread->records.empty()) threads_.erase(threads_.begin() + (thread - threads_.data()));
    }
  }
  try {
    storage_provider_->delete_(_get_storage_key(thread_id, call_id));
  } catch (...) {
    logger().warning("Failed to delete %s from thread %s storage: %s", call_id, thread_id,
                     current_error_text());
  }
}

// Works in two passes over copied ids, because each cleanup may erase a record or a whole thread
// and would break a loop running over the live containers.
void ToolOutputManager::_cleanup_expired() {
  std::lock_guard guard(lock_);
  const auto max_age = std::chrono::minutes(config.max_age_minutes);
  std::vector<std::string> thread_ids;
  for (const Thread& thread : threads_) thread_ids.push_back(thread.id);
  std::int64_t cleaned = 0;
  for (const std::string& thread_id : thread_ids) {
    std::vector<std::string> expired;
    if (const Thread* thread = find_thread(thread_id))
      for (const ToolOutput& record : thread->records)
        if (record.is_expired(max_age)) expired.push_back(record.call_id);
    for (const std::string& call_id : expired) {
      _cleanup_single_output(call_id, thread_id);
      logger().debug("Cleaned up expired output: %s from thread %s", call_id, thread_id);
      ++cleaned;
    }
  }
  if (cleaned > 0) logger().debug("Cleaned up %d expired outputs across all threads", cleaned);
}

// Searches all threads, so storing in one thread can evict the output of another. The strict
// comparison lets the first record found win when timestamps are equal. Nothing happens when no
// record qualifies.
void ToolOutputManager::_evict_oldest() {
  std::lock_guard guard(lock_);
  const Thread* oldest_thread = nullptr;
  const ToolOutput* oldest = nullptr;
  for (const Thread& thread : threads_) {
    if (thread.id.empty()) continue;  // an output without ids cannot be named, so it never blocks eviction
    for (const ToolOutput& record : thread.records) {
      if (record.call_id.empty()) continue;
      if (!oldest || record.timestamp < oldest->timestamp) {
        oldest_thread = &thread;
        oldest = &record;
      }
    }
  }
  if (!oldest) return;
  // Copied because the cleanup erases the record, and perhaps the thread, that these ids live in.
  const std::string call_id = oldest->call_id;
  const std::string thread_id = oldest_thread->id;
  _cleanup_single_output(call_id, thread_id);
  logger().debug("Evicted oldest output: %s from thread %s", call_id, thread_id);
}

// Measures bytes, not characters: a text counts its UTF-8 length, so "é" is 2. Maps and lists
// count the length of their JSON, other values their text form.
std::int64_t ToolOutputManager::_calculate_size(const rt::Value& data) {
  if (data.is_text()) return static_cast<std::int64_t>(data.as_text().size());
  if (data.is_map() || data.is_list()) {
    try {
      return static_cast<std::int64_t>(rt::dump_json(data, {.default_fn = rt::json_default_str}).size());
    } catch (...) {
      rt::current_ordinary_error();  // unwritable as JSON (a cycle, invalid text): the text-form size
    }
  }
  return storage::text_form_size(data);
}

// Prefers the provider's own bulk clear and deletes output by output only where that is not
// implemented. One failed delete does not stop the others.
void ToolOutputManager::clear_all() {
  std::lock_guard guard(lock_);
  try {
    storage_provider_->clear();
  } catch (const rt::NotImplementedError&) {
    for (const Thread& thread : threads_) {
      for (const ToolOutput& record : thread.records) {
        try {
          storage_provider_->delete_(_get_storage_key(thread.id, record.call_id));
        } catch (...) {
          logger().warning("Failed to delete %s from thread %s during clear_all: %s", record.call_id,
                           thread.id, current_error_text());
        }
      }
    }
  } catch (...) {
    logger().error("Failed to clear storage: %s", current_error_text());
  }
  // Has to come after the deletions above, which take their keys from these records. The records
  // are dropped even when clearing the storage failed and was logged.
  threads_.clear();
  total_size_bytes_ = 0;
  logger().info("Cleared all stored outputs");
}

rt::Map ToolOutputManager::get_storage_stats() const {
  std::lock_guard guard(lock_);
  const auto total = static_cast<std::int64_t>(output_count());
  // One provider holds everything, so the split is all or nothing: 7 outputs count as 7 external
  // and 0 in memory, or the reverse.
  const std::int64_t external = _is_external_storage() ? total : 0;
  return rt::Map{{"total_outputs", total},
                 {"total_size_bytes", total_size_bytes_},
                 {"external_storage_count", external},
                 {"memory_storage_count", total - external},
                 {"storage_provider_type", provider_name()}};
}

// Keeps the first arguments up to the limit, each shortened, and sums up the rest in one extra
// entry. Were the limit 3, five arguments would give three entries plus "...": "and 2 more args".
rt::Map ToolOutputManager::_format_tool_args(const rt::Map& tool_args) {
  rt::Map preview;
  std::size_t index = 0;
  for (const auto& [key, value] : tool_args) {
    if (index++ == MAX_TOOL_ARGS_DISPLAY) break;
    preview.set(key, _truncate_value(value));
  }
  if (tool_args.size() > MAX_TOOL_ARGS_DISPLAY)
    preview.set("...", "and " + std::to_string(tool_args.size() - MAX_TOOL_ARGS_DISPLAY) + " more args");
  return preview;
}

std::string ToolOutputManager::_truncate_string(const std::string& value) {
  if (rt::utf8::length(value) <= STRING_TRUNCATION_LENGTH) return value;
  // The three characters taken off make room for the dots, so the result stays within the limit:
  // were it 50, a text of 51 characters would keep 47 and end in "...". Length is counted in UTF-8
  // characters rather than bytes.
  return std::string(rt::utf8::truncate(value, STRING_TRUNCATION_LENGTH - 3)) + "...";
}

// The closing marker is an extra element, so a shortened list is one longer than the limit.
// item_type supplies its last word, as in "... and 2 more items".
rt::List ToolOutputManager::_truncate_collection(const rt::List& collection, const std::string& item_type) {
  rt::List preview;
  for (std::size_t i = 0; i < collection.size() && i < MAX_TOOL_ARGS_DISPLAY; ++i)
    preview.push_back(_truncate_value(collection[i]));
  if (collection.size() > MAX_TOOL_ARGS_DISPLAY)
    preview.push_back(rt::Value("... and " + std::to_string(collection.size() - MAX_TOOL_ARGS_DISPLAY) +
                                " more " + item_type));
  return preview;
}

// Follows the same scheme as _format_tool_args for maps nested in an argument, with "keys" in the
// closing entry.
rt::Map ToolOutputManager::_truncate_dict(const rt::Map& value) {
  rt::Map preview;
  std::size_t index = 0;
  for (const auto& [key, item] : value) {
    if (index++ == MAX_TOOL_ARGS_DISPLAY) break;
    preview.set(key, _truncate_value(item));
  }
  if (value.size() > MAX_TOOL_ARGS_DISPLAY)
    preview.set("...", "and " + std::to_string(value.size() - MAX_TOOL_ARGS_DISPLAY) + " more keys");
  return preview;
}

// Calls itself through the list and map helpers, so the limits apply anew at each level of
// nesting.
rt::Value ToolOutputManager::_truncate_value(const rt::Value& value) {
  if (value.is_text()) return rt::Value(_truncate_string(value.as_text()));
  if (value.is_list()) return rt::Value(_truncate_collection(value.as_list(), "items"));
  if (value.is_map()) return rt::Value(_truncate_dict(value.as_map()));
  // Other values, such as numbers, keep their type while their text form fits; a longer one is
  // replaced by shortened text.
  const std::string text = value.str();
  if (rt::utf8::length(text) > STRING_TRUNCATION_LENGTH) return rt::Value(_truncate_string(text));
  return value;
}

}  // namespace ornil_agents::utils::langgraph
