// Memory: the options, the agent's memory identity, and best-effort search and save.
#include <exception>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "ornil_agents/constants.hpp"
#include "ornil_agents/memory/constants.hpp"
#include "ornil_agents/memory/factory.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/to_integer.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
using memory::MemoryDefaults;
using memory::MemoryMethod;

namespace {

// Removes the key from the caller's map as it reads it, so options consumed here are gone from
// kwargs afterwards. The fallback serves only a missing key; a key present with a null value gives
// null.
rt::Value take(rt::Map& kwargs, std::string_view key, rt::Value fallback) {
  std::optional<rt::Value> value = kwargs.pop(key);
  return value ? std::move(*value) : std::move(fallback);
}

// Used for log lines only. The limit applies to the original text, so a shortened preview is
// longer than the limit by the three dots.
std::string preview(const std::string& text) {
  const size_t limit = static_cast<size_t>(TEXT_PREVIEW_LENGTH);
  if (rt::utf8::length(text) <= limit) return text;
  return std::string(rt::utf8::truncate(text, limit)) + "...";
}

// The text of a query as the caller gave it: a mapping's "query" text, else the value's text form.
std::string query_text(const rt::Value& value) {
  // A mapping without a text "query" gives an empty string, which makes _memory_save_interaction
  // skip the save.
  if (value.is_map()) {
    rt::Value query = value.get("query");
    return query.is_text() ? query.as_text() : std::string();
  }
  return value.is_text() ? value.as_text() : value.str();
}

}  // namespace

// The id depends only on the class name and the agent name, so it is the same in every process and
// an agent finds its earlier memories again. Class "A" with name "x" hashes "A:x". Two agents
// sharing both names share one id, and changing this formula would cut agents off from what they
// stored.
std::string BaseLangGraphAgent::_default_memory_agent_id(const std::string& agent_name) const {
  return std::string(MemoryDefaults::AGENT_ID_PREFIX) + rt::crypto::sha256_hex(class_name() + ":" + agent_name);
}

// Text is trimmed and lowercased before the comparison, so " Off " is false, and blank text is
// false too. Any other text, such as "maybe", is true. Values that are not text follow their own
// truthiness.
bool BaseLangGraphAgent::_parse_bool_value(const rt::Value& value) {
  if (value.is_text()) {
    // The usual spellings of "no" count as false: a setting such as "0" read from the environment
    // must not switch saving on.
    const std::string text = rt::unicode::to_lower(rt::unicode::strip(value.as_text()));
    if (text == "true") return true;
    return !(text == "false" || text == "0" || text == "no" || text == "off" || text == "n" || text.empty());
  }
  return value.truthy();
}

// Takes each memory option out of kwargs, whether or not a backend is named, so none of them stays
// behind for later readers of the map.
void BaseLangGraphAgent::_initialize_memory_from_kwargs(const std::string& agent_name, rt::Map& kwargs) {
  memory_backend = take(kwargs, "memory_backend", rt::Value());
  const std::string default_id = _default_memory_agent_id(agent_name);
  std::optional<rt::Value> agent_id = kwargs.pop("agent_id");
  // A given id is turned into text, so 42 becomes "42"; the hashed default is used only when the
  // key is missing.
  memory_agent_id = agent_id ? agent_id->str() : default_id;
  memory_namespace = take(kwargs, "memory_namespace", rt::Value());
  memory_retrieval_limit =
      rt::to_integer(take(kwargs, "memory_retrieval_limit", MemoryDefaults::RETRIEVAL_LIMIT), "memory_retrieval_limit");
  memory_max_chars = rt::to_integer(take(kwargs, "memory_max_chars", MemoryDefaults::MAX_CHARS), "memory_max_chars");
  save_interaction_to_memory = _parse_bool_value(take(kwargs, "save_interaction_to_memory", true));
  // Without a backend no adapter is created, but the id, limits and save flag above are already
  // set.
  if (!memory_backend.truthy()) return;
  rt::Map adapter_options{{"limit", memory_retrieval_limit}, {"max_chars", memory_max_chars}};
  // An empty namespace is left out of the options altogether instead of being passed on as an
  // empty value.
  if (memory_namespace.truthy()) adapter_options.set("namespace", memory_namespace);
  const std::string backend = memory_backend.is_text() ? memory_backend.as_text() : memory_backend.str();
  _mem0_client = memory::MemoryFactory::create(backend, adapter_options);
  // Both members refer to the same adapter object, so replacing one of them alone would leave the
  // two out of step.
  memory = _mem0_client;
}

// The result is a list in each case that returns: disabled memory, a query that is not text, an
// adapter without search, a result of another type and an ordinary failure all give an empty one.
// Callers can iterate without checking.
rt::Awaitable<rt::Value> BaseLangGraphAgent::_memory_search(rt::Value query, rt::Value override_user_id) {
  if (!_memory_enabled() || !query.is_text()) co_return rt::make_list();
  std::exception_ptr failure;
  try {
    // Without a user id the agent's own id is the key. _memory_save_interaction falls back the
    // same way, and the two must agree or a search would miss what was saved.
    const std::string user_id = override_user_id.truthy() ? override_user_id.str() : memory_agent_id;
    if (!memory->offers(MemoryMethod::SEARCH)) co_return rt::make_list();
    rt::Value hits = co_await memory->search(query.as_text(), user_id, memory_retrieval_limit, rt::Value());
    co_return hits.is_list() ? hits : rt::make_list();
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  detail::graph_agent_logger().debug("Memory: search ignored error: %s", rt::error_text(failure));
  co_return rt::make_list();
}

rt::Awaitable<void> BaseLangGraphAgent::_memory_save_interaction(rt::Value user_text, rt::Value ai_text,
                                                                 rt::Value memory_user_id) {
  auto& log = detail::graph_agent_logger();
  // A query given as a mapping is saved as its "query" text; the output hook's fixed failure text
  // is no answer, so it is never remembered as one.
  const std::string user = query_text(user_text);
  // An empty value that is not text becomes "", so the check below skips it instead of storing its
  // text form.
  const std::string ai = ai_text.is_text() ? ai_text.as_text() : (ai_text.truthy() ? ai_text.str() : "");
  if (!save_interaction_to_memory || !_memory_enabled() || user.empty() || ai.empty() ||
      ai == EXTRACTION_FAILED_OUTPUT) {
    log.debug("Memory: Skipping save_interaction - saving disabled, memory disabled, or empty text");
    co_return;
  }
  std::exception_ptr failure;
  try {
    const std::string user_id = memory_user_id.truthy() ? memory_user_id.str() : memory_agent_id;
    // Only the log gets the shortened texts; the adapter receives both in full.
    log.info("Memory: Saving interaction for user_id='%s' - User: '%s' AI: '%s'", user_id, preview(user),
             preview(ai));
    if (memory->offers(MemoryMethod::SAVE_INTERACTION))
      co_await memory->save_interaction(user, ai, user_id);
    else
      log.warning("Memory: save_interaction method NOT available on memory adapter (type: %s)", memory->type_name());
  } catch (...) {
    // An ordinary failure ends as a debug line, so a broken memory store does not cost the user
    // the answer.
    failure = rt::current_ordinary_error();
  }
  if (failure) log.debug("Memory: save_interaction ignored error: %s", rt::error_text(failure));
}

}  // namespace ornil_agents::agent
