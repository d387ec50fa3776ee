// Reading the Value forms of this layer's records: every error names the record and the field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil::lc::detail {

// Reads the fields of one Value form. Keys are marked as they are read, so that what is left over can
// be refused (or kept, for records that carry extra fields).
class FieldReader {
 public:
  // `what` names the record in errors ("AIMessage", "ToolCall"). Raises TypeError when `form` is not a
  // map.
  FieldReader(const rt::Value& form, std::string what);

  const std::string& what() const noexcept { return what_; }

  // The field, or null when absent.
  const rt::Value* optional(std::string_view key);
  // The field; ValueError when absent.
  const rt::Value& required(std::string_view key);

  std::string text(std::string_view key);
  // Absent and null both give nothing.
  std::optional<std::string> optional_text(std::string_view key);
  int64_t integer(std::string_view key);
  // A map field; absent gives an empty map. The entries are deep copies.
  rt::Map map_or_empty(std::string_view key);
  // A list field; absent gives null.
  const rt::List* optional_list(std::string_view key);

  // ValueError naming the first field that was never read.
  void refuse_unread() const;
  // The fields never read, in their order, as deep copies.
  rt::Map unread() const;

  [[noreturn]] void wrong_kind(std::string_view key, std::string_view expected, const rt::Value& got) const;

 private:
  const rt::Map& map_;
  std::string what_;
  std::vector<std::string> read_;
};

// Runs `read` and puts `context` before the text of a TypeError or ValueError it raises, so an error
// inside a nested record says where the record sits ("AIMessage field 'tool_calls' item 1: ...").
template <class Read>
auto with_context(const std::string& context, Read&& read) -> decltype(read());

[[noreturn]] void rethrow_with_context(const std::string& context);

template <class Read>
auto with_context(const std::string& context, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (...) {
    rethrow_with_context(context);
  }
}

}  // namespace ornil::lc::detail
