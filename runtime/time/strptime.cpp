/*
 * Reads a date text by a pattern in three stages. The format is first compiled into a list of
 * elements, then a backtracking matcher walks elements and text together, trying for each element
 * the lengths the candidate helpers offer, in their order of preference. The pieces of text it
 * settles on are turned into fields last, where the range checks that depend on several fields at
 * once are made. The matcher and its captures hold a reference and views into the element list and
 * the caller's text, so both must stay alive until the fields are read.
 */
#include "runtime/time/strptime.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <date/date.h>

#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::rt {
namespace {

// One element of a compiled pattern.
struct Element {
  enum Kind { Literal, Space, Directive } kind;
  // Empty for Space, which needs no text of its own.
  std::string text;  // the literal, or the directive letter
};

// A letter added here also needs a branch in Matcher::match or numeric_candidates. Without one it
// compiles but offers no lengths, so the pattern cannot match.
constexpr std::string_view kDirectives = "YymdHIMSfjpbBaAwz%";

// Splits the format into elements: "%Y-%m" becomes directive Y, literal "-", directive m. All
// format errors are raised here, before any of the text is looked at.
std::vector<Element> compile(std::string_view format) {
  std::vector<Element> elements;
  for (size_t i = 0; i < format.size();) {
    utf8::Decoded d = utf8::decode(format, i);
    if (d.valid && unicode::is_space(d.code_point)) {
      // The whole run becomes one Space element, so two blanks in the format still match a single
      // one in the text.
      while (i < format.size()) {
        utf8::Decoded s = utf8::decode(format, i);
        if (!s.valid || !unicode::is_space(s.code_point)) break;
        i += s.size;
      }
      elements.push_back({Element::Space, {}});
      continue;
    }
    if (format[i] == '%') {
      if (i + 1 >= format.size()) throw ValueError("stray % in format " + repr_text(format));
      // The letter is decoded as a whole character so that the error message can quote a
      // multi-byte one intact. The size test comes before the lookup because the directives are
      // all single bytes.
      utf8::Decoded letter = utf8::decode(format, i + 1);
      std::string directive(format.substr(i + 1, letter.size));
      if (letter.size != 1 || kDirectives.find(directive[0]) == std::string_view::npos)
        throw ValueError(repr_text(directive) + " is a bad directive in format " + repr_text(format));
      elements.push_back({Element::Directive, directive});
      i += 2;
      continue;
    }
    // Neighbouring literal characters are joined into one element, which keeps the list and the
    // recursion over it short.
    if (!elements.empty() && elements.back().kind == Element::Literal)
      elements.back().text.append(format.substr(i, d.size));
    else
      elements.push_back({Element::Literal, std::string(format.substr(i, d.size))});
    i += d.size;
  }
  return elements;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares bytes and folds only A to Z, so other characters must be identical. A word longer than
// what is left of the text does not match.
bool ascii_iequal_at(std::string_view text, size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (fold(text[pos + k]) != fold(word[k])) return false;
  return true;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// The forms of each numeric conversion, in the order the host's expression tries them.
std::vector<size_t> numeric_candidates(char directive, std::string_view rest) {
  // Gives a prefix only when all n characters are there, so the predicates below may index up to n
  // - 1 without checking the length.
  auto take = [&](size_t n) -> std::optional<std::string_view> {
    if (rest.size() < n) return std::nullopt;
    return rest.substr(0, n);
  };
  // Candidate lengths in order of preference; the matcher takes the first one that lets the rest
  // of the pattern match. An empty list means the directive cannot match here.
  std::vector<size_t> out;
  auto add_if = [&](size_t n, auto pred) {
    if (auto s = take(n); s && pred(*s)) out.push_back(n);
  };
  auto d2 = [](std::string_view s) { return all_digits(s); };
  switch (directive) {
    case 'Y': add_if(4, d2); break;
    case 'y': add_if(2, d2); break;
    case 'm':  // 1[0-2]|0[1-9]|[1-9]
      add_if(2, [](std::string_view s) { return s[0] == '1' && s[1] >= '0' && s[1] <= '2'; });
      add_if(2, [](std::string_view s) { return s[0] == '0' && s[1] >= '1' && s[1] <= '9'; });
      add_if(1, [](std::string_view s) { return s[0] >= '1' && s[0] <= '9'; });
      break;
    // The blank-padded form " 5" has length 2 and keeps its blank in the capture; to_int skips it
    // later.
    case 'd':  // 3[01]|[12]\d|0[1-9]|[1-9]| [1-9]
      add_if(2, [](std::string_view s) { return s[0] == '3' && (s[1] == '0' || s[1] == '1'); });
      add_if(2, [](std::string_view s) { return (s[0] == '1' || s[0] == '2') && is_digit(s[1]); });
      add_if(2, [](std::string_view s) { return s[0] == '0' && s[1] >= '1' && s[1] <= '9'; });
      add_if(1, [](std::string_view s) { return s[0] >= '1' && s[0] <= '9'; });
      add_if(2, [](std::string_view s) { return s[0] == ' ' && s[1] >= '1' && s[1] <= '9'; });
      break;
    // "23" offers 2, then 1. "24" offers only 1, so the "4" is left for the next element.
    case 'H':  // 2[0-3]|[0-1]\d|\d
      add_if(2, [](std::string_view s) { return s[0] == '2' && s[1] >= '0' && s[1] <= '3'; });
      add_if(2, [](std::string_view s) { return (s[0] == '0' || s[0] == '1') && is_digit(s[1]); });
      add_if(1, d2);
      break;
    case 'I':  // 1[0-2]|0[1-9]|[1-9]| [1-9]
      add_if(2, [](std::string_view s) { return s[0] == '1' && s[1] >= '0' && s[1] <= '2'; });
      add_if(2, [](std::string_view s) { return s[0] == '0' && s[1] >= '1' && s[1] <= '9'; });
      add_if(1, [](std::string_view s) { return s[0] >= '1' && s[0] <= '9'; });
      add_if(2, [](std::string_view s) { return s[0] == ' ' && s[1] >= '1' && s[1] <= '9'; });
      break;
    case 'M':  // [0-5]\d|\d
      add_if(2, [](std::string_view s) { return s[0] >= '0' && s[0] <= '5' && is_digit(s[1]); });
      add_if(1, d2);
      break;
    // 60 and 61 are accepted as a form here, but strptime refuses them afterwards with the range
    // message for seconds.
    case 'S':  // 6[0-1]|[0-5]\d|\d
      add_if(2, [](std::string_view s) { return s[0] == '6' && (s[1] == '0' || s[1] == '1'); });
      add_if(2, [](std::string_view s) { return s[0] >= '0' && s[0] <= '5' && is_digit(s[1]); });
      add_if(1, d2);
      break;
    // "123" offers 3, 2, 1. The loop stops when n reaches 0, so the unsigned counter does not
    // wrap.
    case 'f':  // [0-9]{1,6}, greedy
      for (size_t n = 6; n >= 1; --n) add_if(n, d2);
      break;
    // "366" offers 3, 2, 1, while "367" offers only 2 and 1. Whether day 366 exists in the year is
    // not known yet at this point.
    case 'j':  // 36[0-6]|3[0-5]\d|[12]\d\d|0[1-9]\d|00[1-9]|[1-9]\d|0[1-9]|[1-9]
      add_if(3, [](std::string_view s) { return s[0] == '3' && s[1] == '6' && s[2] >= '0' && s[2] <= '6'; });
      add_if(3,
             [](std::string_view s) { return s[0] == '3' && s[1] >= '0' && s[1] <= '5' && is_digit(s[2]); });
      add_if(3, [](std::string_view s) {
        return (s[0] == '1' || s[0] == '2') && is_digit(s[1]) && is_digit(s[2]);
      });
      add_if(3,
             [](std::string_view s) { return s[0] == '0' && s[1] >= '1' && s[1] <= '9' && is_digit(s[2]); });
      add_if(3, [](std::string_view s) { return s[0] == '0' && s[1] == '0' && s[2] >= '1' && s[2] <= '9'; });
      add_if(2, [](std::string_view s) { return s[0] >= '1' && s[0] <= '9' && is_digit(s[1]); });
      add_if(2, [](std::string_view s) { return s[0] == '0' && s[1] >= '1' && s[1] <= '9'; });
      add_if(1, [](std::string_view s) { return s[0] >= '1' && s[0] <= '9'; });
      break;
    case 'w': add_if(1, [](std::string_view s) { return s[0] >= '0' && s[0] <= '6'; }); break;
  }
  return out;
}

// Calendar order matters: the position plus one is the month number. The first three letters serve
// as the abbreviated name.
constexpr std::array<std::string_view, 12> kMonths = {"january",   "february", "march",    "april",
                                                      "may",       "june",     "july",     "august",
                                                      "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 7> kDays = {"monday", "tuesday",  "wednesday", "thursday",
                                                   "friday", "saturday", "sunday"};

// The names a conversion accepts, longest first as the host orders its alternatives.
std::vector<std::string> names_of(char directive) {
  std::vector<std::string> names;
  if (directive == 'B' || directive == 'b')
    for (auto m : kMonths) names.emplace_back(directive == 'B' ? m : m.substr(0, 3));
  if (directive == 'A' || directive == 'a')
    for (auto d : kDays) names.emplace_back(directive == 'A' ? d : d.substr(0, 3));
  if (directive == 'p') names = {"am", "pm"};
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return names;
}

// %z: [+-]\d\d:?[0-5]\d(:?[0-5]\d(\.\d{1,6})?)?|Z, greedy on the optional parts.
std::vector<size_t> offset_candidates(std::string_view rest) {
  // Filled longest first: "+02:30:15.25" offers 12, 11, 9 and 6, the ends after each fraction
  // digit, after the seconds and after the minutes.
  std::vector<size_t> out;
  if (!rest.empty() && rest[0] == 'Z') {
    out.push_back(1);
    return out;
  }
  if (rest.size() < 3 || (rest[0] != '+' && rest[0] != '-') || !is_digit(rest[1]) || !is_digit(rest[2]))
    return out;
  size_t p = 3;
  if (p < rest.size() && rest[p] == ':') ++p;
  // Minutes are required, so "+02" alone offers nothing.
  if (p + 2 > rest.size() || rest[p] < '0' || rest[p] > '5' || !is_digit(rest[p + 1])) return out;
  p += 2;
  size_t minutes_end = p;
  // The seconds are probed with a separate position, so when they do not fit, as in "+02:30:xx",
  // the end after the minutes is still offered.
  size_t q = p;
  if (q < rest.size() && rest[q] == ':') ++q;
  if (q + 2 <= rest.size() && rest[q] >= '0' && rest[q] <= '5' && is_digit(rest[q + 1])) {
    q += 2;
    size_t seconds_end = q;
    if (q < rest.size() && rest[q] == '.') {
      size_t n = 0;
      while (n < 6 && q + 1 + n < rest.size() && is_digit(rest[q + 1 + n])) ++n;
      // A point without digits adds nothing here, and the match can then only end before the
      // point.
      for (size_t k = n; k >= 1; --k) out.push_back(q + 1 + k);
    }
    out.push_back(seconds_end);
  }
  out.push_back(minutes_end);
  return out;
}

// Collects the end of each white-space character in turn and returns them longest first. With no
// white space the list is empty, so a Space element needs at least one character.
std::vector<size_t> space_candidates(std::string_view rest) {
  std::vector<size_t> ends;
  size_t p = 0;
  while (p < rest.size()) {
    utf8::Decoded d = utf8::decode(rest, p);
    if (!d.valid || !unicode::is_space(d.code_point)) break;
    p += d.size;
    ends.push_back(p);
  }
  return {ends.rbegin(), ends.rend()};
}

struct DirectiveCapture {
  char directive;
  // A view into the text being matched, not a copy.
  std::string_view text;
};

// Finds the first way through the elements from `index` at `pos`, as the host's backtracking matcher
// finds it; the captures of that way, and where in the text it ended.
struct Matcher {
  const std::vector<Element>& elements;
  std::string_view text;
  std::vector<DirectiveCapture> captures;
  size_t end = 0;
  // Positions from which the rest of the pattern is known not to match. Whether it matches does not
  // depend on how the text before was read, so each (element, position) is tried once and the
  // search stays polynomial however many ways a pattern offers.
  std::unordered_set<size_t> failed;

  // On success the captures hold the path taken and `end` is set; on failure the captures are as
  // they were at the call.
  bool match(size_t index, size_t pos);
};

bool Matcher::match(size_t index, size_t pos) {
  // Reaching the end of the pattern is enough to win, even with text left over; strptime checks
  // for that itself.
  if (index == elements.size()) {
    end = pos;
    return true;
  }
  // Each element gets a row of text.size() + 1 positions, since pos may equal the text's length.
  // For a text of 10 bytes, element 2 at position 3 has key 2 * 11 + 3 = 25, which no other pair
  // shares.
  size_t key = index * (text.size() + 1) + pos;
  if (failed.count(key)) return false;
  const Element& element = elements[index];
  // No candidate is longer than the remaining text, so pos stays within it and substr does not
  // throw.
  std::string_view rest = text.substr(pos);
  std::vector<size_t> lengths;
  if (element.kind == Element::Literal) {
    if (ascii_iequal_at(text, pos, element.text)) lengths.push_back(element.text.size());
  } else if (element.kind == Element::Space) {
    lengths = space_candidates(rest);
  } else {
    char directive = element.text[0];
    if (directive == '%') {
      if (!rest.empty() && rest[0] == '%') lengths.push_back(1);
    } else if (directive == 'z') {
      lengths = offset_candidates(rest);
    } else if (directive == 'p' || directive == 'b' || directive == 'B' || directive == 'a' ||
               directive == 'A') {
      for (const std::string& name : names_of(directive))
        if (ascii_iequal_at(text, pos, name)) lengths.push_back(name.size());
    } else {
      lengths = numeric_candidates(directive, rest);
    }
  }
  // With "%d%m" on "11", the day first takes both digits and the month finds nothing. That capture
  // is dropped, the day is retried as "1", and the month gets the second "1".
  for (size_t length : lengths) {
    bool captured = element.kind == Element::Directive && element.text[0] != '%';
    if (captured) captures.push_back({element.text[0], rest.substr(0, length)});
    if (match(index + 1, pos + length)) return true;
    if (captured) captures.pop_back();
  }
  // Recorded only after every length has failed, as an earlier entry would hide ways not yet
  // tried.
  failed.insert(key);
  return false;
}

// Skips anything that is not a digit, so " 5" gives 5 and an empty text 0. Callers pass at most
// six digits, which an int holds.
int to_int(std::string_view digits) {
  int v = 0;
  for (char c : digits)
    if (is_digit(c)) v = v * 10 + (c - '0');
  return v;
}

// Zero-based month position, matched on the whole text: "Sep" for %b gives 8, and the caller adds
// one. Gives -1 when no name fits.
int calendar_name_index(std::string_view text, char directive) {
  std::vector<std::string> names;
  if (directive == 'B' || directive == 'b')
    for (auto m : kMonths) names.emplace_back(directive == 'B' ? m : m.substr(0, 3));
  for (size_t i = 0; i < names.size(); ++i)
    if (ascii_iequal_at(text, 0, names[i]) && text.size() == names[i].size()) return static_cast<int>(i);
  return -1;
}

// Expects a text that offset_candidates accepted. Colons and any fraction are left out before the
// digits are cut in pairs, so "-05:30" becomes "0530" and then -(5 * 3600 + 30 * 60) = -19800
// seconds.
std::chrono::seconds read_offset(std::string_view z) {
  if (z == "Z") return std::chrono::seconds(0);
  int sign = z[0] == '-' ? -1 : 1;
  std::string digits;
  size_t frac = z.find('.');
  for (char c : z.substr(1, frac == std::string_view::npos ? std::string_view::npos : frac - 1))
    if (is_digit(c)) digits += c;
  int hours = to_int(digits.substr(0, 2));
  int minutes = to_int(digits.substr(2, 2));
  int seconds = digits.size() >= 6 ? to_int(digits.substr(4, 2)) : 0;
  return std::chrono::seconds(sign * (hours * 3600 + minutes * 60 + seconds));
}

void check(int v, int lo, int hi, const char* what) {
  if (v < lo || v > hi)
    throw ValueError(std::string(what) + " must be in " + std::to_string(lo) + ".." + std::to_string(hi));
}

}  // namespace

DateTime strptime(std::string_view text, std::string_view format) {
  std::vector<Element> elements = compile(format);
  Matcher matcher{elements, text, {}, 0, {}};
  if (!matcher.match(0, 0))
    throw ValueError("time data " + repr_text(text) + " does not match format " + repr_text(format));
  size_t end = matcher.end;
  const std::vector<DirectiveCapture>& captures = matcher.captures;
  // "2024-01-011" by "%Y-%m-%d" ends up here: the day takes "01" and the pattern is finished with
  // "1" still unread.
  if (end != text.size()) throw ValueError("unconverted data remains: " + std::string(text.substr(end)));

  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
  // The day of the year and the 12-hour reading are held back, because the %Y or %p they depend on
  // may come later in the pattern.
  std::optional<int> julian;
  std::optional<int> hour12;
  bool pm = false;
  std::optional<std::chrono::seconds> offset;
  // Captures come in pattern order, so when two set the same field, such as %m and %b, the later
  // one stands.
  for (const DirectiveCapture& c : captures) {
    switch (c.directive) {
      case 'Y': year = to_int(c.text); break;
      case 'y': {
        int y = to_int(c.text);
        // "68" gives 2068 and "69" gives 1969.
        year = y <= 68 ? 2000 + y : 1900 + y;
        break;
      }
      case 'm': month = to_int(c.text); break;
      case 'b':
      case 'B': month = calendar_name_index(c.text, c.directive) + 1; break;
      case 'd': day = to_int(c.text); break;
      case 'H': hour = to_int(c.text); break;
      case 'I': hour12 = to_int(c.text); break;
      case 'p': pm = fold(c.text[0]) == 'p'; break;
      case 'M': minute = to_int(c.text); break;
      case 'S': second = to_int(c.text); break;
      case 'f': {
        std::string digits(c.text);
        // The digits are a decimal fraction, so zeros go on the right: "25" means 250000
        // microseconds.
        digits.resize(6, '0');
        microsecond = to_int(digits);
        break;
      }
      case 'j': julian = to_int(c.text); break;
      case 'z': offset = read_offset(c.text); break;
      default: break;  // weekday names and numbers are read, not used
    }
  }
  // The remainder turns 12 into 0 before the afternoon is added: 12 AM is 0, 12 PM is 12, 3 PM is
  // 15. This replaces an hour read by %H.
  if (hour12) {
    // Without %p a 12-hour reading counts as AM, as in the host.
    hour = *hour12 % 12 + (pm ? 12 : 0);
  }
  auto check_year = [](int y) {
    if (y < 1 || y > 9999) throw ValueError("year " + std::to_string(y) + " is out of range");
  };
  check_year(year);
  // The day of the year replaces any month and day read. Day 60 of 2024 is February 29, and day
  // 366 of 2023 runs on to 2024-01-01. The year is checked again because day 366 of 9999 would
  // land in year 10000.
  if (julian) {
    date::sys_days first = date::sys_days(date::year{year} / 1 / 1);
    date::year_month_day ymd{first + date::days(*julian - 1)};
    year = static_cast<int>(ymd.year());
    check_year(year);
    month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  }
  check(month, 1, 12, "month");
  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  // Depends on the year as well: "02-29" by "%m-%d" fails, since the default year 1900 is not a
  // leap year.
  if (!ymd.ok()) throw ValueError("day is out of range for month");
  // Hour and minute need no such check, as the forms the matcher accepts already keep them within
  // 0..23 and 0..59.
  check(second, 0, 59, "second");
  // The matcher accepts any two digits for the offset's hours, so "+24:00" gets this far and is
  // refused here, while "+23:59" passes.
  if (offset && (*offset <= -std::chrono::hours(24) || *offset >= std::chrono::hours(24)))
    throw ValueError(
        "offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24).");

  // The fields are kept as read; the offset is stored beside them and not applied to the
  // wall-clock time.
  date::local_time<Microseconds> local = date::local_days(ymd) + std::chrono::hours(hour) +
                                         std::chrono::minutes(minute) + std::chrono::seconds(second) +
                                         Microseconds(microsecond);
  return DateTime{local, offset};
}

}  // namespace ornil::rt
