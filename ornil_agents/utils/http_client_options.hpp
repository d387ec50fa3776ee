// The HTTP client an agent reaches other services with, configured the way the library's records
// describe it: a mapping of named settings, as HttpxClientOptions dumps them without its unset
// fields.
//
//   rt::HttpClient client(http_client_options(options.model_dump({.exclude_none = true})));
//
// Settings:
//   "timeout"           seconds (a number, or null for no limit); it bounds each wait on the network
//                       (connecting, and every read or write), not the whole exchange
//   "trust_env"         a bool: take proxy settings (HTTP_PROXY, HTTPS_PROXY, NO_PROXY) from the
//                       environment
//   "follow_redirects"  a bool
// A setting not given keeps the HTTP client's own default, so an empty mapping gives the client's
// defaults. Any other name is refused with TypeError naming it, a value of the wrong kind with
// TypeError naming the setting, a negative or NaN time-out with ValueError.
#pragma once

#include "ornil_agents/schema/agent.hpp"
#include "runtime/http/client.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

ornil::rt::HttpClientOptions http_client_options(const ornil::rt::Map& settings);

// The record's fields that are set, extra fields included, read as above.
ornil::rt::HttpClientOptions http_client_options(const schema::HttpxClientOptions& options);

}  // namespace ornil_agents::utils
