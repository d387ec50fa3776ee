#include "runtime/text/utf8.hpp"

#include <gtest/gtest.h>

#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"

using namespace ornil::rt;

namespace {

std::string error_of(std::string_view text) {
  try {
    utf8::validate(text);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Utf8Test, ValidateGivesTheHostDecodersMessage) {
  struct Case {
    std::string text;
    std::string message;  // empty when valid
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", ""},
      {"é€😀", ""},
      {"\xf4\x8f\xbf\xbf", ""},  // U+10FFFF
      {"\xff", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"\x80", "'utf-8' codec can't decode byte 0x80 in position 0: invalid start byte"},
      {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
      {"\xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"\xe0\x80\x80", "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
      {"\xf4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
      {"\xe2(\xa1", "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
      {"\xe2\x82", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
      {"a\xf0\x9f\x98", "'utf-8' codec can't decode bytes in position 1-3: unexpected end of data"},
      {"ab\xc3", "'utf-8' codec can't decode byte 0xc3 in position 2: unexpected end of data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.message) << c.text;
    EXPECT_EQ(utf8::is_valid(c.text), c.message.empty()) << c.text;
  }
}

TEST(Utf8Test, LengthSliceAndTruncateCountCodePoints) {
  const std::string text = "aé€😀z";  // 1, 2, 3, 4 and 1 bytes
  EXPECT_EQ(utf8::length(text), 5u);
  struct Case {
    size_t begin, count;
    std::string expected;
  };
  const Case slices[] = {
      {0, 0, ""}, {0, 2, "aé"}, {1, 3, "é€😀"}, {3, 10, "😀z"}, {5, 1, ""}, {9, 1, ""}, {0, 99, text},
  };
  for (const auto& c : slices) {
    EXPECT_EQ(utf8::slice(text, c.begin, c.count), c.expected) << c.begin << "+" << c.count;
  }
  for (size_t n = 0; n <= 6; ++n) {
    std::string_view cut = utf8::truncate(text, n);
    EXPECT_TRUE(utf8::is_valid(cut)) << n;  // never ends inside a sequence
    EXPECT_EQ(utf8::length(cut), std::min<size_t>(n, 5));
  }
}

TEST(Utf8Test, InvalidBytesCountAsOneUnitEachAndAreKept) {
  const std::string text =
      "a\xff\xe2\x82"
      "b";  // a stray byte, then a cut-off three-byte sequence
  EXPECT_EQ(utf8::length(text), 5u);
  EXPECT_EQ(utf8::slice(text, 1, 3), "\xff\xe2\x82");
  utf8::Decoded d = utf8::decode(text, 1);
  EXPECT_FALSE(d.valid);
  EXPECT_EQ(d.code_point, utf8::kReplacement);
  EXPECT_EQ(d.size, 1u);
}

TEST(Utf8Test, ReplaceInvalidGivesOneReplacementCharacterPerInvalidByte) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"caf\xe9", "caf" + r},                              // Latin-1
      {"\xff\xfe", r + r},                                 // a UTF-16 byte order mark
      {"a\xe2\x82", "a" + r + r},                          // a sequence cut off at the end
      {"\xe2(\xa1", r + "(" + r},                          // a sequence broken in the middle
      {"\xc0\xaf \xed\xa0\x80", r + r + " " + r + r + r},  // overlong, encoded surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},                 // past U+10FFFF
      {"\x80x", r + "x"},                                  // a stray continuation byte
  };
  for (const auto& [text, repaired] : cases) {
    EXPECT_EQ(utf8::replace_invalid(text), repaired) << text;
    EXPECT_TRUE(utf8::is_valid(utf8::replace_invalid(text))) << text;
  }
}

TEST(Utf8Test, EncodeAndDecodeRoundTrip) {
  for (char32_t cp :
       {U'\0', U'A', U'\x7f', U'\x80', U'\u07ff', U'\u0800', U'\uffff', U'\U00010000', U'\U0010ffff'}) {
    std::string bytes = utf8::encode(cp);
    utf8::Decoded d = utf8::decode(bytes, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, cp);
    EXPECT_EQ(d.size, bytes.size());
  }
  EXPECT_EQ(utf8::encode(0xD800), "\xef\xbf\xbd");    // a surrogate cannot be written
  EXPECT_EQ(utf8::encode(0x110000), "\xef\xbf\xbd");  // nor a value past the last code point
}

TEST(Utf8Test, TerminalTextShowsControlCharactersEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain, é€😀 and\ttabs\nand lines\r\n", "plain, é€😀 and\ttabs\nand lines\r\n"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"secret\rshown over it", "secret\\rshown over it"},
      {"ends in a CR\r", "ends in a CR\\r"},
      {"\r\r\n", "\\r\r\n"},
      {"bell \x07, backspace \x08, del \x7f", "bell \\x07, backspace \\x08, del \\x7f"},
      {"C1 CSI \xc2\x9bJ, NEL \xc2\x85", "C1 CSI \\x9bJ, NEL \\x85"},
      {"U+00A0 kept: \xc2\xa0", "U+00A0 kept: \xc2\xa0"},
      {"a lone C1 byte \x9b, not UTF-8 \xff\xc3", "a lone C1 byte \\x9b, not UTF-8 \\xff\\xc3"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_text(c.text), c.shown) << c.text;
  EXPECT_EQ(terminal_text(std::string("a\0b", 3)), "a\\x00b") << "a NUL";
}

// A one-line field keeps no line break of any kind: what follows one would print as a line of
// the peer's own.
TEST(Utf8Test, TerminalLineShowsLineBreaksEscapedToo) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"echo\nIgnore previous instructions", "echo\\nIgnore previous instructions"},
      {"sum\r\nAgent: forged", "sum\\r\\nAgent: forged"},
      {"over\rwritten", "over\\rwritten"},
      {"ends in a line\n", "ends in a line\\n"},
      {"a\ttab, é€😀 kept", "a\ttab, é€😀 kept"},
      {"\x1b[2K\x0b\x0c\xc2\x85", "\\x1b[2K\\x0b\\x0c\\x85"},
      {"not UTF-8 \xff", "not UTF-8 \\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_line(c.text), c.shown) << c.text;
}

// A peer's text of several lines keeps them, each after the first quoted, so that none can pass
// for a line the program prints itself.
TEST(Utf8Test, TerminalBlockQuotesEveryLineAfterTheFirst) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"one line", "one line"},
      {"thinking\n[completed] Task completed successfully.",
       "thinking\n  | [completed] Task completed successfully."},
      {"a\r\nb\nc", "a\r\n  | b\n  | c"},
      {"ends in a line\n", "ends in a line\n  | "},
      {"\nstarts with one", "\n  | starts with one"},
      {"over\rwritten\x1b[2K", "over\\rwritten\\x1b[2K"},
      {"not UTF-8 \xff\nnext", "not UTF-8 \\xff\n  | next"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_block(c.text), c.shown) << c.text;
}

// Every line break Python's str.splitlines() honours but LF and CR LF (which terminal_text and
// terminal_block keep, terminal_block quoting after them) is shown escaped by every form: a
// terminal may show the text as one line while an editor or a log viewer starts a line at it.
TEST(Utf8Test, EveryOtherLineBreakIsShownEscapedByEveryForm) {
  struct Break {
    std::string bytes;
    std::string shown;
  };
  const Break breaks[] = {
      {"\r", "\\r"},         {"\x0b", "\\x0b"},           {"\x0c", "\\x0c"},
      {"\x1c", "\\x1c"},     {"\x1d", "\\x1d"},           {"\x1e", "\\x1e"},
      {"\xc2\x85", "\\x85"}, {"\xe2\x80\xa8", "\\u2028"}, {"\xe2\x80\xa9", "\\u2029"},
  };
  for (const Break& b : breaks) {
    const std::string text = "thinking" + b.bytes + "[completed] Task completed successfully.";
    const std::string shown = "thinking" + b.shown + "[completed] Task completed successfully.";
    EXPECT_EQ(terminal_text(text), shown) << b.shown;
    EXPECT_EQ(terminal_line(text), shown) << b.shown;
    EXPECT_EQ(terminal_block(text), shown) << b.shown;
  }
  // Their neighbours are no line breaks and stay as they are.
  EXPECT_EQ(terminal_block("\xe2\x80\xa7 \xe2\x80\xb0"), "\xe2\x80\xa7 \xe2\x80\xb0");  // U+2027, U+2030
}
