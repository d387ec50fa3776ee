// strftime of datetime.hpp: each directive is written on its own, into a buffer sized for it, so
// the result grows only by what the directives give and is checked against its bound as it grows.
#include <locale.h>
#include <time.h>

#include <string>

#include <date/date.h>

#include "runtime/time/datetime.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {
namespace {

// Room for any directive's field in the C locale ("%c" is 24 bytes), before its width.
constexpr std::size_t kDirectiveRoom = 256;

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

std::tm to_tm(const DateTime& dt) {
  const auto day = date::floor<date::days>(dt.local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<Microseconds> tod{dt.local - day};
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(tod.hours().count());
  tm.tm_min = static_cast<int>(tod.minutes().count());
  tm.tm_sec = static_cast<int>(tod.seconds().count());
  tm.tm_wday = static_cast<int>(date::weekday{day}.c_encoding());
  tm.tm_yday = static_cast<int>((day - date::local_days{ymd.year() / date::January / 1}).count());
  // The offset directives are written here, not by the C library; it is told nothing of a zone.
  tm.tm_isdst = -1;
  tm.tm_gmtoff = 0;
  tm.tm_zone = "";
  return tm;
}

std::string two_digits(long long v) {
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// "+HHMM" ("+HH:MM" with `colons`), and the seconds when the offset has any.
std::string offset_text(std::chrono::seconds offset, bool colons) {
  long long total = offset.count();
  std::string out(1, total < 0 ? '-' : '+');
  if (total < 0) total = -total;
  const char* separator = colons ? ":" : "";
  out += two_digits(total / 3600) + separator + two_digits(total / 60 % 60);
  if (total % 60 != 0) out += separator + two_digits(total % 60);
  return out;
}

class Output {
 public:
  void append(std::string_view piece) {
    if (text_.size() + piece.size() > STRFTIME_MAX_BYTES) too_long();
    text_.append(piece);
  }
  [[noreturn]] static void too_long() {
    throw ValueError("strftime result longer than " + std::to_string(STRFTIME_MAX_BYTES) + " bytes");
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

std::string strftime(const DateTime& dt, std::string_view format) {
  const std::tm tm = to_tm(dt);
  Output out;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    out.append(format.substr(i, percent == std::string_view::npos ? std::string_view::npos : percent - i));
    if (percent == std::string_view::npos) break;

    // A directive: "%", flags, a width, an E or O modifier, the conversion.
    std::size_t end = percent + 1;
    while (end < format.size() && std::string_view("_-0^#").find(format[end]) != std::string_view::npos)
      ++end;
    std::size_t width = 0;
    while (end < format.size() && format[end] >= '0' && format[end] <= '9') {
      width = width * 10 + static_cast<std::size_t>(format[end] - '0');
      if (width > STRFTIME_MAX_BYTES) Output::too_long();
      ++end;
    }
    if (end < format.size() && (format[end] == 'E' || format[end] == 'O')) ++end;
    const bool colon_z = end + 1 < format.size() && format[end] == ':' && format[end + 1] == 'z';
    if (colon_z) ++end;
    if (end >= format.size()) {  // the format ends inside the directive: kept as written
      out.append(format.substr(percent));
      break;
    }
    const char conversion = format[end];
    const std::string_view directive = format.substr(percent, end + 1 - percent);
    i = end + 1;

    switch (conversion) {
      case '%': out.append("%"); continue;
      case 'f': {
        const auto day = date::floor<date::days>(dt.local);
        const long long us = date::hh_mm_ss<Microseconds>{dt.local - day}.subseconds().count();
        const std::string digits = std::to_string(1000000 + us).substr(1);
        out.append(digits);
        continue;
      }
      case 'z':
        if (dt.utc_offset) out.append(offset_text(*dt.utc_offset, colon_z));
        continue;
      case 'Z':
        if (dt.utc_offset && dt.utc_offset->count() != 0)
          out.append("UTC" + offset_text(*dt.utc_offset, true));
        else if (dt.utc_offset)
          out.append("UTC");
        continue;
      default: break;
    }
    // One directive alone: a result of 0 bytes can then only be an empty field, as the buffer holds
    // the widest one.
    std::string buffer(kDirectiveRoom + width, '\0');
    const std::string pattern(directive);
    const std::size_t written = strftime_l(buffer.data(), buffer.size(), pattern.c_str(), &tm, c_locale());
    out.append(std::string_view(buffer.data(), written));
  }
  return out.take();
}

}  // namespace ornil::rt
