// An ordered list of routes, built apart from any server and installed on one later: what an
// application hands its caller so that the caller can add routes of its own before serving it.
//
//   Routes routes = application.routes();
//   routes.add("GET", "/health", health);   // after the application's own routes
//   routes.install(server);
//
// Installing keeps the list's order, and the server tries routes in the order they were added, so
// the first route that matches a request wins: a route added after another on the same method and
// path is never reached.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "runtime/http/server.hpp"

namespace ornil::rt {

struct Route {
  std::string method;
  std::string pattern;  // as HttpServer::route takes it
  std::variant<HttpHandler, HttpStreamHandler> handler;
};

class Routes {
 public:
  using const_iterator = std::vector<Route>::const_iterator;

  Routes() = default;

  void add(std::string method, std::string pattern, HttpHandler handler);
  void add_stream(std::string method, std::string pattern, HttpStreamHandler handler);
  void add(Route route);
  // Appends every route of `more`, in its order.
  void extend(const Routes& more);

  // Adds the routes to the server, in order.
  void install(HttpServer& server) const;

  std::size_t size() const noexcept { return routes_.size(); }
  bool empty() const noexcept { return routes_.empty(); }
  const Route& operator[](std::size_t index) const { return routes_[index]; }
  const_iterator begin() const noexcept { return routes_.begin(); }
  const_iterator end() const noexcept { return routes_.end(); }

 private:
  std::vector<Route> routes_;
};

}  // namespace ornil::rt
