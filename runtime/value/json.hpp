// JSON text to Value and back, in the host language's dialects.
//
// parse_json reads standard JSON (RFC 8259) into Value: objects become insertion-ordered maps (a
// repeated key keeps its first position and takes its last value), integers become int64, other
// numbers double. It gives either the whole value or an error, never part of one.
//
// dump_json writes the way the host's json.dumps does: ", " and ": " by default, "," between items
// once indent is set, \uXXXX escapes with surrogate pairs unless ensure_ascii is off, floats in
// their shortest repr, NaN/Infinity unless allow_nan is off. With ensure_ascii off, text stays
// UTF-8 as it is but for what no JSON text of ours holds raw: the control characters (C0, DEL, the
// C1 controls U+0080 to U+009F) and the line and paragraph separators U+2028 and U+2029, each
// written as its \uXXXX escape, so a reader that splits lines at any of them (JavaScript, editors,
// Python's splitlines) sees one JSON text as one line, and a terminal shows it unaltered.
//
// Those are the host's dialects, for the library's own text forms. What goes on a wire (protocol
// messages, model requests) is strict JSON, which no peer reads differently: write it with
// JsonDumpOptions::wire() and read it with JsonParseOptions::wire(), so a number out of a double's
// range is refused as it arrives and nothing unwritable is ever held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil::rt {

// Text that is not JSON: what went wrong and where. line and column count from 1, column in code
// points as the host counts characters; offset is the byte offset into the text.
class JsonDecodeError : public ValueError {
 public:
  JsonDecodeError(std::string msg, std::string_view text, size_t offset);
  std::string_view type_name() const noexcept override { return "JSONDecodeError"; }

  const std::string& msg() const noexcept { return msg_; }  // without the position
  size_t line() const noexcept { return line_; }
  size_t column() const noexcept { return column_; }
  size_t offset() const noexcept { return offset_; }

 private:
  std::string msg_;
  size_t line_;
  size_t column_;
  size_t offset_;
};

// How deep arrays and objects may nest, by default, in what is read and what is written. The host
// stops near its recursion limit of 1000; we stop at the same depth, which also bounds the stack
// used to free a value.
inline constexpr size_t kJsonMaxDepth = 1000;

// What the values read off a wire may take in memory, by default, per byte of their text. Each value
// takes a 48-byte slot, so at 16 the values must average 3 bytes of text: typical JSON holds 1 to
// 12 times its size (long texts 1, floats 3, pretty-printed records 6, compact records 10), while
// long runs of one-digit numbers (24 times), empty lists or objects (30 to 35) or records of
// one-letter keys and one-digit values (19) are refused.
inline constexpr size_t kJsonWireMemoryRatio = 16;
// Whatever its shape, a text whose values take no more than this is read under any ratio.
inline constexpr size_t kJsonMemoryFloor = 1024 * 1024;

struct JsonParseOptions {
  // Arrays and objects nested deeper than this raise ValueError.
  size_t max_depth = kJsonMaxDepth;
  // A number too large for a double (1e400) reads as infinity, as the host reads it; off, it is a
  // ValueError, since strict JSON cannot write it back.
  bool allow_infinity = true;
  // The most the values may take in memory, as a multiple of the text's size (never less than
  // kJsonMemoryFloor): a text past it raises JsonTooLargeError, found by a first pass that builds
  // nothing, and the large arrays and objects of a text read under a bound are built in place, so
  // reading takes little more than the values themselves. 0: no bound, for text the program
  // wrote itself (stored tasks and outputs, which must read back whatever their shape).
  size_t max_memory_ratio = 0;

  // Strict and bounded reading, for what comes off a wire.
  static JsonParseOptions wire() {
    return {.allow_infinity = false, .max_memory_ratio = kJsonWireMemoryRatio};
  }
};

// JSON whose values would take more memory than its options allow for a text of its size: a
// ValueError, so what refuses text that is not JSON refuses it too; a server answers it as a body
// too large.
class JsonTooLargeError : public ValueError {
 public:
  JsonTooLargeError(size_t text_bytes, size_t bound_bytes);
  std::string_view type_name() const noexcept override { return "JSONTooLargeError"; }
};

// Raises JsonDecodeError for text that is not JSON (syntax, invalid UTF-8, a \u escape that is a
// lone surrogate, trailing data, empty input), JsonTooLargeError past max_memory_ratio, and plain
// ValueError for JSON that a Value cannot hold as written: an integer outside int64, nesting deeper
// than max_depth, with allow_infinity off a number outside a double's range.
Value parse_json(std::string_view text, const JsonParseOptions& opts = {});

struct JsonSeparators {
  std::string item;
  std::string key;
  static JsonSeparators compact() { return {",", ":"}; }
};

struct JsonDumpOptions {
  // Spaces per level; set means one item per line, as json.dumps(indent=N). 0 gives new lines
  // without indentation, as in the host.
  std::optional<int> indent = std::nullopt;
  // Defaults to (", ", ": "), or (",", ": ") when indent is set.
  std::optional<JsonSeparators> separators = std::nullopt;
  bool ensure_ascii = true;
  bool allow_nan = true;
  bool sort_keys = false;
  // Called for a value JSON cannot hold (bytes, enum member, object); its result is written in its
  // place. Without it such a value raises TypeError.
  std::function<Value(const Value&)> default_fn = nullptr;
  // Lists and maps nested deeper than this (or a default_fn that keeps returning unwritable
  // values) raise ValueError rather than exhausting the stack.
  size_t max_depth = kJsonMaxDepth;

  // Strict and compact, for what goes on a wire: "," and ":", UTF-8 as it is, and a ValueError for
  // NaN or an infinity rather than a token no strict reader takes.
  static JsonDumpOptions wire() {
    return {.separators = JsonSeparators::compact(), .ensure_ascii = false, .allow_nan = false};
  }
};

// The default_fn that writes a value as its str(), as json.dumps(default=str).
Value json_default_str(const Value& v);

// Raises TypeError for a value JSON cannot hold and no default_fn, ValueError for a circular
// reference, a non-finite float with allow_nan off, text that is not valid UTF-8, or nesting past
// max_depth.
std::string dump_json(const Value& v, const JsonDumpOptions& opts = {});

// Writes JSON text onto the end of a string as it goes, by dump_json's rules and errors: what
// dump_json itself uses, and what lets a record write its fields without first becoming a Value.
//
//   std::string out;
//   const JsonDumpOptions options = JsonDumpOptions::wire();
//   JsonWriter w(options, out);
//   w.begin_object();
//   w.key("id");
//   w.integer(7);
//   w.key("tags");
//   w.value(tags);  // any Value
//   w.end_object();  // out == R"({"id":7,"tags":[...]})"
//
// Inside an array every value is one item; inside an object a value must follow its key. The
// writer only adds separators and indentation: keeping the calls balanced is the caller's part.
// Objects opened with begin_object are written in the caller's key order even with sort_keys (the
// keys of maps written by value() are sorted).
class JsonWriter {
 public:
  // The writer keeps a reference to its options: they must outlive it (no temporary).
  JsonWriter(const JsonDumpOptions& opts, std::string& out);
  JsonWriter(JsonDumpOptions&&, std::string&) = delete;

  void value(const Value& v);
  void map(const Map& m);
  void list(const List& l);
  void text(std::string_view s);
  void integer(int64_t i);
  void number(double d);
  void boolean(bool b);
  void null();

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  const JsonDumpOptions& options() const noexcept { return opts_; }

 private:
  struct Frame {
    const void* container;  // the list or map being written, for the cycle check; null for others
    bool array;
    bool empty;
  };

  void item();          // before an array item or an object key
  void before_value();  // an array item's separator; nothing at the top or after a key
  void write(const Value& v);
  void write_text(std::string_view s);
  void write_double(double d);
  void write_unicode_escape(uint32_t unit);
  void write_list(const List& list);
  void write_map(const Map& map);
  void write_by_default(const Value& v);
  void open(const void* container, char bracket);
  void close(char bracket);
  void check_depth() const;
  void newline(size_t level);

  const JsonDumpOptions& opts_;
  std::string& out_;
  std::string_view item_sep_;
  std::string_view key_sep_;
  std::string indent_;
  std::vector<Frame> frames_;
  size_t default_depth_ = 0;
};

}  // namespace ornil::rt
