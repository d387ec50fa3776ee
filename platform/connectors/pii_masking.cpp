#include "platform/connectors/pii_masking.hpp"

#include <algorithm>
#include <memory>

#include <boost/regex.hpp>

#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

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
  bool (*accept)(const std::string& match);
};

bool any_match(const std::string&) { return true; }

bool card_number(const std::string& match) {
  std::string digits;
  std::copy_if(match.begin(), match.end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  return digits.size() >= 13 && digits.size() <= 19 && luhn_valid(digits);
}

// An international number, or one of 10 to 15 digits (the longest a number may be); shorter runs
// are more often dates, times or counts than phone numbers.
bool phone_number(const std::string& match) {
  size_t digits = std::count_if(match.begin(), match.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits > 15) return false;
  return match.front() == '+' || digits >= 10;
}

// Secrets first, so a key that holds digits is not taken for a phone number; cards before phones
// for the same reason.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {boost::regex(R"((?i)\bbearer\s+[A-Za-z0-9._~+/=-]{8,})"), "[SECRET]", any_match},
      {boost::regex(R"(\b(?:sk|pk|rk)-[A-Za-z0-9_-]{16,})"), "[SECRET]", any_match},
      {boost::regex(R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)"), "[EMAIL]",
       any_match},
      {boost::regex(R"(\b\d(?:[ -]?\d){12,18}\b)"), "[CARD_NUMBER]", card_number},
      {boost::regex(
           R"((?<![\w+-])(?:\+\d{1,3}[ .-]?)?(?:\(\d{1,4}\)[ .-]?|\d{1,4}[ .-])(?:\d{2,4}[ .-]){0,2}\d{3,4}(?![\w-]))"),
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
    out += rule.accept(m.str()) ? rule.placeholder : m.str();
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

// Rewrites the record in place: the message merged and masked, text in extra fields masked. A
// template that does not fit its arguments is left for the formatter to report.
class PiiMaskingFilter : public logging::Filter {
 public:
  bool filter(logging::LogRecord& record) override {
    try {
      record.msg = rt::Value(mask_pii(record.get_message()));
      record.args.clear();
    } catch (...) {
      (void)rt::current_ordinary_error();
    }
    for (auto& [key, value] : record.extra) value = mask_value(value);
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
