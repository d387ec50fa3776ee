// The HTTP client of one Langflow server: runs a flow (whole or streamed, one JSON value per line),
// lists the server's flows and checks its health.
//
//   LangflowApiClient client("my-flow", "http://127.0.0.1:7860", api_key);
//   rt::Value reply = co_await client.call_flow("Hello", session_id);
//   auto events = client.stream_flow("Hello", session_id);
//   while (auto value = co_await events.next())
//     if (auto event = client.parse_stream_event(*value); event.is_map()) use(event);
//
// Every operation opens an HTTP client of its own and closes it before it returns (a stream: when
// it ends or is dropped), so concurrent calls on one object share nothing but its read-only
// settings. A stream reads the client's settings while it runs: keep the client alive until then. The API key travels only in the "x-api-key" header; no log line and no error text of
// this client holds it, and the HTTP client drops it on a redirect to another origin.
//
// Failures: the HTTP errors (HttpStatusError for an error status, ConnectionError, TimeoutError) are
// logged and reach the caller unchanged; a run whose reply cannot be read fails with ValueError
// "Failed to parse flow response: ..."; only health_check turns every failure into false.
// Cancellation passes everywhere without a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ornil_agents/schema/agent.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/http/client.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::clients::langflow {

// The base URL of a client given none (DEFAULT_LANGFLOW_BASE_URL): LANGFLOW_BASE_URL as it was at
// the first use, also when it is set but empty (a client then has an empty base URL and its requests
// fail); without it the build's ORNIL_LANGFLOW_DEFAULT_BASE_URL, shipped as a loopback address so
// that no key goes to a host nobody configured. Later changes of the environment do not change it.
const std::string& default_langflow_base_url();

// Whether an optional setting counts as given: present and not empty. The client and the Langflow
// agent read their optional texts this way.
inline bool is_set(const std::optional<std::string>& text) { return text && !text->empty(); }

// A larger page size is still sent; it only earns a warning.
inline constexpr std::int64_t MAX_PAGE_SIZE = 1000;

// What one streamed run may send in all unless set_max_stream_size says otherwise: as much as a
// whole reply body may hold (rt::kDefaultMaxBodySize).
inline constexpr std::size_t DEFAULT_MAX_STREAM_SIZE = ornil::rt::kDefaultMaxBodySize;

// The filters of a flow listing.
struct FlowFilters {
  std::optional<std::string> project_id = std::nullopt;  // sent only when not empty
  bool remove_example_flows = false;
  bool components_only = false;
  bool header_flows = false;
};

class LangflowApiClient {
 public:
  // An empty or absent base URL takes default_langflow_base_url(); every trailing "/" is removed.
  // An empty or absent key takes LANGFLOW_API_KEY, read now; without one: ValueError
  // "LANGFLOW_API_KEY not found. Please provide via config or environment variable.". The HTTP
  // clients are opened with utils::http_client_options of the options' timeout, trust_env and
  // follow_redirects (extra fields of the record are not read); without options, with the defaults
  // of HttpxClientOptions (360 s for each wait, no proxy from the environment, redirects followed).
  explicit LangflowApiClient(std::optional<std::string> flow_id = std::nullopt,
                             std::optional<std::string> base_url = std::nullopt,
                             std::optional<std::string> api_key = std::nullopt,
                             std::optional<schema::HttpxClientOptions> httpx_client_options = std::nullopt);

  const std::optional<std::string>& flow_id() const noexcept { return flow_id_; }
  const std::string& base_url() const noexcept { return base_url_; }
  const std::string& api_key() const noexcept { return api_key_; }
  // Thread id -> Langflow session id; changed only by the three session operations below.
  const ornil::rt::Map& sessions() const noexcept { return sessions_; }
  // The options every HTTP client of this object is opened with.
  const ornil::rt::HttpClientOptions& client_kwargs() const noexcept { return client_kwargs_; }
  // What one streamed run may send in all, every line counted whatever its reader keeps of it
  // (blank lines, lines that are no JSON, events the agent passes over): a flow that never ends its
  // stream ends there. DEFAULT_MAX_STREAM_SIZE unless set; a stream reads it when it starts.
  std::size_t max_stream_size() const noexcept { return max_stream_size_; }
  void set_max_stream_size(std::size_t bytes) noexcept { max_stream_size_ = bytes; }

  // The building blocks of every run.
  // The given flow id when not empty, else the client's; ValueError "Flow ID is required" without one.
  std::string ensure_flow_id(const std::optional<std::string>& flow_id = std::nullopt) const;
  // <base URL>/api/v1/run/<flow id>, the flow id percent-encoded as one path segment (so a "/",
  // "?" or "#" in it cannot change the request; "." and ".." are refused with ValueError "Invalid
  // flow ID: '<id>'"), with "?stream=true" for a streamed run.
  std::string build_url(const std::optional<std::string>& flow_id = std::nullopt, bool stream = false) const;
  // Content-Type and Accept "application/json", then x-api-key.
  ornil::rt::Headers build_headers() const;
  // {"output_type": "chat", "input_type": "chat", "input_value": ..., "session_id": ...}, the last
  // only for a non-empty session id.
  ornil::rt::Map build_payload(const std::string& input_value,
                               const std::optional<std::string>& session_id = std::nullopt) const;

  // Runs the flow once and gives the decoded JSON reply, whatever value it is. `options` are a
  // caller's further run options: a "flow_id" among them selects the flow (as the argument does;
  // both is a TypeError), "input_value" or "session_id" among them is a TypeError, the rest is
  // ignored.
  ornil::rt::Awaitable<ornil::rt::Value> call_flow(std::string input_value,
                                                   std::optional<std::string> session_id = std::nullopt,
                                                   std::optional<std::string> flow_id = std::nullopt,
                                                   ornil::rt::Map options = {});

  // Runs the flow in streaming mode and yields the JSON value of each line of the reply as it
  // arrives; blank lines are skipped silently, lines that are not JSON with a warning. Nothing is
  // sent before the first next(); the status is checked before the body is read; lines after an
  // "end" event are still read. A line over 8 MiB fails the stream with ValueError, and so does a
  // body past max_stream_size ("a streamed reply sent more than max_stream_size (<N> bytes)"). Closing the
  // stream early closes the reply, without a log line. The arguments are checked as in call_flow,
  // at once; everything else happens at the first next().
  ornil::rt::AsyncStream<ornil::rt::Value> stream_flow(std::string input_value,
                                                       std::optional<std::string> session_id = std::nullopt,
                                                       std::optional<std::string> flow_id = std::nullopt,
                                                       ornil::rt::Map options = {});

  // One streamed value as a parsed event, keys in order:
  //   add_message: "type", "sender" ("Unknown" when missing), "content" (the data's "text", "" when
  //                missing), "raw"
  //   end:         "type", "content" ("Stream completed"), "final" (true), "raw"
  //   other:       "type" ("unknown"), "event_type" (the "event" as received, null when missing),
  //                "content" (the whole event's text form), "raw"
  // "raw" is the value itself, not a copy. Null, with a warning, for a value that is not a mapping or
  // whose "data" is present but not a mapping. Never raises.
  ornil::rt::Value parse_stream_event(const ornil::rt::Value& event_data) const;

  // The session of a thread: the one stored for a non-empty thread id, or a new random id, stored
  // only under a non-empty thread id.
  std::string get_or_create_session(const std::optional<std::string>& thread_id = std::nullopt);
  void clear_session(const std::string& thread_id);
  void clear_all_sessions();

  // The server's flows (GET /api/v1/flows/). ValueError "page must be >= 1" / "size must be >= 1"
  // before anything is sent. The reply is a list, or an object holding it under "flows" (whatever
  // is there is returned); any other shape gives two warnings and an empty list. A body that is not
  // JSON fails with ValueError "Unexpected error during flows request: Failed to parse flows
  // response: ...".
  ornil::rt::Awaitable<ornil::rt::Value> get_flows(FlowFilters filters = {}, bool get_all = true,
                                                   std::int64_t page = 1, std::int64_t size = 50);
  ornil::rt::Awaitable<ornil::rt::Value> get_all_flows(FlowFilters filters = {});
  // Only the page is checked before the size; a size over MAX_PAGE_SIZE only warns.
  void validate_pagination_params(std::int64_t page, std::int64_t size) const;

  // True exactly when GET <base URL>/health answers 200; every failure is false, with one warning.
  ornil::rt::Awaitable<bool> health_check();

 private:
  ornil::rt::AsyncStream<ornil::rt::Value> run_stream(std::string input_value,
                                                      std::optional<std::string> session_id,
                                                      std::optional<std::string> flow_id);
  // The base URL; ValueError when it is empty, which the HTTP client would only report as a bad URL.
  const std::string& server() const;
  // The text with the API key, wherever it appears, replaced by "***": for text a server sent.
  std::string without_key(std::string text) const;

  std::optional<std::string> flow_id_;
  std::string base_url_;
  std::string api_key_;
  ornil::rt::Map sessions_;
  ornil::rt::HttpClientOptions client_kwargs_;
  std::size_t max_stream_size_ = DEFAULT_MAX_STREAM_SIZE;
};

}  // namespace ornil_agents::clients::langflow
