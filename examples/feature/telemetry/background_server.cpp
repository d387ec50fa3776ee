#include "examples/feature/telemetry/background_server.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"

namespace ornil_agents::examples::hello_world_sentry {

namespace rt = ornil::rt;
namespace asio = boost::asio;

struct BackgroundServer::Control {
  std::promise<std::uint16_t> bound;
  bool bound_told = false;             // the server thread's own
  std::function<void()> request_stop;  // set on the server thread before `bound` is told
  std::exception_ptr failure;          // what ended the server after it was bound
};

namespace {

rt::Awaitable<void> serve(std::shared_ptr<BackgroundServer::Control> control, AppFactory make_app,
                          rt::HttpServerOptions options) {
  auto executor = co_await asio::this_coro::executor;
  rt::HttpServer server(executor, options);
  // Bound first, so that a port in use is found before the application is made (and logs its
  // set-up). The caller learns the port, and so starts its requests, once the routes are in.
  const std::uint16_t port = server.start();
  make_app()->install(server);
  rt::Event stop_requested;  // set on this loop, posted there from the thread that stops
  control->request_stop = [loop = rt::current_executor(), &stop_requested] {
    asio::post(loop, [&stop_requested] { stop_requested.set(); });
  };
  control->bound_told = true;
  control->bound.set_value(port);
  co_await stop_requested.wait();
  co_await server.stop(std::chrono::seconds(1));
}

}  // namespace

BackgroundServer::BackgroundServer(AppFactory make_app, rt::HttpServerOptions options)
    : control_(std::make_shared<Control>()) {
  std::future<std::uint16_t> bound = control_->bound.get_future();
  thread_ = std::thread([control = control_, make_app = std::move(make_app), options = std::move(options)] {
    try {
      rt::run(serve(control, make_app, options));
    } catch (...) {
      // Nothing above this thread to hand it to but the one that started it.
      if (control->bound_told)
        control->failure = std::current_exception();
      else
        control->bound.set_exception(std::current_exception());
    }
  });
  try {
    port_ = bound.get();
  } catch (...) {
    thread_.join();
    throw;
  }
}

BackgroundServer::~BackgroundServer() {
  try {
    stop();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor has no one to tell; stop() says it
  }
}

void BackgroundServer::stop() {
  if (!thread_.joinable()) return;
  control_->request_stop();
  thread_.join();
  if (control_->failure) std::rethrow_exception(std::exchange(control_->failure, nullptr));
}

}  // namespace ornil_agents::examples::hello_world_sentry
