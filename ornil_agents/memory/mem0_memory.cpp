/*
 * Builds the hosted adapter and carries its writes. Construction checks the option names, reads
 * the key, builds the client and only then converts the option values, so a finished adapter has
 * its client. Each write wraps its shortened texts as role and content entries, awaits one add
 * request on that client and turns a failure into a warning, so a caller cannot tell from the call
 * whether anything was saved. Setup errors and clear, in contrast, do raise.
 */
#include "ornil_agents/memory/mem0_memory.hpp"

#include <algorithm>
#include <cstdlib>

#include "ornil_agents/memory/detail/mem0_memory_logger.hpp"
#include "ornil_agents/types/chat_message.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/to_integer.hpp"

namespace ornil_agents::memory {

namespace rt = ornil::rt;

rt::logging::Logger& detail::mem0_memory_logger() {
  static rt::logging::Logger& instance = utils::LoggerManager().get_logger("ornil_agents.memory.mem0_memory");
  return instance;
}

namespace {

// Stripping only decides whether the key counts as missing. The result is a copy, because the
// storage getenv points to may change when the environment does.
std::optional<std::string> api_key_from_env() {
  const char* key = std::getenv("MEM0_API_KEY");
  if (!key || rt::unicode::strip(key).empty()) return std::nullopt;
  return std::string(key);
}

std::string cut(const std::string& text, std::int64_t max_chars) {
  // A negative limit is raised to 0 before the cast; -1 as size_t would be the largest value there
  // is and nothing would be cut. A max_chars of 0 or less therefore sends empty text.
  return std::string(rt::utf8::truncate(text, static_cast<size_t>(std::max<std::int64_t>(max_chars, 0))));
}

std::string log_preview(const std::string& text) {
  const auto limit = static_cast<size_t>(MemoryDefaults::LOG_PREVIEW_LENGTH);
  // A text of exactly 100 characters is logged whole; one of 101 becomes its first 100 and "...".
  if (rt::utf8::length(text) <= limit) return text;
  return std::string(rt::utf8::truncate(text, limit)) + "...";
}

std::string error_of(const std::exception_ptr& failure) { return rt::error_text(failure); }

}  // namespace

std::string _validate_mem0_api_key() {
  std::optional<std::string> key = api_key_from_env();
  if (!key)
    throw rt::ValueError(
        "MEM0_API_KEY is required for Mem0 cloud. Set it in the environment before initializing Mem0Memory.");
  return *key;
}

std::shared_ptr<ornil::mem0::MemoryClient> _create_mem0_client(const std::string& api_key) {
  const char* env_url = std::getenv("MEM0_BASE_URL");
  // getenv gives null for an unset variable, which must not reach std::string. Unset and empty
  // both become "", and the client is then given no address at all.
  const std::string base_url = env_url ? env_url : "";
  try {
    auto client = std::make_shared<ornil::mem0::MemoryClient>(
        api_key, base_url.empty() ? std::nullopt : std::optional<std::string>(base_url));
    detail::mem0_memory_logger().info("Mem0Memory: Initialized MemoryClient (cloud) with api_key=***");
    return client;
  } catch (...) {
    // This handler does not rethrow: control falls through to the RuntimeError below, so the
    // underlying reason appears in this debug line only.
    detail::mem0_memory_logger().debug("Failed to initialize MemoryClient: %s",
                                       error_of(rt::current_ordinary_error()));
  }
  // The service's client library also offers a local memory engine as a fallback; this layer has
  // none, so the configuration step is always unavailable.
  detail::mem0_memory_logger().debug("mem0.configs.base not available; skipping Memory cloud fallback");
  throw rt::RuntimeError(
      "Failed to initialize Mem0 cloud client. Ensure 'mem0ai' SDK supports cloud configuration with "
      "api_key.");
}

Mem0Memory::Mem0Memory(const rt::Map& options) {
  // Names are checked before the key is read, so a misspelt option is reported as such even where
  // MEM0_API_KEY is missing.
  for (const auto& [name, value] : options)
    if (name != "namespace" && name != "limit" && name != "max_chars")
      throw rt::TypeError("Mem0Memory() got an unexpected keyword argument '" + name + "'");
  _client = _create_mem0_client(_validate_mem0_api_key());
  namespace_ = options.get("namespace");
  // An option that is absent keeps the member's default, here 5. One that is given must convert,
  // and an error from the conversion leaves the constructor, so no adapter results.
  if (const rt::Value* given = options.find("limit")) limit = rt::to_integer(*given, "limit");
  if (const rt::Value* given = options.find("max_chars")) max_chars = rt::to_integer(*given, "max_chars");
}

void Mem0Memory::validate_env() {
  // Shares its reader with _validate_mem0_api_key, so the early check and the constructor agree on
  // what counts as missing; only their messages differ.
  if (!api_key_from_env())
    throw rt::ValueError("MEM0_API_KEY is required but not set. Add it to your .env file and environment.");
}

bool Mem0Memory::offers(std::string_view method) const {
  // Callers consult this list before they call, so an operation added to the class stays unused by
  // them until its name is added here.
  return method == MemoryMethod::SEARCH || method == MemoryMethod::SAVE_INTERACTION ||
         method == MemoryMethod::FORMAT_HITS || method == "retrieve";
}

void Mem0Memory::clear() {
  throw rt::NotImplementedError(
      "clear() is not implemented for Mem0Memory. Use mem0's native delete methods if memory clearing is "
      "needed.");
}

rt::Awaitable<void> Mem0Memory::add_message(rt::Value message) {
  std::exception_ptr failure;
  try {
    auto record = message.object_as<types::ChatMessage>();
    // Raised inside the try on purpose of the same handling: a value that is no ChatMessage ends
    // as a warning, just as a service failure does, and add_messages goes on to the next element.
    if (!record) throw rt::AttributeError("'" + message.type_name() + "' object has no attribute 'role'");
    rt::Value entry = rt::make_map({{"role", record->role}, {"content", cut(record->content, max_chars)}});
    rt::Value messages = rt::make_list({entry});
    // A chat message carries no user id into this call, so it is filed under the default user; a
    // search scoped to another user id does not ask for it.
    co_await _client->add(std::move(messages), std::string(MemoryDefaults::DEFAULT_USER_ID));
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure)
    detail::mem0_memory_logger().warning("Mem0Memory.add_message ignored error: " + error_of(failure));
}

rt::Awaitable<void> Mem0Memory::save_interaction(std::string user_text, std::string ai_text,
                                                 std::string user_id) {
  std::exception_ptr failure;
  try {
    rt::Value user_entry = rt::make_map({{"role", "user"}, {"content", cut(user_text, max_chars)}});
    rt::Value ai_entry = rt::make_map({{"role", "assistant"}, {"content", cut(ai_text, max_chars)}});
    // The user's entry comes first, so the service receives the exchange in the order it was
    // spoken.
    rt::Value messages = rt::make_list({user_entry, ai_entry});
    detail::mem0_memory_logger().info("Mem0Memory: Saving interaction for user_id='" + user_id +
                                      "' - User: '" + log_preview(user_text) + "' AI: '" +
                                      log_preview(ai_text) + "'");
    detail::mem0_memory_logger().debug("Mem0Memory: Full interaction for user_id='" + user_id +
                                       "' - User: '" + user_text + "' AI: '" + ai_text + "'");
    // user_id is passed without a move because the success line and its text still need it. That
    // line follows the await, so it is written only when the request did not raise.
    co_await _client->add(std::move(messages), user_id);
    detail::mem0_memory_logger().info("Mem0Memory: Successfully saved interaction for user_id='" + user_id +
                                      "'");
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure)
    detail::mem0_memory_logger().warning("Mem0Memory.save_interaction ignored error: " + error_of(failure));
}

}  // namespace ornil_agents::memory
