/*
 * Turns errors and traced requests into JSON envelopes and queues them for sending. One
 * ReportingClient is active at a time: replace_active_client swaps it and active_client hands out
 * a shared pointer to it. request_entry reduces a request to what the settings allow; a
 * RequestScope holds such an entry, with a Transaction that collects spans when the request is
 * traced. send_event and send_transaction start from common, add their own fields and pass the
 * payload to send, which writes the envelope and gives it to the transport.
 */
#include "platform/connectors/detail/reporting.hpp"

#include <unistd.h>

#include <algorithm>
#include <random>

#include <boost/url/pct_string_view.hpp>

#include "platform/connectors/pii_masking.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/traceback.hpp"

namespace tarvo_core::detail {

namespace rt = ornil::rt;

namespace {

constexpr std::size_t MAX_BODY = 10 * 1024;  // of a request body in a report
constexpr std::size_t MAX_CHAIN = 16;        // errors of one event: the error and its causes
constexpr const char* FILTERED = "[Filtered]";

// Guards the pointer below, not the client it points to; callers work on their own copy of the
// pointer without this lock. The pointer is null while no client is active.
std::mutex client_mutex;
std::shared_ptr<ReportingClient> client;

std::string lower(std::string text) {
  // Only A to Z change, so the result does not depend on the locale and the bytes of UTF-8
  // sequences stay as they are.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

rt::logging::Logger& logger() {
  static rt::logging::Logger& log = rt::logging::get_logger("tarvo_core.telemetry");
  return log;
}

// Headers and query parameters that carry credentials keep their names only, whatever
// send_default_pii says.
bool is_credential_name(const std::string& name) {
  const std::string key = lower(name);
  // A word counts anywhere in the name, so "Authorization" and "X-CSRF-Token" match, and so does
  // "author". New words must be in lower case, since they are compared with the lowered name.
  for (std::string_view word : {"auth", "cookie", "token", "secret", "password", "passwd", "api-key",
                                "apikey", "api_key", "session", "x-sentry"})
    if (key.find(word) != std::string::npos) return true;
  return false;
}

// A query as the client wrote it, in its order, with the value of each credential parameter
// "[Filtered]". Names are compared decoded ("API%5FKEY" is "api_key"); a name whose escapes are
// malformed is compared as written.
std::string filtered_query(std::string_view query) {
  std::string out;
  // The last item has amp equal to the query's size, which puts pos one past it and ends the loop.
  // For "a=1&token=x", 11 bytes long, amp is 3 and then 11, and the result is
  // "a=1&token=[Filtered]".
  for (std::size_t pos = 0; pos <= query.size();) {
    const std::size_t amp = std::min(query.find('&', pos), query.size());
    const std::string_view item = query.substr(pos, amp - pos);
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    auto decoded = boost::urls::make_pct_string_view(name);
    // An item without "=" has no value to hide and is copied whole. The name goes out as written;
    // its decoded form serves only for the comparison.
    if (eq != std::string_view::npos && is_credential_name(decoded ? decoded->decode() : std::string(name)))
      out.append(name).append("=").append(FILTERED);
    else
      out.append(item);
    if (amp < query.size()) out += '&';
    pos = amp + 1;
  }
  return out;
}

// A URL from the request (the Referer) with its query filtered the same way.
std::string filtered_url(std::string_view url) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  // Without a "#" this is the URL's size, so the last substr below gives an empty string instead
  // of throwing.
  const std::size_t fragment = std::min(url.find('#', question), url.size());
  return std::string(url.substr(0, question + 1)) +
         filtered_query(url.substr(question + 1, fragment - question - 1)) +
         std::string(url.substr(fragment));
}

// The client's bytes as report text: JSON holds only UTF-8.
std::string text_of(std::string_view bytes) { return rt::utf8::replace_invalid(bytes); }

std::string host_name() {
  char name[256] = {};
  // The last byte is kept out of the call's reach and stays zero, so the name is terminated even
  // if it was cut.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The span status the service expects for an HTTP status.
std::string status_for(int status) {
  // Has to come before the test for under 400, which would report a cancelled request as ok.
  if (status == 0) return "cancelled";
  if (status < 400) return "ok";
  switch (status) {
    case 400: return "invalid_argument";
    case 401: return "unauthenticated";
    case 403: return "permission_denied";
    case 404: return "not_found";
    case 409: return "already_exists";
    case 413: return "failed_precondition";
    case 429: return "resource_exhausted";
    case 501: return "unimplemented";
    case 503: return "unavailable";
    case 504: return "deadline_exceeded";
    // Codes not listed fall back by class: 418 gives invalid_argument, 502 gives internal_error.
    default: return status < 500 ? "invalid_argument" : "internal_error";
  }
}

// The error and its causes, the first cause first, as the service lists chained exceptions. An
// error's text may quote a client's bytes.
rt::List exception_values(const std::exception_ptr& error, bool handled) {
  std::vector<std::exception_ptr> chain = rt::exception_chain(error);
  // The cut is made before the order is reversed, so the reported error and its nearest causes
  // stay and the most distant causes are dropped.
  if (chain.size() > MAX_CHAIN) chain.resize(MAX_CHAIN);
  rt::List values;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    rt::Map value{{"type", text_of(rt::error_type_name(*it))}, {"value", text_of(rt::error_text(*it))}};
    // The last step of the reverse walk is the reported error itself, and it alone carries the
    // mechanism. For A caused by B the list is B, A, with the mechanism on A.
    if (std::next(it) == chain.rend())
      value.set("mechanism",
                rt::make_map({{"type", handled ? "generic" : "http_server"}, {"handled", handled}}));
    values.push_back(rt::Value(std::move(value)));
  }
  return values;
}

rt::Value trace_context(const Transaction& transaction) {
  return rt::make_map({{"trace_id", transaction.trace_id()}, {"span_id", transaction.span_id()}});
}

}  // namespace

std::string new_id32() { return rt::Uuid::random4().hex(); }
std::string new_id16() { return rt::Uuid::random4().hex().substr(0, 16); }

Transaction::Transaction(std::string name)
    : name_(std::move(name)), trace_id_(new_id32()), span_id_(new_id16()), start_(rt::clock::time()) {}

void Transaction::add_span(SpanRecord span) {
  std::lock_guard lock(mutex_);
  spans_.push_back(std::move(span));
}

std::vector<SpanRecord> Transaction::spans() const {
  std::lock_guard lock(mutex_);
  // A copy made under the lock, so the caller can walk it while other threads add spans. Spans
  // added later are not in it.
  return spans_;
}

rt::ContextVar<std::shared_ptr<RequestScope>>& current_request_scope() {
  // Built on the first call and shared by all callers; the null default means that no request is
  // being served.
  static rt::ContextVar<std::shared_ptr<RequestScope>> variable("tarvo_core.request_scope", nullptr);
  return variable;
}

ReportingClient::ReportingClient(const TelemetryConfig& config, Dsn dsn)
    : environment_(config.sentry_config.environment),
      release_(config.sentry_config.release),
      send_default_pii_(config.sentry_config.send_default_pii),
      tracing_(config.sentry_config.open_telemetry_config.has_value()),
      sampler_(config.sentry_config.traces_sampler),
      transport_(std::move(dsn)) {}

ReportingClient::~ReportingClient() = default;

bool ReportingClient::sample() const {
  // Without a sampler each transaction is kept. Rates at or beyond the ends are settled without a
  // draw; at 0.25 a draw from 0 up to 1 is kept when it falls below 0.25, about one time in four.
  const double rate = sampler_ ? sampler_(rt::List{}) : 1.0;
  if (rate >= 1.0) return true;
  if (rate <= 0.0) return false;
  // One generator for each thread, so concurrent requests draw without a lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator) < rate;
}

rt::Map ReportingClient::request_entry(const rt::HttpServerRequest& request) const {
  const std::string host = request.headers.get("Host").value_or("localhost");
  rt::Map entry{{"method", text_of(request.method)}, {"url", text_of("http://" + host + request.path)}};
  if (!send_default_pii_) return entry;
  if (!request.query.empty()) entry.set("query_string", text_of(filtered_query(request.query)));
  rt::Map headers;
  for (const auto& [name, value] : request.headers) {
    // The credential test comes first, so a matching header never shows its value. The Referer is
    // a URL with a query of its own, which needs the same filtering as the request's.
    std::string shown = is_credential_name(name)   ? std::string(FILTERED)
                        : lower(name) == "referer" ? filtered_url(value)
                                                   : value;
    headers.set(text_of(name), text_of(shown));
  }
  entry.set("headers", rt::Value(std::move(headers)));
  // A body that is not valid UTF-8 is left out whole rather than repaired, unlike the other texts.
  if (!request.body.empty() && rt::utf8::is_valid(request.body)) {
    // Masking comes before the cut: a secret lying across the limit would otherwise be split, and
    // its first half might no longer be recognised.
    std::string body = mask_secrets(request.body);
    if (body.size() > MAX_BODY) body = std::string(rt::utf8::truncate(body, MAX_BODY)) + "...";
    entry.set("data", body);
  }
  if (!request.remote_address.empty()) {
    // The last colon separates the port, so "host:51234" gives "host", and an IPv6 address
    // followed by a port keeps its own colons. With no colon the whole text is kept.
    const std::size_t colon = request.remote_address.rfind(':');
    entry.set("env", rt::make_map({{"REMOTE_ADDR", request.remote_address.substr(0, colon)}}));
  }
  return entry;
}

rt::Map ReportingClient::common(const std::string& event_id) const {
  // For a transaction this timestamp is also its end, since send_transaction adds only the start.
  rt::Map payload{{"event_id", event_id}, {"timestamp", rt::clock::time()},
                  {"platform", "native"}, {"environment", environment_},
                  {"release", release_},  {"server_name", host_name()}};
  payload.set("sdk", rt::make_map({{"name", "ornil.agents"}, {"version", "0.1.0"}}));
  return payload;
}

std::string ReportingClient::send_event(const std::exception_ptr& error, const RequestScope* scope,
                                        bool handled) {
  const std::string event_id = new_id32();
  rt::Map payload = common(event_id);
  payload.set("level", "error");
  payload.set("exception", rt::make_map({{"values", rt::Value(exception_values(error, handled))}}));
  if (scope) {
    payload.set("request", rt::Value(scope->request));
    // The error carries the trace and span ids of the request's transaction, which ties the two
    // reports together.
    if (scope->transaction) {
      payload.set("transaction", scope->transaction->name());
      payload.set("contexts", rt::make_map({{"trace", trace_context(*scope->transaction)}}));
    }
  }
  send(event_id, "event", rt::Value(std::move(payload)));
  // The id is returned even if send could not write the report.
  return event_id;
}

void ReportingClient::send_transaction(const RequestScope& scope, int status) {
  // The scope must hold a transaction; unlike send_event, this does not test for one.
  const Transaction& transaction = *scope.transaction;
  const std::string event_id = new_id32();
  rt::Map payload = common(event_id);
  payload.set("type", "transaction");
  payload.set("transaction", transaction.name());
  payload.set("transaction_info", rt::make_map({{"source", "route"}}));
  payload.set("start_timestamp", transaction.start());
  rt::Map trace{{"trace_id", transaction.trace_id()},
                {"span_id", transaction.span_id()},
                {"op", "http.server"},
                {"status", status_for(status)}};
  if (status != 0) trace.set("data", rt::make_map({{"http.response.status_code", status}}));
  payload.set("contexts", rt::make_map({{"trace", rt::Value(std::move(trace))}}));
  rt::List spans;
  // Each span has the transaction as its parent, so the trace is flat even where one instrumented
  // operation ran inside another.
  for (const SpanRecord& span : transaction.spans())
    spans.push_back(rt::make_map({{"trace_id", transaction.trace_id()},
                                  {"span_id", span.span_id},
                                  {"parent_span_id", transaction.span_id()},
                                  {"op", "function"},
                                  {"description", span.description},
                                  {"start_timestamp", span.start},
                                  {"timestamp", span.end},
                                  {"status", span.status}}));
  payload.set("spans", rt::Value(std::move(spans)));
  payload.set("request", rt::Value(scope.request));
  send(event_id, "transaction", rt::Value(std::move(payload)));
}

// An envelope of one item: its header line, the item's header line, the item. A report that cannot
// be written is one warning; it never reaches the code that reported.
void ReportingClient::send(const std::string& event_id, const char* type, const rt::Value& payload) {
  rt::JsonDumpOptions options = rt::JsonDumpOptions::wire();
  options.default_fn = rt::json_default_str;
  // The item is written before its header, because the header states its length in bytes. The
  // newline after the item is not counted.
  std::string item;
  try {
    item = rt::dump_json(payload, options);
  } catch (...) {
    logger().warning("Error report not written: %s", text_of(rt::error_text(rt::current_ordinary_error())));
    return;
  }
  // Outside the try, as these two lines hold only a generated id, a fixed type and a number, not
  // values from a request or an error.
  const std::string header = rt::dump_json(rt::make_map({{"event_id", event_id}}), options);
  const std::string item_header = rt::dump_json(rt::make_map({{"type", type},
                                                              {"length", static_cast<int64_t>(item.size())},
                                                              {"content_type", "application/json"}}),
                                                options);
  transport_.enqueue(header + "\n" + item_header + "\n" + item + "\n");
}

std::shared_ptr<ReportingClient> active_client() {
  std::lock_guard lock(client_mutex);
  return client;
}

void replace_active_client(std::shared_ptr<ReportingClient> next, double seconds) {
  // Declared outside the locked block so that closing, which may take up to the given seconds,
  // does not hold up callers of active_client. A null next leaves no client active.
  std::shared_ptr<ReportingClient> previous;
  {
    std::lock_guard lock(client_mutex);
    previous = std::exchange(client, std::move(next));
  }
  if (previous) previous->transport().close(seconds);
}

}  // namespace tarvo_core::detail
