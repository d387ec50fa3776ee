/*
 * Maps case, classifies characters and cuts whitespace in UTF-8 text, with ICU supplying the
 * character properties and case mappings. Whole-text mapping goes through an ICU string and back,
 * while title() works on a list of code points because each one's case depends on its neighbours.
 * Stripping and splitting only find byte offsets, so the bytes they keep are unchanged. Walks over
 * the input advance by the size utf8::decode() reports, and the mappings use the root locale, so
 * results don't vary with the machine's language settings.
 */
#include "runtime/text/unicode.hpp"

#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "runtime/text/utf8.hpp"

namespace ornil::rt::unicode {
namespace {

// Built code point by code point so that invalid bytes follow utf8.hpp (one U+FFFD each) rather
// than ICU's own replacement of maximal subparts.
icu::UnicodeString to_icu(std::string_view text) {
  icu::UnicodeString out;
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::decode(text, i);
    // No check of d.valid is needed: decode() already gives U+FFFD for an invalid byte. ICU stores
    // a code point past U+FFFF as a surrogate pair.
    out.append(static_cast<UChar32>(d.code_point));
    i += d.size;
  }
  return out;
}

std::string from_icu(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool is_title(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_TITLECASE_LETTER; }
bool has_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool has_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

// At least one character of case `wanted` and none of case `other` or titlecase; invalid bytes are
// skipped.
bool cased_only_as(std::string_view text, bool (*wanted)(char32_t), bool (*other)(char32_t)) {
  bool cased = false;
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::decode(text, i);
    i += d.size;
    if (!d.valid) continue;
    if (other(d.code_point) || is_title(d.code_point)) return false;
    // Characters without case neither pass nor fail the text: for the upper-case test "AB1" gives
    // true, "Ab" stops at the b, and "123" or an empty text gives false because nothing cased was
    // seen.
    cased = cased || wanted(d.code_point);
  }
  return cased;
}

int32_t numeric_type(char32_t c) {
  // ICU gives each code point exactly one numeric type, so the wider classes below must test for
  // several values or for anything but none.
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
}

// The byte offset after leading whitespace, and the offset where trailing whitespace begins.
size_t leading_space_end(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    utf8::Decoded d = utf8::decode(text, i);
    if (!d.valid || !is_space(d.code_point)) break;
    i += d.size;
  }
  // Equals text.size() when the whole text is whitespace, which is_space(string_view) relies on.
  return i;
}

size_t trailing_space_begin(std::string_view text) {
  size_t end = 0;  // just past the last non-whitespace code point
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::decode(text, i);
    i += d.size;
    // Scans forward because decode() needs the start of a sequence. In " a b " end becomes 2 after
    // the a and 4 after the b, and the last space leaves it there. Text of whitespace alone leaves
    // it at 0.
    if (!d.valid || !is_space(d.code_point)) end = i;
  }
  return end;
}

}  // namespace

std::string to_lower(std::string_view text) { return from_icu(to_icu(text).toLower(icu::Locale::getRoot())); }

std::string to_upper(std::string_view text) { return from_icu(to_icu(text).toUpper(icu::Locale::getRoot())); }

std::string capitalize(std::string_view text) {
  // Whole-string titlecasing without break adjustment titlecases exactly the first character and
  // lower-cases the rest, with the final-sigma context of the whole text.
  return from_icu(to_icu(text).toTitle(nullptr, icu::Locale::getRoot(),
                                       U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT));
}

namespace {

bool is_cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }
bool is_case_ignorable(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

// The host's final-sigma context of the capital sigma at `i`: a cased character before it and none
// after it, case-ignorable characters between them not counting.
bool final_sigma_at(const std::vector<char32_t>& cps, size_t i) {
  // Steps back over case-ignorable characters, so j ends just past the nearest character that
  // counts, or at 0 when there is none.
  size_t j = i;
  while (j > 0 && is_case_ignorable(cps[j - 1])) --j;
  if (j == 0 || !is_cased(cps[j - 1])) return false;
  size_t k = i + 1;
  while (k < cps.size() && is_case_ignorable(cps[k])) ++k;
  // An apostrophe is case-ignorable: a sigma in "ΑΣ'" is final, but in "ΑΣ'Α" the search passes
  // the apostrophe and finds a cased letter.
  return k == cps.size() || !is_cased(cps[k]);
}

}  // namespace

std::string title(std::string_view text) {
  std::vector<char32_t> cps;
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::decode(text, i);
    cps.push_back(d.valid ? d.code_point : U'\uFFFD');
    i += d.size;
  }
  std::string out;
  bool previous_is_cased = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    // Lower-casing one code point at a time hides the neighbours from ICU, so the sigma is settled
    // here from the whole list. A sigma that starts a word takes the other branch and stays a
    // capital.
    if (previous_is_cased && c == U'\u03A3') {
      utf8::encode(final_sigma_at(cps, i) ? U'\u03C2' : U'\u03C3', out);
    } else {
      const icu::UnicodeString one(static_cast<UChar32>(c));
      // Either mapping may yield more than one code point, so the result is appended as text: "ß"
      // at the start of a word becomes "Ss".
      out += previous_is_cased ? from_icu(icu::UnicodeString(one).toLower(icu::Locale::getRoot()))
                               : capitalize(utf8::encode(c));
    }
    // Tests the source character, not what was written. A digit isn't cased, so "3d" becomes "3D".
    previous_is_cased = is_cased(c);
  }
  return out;
}

bool is_upper(std::string_view text) { return cased_only_as(text, has_upper, has_lower); }

bool is_lower(std::string_view text) { return cased_only_as(text, has_lower, has_upper); }

bool is_letter(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    // Combining marks land here, so a letter followed by a separate accent is one letter and one
    // non-letter.
    default: return false;
  }
}

bool is_decimal(char32_t c) { return numeric_type(c) == U_NT_DECIMAL; }

bool is_digit(char32_t c) {
  int32_t t = numeric_type(c);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

bool is_numeric(char32_t c) { return numeric_type(c) != U_NT_NONE; }

bool is_alnum(char32_t c) { return is_letter(c) || is_numeric(c); }

bool is_word(char32_t c) { return c == U'_' || is_alnum(c); }

bool is_space(char32_t c) {
  // Answers ASCII without an ICU lookup; the result is the same as the classes below would give.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_WHITE_SPACE_NEUTRAL:
    case U_BLOCK_SEPARATOR:
    case U_SEGMENT_SEPARATOR: return true;
    // Catches spaces whose bidirectional class is not a whitespace one, such as U+00A0, which is a
    // common separator there.
    default: return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
  }
}

bool is_space(std::string_view text) { return !text.empty() && leading_space_end(text) == text.size(); }

std::string_view lstrip(std::string_view text) { return text.substr(leading_space_end(text)); }

std::string_view rstrip(std::string_view text) { return text.substr(0, trailing_space_begin(text)); }

// The result is a view into the caller's bytes, as with lstrip and rstrip, so it must not outlive
// them.
std::string_view strip(std::string_view text) { return lstrip(rstrip(text)); }

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  // npos means no word is open; otherwise this is the byte where the current word began.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::decode(text, i);
    bool space = d.valid && is_space(d.code_point);
    if (space && start != std::string_view::npos) {
      parts.emplace_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += d.size;
  }
  // A word is closed by the whitespace after it, so one that runs to the end of the text is still
  // open here: in "a b" the loop adds "a" and this line adds "b".
  if (start != std::string_view::npos) parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace ornil::rt::unicode
