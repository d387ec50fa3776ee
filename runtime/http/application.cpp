/*
 * Collects routes and middleware, and wraps one around the other only when routes() is called.
 * Each call builds a fresh table from copies, leaving the stored routes bare, so repeated calls do
 * not stack the middleware twice. A wrapped handler starts a coroutine that hands the middleware
 * the route, the request and the next handler inwards.
 */
#include "runtime/http/application.hpp"

#include <utility>

namespace ornil::rt {

namespace {

// The frames hold their own copies, so a wrapped handler may go while a request it serves runs on.
boost::asio::awaitable<HttpResponse> around(std::shared_ptr<HttpMiddleware> middleware,
                                            std::shared_ptr<const Route> route, HttpHandler next,
                                            const HttpServerRequest& request) {
  // `request` is held by reference, so it must outlive this coroutine; `next` lives in the frame
  // until the middleware has finished.
  co_return co_await middleware->handle(*route, request, next);
}

boost::asio::awaitable<void> around_stream(std::shared_ptr<HttpMiddleware> middleware,
                                           std::shared_ptr<const Route> route, HttpStreamHandler next,
                                           const HttpServerRequest& request, ResponseWriter& writer) {
  co_await middleware->handle_stream(*route, request, writer, next);
}

}  // namespace

void HttpApplication::add(std::string method, std::string pattern, HttpHandler handler) {
  routes_.add(std::move(method), std::move(pattern), std::move(handler));
}

void HttpApplication::add_stream(std::string method, std::string pattern, HttpStreamHandler handler) {
  routes_.add_stream(std::move(method), std::move(pattern), std::move(handler));
}

void HttpApplication::include(const Routes& routes) { routes_.extend(routes); }

void HttpApplication::add_middleware(std::shared_ptr<HttpMiddleware> middleware) {
  middleware_.push_back(std::move(middleware));
}

Routes HttpApplication::routes() const {
  Routes out;
  for (const Route& route : routes_) {
    // One copy of the route as it was added, shared by its layers: every middleware sees the bare
    // handler in it, not the wrapped one.
    auto shown = std::make_shared<const Route>(route);
    Route wrapped = route;
    // Each pass wraps the result of the one before: with A then B added, a request goes through B,
    // A, then the handler.
    for (const auto& middleware : middleware_) {
      // The wrapper has the same kind as the handler it replaces, so a streaming route stays a
      // streaming one through all layers.
      if (auto* plain = std::get_if<HttpHandler>(&wrapped.handler)) {
        HttpHandler inner = std::move(*plain);
        wrapped.handler = HttpHandler([middleware, shown, inner](const HttpServerRequest& request) {
          return around(middleware, shown, inner, request);
        });
      } else {
        HttpStreamHandler inner = std::get<HttpStreamHandler>(std::move(wrapped.handler));
        wrapped.handler = HttpStreamHandler(
            [middleware, shown, inner](const HttpServerRequest& request, ResponseWriter& writer) {
              return around_stream(middleware, shown, inner, request, writer);
            });
      }
    }
    out.add(std::move(wrapped));
  }
  return out;
}

}  // namespace ornil::rt
