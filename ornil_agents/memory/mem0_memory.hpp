// The memory adapter over the hosted memory service: saves exchanges, searches a user's memories by
// meaning, lists them by date, and renders hits as the relevant-memory block of a prompt.
//
//   auto memory = std::dynamic_pointer_cast<Mem0Memory>(MemoryFactory::create("mem0", {{"limit", 5}}));
//   co_await memory->save_interaction("I moved to Lyon", "Noted!", "u1");
//   rt::Value hits = co_await memory->search("where do I live", "u1");
//   std::string block = memory->format_hits(hits);     // "<RELEVANT_MEMORY>\n- ...\n</RELEVANT_MEMORY>\n\n"
//
// MEM0_API_KEY (required; blank counts as missing; passed on untrimmed) and MEM0_BASE_URL (used
// when not empty) are read at construction. Reads and writes are best effort: a failure of the
// service is logged and gives no hits or saves nothing; only construction, validate_env and clear
// raise. A search or listing that fails (the service unreachable, or answering an error status, a
// body that is no JSON or no list of memories; a limit or filter that cannot be sent) is a warning
// naming the failure and counts in failed_reads(), so a caller can tell it from a read that found
// nothing. An entry of the list that is no memory (not a mapping holding a memory text under
// "memory", "text" or "content") is skipped: the read gives the others, and one warning naming how
// many were skipped, counted in failed_reads() as well. Every operation that reaches the service is
// asynchronous and suspends while it waits.
//
// Memory filter: {"user_id": u}, or {"AND": [clause, ...]} with clauses {"user_id": u},
// {"created_at": {"gte", "lt"}}, {"categories": {"in": [...]}}, {"metadata": {k: v}}. Every search
// and listing is scoped to its user (_ensure_user_id_in_filters); a ten-character "lte" date bound
// becomes the "lt" of the next day.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ornil_agents/memory/base.hpp"
#include "ornil_agents/memory/constants.hpp"
#include "platform/memory_client/memory_client.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::memory {

// The key as read (ValueError "MEM0_API_KEY is required for Mem0 cloud. ..." when missing).
std::string _validate_mem0_api_key();
// The service client for the key, at MEM0_BASE_URL when that is set (RuntimeError "Failed to
// initialize Mem0 cloud client. ..." when none can be built, after its reason at debug level).
std::shared_ptr<ornil::mem0::MemoryClient> _create_mem0_client(const std::string& api_key);

class Mem0Memory : public BaseMemory {
 public:
  // Options by name: "namespace" (text or null), "limit" and "max_chars" (anything int() takes);
  // TypeError for any other name. The key is checked and the client built first, then the options
  // are converted.
  explicit Mem0Memory(const ornil::rt::Map& options = {});

  // ValueError "MEM0_API_KEY is required but not set. ..." when the key is missing.
  static void validate_env();

  std::shared_ptr<ornil::mem0::MemoryClient> _client;
  ornil::rt::Value namespace_;  // kept; no request carries it
  std::int64_t limit = MemoryDefaults::RETRIEVAL_LIMIT;
  std::int64_t max_chars = MemoryDefaults::MAX_CHARS;

  // No history is kept here: always a new empty list.
  ornil::rt::Value get_messages() override { return ornil::rt::make_list(); }
  // Sends one ChatMessage (its content cut to max_chars) under the user "default".
  ornil::rt::Awaitable<void> add_message(ornil::rt::Value message) override;
  // Always NotImplementedError: the service's own delete operations clear memories.
  void clear() override;
  // Sends the exchange (each text cut to max_chars) under `user_id`, in one request.
  ornil::rt::Awaitable<void> save_interaction(std::string user_text, std::string ai_text,
                                              std::string user_id) override;

  bool offers(std::string_view method) const override;
  // A semantic search for `limit` hits (the adapter's limit when absent).
  ornil::rt::Awaitable<ornil::rt::Value> search(std::string query, std::string user_id,
                                                std::optional<std::int64_t> limit = std::nullopt,
                                                ornil::rt::Value filters = {}) override;
  // With a query (the empty text too) a search; without, the listing of _get_all_memories.
  ornil::rt::Awaitable<ornil::rt::Value> retrieve(std::optional<std::string> query, std::string user_id,
                                                  std::optional<std::int64_t> limit = std::nullopt,
                                                  ornil::rt::Value filters = {},
                                                  ornil::rt::Value page = {}) override;
  // The relevant-memory block of the first max_items hits; "" when no hit gives a line. Raises for
  // `hits` that is not a list.
  std::string format_hits(const ornil::rt::Value& hits, std::int64_t max_items = MemoryDefaults::MAX_ITEMS,
                          bool with_tag = true) override;

  // The filter a request sends: {"user_id"} for null; a filter with an "AND" list gets the user
  // clause appended (when no clause names a user) and its dates normalised, in place; anything else
  // becomes {"AND": [{"user_id"}, filters]}.
  ornil::rt::Value _ensure_user_id_in_filters(const std::string& user_id,
                                              ornil::rt::Value filters = {}) const;
  // Rewrites each "created_at" "lte" of exactly ten characters as "lt" of the next day, in new
  // element maps at their places. Never raises.
  static void _normalize_created_at_bounds(ornil::rt::Value& filters);
  ornil::rt::Awaitable<ornil::rt::Value> _get_all_memories(std::string user_id,
                                                           std::optional<std::int64_t> limit = std::nullopt,
                                                           ornil::rt::Value filters = {},
                                                           ornil::rt::Value page = {});
  // Under 16 characters as it is, else its first 16 and "...".
  static std::string _get_preview_memory(const std::string& memory);

  // How many searches and listings have failed since the adapter was built; each gave no hits. A
  // caller compares the count before and after its reads to learn whether a recall failed.
  std::uint64_t failed_reads() const noexcept { return failed_reads_.load(std::memory_order_relaxed); }

  std::string type_name() const override { return "Mem0Memory"; }

 private:
  // The failure of a read: its warning, naming the reason, and its count.
  void _note_failed_read(const std::string& operation, const std::string& reason);

  std::atomic<std::uint64_t> failed_reads_{0};
};

}  // namespace ornil_agents::memory
