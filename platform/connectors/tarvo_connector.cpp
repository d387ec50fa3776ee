/*
 * Calls the connector platform's HTTP API and returns its JSON answers. execute,
 * get_available_modules and list_endpoints each build a target path and go through send, which
 * makes one blocking exchange with the key as a bearer token and turns a status outside 200 to 299
 * into an APIError. Only execute repeats a failed send; the two listing calls try once and require
 * a list under "data". Text from the platform has the key replaced before it enters an error.
 */
#include "platform/connectors/tarvo_connector.hpp"

#include <algorithm>
#include <exception>

#include "runtime/async/run.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/json.hpp"

namespace tarvo_connectors {

namespace rt = ornil::rt;

namespace {

// The longest part of the platform's words an error text quotes, so that neither an error page
// nor a long message floods a log line.
constexpr size_t kMaxMessage = 500;

// The platform's own words for a failure: the "error" of a JSON body, else the body's text.
std::string platform_message(const std::string& body) {
  try {
    rt::Value parsed = rt::parse_json(body, rt::JsonParseOptions::wire());
    rt::Value text = parsed.get("error");
    // A text error is quoted as it is, and any other non-null value as JSON: {"error": "no such
    // app"} gives no such app, while {"error": {"code": 7}} gives the inner object. A missing or
    // null error, or a body that does not parse, falls through to the stripped body.
    if (text.is_text()) return text.as_text();
    if (!text.is_null()) return rt::dump_json(text, rt::JsonDumpOptions::wire());
  } catch (const rt::Error&) {
  }
  return std::string(rt::unicode::strip(body));
}

// App and endpoint names stay one path segment each, whatever they hold.
std::string path_segment(const std::string& name) { return rt::path_segment(name, "app or endpoint name"); }

// Worth another attempt: the platform failed, or could not be reached in time.
bool transient(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const APIError& e) {
    // A 503 is worth repeating; a 404 would fail the same way again, so it ends the attempts.
    return e.status() >= 500;
  } catch (const rt::ConnectionError&) {
    return true;
  } catch (const rt::TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

APIError::APIError(int status, std::string message)
    : rt::Error("Connector platform error " + std::to_string(status) + ": " + message), status_(status) {}

TarvoConnector::TarvoConnector(std::string api_base_url, std::string api_key, TarvoConnectorOptions options)
    : api_base_url_(std::move(api_base_url)), api_key_(std::move(api_key)), options_(options) {
  // without_key relies on this check as well: an empty key matches at every position, and its loop
  // would insert asterisks without end.
  if (api_key_.empty()) throw rt::ValueError("An API key is required for the connector platform");
  while (!api_base_url_.empty() && api_base_url_.back() == '/') api_base_url_.pop_back();
  try {
    // Parsed only to validate, with the result discarded, so a malformed address fails at
    // construction and not on the first call.
    rt::parse_http_url(api_base_url_);
  } catch (const rt::ValueError&) {
    throw rt::ValueError("Invalid connector platform URL: '" + rt::url_for_logs(api_base_url_) + "'");
  }
}

std::string TarvoConnector::base_url_for_logs() const { return rt::url_for_logs(api_base_url_); }

std::string TarvoConnector::without_key(std::string text) const {
  // The search resumes after the three asterisks just written, so replaced text is not scanned
  // again. With key abc, xabcabc becomes x***abc, the search goes on from index 4, and the result
  // is x******.
  for (auto at = text.find(api_key_); at != std::string::npos; at = text.find(api_key_, at + 3))
    text.replace(at, api_key_.size(), "***");
  return text;
}

rt::Value TarvoConnector::send(const std::string& method, const std::string& target, const rt::Value* body,
                               std::string* raw) {
  rt::HttpClientOptions http_options;
  http_options.timeout = options_.timeout;
  // Connecting may not take longer than the whole request is allowed, so a short overall timeout
  // lowers this one too.
  http_options.connect_timeout = std::min(http_options.connect_timeout, options_.timeout);
  rt::Headers headers{{"Authorization", "Bearer " + api_key_}, {"Accept", "application/json"}};
  std::string payload;
  if (body) {
    headers.set("Content-Type", "application/json");
    payload = rt::dump_json(*body, rt::JsonDumpOptions::wire());
  }
  rt::HttpRequest request(method, api_base_url_ + target, std::move(headers), std::move(payload));
  // Options and request are taken by value so that they live in the coroutine's frame, as the
  // client does, for as long as the exchange is suspended.
  auto exchange = [](rt::HttpClientOptions options,
                     rt::HttpRequest request) -> rt::Awaitable<rt::HttpResponse> {
    rt::HttpClient client(options);
    co_return co_await client.request(std::move(request));
  };
  // I/O errors name only the address they were reaching; the key is in no part of it.
  rt::HttpResponse response = rt::run_on_own_loop(exchange(http_options, std::move(request)));
  if (response.status < 200 || response.status >= 300)
    // The key is taken out before the cut, which could otherwise leave a part of it.
    throw APIError(response.status,
                   rt::utf8::excerpt(without_key(platform_message(response.body)), kMaxMessage));
  try {
    rt::Value parsed = rt::parse_json(response.body, rt::JsonParseOptions::wire());
    // The body is moved out only after parsing has succeeded, so the caller's raw text is
    // untouched when this throws.
    if (raw) *raw = std::move(response.body);
    return parsed;
  } catch (const rt::ValueError& e) {
    throw rt::ValueError("Connector platform sent a body that is not JSON: " + without_key(e.what()));
  }
}

std::pair<rt::Value, std::string> TarvoConnector::execute(const std::string& action,
                                                          const std::string& endpoint, int max_attempts,
                                                          const rt::Value& input_) {
  const std::string target = "/apps/" + path_segment(action) + "/endpoints/" + path_segment(endpoint);
  std::exception_ptr last_error;
  // A limit of zero or less still makes one attempt, so last_error is set whenever the loop ends
  // without returning. With a limit of 3, answers of 503, 503 and 200 return the third; a 404
  // first stops after one. Attempts follow each other without a pause.
  for (int attempt = 1; attempt <= std::max(max_attempts, 1); ++attempt) {
    try {
      std::string raw;
      rt::Value response = send("POST", target, &input_, &raw);
      return {std::move(response), std::move(raw)};
    } catch (...) {
      last_error = rt::current_ordinary_error();
      if (!transient(last_error)) break;
    }
  }
  std::rethrow_exception(last_error);
}

std::vector<std::string> TarvoConnector::get_available_modules() {
  rt::Value answer = send("GET", "/modules", nullptr, nullptr);
  rt::Value names = answer.get("data");
  if (!names.is_list()) throw rt::ValueError("Connector platform listed its apps in an unexpected form");
  std::vector<std::string> out;
  for (const rt::Value& name : names.as_list()) {
    // One entry that is not text rejects the whole answer, so callers do not get a partial list.
    // An empty list is valid and gives an empty vector.
    if (!name.is_text()) throw rt::ValueError("Connector platform listed an app name that is not text");
    out.push_back(name.as_text());
  }
  return out;
}

rt::List TarvoConnector::list_endpoints(const std::string& app) {
  rt::Value answer = send("GET", "/apps/" + path_segment(app) + "/endpoints", nullptr, nullptr);
  rt::Value endpoints = answer.get("data");
  if (!endpoints.is_list())
    throw rt::ValueError("Connector platform listed the endpoints of '" + app + "' in an unexpected form");
  // Only the outer list is checked; the entries are handed on as the platform sent them, so
  // callers must check their shape.
  return endpoints.as_list();
}

}  // namespace tarvo_connectors
