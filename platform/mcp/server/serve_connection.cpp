#include "platform/mcp/server/serve_connection.hpp"

#include <map>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "platform/mcp/server/detail/server_log.hpp"
#include "platform/mcp/types/methods.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

struct Connection {
  Connection(std::shared_ptr<const McpServer> server, std::shared_ptr<ClientTransport> transport)
      : session(std::move(server)), transport(std::move(transport)) {}
  ServerSession session;
  std::shared_ptr<ClientTransport> transport;
  // Requests being answered, by the text of their id.
  std::map<std::string, rt::Task<void>> running;
  rt::Event answered;  // set as each request ends: room for one more
};

rt::Awaitable<void> reply(std::shared_ptr<Connection> connection, JsonRpcRequest request) {
  const std::string key = request_id_text(request.id);
  struct Forget {
    Connection* connection;
    const std::string& key;
    ~Forget() {
      connection->running.erase(key);
      connection->answered.set();
    }
  } forget{connection.get(), key};
  std::optional<JsonRpcMessage> answer = co_await connection->session.handle(std::move(request));
  if (!answer) co_return;
  try {
    co_await connection->transport->send(std::move(*answer));
  } catch (...) {
    // The client has gone; the reader sees the end on its next receive.
    detail::server_logger().debug("Could not send an answer: %s",
                                  rt::error_text(rt::current_ordinary_error()));
  }
}

void cancel_request(Connection& connection, const JsonRpcNotification& notification) {
  const rt::Value* id = notification.params ? notification.params->find("requestId") : nullptr;
  if (!id || !(id->is_int() || id->is_text())) return;
  const std::string key = id->is_int() ? request_id_text(id->as_int()) : request_id_text(id->as_text());
  auto found = connection.running.find(key);
  if (found == connection.running.end()) return;  // already answered
  detail::server_logger().debug("The client cancelled request %s", key);
  found->second.cancel();
}

// Waits for what still runs: a client may close its side (stdin) and still read the answers.
rt::Awaitable<void> finish_all(Connection& connection) {
  while (!connection.running.empty()) {
    const std::string key = connection.running.begin()->first;
    rt::Task<void> task = connection.running.begin()->second;
    bool ended_by_cancellation = false;
    try {
      co_await task.wait();
    } catch (...) {
      // Replies end by cancellation (the client's, or ours); anything else is a fault to report.
      if (rt::is_cancellation(std::current_exception())) {
        ended_by_cancellation = true;
      } else {
        detail::server_logger().warning("Answering request %s failed: %s", key,
                                        rt::error_text(rt::current_ordinary_error()));
      }
    }
    if (ended_by_cancellation) {
      boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) throw rt::CancelledError();
    }
    connection.running.erase(key);  // the task has usually done so itself
  }
}

}  // namespace

rt::Awaitable<void> serve_connection(std::shared_ptr<const McpServer> server,
                                     std::shared_ptr<ClientTransport> transport,
                                     std::size_t max_requests_in_flight) {
  if (max_requests_in_flight == 0) throw rt::ValueError("max_requests_in_flight must be at least one");
  auto connection = std::make_shared<Connection>(std::move(server), std::move(transport));
  struct CancelRunning {
    Connection* connection;
    ~CancelRunning() {
      std::vector<rt::Task<void>> tasks;
      for (auto& entry : connection->running) tasks.push_back(entry.second);
      for (auto& task : tasks) task.cancel();
    }
  } cancel_running{connection.get()};
  for (;;) {
    // Reading waits while the bound is reached, so a client that sends faster than its answers go
    // out is held back by its transport (a full pipe) rather than by our memory.
    while (connection->running.size() >= max_requests_in_flight) {
      connection->answered.clear();
      co_await connection->answered.wait();
    }
    std::optional<JsonRpcMessage> message;
    try {
      message = co_await connection->transport->receive();
    } catch (...) {
      detail::server_logger().debug("The connection broke: %s", rt::error_text(rt::current_ordinary_error()));
    }
    if (!message) break;
    if (auto* request = std::get_if<JsonRpcRequest>(&*message)) {
      const std::string key = request_id_text(request->id);
      if (connection->running.contains(key)) {
        ErrorData duplicate;
        duplicate.code = INVALID_REQUEST;
        duplicate.message = "Request id already in use";
        JsonRpcMessage refusal(JsonRpcError(request->id, std::move(duplicate)));
        try {
          co_await connection->transport->send(std::move(refusal));
        } catch (...) {
          (void)rt::current_ordinary_error();
        }
        continue;
      }
      rt::Task<void> task = rt::spawn(reply(connection, std::move(*request)));
      if (!task.done()) connection->running.emplace(key, std::move(task));
      continue;
    }
    if (auto* notification = std::get_if<JsonRpcNotification>(&*message);
        notification && notification->method == method::NOTIFICATION_CANCELLED) {
      cancel_request(*connection, *notification);
      continue;
    }
    (void)co_await connection->session.handle(std::move(*message));
  }
  co_await finish_all(*connection);
}

}  // namespace ornil::mcp
