/*
 * Rewrites an ECMAScript regular expression into RE2's dialect, compiles the result and searches
 * texts with it. A Translator walks the expression once from left to right, and its methods share
 * one read position: run() looks at the next byte and hands escapes, classes, groups and braces to
 * a method that appends the RE2 form and moves the position past what it read. What the pass
 * cannot carry over is thrown as a ValueError from the spot where it is met. The constructor gives
 * the translation to RE2, while refusal() runs the same pass and returns the error's text without
 * compiling.
 */
#include "platform/chat/detail/text_pattern.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <re2/re2.h>

#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lc {

namespace {

// ECMAScript's white space and line terminators, as the inside of an RE2 character class.
constexpr std::string_view kSpaces =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
    "\\x{FEFF}";
// What "." takes: anything but a line terminator.
constexpr std::string_view kDot = "[^\\n\\r\\x{2028}\\x{2029}]";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes past 0x7F fail this test whether char is signed (they fall below the space) or unsigned
// (they lie above 0x7F). The underscore is left out here and admitted separately by
// character_escape().
bool is_ascii_punctuation(char c) {
  return c > ' ' && c < 0x7f && !is_ascii_letter(c) && !is_ascii_digit(c) && c != '_';
}

// Writing a character by its number strips it of any meaning in RE2's syntax: "\." comes out as
// "\x{2E}". The longest form, "\x{10FFFF}", takes 11 bytes with its terminator, so the buffer
// holds any code point.
std::string code_point_text(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
  return buffer;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// One pass over the expression, writing its RE2 form; refuse() stops it with the reason.
class Translator {
 public:
  explicit Translator(std::string_view expression) : in_(expression) {}

  std::string run() {
    // The decoding later in the pass relies on this check, which also lets the bytes of a
    // multi-byte character be copied one at a time below.
    if (!rt::utf8::is_valid(in_)) refuse("the expression is not valid UTF-8");
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '\\') {
        escape_outside();
      } else if (c == '[') {
        character_class();
      } else if (c == '(') {
        group();
        // Counted for every form group() accepts, capturing or not, since a refused one throws
        // before this line.
        ++open_groups_;
      } else if (c == ')') {
        if (open_groups_ == 0) refuse("a ')' closes no group");
        --open_groups_;
        out_ += c;
        ++pos_;
      } else if (c == '.') {
        ++pos_;
        out_ += kDot;
      } else if (c == '{') {
        repetition();
      } else {
        out_ += c;
        ++pos_;
      }
    }
    if (open_groups_ > 0) refuse("a group is not closed");
    // Moves the result out of the member, so a Translator serves a single run.
    return std::move(out_);
  }

 private:
  [[noreturn]] void refuse(const std::string& why) const { throw rt::ValueError(why); }

  bool at(std::string_view text) const { return in_.substr(pos_, text.size()) == text; }

  // "{n}", "{n,}" or "{n,m}" at pos_, or a "{" that starts none and stands for itself.
  void repetition() {
    // Looks ahead for a count past the limit, then writes the brace alone; run() copies the
    // digits, comma and closing brace as ordinary characters. In "a{2,1001}" the first round reads
    // 2 and steps over the comma, and the second reads 1001 and sets past_limit.
    size_t end = pos_ + 1;
    bool digits = false;
    bool past_limit = false;
    for (int part = 0; part < 2; ++part) {
      size_t value = 0;
      for (; end < in_.size() && is_ascii_digit(in_[end]); ++end, digits = true) {
        value = value * 10 + static_cast<size_t>(in_[end] - '0');
        // Stays set once raised, so a run of digits long enough to wrap value around is still
        // refused.
        past_limit = past_limit || value > 1000;
      }
      if (part == 0 && end < in_.size() && in_[end] == ',')
        ++end;
      else
        break;
    }
    if (digits && end < in_.size() && in_[end] == '}' && past_limit)
      refuse("a repetition count past 1000 is not supported");
    out_ += '{';
    ++pos_;
  }

  void group() {
    // Longer openings are tested before the shorter ones they begin with: "(?<=" has to be caught
    // before "(?<", or a look-behind would be taken for a named group, and the bare "(?" comes
    // after them to refuse what remains, such as "(?i)". Of "(?<year>" only the opening is
    // rewritten here; run() copies the name.
    if (at("(?:")) {
      out_ += "(?:";
      pos_ += 3;
    } else if (at("(?=") || at("(?!")) {
      refuse("look-ahead is not supported");
    } else if (at("(?<=") || at("(?<!")) {
      refuse("look-behind is not supported");
    } else if (at("(?<")) {
      out_ += "(?P<";  // a named group, in RE2's spelling
      pos_ += 3;
    } else if (at("(?")) {
      refuse("'(?" + rt::utf8::excerpt(in_.substr(pos_ + 2), 1, "") + "' starts no group");
    } else {
      out_ += '(';
      ++pos_;
    }
  }

  // `count` hexadecimal digits at pos_, or none.
  std::optional<char32_t> hex_digits(size_t from, size_t count) const {
    // Reads from an absolute position and leaves pos_ alone, so callers can test digits ahead and
    // move only once they accept them.
    if (from + count > in_.size()) return std::nullopt;
    char32_t value = 0;
    for (size_t i = from; i < from + count; ++i) {
      const char c = in_[i];
      const int digit = is_ascii_digit(c)        ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // "\uHHHH" (a surrogate pair as two of them makes one code point) or "\u{H...}", at pos_.
  char32_t unicode_escape() {
    if (at("\\u{")) {
      const size_t close = in_.find('}', pos_ + 3);
      const size_t digits = close == std::string_view::npos ? 0 : close - pos_ - 3;
      const std::optional<char32_t> value =
          digits >= 1 && digits <= 6 ? hex_digits(pos_ + 3, digits) : std::nullopt;
      if (!value || *value > 0x10FFFF || is_surrogate(*value)) refuse("a \\u{...} escape names no character");
      pos_ = close + 1;
      return *value;
    }
    const std::optional<char32_t> high = hex_digits(pos_ + 2, 4);
    if (!high) refuse("a \\u escape needs four hexadecimal digits");
    pos_ += 6;
    if (*high >= 0xD800 && *high <= 0xDBFF && at("\\u")) {
      const std::optional<char32_t> low = hex_digits(pos_ + 2, 4);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        pos_ += 6;
        return 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00);
      }
    }
    if (is_surrogate(*high)) refuse("a lone surrogate cannot be matched in UTF-8 text");
    return *high;
  }

  // An escape that stands for one character, at pos_ (on the backslash); none for the others.
  std::optional<char32_t> character_escape() {
    // Callers make sure that a byte follows the backslash. When none is returned, pos_ has not
    // moved.
    const char e = in_[pos_ + 1];
    auto one = [&](char32_t c) {
      pos_ += 2;
      return c;
    };
    switch (e) {
      case 't': return one('\t');
      case 'n': return one('\n');
      case 'r': return one('\r');
      case 'f': return one('\f');
      case 'v': return one('\v');
      case '0':
        if (pos_ + 2 < in_.size() && is_ascii_digit(in_[pos_ + 2])) refuse("octal escapes are not supported");
        return one(0);
      case 'c':
        if (pos_ + 2 < in_.size() && is_ascii_letter(in_[pos_ + 2])) {
          pos_ += 3;
          // pos_ has already passed the letter, so it is read back from pos_ - 1. The remainder
          // drops the letter's case: "J" (74) and "j" (106) both give 10, a line feed.
          return static_cast<char32_t>(in_[pos_ - 1] % 32);
        }
        refuse("\\c needs a letter");
      case 'x': {
        const std::optional<char32_t> value = hex_digits(pos_ + 2, 2);
        if (!value) refuse("a \\x escape needs two hexadecimal digits");
        pos_ += 4;
        return *value;
      }
      case 'u': return unicode_escape();
      default: break;
    }
    if (is_ascii_digit(e)) refuse("back-references are not supported");
    if (e == 'k') refuse("back-references are not supported");
    if (is_ascii_punctuation(e) || e == '_') return one(static_cast<unsigned char>(e));
    if (static_cast<unsigned char>(e) >= 0x80) {
      // Takes the whole multi-byte character after the backslash, so that pos_ ends on a character
      // boundary again.
      const rt::utf8::Decoded d = rt::utf8::decode(in_, pos_ + 1);
      pos_ += 1 + d.size;
      return d.code_point;
    }
    return std::nullopt;
  }

  // "\p{...}" or "\P{...}" at pos_, as RE2 spells it (it refuses the names it does not know).
  void property_escape() {
    const size_t close = in_.find('}', pos_);
    if (pos_ + 2 >= in_.size() || in_[pos_ + 2] != '{' || close == std::string_view::npos)
      refuse("\\p needs a property name in braces");
    out_ += in_.substr(pos_, close + 1 - pos_);
    pos_ = close + 1;
  }

  void escape_outside() {
    if (pos_ + 1 >= in_.size()) refuse("the expression ends in a lone backslash");
    const char e = in_[pos_ + 1];
    if (e == 'd' || e == 'D' || e == 'w' || e == 'W' || e == 'b' || e == 'B') {
      out_ += in_.substr(pos_, 2);
      pos_ += 2;
    } else if (e == 's' || e == 'S') {
      // Spelled out as a class because RE2's own "\s" covers ASCII white space only.
      out_ += e == 's' ? "[" : "[^";
      out_ += kSpaces;
      out_ += ']';
      pos_ += 2;
    } else if (e == 'p' || e == 'P') {
      property_escape();
    } else if (std::optional<char32_t> c = character_escape()) {
      out_ += code_point_text(*c);
    } else {
      refuse("'\\" + std::string(1, e) + "' is not an escape of the expression language");
    }
  }

  // One member of a character class at pos_: a character (its code point), or a class escape
  // written out (none returned).
  std::optional<char32_t> class_atom(std::string& written) {
    const char c = in_[pos_];
    if (c != '\\') {
      const rt::utf8::Decoded d = rt::utf8::decode(in_, pos_);
      pos_ += d.size;
      return d.code_point;
    }
    if (pos_ + 1 >= in_.size()) refuse("the expression ends in a lone backslash");
    const char e = in_[pos_ + 1];
    if (e == 'd' || e == 'D' || e == 'w' || e == 'W' || e == 'S') {
      // "\S" inside a class is RE2's: ASCII white space alone counts as space there.
      written = std::string(in_.substr(pos_, 2));
      pos_ += 2;
      return std::nullopt;
    }
    if (e == 's') {
      written = kSpaces;
      pos_ += 2;
      return std::nullopt;
    }
    if (e == 'p' || e == 'P') {
      // property_escape() appends to out_, but the opening bracket of the class is not written
      // there until all its members are known. The text is therefore cut back off out_ and handed
      // over in `written`.
      const size_t start = out_.size();
      property_escape();
      written = out_.substr(start);
      out_.resize(start);
      return std::nullopt;
    }
    // Inside a class this is a backspace, not a word boundary, and character_escape() does not
    // take it.
    if (e == 'b') {
      pos_ += 2;
      return U'\b';
    }
    if (e == '-') {
      pos_ += 2;
      return U'-';
    }
    if (std::optional<char32_t> code = character_escape()) return code;
    refuse("'\\" + std::string(1, e) + "' is not an escape of the expression language");
  }

  static std::string class_member(char32_t c) {
    // The bound comes before the casts: without it U+0141 would be cut to 0x41 and come out as
    // "A". Anything but a letter or digit goes by its number, so "^", "-" or "]" cannot act as
    // class syntax.
    if (c < 0x80 && (is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c))))
      return std::string(1, static_cast<char>(c));
    return code_point_text(c);
  }

  // "[...]" at pos_, every member written out anew, so that nothing RE2 reads in a class of its
  // own ("[:alpha:]", a leading "]") changes what it means.
  void character_class() {
    ++pos_;
    const bool negated = pos_ < in_.size() && in_[pos_] == '^';
    if (negated) ++pos_;
    std::string members;
    while (true) {
      if (pos_ >= in_.size()) refuse("a character class is not closed");
      if (in_[pos_] == ']') break;
      std::string written;
      const std::optional<char32_t> low = class_atom(written);
      // A "-" makes a range only after a single character and when it is not the last member:
      // "[a-z]" is a range, "[a-]" holds "a" and "-", and in "[\d-z]" the "-" is read as a member
      // of its own in the next round.
      if (low && pos_ + 1 < in_.size() && in_[pos_] == '-' && in_[pos_ + 1] != ']') {
        ++pos_;
        std::string high_written;
        const std::optional<char32_t> high = class_atom(high_written);
        if (!high) {
          members += class_member(*low) + "\\-" + high_written;  // "a-\d": a, "-" and digits
        } else {
          if (*high < *low) refuse("a character class range is out of order");
          members += class_member(*low) + "-" + class_member(*high);
        }
      } else {
        members += low ? class_member(*low) : written;
      }
    }
    ++pos_;
    if (members.empty()) {
      // "[]" takes nothing, "[^]" anything.
      out_ += negated ? "[\\x{0}-\\x{10FFFF}]" : "[^\\x{0}-\\x{10FFFF}]";
    } else {
      out_ += negated ? "[^" : "[";
      out_ += members;
      out_ += ']';
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  size_t open_groups_ = 0;
  std::string out_;
};

}  // namespace

std::optional<std::string> TextPattern::refusal(std::string_view expression) {
  try {
    Translator(expression).run();
    return std::nullopt;
  } catch (const rt::ValueError& e) {
    return e.what();
  }
}

TextPattern::TextPattern(std::string_view expression, std::size_t memory) {
  const std::string translated = Translator(expression).run();
  translated_size_ = translated.size();
  RE2::Options options;
  // Failures reach the caller as the exceptions below, so RE2 does not write them to its log as
  // well.
  options.set_log_errors(false);
  options.set_max_mem(static_cast<std::int64_t>(memory));
  re_ = std::make_unique<RE2>(translated, options);
  // Has to come before the ok() test, which fails for this error too and would throw a plain
  // ValueError, leaving callers unable to tell a program that is too large from a malformed
  // expression.
  if (re_->error_code() == RE2::ErrorPatternTooLarge) throw PatternTooLargeError(re_->error());
  if (!re_->ok()) throw rt::ValueError(re_->error());
}

// Defined here, where RE2 is a complete type: the header only declares it, and unique_ptr needs
// the full type to delete it. A moved-from pattern holds a null re_, so it may only be assigned to
// or destroyed.
TextPattern::~TextPattern() = default;
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;

bool TextPattern::found_in(std::string_view text) const {
  // Wraps the caller's bytes without copying them, so the text needs no terminator.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

std::size_t TextPattern::program_size() const { return static_cast<std::size_t>(re_->ProgramSize()); }

}  // namespace ornil::lc
