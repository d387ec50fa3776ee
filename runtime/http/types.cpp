/*
 * Implements the header list, the media type test and the error for a reply that is not a success.
 * Header lookups scan the fields in order and compare names through iequals, so duplicates and
 * order survive until set or remove touches that name. raise_for_status passes status, reason,
 * body and, for a 3xx, the redirect detail to HttpStatusError, which builds its message from them.
 */
#include "runtime/http/types.hpp"

#include <algorithm>

#include <boost/beast/http/status.hpp>

#include "runtime/http/url.hpp"
#include "runtime/text/utf8.hpp"

namespace ornil::rt {

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Folds ASCII letters only and ignores the locale: 'A' (65) becomes 'a' (97), and bytes outside
  // A to Z must match exactly.
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool has_media_type(const Headers& headers, std::string_view media_type) {
  const std::optional<std::string> type = headers.get("Content-Type");
  if (!type) return false;
  std::string_view named(*type);
  // Without a ';' find gives npos and the whole value is kept. "Text/HTML ; charset=utf-8" becomes
  // "Text/HTML " here, and the trimming below drops the space.
  named = named.substr(0, named.find(';'));
  while (!named.empty() && (named.front() == ' ' || named.front() == '\t')) named.remove_prefix(1);
  while (!named.empty() && (named.back() == ' ' || named.back() == '\t')) named.remove_suffix(1);
  return iequals(named, media_type);
}

Headers::Headers(std::initializer_list<Field> fields) : fields_(fields) {}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : fields_) {
    if (iequals(key, name)) out.push_back(value);
  }
  return out;
}

bool Headers::contains(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
}

void Headers::set(std::string_view name, std::string_view value) {
  auto first =
      std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(name, value);
    return;
  }
  first->second = value;
  // Starts after the kept field, so that one is not removed. Setting "a" to 9 in a=1, b=2, A=3
  // leaves a=9, b=2.
  auto tail =
      std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
  fields_.erase(tail, fields_.end());
}

void Headers::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

void HttpResponse::raise_for_status(const std::string& url) const {
  if (status >= 200 && status < 300) return;
  throw HttpStatusError(status, reason.empty() ? std::string(reason_phrase(status)) : reason, body, url,
                        status / 100 == 3 ? redirect_detail(headers) : std::string());
}

std::string redirect_detail(const Headers& headers) {
  const std::optional<std::string> location = headers.get("Location");
  if (!location) return "it names no Location";
  // Masking comes before the excerpt, so the cut is made on text already prepared for logs.
  return "it points to '" + utf8::excerpt(url_for_logs(*location)) + "'";
}

namespace {

std::string status_message(int status, const std::string& reason, const std::string& url) {
  const char* kind = status < 400   ? "Redirect response '"
                     : status < 500 ? "Client error '"
                                    : "Server error '";
  std::string out = kind + std::to_string(status);
  if (!reason.empty()) out += " " + reason;
  out += "'";
  if (!url.empty()) out += " for url '" + url_for_logs(url) + "'";
  return out;
}

}  // namespace

// The base is initialised before the members, so the message is built while url is still intact;
// the moves come after. url_ keeps the address as given, and only the message shows it masked.
HttpStatusError::HttpStatusError(int status, std::string reason, std::string body, std::string url,
                                 std::string_view detail)
    : Error(status_message(status, utf8::excerpt(reason), url) +
            (detail.empty() ? "" : ": " + utf8::replace_invalid(detail))),
      status_(status),
      reason_(utf8::replace_invalid(reason)),
      body_(std::move(body)),
      url_(std::move(url)),
      detail_(utf8::replace_invalid(detail)) {}

std::string_view reason_phrase(int status) noexcept {
  auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // Beast's placeholder for a code it does not know becomes an empty string, which status_message
  // then leaves out.
  if (text == "<unknown-status>") return "";
  return {text.data(), text.size()};
}

}  // namespace ornil::rt
