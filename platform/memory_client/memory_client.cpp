/*
 * Turns memory operations into HTTP requests and their answers into parsed values. Each public
 * operation builds a route and, where needed, a JSON body, then awaits send(), which adds the key,
 * makes the request and sorts the outcome into a value or an exception. The object's key, base URL
 * and options are set in the constructor and only read afterwards. The routes start with a slash,
 * so they join directly onto the trimmed base URL.
 */
#include "platform/memory_client/memory_client.hpp"

#include <algorithm>

#include "runtime/http/client.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/json.hpp"

namespace ornil::mem0 {

namespace {

// The longest part of the service's words an error text quotes, so that neither an error page nor
// a long message floods a log line.
constexpr size_t kMaxMessage = 500;

// The service's own words for a failure: the "detail", "error" or "message" of a JSON body, else
// the body's text.
std::string service_message(const std::string& body) {
  // The first key with a non-null value wins. A structured value is dumped as JSON: {"detail":
  // [1]} gives the text of the list, even when "message" is there too. A body that fails to parse
  // falls through to its stripped text.
  try {
    rt::Value parsed = rt::parse_json(body, rt::JsonParseOptions::wire());
    for (const char* key : {"detail", "error", "message"}) {
      rt::Value text = parsed.get(key);
      if (text.is_text()) return text.as_text();
      if (!text.is_null()) return rt::dump_json(text, rt::JsonDumpOptions::wire());
    }
  } catch (const rt::ValueError&) {
  }
  return std::string(rt::unicode::strip(body));
}

}  // namespace

APIError::APIError(int status, std::string message)
    : rt::Error("Memory service error " + std::to_string(status) + ": " + message), status_(status) {}

MemoryClient::MemoryClient(std::string api_key, std::optional<std::string> base_url,
                           MemoryClientOptions options)
    : api_key_(std::move(api_key)), base_url_(base_url.value_or(DEFAULT_BASE_URL)), options_(options) {
  // without_key() relies on this check: an empty key would match at every position of a text.
  if (rt::unicode::strip(api_key_).empty())
    throw rt::ValueError("An API key is required for the memory service");
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  // Parsed for validation alone; the result is dropped and the trimmed text is what send() uses.
  try {
    rt::parse_http_url(base_url_);
  } catch (const rt::ValueError&) {
    throw rt::ValueError("Invalid memory service URL: '" + rt::url_for_logs(base_url_) + "'");
  }
}

std::string MemoryClient::without_key(std::string text) const {
  // The search resumes after the three stars just written, so a key that itself consists of stars
  // cannot match its own replacement for ever.
  for (auto at = text.find(api_key_); at != std::string::npos; at = text.find(api_key_, at + 3))
    text.replace(at, api_key_.size(), "***");
  return text;
}

// The arguments are taken by value because the coroutine outlives the call expression and needs
// them across its suspension.
rt::Awaitable<rt::Value> MemoryClient::send(std::string method, std::string target,
                                            std::optional<rt::Value> body) {
  rt::HttpClientOptions http_options;
  http_options.timeout = options_.timeout;
  // Connecting may not outlast the whole request: with a time-out of 2 seconds, the connect limit
  // is 2 seconds or less.
  http_options.connect_timeout = std::min(http_options.connect_timeout, options_.timeout);
  rt::HttpClient client(http_options);
  rt::Headers headers{{"Authorization", "Token " + api_key_}, {"Accept", "application/json"}};
  std::string payload;
  if (body) {
    headers.set("Content-Type", "application/json");
    payload = rt::dump_json(*body, rt::JsonDumpOptions::wire());
  }
  rt::HttpRequest request(std::move(method), base_url_ + target, std::move(headers), std::move(payload));
  rt::HttpResponse response = co_await client.request(std::move(request));
  if (response.status < 200 || response.status >= 300)
    // The key is taken out before the cut, which could otherwise leave a part of it.
    throw APIError(response.status,
                   rt::utf8::excerpt(without_key(service_message(response.body)), kMaxMessage));
  // A successful answer without content becomes a null value, since parsing a blank text would
  // fail.
  if (rt::unicode::strip(response.body).empty()) co_return rt::Value();
  try {
    co_return rt::parse_json(response.body, rt::JsonParseOptions::wire());
  } catch (const rt::ValueError& e) {
    // The parser's message is masked as well, in case it quotes a piece of the body.
    throw rt::ValueError("Memory service sent a body that is not JSON: " + without_key(e.what()));
  }
}

rt::Awaitable<rt::Value> MemoryClient::add(rt::Value messages, std::string user_id) {
  rt::Value body = rt::make_map({{"messages", std::move(messages)}, {"user_id", std::move(user_id)}});
  co_return co_await send("POST", "/v1/memories/", std::move(body));
}

rt::Awaitable<rt::Value> MemoryClient::search(std::string query, std::int64_t top_k, std::string version,
                                              rt::Value filters) {
  rt::Value body = rt::make_map({{"query", std::move(query)},
                                 {"filters", std::move(filters)},
                                 {"top_k", top_k},
                                 {"version", std::move(version)}});
  co_return co_await send("POST", "/v2/memories/search/", std::move(body));
}

rt::Awaitable<rt::Value> MemoryClient::get_all(rt::Value filters, std::string version,
                                               std::optional<std::int64_t> page_size,
                                               std::optional<std::int64_t> page) {
  // An awaitable starts when it is awaited, so this error reaches the caller at co_await, before
  // anything is sent.
  if (version != "v2")
    throw rt::ValueError("The memory listing speaks version 'v2' only, got '" + version + "'");
  std::string target = "/v2/memories/";
  char separator = '?';
  // The separator turns to '&' once page is written: page 2 with page_size 50 gives
  // "?page=2&page_size=50", page_size alone "?page_size=50".
  if (page) {
    target += separator + std::string("page=") + std::to_string(*page);
    separator = '&';
  }
  if (page_size) target += separator + std::string("page_size=") + std::to_string(*page_size);
  rt::Value body = rt::make_map({{"filters", std::move(filters)}});
  co_return co_await send("POST", std::move(target), std::move(body));
}

rt::Awaitable<rt::Value> MemoryClient::get(std::string memory_id) {
  std::string target = "/v1/memories/" + rt::path_segment(memory_id, "memory id") + "/";
  // Without a body, send() leaves out Content-Type and the payload stays empty.
  co_return co_await send("GET", std::move(target), std::nullopt);
}

rt::Awaitable<rt::Value> MemoryClient::delete_memory(std::string memory_id) {
  std::string target = "/v1/memories/" + rt::path_segment(memory_id, "memory id") + "/";
  co_return co_await send("DELETE", std::move(target), std::nullopt);
}

}  // namespace ornil::mem0
