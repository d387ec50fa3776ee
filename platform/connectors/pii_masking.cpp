#include "platform/connectors/pii_masking.hpp"

#include <algorithm>
#include <memory>

#include <boost/regex.hpp>

#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/traceback.hpp"

namespace tarvo_core {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;

namespace {

bool luhn_valid(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

struct Rule {
  boost::regex pattern;
  std::string placeholder;
  // Whether a match is the datum, given the text before it.
  bool (*accept)(const std::string& match, std::string_view before);
};

bool any_match(const std::string&, std::string_view) { return true; }

std::string digits_of(const std::string& text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  return digits;
}

int number_at(std::string_view digits, std::size_t at) {
  return (digits[at] - '0') * 10 + (digits[at + 1] - '0');
}

// Card networks' numbers begin with 2 to 6 (Mastercard's 2-series and 5, Amex's 3, Visa's 4,
// Discover's and UnionPay's 6): a run of digits that begins otherwise, such as a timestamp in
// microseconds, is none even when its Luhn check happens to pass.
bool card_number(const std::string& match, std::string_view) {
  const std::string digits = digits_of(match);
  return digits.size() >= 13 && digits.size() <= 19 && digits.front() >= '2' && digits.front() <= '6' &&
         luhn_valid(digits);
}

// Indonesia's 16-digit identity number (NIK, on the KTP card): a province code, regency and
// district codes, the holder's birth date (the day plus 40 for women), and a serial number. A
// run of 16 digits that does not have that shape is one only when it follows its label ("KTP",
// "NIK", "nomor induk"), so timestamps and ids stay as they are.
bool identity_number(const std::string& match, std::string_view before) {
  std::string recent(before.substr(before.size() > 24 ? before.size() - 24 : 0));
  std::transform(recent.begin(), recent.end(), recent.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (std::string_view label : {"ktp", "nik", "nomor induk"})
    if (recent.find(label) != std::string::npos) return true;
  const int province = number_at(match, 0);
  const bool known_province = (province >= 11 && province <= 19) || province == 21 ||
                              (province >= 31 && province <= 36) || (province >= 51 && province <= 53) ||
                              (province >= 61 && province <= 65) || (province >= 71 && province <= 76) ||
                              province == 81 || province == 82 || (province >= 91 && province <= 96);
  const int day = number_at(match, 6);
  const int month = number_at(match, 8);
  return known_province && number_at(match, 2) != 0 && number_at(match, 4) != 0 &&
         ((day >= 1 && day <= 31) || (day >= 41 && day <= 71)) && month >= 1 && month <= 12 &&
         match.substr(12) != "0000";
}

// An international number, or one of 10 to 15 digits (the longest a number may be); shorter runs
// are more often dates, times or counts than phone numbers.
bool phone_number(const std::string& match, std::string_view) {
  const std::size_t digits = digits_of(match).size();
  if (digits > 15) return false;
  return match.front() == '+' || digits >= 10;
}

// Secrets first, so a key that holds digits is not taken for a phone number; the tax and identity
// numbers and cards before phones for the same reason.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {boost::regex(R"((?i)\bbearer\s+[A-Za-z0-9._~+/=-]{8,})"), "[SECRET]", any_match},
      {boost::regex(R"(\b(?:sk|pk|rk)-[A-Za-z0-9_-]{16,})"), "[SECRET]", any_match},
      {boost::regex(R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)"), "[EMAIL]",
       any_match},
      // Indonesia's tax number (NPWP) in its punctuated form: 12.345.678.9-012.345.
      {boost::regex(R"((?<![\w.-])\d{2}\.\d{3}\.\d{3}\.\d-\d{3}\.\d{3}(?![\w-]|\.\d))"), "[TAX_ID]",
       any_match},
      {boost::regex(R"((?<![\w.+-])\d{16}(?![\w-]|\.\d))"), "[ID_NUMBER]", identity_number},
      {boost::regex(R"(\b\d(?:[ -]?\d){12,18}\b)"), "[CARD_NUMBER]", card_number},
      // Written with separators, or unbroken: "+" and 8 to 15 digits, or a national number of 10 to
      // 15 digits beginning with its trunk prefix 0.
      {boost::regex(
           R"((?<![\w.+-])(?:(?:\+\d{1,3}[ .-]?)?(?:\(\d{1,4}\)[ .-]?|\d{1,4}[ .-])(?:\d{2,4}[ .-]){0,2}\d{3,4}|\+\d{8,15}|0\d{9,14})(?![\w-]))"),
       "[PHONE]", phone_number},
  };
  return table;
}

std::string apply_rule(const Rule& rule, const std::string& text) {
  std::string out;
  auto begin = text.cbegin();
  for (boost::sregex_iterator it(text.begin(), text.end(), rule.pattern), end; it != end; ++it) {
    const auto& m = *it;
    out.append(begin, m[0].first);
    const std::string_view before(text.data(), static_cast<std::size_t>(m[0].first - text.cbegin()));
    out += rule.accept(m.str(), before) ? rule.placeholder : m.str();
    begin = m[0].second;
  }
  out.append(begin, text.cend());
  return out;
}

rt::Value mask_value(const rt::Value& v) {
  if (v.is_text()) return rt::Value(mask_pii(v.as_text()));
  if (v.is_list()) {
    rt::List out;
    for (const auto& item : v.as_list()) out.push_back(mask_value(item));
    return rt::Value(std::move(out));
  }
  if (v.is_map()) {
    rt::Map out;
    for (const auto& [key, item] : v.as_map()) out.set(key, mask_value(item));
    return rt::Value(std::move(out));
  }
  return v;
}

// One error of a masked record's chain: the original's type name, its text masked.
class MaskedError : public rt::Error {
 public:
  MaskedError(std::string type_name, std::string message, std::string text, std::exception_ptr cause)
      : Error(std::move(message), std::move(text), std::move(cause)), type_name_(std::move(type_name)) {}
  std::string_view type_name() const noexcept override { return type_name_; }

 private:
  std::string type_name_;
};

// A record's error cannot be edited in place, and every formatter reads its text (and its causes')
// from it: the record gets a copy of the chain with each text masked. An error with nothing to
// mask stays the object it was.
std::exception_ptr masked_error(const std::exception_ptr& error) {
  const std::vector<std::exception_ptr> chain = rt::exception_chain(error);
  std::vector<std::string> texts;
  bool changed = false;
  for (const std::exception_ptr& link : chain) {
    const std::string text = rt::error_text(link);
    texts.push_back(mask_pii(text));
    changed = changed || texts.back() != text;
  }
  if (!changed) return error;
  std::exception_ptr copy;  // built from the oldest cause up
  for (std::size_t i = chain.size(); i-- > 0;) {
    std::string message = texts[i];
    try {
      std::rethrow_exception(chain[i]);
    } catch (const rt::Error& e) {
      message = mask_pii(e.message());
    } catch (...) {
    }
    copy = std::make_exception_ptr(
        MaskedError(rt::error_type_name(chain[i]), std::move(message), std::move(texts[i]), copy));
  }
  return copy;
}

// Rewrites the record in place: the message merged and masked, text in extra fields and in the
// error masked. A template that does not fit its arguments is left for the handler to report,
// with its text and arguments masked.
class PiiMaskingFilter : public logging::Filter {
 public:
  bool filter(logging::LogRecord& record) override {
    try {
      record.msg = rt::Value(mask_pii(record.get_message()));
      record.args.clear();
    } catch (...) {
      (void)rt::current_ordinary_error();
      record.msg = mask_value(record.msg);
      for (rt::Value& arg : record.args) arg = mask_value(arg);
    }
    for (auto& [key, value] : record.extra) value = mask_value(value);
    if (record.exc_info) record.exc_info = masked_error(record.exc_info);
    return true;
  }
};

}  // namespace

std::string mask_pii(std::string_view text) {
  std::string out(text);
  for (const auto& rule : rules()) out = apply_rule(rule, out);
  return out;
}

std::string mask_secrets(std::string_view text) {
  std::string out(text);
  for (const auto& rule : rules())
    if (rule.placeholder == "[SECRET]") out = apply_rule(rule, out);
  return out;
}

void init_regex_pii_logging_handler(const std::optional<std::string>& logger_name,
                                    bool pii_regex_process_enabled) {
  if (!pii_regex_process_enabled) return;
  logging::Logger& logger = logging::get_logger(logger_name.value_or(""));
  for (const auto& f : logger.filters())
    if (dynamic_cast<PiiMaskingFilter*>(f.get())) return;
  logger.add_filter(std::make_shared<PiiMaskingFilter>());
}

}  // namespace tarvo_core
