/*
 * Pins the JSON-RPC layer from both sides: which JSON values are read as a request, notification,
 * result or error, and the exact text written for such messages. Reading goes from wire text
 * through json() to from_value, which yields a JsonRpcMessage variant or throws a ValueError;
 * writing goes through to_value for a JSON value or serialize_message for text. The reading rules
 * sit in two tables, one of accepted and one of refused wires. The last test follows an error read
 * from the wire into a thrown McpError and out again through the runtime's general error helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/mcp/types/jsonrpc.hpp"
#include "platform/mcp/types/methods.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/platform_mcp/mcp_test_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
using mcp::JsonRpcError;
using mcp::JsonRpcMessage;
using mcp::JsonRpcNotification;
using mcp::JsonRpcRequest;
using mcp::JsonRpcResponse;

using ornil::testing::json;

// Takes the error part out of a full error response and drops the rest, so the nullopt id has no
// effect on the result. Leaving data at its default means no data: the parse error row relies on
// this to match a wire without that key.
mcp::ErrorData error_data(int64_t code, std::string message, rt::Value data = {}) {
  return mcp::make_error_response(std::nullopt, code, std::move(message), std::move(data)).error;
}

TEST(JsonRpc, ClassifiesEachKindOfMessage) {
  struct Case {
    const char* label;
    const char* wire;
    JsonRpcMessage expected;
    // False where reading loses something that writing cannot restore, such as a null params or an
    // unknown key; comparing with the wire would then fail.
    bool writes_back_unchanged;
  };
  // The id keeps its wire type: 1 gives an integer id and "a-1" a string one. Id 0 has its own row
  // because it must still count as present, or the request would turn into a notification. A null
  // id appears just with an error, where it becomes nullopt.
  const Case cases[] = {
      {"request with an integer id and params",
       R"({"jsonrpc": "2.0", "id": 1, "method": "tools/list", "params": {"cursor": "c"}})",
       JsonRpcRequest(1, "tools/list", rt::Map{{"cursor", "c"}}), true},
      {"request with a string id and no params", R"({"jsonrpc": "2.0", "id": "a-1", "method": "ping"})",
       JsonRpcRequest("a-1", "ping", std::nullopt), true},
      {"request with id 0", R"({"jsonrpc": "2.0", "id": 0, "method": "ping"})",
       JsonRpcRequest(0, "ping", std::nullopt), true},
      {"notification", R"({"jsonrpc": "2.0", "method": "notifications/initialized"})",
       JsonRpcNotification("notifications/initialized", std::nullopt), true},
      {"notification with params",
       R"({"jsonrpc": "2.0", "method": "notifications/progress", "params": {"progressToken": 1, "progress": 50}})",
       JsonRpcNotification("notifications/progress", rt::Map{{"progressToken", 1}, {"progress", 50}}), true},
      {"null params count as none",
       R"({"jsonrpc": "2.0", "method": "notifications/initialized", "params": null})",
       JsonRpcNotification("notifications/initialized", std::nullopt), false},
      {"result", R"({"jsonrpc": "2.0", "id": 1, "result": {"tools": []}})",
       JsonRpcResponse(1, rt::Map{{"tools", rt::Value::list({})}}), true},
      {"empty result, as ping answers", R"({"jsonrpc": "2.0", "id": "p", "result": {}})",
       JsonRpcResponse("p", rt::Map{}), true},
      {"error with data",
       R"({"jsonrpc": "2.0", "id": 3, "error": {"code": -32602, "message": "Unknown tool: x", "data": {"tool": "x"}}})",
       JsonRpcError(3, error_data(mcp::INVALID_PARAMS, "Unknown tool: x", rt::Value::map({{"tool", "x"}}))),
       true},
      {"error for a request that could not be read",
       R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})",
       JsonRpcError(std::nullopt, error_data(mcp::PARSE_ERROR, "Parse error")), true},
      {"keys JSON-RPC does not define are ignored",
       R"({"jsonrpc": "2.0", "id": 9, "method": "ping", "x-trace": "t"})",
       JsonRpcRequest(9, "ping", std::nullopt), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rt::Value wire = json(c.wire);
    JsonRpcMessage message = mcp::from_value<JsonRpcMessage>(wire);
    // Comparing the alternatives first tells a message taken for the wrong kind from one of the
    // right kind with wrong contents.
    EXPECT_EQ(message.index(), c.expected.index());
    EXPECT_TRUE(message == c.expected) << rt::dump_json(mcp::to_value(message));
    if (c.writes_back_unchanged) {
      // Compares parsed values, not text, so the spacing of the wire literals does not matter.
      EXPECT_EQ(mcp::to_value(message), wire);
    }
  }
}

TEST(JsonRpc, RefusesWhatIsNotAMessage) {
  struct Case {
    const char* wire;
    const char* why;
  };
  // Which keys are present decides the kind before their contents are judged: a method beside a
  // result is a faulty request, and a null result is a result of the wrong type, not a missing
  // one. Booleans do not pass as integers, in the id or in the error code. For a result, a missing
  // and a null id are refused alike, while an error is refused just for the missing one.
  const Case cases[] = {
      {R"("ping")", "expected an object, not str"},
      {R"({"id": 1, "method": "ping"})", "'jsonrpc' must be \"2.0\""},
      {R"({"jsonrpc": "1.0", "id": 1, "method": "ping"})", "'jsonrpc' must be \"2.0\""},
      {R"({"jsonrpc": 2.0, "id": 1, "method": "ping"})", "'jsonrpc' must be \"2.0\""},
      {R"({"jsonrpc": "2.0", "id": 1, "method": 5})", "'method' must be a string, not int"},
      {R"({"jsonrpc": "2.0", "id": 1.5, "method": "ping"})",
       "'id' must be a string or an integer, not float"},
      {R"({"jsonrpc": "2.0", "id": true, "method": "ping"})",
       "'id' must be a string or an integer, not bool"},
      {R"({"jsonrpc": "2.0", "id": null, "method": "ping"})",
       "'id' must be a string or an integer, not NoneType"},
      {R"({"jsonrpc": "2.0", "id": [1], "result": {}})", "'id' must be a string or an integer, not list"},
      {R"({"jsonrpc": "2.0", "id": 1, "method": "ping", "params": [1, 2]})",
       "'params' must be an object, not list"},
      {R"({"jsonrpc": "2.0", "id": 1, "method": "ping", "result": {}})",
       "a request cannot carry 'result' or 'error'"},
      {R"({"jsonrpc": "2.0", "id": 1, "result": 5})", "'result' must be an object, not int"},
      {R"({"jsonrpc": "2.0", "id": 1, "result": null})", "'result' must be an object, not NoneType"},
      {R"({"jsonrpc": "2.0", "result": {}})", "a response must have an 'id'"},
      {R"({"jsonrpc": "2.0", "id": null, "result": {}})", "a response must have an 'id'"},
      {R"({"jsonrpc": "2.0", "id": 1, "result": {}, "error": {"code": 1, "message": "m"}})",
       "a response cannot carry both 'result' and 'error'"},
      {R"({"jsonrpc": "2.0", "error": {"code": 1, "message": "m"}})",
       "an error response must have an 'id' (null when unknown)"},
      {R"({"jsonrpc": "2.0", "id": 1, "error": "boom"})", "'error' must be an object, not str"},
      {R"({"jsonrpc": "2.0", "id": 1, "error": {"message": "m"}})", "'error' must have an integer 'code'"},
      {R"({"jsonrpc": "2.0", "id": 1, "error": {"code": "1", "message": "m"}})",
       "'error' must have an integer 'code'"},
      {R"({"jsonrpc": "2.0", "id": 1, "error": {"code": true, "message": "m"}})",
       "'error' must have an integer 'code'"},
      {R"({"jsonrpc": "2.0", "id": 1, "error": {"code": 1}})", "'error' must have a string 'message'"},
      {R"({"jsonrpc": "2.0", "id": 1})", "neither a request, a notification nor a response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    try {
      mcp::from_value<JsonRpcMessage>(json(c.wire));
      // Reached when nothing was thrown; it records the failure and lets the remaining rows run.
      ADD_FAILURE() << "no error";
    } catch (const rt::ValueError& e) {
      // The whole text is compared, so a ValueError raised for another reason fails the row too.
      EXPECT_EQ(e.message(), std::string("Invalid JSON-RPC message: ") + c.why);
    }
  }
}

TEST(JsonRpc, SerializesCompactUtf8OnOneLine) {
  // The city holds a non-ASCII letter and a real newline. The letter must come out as plain UTF-8,
  // and the newline as a backslash and an n, since MCP over stdio ends each message at a newline.
  JsonRpcRequest call(
      7, std::string(mcp::method::TOOLS_CALL),
      rt::Map{{"name", "weather"}, {"arguments", rt::Value::map({{"city", "Zürich\nline two"}})}});
  EXPECT_EQ(mcp::serialize_message(call),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"weather\","
            "\"arguments\":{\"city\":\"Zürich\\nline two\"}}}");
  // Without data the error object has no data key at all, not a null one.
  EXPECT_EQ(mcp::serialize_message(mcp::make_error_response("r1", mcp::METHOD_NOT_FOUND, "Method not found")),
            R"({"jsonrpc":"2.0","id":"r1","error":{"code":-32601,"message":"Method not found"}})");
  EXPECT_EQ(mcp::serialize_message(
                JsonRpcNotification(std::string(mcp::method::NOTIFICATION_INITIALIZED), std::nullopt)),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // An empty result must still be written: with just an id, the message would be refused on
  // reading as no known kind.
  EXPECT_EQ(mcp::serialize_message(JsonRpcResponse(1, rt::Map{})), R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST(JsonRpc, RefusesToWriteWhatJsonCannotHold) {
  // Building the request succeeds; the refusal comes on writing. NaN is a number JSON has no form
  // for, hence a ValueError, while bytes are a type it has no form for, hence a TypeError.
  JsonRpcRequest nan(1, "tools/call", rt::Map{{"x", std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_THROW(mcp::serialize_message(nan), rt::ValueError);
  JsonRpcRequest bytes(1, "tools/call", rt::Map{{"x", rt::Bytes("raw")}});
  EXPECT_THROW(mcp::serialize_message(bytes), rt::TypeError);
}

TEST(JsonRpc, RequestIdsForMessages) {
  EXPECT_EQ(mcp::request_id_text(mcp::RequestId(42)), "42");
  // The quotes mark a string id, so 1 and '1' stay distinct in a text too.
  EXPECT_EQ(mcp::request_id_text(mcp::RequestId("abc")), "'abc'");
  // An integer id and the string of its digits are different ids.
  EXPECT_NE(mcp::RequestId(1), mcp::RequestId("1"));
}

TEST(McpError, IsAnOrdinaryErrorWhoseTextIsTheMessage) {
  auto response = mcp::from_value<JsonRpcMessage>(json(
      R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32601, "message": "Method not found", "data": "x"}})"));
  // Refers into response, which therefore has to outlive the throw below.
  const mcp::ErrorData& data = std::get<JsonRpcError>(response).error;
  std::exception_ptr caught;
  try {
    throw mcp::McpError(data);
  } catch (...) {
    // Has to be called inside the handler, while the exception is still the current one.
    caught = rt::current_ordinary_error();
  }
  // Stops the test on a null pointer, because rethrowing one below would be undefined behaviour.
  ASSERT_TRUE(caught);
  EXPECT_EQ(rt::error_text(caught), "Method not found");
  EXPECT_EQ(rt::error_type_name(caught), "McpError");
  // Rethrowing recovers the concrete type, which shows that the code and data survive although the
  // error text carries the message alone.
  try {
    std::rethrow_exception(caught);
  } catch (const mcp::McpError& e) {
    EXPECT_EQ(e.code(), mcp::METHOD_NOT_FOUND);
    EXPECT_EQ(e.error().data, rt::Value("x"));
  }
}

}  // namespace
