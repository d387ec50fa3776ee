#include "runtime/value/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "runtime/text/utf8.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::rt {
namespace {

namespace bj = boost::json;

// Code points in s, counting each byte that does not continue a UTF-8 sequence.
size_t code_points(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct Position {
  size_t line;
  size_t column;
  size_t chars;
};

Position locate(std::string_view text, size_t offset) {
  std::string_view before = text.substr(0, std::min(offset, text.size()));
  size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  return {1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n')),
          code_points(before.substr(line_start)) + 1, code_points(before)};
}

std::string position_text(std::string_view text, size_t offset) {
  Position at = locate(text, offset);
  return "line " + std::to_string(at.line) + " column " + std::to_string(at.column) + " (char " +
         std::to_string(at.chars) + ")";
}

// JSON that is valid but that a Value cannot hold as written.
[[noreturn]] void throw_unholdable(const std::string& what, std::string_view text, size_t offset) {
  throw ValueError(what + ": " + position_text(text, offset));
}

// The stacks a ValueBuilder works on, kept per thread so that parsing allocates for the values it
// makes only. What a large document made them grow to is given back after it.
struct BuilderStacks {
  static constexpr size_t kept_items = 1024;
  static constexpr size_t kept_text = 64 * 1024;

  std::vector<Value> values;
  std::vector<std::string> keys;
  std::string text_buffer;
  std::string number_buffer;
  bool in_use = false;

  void clear() {
    values.clear();
    keys.clear();
    text_buffer.clear();
    number_buffer.clear();
    if (values.capacity() > kept_items) std::vector<Value>().swap(values);
    if (keys.capacity() > kept_items) std::vector<std::string>().swap(keys);
    if (text_buffer.capacity() > kept_text) std::string().swap(text_buffer);
    if (number_buffer.capacity() > kept_text) std::string().swap(number_buffer);
  }
};

// This thread's stacks while a parse holds them, emptied when it ends however it ends.
class StacksLease {
 public:
  StacksLease() : stacks_(shared().in_use ? own_ : shared()) { stacks_.in_use = true; }
  ~StacksLease() {
    stacks_.clear();
    stacks_.in_use = false;
  }
  StacksLease(const StacksLease&) = delete;
  StacksLease& operator=(const StacksLease&) = delete;
  BuilderStacks& stacks() noexcept { return stacks_; }

 private:
  static BuilderStacks& shared() {
    thread_local BuilderStacks stacks;
    return stacks;
  }
  BuilderStacks own_;  // for a parse that starts while this thread's stacks are held
  BuilderStacks& stacks_;
};

// An array or object of a text with this many items or more is built in place when its size is
// known beforehand, rather than gathered on the builder's stack and then moved into its container
// (which holds the items twice for a moment).
constexpr size_t kInPlaceItems = 1024;

// A large container of the text: which one, counting containers in the order they open, and its
// number of items.
struct InPlaceContainer {
  size_t ordinal;
  size_t items;
};

// What the values of a text take in memory, as the library's containers hold them: a slot per value
// (in its list, its map entry or the result), a list's or map's block with its reference counts,
// a map entry's key and, past the size where a map indexes its keys, its index entry, and the
// characters of a text too long to be held inline. An estimate to within the allocator's rounding.
struct MemoryCost {
  static constexpr size_t shared_counts = 16;
  static constexpr size_t inline_text = 15;  // what std::string holds without allocating
  static constexpr size_t index_entry = 64;  // a hash node with its key and position, and its bucket

  static size_t text(size_t size) { return size > inline_text ? size + 1 : 0; }
  static size_t value() { return sizeof(Value); }
  static size_t list() { return sizeof(Value) + shared_counts + sizeof(List); }
  static size_t map(size_t entries) {
    return sizeof(Value) + shared_counts + sizeof(Map) +
           (entries > Map::kIndexThreshold ? entries * index_entry : 0);
  }
  static size_t key(size_t size) { return sizeof(Map::Entry) - sizeof(Value) + text(size); }
};
// The most any text costs per byte of itself: a lone "{}" (a map's slot and block for two bytes).
// A text that cannot cost more than its bound even so is not counted.
constexpr size_t kMostCostPerTextByte = (sizeof(Value) + MemoryCost::shared_counts + sizeof(Map)) / 2 + 1;

// The first pass over a text read under a bound: counts what its values would take, raising
// JsonTooLargeError as soon as that passes the bound, and notes its large containers. It builds
// nothing.
class CostCounter {
 public:
  static constexpr size_t max_array_size = static_cast<size_t>(-1);
  static constexpr size_t max_object_size = static_cast<size_t>(-1);
  static constexpr size_t max_string_size = static_cast<size_t>(-1);
  static constexpr size_t max_key_size = static_cast<size_t>(-1);

  CostCounter(size_t text_bytes, size_t bound) : text_bytes_(text_bytes), bound_(bound) {}

  // The large containers, in the order they open.
  std::vector<InPlaceContainer> take_large_containers() {
    std::sort(large_.begin(), large_.end(),
              [](const InPlaceContainer& a, const InPlaceContainer& b) { return a.ordinal < b.ordinal; });
    return std::move(large_);
  }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) { return open(); }
  bool on_object_begin(bj::error_code&) { return open(); }
  bool on_array_end(size_t n, bj::error_code&) { return close(n, MemoryCost::list()); }
  bool on_object_end(size_t n, bj::error_code&) { return close(n, MemoryCost::map(n)); }
  bool on_string_part(bj::string_view, size_t, bj::error_code&) { return true; }
  bool on_string(bj::string_view, size_t size, bj::error_code&) {
    return add(MemoryCost::value() + MemoryCost::text(size));
  }
  bool on_key_part(bj::string_view, size_t, bj::error_code&) { return true; }
  bool on_key(bj::string_view, size_t size, bj::error_code&) { return add(MemoryCost::key(size)); }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(int64_t, bj::string_view, bj::error_code&) { return add(MemoryCost::value()); }
  bool on_uint64(uint64_t, bj::string_view, bj::error_code&) { return add(MemoryCost::value()); }
  bool on_double(double, bj::string_view, bj::error_code&) { return add(MemoryCost::value()); }
  bool on_bool(bool, bj::error_code&) { return add(MemoryCost::value()); }
  bool on_null(bj::error_code&) { return add(MemoryCost::value()); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  bool open() {
    open_.push_back(opened_++);
    return true;
  }
  bool close(size_t items, size_t cost) {
    if (items >= kInPlaceItems) large_.push_back({open_.back(), items});
    open_.pop_back();
    return add(cost);
  }
  bool add(size_t cost) {
    cost_ += cost;
    if (cost_ > bound_) throw JsonTooLargeError(text_bytes_, bound_);
    return true;
  }

  size_t text_bytes_;
  size_t bound_;
  size_t cost_ = 0;
  size_t opened_ = 0;
  std::vector<size_t> open_;  // the ordinals of the containers open now
  std::vector<InPlaceContainer> large_;
};

// Builds the Value straight from the parser's events. Finished values wait on a stack until their
// array or object ends, then move into it in one go, so each container is sized once; a container
// known to be large (from a first pass) takes its items as they come instead.
class ValueBuilder {
 public:
  static constexpr size_t max_array_size = static_cast<size_t>(-1);
  static constexpr size_t max_object_size = static_cast<size_t>(-1);
  static constexpr size_t max_string_size = static_cast<size_t>(-1);
  static constexpr size_t max_key_size = static_cast<size_t>(-1);

  ValueBuilder(BuilderStacks& stacks, std::string_view text, bool allow_infinity,
               const std::vector<InPlaceContainer>& large_containers)
      : text_(text),
        allow_infinity_(allow_infinity),
        values_(stacks.values),
        keys_(stacks.keys),
        text_buffer_(stacks.text_buffer),
        number_buffer_(stacks.number_buffer),
        large_containers_(large_containers) {}

  Value take_result() { return std::move(values_.back()); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) {
    open(false);
    return true;
  }
  bool on_object_begin(bj::error_code&) {
    open(true);
    return true;
  }

  bool on_array_end(size_t n, bj::error_code&) {
    if (building_in_place()) {
      Value list(std::move(in_place_.back().items));
      close_in_place();
      add(std::move(list));
      return true;
    }
    auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
    Value list(List(std::make_move_iterator(first), std::make_move_iterator(values_.end())));
    values_.erase(first, values_.end());
    --depth_;
    add(std::move(list));
    return true;
  }

  bool on_object_end(size_t n, bj::error_code&) {
    // A repeated key keeps its first position and takes its last value, as the host has it.
    if (building_in_place()) {
      Value map(Map(std::move(in_place_.back().entries)));
      close_in_place();
      add(std::move(map));
      return true;
    }
    auto first_value = values_.end() - static_cast<std::ptrdiff_t>(n);
    auto first_key = keys_.end() - static_cast<std::ptrdiff_t>(n);
    std::vector<Map::Entry> entries;
    entries.reserve(n);
    for (size_t i = 0; i < n; ++i) entries.emplace_back(std::move(first_key[i]), std::move(first_value[i]));
    values_.erase(first_value, values_.end());
    keys_.erase(first_key, keys_.end());
    --depth_;
    add(Map(std::move(entries)));
    return true;
  }

  bool on_string_part(bj::string_view s, size_t, bj::error_code&) {
    text_buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, size_t, bj::error_code&) {
    add(finish_text(s));
    return true;
  }
  bool on_key_part(bj::string_view s, size_t, bj::error_code&) {
    text_buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, size_t, bj::error_code&) {
    keys_.push_back(finish_text(s));
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, bj::string_view, bj::error_code&) {
    number_buffer_.clear();
    add(i);
    return true;
  }
  bool on_uint64(uint64_t, bj::string_view s, bj::error_code&) { out_of_range(s); }
  bool on_double(double d, bj::string_view s, bj::error_code&) {
    std::string_view literal(s.data(), s.size());
    if (!number_buffer_.empty()) {
      number_buffer_.append(literal);
      literal = number_buffer_;
    }
    if (literal.find_first_of(".eE") == std::string_view::npos) {
      throw_unholdable("Integer out of the 64-bit range: " + utf8::excerpt(literal), text_,
                       literal_offset(s, literal.size()));
    }
    // Boost.JSON 1.81 may round the last digit differently from the host; from_chars is exact.
    // Out of range it keeps Boost's value, which is already infinity or zero.
    double exact = d;
    std::from_chars(literal.data(), literal.data() + literal.size(), exact);
    if (!allow_infinity_ && std::isinf(exact))
      throw_unholdable("Number out of the range of a double", text_, literal_offset(s, literal.size()));
    number_buffer_.clear();
    add(exact);
    return true;
  }

  bool on_bool(bool b, bj::error_code&) {
    add(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    add(nullptr);
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // A large container being built: its items, or its entries (each value paired with its key,
  // which waits on the key stack until the value comes).
  struct InPlace {
    size_t depth;
    bool object;
    List items;
    std::vector<Map::Entry> entries;
  };

  void open(bool object) {
    ++depth_;
    if (next_large_ < large_containers_.size() && large_containers_[next_large_].ordinal == opened_) {
      InPlace& container = in_place_.emplace_back();
      container.depth = depth_;
      container.object = object;
      if (object)
        container.entries.reserve(large_containers_[next_large_].items);
      else
        container.items.reserve(large_containers_[next_large_].items);
      ++next_large_;
    }
    ++opened_;
  }
  bool building_in_place() const { return !in_place_.empty() && in_place_.back().depth == depth_; }
  void close_in_place() {
    in_place_.pop_back();
    --depth_;
  }

  // A finished value, into the container it belongs to.
  template <class V>
  void add(V&& value) {
    if (!building_in_place()) {
      values_.emplace_back(std::forward<V>(value));
    } else if (InPlace& container = in_place_.back(); !container.object) {
      container.items.emplace_back(std::forward<V>(value));
    } else {
      container.entries.emplace_back(std::move(keys_.back()), Value(std::forward<V>(value)));
      keys_.pop_back();
    }
  }

  std::string finish_text(bj::string_view last) {
    if (text_buffer_.empty()) return std::string(last.data(), last.size());
    text_buffer_.append(last.data(), last.size());
    std::string whole = std::move(text_buffer_);
    text_buffer_.clear();
    return whole;
  }

  // Where a number of `length` bytes that ends with s starts in the text.
  size_t literal_offset(bj::string_view s, size_t length) const {
    const char* end = s.data() + s.size();
    return end >= text_.data() + length && end <= text_.data() + text_.size()
               ? static_cast<size_t>(end - text_.data()) - length
               : 0;
  }

  [[noreturn]] void out_of_range(bj::string_view s) {
    std::string literal = number_buffer_ + std::string(s.data(), s.size());
    throw_unholdable("Integer out of the 64-bit range: " + utf8::excerpt(literal), text_,
                     literal_offset(s, literal.size()));
  }

  std::string_view text_;
  bool allow_infinity_;
  std::vector<Value>& values_;
  std::vector<std::string>& keys_;
  std::string& text_buffer_;
  std::string& number_buffer_;
  const std::vector<InPlaceContainer>& large_containers_;
  size_t next_large_ = 0;
  size_t opened_ = 0;
  size_t depth_ = 0;
  std::vector<InPlace> in_place_;
};

bool only_whitespace(std::string_view s) { return s.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// True when the text before offset ends in a \u escape of a leading surrogate (D800-DBFF), which
// the parser rejects at the next byte when no trailing surrogate escape follows.
bool follows_leading_surrogate(std::string_view text, size_t offset) {
  if (offset < 6 || offset > text.size()) return false;
  std::string_view escape = text.substr(offset - 6, 6);
  if (escape[0] != '\\' || escape[1] != 'u' || (escape[2] != 'd' && escape[2] != 'D')) return false;
  char third = escape[3];
  return third == '8' || third == '9' || third == 'a' || third == 'b' || third == 'A' || third == 'B';
}

std::string unexpected_byte(std::string_view text, size_t offset);

[[noreturn]] void throw_parse_error(const bj::error_code& ec, std::string_view text, size_t offset,
                                    size_t max_depth) {
  std::string msg;
  if (ec == bj::error::too_deep) {
    throw_unholdable("JSON nested deeper than " + std::to_string(max_depth) + " levels", text, offset);
  } else if (ec == bj::error::extra_data) {
    msg = "Extra data";
  } else if (ec == bj::error::incomplete) {
    msg = only_whitespace(text) ? "Expecting value" : "Unexpected end of input";
    offset = text.size();
  } else if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate ||
             ec == bj::error::expected_utf16_escape) {
    msg = "Lone surrogate in \\u escape";
  } else if (ec == bj::error::expected_hex_digit) {
    msg = "Invalid \\uXXXX escape";
  } else if (ec == bj::error::exponent_overflow) {
    msg = "Exponent too large";
  } else if (ec == bj::error::syntax && follows_leading_surrogate(text, offset)) {
    msg = "Lone surrogate in \\u escape";
  } else if (ec == bj::error::syntax && offset > 0 && offset < text.size() && text[offset - 1] == '\\') {
    // The parser stops right after a backslash only for an escape it does not know.
    msg = "Invalid \\escape";
  } else if (ec == bj::error::syntax && offset < text.size()) {
    msg = unexpected_byte(text, offset);
  } else if (ec == bj::error::syntax) {
    msg = "Unexpected end of input";
  } else {
    msg = ec.message();
  }
  throw JsonDecodeError(std::move(msg), text, offset);
}

// --- writing ---------------------------------------------------------------------------------

constexpr char kHex[] = "0123456789abcdef";

// Escape letter per ASCII byte: 0 writes the byte as it is, 'u' writes \u00XX. Every control
// character is escaped, DEL included, as the host does with ensure_ascii.
constexpr std::array<char, 128> make_escapes() {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table[0x7F] = 'u';
  return table;
}
constexpr auto kEscapes = make_escapes();

// Code points beyond ASCII written escaped even without ensure_ascii: the C1 controls (NEL among
// them) and the line and paragraph separators, which a reader's tools split lines at (JavaScript,
// editors, Python's splitlines), so a text of one line stays one line whatever it holds.
constexpr bool escaped_beyond_ascii(uint32_t cp) { return cp <= 0x9F || cp == 0x2028 || cp == 0x2029; }

// Decodes the UTF-8 sequence starting at p (its first byte >= 0x80); returns its length, or 0
// when the bytes are not valid UTF-8 (overlong forms and encoded surrogates included).
size_t decode_utf8(const unsigned char* p, const unsigned char* end, uint32_t& cp) {
  unsigned char c = p[0];
  size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || static_cast<size_t>(end - p) < len) return 0;
  cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string unexpected_byte(std::string_view text, size_t offset) {
  auto c = static_cast<unsigned char>(text[offset]);
  if (c < 0x20) return "Invalid control character";
  if (c < 0x80) return std::string("Unexpected character '") + static_cast<char>(c) + "'";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  uint32_t cp = 0;
  size_t len = decode_utf8(p, p + (text.size() - offset), cp);
  if (len == 0) return "Invalid UTF-8";
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return std::string("Unexpected character ") + buf;
}

// True when any of the eight bytes at p may need more than copying: a control character, '"',
// '\\', DEL or a non-ASCII byte. (Word-at-a-time tests; a false alarm only means the slow path.)
inline bool needs_attention(const unsigned char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHighs;
  return (below_space | has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes)) |
          has_zero(w ^ (0x7F * kOnes)) | (w & kHighs)) != 0;
}

}  // namespace

JsonWriter::JsonWriter(const JsonDumpOptions& opts, std::string& out) : opts_(opts), out_(out) {
  bool indented = opts.indent.has_value();
  if (opts.separators) {
    item_sep_ = opts.separators->item;
    key_sep_ = opts.separators->key;
  } else {
    item_sep_ = indented ? "," : ", ";
    key_sep_ = ": ";
  }
  if (indented) indent_.assign(static_cast<size_t>(std::max(*opts.indent, 0)), ' ');
}

void JsonWriter::value(const Value& v) {
  before_value();
  write(v);
}

void JsonWriter::map(const Map& m) {
  before_value();
  write_map(m);
}

void JsonWriter::list(const List& l) {
  before_value();
  write_list(l);
}

void JsonWriter::text(std::string_view s) {
  before_value();
  write_text(s);
}

void JsonWriter::integer(int64_t i) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, res.ptr);
}

void JsonWriter::number(double d) {
  before_value();
  write_double(d);
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::begin_object() {
  before_value();
  open(nullptr, '{');
}

void JsonWriter::key(std::string_view name) {
  item();
  write_text(name);
  out_ += key_sep_;
}

void JsonWriter::end_object() { close('}'); }

void JsonWriter::begin_array() {
  before_value();
  open(nullptr, '[');
}

void JsonWriter::end_array() { close(']'); }

void JsonWriter::item() {
  Frame& frame = frames_.back();
  if (!frame.empty) out_ += item_sep_;
  frame.empty = false;
  if (opts_.indent) newline(frames_.size());
}

void JsonWriter::before_value() {
  if (!frames_.empty() && frames_.back().array) item();
}

void JsonWriter::write(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out_ += "null"; return;
    case Kind::Bool: out_ += v.as_bool() ? "true" : "false"; return;
    case Kind::Int: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out_.append(buf, res.ptr);
      return;
    }
    case Kind::Double: write_double(v.as_double()); return;
    case Kind::Text: write_text(v.as_text()); return;
    case Kind::List: write_list(*v.list_ptr()); return;
    case Kind::Map: write_map(*v.map_ptr()); return;
    case Kind::Bytes:
    case Kind::Enum:
    case Kind::Object: write_by_default(v); return;
  }
}

void JsonWriter::write_double(double d) {
  if (std::isfinite(d)) {
    out_ += float_repr(d);
    return;
  }
  if (!opts_.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
  out_ += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
}

void JsonWriter::write_unicode_escape(uint32_t unit) {
  char buf[6] = {'\\',
                 'u',
                 kHex[(unit >> 12) & 0xF],
                 kHex[(unit >> 8) & 0xF],
                 kHex[(unit >> 4) & 0xF],
                 kHex[unit & 0xF]};
  out_.append(buf, sizeof buf);
}

void JsonWriter::write_text(std::string_view s) {
  out_.reserve(out_.size() + s.size() + 2);
  out_ += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;  // start of the bytes that go out unchanged
  auto flush = [&](const unsigned char* upto) {
    out_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(upto - run));
  };
  while (p < end) {
    // Plain text skips eight bytes at a time, the last few padded with spaces, so that short texts
    // (keys, ids) are looked at in one step.
    while (end - p >= 8 && !needs_attention(p)) p += 8;
    if (p < end && end - p < 8) {
      unsigned char tail[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
      std::memcpy(tail, p, static_cast<size_t>(end - p));
      if (!needs_attention(tail)) p = end;
    }
    if (p == end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      char e = kEscapes[c];
      if (e == 0) {
        ++p;
        continue;
      }
      flush(p);
      if (e == 'u') {
        write_unicode_escape(c);
      } else {
        out_ += '\\';
        out_ += e;
      }
      run = ++p;
      continue;
    }
    uint32_t cp = 0;
    size_t len = decode_utf8(p, end, cp);
    if (len == 0) {
      throw ValueError("Text is not valid UTF-8 (byte " +
                       std::to_string(p - reinterpret_cast<const unsigned char*>(s.data())) +
                       ") and cannot be written as JSON");
    }
    if (opts_.ensure_ascii || escaped_beyond_ascii(cp)) {
      flush(p);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        write_unicode_escape(0xD800 | (cp >> 10));
        write_unicode_escape(0xDC00 | (cp & 0x3FF));
      } else {
        write_unicode_escape(cp);
      }
      run = p + len;
    }
    p += len;
  }
  flush(end);
  out_ += '"';
}

// Opens a list or map; a container already open further out is a cycle.
void JsonWriter::open(const void* container, char bracket) {
  if (container) {
    for (const Frame& frame : frames_)
      if (frame.container == container) throw ValueError("Circular reference detected");
  }
  check_depth();
  frames_.push_back({container, bracket == '[', true});
  out_ += bracket;
}

void JsonWriter::close(char bracket) {
  bool was_empty = frames_.back().empty;
  frames_.pop_back();
  if (opts_.indent && !was_empty) newline(frames_.size());
  out_ += bracket;
}

void JsonWriter::check_depth() const {
  if (frames_.size() + default_depth_ >= opts_.max_depth)
    throw ValueError("Value nested deeper than " + std::to_string(opts_.max_depth) +
                     " levels cannot be written as JSON");
}

void JsonWriter::newline(size_t level) {
  out_ += '\n';
  for (size_t i = 0; i < level; ++i) out_ += indent_;
}

void JsonWriter::write_list(const List& list) {
  open(&list, '[');
  for (const Value& item : list) value(item);
  close(']');
}

void JsonWriter::write_map(const Map& map) {
  open(&map, '{');
  if (opts_.sort_keys && map.size() > 1) {
    std::vector<const Map::Entry*> sorted;
    sorted.reserve(map.size());
    for (const auto& entry : map) sorted.push_back(&entry);
    // Byte order of UTF-8 is code-point order, which is how the host sorts text.
    std::sort(sorted.begin(), sorted.end(),
              [](const Map::Entry* a, const Map::Entry* b) { return a->first < b->first; });
    for (const Map::Entry* entry : sorted) {
      key(entry->first);
      write(entry->second);
    }
  } else {
    for (const auto& [name, item] : map) {
      key(name);
      write(item);
    }
  }
  close('}');
}

void JsonWriter::write_by_default(const Value& v) {
  if (!opts_.default_fn) throw TypeError("Object of type " + v.type_name() + " is not JSON serializable");
  check_depth();
  Value replacement = opts_.default_fn(v);
  ++default_depth_;
  write(replacement);
  --default_depth_;
}

JsonDecodeError::JsonDecodeError(std::string msg, std::string_view text, size_t offset)
    : ValueError(msg + ": " + position_text(text, offset)),
      msg_(std::move(msg)),
      line_(locate(text, offset).line),
      column_(locate(text, offset).column),
      offset_(offset) {}

JsonTooLargeError::JsonTooLargeError(size_t text_bytes, size_t bound_bytes)
    : ValueError("JSON of " + std::to_string(text_bytes) +
                 " bytes holds more than its size allows: its values would take more than " +
                 std::to_string(bound_bytes) + " bytes of memory") {}

namespace {

// The memory a text's values may take under opts, or nullopt when there is no bound.
std::optional<size_t> memory_bound(std::string_view text, const JsonParseOptions& opts) {
  if (opts.max_memory_ratio == 0) return std::nullopt;
  const size_t most = std::numeric_limits<size_t>::max();
  const size_t scaled =
      text.size() > most / opts.max_memory_ratio ? most : text.size() * opts.max_memory_ratio;
  return std::max(scaled, kJsonMemoryFloor);
}

// The large containers of a text read under a bound, after checking that its values fit in it
// (JsonTooLargeError). A text that is not JSON is left to the second pass, which says why.
std::vector<InPlaceContainer> large_containers_within(std::string_view text, const bj::parse_options& options,
                                                      size_t bound) {
  bj::basic_parser<CostCounter> counter(options, text.size(), bound);
  bj::error_code ec;
  counter.write_some(false, text.data(), text.size(), ec);
  if (ec) return {};
  return counter.handler().take_large_containers();
}

}  // namespace

Value parse_json(std::string_view text, const JsonParseOptions& opts) {
  bj::parse_options options;
  options.max_depth = opts.max_depth;
  std::vector<InPlaceContainer> large_containers;
  if (std::optional<size_t> bound = memory_bound(text, opts);
      bound && text.size() > *bound / kMostCostPerTextByte)
    large_containers = large_containers_within(text, options, *bound);
  StacksLease lease;
  bj::basic_parser<ValueBuilder> parser(options, lease.stacks(), text, opts.allow_infinity, large_containers);
  bj::error_code ec;
  size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) throw_parse_error(ec, text, used, opts.max_depth);
  // The parser stops at the end of the first value; anything but whitespace after it is an error.
  size_t rest = text.find_first_not_of(" \t\n\r", used);
  if (rest != std::string_view::npos) throw JsonDecodeError("Extra data", text, rest);
  return parser.handler().take_result();
}

Value json_default_str(const Value& v) { return Value(v.str()); }

std::string dump_json(const Value& v, const JsonDumpOptions& opts) {
  std::string out;
  out.reserve(256);
  JsonWriter(opts, out).value(v);
  return out;
}

}  // namespace ornil::rt
