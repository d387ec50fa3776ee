#include "ornil_agents/mcp/client/connection_manager.hpp"

#include <cstdint>

#include <boost/asio/this_coro.hpp>

#include "ornil_agents/mcp/client/detail/config_keys.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/traceback.hpp"

namespace ornil_agents::mcp::client {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
namespace asio = boost::asio;

namespace {

rt::logging::Logger& connection_manager_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.mcp.client.connection_manager");
  return instance;
}

TransportType auto_detect(const std::string& server_name, const MCPConfiguration& config) {
  if (config.contains("command")) return TransportType::STDIO;
  const rt::Value* url = config.find("url");
  if (!url) return TransportType::STDIO;
  if (!url->is_text()) detail::wrong_kind(server_name, "url", "a text", *url);
  // The path decides: "…/sse?key=v" is an SSE endpoint too.
  const std::string_view text = url->as_text();
  return text.substr(0, text.find_first_of("?#")).ends_with("/sse") ? TransportType::SSE
                                                                    : TransportType::HTTP;
}

TransportType choose_transport(const std::string& server_name, const MCPConfiguration& config) {
  std::string explicit_transport;
  if (const rt::Value* given = config.find("transport")) {
    if (!given->is_text()) detail::wrong_kind(server_name, "transport", "a text", *given);
    explicit_transport = rt::unicode::to_lower(given->as_text());
    for (char& c : explicit_transport)
      if (c == '_') c = '-';
  }
  for (const auto& [name, kind] : MCPConnectionManager::TRANSPORT_ALIASES)
    if (name == explicit_transport) return kind;
  if (!explicit_transport.empty())
    connection_manager_logger().warning("Unknown explicit transport '" + explicit_transport +
                                        "'. Falling back to auto-detection.");
  return auto_detect(server_name, config);
}

// "URL: {url}, Command: {command}", "N/A" for an absent key.
std::string connection_details(const MCPConfiguration& config) {
  auto shown = [&config](std::string_view key) -> std::string {
    const rt::Value* value = config.find(key);
    if (!value) return "N/A";
    return value->str();
  };
  std::string url = shown("url");
  if (const rt::Value* given = config.find("url"); given && given->is_text()) url = rt::url_for_logs(url);
  return "URL: " + url + ", Command: " + shown("command");
}

// Whether the attempt failed on what the server sent (a reply the client could not read, an event
// stream past the client's bounds): the server was reached and answered, and would answer the next
// attempt the same way.
bool refused_reply(const std::exception_ptr& failure) {
  for (const std::exception_ptr& error : rt::exception_chain(failure)) {
    try {
      std::rethrow_exception(error);
    } catch (const rt::RemoteProtocolError&) {
      return true;
    } catch (...) {
      // Not this one; its cause may be.
    }
  }
  return false;
}

// Waits until the task has ended; the caller's own cancellation still raises.
rt::Awaitable<void> wait_ended(rt::Task<void> task) {
  try {
    co_await rt::shield(task);
  } catch (...) {
    if (!task.done()) throw;  // the caller was cancelled; the task's own cancellation means it ended
  }
}

// Waits at most `seconds` for the task to end; false when it is still running.
rt::Awaitable<bool> ended_within(rt::Task<void> task, double seconds) {
  try {
    rt::Awaitable<void> ended = rt::shield(task);
    co_await rt::wait_for(std::move(ended), seconds);
  } catch (const rt::TimeoutError&) {
    co_return false;
  } catch (...) {
    if (!task.done()) throw;
  }
  co_return true;
}

}  // namespace

// What the owner gets from start(): the transport's connection, until the run's clean-up severs it.
// The transport and its I/O objects belong to the loop the run is on, and must be gone before that
// loop is (a blocking run's own loop ends with it), so the owner's client session holds only this.
class RunConnection final : public omcp::ClientTransport {
 public:
  explicit RunConnection(std::shared_ptr<omcp::ClientTransport> inner) : inner_(std::move(inner)) {}

  rt::Awaitable<void> send(omcp::JsonRpcMessage message) override {
    std::shared_ptr<omcp::ClientTransport> inner = inner_;
    if (!inner) throw rt::ConnectionError("Connection closed");
    co_await inner->send(std::move(message));
  }
  rt::Awaitable<std::optional<omcp::JsonRpcMessage>> receive() override {
    std::shared_ptr<omcp::ClientTransport> inner = inner_;
    if (!inner) co_return std::nullopt;
    co_return co_await inner->receive();
  }
  void abandon(const omcp::RequestId& id) noexcept override {
    if (inner_) inner_->abandon(id);
  }
  rt::Awaitable<void> close() override {
    if (std::shared_ptr<omcp::ClientTransport> inner = inner_) co_await inner->close();
  }
  bool ended() const noexcept override { return !inner_ || inner_->ended(); }
  rt::Awaitable<void> wait_ended() override {
    if (std::shared_ptr<omcp::ClientTransport> inner = inner_) co_await inner->wait_ended();
  }

  // Called once the transport is closed: what is left of it goes now, on its own loop.
  void sever() noexcept { inner_.reset(); }

 private:
  std::shared_ptr<omcp::ClientTransport> inner_;
};

struct MCPConnectionManager::State {
  State(std::string name, MCPConfiguration entry) : server_name(std::move(name)), config(std::move(entry)) {}

  const std::string server_name;
  const MCPConfiguration config;
  std::shared_ptr<RunConnection> connection;  // set by a successful attempt, cleared by the clean-up
  std::shared_ptr<Transport> transport;       // the latest attempt's, until the clean-up
  rt::Event stop_event;                       // the owner asked to close
  rt::Event ready_event;                      // the run ended, well or not
  rt::Event done_event;                       // the clean-up is complete
  rt::Event wake;  // what a held connection waits for: the stop event, or the transport's end
  std::exception_ptr exception;
  std::optional<TransportType> transport_type;
  std::uint64_t loop_id = 0;  // the loop the latest run belongs to
  rt::Value max_retries;
  rt::Value initial_retry_delay;
};

namespace {

using State = MCPConnectionManager::State;

rt::Awaitable<void> establish_connection(State& s) {
  s.transport_type = choose_transport(s.server_name, s.config);
  connection_manager_logger().info("Establishing connection to " + s.server_name + " via " +
                                   std::string(rt::to_string(*s.transport_type)) + " (" +
                                   connection_details(s.config) + ")");
  // A mistake in the entry fails the run here, before any attempt: no attempt could succeed.
  const int64_t attempts = detail::count_value(s.server_name, "max_retries", s.max_retries, 1);
  double delay = detail::seconds_value(s.server_name, "initial_retry_delay", s.initial_retry_delay,
                                       detail::Seconds::not_negative);
  check_entry(s.server_name, s.config, *s.transport_type);
  for (int64_t attempt = 1; attempt <= attempts; ++attempt) {
    s.transport = make_transport(s.server_name, s.config, *s.transport_type);
    std::exception_ptr failure;
    try {
      std::shared_ptr<omcp::ClientTransport> connection = co_await s.transport->connect();
      s.connection = std::make_shared<RunConnection>(std::move(connection));
      connection_manager_logger().info("Connection established on attempt " + std::to_string(attempt));
      co_return;
    } catch (const rt::ValueError&) {
      throw;  // a transport's word on its entry (check_entry's errors): no attempt can succeed
    } catch (const rt::TypeError&) {
      throw;
    } catch (...) {
      failure = rt::current_ordinary_error();
    }
    if (refused_reply(failure))
      throw rt::ConnectionError("Failed to establish connection to " + s.server_name + ": " +
                                    rt::error_text(failure) +
                                    " (not retried: what the server sent could not be read)",
                                failure);
    connection_manager_logger().warning("Connection attempt " + std::to_string(attempt) +
                                        " failed: " + rt::error_text(failure));
    if (attempt == attempts)
      throw rt::ConnectionError("Failed to establish connection to " + s.server_name + " after " +
                                    std::to_string(attempts) + " attempts: " + rt::error_text(failure),
                                failure);
    co_await rt::sleep(delay);
    delay *= 2;
  }
}

rt::Awaitable<void> wake_on_end(std::shared_ptr<State> s, std::shared_ptr<omcp::ClientTransport> connection) {
  co_await connection->wait_ended();
  if (!s->stop_event.is_set())
    connection_manager_logger().info("The connection to " + s->server_name + " has ended");
  s->wake.set();
}

// One connection run, from opening to the end of the clean-up. It touches nothing but the state it
// shares with the manager, which may be gone by the time it is cancelled.
rt::Awaitable<void> connection_task(std::shared_ptr<State> s) {
  std::exception_ptr cancelled;
  std::optional<rt::Task<void>> end_watch;
  try {
    co_await establish_connection(*s);
    s->ready_event.set();
    end_watch.emplace(rt::spawn(wake_on_end(s, s->connection)));
    co_await s->wake.wait();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (rt::is_cancellation(error)) {
      cancelled = error;
    } else {
      connection_manager_logger().log(
          rt::logging::ERROR,
          rt::Value("Connection failed for " + s->server_name + ": " + rt::error_text(error)), {},
          {.extra = {}, .exc_info = error});
      s->exception = error;
      s->ready_event.set();
    }
  }
  // The clean-up runs on every way out: awaits must work even while this task is being cancelled.
  // A further cancellation (stop's grace ran out during the close) still ends the close.
  if (cancelled) co_await asio::this_coro::throw_if_cancelled(false);
  if (end_watch) end_watch->cancel();
  if (s->transport) {
    try {
      co_await s->transport->close();
    } catch (...) {
      if (!cancelled) cancelled = std::current_exception();  // close lets only cancellation through
    }
  }
  // Nothing of the run outlives it: its loop may end right after.
  if (s->connection) s->connection->sever();
  s->connection = nullptr;
  s->transport = nullptr;
  if (cancelled && !s->ready_event.is_set()) {
    // A start still waiting (its run was cancelled from elsewhere, as by stop's grace) learns why.
    s->exception = std::make_exception_ptr(
        rt::ConnectionError("The connection to " + s->server_name + " was cancelled before it opened"));
    s->ready_event.set();
  }
  s->done_event.set();
  connection_manager_logger().debug("Connection manager cleanup complete for " + s->server_name);
  if (cancelled) std::rethrow_exception(cancelled);
}

std::shared_ptr<State> fresh_state(const std::string& server_name, const MCPConfiguration& config,
                                   const rt::Value& max_retries, const rt::Value& initial_retry_delay) {
  auto s = std::make_shared<State>(server_name, config);
  s->max_retries = max_retries;
  s->initial_retry_delay = initial_retry_delay;
  return s;
}

}  // namespace

MCPConnectionManager::MCPConnectionManager(std::string name, MCPConfiguration entry)
    : server_name(std::move(name)),
      config(std::move(entry)),
      max_retries(config.get("max_retries", 3)),
      initial_retry_delay(config.get("initial_retry_delay", 1.0)),
      state_(fresh_state(server_name, config, max_retries, initial_retry_delay)) {}

MCPConnectionManager::~MCPConnectionManager() {
  if (task_ && !task_->done() && state_->loop_id == rt::current_loop_id()) task_->cancel();
}

rt::Awaitable<std::shared_ptr<omcp::ClientTransport>> MCPConnectionManager::start() {
  connection_manager_logger().debug("Starting connection manager for " + server_name);
  if (task_ && state_->loop_id != rt::current_loop_id()) {
    // Made on a loop that has ended: its task and transport died with it.
    state_ = fresh_state(server_name, config, max_retries, initial_retry_delay);
    task_.reset();
  }
  if (task_ && !task_->done()) co_await stop();
  std::shared_ptr<State> s = state_;
  s->ready_event.clear();
  s->stop_event.clear();
  s->done_event.clear();
  s->wake.clear();
  s->exception = nullptr;
  s->connection = nullptr;
  s->transport = nullptr;
  s->loop_id = rt::current_loop_id();
  task_.emplace(rt::spawn(connection_task(s)));
  rt::Task<void> task = *task_;

  std::exception_ptr cancelled;
  try {
    co_await s->ready_event.wait();
  } catch (...) {
    cancelled = std::current_exception();  // only cancellation ends the wait early
  }
  if (cancelled) {
    // The run must not outlive the start that began it: stop it, transport closed, before going on.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    task.cancel();
    try {
      co_await task.wait();
    } catch (...) {
      // Its own cancellation; ours is raised below.
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    std::rethrow_exception(cancelled);
  }
  if (s->exception) std::rethrow_exception(s->exception);
  co_return s->connection;
}

rt::Awaitable<void> MCPConnectionManager::stop() {
  connection_manager_logger().debug("Stopping connection manager for " + server_name);
  if (!task_) co_return;
  if (state_->loop_id != rt::current_loop_id()) {
    state_ = fresh_state(server_name, config, max_retries, initial_retry_delay);
    task_.reset();
    co_return;
  }
  rt::Task<void> task = *task_;
  if (task.done()) co_return;  // its clean-up is complete (a task cancelled before it began had none)
  state_->stop_event.set();
  state_->wake.set();
  if (!co_await ended_within(task, stop_grace_seconds)) {
    task.cancel();
    co_await wait_ended(task);
    connection_manager_logger().warning("Connection manager for " + server_name + " did not stop gracefully");
    task.cancel();
  }
}

bool MCPConnectionManager::is_connected() const noexcept {
  const State& s = *state_;
  return s.loop_id == rt::current_loop_id() && s.connection && task_ && !task_->done() &&
         !s.stop_event.is_set() && !s.connection->ended();
}

TransportType MCPConnectionManager::get_transport_type() const {
  return choose_transport(server_name, config);
}

TransportType MCPConnectionManager::auto_detect_transport_type() const {
  return auto_detect(server_name, config);
}

std::optional<TransportType> MCPConnectionManager::transport_type() const noexcept {
  return state_->transport_type;
}

std::shared_ptr<Transport> MCPConnectionManager::transport() const noexcept { return state_->transport; }

}  // namespace ornil_agents::mcp::client
