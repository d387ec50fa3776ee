// Fake MCP servers behind the transport factory of ornil_agents/mcp/client: every connection manager
// built while a FakeServers lives gets its transports here. Each server name follows a script of
// what its connects do, one step per connect (the last step repeats): refuse, lack a value, answer
// what cannot be read, hang, or serve over an in-memory pair, with one of our McpServers or with a scripted peer.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/mcp/client/transports.hpp"
#include "platform/mcp/server/serve_connection.hpp"
#include "platform/mcp/server/server.hpp"
#include "platform/mcp/transports/memory_transport.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/types.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::testing {

namespace client = ornil_agents::mcp::client;

enum class Step {
  refuse,      // rt::ConnectionError, as a transport that cannot reach its server
  invalid,     // rt::ValueError "URL is required for HTTP transport"
  unreadable,  // rt::ConnectionError caused by rt::RemoteProtocolError: the server answered badly
  hang,        // opens a connection, then never finishes connecting
  serve,       // serves the server's McpServer, or its scripted peer when it has one
};

// Answers one request of a scripted peer: the message to send back, or none for no answer.
using ScriptedPeer =
    std::function<std::optional<ornil::mcp::JsonRpcMessage>(const ornil::mcp::JsonRpcRequest&)>;

// The client end of a connection, counting its closes.
class CountingConnection final : public ornil::mcp::ClientTransport {
 public:
  CountingConnection(std::shared_ptr<ornil::mcp::ClientTransport> inner, std::shared_ptr<int> closes,
                     std::shared_ptr<ornil::rt::Event> closed)
      : inner_(std::move(inner)), closes_(std::move(closes)), closed_(std::move(closed)) {}
  ornil::rt::Awaitable<void> send(ornil::mcp::JsonRpcMessage message) override {
    return inner_->send(std::move(message));
  }
  ornil::rt::Awaitable<std::optional<ornil::mcp::JsonRpcMessage>> receive() override {
    return inner_->receive();
  }
  void abandon(const ornil::mcp::RequestId& id) noexcept override { inner_->abandon(id); }
  ornil::rt::Awaitable<void> close() override {
    ++*closes_;
    closed_->set();
    return inner_->close();
  }
  bool ended() const noexcept override { return inner_->ended(); }
  ornil::rt::Awaitable<void> wait_ended() override { return inner_->wait_ended(); }

 private:
  std::shared_ptr<ornil::mcp::ClientTransport> inner_;
  std::shared_ptr<int> closes_;
  std::shared_ptr<ornil::rt::Event> closed_;
};

// What one server name does and what happened to it.
struct FakeServer {
  std::vector<Step> steps{Step::serve};
  std::shared_ptr<const ornil::mcp::McpServer> server;  // for serve
  ScriptedPeer peer;                                    // for serve, instead of the server

  int connects = 0;
  std::shared_ptr<int> closes = std::make_shared<int>(0);
  std::shared_ptr<ornil::rt::Event> closed = std::make_shared<ornil::rt::Event>();
  ornil::rt::Event connecting;  // set by every connect
  std::vector<std::chrono::steady_clock::time_point> connect_times;
  // The server's end of each served connection: closing one is the server going away.
  std::vector<std::shared_ptr<ornil::mcp::MemoryTransport>> server_ends;
  // Requests the scripted peer received, by method.
  std::map<std::string, int> requests;
};

inline ornil::rt::Awaitable<void> run_scripted_peer(std::shared_ptr<FakeServer> fake,
                                                    std::shared_ptr<ornil::mcp::MemoryTransport> end) {
  while (std::optional<ornil::mcp::JsonRpcMessage> message = co_await end->receive()) {
    const auto* request = std::get_if<ornil::mcp::JsonRpcRequest>(&*message);
    if (!request) continue;
    ++fake->requests[request->method];
    if (std::optional<ornil::mcp::JsonRpcMessage> answer = fake->peer(*request)) co_await end->send(*answer);
  }
}

class FakeTransport final : public client::Transport {
 public:
  FakeTransport(std::string name, client::MCPConfiguration entry, std::shared_ptr<FakeServer> fake)
      : Transport(std::move(name), std::move(entry)), fake_(std::move(fake)) {}

  ornil::rt::Awaitable<std::shared_ptr<ornil::mcp::ClientTransport>> connect() override {
    FakeServer& f = *fake_;
    const Step step = f.steps.at(std::min<size_t>(f.connects, f.steps.size() - 1));
    ++f.connects;
    f.connect_times.push_back(std::chrono::steady_clock::now());
    f.connecting.set();
    if (step == Step::refuse)
      throw ornil::rt::ConnectionError(server_name + " refused attempt " + std::to_string(f.connects));
    if (step == Step::invalid) throw ornil::rt::ValueError("URL is required for HTTP transport");
    if (step == Step::unreadable)
      throw ornil::rt::ConnectionError(
          server_name + " connection failed",
          std::make_exception_ptr(ornil::rt::RemoteProtocolError("its reply could not be read")));
    auto [client_end, server_end] = ornil::mcp::make_memory_transport_pair();
    ctx = std::make_shared<CountingConnection>(client_end, f.closes, f.closed);
    f.server_ends.push_back(server_end);
    if (step == Step::hang) co_await ornil::rt::sleep(3600);
    if (f.peer)
      ornil::rt::spawn(run_scripted_peer(fake_, server_end));
    else
      ornil::rt::spawn(ornil::mcp::serve_connection(f.server, server_end));
    co_return ctx;
  }

 private:
  std::shared_ptr<FakeServer> fake_;
};

// Installs the fakes for its lifetime; a server name not set up serves nothing useful.
class FakeServers {
 public:
  FakeServers() {
    previous_ = client::set_transport_factory(
        [servers = servers_](const std::string& name, const client::MCPConfiguration& config,
                             client::TransportType) -> std::shared_ptr<client::Transport> {
          auto& fake = (*servers)[name];
          if (!fake) fake = std::make_shared<FakeServer>();
          return std::make_shared<FakeTransport>(name, config, fake);
        });
  }
  ~FakeServers() { client::set_transport_factory(previous_); }
  FakeServers(const FakeServers&) = delete;
  FakeServers& operator=(const FakeServers&) = delete;

  FakeServer& operator[](const std::string& name) {
    auto& fake = (*servers_)[name];
    if (!fake) fake = std::make_shared<FakeServer>();
    return *fake;
  }

 private:
  std::shared_ptr<std::map<std::string, std::shared_ptr<FakeServer>>> servers_ =
      std::make_shared<std::map<std::string, std::shared_ptr<FakeServer>>>();
  client::TransportFactory previous_;
};

// Waits until a connection of the server has been closed; bounded, so that a regression fails the
// test instead of hanging it.
inline ornil::rt::Awaitable<void> closed_by_itself(FakeServer& fake) {
  ornil::rt::Awaitable<void> closed = fake.closed->wait();
  co_await ornil::rt::wait_for(std::move(closed), 10.0);
}

// A manager's configuration that names no real server: the fakes decide what happens.
inline ornil::rt::Map fake_entry(ornil::rt::Map extra = {}) {
  ornil::rt::Map entry{{"command", "fake-server"}};
  for (auto& [key, value] : extra) entry.set(key, value);
  return entry;
}

// The configuration of a fake server under each name, each given up after one retry.
inline ornil::rt::Map fake_table(const std::vector<std::string>& names) {
  ornil::rt::Map out;
  for (const auto& name : names) out.set(name, ornil::rt::Value(fake_entry({{"max_retries", 1}})));
  return out;
}

}  // namespace ornil::testing
