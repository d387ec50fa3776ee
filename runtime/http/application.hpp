// An HTTP application: its routes, and middleware wrapped around every one of them. An rt::Object,
// so it can be handed as a value to what instruments applications (the telemetry set-up):
//
//   auto app = std::make_shared<HttpApplication>();
//   app->add("GET", "/", index);
//   app->add("GET", "/static/{path...}", StaticFiles("static"));
//   setup_telemetry(app);           // adds its middleware, for the routes before and after it
//   app->install(server);
//
// Middleware applies to every route of the application whenever either was added; the one added
// last runs outermost. routes() and install() take the application as it is then: what is added
// afterwards does not reach a server it was installed on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/http/routes.hpp"
#include "runtime/http/server.hpp"
#include "runtime/value/value.hpp"

namespace ornil::rt {

// Code around a route's handler: it calls `next` (or answers itself) and may look at what comes
// back or what is raised. `route` is the route being served (its method and pattern).
class HttpMiddleware {
 public:
  virtual ~HttpMiddleware() = default;
  virtual boost::asio::awaitable<HttpResponse> handle(const Route& route, const HttpServerRequest& request,
                                                      const HttpHandler& next) = 0;
  virtual boost::asio::awaitable<void> handle_stream(const Route& route, const HttpServerRequest& request,
                                                     ResponseWriter& writer,
                                                     const HttpStreamHandler& next) = 0;
};

class HttpApplication : public Object {
 public:
  void add(std::string method, std::string pattern, HttpHandler handler);
  void add_stream(std::string method, std::string pattern, HttpStreamHandler handler);
  // Adds every route of `routes`, in its order (an A2A application's, say).
  void include(const Routes& routes);
  void add_middleware(std::shared_ptr<HttpMiddleware> middleware);
  const std::vector<std::shared_ptr<HttpMiddleware>>& middleware() const noexcept { return middleware_; }

  // Every route in the order added, each with the middleware around it.
  Routes routes() const;
  void install(HttpServer& server) const { routes().install(server); }

  std::string type_name() const override { return "HttpApplication"; }

 private:
  Routes routes_;
  std::vector<std::shared_ptr<HttpMiddleware>> middleware_;
};

}  // namespace ornil::rt
