// The read side of the hosted adapter: user scoping of filters, searches, listings and the
// relevant-memory block.
#include <vector>

#include "ornil_agents/memory/detail/mem0_memory_logger.hpp"
#include "ornil_agents/memory/mem0_memory.hpp"
#include "ornil_agents/utils/datetime/normalization.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/to_integer.hpp"

namespace ornil_agents::memory {

namespace rt = ornil::rt;

namespace {

std::string text_form(const rt::Value& value) { return value.is_text() ? value.as_text() : value.str(); }

// The hits of the service's answer: the list itself, or the list under "results". An answer of
// any other shape (an empty body included) is a failure of the service, not a read that found
// nothing: ValueError naming it, with a short excerpt.
rt::List hits_of(const rt::Value& answer) {
  if (answer.is_list()) return answer.as_list();
  if (const rt::Value* results = answer.find("results"); results && results->is_list())
    return results->as_list();
  if (answer.is_null()) throw rt::ValueError("the memory service answered with an empty body");
  constexpr std::size_t kShownAnswer = 100;
  throw rt::ValueError("the memory service's answer holds no list of memories: " +
                       rt::utf8::excerpt(rt::dump_json(answer), kShownAnswer));
}

// Whether an entry of the answer is a memory: a mapping holding the text of one, not empty, under
// "memory", "text" or "content" (the keys the block reads it from). Anything else would reach a
// prompt as a recalled memory made of the entry's printed form.
bool is_memory(const rt::Value& hit) {
  if (!hit.is_map()) return false;
  for (const char* key : {"memory", "text", "content"}) {
    const rt::Value* value = hit.find(key);
    if (value && value->is_text() && !value->as_text().empty()) return true;
  }
  return false;
}

// Keeps the memories among the hits, in their order; returns how many others it dropped.
std::size_t drop_non_memories(rt::List& hits) {
  return std::erase_if(hits, [](const rt::Value& hit) { return !is_memory(hit); });
}

std::string skipped_entries_text(std::size_t skipped, std::size_t total) {
  return std::to_string(skipped) + " of the memory service's " + std::to_string(total) +
         " entries hold no memory text and were skipped";
}

// What a log line shows of a hit: its "memory", else its "text", else the whole hit, as text. Total,
// so that no hit can cost the caller the results.
std::string preview_of(const rt::Value& hit) {
  if (const rt::Value* memory = hit.find("memory")) return text_form(*memory);
  if (const rt::Value* text = hit.find("text")) return text_form(*text);
  return text_form(hit);
}

rt::Value previews(const rt::List& hits, bool shorten) {
  rt::List out;
  for (size_t i = 0; i < hits.size() && i < 3; ++i) {
    const std::string preview = preview_of(hits[i]);
    out.push_back(shorten ? Mem0Memory::_get_preview_memory(preview) : preview);
  }
  return rt::Value(std::move(out));
}

std::int64_t result_count(std::optional<std::int64_t> limit, std::int64_t fallback) {
  return limit.value_or(fallback);
}

// The text of a hit for the block: the first non-empty of "memory", "text", "content", else the
// whole hit, each as text.
std::string hit_text(const rt::Value& hit) {
  if (hit.is_map()) {
    for (const char* key : {"memory", "text", "content"}) {
      const rt::Value* value = hit.find(key);
      if (value && value->truthy()) return text_form(*value);
    }
  }
  return text_form(hit);
}

}  // namespace

rt::Value Mem0Memory::_ensure_user_id_in_filters(const std::string& user_id, rt::Value filters) const {
  rt::Value user_clause = rt::make_map({{"user_id", user_id}});
  if (filters.is_null()) return user_clause;
  if (filters.is_map() && filters.contains("AND")) {
    // A clause naming a user already is left alone, whoever it names.
    rt::List& clauses = filters.at("AND").as_list();
    bool named = false;
    for (const auto& clause : clauses) named = named || (clause.is_map() && clause.contains("user_id"));
    if (!named) clauses.push_back(user_clause);
    _normalize_created_at_bounds(filters);
    return filters;
  }
  rt::Value wrapped = rt::make_map({{"AND", rt::make_list({user_clause, filters})}});
  _normalize_created_at_bounds(wrapped);
  return wrapped;
}

void Mem0Memory::_normalize_created_at_bounds(rt::Value& filters) {
  try {
    if (!filters.is_map()) return;
    const rt::Value* clauses = filters.find("AND");
    if (!clauses || !clauses->is_list()) return;
    rt::List& list = clauses->as_list();
    for (auto& element : list) {
      if (!element.is_map()) continue;
      const rt::Value bounds = element.get("created_at");
      if (!bounds.is_map()) continue;
      const rt::Value lte = bounds.get("lte");
      if (!lte.is_text() ||
          rt::utf8::length(lte.as_text()) != static_cast<size_t>(MemoryDefaults::DATE_STRING_LENGTH))
        continue;
      std::string next_day;
      try {
        next_day = utils::datetime::next_day_iso(lte.as_text());
      } catch (const rt::ValueError&) {
        continue;  // not a date: sent as it is
      }
      rt::Map new_bounds;
      for (const auto& [key, value] : bounds.as_map())
        if (key != "lte") new_bounds.set(key, value);
      new_bounds.set("lt", next_day);
      rt::Map new_element = element.as_map();  // the caller's element map stays as it was
      new_element.set("created_at", rt::Value(std::move(new_bounds)));
      element = rt::Value(std::move(new_element));
    }
  } catch (...) {
    detail::mem0_memory_logger().debug("Error normalizing created_at bounds: " +
                                       rt::error_text(rt::current_ordinary_error()));
  }
}

rt::Awaitable<rt::Value> Mem0Memory::search(std::string query, std::string user_id,
                                            std::optional<std::int64_t> limit, rt::Value filters) {
  std::exception_ptr failure;
  try {
    const std::int64_t top_k = result_count(limit, this->limit);
    rt::Value scoped = _ensure_user_id_in_filters(user_id, filters);
    detail::mem0_memory_logger().info(
        "Mem0Memory: Searching with v2 API for user_id='%s' with query='%s' (top_k=%s)", user_id, query,
        top_k);
    rt::List hits = hits_of(co_await _client->search(query, top_k, "v2", scoped));
    const std::size_t skipped = drop_non_memories(hits);
    detail::mem0_memory_logger().info("Mem0Memory: Retrieved " + std::to_string(hits.size()) +
                                      " memories for user_id='" + user_id +
                                      "': " + previews(hits, true).repr());
    if (skipped > 0)
      _note_failed_read("Mem0Memory.search", skipped_entries_text(skipped, hits.size() + skipped));
    co_return rt::Value(std::move(hits));
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  _note_failed_read("Mem0Memory.search", rt::error_text(failure));
  co_return rt::make_list();
}

rt::Awaitable<rt::Value> Mem0Memory::retrieve(std::optional<std::string> query, std::string user_id,
                                              std::optional<std::int64_t> limit, rt::Value filters,
                                              rt::Value page) {
  if (query) {
    detail::mem0_memory_logger().info("Mem0Memory: Performing semantic search for user_id='" + user_id +
                                      "' with query='" + *query + "'");
    co_return co_await search(std::move(*query), std::move(user_id), std::move(limit), std::move(filters));
  }
  detail::mem0_memory_logger().info("Mem0Memory: Performing date-only retrieval for user_id='" + user_id +
                                    "'");
  co_return co_await _get_all_memories(std::move(user_id), std::move(limit), std::move(filters),
                                       std::move(page));
}

rt::Awaitable<rt::Value> Mem0Memory::_get_all_memories(std::string user_id, std::optional<std::int64_t> limit,
                                                       rt::Value filters, rt::Value page) {
  std::exception_ptr failure;
  try {
    const std::int64_t page_size = result_count(limit, this->limit);
    rt::Value scoped = _ensure_user_id_in_filters(user_id, filters);
    std::optional<std::int64_t> sent_size;
    if (page_size > 0) sent_size = page_size;
    std::optional<std::int64_t> sent_page;
    if (!page.is_null()) sent_page = rt::to_integer(page, "page");
    detail::mem0_memory_logger().info(
        "Mem0Memory: Getting all memories for user_id='%s' with page_size=%s, filters=%s, page=%s", user_id,
        page_size, filters, page);
    rt::List hits = hits_of(co_await _client->get_all(scoped, "v2", sent_size, sent_page));
    const std::size_t skipped = drop_non_memories(hits);
    detail::mem0_memory_logger().info("Mem0Memory: Retrieved " + std::to_string(hits.size()) +
                                      " memories via get_all for user_id='" + user_id +
                                      "': " + previews(hits, false).repr());
    if (skipped > 0)
      _note_failed_read("Mem0Memory._get_all_memories", skipped_entries_text(skipped, hits.size() + skipped));
    co_return rt::Value(std::move(hits));
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  _note_failed_read("Mem0Memory._get_all_memories", rt::error_text(failure));
  co_return rt::make_list();
}

// The one place a failed read is handled: best effort, so no hits (or only the memories among
// them), but never silent. The reason names the failure (the service's status and words, a body
// that is no JSON, an answer of another shape, entries that are no memories), quoting at most a
// short excerpt of what the service sent.
void Mem0Memory::_note_failed_read(const std::string& operation, const std::string& reason) {
  failed_reads_.fetch_add(1, std::memory_order_relaxed);
  detail::mem0_memory_logger().warning(operation + " ignored error: " + reason);
}

std::string Mem0Memory::_get_preview_memory(const std::string& memory) {
  const auto length = static_cast<size_t>(MemoryDefaults::SMALL_PREVIEW_LENGTH);
  if (rt::utf8::length(memory) < length) return memory;
  return std::string(rt::utf8::truncate(memory, length)) + "...";
}

std::string Mem0Memory::format_hits(const rt::Value& hits, std::int64_t max_items, bool with_tag) {
  if (!hits.is_list()) throw rt::TypeError("hits must be a list, got " + hits.type_name());
  std::vector<std::string> lines;
  const rt::List& all = hits.as_list();
  for (size_t i = 0; i < all.size() && static_cast<std::int64_t>(i) < max_items; ++i) {
    const rt::Value& hit = all[i];
    std::optional<std::string> label;
    if (hit.is_map())
      label = utils::datetime::format_created_updated_label(hit.get("created_at"), hit.get("updated_at"));
    const std::string text = hit_text(hit);
    lines.push_back(label && !label->empty() ? "- [" + *label + "] " + text : "- " + text);
  }
  if (lines.empty()) {
    detail::mem0_memory_logger().info("Mem0Memory: No memories to format for prompt");
    return "";
  }
  std::string block;
  for (const auto& line : lines) block += (block.empty() ? "" : "\n") + line;
  if (with_tag)
    block = std::string(MemoryDefaults::MEMORY_TAG_OPEN) + "\n" + block + "\n" +
            std::string(MemoryDefaults::MEMORY_TAG_CLOSE) + "\n\n";
  detail::mem0_memory_logger().info("Mem0Memory: Formatted " + std::to_string(lines.size()) +
                                    " memories for prompt");
  detail::mem0_memory_logger().info(
      "Mem0Memory: Formatted memory for prompt: " +
      std::string(rt::utf8::truncate(block, static_cast<size_t>(MemoryDefaults::LOG_PREVIEW_LENGTH))));
  return block;
}

}  // namespace ornil_agents::memory
