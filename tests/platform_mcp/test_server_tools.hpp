// The tools every server test offers, in-process and in the mcp_test_server program alike:
// echo (text), add (a number, as JSON text), fail (a tool error), sleep (takes a while).
#pragma once

#include <memory>
#include <string>

#include "platform/mcp/server/server.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::testing {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;

// Builds the JSON Schema a tool publishes for its arguments. Both parameters are taken by value
// and moved into the result, so callers can pass temporaries.
inline rt::Map object_schema(rt::Map properties, rt::List required) {
  return rt::Map{{"type", "object"},
                 {"properties", rt::Value(std::move(properties))},
                 {"required", rt::Value(std::move(required))}};
}

inline mcp::Tool make_tool(std::string name, std::string description, rt::Map schema) {
  mcp::Tool tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  tool.input_schema = std::move(schema);
  return tool;
}

// Each call builds a separate server and registers the tools on it afresh. The handlers capture
// nothing, so they share no state between calls or servers.
inline std::shared_ptr<mcp::McpServer> make_test_server(mcp::ServerOptions options = {}) {
  mcp::Implementation info;
  info.name = "ornil-test-server";
  info.version = "1.0.0";
  auto server = std::make_shared<mcp::McpServer>(info, options);
  rt::Map text_property{{"type", "string"}};
  rt::Map number_property{{"type", "number"}};

  mcp::Tool echo =
      make_tool("echo", "Echoes the message back.",
                object_schema(rt::Map{{"message", rt::Value(text_property)}}, rt::List{"message"}));
  mcp::ToolAnnotations hints;
  hints.read_only_hint = true;
  echo.annotations = hints;
  // args is a by-value parameter, so it lives in the coroutine frame and the pointer found in it
  // stays good until the co_return.
  server->add_tool(echo, [](rt::Map args) -> rt::Awaitable<mcp::ToolReturn> {
    const rt::Value* message = args.find("message");
    if (!message || !message->is_text()) throw rt::ValueError("message must be a string");
    co_return rt::Value("Echo: " + message->as_text());
  });

  server->add_tool(
      make_tool("add", "Adds two numbers.",
                object_schema(rt::Map{{"a", rt::Value(number_property)}, {"b", rt::Value(number_property)}},
                              rt::List{"a", "b"})),
      [](rt::Map args) -> rt::Awaitable<mcp::ToolReturn> {
        const rt::Value& a = args.at("a");
        const rt::Value& b = args.at("b");
        // Two integers give an integer, so 2 and 3 make 5; a mix such as 2 and 0.5 goes through
        // doubles and makes 2.5.
        if (a.is_int() && b.is_int()) {
          int64_t sum = 0;
          // Signed overflow is undefined in C++, so the builtin does the check: INT64_MAX plus 1
          // raises the error instead of giving a sum.
          if (__builtin_add_overflow(a.as_int(), b.as_int(), &sum))
            throw rt::ValueError("the sum is out of the integer range");
          co_return rt::Value(sum);
        }
        co_return rt::Value(a.as_double() + b.as_double());
      });

  server->add_tool(make_tool("fail", "Always fails.", rt::Map{}),
                   [](rt::Map) -> rt::Awaitable<mcp::ToolReturn> {
                     // The co_return below is not reached, but it makes this lambda a coroutine:
                     // the error is raised in its body, for whoever awaits the call.
                     throw rt::RuntimeError("the tool failed on purpose");
                     co_return rt::Value();
                   });

  server->add_tool(
      make_tool("sleep", "Sleeps, then says so.",
                object_schema(rt::Map{{"seconds", rt::Value(number_property)}}, rt::List{"seconds"})),
      [](rt::Map args) -> rt::Awaitable<mcp::ToolReturn> {
        // The argument is read as a double, so a test can ask for a fraction of a second.
        co_await rt::sleep(args.at("seconds").as_double());
        co_return rt::Value("slept");
      });
  return server;
}

}  // namespace ornil::testing
