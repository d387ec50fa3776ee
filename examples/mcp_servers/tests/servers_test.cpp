// The example MCP servers as their factories build them, each answering our client session over an
// in-memory pair: what they publish, their tools' answers, and what a bad call gets.
#include "examples/mcp_servers/servers.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "examples/tools/weather_forecast_tool.hpp"
#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/server/serve_connection.hpp"
#include "platform/mcp/transports/memory_transport.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/time/datetime.hpp"
#include "runtime/value/json.hpp"
#include "tests/platform_mcp/server_conversation.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
namespace servers = ornil_agents::examples::mcp_servers;
namespace tools = ornil_agents::examples::tools;

using ornil::testing::text_of;

// Runs `talk` with a session initialised with `server` over a memory pair, then ends the connection.
void talk_to(std::shared_ptr<mcp::McpServer> server,
             std::function<rt::Awaitable<void>(mcp::ClientSession&, const mcp::InitializeResult&)> talk) {
  // The coroutine takes both objects as parameters and captures nothing, so they are moved into
  // its own frame and stay alive across each suspension, whatever becomes of the lambda object.
  rt::run_blocking(
      [](std::shared_ptr<mcp::McpServer> server,
         std::function<rt::Awaitable<void>(mcp::ClientSession&, const mcp::InitializeResult&)> talk)
          -> rt::Awaitable<void> {
        auto [client_end, server_end] = mcp::make_memory_transport_pair();
        // The serving side runs as a task of its own because the client and the server wait on
        // each other: initialize() below needs an answer that only this task can give.
        rt::Task<void> serving = rt::spawn(mcp::serve_connection(server, server_end));
        {
          // The inner block ends the session's lifetime while its transport end is still open. The
          // session is closed first, then destroyed, and only then is the transport closed.
          mcp::ClientSession session(client_end);
          const mcp::InitializeResult init = co_await session.initialize();
          co_await talk(session, init);
          co_await session.close();
        }
        co_await client_end->close();
        // Waiting for the serving task last means both halves of the conversation are over before
        // run_blocking returns, so nothing of one server runs on into the next talk_to call.
        co_await serving.wait();
      }(std::move(server), std::move(talk)));
}

// One server and what a client should see of it. `make` is a plain function pointer, so a server
// is built only when its row's turn comes and each conversation gets a fresh one. The schema is
// compared as text, so key order and spacing count too.
struct Published {
  const char* program;
  std::shared_ptr<mcp::McpServer> (*make)();
  std::string server_name;
  std::string tool_name;
  std::string description;
  std::string input_schema;  // its JSON text
};

TEST(McpExampleServers, EachPublishesItsNameAndItsOneToolWithDescriptionAndSchema) {
  // The expected schema comes from the tool's own function, so the loop shows only that the three
  // weather servers pass it on unchanged. Its content is pinned by the literal checks after the
  // loop.
  const std::string weather_schema =
      rt::dump_json(rt::Value(tools::get_weather_forecast_schema().json_schema()));
  const std::string doc(tools::GET_WEATHER_FORECAST_DOC);
  for (const Published& p : std::vector<Published>{
           {"mcp_server_http", servers::make_mcp_server_http, "Weather_Forecast", "get_weather_forecast", doc,
            weather_schema},
           {"mcp_server_sse", servers::make_mcp_server_sse, "Weather_Forecast", "get weather forecast", doc,
            weather_schema},
           {"mcp_server_stdio", servers::make_mcp_server_stdio, "Weather_Forecast", "get_weather_forecast",
            doc, weather_schema},
           {"mcp_name", servers::make_mcp_name, "Random Name Generator", "random_name_generator",
            "Generate random name.", R"({"type": "object"})"},
           {"mcp_time", servers::make_mcp_time, "Time", "time",
            "Return the current time with format YYYY-MM-DD HH:MM:SS.", R"({"type": "object"})"},
       }) {
    SCOPED_TRACE(p.program);
    // Capturing the row by reference holds because talk_to blocks until the conversation is over,
    // and the loop keeps the temporary vector alive until its last pass.
    talk_to(p.make(),
            [&p](mcp::ClientSession& session, const mcp::InitializeResult& init) -> rt::Awaitable<void> {
              EXPECT_EQ(init.server_info.name, p.server_name);
              const mcp::ListToolsResult listed = co_await session.list_tools();
              // The ASSERT macros leave with a plain `return`, which a coroutine does not allow.
              // So the size is checked with EXPECT, and the co_return after it keeps front() from
              // being called on an empty list.
              EXPECT_EQ(listed.tools.size(), 1u);
              if (listed.tools.empty()) co_return;
              const mcp::Tool& tool = listed.tools.front();
              EXPECT_EQ(tool.name, p.tool_name);
              EXPECT_EQ(tool.description, p.description);
              EXPECT_EQ(rt::dump_json(rt::Value(tool.input_schema)), p.input_schema);
            });
  }
  // The schema the weather servers publish: `day` one of the seven lower-case days, required.
  const rt::Map schema = tools::get_weather_forecast_schema().json_schema();
  EXPECT_EQ(schema.at("properties").get("day").get("enum"),
            rt::Value::list({"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}));
  EXPECT_EQ(schema.get("required"), rt::Value::list({"day"}));
}

// Bad arguments come back as an ordinary result marked as an error, with the validation message as
// its text. An unknown tool is different: there call_tool throws, as the next test shows.
TEST(McpExampleServers, TheWeatherToolChecksEachCallAgainstItsSchemaFirst) {
  struct Call {
    const char* name;
    rt::Map arguments;
    bool is_error;
    std::string text;  // the whole text, or for an error a part of it
  };
  // In the error rows the field name stands between two line breaks, so `day` must fill a line of
  // its own and a mention inside a sentence does not match. A null day is present but not allowed,
  // while the last row leaves the key out and must be told "Field required". "Monday" fails
  // because the enum holds lower-case days only, though the forecast text itself writes the day
  // with a capital.
  const std::vector<Call> calls{
      {"a weekday",
       {{"day", "monday"}},
       false,
       "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C"},
      {"an extra argument is ignored",
       {{"day", "sunday"}, {"units", "metric"}},
       false,
       "Weather forecast for Sunday: Partly cloudy with temperatures between 24°C and 27°C"},
      {"a number",
       {{"day", 5}},
       true,
       "Error executing tool get_weather_forecast: 1 validation error for get_weather_forecast\nday\n"},
      {"a capital letter", {{"day", "Monday"}}, true, "\nday\n"},
      {"no such day", {{"day", "funday"}}, true, "\nday\n"},
      {"null", {{"day", rt::Value()}}, true, "\nday\n"},
      {"missing", {}, true, "\nday\n  Field required"},
  };
  // All the rows share one session, so a rejected call must also leave the connection fit to
  // answer the next one.
  talk_to(servers::make_mcp_server_stdio(),
          [&calls](mcp::ClientSession& session, const mcp::InitializeResult&) -> rt::Awaitable<void> {
            for (const Call& call : calls) {
              SCOPED_TRACE(call.name);
              const mcp::CallToolResult result =
                  co_await session.call_tool("get_weather_forecast", call.arguments);
              // The flag is optional in the result, and an absent one counts as success.
              EXPECT_EQ(result.is_error.value_or(false), call.is_error) << text_of(result);
              if (call.is_error)
                EXPECT_NE(text_of(result).find(call.text), std::string::npos) << text_of(result);
              else
                EXPECT_EQ(text_of(result), call.text);
            }
          });
}

// The SSE server's spaced name is the tool's own: a call under it reaches the function, one under
// the function's name is an unknown tool, as is any other name on every server.
TEST(McpExampleServers, AnUnknownToolIsTheProtocolsInvalidParams) {
  struct Case {
    std::shared_ptr<mcp::McpServer> (*make)();
    const char* unknown;
  };
  // The spaced name must reach the function, which shows that the unknown-tool answer for this
  // server in the loop below is about the name and not about a server that answers nothing.
  talk_to(servers::make_mcp_server_sse(),
          [](mcp::ClientSession& session, const mcp::InitializeResult&) -> rt::Awaitable<void> {
            rt::Map args{{"day", "friday"}};
            const mcp::CallToolResult spaced = co_await session.call_tool("get weather forecast", args);
            EXPECT_EQ(text_of(spaced),
                      "Weather forecast for Friday: Windy with temperatures between 19°C and 24°C");
          });
  // The first two rows swap the names of the SSE and HTTP servers: the name that is right on one
  // is unknown on the other.
  for (const Case& c : std::vector<Case>{{servers::make_mcp_server_sse, "get_weather_forecast"},
                                         {servers::make_mcp_server_http, "get weather forecast"},
                                         {servers::make_mcp_name, "name"},
                                         {servers::make_mcp_time, "clock"}}) {
    SCOPED_TRACE(c.unknown);
    talk_to(c.make(), [&c](mcp::ClientSession& session, const mcp::InitializeResult&) -> rt::Awaitable<void> {
      // A call that returns at all is a failure here, even with an error result. ADD_FAILURE
      // records without throwing, so the handler below sees only what call_tool threw.
      try {
        (void)co_await session.call_tool(c.unknown);
        ADD_FAILURE() << "an unknown tool answered";
      } catch (const mcp::McpError& e) {
        EXPECT_EQ(e.code(), mcp::INVALID_PARAMS);
        EXPECT_EQ(std::string(e.what()), std::string("Unknown tool: ") + c.unknown);
      }
    });
  }
}

TEST(McpExampleServers, NamesAreTheTenOfTheListUniformlyDrawnAndArgumentsAreIgnored) {
  // The set drops duplicates, so a name written twice among ten entries would leave nine and fail
  // the size check below.
  std::set<std::string> listed;
  for (std::string_view name : servers::NAME_LIST) {
    listed.insert(std::string(name));
    EXPECT_LE(std::count(name.begin(), name.end(), ' '), 1) << name;  // at most two words
    EXPECT_FALSE(name.empty());
  }
  EXPECT_EQ(listed.size(), 10u);

  std::set<std::string> seen;
  bool repeated = false;
  talk_to(servers::make_mcp_name(),
          [&](mcp::ClientSession& session, const mcp::InitializeResult&) -> rt::Awaitable<void> {
            // It starts empty, and the names were checked above to be non-empty, so the first draw
            // cannot count as a repeat.
            std::string last;
            // With ten equally likely names, a given one is missing from 300 draws with chance
            // 0.9^300, about 2 in 10^14. Having no two neighbours alike among the 299 pairs is
            // about as unlikely. A much smaller count would make the two checks after the loop
            // fail now and then.
            for (int i = 0; i < 300; ++i) {
              rt::Map args{{"count", 3}};  // ignored
              const mcp::CallToolResult result = co_await session.call_tool("random_name_generator", args);
              EXPECT_FALSE(result.is_error.value_or(false));
              const std::string name = text_of(result);
              EXPECT_TRUE(listed.count(name)) << name;
              repeated = repeated || name == last;
              last = name;
              seen.insert(name);
            }
          });
  // Equality works both ways: no listed name is missing and no other name turned up.
  EXPECT_EQ(seen, listed) << "every name comes up over 300 draws";
  EXPECT_TRUE(repeated) << "the same name may come twice in a row";
}

// The local time, in the zone TZ names: 07:05:09 UTC is 14:05:09 in Jakarta.
TEST(McpExampleServers, TheTimeIsTheLocalClockReadingToTheSecond) {
  using namespace std::chrono_literals;
  ornil::testing::ScopedEnv tz("TZ", "Asia/Jakarta");
  // The 640 ms show that the fraction is dropped: rounding to the nearest second would print
  // 14:05:10.
  rt::clock::TestClock clock(date::sys_days(date::year(2025) / 1 / 31) + 7h + 5min + 9s + 640ms);
  EXPECT_EQ(servers::time_tool(), "Current time: 2025-01-31 14:05:09");
  talk_to(servers::make_mcp_time(),
          [&clock](mcp::ClientSession& session, const mcp::InitializeResult&) -> rt::Awaitable<void> {
            rt::Map args{{"format", "%H"}};  // ignored
            EXPECT_EQ(text_of(co_await session.call_tool("time", args)), "Current time: 2025-01-31 14:05:09");
            // Moving the clock while the session is open shows that the tool reads it at each call
            // and not once when the server is built. 02:00 UTC plus seven hours is 09:00:00, with
            // hour and day padded to two digits.
            clock.set(date::sys_days(date::year(2025) / 12 / 1) + 2h);
            EXPECT_EQ(text_of(co_await session.call_tool("time")), "Current time: 2025-12-01 09:00:00");
          });
}

}  // namespace
