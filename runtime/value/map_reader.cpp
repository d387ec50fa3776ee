/*
 * Reads a map one field at a time by exact kind and notes each key it finds, so that leftover keys
 * can be refused or returned. The typed readers go through required or optional, the only place
 * that adds to read_, and report a mismatch through wrong_kind. refuse_unread and unread therefore
 * belong after the last field read. The reader refers to the form's map without copying it, so the
 * form must outlive both the reader and the pointers it returns.
 */
#include "runtime/value/map_reader.hpp"

#include <algorithm>
#include <exception>

#include "runtime/value/errors.hpp"

namespace ornil::rt {

namespace {

const Map& form_map(const Value& form, const std::string& what) {
  if (!form.is_map()) throw TypeError(what + " Value form must be a dict, got " + form.type_name());
  return form.as_map();
}

}  // namespace

// map_ is declared before what_ and so initialised first: form_map sees the name before it is
// moved from. Swapping the members would break its error text.
MapReader::MapReader(const Value& form, std::string what)
    : map_(form_map(form, what)), what_(std::move(what)) {}

const Value* MapReader::optional(std::string_view key) {
  const Value* found = map_.find(key);
  // Only a key that is present is noted, and once however often it is asked for. A field holding
  // null counts as read too.
  if (found && std::find(read_.begin(), read_.end(), key) == read_.end()) read_.emplace_back(key);
  return found;
}

const Value& MapReader::required(std::string_view key) {
  const Value* found = optional(key);
  if (!found) throw ValueError(what_ + " is missing the field '" + std::string(key) + "'");
  return *found;
}

std::string MapReader::text(std::string_view key) {
  const Value& v = required(key);
  if (!v.is_text()) wrong_kind(key, "str", v);
  return v.as_text();
}

std::optional<std::string> MapReader::optional_text(std::string_view key) {
  const Value* v = optional(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_text()) wrong_kind(key, "str or None", *v);
  return v->as_text();
}

int64_t MapReader::integer(std::string_view key) {
  const Value& v = required(key);
  if (!v.is_int()) wrong_kind(key, "int", v);
  return v.as_int();
}

std::optional<int64_t> MapReader::optional_integer(std::string_view key) {
  const Value* v = optional(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_int()) wrong_kind(key, "int or None", *v);
  return v->as_int();
}

Map MapReader::map(std::string_view key) {
  const Value& v = required(key);
  if (!v.is_map()) wrong_kind(key, "dict", v);
  return v.deep_copy().as_map();
}

Map MapReader::map_or_empty(std::string_view key) {
  const Value* v = optional(key);
  // Unlike optional_text, only absence gives the empty map: a null here is a TypeError.
  if (!v) return {};
  if (!v->is_map()) wrong_kind(key, "dict", *v);
  return v->deep_copy().as_map();
}

const Map* MapReader::optional_map(std::string_view key) {
  const Value* v = optional(key);
  if (!v) return nullptr;
  if (!v->is_map()) wrong_kind(key, "dict", *v);
  // Points into the form itself, with no deep copy as map() makes.
  return &v->as_map();
}

const List* MapReader::optional_list(std::string_view key) {
  const Value* v = optional(key);
  if (!v) return nullptr;
  if (!v->is_list()) wrong_kind(key, "list", *v);
  return &v->as_list();
}

void MapReader::optional_tag(std::string_view key, std::string_view tag) {
  const Value* given = optional(key);
  if (!given) return;
  if (!given->is_text()) wrong_kind(key, "str", *given);
  if (given->as_text() != tag)
    throw ValueError(field_context(key) + " must be '" + std::string(tag) + "', got '" + given->as_text() +
                     "'");
}

void MapReader::refuse_unread() const {
  for (const auto& [key, value] : map_) {
    if (std::find(read_.begin(), read_.end(), key) == read_.end())
      throw ValueError(what_ + " has no field '" + key + "'");
  }
}

Map MapReader::unread() const {
  Map rest;
  for (const auto& [key, value] : map_) {
    // After reading only "a" from {"a": 1, "b": 2}, this keeps {"b": 2}.
    if (std::find(read_.begin(), read_.end(), key) == read_.end()) rest.set(key, value.deep_copy());
  }
  return rest;
}

void MapReader::wrong_kind(std::string_view key, std::string_view expected, const Value& got) const {
  throw TypeError(field_context(key) + " must be " + std::string(expected) + ", got " + got.type_name());
}

std::string MapReader::field_context(std::string_view key) const {
  return what_ + " field '" + std::string(key) + "'";
}

// Call only while an exception is being handled, since a bare throw with none active ends the
// program. Kinds other than the two caught pass through unchanged. A subclass comes out as plain
// TypeError or ValueError, with the original passed along as the second argument.
void rethrow_with_context(const std::string& context) {
  auto current = std::current_exception();
  try {
    throw;
  } catch (const TypeError& e) {
    throw TypeError(context + ": " + e.message(), current);
  } catch (const ValueError& e) {
    throw ValueError(context + ": " + e.message(), current);
  }
}

}  // namespace ornil::rt
