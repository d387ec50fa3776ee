/*
 * Implements the dynamic value and its two containers: checked access, copying, printing,
 * comparison and keyed storage. A Value acts on the kind its variant holds, and lists and maps
 * come back into Value for their items when printed, compared or deep-copied. A Map keeps its
 * entries in a vector, which alone sets their order; past the size threshold, a hash index from
 * key to vector position stands beside it. Lookups go through position(), so code that adds,
 * removes or shifts entries must bring the index back in step before the next lookup.
 */
#include "runtime/value/value.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::rt {

std::string Object::repr() const { return "<" + type_name() + " object>"; }

Value::Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
Value::Value(Map m) : v_(std::make_shared<Map>(std::move(m))) {}
// A null pointer becomes the null value, so a Value built here never has the list kind with no
// list behind it; code that dereferences the held pointer relies on this.
Value::Value(ListPtr l) : v_(std::move(l)) {
  if (!std::get<ListPtr>(v_)) v_ = std::monostate{};
}
Value::Value(MapPtr m) : v_(std::move(m)) {
  if (!std::get<MapPtr>(v_)) v_ = std::monostate{};
}

Value Value::list(std::initializer_list<Value> items) { return Value(List(items)); }
Value Value::map(std::initializer_list<std::pair<std::string, Value>> entries) { return Value(Map(entries)); }

Value make_list(List items) { return Value(std::move(items)); }
Value make_map(Map entries) { return Value(std::move(entries)); }

namespace {
// Being noreturn lets accessors such as as_int() end with this call and no return statement.
[[noreturn]] void wrong_kind(const char* expected, const Value& got) {
  throw TypeError(std::string("expected ") + expected + ", got " + got.type_name());
}
}  // namespace

bool Value::as_bool() const {
  if (!is_bool()) wrong_kind("bool", *this);
  return std::get<bool>(v_);
}
int64_t Value::as_int() const {
  if (is_int()) return std::get<int64_t>(v_);
  if (is_bool()) return std::get<bool>(v_) ? 1 : 0;
  wrong_kind("int", *this);
}
double Value::as_double() const {
  if (is_double()) return std::get<double>(v_);
  if (is_int()) return static_cast<double>(std::get<int64_t>(v_));
  if (is_bool()) return std::get<bool>(v_) ? 1.0 : 0.0;
  wrong_kind("float", *this);
}
const std::string& Value::as_text() const {
  if (!is_text()) wrong_kind("str", *this);
  return std::get<std::string>(v_);
}
const Bytes& Value::as_bytes() const {
  if (!is_bytes()) wrong_kind("bytes", *this);
  return std::get<Bytes>(v_);
}
// Const covers the handle, not the list: the caller may change the items, and other values holding
// the same list see the change.
List& Value::as_list() const { return *list_ptr(); }
Map& Value::as_map() const { return *map_ptr(); }
const ListPtr& Value::list_ptr() const {
  if (!is_list()) wrong_kind("list", *this);
  return std::get<ListPtr>(v_);
}
const MapPtr& Value::map_ptr() const {
  if (!is_map()) wrong_kind("dict", *this);
  return std::get<MapPtr>(v_);
}
const EnumMember& Value::as_enum() const {
  if (!is_enum()) wrong_kind("enum member", *this);
  return std::get<EnumMember>(v_);
}
const ObjectPtr& Value::as_object() const {
  if (!is_object()) wrong_kind("object", *this);
  return std::get<ObjectPtr>(v_);
}

// The pointer leads into the map's own entries, so adding or erasing entries can leave it
// dangling.
const Value* Value::find(std::string_view key) const {
  if (!is_map()) return nullptr;
  return std::get<MapPtr>(v_)->find(key);
}
// Returns a copy of the Value, so a list or map found this way is still shared with the one
// stored.
Value Value::get(std::string_view key, Value fallback) const {
  const Value* v = find(key);
  return v ? *v : std::move(fallback);
}
Value& Value::at(std::string_view key) const { return as_map().at(key); }

void Value::append_text(std::string_view more) {
  if (!is_text()) wrong_kind("str", *this);
  std::get<std::string>(v_).append(more);
}

List& Value::unshared_list() {
  const ListPtr& list = list_ptr();
  // The count includes list pointers held outside any Value. The copy is shallow, so nested lists
  // and maps stay shared with the old list.
  if (list.use_count() > 1) v_ = std::make_shared<List>(*list);
  // Read again from v_, which may now hold the new list.
  return *std::get<ListPtr>(v_);
}

Value Value::copy() const {
  if (is_list()) return Value(List(as_list()));
  if (is_map()) return Value(Map(as_map()));
  return *this;
}

Value Value::deep_copy() const {
  if (is_list()) {
    List out;
    out.reserve(as_list().size());
    for (const auto& item : as_list()) out.push_back(item.deep_copy());
    return Value(std::move(out));
  }
  if (is_map()) {
    Map out;
    // Setting keys in iteration order gives the copy the same insertion order.
    for (const auto& [k, v] : as_map()) out.set(k, v.deep_copy());
    return Value(std::move(out));
  }
  return *this;
}

bool Value::truthy() const {
  // The kind is the variant's index cast to Kind, so the enumerators and the variant's
  // alternatives must stay in the same order; otherwise std::get would throw in these cases.
  switch (kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::Int: return std::get<int64_t>(v_) != 0;
    // nan counts as true because it differs from 0.0, while -0.0 counts as false.
    case Kind::Double: return std::get<double>(v_) != 0.0;
    case Kind::Text: return !std::get<std::string>(v_).empty();
    case Kind::Bytes: return !std::get<Bytes>(v_).empty();
    case Kind::List: return !std::get<ListPtr>(v_)->empty();
    case Kind::Map: return !std::get<MapPtr>(v_)->empty();
    case Kind::Enum: return true;
    case Kind::Object: return std::get<ObjectPtr>(v_)->truthy();
  }
  return false;
}

std::string Value::type_name() const {
  switch (kind()) {
    case Kind::Null: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Double: return "float";
    case Kind::Text: return "str";
    case Kind::Bytes: return "bytes";
    case Kind::List: return "list";
    case Kind::Map: return "dict";
    case Kind::Enum: return std::string(std::get<EnumMember>(v_).type->name);
    case Kind::Object: return std::get<ObjectPtr>(v_)->type_name();
  }
  return "object";
}

// Differs from repr() for texts, enum members and objects. A list or map falls through to repr(),
// so the text a prints bare by itself but quoted inside a list, as ['a'].
std::string Value::str() const {
  switch (kind()) {
    case Kind::Text: return std::get<std::string>(v_);
    case Kind::Enum: {
      const auto& e = std::get<EnumMember>(v_);
      return std::string(e.type->name) + "." + std::string(e.name);
    }
    case Kind::Object: return std::get<ObjectPtr>(v_)->str();
    default: return repr();
  }
}

std::string Value::repr() const {
  switch (kind()) {
    case Kind::Null: return "None";
    case Kind::Bool: return std::get<bool>(v_) ? "True" : "False";
    case Kind::Int: return std::to_string(std::get<int64_t>(v_));
    case Kind::Double: return float_repr(std::get<double>(v_));
    case Kind::Text: return repr_text(std::get<std::string>(v_));
    case Kind::Bytes: return repr_bytes(std::get<Bytes>(v_).data());
    case Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : *std::get<ListPtr>(v_)) {
        if (!first) out += ", ";
        first = false;
        out += item.repr();
      }
      return out + "]";
    }
    case Kind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : *std::get<MapPtr>(v_)) {
        if (!first) out += ", ";
        first = false;
        out += repr_text(k) + ": " + v.repr();
      }
      return out + "}";
    }
    case Kind::Enum: {
      const auto& e = std::get<EnumMember>(v_);
      return "<" + std::string(e.type->name) + "." + std::string(e.name) + ": " + repr_text(e.value) + ">";
    }
    case Kind::Object: return std::get<ObjectPtr>(v_)->repr();
  }
  return "";
}

bool Value::operator==(const Value& o) const {
  // Numbers are compared before the kinds are, which lets the int 1 equal the double 1.0 and the
  // bool true. No number pair reaches the switch below.
  if (is_number() && o.is_number()) {
    if (is_double() || o.is_double()) return as_double() == o.as_double();
    return as_int() == o.as_int();
  }
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::Null: return true;
    case Kind::Text: return std::get<std::string>(v_) == std::get<std::string>(o.v_);
    case Kind::Bytes: return std::get<Bytes>(v_) == std::get<Bytes>(o.v_);
    case Kind::List: {
      const auto& a = std::get<ListPtr>(v_);
      const auto& b = std::get<ListPtr>(o.v_);
      // The same list equals itself without a look at its items, so a list holding nan equals
      // another handle to it, though nan does not equal nan. Maps follow the same rule.
      return a == b || *a == *b;
    }
    case Kind::Map: {
      const auto& a = std::get<MapPtr>(v_);
      const auto& b = std::get<MapPtr>(o.v_);
      return a == b || *a == *b;
    }
    case Kind::Enum: return std::get<EnumMember>(v_) == std::get<EnumMember>(o.v_);
    case Kind::Object: {
      const auto& a = std::get<ObjectPtr>(v_);
      const auto& b = std::get<ObjectPtr>(o.v_);
      return a == b || a->equals(*b);
    }
    default: return false;
  }
}

// Kinds must match first, so 1 and 1.0 are equal under == but not the same here. Two separate
// lists with equal items also differ.
bool Value::is(const Value& o) const {
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::List: return std::get<ListPtr>(v_) == std::get<ListPtr>(o.v_);
    case Kind::Map: return std::get<MapPtr>(v_) == std::get<MapPtr>(o.v_);
    case Kind::Object: return std::get<ObjectPtr>(v_) == std::get<ObjectPtr>(o.v_);
    default: return *this == o;
  }
}

// Position matters, and items compare by Value's rules: [1] equals [1.0], but [1, 2] does not
// equal [2, 1].
bool List::operator==(const List& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i)
    if (!((*this)[i] == other[i])) return false;
  return true;
}

// ---- Map ----

Map::Map(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set() gives a repeated key its first position and last value.
  for (const auto& e : entries) set(e.first, e.second);
}

Map::Map(const Map& other) : entries_(other.entries_) {
  // The index is held by unique_ptr and cannot be copied along, so the copy builds its own from
  // its entries.
  if (other.index_) reindex();
}

Map& Map::operator=(const Map& other) {
  if (this != &other) {
    entries_ = other.entries_;
    reindex();
  }
  return *this;
}

Map::Map(std::vector<Entry> entries) : entries_(std::move(entries)) { merge_repeated_keys(); }

// Folds each repeated key into its first entry, last value winning; small maps are scanned, large
// ones checked against the index as it is built.
void Map::merge_repeated_keys() {
  const bool indexed = entries_.size() > kIndexThreshold;
  if (indexed) {
    index_ = std::make_unique<Index>();
    index_->reserve(entries_.size());
  }
  // Entries before kept are the finished result. With a:1, b:2, a:3 the first two stay, the third
  // finds position 0 and overwrites its value, and kept ends at 2, giving a:3, b:2.
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    std::optional<size_t> first;
    if (indexed) {
      // Records kept, not i, because that is where the entry will stand after the repeats before
      // it are closed up.
      auto [it, fresh] = index_->try_emplace(entries_[i].first, kept);
      if (!fresh) first = it->second;
    } else {
      for (size_t j = 0; j < kept; ++j) {
        if (entries_[j].first == entries_[i].first) {
          first = j;
          break;
        }
      }
    }
    if (first) {
      entries_[*first].second = std::move(entries_[i].second);
    } else {
      // Skips moving an entry onto itself, which could lose its contents.
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      ++kept;
    }
  }
  // With no repeats, every entry is in place and the index, if built, already matches.
  if (kept == entries_.size()) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
  // Mostly repeats (a text can repeat one key a million times): give back what they held.
  if (kept < entries_.capacity() / 2) entries_.shrink_to_fit();
  // The index was chosen by the size before folding: 13 entries with one repeat leave 12, which
  // are scanned again.
  if (indexed && kept <= kIndexThreshold) index_.reset();
}

// Keys are unique, so the first match is the only one. The index's transparent hash and equality
// let it search by string_view without building a string.
std::optional<size_t> Map::position(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    if (it == index_->end()) return std::nullopt;
    return it->second;
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return i;
  return std::nullopt;
}

// Rebuilds the index from the entries, or drops it at or below the threshold, so an index exists
// just for maps of more than 12 entries.
void Map::reindex() {
  if (entries_.size() <= kIndexThreshold) {
    index_.reset();
    return;
  }
  if (index_)
    index_->clear();
  else
    index_ = std::make_unique<Index>();
  index_->reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
}

Value* Map::find(std::string_view key) {
  auto pos = position(key);
  return pos ? &entries_[*pos].second : nullptr;
}
const Value* Map::find(std::string_view key) const {
  auto pos = position(key);
  return pos ? &entries_[*pos].second : nullptr;
}
Value Map::get(std::string_view key, Value fallback) const {
  const Value* v = find(key);
  return v ? *v : std::move(fallback);
}
Value& Map::at(std::string_view key) {
  Value* v = find(key);
  if (!v) throw KeyError(std::string(key));
  return *v;
}
const Value& Map::at(std::string_view key) const {
  const Value* v = find(key);
  if (!v) throw KeyError(std::string(key));
  return *v;
}

Value& Map::set(std::string key, Value value) {
  // This lookup is what allows the call to append() below, which does not look for the key itself.
  // The returned reference holds until entries are next added or removed.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return append(std::move(key), std::move(value));
}

// The key must be absent: a repeat would leave two entries with one key.
Value& Map::append(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
  if (index_) {
    // The new entry is last, so its position is the size less one.
    index_->emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() > kIndexThreshold) {
    // The 13th entry gets here and has the whole index built at once.
    reindex();
  }
  return entries_.back().second;
}

Value& Map::operator[](std::string_view key) {
  if (Value* existing = find(key)) return *existing;
  return set(std::string(key), Value());
}

Value& Map::setdefault(std::string key, Value fallback) {
  if (Value* existing = find(key)) return *existing;
  return set(std::move(key), std::move(fallback));
}

bool Map::erase(std::string_view key) {
  auto pos = position(key);
  if (!pos) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*pos));
  // Entries after the erased one have moved down a place, so their stored positions are stale.
  // Erasing from an indexed map therefore costs a full rebuild.
  if (index_) reindex();
  return true;
}

// An absent key gives nullopt, which keeps it apart from a key whose value is null.
std::optional<Value> Map::pop(std::string_view key) {
  auto pos = position(key);
  if (!pos) return std::nullopt;
  Value v = std::move(entries_[*pos].second);
  erase(key);
  return v;
}

void Map::update(const Map& other) {
  if (&other == this) return;
  // Room for all of other at once (growing as push_back would), and no key copied for an entry
  // that is only overwritten.
  const size_t needed = entries_.size() + other.size();
  // At least doubling keeps a run of small updates from reallocating each time: a full map of 100
  // entries taking one more reserves 200, not 101. The sum is an upper bound, as shared keys add
  // nothing.
  if (needed > entries_.capacity()) entries_.reserve(std::max(needed, 2 * entries_.capacity()));
  for (const auto& [k, v] : other) {
    if (Value* existing = find(k))
      *existing = v;
    else
      append(k, v);
  }
}

void Map::clear() {
  entries_.clear();
  // An index left behind would send lookups to positions that no longer exist.
  index_.reset();
}

// The keys are copies, so a caller can change the map while going through them.
std::vector<std::string> Map::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

bool Map::operator==(const Map& other) const {
  // With equal sizes and unique keys on both sides, finding each of this map's keys in the other
  // is enough; no second pass the other way is needed.
  if (size() != other.size()) return false;
  for (const auto& [k, v] : entries_) {
    const Value* ov = other.find(k);
    if (!ov || !(v == *ov)) return false;
  }
  return true;
}

}  // namespace ornil::rt
