// The address an example server binds for the --host a reader gives: the A2A servers' command and
// the MCP server programs resolve it alike, so the host names the example tables use
// ("localhost") serve as well as addresses do.
//
//   options.host = bind_address("localhost");   // "127.0.0.1"
#pragma once

#include <string>

namespace ornil_agents::examples::common {

// An IP address as it is; a host name by its first IPv4 address, else its first address.
// SetupFailure (program.hpp) "cannot serve on '<host>': it names no address" for a name that
// resolves to none.
std::string bind_address(const std::string& host);

}  // namespace ornil_agents::examples::common
