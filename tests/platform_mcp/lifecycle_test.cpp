/*
 * Checks how an MCP session opens, from both ends: agreeing on a protocol version, writing the
 * client's initialize request and reading the server's answer. The two sides treat an unknown
 * version differently: accept_protocol_version throws, while choose_protocol_version falls back to
 * the newest. The newest version is spelled out in several expectations, so they must change along
 * with LATEST_PROTOCOL_VERSION.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/mcp/types/jsonrpc.hpp"
#include "platform/mcp/types/lifecycle.hpp"
#include "platform/mcp/types/methods.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/platform_mcp/mcp_test_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;

using ornil::testing::json;

TEST(ProtocolVersion, ClientGoesOnOnlyWithAVersionItSpeaks) {
  struct Case {
    std::string server_choice;
    bool accepted;
  };
  // Versions match as whole strings, not as dates or ranges: a trailing space or an empty string
  // is refused, and so is a date older or newer than the known ones.
  const Case cases[] = {
      {"2025-06-18", true},  {"2025-03-26", true}, {"2024-11-05", true},   {"2024-10-07", false},
      {"2099-01-01", false}, {"", false},          {"2025-06-18 ", false}, {"DRAFT-2025-v3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_choice);
    EXPECT_EQ(mcp::is_supported_protocol_version(c.server_choice), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(mcp::accept_protocol_version(c.server_choice), c.server_choice);
    } else {
      try {
        mcp::accept_protocol_version(c.server_choice);
        ADD_FAILURE() << "accepted";
      } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.message(), "Unsupported protocol version from the server: " + c.server_choice);
      }
    }
  }
}

TEST(ProtocolVersion, ServerAnswersWithTheOfferOrItsNewest) {
  struct Case {
    const char* offer;
    const char* answer;
  };
  // A known offer is echoed even when it is not the newest. An unknown one, such as 2099-01-01 or
  // 1.0, gets 2025-06-18, and the client then decides whether to go on.
  const Case cases[] = {
      {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"},
      {"2099-01-01", "2025-06-18"}, {"1.0", "2025-06-18"},
  };
  for (const Case& c : cases) EXPECT_EQ(mcp::choose_protocol_version(c.offer), c.answer) << c.offer;
}

TEST(Initialize, RequestOffersTheNewestVersion) {
  // The supported list has to keep its newest entry first.
  EXPECT_EQ(mcp::SUPPORTED_PROTOCOL_VERSIONS.front(), mcp::LATEST_PROTOCOL_VERSION);
  EXPECT_EQ(mcp::to_value(mcp::make_initialize_params()),
            json(R"({"protocolVersion": "2025-06-18", "capabilities": {},
                     "clientInfo": {"name": "ornil-mcp", "version": "0.1.0"}})"));

  mcp::Implementation agent;
  agent.name = "agent";
  agent.title = "The Agent";
  agent.version = "2.1";
  mcp::ClientCapabilities roots;
  // The capability must be set before its flag can be reached through the arrow.
  roots.roots = mcp::ListChangedCapability{};
  roots.roots->list_changed = true;
  mcp::JsonRpcRequest request(1, std::string(mcp::method::INITIALIZE),
                              mcp::to_value(mcp::make_initialize_params(agent, roots)).as_map());
  EXPECT_EQ(
      mcp::serialize_message(request),
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{"roots":{"listChanged":true}},"clientInfo":{"name":"agent","title":"The Agent","version":"2.1"}}})");
}

TEST(Initialize, ReadsTheServersAnswer) {
  // An empty object still announces a capability: tools is present here, while resources, whose
  // key is missing, is not.
  mcp::InitializeResult result = mcp::read_initialize_result(json(R"({
      "protocolVersion": "2024-11-05",
      "capabilities": {"tools": {}, "logging": {}},
      "serverInfo": {"name": "everything", "version": "1.0.0"}})"));
  EXPECT_EQ(result.protocol_version, "2024-11-05");
  EXPECT_TRUE(result.capabilities.tools.has_value());
  EXPECT_FALSE(result.capabilities.resources.has_value());
  EXPECT_EQ(result.server_info.name, "everything");
  EXPECT_FALSE(result.instructions.has_value());

  // A well-formed answer with an unsupported version is a RuntimeError; a supported version with
  // missing fields is a ValidationError.
  EXPECT_THROW(mcp::read_initialize_result(json(R"({
      "protocolVersion": "2023-01-01", "capabilities": {}, "serverInfo": {"name": "old", "version": "0"}})")),
               rt::RuntimeError);
  EXPECT_THROW(mcp::read_initialize_result(json(R"({"protocolVersion": "2025-06-18", "serverInfo": {}})")),
               rt::ValidationError);
}

}  // namespace
