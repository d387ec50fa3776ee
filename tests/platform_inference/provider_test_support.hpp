// Shared by the back-end tests: a fake provider server on a loop thread of its own, invokers built
// to reach it, and the streamed pieces an emitter carried.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/core/stream_event_handler.hpp"
#include "platform/inference/builder.hpp"
#include "runtime/json.hpp"
#include "runtime/run.hpp"

namespace provider_test {

namespace rt = ornil::rt;
namespace asio = boost::asio;

// The server answers on its own thread, so a test calls the invoker as ordinary code would.
template <class Server>
class ServerThread {
 public:
  ServerThread() : server_(io_.get_executor()), work_(io_.get_executor()) {
    server_.start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServerThread() {
    asio::co_spawn(io_, server_.stop(), asio::use_future).get();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  Server& operator*() { return server_; }
  Server* operator->() { return &server_; }

 private:
  asio::io_context io_;
  Server server_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Retries without noticeable waits.
inline rt::Map fast_retry_config(std::int64_t max_retries = 2) {
  return rt::Map{{"retry_config", rt::make_map({{"max_retries", max_retries}, {"timeout", 20.0},
                                                {"base_delay", 0.001}, {"max_delay", 0.002}})}};
}

// Streams through a StreamEventHandler as an agent does and keeps its pieces, in order.
struct StreamCapture {
  std::shared_ptr<ornil_core::StreamEventHandler> handler = std::make_shared<ornil_core::StreamEventHandler>("capture");
  ornil_core::EventEmitterPtr emitter =
      std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{handler});

  // The text values of the emitted events (the handler is closed first).
  std::vector<std::string> pieces() { return rt::run(read(handler)); }

 private:
  static rt::Awaitable<std::vector<std::string>> read(std::shared_ptr<ornil_core::StreamEventHandler> handler) {
    co_await handler->close();
    std::vector<std::string> out;
    rt::AsyncStream<std::string> items = handler->stream();
    while (std::optional<std::string> item = co_await items.next()) {
      rt::Value event = rt::parse_json(*item);
      out.push_back(event.get("value").is_text() ? event.get("value").as_text() : event.get("value").repr());
    }
    co_return out;
  }
};

inline std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

// The error a call raised, or a failure of the test when it raised none.
template <class Call>
std::string model_error_text(Call call) {
  try {
    call();
  } catch (const ornil_inference::ModelError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no ModelError";
  return {};
}

inline bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace provider_test
