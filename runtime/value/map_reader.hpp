// Strict reading of a Value form: a map whose keys and value kinds are fixed, read with exact error
// texts. Where a form takes what it is given as it is (no coercion: a text is a text, an int an int)
// and its errors are part of its contract, this is the reader; where input is converted and every
// failed field listed at once, use a validated record (runtime/value/record.hpp).
//
//   MapReader reader(form, "ToolCall");                     // TypeError unless form is a map
//   std::string name = reader.text("name");                 // ValueError when absent, TypeError when not a text
//   std::optional<std::string> id = reader.optional_text("id");
//   rt::Map args = reader.map("args");                      // TypeError when not a dict
//   reader.refuse_unread();                                 // ValueError for a key nothing read
//
// Every error names the form and the field: "ToolCall is missing the field 'name'", "ToolCall field
// 'args' must be dict, got str", "ToolCall has no field 'output'", "ToolCall Value form must be a
// dict, got list". with_context puts where a nested form sits before its errors' texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil::rt {

class MapReader {
 public:
  // `what` names the form in errors ("AIMessage", "ToolCall").
  MapReader(const Value& form, std::string what);

  const std::string& what() const noexcept { return what_; }

  // The field, or null when absent.
  const Value* optional(std::string_view key);
  // The field; ValueError when absent.
  const Value& required(std::string_view key);

  std::string text(std::string_view key);
  // Absent and null both give nothing.
  std::optional<std::string> optional_text(std::string_view key);
  int64_t integer(std::string_view key);
  // Absent and null both give nothing.
  std::optional<int64_t> optional_integer(std::string_view key);
  // A map field, as a deep copy.
  Map map(std::string_view key);
  // A map field; absent gives an empty map. The entries are deep copies.
  Map map_or_empty(std::string_view key);
  // A map field; absent gives null.
  const Map* optional_map(std::string_view key);
  // A list field; absent gives null.
  const List* optional_list(std::string_view key);
  // A list field read item by item (absent: none); an error in an item says which one
  // ("AIMessage field 'tool_calls' item 1: ...").
  template <class Item, class ReadItem>
  std::vector<Item> items(std::string_view key, ReadItem read_item);
  // A tag field that may be left out, but when given must be the text `tag`.
  void optional_tag(std::string_view key, std::string_view tag);

  // ValueError naming the first field that was never read.
  void refuse_unread() const;
  // The fields never read, in their order, as deep copies.
  Map unread() const;

  [[noreturn]] void wrong_kind(std::string_view key, std::string_view expected, const Value& got) const;

  // "<what> field '<key>'", the context of an error inside the field's own form.
  std::string field_context(std::string_view key) const;

 private:
  const Map& map_;
  std::string what_;
  std::vector<std::string> read_;
};

// Runs `read` and puts `context` before the text of a TypeError or ValueError it raises, so an error
// inside a nested form says where the form sits ("AIMessage field 'usage_metadata': ...").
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

template <class Item, class ReadItem>
std::vector<Item> MapReader::items(std::string_view key, ReadItem read_item) {
  std::vector<Item> out;
  const List* list = optional_list(key);
  if (!list) return out;
  out.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i)
    out.push_back(with_context(field_context(key) + " item " + std::to_string(i),
                               [&] { return read_item((*list)[i]); }));
  return out;
}

}  // namespace ornil::rt
