// A text pattern of an argument schema ("pattern"): an ECMAScript regular expression, the dialect
// JSON Schema names, searched for in a text by RE2, whose matching takes time linear in the text
// whatever the expression (no backtracking), so a peer's expression cannot stall the loop.
//
//   TextPattern slug("^[a-z-]+$");
//   slug.found_in("my-page");   // true
//   TextPattern("(a)\\1");      // ValueError: back-references are not supported
//
// The expression is read as ECMAScript without flags reads it: "^" and "$" hold only at the start
// and the very end of the text, "." takes no line terminator (LF, CR, U+2028, U+2029), "\s" is
// ECMAScript's white space (Unicode spaces and line terminators too), "\d", "\w" and "\b" are
// ASCII. What RE2 cannot match in linear time is refused: look-ahead, look-behind and
// back-references. So is what ECMAScript itself refuses (an unknown escape or group, a lone
// surrogate), and what RE2 refuses (invalid UTF-8, a repetition count past 1000, also as the
// product of nested ones, a program past the memory it is given, an unknown property name).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/value/errors.hpp"

namespace re2 {
class RE2;
}

namespace ornil::lc {

// An expression whose program does not fit the memory it is given (RE2's memory bound).
class PatternTooLargeError : public rt::ValueError {
 public:
  using rt::ValueError::ValueError;
};

class TextPattern {
 public:
  // RE2's own default memory bound for one expression: its programs and the automata its matching
  // builds, 8 MiB.
  static constexpr std::size_t DEFAULT_MEMORY = std::size_t{8} << 20;

  // ValueError saying what in the expression cannot be taken (PatternTooLargeError for a program
  // that does not fit `memory`). `memory` bounds what the compiled pattern holds however it is
  // used: RE2 shares it between the programs and the states that matching caches.
  explicit TextPattern(std::string_view expression, std::size_t memory = DEFAULT_MEMORY);
  ~TextPattern();
  TextPattern(TextPattern&&) noexcept;
  TextPattern& operator=(TextPattern&&) noexcept;

  // What the constructor would refuse before compiling, found in one pass over the expression
  // (cheap enough for every pattern of a peer's schema); none when that pass takes it. Compiling
  // refuses the rest: nested repetitions past 1000, a program too large, unknown names.
  static std::optional<std::string> refusal(std::string_view expression);

  // True when the expression matches somewhere in the text (a search, not a whole match). Safe to
  // call from several threads at once. It takes time linear in the text, by a factor of up to the
  // program's size: RE2 first runs an automaton that looks at each byte once, and when the states
  // it caches outgrow their memory it starts again, visiting each instruction for every byte.
  bool found_in(std::string_view text) const;
  // The compiled program's size in instructions: what matching one byte may cost at most.
  std::size_t program_size() const;
  // The bytes of the expression in RE2's dialect, which compiling it parses.
  std::size_t translated_size() const noexcept { return translated_size_; }

 private:
  std::unique_ptr<re2::RE2> re_;
  std::size_t translated_size_ = 0;
};

}  // namespace ornil::lc
