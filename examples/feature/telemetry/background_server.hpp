// An HTTP application served on a thread of its own, with a loop of its own, while the thread that
// started it goes on with other work (the demo's probes); stopped and joined in order.
//
//   BackgroundServer server([&] { return create_app(options); }, {.host = "127.0.0.1", .port = 0});
//   ... requests to server.port() ...
//   server.stop();   // requests in flight get a second to finish, then the thread is joined
//
// The application is made on the server's thread, which runs its handlers. The constructor returns
// once the server listens; an address it cannot bind (a port in use) is raised there, the server's
// ConnectionError, after the thread has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "runtime/http/application.hpp"
#include "runtime/http/server.hpp"

namespace ornil_agents::examples::hello_world_sentry {

using AppFactory = std::function<std::shared_ptr<ornil::rt::HttpApplication>()>;

class BackgroundServer {
 public:
  BackgroundServer(AppFactory make_app, ornil::rt::HttpServerOptions options);
  // Stops it when still serving.
  ~BackgroundServer();
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // Stops accepting, lets requests in flight finish (at most a second), ends the loop and joins
  // the thread. Nothing happens the second time.
  void stop();

  struct Control;

 private:
  std::shared_ptr<Control> control_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

}  // namespace ornil_agents::examples::hello_world_sentry
