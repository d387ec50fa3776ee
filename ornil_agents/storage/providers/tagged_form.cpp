/*
 * Writes a value as a self-describing byte string and reads it back. encode_tagged puts the magic
 * and version in front and lets encode walk the value recursively; decode_tagged checks the same
 * header and lets Reader walk the bytes with one advancing offset. The two switches must stay
 * mirror images, tag by tag and field by field. Enumeration members need more than their bytes:
 * encode notes their type in a process-wide table and decoding looks it up there by name, so the
 * process must write an enumeration before it can read it.
 */
#include "ornil_agents/storage/providers/tagged_form.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "runtime/value/errors.hpp"

namespace ornil_agents::storage::providers {

namespace rt = ornil::rt;

namespace {

constexpr std::string_view MAGIC = "ORNT";
// Compared for equality on reading, so a new number makes bodies already stored unreadable unless
// the reader is taught to accept both.
constexpr char VERSION = 1;
// The outermost value has depth 0, so a number inside 200 nested lists is accepted and one inside
// 201 is refused, in writing and reading alike.
constexpr int MAX_DEPTH = 200;

// These numbers are written into stored bodies, so the order must not change and a new tag goes at
// the end.
enum Tag : unsigned char {
  TAG_NONE,
  TAG_FALSE,
  TAG_TRUE,
  TAG_INT,
  TAG_FLOAT,
  TAG_TEXT,
  TAG_BYTES,
  TAG_LIST,
  TAG_MAP,
  TAG_ENUM
};

// The enumerations written by this process, by name, and the member texts they use: a member read
// back points at the same type, so it equals the member that was written.
class KnownEnums {
 public:
  void note(const rt::EnumType* type) {
    std::lock_guard guard(mutex_);
    // emplace leaves an existing entry alone: the first type noted under a name stays the one
    // used.
    types_.emplace(std::string(type->name), type);
  }
  rt::EnumMember member(const std::string& type_name, const std::string& name, const std::string& value) {
    std::lock_guard guard(mutex_);
    auto type = types_.find(type_name);
    if (type == types_.end()) throw rt::ValueError("unknown enumeration " + type_name);
    // insert yields the stored text whether it is new or already present, so the member refers to
    // the set's copy and not to the caller's strings, which are gone after the read.
    return rt::EnumMember{type->second, *texts_.insert(name).first, *texts_.insert(value).first};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, const rt::EnumType*, std::less<>> types_;
  std::set<std::string> texts_;  // node-based: the views handed out stay valid
};

KnownEnums& known_enums() {
  static KnownEnums instance;
  return instance;
}

void put_u64(std::string& out, std::uint64_t n) {
  // Lowest byte first, whatever the machine's own order: 258 (0x0102) gives 02 01 and then six 00
  // bytes.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out += text;
}

void encode(std::string& out, const rt::Value& value, int depth) {
  if (depth > MAX_DEPTH) throw rt::ValueError("nesting deeper than " + std::to_string(MAX_DEPTH));
  switch (value.kind()) {
    case rt::Kind::Null: out += static_cast<char>(TAG_NONE); return;
    case rt::Kind::Bool: out += static_cast<char>(value.as_bool() ? TAG_TRUE : TAG_FALSE); return;
    case rt::Kind::Int:
      out += static_cast<char>(TAG_INT);
      // -1 goes out as eight FF bytes, and the reader's cast back restores the sign.
      put_u64(out, static_cast<std::uint64_t>(value.as_int()));
      return;
    case rt::Kind::Double:
      out += static_cast<char>(TAG_FLOAT);
      put_u64(out, std::bit_cast<std::uint64_t>(value.as_double()));
      return;
    case rt::Kind::Text:
      out += static_cast<char>(TAG_TEXT);
      put_text(out, value.as_text());
      return;
    case rt::Kind::Bytes:
      out += static_cast<char>(TAG_BYTES);
      put_text(out, value.as_bytes().data());
      return;
    case rt::Kind::List:
      out += static_cast<char>(TAG_LIST);
      // The count comes first because the form has no end marker for lists or maps.
      put_u64(out, value.as_list().size());
      for (const rt::Value& item : value.as_list()) encode(out, item, depth + 1);
      return;
    case rt::Kind::Map:
      out += static_cast<char>(TAG_MAP);
      put_u64(out, value.as_map().size());
      for (const auto& [key, item] : value.as_map()) {
        put_text(out, key);
        encode(out, item, depth + 1);
      }
      return;
    case rt::Kind::Enum: {
      const rt::EnumMember& member = value.as_enum();
      known_enums().note(member.type);
      out += static_cast<char>(TAG_ENUM);
      put_text(out, member.type->name);
      put_text(out, member.name);
      put_text(out, member.value);
      return;
    }
    case rt::Kind::Object:
      throw rt::ValueError("an object of type " + value.type_name() + " cannot be stored as data");
  }
}

class Reader {
 public:
  explicit Reader(std::string_view body) : body_(body) {}

  rt::Value value(int depth) {
    if (depth > MAX_DEPTH) throw rt::ValueError("nesting deeper than " + std::to_string(MAX_DEPTH));
    const auto tag = static_cast<unsigned char>(take(1)[0]);
    switch (tag) {
      case TAG_NONE: return {};
      case TAG_FALSE: return false;
      case TAG_TRUE: return true;
      case TAG_INT: return static_cast<std::int64_t>(u64());
      case TAG_FLOAT: return std::bit_cast<double>(u64());
      case TAG_TEXT: return rt::Value(text());
      case TAG_BYTES: return rt::Value(rt::Bytes(text()));
      case TAG_LIST: {
        const std::uint64_t count = item_count();
        rt::List items;
        // item_count has limited the count to the bytes left, so a damaged count cannot reserve
        // more slots than the body has bytes.
        items.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) items.push_back(value(depth + 1));
        return rt::Value(std::move(items));
      }
      case TAG_MAP: {
        const std::uint64_t count = item_count();
        rt::Map entries;
        for (std::uint64_t i = 0; i < count; ++i) {
          // Read in a statement of its own: as two arguments of one call, key and value could be
          // read in either order, and the offset would no longer match the layout.
          std::string key = text();
          entries.set(std::move(key), value(depth + 1));
        }
        return rt::Value(std::move(entries));
      }
      case TAG_ENUM: {
        std::string type = text();
        std::string name = text();
        std::string member_value = text();
        return rt::Value(known_enums().member(type, name, member_value));
      }
      default:
        // The tag byte is already consumed, hence the minus one.
        throw rt::ValueError("unknown tag " + std::to_string(tag) + " at offset " + std::to_string(pos_ - 1));
    }
  }

  std::string_view take(std::uint64_t count) {
    // Written as a subtraction because pos_ + count could overflow; pos_ never passes the size, so
    // the difference cannot wrap.
    if (count > body_.size() - pos_) throw rt::ValueError("truncated at offset " + std::to_string(pos_));
    std::string_view part = body_.substr(pos_, count);
    pos_ += count;
    return part;
  }
  bool at_end() const { return pos_ == body_.size(); }
  std::size_t position() const { return pos_; }

 private:
  std::uint64_t u64() {
    const std::string_view bytes = take(8);
    std::uint64_t n = 0;
    // Goes from the highest byte down: for 02 01 and six 00 bytes, n stays 0 until i is 1, becomes
    // 1, and ends as 1 * 256 + 2 = 258.
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
    return n;
  }
  std::string text() { return std::string(take(u64())); }
  // Every item takes at least one byte, so a count past what is left is refused before any work.
  std::uint64_t item_count() {
    const std::uint64_t count = u64();
    if (count > body_.size() - pos_)
      throw rt::ValueError("count past the end at offset " + std::to_string(pos_));
    return count;
  }

  // Only a view, so the body must outlive the reader; text() copies whatever ends up in the value.
  std::string_view body_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string encode_tagged(const rt::Value& value) {
  std::string out(MAGIC);
  out += VERSION;
  // The text "hi" comes out as 16 bytes: 5 of header, 1 tag, 8 of length and 2 of text.
  encode(out, value, 0);
  return out;
}

rt::Value decode_tagged(std::string_view body) {
  Reader reader(body);
  // The size test runs first, so a short body gets the message below and not the truncation error
  // of take; the 1 stands for the version byte.
  if (body.size() < MAGIC.size() + 1 || reader.take(MAGIC.size()) != MAGIC)
    throw rt::ValueError("not a tagged value body");
  if (reader.take(1)[0] != VERSION) throw rt::ValueError("unsupported tagged form version");
  rt::Value value = reader.value(0);
  if (!reader.at_end()) throw rt::ValueError("trailing bytes at offset " + std::to_string(reader.position()));
  return value;
}

}  // namespace ornil_agents::storage::providers
