// The browser's Origin header, for servers that listen on loopback for local programs only, and
// whether a host they are told to listen on is loopback.
//
// A web page of any site can make the operator's browser send requests to a loopback server (a
// form post, or DNS rebinding that points a site's name at 127.0.0.1); the browser then names the
// page's origin in an Origin header. Programs send none. A loopback server refuses a request whose
// Origin is not loopback itself:
//
//   if (!origin_is_loopback(request)) co_return HttpResponse{403, "", {}, "origin not allowed"};
//
// or, for a whole list of routes that serve whichever address they are installed on, only while
// the server listens on loopback:
//
//   refusing_foreign_origins(application.routes()).install(server);
#pragma once

#include <string_view>

#include "runtime/http/routes.hpp"
#include "runtime/http/server.hpp"

namespace ornil::rt {

// True when the request carries no Origin, or one whose host is "localhost" or a loopback address
// (127.0.0.0/8, [::1]). A host name that only starts like an address ("127.attacker.example") and
// an Origin that is no URL ("null", from a sandboxed page) are not loopback.
bool origin_is_loopback(const HttpServerRequest& request);

// False for a request with an Origin that is not loopback to a server listening on loopback (the
// request says which); true for any request to a server listening elsewhere, which is there for
// other machines and their pages.
bool origin_allowed(const HttpServerRequest& request);

// The routes, each answering 403 "Forbidden: origin not allowed" (text/plain) before its handler
// runs when origin_allowed refuses the request.
Routes refusing_foreign_origins(const Routes& routes);

// True for "localhost" (any case) and loopback addresses (127.0.0.0/8, ::1, bracketed or not): a
// server bound there is reachable from this machine only.
bool host_is_loopback(std::string_view host);

}  // namespace ornil::rt
