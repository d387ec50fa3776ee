/*
 * Wraps each route's handler in a guard that decides, request by request, between the inner
 * handler and a fixed 403. The decision combines whether the server listens on loopback, which the
 * request carries, with whether the Origin's host is loopback. The guarded list holds copies, so
 * the list passed in is left as it was.
 */
#include "runtime/http/origin.hpp"

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

bool origin_is_loopback(const HttpServerRequest& request) {
  std::optional<std::string> origin = request.headers.get("Origin");
  if (!origin) return true;
  try {
    return host_is_loopback(parse_http_url(*origin).host);
  } catch (const ValueError&) {
    return false;
  }
}

bool origin_allowed(const HttpServerRequest& request) {
  return !request.loopback_server || origin_is_loopback(request);
}

namespace {

HttpResponse origin_refusal() {
  return HttpResponse(403, "", {{"Content-Type", "text/plain"}}, "Forbidden: origin not allowed");
}

// A coroutine only so that Guard has the same awaitable type to return on both branches.
Awaitable<HttpResponse> refuse() { co_return origin_refusal(); }

Awaitable<void> refuse_stream(ResponseWriter& writer) {
  // Kept in this frame because reply() takes the body as a view, which must stay valid until the
  // write is over.
  const HttpResponse refusal = origin_refusal();
  co_await writer.reply(refusal.status, refusal.headers, refusal.body);
}

// Not coroutines: a request that passes goes straight to the route's own handler.
struct Guard {
  HttpHandler inner;
  Awaitable<HttpResponse> operator()(const HttpServerRequest& request) const {
    return origin_allowed(request) ? inner(request) : refuse();
  }
};

struct StreamGuard {
  HttpStreamHandler inner;
  Awaitable<void> operator()(const HttpServerRequest& request, ResponseWriter& writer) const {
    return origin_allowed(request) ? inner(request, writer) : refuse_stream(writer);
  }
};

}  // namespace

Routes refusing_foreign_origins(const Routes& routes) {
  Routes guarded;
  for (const Route& route : routes) {
    // The variant has two alternatives, so when this one is absent the std::get below cannot
    // throw.
    if (const auto* plain = std::get_if<HttpHandler>(&route.handler))
      guarded.add(route.method, route.pattern, Guard{*plain});
    else
      guarded.add_stream(route.method, route.pattern,
                         StreamGuard{std::get<HttpStreamHandler>(route.handler)});
  }
  return guarded;
}

bool host_is_loopback(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  // make_address takes no brackets: "[::1]" is parsed as "::1". The size test leaves "[]" as it
  // is, and that fails to parse.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // An address, never a name that merely starts like one: such a name can resolve anywhere.
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
  return !error && address.is_loopback();
}

}  // namespace ornil::rt
