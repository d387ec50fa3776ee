// Text patterns of argument schemas: ECMAScript expressions as ECMAScript reads them, matched by
// RE2, and the expressions RE2 cannot match in linear time refused with the reason.
#include <gtest/gtest.h>

#include <string>

#include "platform/chat/detail/text_pattern.hpp"
#include "runtime/value/errors.hpp"

namespace {

using ornil::lc::TextPattern;

TEST(TextPattern, ReadsTheExpressionAsEcmaScriptDoes) {
  struct Case {
    const char* expression;
    std::string text;
    bool found;
  };
  const std::string run_of_a(10000, 'a');
  const Case cases[] = {
      {"^\\d{3}$", "123", true},
      {"^\\d$", "\u0663", false},  // an Arabic-Indic digit: "\d" is ASCII
      {"^\\s$", "\u00a0", true},   // ECMAScript's white space is Unicode's
      {"^\\s$", "\v", true},
      {"^[\\sx]+$", "x\u2028x", true},
      {"^\\S$", "\u3000", false},
      {"^.$", "\r", false},  // "." takes no line terminator
      {"^.$", "\u2028", false},
      {"^.$", "\u00e9", true},
      {"^[^]$", "\n", true},  // "[^]" takes anything, "[]" nothing
      {"[]", "anything", false},
      {"[]a]", "a]", false},
      {"^[[:alpha:]]$", "a]", true},  // no POSIX classes: "[[:alpha:]" then "]"
      {"^[[:alpha:]]$", "a", false},
      {"^\\u0041\\x42$", "AB", true},
      {"^\\u{1F600}$", "\U0001F600", true},
      {"^\\uD83D\\uDE00$", "\U0001F600", true},  // a surrogate pair is one character
      {"^[\\b]\\cJ\\0$", std::string("\b\n\0", 3), true},
      {"^(?<year>\\d{4})-\\d\\d$", "2024-05", true},
      {"^[a-]+$", "a-a", true},
      {"^[\\d-z]+$", "1-z", true},  // "-" beside a class escape stands for itself
      {"^[\\d-z]+$", "y", false},
      {"^[\\u00e0-\\u00ff]+$", "\u00e9t\u00e9", false},
      {"^[\\u00e0-\\u00ff]+$", "\u00e9\u00e0", true},
      {"^a\\/b\\.c$", "a/b.c", true},
      {"^a\\.c$", "abc", false},
      {"x{", "x{", true},
      {"^a{2,}$", "aaa", true},
      {"^bar$", "bar\n", false},  // "$" is the very end, not a line's
      {"^bar$", "x\nbar", false},
      {"^(a|aa)+$", run_of_a + "b", false},
      {"^(a|aa)+$", run_of_a, true},
      {"^(?:(a|aa)+b|a+x)$", std::string(41, 'a') + "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " in " + c.text.substr(0, 40));
    EXPECT_EQ(TextPattern(c.expression).found_in(c.text), c.found);
  }
}

TEST(TextPattern, RefusesWhatItCannotMatchInLinearTime) {
  struct Case {
    const char* expression;
    const char* reason;     // a part of the refusal
    bool before_compiling;  // found by refusal(), without compiling
  };
  const Case cases[] = {
      {"^(\\w+) \\1$", "back-references are not supported", true},
      {"\\k<word>(?<word>a)", "back-references are not supported", true},
      {"a(?=b)", "look-ahead is not supported", true},
      {"a(?!b)", "look-ahead is not supported", true},
      {"(?<=a)b", "look-behind is not supported", true},
      {"(?<!a)b", "look-behind is not supported", true},
      {"a{1001}", "a repetition count past 1000", true},
      {"\\uD800", "a lone surrogate", true},
      {"(?i)a", "starts no group", true},
      {"\\e", "is not an escape", true},
      {"(unclosed", "a group is not closed", true},
      {"a)", "closes no group", true},
      {"[a", "not closed", true},
      {"[z-a]", "out of order", true},
      {"a\\", "lone backslash", true},
      {"\xff", "not valid UTF-8", true},
      {"((a{10}){10}){11}", "repetition", false},
      {"*a", "repetition", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    try {
      TextPattern pattern(c.expression);
      ADD_FAILURE() << "taken";
    } catch (const ornil::rt::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    const std::optional<std::string> refusal = TextPattern::refusal(c.expression);
    EXPECT_EQ(refusal.has_value(), c.before_compiling);
    if (refusal) {
      EXPECT_NE(refusal->find(c.reason), std::string::npos) << *refusal;
    }
  }
}

}  // namespace
