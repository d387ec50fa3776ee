/*
 * Receives posted envelopes over HTTP, splits them into items and keeps the items for a test to
 * read. A request passes through envelope(): it is logged, delayed or refused if the test asked
 * for that, checked for project and key, and parsed as a whole before its first item is stored.
 * Server handlers and test threads share the items, the callback, the delay and the refusal
 * counter under mutex_. The lock is released before the handler suspends or runs the callback, and
 * each stored item wakes wait_for().
 */
#include "tests/fakes/fake_error_ingest.hpp"

#include <optional>

#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

rt::HttpResponse answer(int status, const rt::Value& body) {
  return rt::HttpResponse{status, "", {{"Content-Type", "application/json"}}, wire_json(body)};
}

// The "sentry_key" of an X-Sentry-Auth header ("Sentry sentry_version=7, sentry_key=K, ...").
std::string key_of_header(const std::string& header) {
  const std::size_t at = header.find("sentry_key=");
  if (at == std::string::npos) return {};
  // 11 is the length of "sentry_key=". From "Sentry sentry_key=public, a=b" the key starts at the
  // "p" and ends before the comma; a space ends it too, since find_first_of stops at either
  // character.
  const std::size_t start = at + 11;
  const std::size_t end = header.find_first_of(", ", start);
  return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Turns a parse error into null, so callers test the shape of the result and need no handler.
rt::Value json_or_null(std::string_view text) {
  try {
    return rt::parse_json(text);
  } catch (const rt::ValueError&) {
    return {};
  }
}

// The items of an envelope; none when it is not one.
std::optional<std::vector<IngestedItem>> parse_envelope(std::string_view body) {
  const std::size_t first = body.find('\n');
  // Without a line break `first` is npos and the whole body is the header, so a lone "{}" is an
  // envelope with no items.
  if (!json_or_null(body.substr(0, first)).is_map()) return std::nullopt;
  std::vector<IngestedItem> items;
  std::size_t at = first == std::string_view::npos ? body.size() : first + 1;
  while (at < body.size()) {
    const std::size_t line_end = body.find('\n', at);
    const std::string_view header_text =
        body.substr(at, line_end == std::string_view::npos ? std::string_view::npos : line_end - at);
    if (header_text.empty()) {  // a blank line between items
      at = line_end == std::string_view::npos ? body.size() : line_end + 1;
      continue;
    }
    IngestedItem item;
    item.header = json_or_null(header_text);
    if (!item.header.is_map() || !item.header.get("type").is_text()) return std::nullopt;
    item.type = item.header.get("type").as_text();
    // A header with no line after it refuses the whole envelope, dropping the items already
    // parsed.
    if (line_end == std::string_view::npos) return std::nullopt;
    at = line_end + 1;
    std::string_view payload;
    // A payload with a length may itself contain line breaks. With length 5 at offset 30 it takes
    // bytes 30 to 34; a line break at 35 is then skipped, and its absence is accepted.
    if (const rt::Value length = item.header.get("length"); length.is_int()) {
      const auto size = static_cast<std::size_t>(length.as_int());
      if (at + size > body.size()) return std::nullopt;
      payload = body.substr(at, size);
      at += size;
      if (at < body.size() && body[at] == '\n') ++at;
    } else {
      const std::size_t end = body.find('\n', at);
      payload = body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      at = end == std::string_view::npos ? body.size() : end + 1;
    }
    item.payload = json_or_null(payload);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

FakeErrorIngest::FakeErrorIngest(asio::any_io_executor executor, rt::HttpServerOptions options,
                                 std::string key, std::string project)
    : host_(options.host),
      key_(std::move(key)),
      project_(std::move(project)),
      server_(std::move(executor), options) {
  server_.route("POST", "/api/{project}/envelope/",
                [this](const rt::HttpServerRequest& r) { return envelope(r); });
}

std::string FakeErrorIngest::dsn() const {
  return "http://" + key_ + "@" + rt::host_port(host_, server_.port()) + "/" + project_;
}

std::vector<IngestedItem> FakeErrorIngest::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::vector<IngestedItem> FakeErrorIngest::items_of(std::string_view type) const {
  std::vector<IngestedItem> out;
  // items() returns a copy that lives as long as the loop, so moving from it leaves items_
  // untouched.
  for (IngestedItem& item : items())
    if (item.type == type) out.push_back(std::move(item));
  return out;
}

bool FakeErrorIngest::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so items that came earlier count towards `count`.
  return arrived_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
}

void FakeErrorIngest::on_item(std::function<void(const IngestedItem&)> callback) {
  std::lock_guard lock(mutex_);
  on_item_ = std::move(callback);
}

void FakeErrorIngest::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

// Replaces what is left of an earlier call instead of adding to it; a count of 0 cancels it.
void FakeErrorIngest::refuse_next(int status, std::size_t count) {
  std::lock_guard lock(mutex_);
  refusal_status_ = status;
  refusals_ = count;
}

asio::awaitable<rt::HttpResponse> FakeErrorIngest::envelope(const rt::HttpServerRequest& request) {
  log_.record(request);
  std::chrono::milliseconds delay{0};
  int refusal = 0;
  {
    // The refusal is used up here, before the delay, so of two overlapping requests with one
    // refusal set just one is refused.
    std::lock_guard lock(mutex_);
    delay = delay_;
    if (refusals_ > 0) {
      --refusals_;
      refusal = refusal_status_;
    }
  }
  if (delay.count() > 0) co_await pause_for(delay);
  if (refusal != 0) co_return answer(refusal, rt::make_map({{"detail", "refused by the test"}}));
  if (request.path_param("project") != project_)
    co_return answer(404, rt::make_map({{"detail", "project not found"}}));
  std::string key = key_of_header(request.headers.get("X-Sentry-Auth").value_or(""));
  // The query value counts only when the header gives no key; a wrong key in the header is not
  // replaced by it.
  if (key.empty()) key = request.query_param("sentry_key").value_or("");
  if (key != key_) co_return answer(401, rt::make_map({{"detail", "invalid api key"}}));
  std::optional<std::vector<IngestedItem>> items = parse_envelope(request.body);
  if (!items) co_return answer(400, rt::make_map({{"detail", "invalid envelope"}}));
  std::function<void(const IngestedItem&)> callback;
  {
    // Running a copy outside the lock lets the callback call items() or on_item() without
    // deadlock.
    std::lock_guard lock(mutex_);
    callback = on_item_;
  }
  std::string id;
  for (IngestedItem& item : *items) {
    if (id.empty() && item.payload.get("event_id").is_text()) id = item.payload.get("event_id").as_text();
    // Comes before the item is moved away and counted, so once wait_for() succeeds the callback
    // has finished for the items it counted.
    if (callback) callback(item);
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    arrived_.notify_all();
  }
  co_return answer(200, rt::make_map({{"id", id}}));
}

}  // namespace ornil::fakes
