/*
 * Talks to an MCP server over two channels: one long GET whose event stream brings everything the
 * server says, and a separate POST for each message sent. open() starts the stream, spawns a
 * reader task and waits until that reader has learned from the stream where to post. The reader
 * then feeds parsed messages into a bounded queue that receive() drains. The transport, the reader
 * and suspended calls share one State, and the end of the stream closes the queue, after which
 * send() refuses.
 */
#include "platform/mcp/transports/sse_transport.hpp"

#include "platform/mcp/transports/detail/exchange_failure.hpp"
#include "platform/mcp/transports/detail/incoming.hpp"
#include "platform/mcp/transports/detail/seconds.hpp"
#include "platform/mcp/types/framing.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/sse_reader.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

namespace logging = rt::logging;

logging::Logger& sse_logger() { return logging::get_logger("mcp.sse"); }

rt::HttpClientOptions sse_client_options(const HttpServerConfig& config) {
  rt::HttpClientOptions options;
  // The configuration counts in seconds, possibly fractional: 0.5 becomes 500 ms.
  options.connect_timeout = detail::millis(config.timeout);
  options.timeout = detail::millis(config.timeout);  // up to the head of the stream, or a whole POST
  options.read_timeout = detail::millis(config.sse_read_timeout);
  // As many idle connections are kept as POSTs may run at once, so a full burst can reuse them
  // all.
  options.max_idle_per_host = config.max_connections;
  return options;
}

// Whether the stream broke by what the server sent (past the reader's size bound, or framing the
// client refused) rather than by the connection: the server's doing, which it would do again.
bool sent_by_the_server(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const rt::RemoteProtocolError&) {
    return true;
  } catch (const rt::ValueError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

struct SseTransport::State {
  State(HttpServerConfig c, rt::HttpUrl base)
      : config(std::move(c)), url(std::move(base)), client(sse_client_options(config)) {}

  // Must stay declared before client and posts: members are initialized in declaration order, and
  // both read config.
  HttpServerConfig config;
  rt::HttpUrl url;
  rt::HttpClient client;
  rt::Semaphore posts{config.max_connections};  // a permit for each POST: at most max_connections at once
  detail::Incoming incoming;
  rt::Event endpoint_known;  // set with the endpoint, or when the stream fails before one
  std::string endpoint;
  // The first failure, which open() rethrows when the stream failed before naming an endpoint.
  std::exception_ptr failure;
  std::optional<rt::Task<bool>> reader;
  // Set before the reader is cancelled, so that read_events can tell our own shutdown from a
  // stream the server ended.
  bool closing = false;
  rt::Event ended;  // the stream broke or ended, or close()

  // Can run twice: after a bad endpoint the reader goes on, and the end of the stream then reports
  // here as well. Setting endpoint_known releases open() at once instead of leaving it to its
  // timeout.
  void fail(std::exception_ptr error) {
    if (!failure) failure = error;
    incoming.close(error);
    endpoint_known.set();
    ended.set();
  }

  // A message waits for room in the queue: the stream is not read meanwhile, so a server that sends
  // faster than the session takes its messages is held back by the connection, not by our memory.
  rt::Awaitable<void> handle(const rt::SseEvent& event) {
    if (event.event == "endpoint") {
      if (!endpoint.empty()) co_return;  // only the first one counts
      try {
        rt::HttpUrl target = rt::resolve_http_url(url, event.data);
        // The configured headers, authorisation included, go with every POST, so an endpoint on
        // another origin would be sent them too.
        if (!rt::same_origin(target, url)) {
          fail(std::make_exception_ptr(
              rt::ConnectionError("The server's endpoint has another origin than its event stream")));
          co_return;
        }
        // Stored before the event is set, because open() takes an endpoint that is still empty
        // after the wake as failure.
        endpoint = target.text();
        sse_logger().debug("Messages go to %s", endpoint);
        endpoint_known.set();
      } catch (...) {
        auto error = rt::current_ordinary_error();
        fail(std::make_exception_ptr(rt::ConnectionError("The server sent an invalid endpoint", error)));
      }
    } else if (event.event == "message" && !event.data.empty()) {
      ReceivedMessages received = parse_messages(event.data);
      // A bad entry costs only itself: the problem is logged, and the readable messages and word
      // of lost responses are still queued.
      if (!received.problems.empty())
        sse_logger().warning("Skipped a message from the server: %s", received.problem_summary());
      co_await incoming.take(std::move(received));
    }
  }

  // Static, with the State passed as a shared_ptr, so the coroutine's frame keeps it alive across
  // suspensions. State in turn holds the reader task, a cycle that would not end by itself while
  // the stream is open; the transport's destructor therefore cancels the reader.
  static rt::Awaitable<bool> read_events(std::shared_ptr<State> self, rt::HttpResponseStream stream) {
    rt::SseReader events(std::move(stream), self->client.options().max_body_size);
    std::exception_ptr broke;
    try {
      while (auto event = co_await events.next()) co_await self->handle(*event);
    } catch (...) {
      // Cancellation is rethrown here and leaves the coroutine, so a cancelled reader never
      // reaches the code below.
      broke = rt::current_ordinary_error();
    }
    if (self->closing) {
      self->incoming.close();
      self->ended.set();
    } else {
      if (!broke) {
        self->fail(std::make_exception_ptr(rt::ConnectionError("The server's event stream ended")));
      } else {
        // What the server sent is named as its own: no new connection would read it either.
        std::string why = "The server's event stream broke: " + rt::error_text(broke);
        self->fail(sent_by_the_server(broke) ? std::make_exception_ptr(rt::RemoteProtocolError(why, broke))
                                             : std::make_exception_ptr(rt::ConnectionError(why, broke)));
      }
    }
    co_return true;
  }
};

rt::Awaitable<std::shared_ptr<SseTransport>> SseTransport::open(HttpServerConfig config) {
  rt::HttpUrl url = rt::parse_http_url(config.url);
  // Runs before State is built, whose semaphore would otherwise start with no permits for a bound
  // of 0 and leave every send waiting.
  check_http_server_config(config);
  auto state = std::make_shared<State>(std::move(config), std::move(url));
  auto transport = std::make_shared<SseTransport>(state);  // closes what is open if we fail below

  rt::Headers headers = state->config.headers;
  headers.set("Accept", "text/event-stream");
  std::optional<rt::HttpResponseStream> response;
  try {
    rt::HttpRequest get("GET", state->config.url, headers, std::string());
    response.emplace(co_await state->client.stream(std::move(get)));
  } catch (...) {
    throw detail::exchange_failure("Could not reach the MCP server: ", rt::current_ordinary_error(),
                                   state->config.max_connections);
  }
  if (response->status() != 200) {
    throw rt::ConnectionError("The MCP server refused the event stream: HTTP " +
                              std::to_string(response->status()) +
                              detail::redirect_text(response->status(), response->headers()));
  }
  if (!rt::has_media_type(response->headers(), "text/event-stream")) {
    throw rt::ConnectionError("The MCP server answered with '" +
                              rt::utf8::excerpt(response->headers().get("Content-Type").value_or("")) +
                              "', not an event stream");
  }
  // The endpoint arrives as an event on this stream, so the reader has to be running before the
  // wait below can succeed.
  state->reader.emplace(rt::spawn(State::read_events(state, std::move(*response))));
  bool named = true;
  try {
    rt::Awaitable<void> waiting = state->endpoint_known.wait();
    co_await rt::wait_for(std::move(waiting), state->config.timeout);
  } catch (const rt::TimeoutError&) {
    named = false;
  }
  if (!named) {
    throw rt::ConnectionError("The MCP server named no endpoint within " +
                              detail::seconds_text(state->config.timeout) + " seconds");
  }
  // The event is set both on success and by fail(); an empty endpoint means the latter, and fail()
  // has stored the failure before setting it.
  if (state->endpoint.empty()) std::rethrow_exception(state->failure);
  co_return transport;
}

// A destructor cannot await, so it only marks the shutdown and asks the reader to stop; the State
// lives on until the reader lets go of it.
SseTransport::~SseTransport() {
  state_->closing = true;
  if (state_->reader) state_->reader->cancel();
}

const std::string& SseTransport::endpoint() const noexcept { return state_->endpoint; }

rt::Awaitable<void> SseTransport::send(JsonRpcMessage message) {
  auto state = state_;
  // Replies come on the event stream, not in the POST's answer, so once the stream has ended a
  // request could get none and is refused up front.
  if (state->closing || state->incoming.closed()) throw rt::ConnectionError("Connection closed");
  rt::Headers headers = state->config.headers;
  headers.set("Content-Type", "application/json");
  rt::HttpRequest post("POST", state->endpoint, std::move(headers), serialize_message(message));
  rt::HttpResponse response;
  {
    // With the default bound of 16, a seventeenth concurrent send waits here, before the client's
    // own timeouts start. The permit is released at the end of this block, whether the request
    // succeeds or throws.
    rt::Semaphore::Permit permit = co_await state->posts.scoped();  // our turn for a connection
    try {
      response = co_await state->client.request(std::move(post));
    } catch (...) {
      throw detail::exchange_failure("Could not post to the MCP server: ", rt::current_ordinary_error(),
                                     state->config.max_connections);
    }
  }
  // Every 2xx status counts as accepted and the body is not read for a reply; a 302 is refused,
  // with its target in the error.
  if (response.status < 200 || response.status >= 300)
    throw rt::ConnectionError("The MCP server refused the message: HTTP " + std::to_string(response.status) +
                              detail::redirect_text(response.status, response.headers));
}

rt::Awaitable<std::optional<JsonRpcMessage>> SseTransport::receive() {
  auto state = state_;
  co_return co_await state->incoming.receive();
}

rt::Awaitable<void> SseTransport::close() {
  auto state = state_;
  // Makes a second close harmless: the first has already ended the queue and cancelled the reader.
  if (state->closing) co_return;
  state->closing = true;
  state->ended.set();
  if (state->reader) state->reader->cancel();
  // Closed here because the cancelled reader does not get to do it; a waiting receive() then ends
  // with none rather than an error.
  state->incoming.close();
  state->client.close_idle();
  co_return;
}

bool SseTransport::ended() const noexcept { return state_->ended.is_set(); }

rt::Awaitable<void> SseTransport::wait_ended() {
  // Holds the State for the whole wait, so the event outlives a transport destroyed meanwhile.
  auto state = state_;
  co_await state->ended.wait();
}

}  // namespace ornil::mcp
