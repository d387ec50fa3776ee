// Enumerations with text values, in the two flavours the system uses.
//
//   ORNIL_STRING_ENUM(CredentialType, (API_KEY, "api_key"), (FILE, "file"), (DICT, "dict"));
//   ORNIL_PLAIN_ENUM(EventType, (STATUS_UPDATE, "status_update"), (ERROR, "error"));
//
// Both declare `enum class Name` with the members in the order given, plus a description found by
// argument-dependent lookup that the functions below read. Use the macros at namespace scope.
//
// A string enumeration member *is* its text: `CredentialType::FILE == "file"` holds (the macro
// declares that comparison), and in a Value it is stored as the text itself, so a member and its
// text are interchangeable wherever a Value is expected.
//
// A plain enumeration member equals only itself: it has no comparison with text (comparing one with
// a text does not compile), and in a Value it is an EnumMember, which never equals a text either.
//
//   to_string(e)              the member's value text ("file")
//   enum_name(e)              the member's name ("FILE")
//                             (of a value outside the enumeration, which only an integer cast makes,
//                             both give "CredentialType(7)")
//   enum_members<E>()         every member, in declaration order
//   enum_from_value<E>(v)     the member whose value is v; ValueError "'x' is not a valid E" otherwise
//   to_value(e)               the Value form: text for a string enumeration, EnumMember for a plain one
//   enum_cast<E>(value)       the member a Value holds, or nullopt (a plain enumeration accepts only
//                             its own EnumMember, a string enumeration only one of its texts)
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil::rt {

template <class E>
struct EnumEntry {
  E member;
  std::string_view name;
  std::string_view value;
};

template <class E>
struct EnumDescription {
  const EnumType* type;  // also carries the enumeration's name
  std::span<const EnumEntry<E>> entries;
  bool is_string_enum;
};

// Any enumeration declared by one of the macros below.
template <class E>
concept TextEnum = std::is_enum_v<E> && requires(E e) {
  { ornil_enum_description(e) } -> std::same_as<EnumDescription<E>>;
};

template <class E>
concept StringEnum = TextEnum<E> && ornil_enum_description(E{})
.is_string_enum;

template <class E>
concept PlainEnum = TextEnum<E> && !ornil_enum_description(E{}).is_string_enum;

template <TextEnum E>
constexpr EnumDescription<E> enum_description() {
  return ornil_enum_description(E{});
}

template <TextEnum E>
constexpr std::string_view enum_type_name() {
  return enum_description<E>().type->name;
}

namespace detail {
// "Name(7)", kept for as long as the program runs so that a view of it stays valid.
std::string_view outside_value_text(std::string_view enum_name, std::string number);
}  // namespace detail

// The member's place in its table; none for a value outside the enumeration. An index rather than
// a pointer: a null test on an entry's address is not a constant expression once null-pointer
// checks are kept (the sanitizer build), and these run in static_asserts.
template <TextEnum E>
constexpr std::optional<size_t> enum_index(E e) {
  // Members are numbered 0..n-1 by the macros, so the entry is found by index.
  const auto index = static_cast<std::underlying_type_t<E>>(e);
  if (index < 0 || static_cast<size_t>(index) >= enum_description<E>().entries.size()) return std::nullopt;
  return static_cast<size_t>(index);
}

template <TextEnum E>
constexpr std::string_view to_string(E e) {
  if (const auto index = enum_index(e)) return enum_description<E>().entries[*index].value;
  return detail::outside_value_text(enum_type_name<E>(),
                                    std::to_string(static_cast<std::underlying_type_t<E>>(e)));
}

template <TextEnum E>
constexpr std::string_view enum_name(E e) {
  if (const auto index = enum_index(e)) return enum_description<E>().entries[*index].name;
  return to_string(e);
}

template <TextEnum E>
constexpr auto enum_members() {
  constexpr auto entries = enum_description<E>().entries;
  std::array<E, entries.size()> out{};
  for (size_t i = 0; i < entries.size(); ++i) out[i] = entries[i].member;
  return out;
}

template <TextEnum E>
constexpr std::optional<E> enum_find_value(std::string_view text) {
  for (const auto& entry : enum_description<E>().entries)
    if (entry.value == text) return entry.member;
  return std::nullopt;
}

template <TextEnum E>
std::optional<E> enum_cast(const Value& value) {
  if constexpr (StringEnum<E>) {
    if (!value.is_text()) return std::nullopt;
    return enum_find_value<E>(value.as_text());
  } else {
    if (!value.is_enum() || value.as_enum().type != enum_description<E>().type) return std::nullopt;
    return enum_find_value<E>(value.as_enum().value);
  }
}

namespace detail {
[[noreturn]] void throw_not_a_member(const Value& given, std::string_view enum_name);
}

template <TextEnum E>
E enum_from_value(std::string_view text) {
  if (auto member = enum_find_value<E>(text)) return *member;
  detail::throw_not_a_member(Value(text), enum_type_name<E>());
}

// The host's E(value): a value text, or (for a plain enumeration) one of its own members.
// (A template so that a text argument picks the overload above.)
template <TextEnum E, std::same_as<Value> V>
E enum_from_value(const V& value) {
  if (auto member = enum_cast<E>(value)) return *member;
  if (PlainEnum<E> && value.is_text()) {
    if (auto member = enum_find_value<E>(value.as_text())) return *member;
  }
  detail::throw_not_a_member(value, enum_type_name<E>());
}

template <TextEnum E>
Value to_value(E e) {
  if constexpr (StringEnum<E>) {
    return Value(to_string(e));
  } else {
    return Value(EnumMember{enum_description<E>().type, enum_name(e), to_string(e)});
  }
}

}  // namespace ornil::rt

// ---- declaration macros ----

// Applies macro to each argument; handles up to 256 arguments.
#define ORNIL_PP_PARENS ()
#define ORNIL_PP_EXPAND(...) \
  ORNIL_PP_EXPAND3(ORNIL_PP_EXPAND3(ORNIL_PP_EXPAND3(ORNIL_PP_EXPAND3(__VA_ARGS__))))
#define ORNIL_PP_EXPAND3(...) \
  ORNIL_PP_EXPAND2(ORNIL_PP_EXPAND2(ORNIL_PP_EXPAND2(ORNIL_PP_EXPAND2(__VA_ARGS__))))
#define ORNIL_PP_EXPAND2(...) \
  ORNIL_PP_EXPAND1(ORNIL_PP_EXPAND1(ORNIL_PP_EXPAND1(ORNIL_PP_EXPAND1(__VA_ARGS__))))
#define ORNIL_PP_EXPAND1(...) __VA_ARGS__
#define ORNIL_PP_FOR_EACH(macro, arg, ...) \
  __VA_OPT__(ORNIL_PP_EXPAND(ORNIL_PP_FOR_EACH_STEP(macro, arg, __VA_ARGS__)))
#define ORNIL_PP_FOR_EACH_STEP(macro, arg, first, ...) \
  macro(arg, first) __VA_OPT__(ORNIL_PP_FOR_EACH_AGAIN ORNIL_PP_PARENS(macro, arg, __VA_ARGS__))
#define ORNIL_PP_FOR_EACH_AGAIN() ORNIL_PP_FOR_EACH_STEP

#define ORNIL_ENUM_MEMBER_ID(Name, pair) ORNIL_ENUM_MEMBER_ID_ pair,
#define ORNIL_ENUM_MEMBER_ID_(member, text) member
#define ORNIL_ENUM_ENTRY(Name, pair) ORNIL_ENUM_ENTRY_(Name, ORNIL_ENUM_UNPAIR pair)
#define ORNIL_ENUM_UNPAIR(member, text) member, text
#define ORNIL_ENUM_ENTRY_(...) ORNIL_ENUM_ENTRY__(__VA_ARGS__)
#define ORNIL_ENUM_ENTRY__(Name, member, text) ::ornil::rt::EnumEntry<Name>{Name::member, #member, text},

#define ORNIL_ENUM_DECLARE_(Name, is_string, ...)                                 \
  enum class Name { ORNIL_PP_FOR_EACH(ORNIL_ENUM_MEMBER_ID, Name, __VA_ARGS__) }; \
  inline constexpr ::ornil::rt::EnumType ornil_enum_type_##Name{#Name};           \
  inline constexpr ::ornil::rt::EnumEntry<Name> ornil_enum_entries_##Name[] = {   \
      ORNIL_PP_FOR_EACH(ORNIL_ENUM_ENTRY, Name, __VA_ARGS__)};                    \
  constexpr ::ornil::rt::EnumDescription<Name> ornil_enum_description(Name) {     \
    return {&ornil_enum_type_##Name, ornil_enum_entries_##Name, is_string};       \
  }

#define ORNIL_STRING_ENUM(Name, ...)                                       \
  ORNIL_ENUM_DECLARE_(Name, true, __VA_ARGS__)                             \
  constexpr bool operator==(Name member, std::string_view text) noexcept { \
    return ::ornil::rt::to_string(member) == text;                         \
  }

#define ORNIL_PLAIN_ENUM(Name, ...) ORNIL_ENUM_DECLARE_(Name, false, __VA_ARGS__)
