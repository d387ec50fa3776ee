// The conversation our client holds with the test server, the same over every transport.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <variant>

#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/transports/transport.hpp"
#include "tests/platform_mcp/mcp_test_support.hpp"

namespace ornil::testing {

// Handshake, listing, a call, a tool error and an unknown tool; then the session closes.
inline ornil::rt::Awaitable<bool> converse_with_test_server(std::shared_ptr<mcp::ClientTransport> transport) {
  mcp::ClientSession session(transport, {.request_timeout = 30.0});
  mcp::InitializeResult init = co_await session.initialize();
  EXPECT_EQ(init.protocol_version, "2025-06-18");
  EXPECT_EQ(init.server_info.name, "ornil-test-server");
  co_await session.ping();
  mcp::ListToolsResult tools = co_await session.list_tools();
  EXPECT_EQ(tools.tools.size(), 4u);
  rt::Map echo_args{{"message", "über the wire\nand back"}};
  EXPECT_EQ(text_of(co_await session.call_tool("echo", echo_args)), "Echo: über the wire\nand back");
  mcp::CallToolResult failed = co_await session.call_tool("fail");
  EXPECT_EQ(failed.is_error, true);
  EXPECT_EQ(text_of(failed), "Error executing tool fail: the tool failed on purpose");
  // Integers past the range are the tool's own error, not an overflow.
  rt::Map huge{{"a", std::numeric_limits<int64_t>::max()}, {"b", 1}};
  mcp::CallToolResult overflow = co_await session.call_tool("add", huge);
  EXPECT_EQ(overflow.is_error, true);
  EXPECT_EQ(text_of(overflow), "Error executing tool add: the sum is out of the integer range");
  try {
    (void)co_await session.call_tool("no-such-tool");
    ADD_FAILURE() << "an unknown tool was called";
  } catch (const mcp::McpError& e) {
    EXPECT_EQ(e.code(), mcp::INVALID_PARAMS);
  }
  co_await session.close();
  co_return true;
}

}  // namespace ornil::testing
