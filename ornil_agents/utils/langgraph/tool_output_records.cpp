// The storage key, the reference id and the operations of one output record.
#include <algorithm>
#include <cstdio>

#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/text/utf8.hpp"

namespace ornil_agents::utils::langgraph {

namespace rt = ornil::rt;

namespace {

// "%" first of all, so an escaped part never reads as another part's plain text.
bool needs_escape(unsigned char c) { return c == '%' || c == ':' || c == '/' || c < 0x20 || c == 0x7F; }

void append_escaped(std::string& key, std::string_view part) {
  for (const char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (!needs_escape(byte)) {
      key += c;
      continue;
    }
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
    key += escaped;
  }
}

bool is_reference_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The id's readable part, cut to leave room for "-" and the hash, then that hash of the whole id
// (and of the attempt past the first, should another output of the thread hold the first form).
std::string derived_reference_id(std::string_view call_id, unsigned attempt) {
  constexpr std::size_t HASH_DIGITS = 8;
  std::string id(call_id.substr(0, MAX_REFERENCE_ID_LENGTH - HASH_DIGITS - 1));
  for (char& c : id)
    if (!is_reference_id_char(c)) c = '_';
  std::string hashed(call_id);
  if (attempt > 0) hashed += "\n" + std::to_string(attempt);
  return id + "-" + rt::crypto::sha256_hex(hashed).substr(0, HASH_DIGITS);
}

std::string text_form(const rt::Value& value) { return value.is_text() ? value.as_text() : value.str(); }

std::string cut(std::string text, std::size_t max_length) {
  if (rt::utf8::length(text) <= max_length) return text;
  return std::string(rt::utf8::truncate(text, max_length)) + "...";
}

}  // namespace

std::string tool_output_storage_key(std::string_view thread_id, std::string_view call_id) {
  std::string key;
  key.reserve(thread_id.size() + call_id.size() + 1);
  append_escaped(key, thread_id);
  key += ':';
  append_escaped(key, call_id);
  return key;
}

bool is_reference_id(std::string_view id) {
  return !id.empty() && id.size() <= MAX_REFERENCE_ID_LENGTH &&
         std::all_of(id.begin(), id.end(), is_reference_id_char);
}

std::string reference_id_for(std::string_view call_id, const std::function<bool(std::string_view)>& taken) {
  if (is_reference_id(call_id) && !taken(call_id)) return std::string(call_id);
  for (unsigned attempt = 0;; ++attempt)
    if (std::string id = derived_reference_id(call_id, attempt); !taken(id)) return id;
}

bool ToolOutput::is_expired(std::chrono::system_clock::duration max_age) const {
  return rt::clock::now() - timestamp > max_age;
}

std::optional<std::string> ToolOutput::get_data_preview(
    std::size_t max_length, storage::providers::BaseStorageProvider* storage_provider,
    const std::optional<std::string>& thread_id) const {
  if (!data.is_null()) return cut(text_form(data), max_length);
  if (!storage_provider || !thread_id) return std::nullopt;
  try {
    return cut(text_form(storage_provider->retrieve(tool_output_storage_key(*thread_id, call_id))),
               max_length);
  } catch (...) {
    rt::current_ordinary_error();  // any failed read means no preview; cancellation passes
    return std::nullopt;
  }
}

ToolOutput ToolOutput::with_data(rt::Value new_data) const {
  ToolOutput full = *this;
  full.data = std::move(new_data);
  return full;
}

}  // namespace ornil_agents::utils::langgraph
