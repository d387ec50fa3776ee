// Validated records: structs whose fields are listed once in a table, built from a Map with
// model_validate and turned back into one with model_dump.
//
//   struct ClientOptions : rt::Record<ClientOptions> {
//     double timeout = 360.0;                       // the member's initialiser is the default,
//     bool follow_redirects = true;                 // so every record gets fresh defaults
//     std::optional<std::string> proxy;
//     rt::Map headers;
//     static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
//     static void describe(rt::FieldTable& f) {
//       f.field("timeout", &ClientOptions::timeout);
//       f.field("follow_redirects", &ClientOptions::follow_redirects);
//       f.field("proxy", &ClientOptions::proxy);
//       f.field("headers", &ClientOptions::headers);
//     }
//   };
//
//   struct TlsOptions : rt::Record<TlsOptions, ClientOptions> {   // extends ClientOptions' table
//     std::string ca_file;
//     static void describe(rt::FieldTable& f) { f.field("ca_file", &TlsOptions::ca_file).required(); }
//   };
//
// A derived record's table is its base's table followed by its own fields (a field it declares
// again keeps the base's position). The extra-field policy is inherited unless the derived record
// declares its own. Building a record goes through model_validate, which checks every given value,
// fills every field not given with its default and raises one ValidationError listing every failed
// field. Fields are plain public members: reading and assigning them is ordinary C++, and an
// assignment is not validated again. A default-constructed record holds the defaults and skips the
// required-field check.
//
// Field types and what each accepts (the record's coercion rules, in one place):
//
//   bool           a bool; the ints 0 and 1; the floats 0.0 and 1.0; the texts (any case)
//                  true/false, 1/0, yes/no, on/off, t/f, y/n.        Other input: bool_type/bool_parsing
//   int64_t        an int; a bool (as 0/1); a float with no fractional part; a text holding a
//                  decimal integer (blanks around it allowed).  Other input: int_type/int_parsing/
//                  int_from_float/finite_number/int_parsing_size
//   double         an int, float or bool; a text holding a decimal number, inf or nan (as the
//                  host's float() reads it, without underscores).  Other: float_type/float_parsing
//   std::string    a text only (numbers, bools and bytes are refused).                string_type
//   Value          anything, kept as given (a list or map stays the caller's own).
//   Map, List      a map (resp. list) only; the record holds a shallow copy.   dict_type/list_type
//   std::vector<T> a list, each item by T's rule; an item's errors are located at its index.
//   std::optional<T>  null (the field is absent), or anything T accepts.
//   std::variant<Ts...>  the first alternative that takes the input as it is (a text for a text,
//                  a map for a map), else the first that converts it; if none does, every
//                  alternative's error is listed, located under the alternative's label.
//   string enum E  one of its value texts.                                                enum
//   plain enum E   one of its own members, or one of its value texts.                     enum
//   record R       a map (validated as an R, errors located under the field) or an R object,
//                  which is copied.                                                   model_type
//   std::shared_ptr<T>  (T an Object) null, or a T object, which is shared; when T is a record,
//                  also a map, validated into a new T.                 is_instance_of/model_type
//   a type of its own  its FieldCodec specialisation: label(), exact(), load() adding each failure
//                  to the FieldIssues it is given, read(). A union of records told apart by a tag
//                  key takes its codec from runtime/value/tagged_union.hpp.
//
// validate<T>(value) reads a value of any of these types alone, raising one ValidationError.
//
// Messages follow the host's validation library: "Field required" (missing), "Input should be a
// valid string" (string_type), "Extra inputs are not permitted" (extra_forbidden), and a custom
// check's ValueError becomes "Value error, <its message>" (value_error).
//
// model_dump gives the declared fields in table order (base fields first), then the kept extras in
// the order they were given. Nested records become maps (exclude_none applies to them too; exclude
// names top-level fields only); string enum members become their text, plain ones EnumMembers;
// Value fields are handed out as they are. get(name) reads a field or a kept extra as a Value, the
// way the host's getattr reads a record (a nested record comes back as a record object).
//
// Plain data records (built field by field, nothing validated) are not RecordBase: write a struct
// with a constructor taking every field in declaration order, so that leaving one out does not
// compile, and `bool operator==(const X&) const = default;`. Use std::optional<T> for a field that
// may hold nothing, and keep the members public so they stay assignable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/value/class_name.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/value.hpp"

namespace ornil::rt {

// What a record does with input keys it does not declare.
enum class ExtraPolicy {
  Ignore,  // dropped silently
  Allow,   // kept, unvalidated, in input order; dumped after the declared fields
  Forbid,  // each one is a validation failure
};

struct DumpOptions {
  bool exclude_none = false;
  std::set<std::string, std::less<>> exclude = {};  // initialised, so designated initialisers may omit it
};

class RecordBase;

// The failures collected while validating, and where validation currently is. A field codec adds
// each failure it finds here rather than raising, so one ValidationError can list them all.
struct FieldIssues {
  // One step of where validation is: a name viewed (a field's, an input key, a tag: each outlives
  // its step), a list index, or a text the step owns (a type's label). Made into the error's texts
  // only when a failure is added, so a valid input copies no field name.
  using Step = std::variant<std::string_view, std::size_t, std::string>;
  std::vector<Step> loc;
  std::vector<FieldError> errors;
  void add(std::string msg, std::string type);
};

// Locates the failures added while it lives one step further in: under a field name, a list index
// or a union's tag.
class LocScope {
 public:
  // `part` is viewed: it must outlive the scope.
  LocScope(FieldIssues& issues, std::string_view part) : issues_(issues) { issues_.loc.emplace_back(part); }
  LocScope(FieldIssues& issues, std::size_t index) : issues_(issues) { issues_.loc.emplace_back(index); }
  // A part made for the scope, kept by it.
  LocScope(FieldIssues& issues, std::string&& part) : issues_(issues) {
    issues_.loc.emplace_back(std::move(part));
  }
  ~LocScope() { issues_.loc.pop_back(); }
  LocScope(const LocScope&) = delete;
  LocScope& operator=(const LocScope&) = delete;

 private:
  FieldIssues& issues_;
};

namespace detail {

// Validates input into record's fields and extras; false when it added failures.
bool validate_record(RecordBase& record, const Map& input, FieldIssues& issues);

// "'a'", "'a' or 'b'", "'a', 'b' or 'c'".
std::string enum_choices(const std::vector<std::string_view>& values);

}  // namespace detail

// One entry of a field table, type-erased over the record.
struct FieldEntry {
  std::string name;
  bool required = false;
  // The field type's short name ("str", "int", "list[str]", a record or enum name), for schemas
  // that describe the record to others.
  std::string label;
  // Validates input into the record's field; false after recording why not.
  std::function<bool(RecordBase& record, const Value& input, FieldIssues& issues)> load;
  // The field as a Value: in dump form (records as maps) when given options, else as an attribute.
  std::function<Value(const RecordBase& record, const DumpOptions* dump)> read;
  // Writes the field's key and dump form as JSON, or nothing when exclude_none leaves it out.
  std::function<void(const RecordBase& record, JsonWriter& out, const DumpOptions& dump)> write;
};

template <class T>
struct FieldCodec {
  static_assert(sizeof(T) == 0, "no coercion rule for this field type (see runtime/value/record.hpp)");
};

namespace detail {

// A codec may write its dump form as JSON itself (write(v, JsonWriter&, const DumpOptions&), with
// is_null(v) when that form can be null); otherwise its read() form is written.
template <class T>
concept WritesJson = requires(const T& v, JsonWriter& out, const DumpOptions& dump) {
  FieldCodec<T>::write(v, out, dump);
};

template <class T>
bool dumps_as_null(const T& v) {
  if constexpr (requires { FieldCodec<T>::is_null(v); })
    return FieldCodec<T>::is_null(v);
  else if constexpr (WritesJson<T>)
    return false;
  else
    return FieldCodec<T>::read(v, nullptr).is_null();
}

// v in its dump form, as one JSON value.
template <class T>
void write_dumped(const T& v, JsonWriter& out, const DumpOptions& dump) {
  if constexpr (WritesJson<T>)
    FieldCodec<T>::write(v, out, dump);
  else
    out.value(FieldCodec<T>::read(v, &dump));
}

// A field's key and dump form, as model_dump would hold them.
template <class T>
void write_field(std::string_view name, const T& v, JsonWriter& out, const DumpOptions& dump) {
  if constexpr (WritesJson<T>) {
    if (dump.exclude_none && dumps_as_null(v)) return;
    out.key(name);
    FieldCodec<T>::write(v, out, dump);
  } else {
    Value form = FieldCodec<T>::read(v, &dump);
    if (dump.exclude_none && form.is_null()) return;
    out.key(name);
    out.value(form);
  }
}

}  // namespace detail

class FieldTable;

// Returned by FieldTable::field to add options to the field just declared.
template <class Owner, class T>
class FieldRef {
 public:
  FieldRef(FieldTable& table, size_t index, T Owner::*member)
      : table_(table), index_(index), member_(member) {}

  // The input must give this field; otherwise "Field required".
  FieldRef& required(bool is_required = true);

  // Runs check on the coerced value each time the field is given; a ValueError it raises fails
  // the field with "Value error, <message>". The check may also adjust the value.
  template <class Check>
  FieldRef& check(Check check);

 private:
  FieldTable& table_;
  size_t index_;
  T Owner::*member_;
};

class FieldTable {
 public:
  template <class Owner, class T>
  FieldRef<Owner, T> field(std::string name, T Owner::*member) {
    static_assert(std::is_base_of_v<RecordBase, Owner>, "fields belong to a record");
    FieldEntry entry;
    entry.name = std::move(name);
    entry.label = FieldCodec<T>::label();
    entry.load = [member](RecordBase& record, const Value& input, FieldIssues& issues) {
      return FieldCodec<T>::load(input, static_cast<Owner&>(record).*member, issues);
    };
    entry.read = [member](const RecordBase& record, const DumpOptions* dump) {
      return FieldCodec<T>::read(static_cast<const Owner&>(record).*member, dump);
    };
    entry.write = [member, name = entry.name](const RecordBase& record, JsonWriter& out,
                                              const DumpOptions& dump) {
      detail::write_field(name, static_cast<const Owner&>(record).*member, out, dump);
    };
    return FieldRef<Owner, T>(*this, put(std::move(entry)), member);
  }

  const std::vector<FieldEntry>& entries() const noexcept { return entries_; }
  FieldEntry& entry(size_t index) { return entries_[index]; }
  const FieldEntry* find(std::string_view name) const;

 private:
  size_t put(FieldEntry entry);  // a name declared again is replaced in place

  std::vector<FieldEntry> entries_;
};

template <class Owner, class T>
FieldRef<Owner, T>& FieldRef<Owner, T>::required(bool is_required) {
  table_.entry(index_).required = is_required;
  return *this;
}

template <class Owner, class T>
template <class Check>
FieldRef<Owner, T>& FieldRef<Owner, T>::check(Check check) {
  FieldEntry& entry = table_.entry(index_);
  entry.load = [coerce = std::move(entry.load), member = member_, check = std::move(check)](
                   RecordBase& record, const Value& input, FieldIssues& issues) {
    if (!coerce(record, input, issues)) return false;
    try {
      check(static_cast<Owner&>(record).*member);
    } catch (const ValueError& e) {
      issues.add("Value error, " + e.message(), "value_error");
      return false;
    }
    return true;
  };
  return *this;
}

// The part of every validated record that does not depend on its type.
class RecordBase : public Object {
 public:
  static constexpr ExtraPolicy extra_policy = ExtraPolicy::Ignore;

  Map model_dump(const DumpOptions& options = {}) const;
  // The same dump written as one JSON object, without building the map (unless the writer sorts
  // keys, or an extra shadows a declared field: then through model_dump).
  void write_json(JsonWriter& out, const DumpOptions& options = {}) const;
  // A declared field or a kept extra, by name; nullopt when the record has neither.
  std::optional<Value> get(std::string_view name) const;

  // The kept extra fields, in the order they were given.
  const Map& extras() const noexcept { return extras_; }
  Map& extras() noexcept { return extras_; }

  std::string type_name() const override;
  // Same record type, same dump.
  bool equals(const Object& other) const override;

  virtual const FieldTable& field_table() const = 0;
  virtual ExtraPolicy record_extra_policy() const = 0;
  // A copy of the whole record, of its own dynamic type, kept extras included: what a holder of a
  // base-class reference takes when it must not share the caller's record.
  virtual std::shared_ptr<RecordBase> clone() const = 0;

 private:
  Map extras_;
};

// The base of a record type: Derived is the record itself, Base the record it extends.
template <class Derived, class Base = RecordBase>
class Record : public Base {
 public:
  static Derived model_validate(const Map& input) {
    Derived record;
    FieldIssues issues;
    if (!detail::validate_record(record, input, issues))
      throw ValidationError(record.type_name(), std::move(issues.errors));
    return record;
  }

  // From a map, or a copy of a Derived object.
  static Derived model_validate(const Value& input) {
    if (input.is_map()) return model_validate(input.as_map());
    if (auto same = input.object_as<Derived>()) return *same;
    std::string name = class_name(typeid(Derived));
    throw ValidationError(
        name, {FieldError{{}, "Input should be a valid dictionary or instance of " + name, "model_type"}});
  }

  static const FieldTable& fields() {
    static const FieldTable table = [] {
      FieldTable t;
      if constexpr (!std::is_same_v<Base, RecordBase>) t = Base::fields();
      Derived::describe(t);
      return t;
    }();
    return table;
  }

  friend bool operator==(const Derived& a, const Derived& b) { return a.equals(b); }

  const FieldTable& field_table() const override { return fields(); }
  ExtraPolicy record_extra_policy() const override { return Derived::extra_policy; }
  std::shared_ptr<RecordBase> clone() const override {
    return std::make_shared<Derived>(static_cast<const Derived&>(*this));
  }
};

// clone() typed as the static type of the record: a derived record stays derived.
template <class R>
requires std::is_base_of_v<RecordBase, R> std::shared_ptr<R> clone_record(const R& record) {
  return std::static_pointer_cast<R>(record.clone());
}

template <class R>
concept ValidatedRecord = std::is_base_of_v<RecordBase, R> && requires {
  R::fields();
};

// ---- coercion rules (documented at the top of this file) ----

template <>
struct FieldCodec<bool> {
  static std::string label() { return "bool"; }
  static bool exact(const Value& v) { return v.is_bool(); }
  static bool load(const Value& input, bool& out, FieldIssues& issues);
  static Value read(bool v, const DumpOptions*) { return Value(v); }
  static void write(bool v, JsonWriter& out, const DumpOptions&) { out.boolean(v); }
};

template <>
struct FieldCodec<int64_t> {
  static std::string label() { return "int"; }
  static bool exact(const Value& v) { return v.is_int(); }
  static bool load(const Value& input, int64_t& out, FieldIssues& issues);
  static Value read(int64_t v, const DumpOptions*) { return Value(v); }
  static void write(int64_t v, JsonWriter& out, const DumpOptions&) { out.integer(v); }
};

template <>
struct FieldCodec<double> {
  static std::string label() { return "float"; }
  static bool exact(const Value& v) { return v.is_double(); }
  static bool load(const Value& input, double& out, FieldIssues& issues);
  static Value read(double v, const DumpOptions*) { return Value(v); }
  static void write(double v, JsonWriter& out, const DumpOptions&) { out.number(v); }
};

template <>
struct FieldCodec<std::string> {
  static std::string label() { return "str"; }
  static bool exact(const Value& v) { return v.is_text(); }
  static bool load(const Value& input, std::string& out, FieldIssues& issues);
  static Value read(const std::string& v, const DumpOptions*) { return Value(v); }
  static void write(const std::string& v, JsonWriter& out, const DumpOptions&) { out.text(v); }
};

template <>
struct FieldCodec<Value> {
  static std::string label() { return "any"; }
  static bool exact(const Value&) { return true; }
  static bool load(const Value& input, Value& out, FieldIssues&) {
    out = input;
    return true;
  }
  static Value read(const Value& v, const DumpOptions*) { return v; }
  static bool is_null(const Value& v) { return v.is_null(); }
  static void write(const Value& v, JsonWriter& out, const DumpOptions&) { out.value(v); }
};

template <>
struct FieldCodec<Map> {
  static std::string label() { return "dict"; }
  static bool exact(const Value& v) { return v.is_map(); }
  static bool load(const Value& input, Map& out, FieldIssues& issues);
  static Value read(const Map& v, const DumpOptions*) { return Value(v); }
  static void write(const Map& v, JsonWriter& out, const DumpOptions&) { out.map(v); }
};

template <>
struct FieldCodec<List> {
  static std::string label() { return "list"; }
  static bool exact(const Value& v) { return v.is_list(); }
  static bool load(const Value& input, List& out, FieldIssues& issues);
  static Value read(const List& v, const DumpOptions*) { return Value(v); }
  static void write(const List& v, JsonWriter& out, const DumpOptions&) { out.list(v); }
};

template <class T>
struct FieldCodec<std::optional<T>> {
  static std::string label() { return FieldCodec<T>::label(); }
  static bool exact(const Value& v) { return v.is_null() || FieldCodec<T>::exact(v); }
  static bool load(const Value& input, std::optional<T>& out, FieldIssues& issues) {
    if (input.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!FieldCodec<T>::load(input, value, issues)) return false;
    out = std::move(value);
    return true;
  }
  static Value read(const std::optional<T>& v, const DumpOptions* dump) {
    return v ? FieldCodec<T>::read(*v, dump) : Value();
  }
  static bool is_null(const std::optional<T>& v) { return !v || detail::dumps_as_null(*v); }
  static void write(const std::optional<T>& v, JsonWriter& out, const DumpOptions& dump) {
    if (v)
      detail::write_dumped(*v, out, dump);
    else
      out.null();
  }
};

template <class T>
struct FieldCodec<std::vector<T>> {
  static std::string label() { return "list[" + FieldCodec<T>::label() + "]"; }
  static bool exact(const Value& v) { return v.is_list(); }
  static bool load(const Value& input, std::vector<T>& out, FieldIssues& issues) {
    if (!input.is_list()) {
      issues.add("Input should be a valid list", "list_type");
      return false;
    }
    std::vector<T> items;
    items.reserve(input.as_list().size());
    bool ok = true;
    size_t index = 0;
    for (const Value& item : input.as_list()) {
      LocScope at(issues, index++);
      if constexpr (std::is_same_v<T, bool>) {  // std::vector<bool> has no bool& to read into
        bool value = false;
        if (FieldCodec<bool>::load(item, value, issues))
          items.push_back(value);
        else
          ok = false;
      } else if (!FieldCodec<T>::load(item, items.emplace_back(), issues)) {
        items.pop_back();  // read in place, dropped again when it fails
        ok = false;
      }
    }
    if (ok) out = std::move(items);
    return ok;
  }
  static Value read(const std::vector<T>& v, const DumpOptions* dump) {
    List items;
    items.reserve(v.size());
    for (const T& item : v) items.push_back(FieldCodec<T>::read(item, dump));
    return Value(std::move(items));
  }
  static void write(const std::vector<T>& v, JsonWriter& out, const DumpOptions& dump) {
    out.begin_array();
    for (const T& item : v) detail::write_dumped(item, out, dump);
    out.end_array();
  }
};

template <class... Ts>
struct FieldCodec<std::variant<Ts...>> {
  using Variant = std::variant<Ts...>;
  static std::string label() { return "union"; }
  static bool exact(const Value& v) { return (FieldCodec<Ts>::exact(v) || ...); }
  static bool load(const Value& input, Variant& out, FieldIssues& issues) {
    if ((try_one<Ts>(input, out, true) || ...)) return true;
    if ((try_one<Ts>(input, out, false) || ...)) return true;
    (report<Ts>(input, issues), ...);
    return false;
  }
  static Value read(const Variant& v, const DumpOptions* dump) {
    return std::visit([dump](const auto& x) { return FieldCodec<std::decay_t<decltype(x)>>::read(x, dump); },
                      v);
  }
  static bool is_null(const Variant& v) {
    return std::visit([](const auto& x) { return detail::dumps_as_null(x); }, v);
  }
  static void write(const Variant& v, JsonWriter& out, const DumpOptions& dump) {
    std::visit([&](const auto& x) { detail::write_dumped(x, out, dump); }, v);
  }

 private:
  template <class T>
  static bool try_one(const Value& input, Variant& out, bool exact_only) {
    if (exact_only && !FieldCodec<T>::exact(input)) return false;
    FieldIssues scratch;
    T value{};
    if (!FieldCodec<T>::load(input, value, scratch)) return false;
    out.template emplace<T>(std::move(value));
    return true;
  }
  template <class T>
  static void report(const Value& input, FieldIssues& issues) {
    LocScope at(issues, FieldCodec<T>::label());
    T value{};
    FieldCodec<T>::load(input, value, issues);
  }
};

template <TextEnum E>
struct FieldCodec<E> {
  static std::string label() { return std::string(enum_type_name<E>()); }
  static bool exact(const Value& v) { return enum_cast<E>(v).has_value(); }
  static bool load(const Value& input, E& out, FieldIssues& issues) {
    std::optional<E> member = enum_cast<E>(input);
    if (!member && PlainEnum<E> && input.is_text()) member = enum_find_value<E>(input.as_text());
    if (member) {
      out = *member;
      return true;
    }
    std::vector<std::string_view> values;
    for (const auto& entry : enum_description<E>().entries) values.push_back(entry.value);
    issues.add("Input should be " + detail::enum_choices(values), "enum");
    return false;
  }
  static Value read(E v, const DumpOptions*) { return to_value(v); }
};

template <ValidatedRecord R>
struct FieldCodec<R> {
  static std::string label() { return class_name(typeid(R)); }
  static bool exact(const Value& v) { return v.object_as<R>() != nullptr; }
  static bool load(const Value& input, R& out, FieldIssues& issues) {
    if (input.is_map()) {
      R fresh;
      if (!detail::validate_record(fresh, input.as_map(), issues)) return false;
      out = std::move(fresh);
      return true;
    }
    if (auto same = input.object_as<R>()) {
      out = *same;
      return true;
    }
    issues.add("Input should be a valid dictionary or instance of " + label(), "model_type");
    return false;
  }
  static Value read(const R& v, const DumpOptions* dump) {
    if (dump) return Value(v.model_dump(DumpOptions{dump->exclude_none, {}}));
    return Value(std::make_shared<R>(v));
  }
  static void write(const R& v, JsonWriter& out, const DumpOptions& dump) {
    v.write_json(out, DumpOptions{dump.exclude_none, {}});
  }
};

template <class T>
requires std::is_base_of_v<Object, T>
struct FieldCodec<std::shared_ptr<T>> {
  static std::string label() { return class_name(typeid(T)); }
  static bool exact(const Value& v) { return v.is_null() || v.object_as<T>() != nullptr; }
  static bool load(const Value& input, std::shared_ptr<T>& out, FieldIssues& issues) {
    if (input.is_null()) {
      out.reset();
      return true;
    }
    if (auto same = input.object_as<T>()) {
      out = std::move(same);
      return true;
    }
    if constexpr (ValidatedRecord<T>) {
      if (input.is_map()) {
        auto fresh = std::make_shared<T>();
        if (!detail::validate_record(*fresh, input.as_map(), issues)) return false;
        out = std::move(fresh);
        return true;
      }
      issues.add("Input should be a valid dictionary or instance of " + label(), "model_type");
    } else {
      issues.add("Input should be an instance of " + label(), "is_instance_of");
    }
    return false;
  }
  static Value read(const std::shared_ptr<T>& v, const DumpOptions* dump) {
    if (!v) return Value();
    if constexpr (ValidatedRecord<T>) {
      if (dump) return Value(v->model_dump(DumpOptions{dump->exclude_none, {}}));
    }
    return Value(v);
  }
  static bool is_null(const std::shared_ptr<T>& v) { return !v; }
  static void write(const std::shared_ptr<T>& v, JsonWriter& out, const DumpOptions& dump) {
    if constexpr (ValidatedRecord<T>) {
      if (v) {
        v->write_json(out, DumpOptions{dump.exclude_none, {}});
        return;
      }
    }
    out.value(read(v, &dump));
  }
};

// Reads input as a T by T's field codec (a record, a union of records, a list of them), raising one
// ValidationError, titled with T's label, that lists every failure.
template <class T>
T validate(const Value& input) {
  T out{};
  FieldIssues issues;
  if (!FieldCodec<T>::load(input, out, issues))
    throw ValidationError(FieldCodec<T>::label(), std::move(issues.errors));
  return out;
}

}  // namespace ornil::rt
