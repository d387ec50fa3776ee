/*
 * Checks the unicode functions in two ways. The golden tests load a data file once and compare
 * character classes and case mappings with it, one code point at a time. The remaining tests use
 * short tables of whole texts for what single characters cannot show: context, white space at the
 * edges, and invalid UTF-8.
 */
#include "runtime/text/unicode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "runtime/text/utf8.hpp"

using namespace ornil::rt;

namespace {

// tests/runtime/data/unicode_golden.txt, written by make_unicode_golden.py from the host.
struct Golden {
  std::map<std::string, std::vector<bool>> classes;  // name -> flag per code point
  // A true flag takes that code point out of the comparison for all classes.
  std::vector<bool> skip;
  struct Case {
    char32_t cp;
    std::string lower, upper, capitalized;
  };
  std::vector<Case> cases;
};

// Reads the rest of a line whose name is already consumed. Items are hexadecimal and both ends of
// a range count: "41-43" sets three flags, "41" just one.
std::vector<bool> parse_ranges(std::istringstream& in) {
  std::vector<bool> flags(0x110000, false);
  std::string item;
  while (in >> item) {
    size_t dash = item.find('-');
    // Without a dash, the length is npos and substr takes the whole item, so this line serves both
    // forms.
    unsigned long lo = std::stoul(item.substr(0, dash), nullptr, 16);
    unsigned long hi = dash == std::string::npos ? lo : std::stoul(item.substr(dash + 1), nullptr, 16);
    for (unsigned long c = lo; c <= hi; ++c) flags[c] = true;
  }
  return flags;
}

// Turns code points joined by dots into UTF-8, because one character can map to several: "53.53"
// becomes "SS".
std::string parse_sequence(const std::string& item) {
  std::string out;
  std::istringstream in(item);
  std::string hex;
  while (std::getline(in, hex, '.')) utf8::encode(static_cast<char32_t>(std::stoul(hex, nullptr, 16)), out);
  return out;
}

// The file is parsed on the first call and the result is shared by later ones. If it cannot be
// opened, the EXPECT records a failure but does not stop, and an empty Golden is kept; the size
// assertions in the tests then end them.
const Golden& golden() {
  static const Golden g = [] {
    Golden g;
    std::ifstream file(ORNIL_TEST_DATA_DIR "/unicode_golden.txt");
    EXPECT_TRUE(file) << "missing unicode_golden.txt";
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      std::string name;
      in >> name;
      if (name == "case") {
        std::string cp, lo, up, cap;
        in >> cp >> lo >> up >> cap;
        g.cases.push_back({static_cast<char32_t>(std::stoul(cp, nullptr, 16)), parse_sequence(lo),
                           parse_sequence(up), parse_sequence(cap)});
      } else if (name == "skip") {
        g.skip = parse_ranges(in);
      } else {
        // Any other name is taken as a character class, so a new class in the file needs no change
        // here.
        g.classes[name] = parse_ranges(in);
      }
    }
    return g;
  }();
  return g;
}

}  // namespace

// Every code point the host's Unicode version assigns, against the host's own answers.
TEST(UnicodeGoldenTest, CharacterClassesMatchTheHost) {
  const Golden& g = golden();
  // Adapts a function on texts to one on code points by encoding each as a text of one character.
  auto text_test = [](bool (*f)(std::string_view)) {
    return [f](char32_t c) {
      // Surrogates cannot travel in UTF-8, and the host's answer for them is "no".
      return c >= 0xD800 && c <= 0xDFFF ? false : f(utf8::encode(c));
    };
  };
  // The keys must equal the class names in the data file, or the lookup below ends the test.
  const std::map<std::string, std::function<bool(char32_t)>> ours = {
      {"alpha", unicode::is_letter},
      {"decimal", unicode::is_decimal},
      {"digit", unicode::is_digit},
      {"numeric", unicode::is_numeric},
      {"alnum", unicode::is_alnum},
      {"word", unicode::is_word},
      {"space", [](char32_t c) { return unicode::is_space(c); }},
      {"upper", text_test(unicode::is_upper)},
      {"lower", text_test(unicode::is_lower)},
  };
  // Unicode 15 (ICU 72) made these modifier letters lowercase; the host's Unicode 14 did not.
  const std::map<std::string, std::vector<char32_t>> newer_in_icu = {
      {"lower", {0x10FC, 0xA7F2, 0xA7F3, 0xA7F4, 0xAB69}},
  };
  ASSERT_EQ(g.skip.size(), 0x110000u);
  for (const auto& [name, fn] : ours) {
    auto it = g.classes.find(name);
    ASSERT_NE(it, g.classes.end()) << name;
    // A copy, because the shared flags are const and the known differences are flipped in it.
    std::vector<bool> expected = it->second;
    if (auto n = newer_in_icu.find(name); n != newer_in_icu.end()) {
      for (char32_t c : n->second) expected[c] = !expected[c];
    }
    int mismatches = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
      // A skipped code point is passed over before the function under test is called.
      if (g.skip[c] || fn(c) == expected[c]) continue;
      // Only the first five differences are printed, since a wrong table could produce thousands;
      // the total is still checked after the loop.
      if (++mismatches <= 5) ADD_FAILURE() << name << " differs at U+" << std::hex << uint32_t(c);
    }
    EXPECT_EQ(mismatches, 0) << name;
  }
}

TEST(UnicodeGoldenTest, CaseMappingOfEachCharacterMatchesTheHost) {
  const Golden& g = golden();
  // Without a minimum, a missing or shortened file would let the loop pass with little or nothing
  // compared.
  ASSERT_GT(g.cases.size(), 2000u);
  int mismatches = 0;
  for (const auto& c : g.cases) {
    std::string ch = utf8::encode(c.cp);
    bool same = unicode::to_lower(ch) == c.lower && unicode::to_upper(ch) == c.upper &&
                unicode::capitalize(ch) == c.capitalized;
    if (!same && ++mismatches <= 5)
      ADD_FAILURE() << "case mapping differs at U+" << std::hex << uint32_t(c.cp);
  }
  EXPECT_EQ(mismatches, 0);
}

// Whole texts, where context matters (final sigma) and several rules meet. Expected values are
// the host's.
TEST(UnicodeTest, CaseOfTexts) {
  struct Case {
    std::string text, lower, upper, capitalized;
    bool is_upper, is_lower;
  };
  // A sigma becomes ς only at the end of a word with a letter before it, so "ΣΑΣ Σ" gives "σας σ".
  // Uncased characters do not affect is_upper or is_lower, but at least one cased character is
  // needed: "ABC1" is upper, while "123" and the empty text are neither.
  const Case cases[] = {
      {"straße", "straße", "STRASSE", "Straße", false, true},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς", "ΟΔΥΣΣΕΥΣ", "Οδυσσευς", true, false},
      {"ΣΑΣ Σ", "σας σ", "ΣΑΣ Σ", "Σας σ", true, false},
      {"ǆemal ǈ", "ǆemal ǉ", "ǄEMAL Ǉ", "ǅemal ǉ", false, false},
      {"ﬁx ıi İ", "ﬁx ıi i̇", "FIX II İ", "Fix ıi i̇", false, false},
      {"hello World", "hello world", "HELLO WORLD", "Hello world", false, false},
      {"ABC1", "abc1", "ABC1", "Abc1", true, false},
      {"1abc", "1abc", "1ABC", "1abc", false, true},
      {"Ǆ", "ǆ", "Ǆ", "ǅ", true, false},
      {"ŉ", "ŉ", "ʼN", "ʼN", false, true},
      {"déjà VU", "déjà vu", "DÉJÀ VU", "Déjà vu", false, false},
      {"123", "123", "123", "123", false, false},
      {"", "", "", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::to_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(unicode::to_upper(c.text), c.upper) << c.text;
    EXPECT_EQ(unicode::capitalize(c.text), c.capitalized) << c.text;
    EXPECT_EQ(unicode::is_upper(c.text), c.is_upper) << c.text;
    EXPECT_EQ(unicode::is_lower(c.text), c.is_lower) << c.text;
  }
}

// Expected values are the host's str.title.
TEST(UnicodeTest, TitleCasesEachCharacterByTheOneBeforeIt) {
  // A letter is put in title case when the character before it is not cased, and in lower case
  // otherwise. Digits and apostrophes are not cased, hence "3Rd" and "They'Re".
  const std::pair<std::string, std::string> cases[] = {
      {"new york", "New York"},
      {"NEW YORK", "New York"},
      {"they're bill's", "They'Re Bill'S"},
      {"o'NEIL", "O'Neil"},
      {"hello wORLD 3rd", "Hello World 3Rd"},
      {"123abc", "123Abc"},
      {"ǆemal", "ǅemal"},           // title case, not upper case
      {"ßa straße", "Ssa Straße"},  // one character becomes two
      {"ŉ x", "ʼN X"},
      {"ﬁx ıi İstanbul", "Fix Ii İstanbul"},
      {"déjà-vu ÉCOLE", "Déjà-Vu École"},
      {"ΣΑΣ ΣΑΣ.", "Σας Σας."},    // final sigma at a word's end
      {"ΑΣ\u0301Σ", "Ασ\u0301Σ"},  // an accent is not cased: the next sigma is upper
      {"", ""},
  };
  for (const auto& [text, titled] : cases) EXPECT_EQ(unicode::title(text), titled) << text;
  // The literal is split because b is a hexadecimal digit and would otherwise join the \xff
  // escape.
  EXPECT_EQ(unicode::title("a\xff"
                           "b"),
            "A\uFFFDB");  // an invalid byte: replaced, not cased
}

TEST(UnicodeTest, StripAndSplitUseTheHostsWhitespace) {
  struct Case {
    std::string text, strip, lstrip, rstrip;
    std::vector<std::string> split;
    bool is_space;
  };
  // The separators \x1c to \x1f, U+0085, U+00A0 and U+3000 count as white space, but the zero
  // width space U+200B does not. split yields no empty pieces, so a blank text gives an empty
  // list. The empty text is not is_space, although strip returns the same for both.
  const Case cases[] = {
      {"  a b  ", "a b", "a b  ", "  a b", {"a", "b"}, false},
      {"\x1c\x1d"
       "a\x1e\x1f",
       "a",
       "a\x1e\x1f",
       "\x1c\x1d"
       "a",
       {"a"},
       false},
      {"\u00a0x\u0085", "x", "x\u0085", "\u00a0x", {"x"}, false},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", {"\u200bx\u200b"}, false},
      {"\u3000全角\u3000", "全角", "全角\u3000", "\u3000全角", {"全角"}, false},
      {"a\u2028b\u2029c", "a\u2028b\u2029c", "a\u2028b\u2029c", "a\u2028b\u2029c", {"a", "b", "c"}, false},
      {"a  b\x0b"
       "c\x0c"
       "d",
       "a  b\x0b"
       "c\x0c"
       "d",
       "a  b\x0b"
       "c\x0c"
       "d",
       "a  b\x0b"
       "c\x0c"
       "d",
       {"a", "b", "c", "d"},
       false},
      {" \t\n ", "", "", "", {}, true},
      {"", "", "", "", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::strip(c.text), c.strip) << c.text;
    EXPECT_EQ(unicode::lstrip(c.text), c.lstrip) << c.text;
    EXPECT_EQ(unicode::rstrip(c.text), c.rstrip) << c.text;
    EXPECT_EQ(unicode::split(c.text), c.split) << c.text;
    EXPECT_EQ(unicode::is_space(c.text), c.is_space) << c.text;
  }
}

TEST(UnicodeTest, InvalidBytesAreKeptByCutsAndReplacedByMappings) {
  // A stray byte, a letter and a three-byte sequence cut short after two bytes, with a blank at
  // either end.
  const std::string text =
      " \xff"
      "A\xe2\x82 ";
  EXPECT_EQ(unicode::strip(text),
            "\xff"
            "A\xe2\x82");
  // Invalid bytes are not white space, so they form pieces of their own.
  EXPECT_EQ(unicode::split(" \xff \x80 "), (std::vector<std::string>{"\xff", "\x80"}));
  // Each invalid byte gets its own replacement: one for \xff and two for the cut-off sequence.
  EXPECT_EQ(unicode::to_lower(text), " \uFFFDa\uFFFD\uFFFD ");
  // An invalid byte counts as uncased, so it does not spoil the answer for the letter beside it.
  EXPECT_TRUE(unicode::is_upper("A\xff"));
  EXPECT_FALSE(unicode::is_space("\xff"));
}
