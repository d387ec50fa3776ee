#include "platform/connectors/envelope_transport.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "runtime/http/client.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/value/errors.hpp"

namespace tarvo_core {

namespace rt = ornil::rt;
namespace asio = boost::asio;

namespace {

constexpr std::string_view CLIENT = "ornil-agents/0.1.0";

rt::logging::Logger& logger() {
  static rt::logging::Logger& log = rt::logging::get_logger("tarvo_core.telemetry");
  return log;
}

// Every occurrence of the key gone from a text.
std::string without_key(std::string text, const std::string& key) {
  if (key.empty()) return text;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
    text.replace(at, key.size(), "***");
  return text;
}

rt::HttpClientOptions client_options(const TransportOptions& options) {
  rt::HttpClientOptions client;
  client.connect_timeout = options.request_timeout;
  client.read_timeout = options.request_timeout;
  client.timeout = options.request_timeout;
  client.max_body_size = 64 * 1024;  // the service answers with an id or a short error
  return client;
}

}  // namespace

struct EnvelopeTransport::State {
  State(Dsn dsn, TransportOptions options)
      : dsn(std::move(dsn)), options(options), http(client_options(options)) {}

  const Dsn dsn;
  const TransportOptions options;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  rt::HttpClient http;               // used on the worker thread only
  asio::cancellation_signal cancel;  // of the drain running on the worker, emitted there
  std::thread worker;

  std::mutex mutex;
  std::condition_variable idle_changed;
  std::deque<std::string> queue;
  bool draining = false;  // a drain runs on the worker (or is about to)
  bool closed = false;
  std::atomic<std::size_t> dropped{0};
  std::atomic<std::size_t> sent{0};
  std::atomic<std::size_t> failed{0};

  // The one warning of a failed send: the endpoint and the reason, the key removed from both.
  void warn(const std::string& reason) {
    failed.fetch_add(1);
    const std::string text = without_key(reason, dsn.public_key());
    logger().warning("Error report not sent to %s: %s", dsn.envelope_url(), text);
  }

  // The worker's loop: one envelope after another until the queue is empty. `self` outlives it:
  // close() joins the worker before the state goes.
  static asio::awaitable<void> drain(State* self) {
    // A drain that an error ends (no memory, a warning that raised) is over all the same: the next
    // envelope starts another, and flush() stops waiting for it.
    struct EndOfDrain {
      State* self;
      // Reset under the lock that found the queue empty: an envelope queued since then has started
      // a drain of its own, which a second reset would hide.
      bool reset = false;
      ~EndOfDrain() {
        if (reset) return;
        std::lock_guard lock(self->mutex);
        self->draining = false;
        self->idle_changed.notify_all();
      }
    } end_of_drain{self};
    for (;;) {
      std::string envelope;
      {
        std::lock_guard lock(self->mutex);
        if (self->queue.empty() || self->closed) {
          self->draining = false;
          self->idle_changed.notify_all();
          end_of_drain.reset = true;
          co_return;
        }
        envelope = std::move(self->queue.front());
        self->queue.pop_front();
      }
      std::string failure;
      try {
        rt::Headers headers{{"Content-Type", "application/x-sentry-envelope"},
                            {"X-Sentry-Auth", self->dsn.auth_header(CLIENT)},
                            {"User-Agent", std::string(CLIENT)}};
        rt::HttpRequest request("POST", self->dsn.envelope_url(), std::move(headers), std::move(envelope));
        rt::HttpResponse response = co_await self->http.request(std::move(request));
        if (response.status >= 200 && response.status < 300)
          self->sent.fetch_add(1);
        else
          failure = "HTTP " + std::to_string(response.status) + ": " + response.body.substr(0, 200);
      } catch (...) {
        failure = rt::error_text(rt::current_ordinary_error());
      }
      if (!failure.empty()) self->warn(failure);
    }
  }
};

EnvelopeTransport::EnvelopeTransport(Dsn dsn, TransportOptions options)
    : state_(std::make_shared<State>(std::move(dsn), options)) {
  rt::crypto::set_up_library();  // before a thread of ours uses OpenSSL
  state_->worker = std::thread([state = state_.get()] { state->io.run(); });
}

EnvelopeTransport::~EnvelopeTransport() { close(0); }

bool EnvelopeTransport::enqueue(std::string envelope) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed || s.queue.size() >= s.options.max_queued) {
      s.dropped.fetch_add(1);
      return false;
    }
    s.queue.push_back(std::move(envelope));
    if (s.draining) return true;
    s.draining = true;
  }
  asio::co_spawn(s.io, State::drain(&s), asio::bind_cancellation_slot(s.cancel.slot(), asio::detached));
  return true;
}

bool EnvelopeTransport::flush(double seconds) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(std::max(seconds, 0.0)));
  return s.idle_changed.wait_until(lock, deadline, [&] { return !s.draining || s.closed; }) && !s.draining;
}

void EnvelopeTransport::close(double seconds) {
  State& s = *state_;
  if (!s.worker.joinable()) return;
  flush(seconds);
  {
    std::lock_guard lock(s.mutex);
    s.closed = true;
    s.dropped.fetch_add(s.queue.size());
    s.queue.clear();
  }
  // A send still in flight is cancelled; the drain then sees the queue closed and ends.
  asio::post(s.io, [&s] { s.cancel.emit(asio::cancellation_type::all); });
  s.work.reset();
  s.worker.join();
}

std::size_t EnvelopeTransport::dropped() const noexcept { return state_->dropped.load(); }
std::size_t EnvelopeTransport::sent() const noexcept { return state_->sent.load(); }
std::size_t EnvelopeTransport::failed() const noexcept { return state_->failed.load(); }

}  // namespace tarvo_core
