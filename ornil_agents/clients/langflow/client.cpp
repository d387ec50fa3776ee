/*
 * Talks to a Langflow server over HTTP: it runs a flow and returns the whole answer or a stream of
 * JSON values, lists flows and checks the server's health. Each request opens its own HTTP client
 * from the options fixed at construction. Streamed values come out raw, and the caller hands them
 * to parse_stream_event. The session map only links thread ids to session ids: the caller asks for
 * an id and passes it to the run itself. HTTP failures are rethrown unchanged, while call_flow and
 * get_flows turn other failures met during the exchange into ValueError.
 */
#include "ornil_agents/clients/langflow/client.hpp"

#include <cstdlib>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "ornil_agents/clients/langflow/types.hpp"
#include "ornil_agents/utils/http_client_options.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/http/line_reader.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

#ifndef ORNIL_LANGFLOW_DEFAULT_BASE_URL
#error "ORNIL_LANGFLOW_DEFAULT_BASE_URL comes from the build (ornil_agents/CMakeLists.txt)"
#endif

namespace ornil_agents::clients::langflow {

namespace rt = ornil::rt;

namespace {

// Looked up once, on first use, then shared by all clients in the process.
rt::logging::Logger& logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.clients.langflow.client");
  return instance;
}

// What a caller's further run options may say: a flow, and nothing that repeats an argument.
std::optional<std::string> flow_from_options(std::string_view operation, const rt::Map& options,
                                             std::optional<std::string> flow_id) {
  // Both are already parameters of the two run methods, so an option of the same name is refused
  // rather than silently overriding the argument.
  for (const char* name : {"input_value", "session_id"}) {
    if (options.contains(name))
      throw rt::TypeError(std::string(operation) + "() got multiple values for keyword argument '" + name +
                          "'");
  }
  const rt::Value* given = options.find("flow_id");
  if (!given) return flow_id;
  // Checked before the null test, so even a null option is refused when the argument was given
  // too.
  if (flow_id)
    throw rt::TypeError(std::string(operation) + "() got multiple values for keyword argument 'flow_id'");
  // An explicit null means no flow for this call, which makes ensure_flow_id fall back to the
  // client's own flow.
  if (given->is_null()) return std::nullopt;
  if (!given->is_text()) throw rt::TypeError("flow_id must be a text, got " + given->type_name());
  return given->as_text();
}

std::string json_body(const rt::Map& payload) {
  return rt::dump_json(rt::Value(payload), rt::JsonDumpOptions::wire());
}

// The error of the HTTP client's failure family (an error status, a connection that failed or broke,
// a time-out), or null for any other failure.
bool is_http_error(const std::exception_ptr& error) {
  // The type behind an exception_ptr can only be found by rethrowing it, so the pointer must not
  // be null.
  try {
    std::rethrow_exception(error);
  } catch (const rt::HttpStatusError&) {
    return true;
  } catch (const rt::ConnectionError&) {
    return true;
  } catch (const rt::TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Zero stands for a failure that carries no status, such as a broken connection; get_flows logs it
// as "Unknown".
int failed_status(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const rt::HttpStatusError& e) {
    return e.status();
  } catch (...) {
    return 0;
  }
}

}  // namespace

// The environment is read once, at the first call, so later changes to the variable have no
// effect. A variable that is set but empty gives an empty URL, not the build's default.
const std::string& default_langflow_base_url() {
  static const std::string value = [] {
    const char* env = std::getenv("LANGFLOW_BASE_URL");
    return std::string(env ? env : ORNIL_LANGFLOW_DEFAULT_BASE_URL);
  }();
  return value;
}

LangflowApiClient::LangflowApiClient(std::optional<std::string> flow_id, std::optional<std::string> base_url,
                                     std::optional<std::string> api_key,
                                     std::optional<schema::HttpxClientOptions> httpx_client_options)
    : flow_id_(std::move(flow_id)) {
  // Trailing slashes go because the paths added later start with one: "host//" becomes "host". An
  // empty result is accepted here and refused by server() when a request is built.
  base_url_ = is_set(base_url) ? *base_url : default_langflow_base_url();
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  // The argument wins over the environment, and an empty environment variable counts as missing.
  // With neither, construction fails, so the request methods need no check for a missing key.
  if (is_set(api_key)) {
    api_key_ = *api_key;
  } else if (const char* env = std::getenv("LANGFLOW_API_KEY"); env && *env) {
    api_key_ = env;
  } else {
    throw rt::ValueError("LANGFLOW_API_KEY not found. Please provide via config or environment variable.");
  }
  // The three settings alone: extra fields of the record are not the HTTP client's.
  const auto options = httpx_client_options.value_or(schema::HttpxClientOptions{});
  client_kwargs_ = utils::http_client_options(rt::Map{{"timeout", options.timeout},
                                                      {"trust_env", options.trust_env},
                                                      {"follow_redirects", options.follow_redirects}});
  logger().info("Initialized Langflow API client for flow " + flow_id_.value_or("None") + " at " + base_url_);
}

// Checks at use rather than at construction, so a client with an empty URL can exist but cannot
// build a request.
const std::string& LangflowApiClient::server() const {
  if (base_url_.empty())
    throw rt::ValueError(
        "The Langflow base URL is empty: LANGFLOW_BASE_URL is set but empty; give the "
        "server's address there or to the client");
  return base_url_;
}

// The flow of the call comes first, then the client's own; only when neither is set does the call
// fail.
std::string LangflowApiClient::ensure_flow_id(const std::optional<std::string>& flow_id) const {
  if (is_set(flow_id)) return *flow_id;
  if (is_set(flow_id_)) return *flow_id_;
  throw rt::ValueError("Flow ID is required");
}

// For flow "abc" the path is /api/v1/run/abc, with ?stream=true added for a stream. The flow is
// settled before the server, so when both are missing the error names the flow.
std::string LangflowApiClient::build_url(const std::optional<std::string>& flow_id, bool stream) const {
  const std::string id = ensure_flow_id(flow_id);
  std::string url = server() + "/api/v1/run/" + rt::path_segment(id, "flow ID");
  if (stream) url += "?stream=true";
  return url;
}

rt::Headers LangflowApiClient::build_headers() const {
  return rt::Headers{
      {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"x-api-key", api_key_}};
}

rt::Map LangflowApiClient::build_payload(const std::string& input_value,
                                         const std::optional<std::string>& session_id) const {
  rt::Map payload{{"output_type", "chat"}, {"input_type", "chat"}, {"input_value", input_value}};
  // The key is left out entirely when there is no session, rather than sent as null or empty.
  if (is_set(session_id)) payload.set("session_id", *session_id);
  return payload;
}

// Masks the key in server text before it is logged. With key "k1", "a k1 b k1" becomes "a *** b
// ***". The search resumes three characters on, just past the mask, so a key made of asterisks
// cannot match its own replacement forever. The key must not be empty, since an empty text is
// found everywhere.
std::string LangflowApiClient::without_key(std::string text) const {
  for (auto at = text.find(api_key_); at != std::string::npos; at = text.find(api_key_, at + 3))
    text.replace(at, api_key_.size(), "***");
  return text;
}

rt::Awaitable<rt::Value> LangflowApiClient::call_flow(std::string input_value,
                                                      std::optional<std::string> session_id,
                                                      std::optional<std::string> flow_id, rt::Map options) {
  flow_id = flow_from_options("call_flow", options, std::move(flow_id));
  // The request is built before the try, so a missing flow or an empty base URL reaches the caller
  // as it is, neither logged nor wrapped.
  const std::string url = build_url(flow_id, false);
  rt::Headers headers = build_headers();
  const std::string body = json_body(build_payload(input_value, session_id));
  logger().debug("Calling flow " + ensure_flow_id(flow_id) + " with non-streaming mode");

  rt::HttpClient client(client_kwargs_);
  rt::HttpRequest request("POST", url, std::move(headers), body);
  std::exception_ptr failure;
  try {
    rt::HttpResponse response = co_await client.request(std::move(request));
    // Turns an error status into an exception before parsing, so an error body is never returned
    // as the flow's result.
    response.raise_for_status();
    co_return rt::parse_json(response.body, rt::JsonParseOptions::wire());
  } catch (...) {
    failure = rt::current_ordinary_error();  // cancellation passes on from here, unlogged
  }
  const std::string text = rt::error_text(failure);
  // HTTP failures keep their type, so callers can tell them from a bad answer. Other ordinary
  // failures from the try end as the ValueError below, which carries the original.
  if (is_http_error(failure)) {
    logger().error("HTTP error during flow execution: " + text);
    std::rethrow_exception(failure);
  }
  logger().error("Error parsing flow response: " + text);
  throw rt::ValueError("Failed to parse flow response: " + text, failure);
}

// A plain function, not a coroutine: wrong options throw at the call itself, while run_stream's
// errors wait until the stream is read.
rt::AsyncStream<rt::Value> LangflowApiClient::stream_flow(std::string input_value,
                                                          std::optional<std::string> session_id,
                                                          std::optional<std::string> flow_id,
                                                          rt::Map options) {
  flow_id = flow_from_options("stream_flow", options, std::move(flow_id));
  return run_stream(std::move(input_value), std::move(session_id), std::move(flow_id));
}

rt::AsyncStream<rt::Value> LangflowApiClient::run_stream(std::string input_value,
                                                         std::optional<std::string> session_id,
                                                         std::optional<std::string> flow_id) {
  // A failure in building the request reaches the consumer unlogged, at its first next().
  const std::string url = build_url(flow_id, true);
  rt::Headers headers = build_headers();
  std::string body = json_body(build_payload(input_value, session_id));
  logger().debug("Calling flow " + ensure_flow_id(flow_id) + " with streaming mode");

  rt::HttpClient client(client_kwargs_);  // closed with this frame, however the stream ends
  rt::StreamBound bound(max_stream_size_, "max_stream_size");
  try {
    rt::HttpRequest request("POST", url, std::move(headers), std::move(body));
    rt::HttpResponseStream response = co_await client.stream(std::move(request));
    // The status is checked before a line is read, so an error page is not taken for events.
    co_await response.raise_for_status();
    rt::LineReader lines(std::move(response), rt::DEFAULT_MAX_LINE_SIZE, std::move(bound));
    for (;;) {
      std::optional<std::string> line = co_await lines.next_line();
      if (!line) break;
      // Blank lines between events are skipped without a warning.
      if (line->find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
      rt::Value value;
      // This inner try covers the parsing alone: one bad line is logged with the key masked and
      // the stream goes on. A failure in reading lines goes to the outer handler and ends the
      // stream.
      try {
        value = rt::parse_json(*line, rt::JsonParseOptions::wire());
      } catch (const rt::ValueError&) {
        logger().warning("Skipping non-JSON line: " + without_key(std::move(*line)));
        continue;
      }
      // Any JSON value is passed on, not only mappings; parse_stream_event checks the shape.
      co_yield std::move(value);
    }
  } catch (...) {
    // Failures are logged and rethrown with their own type, not wrapped as in call_flow. The
    // consumer may already hold the events yielded before the break.
    std::exception_ptr failure = rt::current_ordinary_error();
    const std::string text = rt::error_text(failure);
    logger().error((is_http_error(failure) ? "HTTP error during streaming: " : "Error during streaming: ") +
                   text);
    std::rethrow_exception(failure);
  }
}

// Turns a raw event into a mapping with "type", "content" and "raw", the last holding the event
// unchanged. An ordinary failure gives null instead of throwing, so callers must test for null.
rt::Value LangflowApiClient::parse_stream_event(const rt::Value& event_data) const {
  try {
    if (!event_data.is_map())
      throw rt::TypeError("a stream event must be a mapping, got " + event_data.type_name());
    const rt::Value event = event_data.get("event");
    if (event.is_text() && event.as_text() == LangflowEventType::ADD_MESSAGE) {
      // Absent data is accepted, but data that is present and not a mapping, null included, is an
      // error and makes the result null. An add_message event with only the text "Hi" gives sender
      // "Unknown" and content "Hi".
      const rt::Value* data = event_data.find("data");
      if (data && !data->is_map())
        throw rt::TypeError("the data of an add_message event must be a mapping, got " + data->type_name());
      const rt::Value* sender = data ? data->find("sender") : nullptr;
      const rt::Value* text = data ? data->find("text") : nullptr;
      return rt::Map{{"type", rt::to_value(LangflowEventType::ADD_MESSAGE)},
                     {"sender", sender ? *sender : rt::Value("Unknown")},
                     {"content", text ? *text : rt::Value("")},
                     {"raw", event_data}};
    }
    // The content is a fixed text; whatever the server sent with the end event is found only under
    // "raw". Only this kind carries "final".
    if (event.is_text() && event.as_text() == LangflowEventType::END) {
      return rt::Map{{"type", rt::to_value(LangflowEventType::END)},
                     {"content", "Stream completed"},
                     {"final", true},
                     {"raw", event_data}};
    }
    // Takes every other kind of event, also one without an "event" key, whose "event_type" is then
    // null. The content is the text form of the whole event.
    return rt::Map{{"type", rt::to_value(LangflowEventType::UNKNOWN)},
                   {"event_type", event},
                   {"content", event_data.str()},
                   {"raw", event_data}};
  } catch (...) {
    logger().warning("Error parsing stream event: " + rt::error_text(rt::current_ordinary_error()));
    return rt::Value();
  }
}

// A thread keeps its session id until it is cleared. Without a thread id each call makes a new id
// that is not stored, so the caller must keep it to continue the conversation.
std::string LangflowApiClient::get_or_create_session(const std::optional<std::string>& thread_id) {
  if (is_set(thread_id)) {
    if (const rt::Value* stored = sessions_.find(*thread_id)) return stored->as_text();
  }
  std::string session_id = rt::Uuid::random4().str();
  if (is_set(thread_id)) {
    sessions_.set(*thread_id, session_id);
    logger().debug("Created new session " + session_id + " for thread " + *thread_id);
  } else {
    logger().debug("Created new session " + session_id);
  }
  return session_id;
}

// An unknown thread is no error and is not logged.
void LangflowApiClient::clear_session(const std::string& thread_id) {
  if (sessions_.erase(thread_id)) logger().debug("Cleared session for thread " + thread_id);
}

// The next request for a session makes a new id, even for a thread seen before.
void LangflowApiClient::clear_all_sessions() {
  sessions_.clear();
  logger().debug("Cleared all sessions");
}

// Pages count from 1. A size above MAX_PAGE_SIZE only draws a warning and is still sent as given.
void LangflowApiClient::validate_pagination_params(std::int64_t page, std::int64_t size) const {
  if (page < 1) throw rt::ValueError("page must be >= 1");
  if (size < 1) throw rt::ValueError("size must be >= 1");
  if (size > MAX_PAGE_SIZE) logger().warning("Large page size requested: " + std::to_string(size));
}

// Checks the paging values before anything is sent, then accepts two shapes of answer and reduces
// both to the flows alone.
rt::Awaitable<rt::Value> LangflowApiClient::get_flows(FlowFilters filters, bool get_all, std::int64_t page,
                                                      std::int64_t size) {
  validate_pagination_params(page, size);
  auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string url = server() + "/api/v1/flows/?remove_example_flows=" + flag(filters.remove_example_flows) +
                    "&components_only=" + flag(filters.components_only) + "&get_all=" + flag(get_all) +
                    "&header_flows=" + flag(filters.header_flows) + "&page=" + std::to_string(page) +
                    "&size=" + std::to_string(size);
  // The project id is free text, unlike the flags and numbers above, so it is percent-encoded: "a
  // b&c" becomes "a%20b%26c" and cannot start a new parameter.
  if (is_set(filters.project_id))
    url += "&project_id=" + boost::urls::encode(*filters.project_id, boost::urls::unreserved_chars);
  rt::Headers headers = build_headers();

  rt::HttpClient client(client_kwargs_);
  rt::HttpRequest request("GET", std::move(url), std::move(headers));
  std::exception_ptr failure;
  try {
    rt::HttpResponse response = co_await client.request(std::move(request));
    response.raise_for_status();
    rt::Value data;
    try {
      data = rt::parse_json(response.body, rt::JsonParseOptions::wire());
    } catch (const rt::ValueError& e) {
      logger().error(std::string("Failed to parse JSON response: ") + e.what());
      logger().warning("Response body: " + without_key(std::string(rt::utf8::slice(response.body, 0, 500))) +
                       "...");
      // Still inside the outer try, so this error is caught again below and reaches the caller
      // with "Unexpected error during flows request: " in front of its text.
      throw rt::ValueError(std::string("Failed to parse flows response: ") + e.what(),
                           std::current_exception());
    }
    // The answer is either a bare list or a mapping with the list under "flows"; the value under
    // that key is returned without a check of its type.
    if (data.is_list()) co_return data;
    if (data.is_map() && data.contains("flows")) co_return data.get("flows");
    logger().warning("Unexpected response format: " + data.type_name());
    if (data.is_map()) {
      rt::List keys;
      for (const auto& key : data.as_map().keys()) keys.push_back(key);
      logger().warning("Response keys: " + rt::Value(std::move(keys)).repr());
    } else {
      logger().warning("Response keys: Not a dict");
    }
    // An unknown shape gives an empty list, not an error, so only the warnings tell it apart from
    // a server without flows.
    co_return rt::Value(rt::List{});
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  const std::string text = rt::error_text(failure);
  if (is_http_error(failure)) {
    logger().error("HTTP error retrieving flows: " + text);
    const int status = failed_status(failure);
    logger().error("Response status: " + (status ? std::to_string(status) : std::string("Unknown")));
    std::rethrow_exception(failure);
  }
  logger().error("Unexpected error during flows request: " + text);
  throw rt::ValueError("Unexpected error during flows request: " + text, failure);
}

rt::Awaitable<rt::Value> LangflowApiClient::get_all_flows(FlowFilters filters) {
  co_return co_await get_flows(std::move(filters), true);
}

// Answers false instead of throwing on ordinary failures, an empty base URL included, since
// server() is called inside the try. Only status 200 counts as healthy; another status gives false
// without the warning.
rt::Awaitable<bool> LangflowApiClient::health_check() {
  std::exception_ptr failure;
  try {
    rt::HttpClient client(client_kwargs_);
    rt::Headers headers{{"x-api-key", api_key_}};
    rt::HttpRequest request("GET", server() + "/health", std::move(headers));
    rt::HttpResponse response = co_await client.request(std::move(request));
    co_return response.status == 200;
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  logger().warning("Health check failed: " + rt::error_text(failure));
  co_return false;
}

}  // namespace ornil_agents::clients::langflow
