// The storage key and the operations of one output record.
#include <cstdio>

#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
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
