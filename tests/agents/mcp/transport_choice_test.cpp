// How a connection manager picks a server's transport: the "transport" name, else the entry's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ornil_agents/mcp/client/connection_manager.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"

namespace {

namespace rt = ornil::rt;
using ornil_agents::mcp::client::MCPConnectionManager;
using ornil_agents::mcp::client::TransportType;

// One table row. The entry reaches the manager unchanged, and `warned` also selects the check: an
// empty text demands that no warning was logged at all.
struct Choice {
  rt::Map entry;
  TransportType kind;
  std::string warned;  // the normalised unknown name, "" when nothing is warned
};

// A known name decides first, then the presence of `command`, then the ending of the URL's path;
// an entry with none of these is stdio. An unknown name is warned about and falls through to the
// keys: "Web_Socket" is normalised to "web-socket", matches nothing, and the URL ending in /sse
// gives SSE.
TEST(McpTransportChoice, TheNameDecidesElseTheEntry) {
  // Case is folded in the name but spaces are kept, so " sse" is unknown. An empty name counts as
  // absent and gives no warning. `command` counts even when its value is null.
  const std::vector<Choice> cases = {
      {{{"transport", "Streamable_HTTP"}}, TransportType::HTTP, ""},
      {{{"transport", "http"}, {"command", "x"}}, TransportType::HTTP, ""},
      {{{"transport", "SSE"}}, TransportType::SSE, ""},
      {{{"transport", "sse"}, {"command", "x"}}, TransportType::SSE, ""},  // the name wins over the keys
      {{{"transport", "STDIO"}, {"url", "http://h/sse"}}, TransportType::STDIO, ""},
      {{{"transport", rt::Value(std::string(rt::to_string(TransportType::SSE)))}}, TransportType::SSE, ""},
      {{{"transport", "Web_Socket"}, {"url", "http://h/sse"}}, TransportType::SSE, "web-socket"},
      {{{"transport", " sse"}, {"url", "http://h/mcp"}}, TransportType::HTTP, " sse"},
      {{{"transport", ""}, {"command", "x"}}, TransportType::STDIO, ""},
      {{{"command", nullptr}}, TransportType::STDIO, ""},
      {{{"command", "x"}, {"url", "http://h/sse"}}, TransportType::STDIO, ""},
      {{{"url", "http://h/sse"}}, TransportType::SSE, ""},
      {{{"url", "http://h/sse?key=v"}}, TransportType::SSE, ""},  // the path's ending counts
      {{{"url", "http://h/sse#events"}}, TransportType::SSE, ""},
      {{{"url", "http://h/sse/"}}, TransportType::HTTP, ""},  // kept: a trailing slash means HTTP
      {{{"url", "http://h/SSE"}}, TransportType::HTTP, ""},
      {{{"url", "http://h/mcp"}}, TransportType::HTTP, ""},
      {{{"url", ""}}, TransportType::HTTP, ""},
      {{}, TransportType::STDIO, ""},
      {{{"description", "further keys are ignored"}}, TransportType::STDIO, ""},
  };
  for (const auto& c : cases) {
    // Made anew for each row and before the manager, so a warning from one row can't be counted in
    // the next.
    ornil::testing::McpClientLogs logs;
    MCPConnectionManager manager("s", c.entry);
    EXPECT_EQ(manager.get_transport_type(), c.kind) << rt::Value(c.entry).repr();
    const auto warnings = logs.messages(rt::logging::WARNING);
    if (c.warned.empty()) {
      EXPECT_TRUE(warnings.empty()) << rt::Value(c.entry).repr();
    } else {
      // Comparing the whole list also proves that the warning came exactly once.
      EXPECT_EQ(warnings, std::vector<std::string>{"Unknown explicit transport '" + c.warned +
                                                   "'. Falling back to auto-detection."});
    }
  }
}

// For this same entry `get_transport_type` would answer SSE by the name; here the /mcp path alone
// gives HTTP.
TEST(McpTransportChoice, AutoDetectionAloneIgnoresTheName) {
  MCPConnectionManager manager("s", rt::Map{{"transport", "sse"}, {"url", "http://h/mcp"}});
  EXPECT_EQ(manager.auto_detect_transport_type(), TransportType::HTTP);
}

// A null name is a type error, unlike an absent or empty one, which leads to detection. The
// manager is built outside the EXPECT_THROW, so the constructor must accept these entries and the
// error must come from the choice itself.
TEST(McpTransportChoice, ValuesOfTheWrongKindFailTheChoice) {
  const std::vector<rt::Map> bad = {
      {{"transport", 5}},
      {{"transport", nullptr}},
      {{"transport", rt::Value(rt::List{"sse"})}},
      {{"url", 5}},  // tested for its ending
  };
  for (const auto& entry : bad) {
    MCPConnectionManager manager("s", entry);
    EXPECT_THROW(manager.get_transport_type(), rt::TypeError) << rt::Value(entry).repr();
  }
  // An accepted name never looks at the URL.
  MCPConnectionManager named("s", rt::Map{{"transport", "http"}, {"url", 5}});
  EXPECT_EQ(named.get_transport_type(), TransportType::HTTP);
}

}  // namespace
