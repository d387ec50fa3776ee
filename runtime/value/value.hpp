// Value: the dynamic value every layer exchanges (a "mapping of any values" in the system's terms).
//
// Scalars are held by value; lists and maps are held by shared reference, as in a dynamic host
// language: copying a Value that holds a map gives a second handle to the same map. Use copy() for a
// shallow copy and deep_copy() for a recursive one. Maps keep insertion order; overwriting a key keeps
// its place. A key that is absent is different from a key that holds null.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace ornil::rt {

class Value;
class List;
class Map;

using ListPtr = std::shared_ptr<List>;
using MapPtr = std::shared_ptr<Map>;

// Raw bytes, kept apart from text even when the characters match.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string data) : data_(std::move(data)) {}
  const std::string& data() const noexcept { return data_; }
  std::string& data() noexcept { return data_; }
  size_t size() const noexcept { return data_.size(); }
  bool empty() const noexcept { return data_.empty(); }
  bool operator==(const Bytes&) const = default;

 private:
  std::string data_;
};

// A member of a plain enumeration: equal only to itself, never to its text. (String enumerations
// are stored in values as their text; see records.hpp.)
struct EnumType {
  std::string_view name;  // e.g. "A2AStreamEventType"
};

struct EnumMember {
  const EnumType* type = nullptr;
  std::string_view name;   // e.g. "TOOL_CALL"
  std::string_view value;  // e.g. "tool_call"
  bool operator==(const EnumMember& o) const noexcept { return type == o.type && name == o.name; }
};

// Any C++ object carried inside a Value (a tool, a message, an emitter, a record).
class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  virtual std::string type_name() const = 0;
  virtual std::string repr() const;
  virtual std::string str() const { return repr(); }
  virtual bool truthy() const { return true; }
  // Objects compare by identity unless they say otherwise.
  virtual bool equals(const Object& other) const { return this == &other; }
};

using ObjectPtr = std::shared_ptr<Object>;

enum class Kind { Null, Bool, Int, Double, Text, Bytes, List, Map, Enum, Object };

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  template <class I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>,
                             int> = 0>
  Value(I i) noexcept : v_(static_cast<int64_t>(i)) {}
  Value(double d) noexcept : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) noexcept : v_(std::move(b)) {}
  Value(List l);
  Value(Map m);
  Value(ListPtr l);
  Value(MapPtr m);
  Value(EnumMember e) noexcept : v_(e) {}
  template <class T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
  Value(std::shared_ptr<T> o) : v_(ObjectPtr(std::move(o))) {
    if (!std::get<ObjectPtr>(v_)) v_ = std::monostate{};
  }

  static Value list(std::initializer_list<Value> items);
  static Value map(std::initializer_list<std::pair<std::string, Value>> entries);

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_int() const noexcept { return kind() == Kind::Int; }
  bool is_double() const noexcept { return kind() == Kind::Double; }
  bool is_text() const noexcept { return kind() == Kind::Text; }
  bool is_bytes() const noexcept { return kind() == Kind::Bytes; }
  bool is_list() const noexcept { return kind() == Kind::List; }
  bool is_map() const noexcept { return kind() == Kind::Map; }
  bool is_enum() const noexcept { return kind() == Kind::Enum; }
  bool is_object() const noexcept { return kind() == Kind::Object; }
  // Numbers as the host counts them: bool is a number.
  bool is_number() const noexcept { return is_int() || is_double() || is_bool(); }
  // Numbers without bool, for the places that exclude it.
  bool is_strict_number() const noexcept { return is_int() || is_double(); }

  // Typed access; a wrong kind raises TypeError naming what was expected and what was found.
  bool as_bool() const;
  int64_t as_int() const;    // int or bool
  double as_double() const;  // int, double or bool
  const std::string& as_text() const;
  const Bytes& as_bytes() const;
  List& as_list() const;
  Map& as_map() const;
  const ListPtr& list_ptr() const;
  const MapPtr& map_ptr() const;
  const EnumMember& as_enum() const;
  const ObjectPtr& as_object() const;
  // The held object as T, or null when this is not an object of that type.
  template <class T>
  std::shared_ptr<T> object_as() const {
    if (!is_object()) return nullptr;
    return std::dynamic_pointer_cast<T>(std::get<ObjectPtr>(v_));
  }

  // Map shortcuts. find/get on a non-map find nothing; at raises KeyError for an absent key.
  const Value* find(std::string_view key) const;
  Value get(std::string_view key, Value fallback = {}) const;
  Value& at(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // In-place growth, for a value that sums a stream (a model's answer chunk by chunk) in time linear
  // in the whole. append_text adds to a text (TypeError for another kind); a text is this value's own,
  // never shared. unshared_list gives the list to add items to: this value's list itself when no
  // other value holds it, else a copy that takes its place, so the value that shared it never changes.
  void append_text(std::string_view more);
  List& unshared_list();

  Value copy() const;       // a new list or map holding the same items; scalars as they are
  Value deep_copy() const;  // new lists and maps all the way down; objects stay shared

  bool truthy() const;
  std::string str() const;
  std::string repr() const;
  std::string type_name() const;

  // Equality by the host's rules: 1 == 1.0 == true, maps equal regardless of order, bytes never
  // equal text, enum members only equal themselves, objects by Object::equals.
  bool operator==(const Value& other) const;
  // Same scalar, or the very same list, map or object.
  bool is(const Value& other) const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, ListPtr, MapPtr, EnumMember,
               ObjectPtr>
      v_;
};

class List : public std::vector<Value> {
 public:
  using std::vector<Value>::vector;
  bool operator==(const List& other) const;
};

// An insertion-ordered map from text to Value with hashed lookup once it grows.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map() = default;
  Map(std::initializer_list<Entry> entries);
  Map(const Map& other);
  Map& operator=(const Map& other);
  Map(Map&&) noexcept = default;
  Map& operator=(Map&&) noexcept = default;
  ~Map() = default;
  // The map that set() of each entry in turn would give (a repeated key keeps its first position
  // and takes its last value), built in one go: for a whole map known at once, as a parser has it.
  explicit Map(std::vector<Entry> entries);

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  Value get(std::string_view key, Value fallback = {}) const;
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;

  // Insert or overwrite; an overwritten key keeps its position.
  Value& set(std::string key, Value value);
  // The value at key, inserting null first when absent.
  Value& operator[](std::string_view key);
  Value& setdefault(std::string key, Value fallback);
  bool erase(std::string_view key);  // later entries keep their order
  std::optional<Value> pop(std::string_view key);
  void update(const Map& other);  // other's entries laid over, in other's order
  void clear();
  // Room for `n` entries, for a caller about to add several.
  void reserve(size_t n) { entries_.reserve(n); }

  std::vector<std::string> keys() const;
  // Iteration in insertion order. Values may be changed in place; keys must not be.
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  bool operator==(const Map& other) const;  // ignores order

  // Small maps are scanned; the index is built once a map grows past this size.
  static constexpr size_t kIndexThreshold = 12;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };
  std::optional<size_t> position(std::string_view key) const;
  // Adds an entry known to be new.
  Value& append(std::string key, Value value);
  void reindex();
  void merge_repeated_keys();

  using Index = std::unordered_map<std::string, size_t, Hash, Eq>;

  std::vector<Entry> entries_;
  // Only maps past kIndexThreshold have one, so a small map is one vector: cheap to move, copy and
  // free, and small where records keep their extras.
  std::unique_ptr<Index> index_;
};

Value make_list(List items = {});
Value make_map(Map entries = {});

}  // namespace ornil::rt
