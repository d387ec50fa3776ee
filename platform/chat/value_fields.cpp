/*
 * Reads typed fields out of a dict Value and raises errors that name the object and the field. The
 * typed readers go through optional, directly or by way of required, and it notes each key it
 * finds. refuse_unread and unread work on the keys not noted, so they belong after the last read.
 * rethrow_with_context puts an outer context in front of such errors.
 */
#include "platform/chat/detail/value_fields.hpp"

#include <algorithm>
#include <exception>

#include "runtime/value/errors.hpp"

namespace ornil::lc::detail {

namespace {

const rt::Map& form_map(const rt::Value& form, const std::string& what) {
  if (!form.is_map()) throw rt::TypeError(what + " Value form must be a dict, got " + form.type_name());
  return form.as_map();
}

}  // namespace

// form_map uses what before it is moved from, so map_ has to be declared ahead of what_ in the
// class: members are initialised in declaration order.
FieldReader::FieldReader(const rt::Value& form, std::string what)
    : map_(form_map(form, what)), what_(std::move(what)) {}

const rt::Value* FieldReader::optional(std::string_view key) {
  const rt::Value* found = map_.find(key);
  if (found && std::find(read_.begin(), read_.end(), key) == read_.end()) read_.emplace_back(key);
  return found;
}

const rt::Value& FieldReader::required(std::string_view key) {
  const rt::Value* found = optional(key);
  if (!found) throw rt::ValueError(what_ + " is missing the field '" + std::string(key) + "'");
  return *found;
}

std::string FieldReader::text(std::string_view key) {
  const rt::Value& v = required(key);
  if (!v.is_text()) wrong_kind(key, "str", v);
  return v.as_text();
}

std::optional<std::string> FieldReader::optional_text(std::string_view key) {
  const rt::Value* v = optional(key);
  // A null counts as absent here, whereas map_or_empty and optional_list raise TypeError for one.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_text()) wrong_kind(key, "str or None", *v);
  return v->as_text();
}

int64_t FieldReader::integer(std::string_view key) {
  const rt::Value& v = required(key);
  if (!v.is_int()) wrong_kind(key, "int", v);
  return v.as_int();
}

rt::Map FieldReader::map_or_empty(std::string_view key) {
  const rt::Value* v = optional(key);
  if (!v) return {};
  if (!v->is_map()) wrong_kind(key, "dict", *v);
  return v->deep_copy().as_map();
}

const rt::List* FieldReader::optional_list(std::string_view key) {
  const rt::Value* v = optional(key);
  if (!v) return nullptr;
  if (!v->is_list()) wrong_kind(key, "list", *v);
  return &v->as_list();
}

void FieldReader::refuse_unread() const {
  for (const auto& [key, value] : map_) {
    if (std::find(read_.begin(), read_.end(), key) == read_.end())
      throw rt::ValueError(what_ + " has no field '" + key + "'");
  }
}

rt::Map FieldReader::unread() const {
  rt::Map rest;
  for (const auto& [key, value] : map_) {
    if (std::find(read_.begin(), read_.end(), key) == read_.end()) rest.set(key, value.deep_copy());
  }
  return rest;
}

void FieldReader::wrong_kind(std::string_view key, std::string_view expected, const rt::Value& got) const {
  // The readers use the value right after calling this, so it has to throw.
  throw rt::TypeError(what_ + " field '" + std::string(key) + "' must be " + std::string(expected) +
                      ", got " + got.type_name());
}

void rethrow_with_context(const std::string& context) {
  auto current = std::current_exception();
  try {
    // Works only inside a catch block: a bare throw with no exception in flight ends the program.
    // Errors other than the two kinds below pass on unchanged.
    throw;
  } catch (const rt::TypeError& e) {
    throw rt::TypeError(context + ": " + e.message(), current);
  } catch (const rt::ValueError& e) {
    throw rt::ValueError(context + ": " + e.message(), current);
  }
}

}  // namespace ornil::lc::detail
