/*
 * Keeps routes of both handler kinds in one vector, so that their relative order survives until
 * they are installed on a server.
 */
#include "runtime/http/routes.hpp"

#include <utility>

namespace ornil::rt {

void Routes::add(std::string method, std::string pattern, HttpHandler handler) {
  routes_.push_back(Route{std::move(method), std::move(pattern), std::move(handler)});
}

void Routes::add_stream(std::string method, std::string pattern, HttpStreamHandler handler) {
  routes_.push_back(Route{std::move(method), std::move(pattern), std::move(handler)});
}

void Routes::add(Route route) { routes_.push_back(std::move(route)); }

void Routes::extend(const Routes& more) { routes_.insert(routes_.end(), more.begin(), more.end()); }

void Routes::install(HttpServer& server) const {
  for (const Route& route : routes_) {
    // Plain and streaming handlers go in through different server calls. Each is copied, so the
    // list stays whole and can be installed again.
    if (const auto* plain = std::get_if<HttpHandler>(&route.handler))
      server.route(route.method, route.pattern, *plain);
    else
      server.route_stream(route.method, route.pattern, std::get<HttpStreamHandler>(route.handler));
  }
}

}  // namespace ornil::rt
