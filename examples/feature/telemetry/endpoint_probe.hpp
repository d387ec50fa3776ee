// The demo's probe of its own application: each route fetched once with `curl -i`, in order, its
// reply logged.
//
//   co_await wait_until_accepting("127.0.0.1", port, 10.0);
//   int failed = co_await fetch_endpoints("http://127.0.0.1:" + std::to_string(port), logger);
//
// Each reply, as curl writes it (status line, headers, body), is one INFO line on `logger`. A probe
// fails when curl cannot be run or takes longer than PROBE_TIMEOUT, when it exits with an error (the
// server did not answer) or when the reply's status is not the route's: each failure is one ERROR
// line "Error fetching <path>: <why>", and the probe goes on with the next path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/async/awaitable.hpp"
#include "runtime/log/logging.hpp"

namespace ornil_agents::examples::hello_world_sentry {

struct ProbePath {
  std::string path;
  int expected_status;
};

// "/", "/langgraph-hello-world", "/test-telemetry" (200 each) and "/raise-error" (500), in order.
const std::vector<ProbePath>& probe_paths();

// Seconds one curl run may take: the LangGraph route waits for a model's several turns.
inline constexpr double PROBE_TIMEOUT = 120.0;

// Returns once a TCP connection to host:port is accepted (and closes it); RuntimeError "the
// server at <host>:<port> accepted no connection within <seconds> seconds" otherwise.
ornil::rt::Awaitable<void> wait_until_accepting(std::string host, std::uint16_t port, double seconds);

// Probes every path of probe_paths() below `base_url` ("http://127.0.0.1:8585"); gives how many
// failed.
ornil::rt::Awaitable<int> fetch_endpoints(std::string base_url, ornil::rt::logging::Logger& logger);

}  // namespace ornil_agents::examples::hello_world_sentry
