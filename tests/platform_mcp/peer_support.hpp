// Shared by the tests that run our client against the official "everything" MCP server from npm.
#pragma once

#include <string>

namespace ornil::testing {

// Relative to the repository root, where the tests run.
inline const std::string EVERYTHING_SERVER =
    "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

}  // namespace ornil::testing
