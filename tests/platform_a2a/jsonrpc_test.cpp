// JSON-RPC 2.0 requests and replies: reading a request body into a call or the right error reply,
// the error codes, and a client's reading of replies.
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "platform/a2a/types/a2a_request.hpp"
#include "platform/a2a/types/events.hpp"
#include "platform/a2a/types/jsonrpc.hpp"
#include "test_support.hpp"

namespace {

using namespace ornil::a2a;
using a2a_test::expect_field_error;
using a2a_test::json;
namespace rt = ornil::rt;

// Feeds literal JSON texts to parse_request and response_from_value and compares what comes out
// with literal expected values. parse_request hands back either an A2ARequest or a
// JsonRpcErrorResponse ready to be sent, so a refusal is checked as a value, while a refused reply
// is checked through expect_field_error. The wide checks are tables walked by one loop, with each
// row's label put in the trace to tell which one failed. The tests share no state and may run in
// any order.
TEST(JsonRpcErrors, CodesAndStandardMessages) {
  const std::tuple<ErrorCode, int64_t, const char*> codes[] = {
      {ErrorCode::PARSE_ERROR, -32700, "Invalid JSON payload"},
      {ErrorCode::INVALID_REQUEST, -32600, "Request payload validation error"},
      {ErrorCode::METHOD_NOT_FOUND, -32601, "Method not found"},
      {ErrorCode::INVALID_PARAMS, -32602, "Invalid parameters"},
      {ErrorCode::INTERNAL_ERROR, -32603, "Internal error"},
      {ErrorCode::TASK_NOT_FOUND, -32001, "Task not found"},
      {ErrorCode::TASK_NOT_CANCELABLE, -32002, "Task cannot be canceled"},
      {ErrorCode::PUSH_NOTIFICATION_NOT_SUPPORTED, -32003, "Push Notification is not supported"},
      {ErrorCode::UNSUPPORTED_OPERATION, -32004, "This operation is not supported"},
      {ErrorCode::CONTENT_TYPE_NOT_SUPPORTED, -32005, "Incompatible content types"},
      {ErrorCode::INVALID_AGENT_RESPONSE, -32006, "Invalid agent response"},
  };
  // The numbers and texts are written out rather than taken from the library, since peers see
  // them: a changed enumerator or message fails here.
  for (const auto& [code, number, message] : codes) {
    SCOPED_TRACE(message);
    JsonRpcError error = make_error(code);
    EXPECT_EQ(error.code, number);
    EXPECT_EQ(error.message, message);
    // The whole map is compared, so an error made without data must have no "data" key at all, not
    // one holding null.
    EXPECT_EQ(error.to_value(), rt::Value(rt::Map{{"code", number}, {"message", message}}));
  }
}

TEST(JsonRpcErrors, ReplyWireForm) {
  // The id stays in the reply even when it is null; data appears only when given.
  EXPECT_EQ(
      (JsonRpcErrorResponse{nullptr, make_error(ErrorCode::PARSE_ERROR)}.to_value()),
      json(
          R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Invalid JSON payload"}})"));
  // The data passed to make_error lands inside "error", beside the code and message, not at the
  // top of the reply.
  EXPECT_EQ(
      (JsonRpcErrorResponse{"r1", make_error(ErrorCode::TASK_NOT_FOUND, json(R"({"id": "t9"})"))}.to_value()),
      json(R"({"jsonrpc": "2.0", "id": "r1",
                     "error": {"code": -32001, "message": "Task not found", "data": {"id": "t9"}}})"));
  EXPECT_EQ((JsonRpcSuccessResponse{7, json(R"({"kind": "task"})")}.to_value()),
            json(R"({"jsonrpc": "2.0", "id": 7, "result": {"kind": "task"}})"));
}

// Malformed input must come back as a reply and not as an exception. The faults fall into stages:
// text that is not readable JSON gives -32700, a wrong envelope -32600, an unknown method -32601,
// and params that do not fit the method -32602.
TEST(ParseRequest, AnswersEachFaultWithItsCode) {
  // The id is the one the reply must carry. It is the request's own wherever the body is an object
  // with a usable id, so jsonrpc "1.0" with id 7 answers -32600 under 7. It is null where the body
  // could not be read, is not an object, or has an id that is neither a text nor a whole number,
  // such as true or 1.5.
  struct Case {
    const char* label;
    // A std::string and not a literal, because the deeply nested row builds its body from 2000
    // opening and 2000 closing brackets.
    std::string body;
    int64_t code;
    rt::Value id;
  };
  const Case cases[] = {
      {"not JSON", "message/send", -32700, nullptr},
      {"empty body", "", -32700, nullptr},
      {"cut short", R"({"jsonrpc": "2.0", "id": 1, "method": "tasks/get")", -32700, nullptr},
      {"trailing data", R"({"jsonrpc": "2.0", "id": 1, "method": "tasks/get"} {})", -32700, nullptr},
      {"nested too deep", std::string(2000, '[') + std::string(2000, ']'), -32700, nullptr},
      {"a number past a double's range",
       R"({"jsonrpc": "2.0", "id": 1, "method": "tasks/get", "params": {"id": "t", "metadata": {"n": 1e400}}})",
       -32700, nullptr},
      {"a batch", R"([{"jsonrpc": "2.0", "id": 1, "method": "tasks/get", "params": {"id": "t"}}])", -32600,
       nullptr},
      {"a number", "42", -32600, nullptr},
      {"id an object", R"({"jsonrpc": "2.0", "id": {"n": 1}, "method": "tasks/get"})", -32600, nullptr},
      {"id a boolean", R"({"jsonrpc": "2.0", "id": true, "method": "tasks/get"})", -32600, nullptr},
      {"id a fraction", R"({"jsonrpc": "2.0", "id": 1.5, "method": "tasks/get"})", -32600, nullptr},
      {"no jsonrpc", R"({"id": "abc", "method": "tasks/get", "params": {"id": "t"}})", -32600, "abc"},
      {"jsonrpc 1.0", R"({"jsonrpc": "1.0", "id": 7, "method": "tasks/get", "params": {"id": "t"}})", -32600,
       7},
      {"jsonrpc a number", R"({"jsonrpc": 2.0, "id": 7, "method": "tasks/get", "params": {"id": "t"}})",
       -32600, 7},
      {"no method", R"({"jsonrpc": "2.0", "id": 3, "params": {}})", -32600, 3},
      {"method not a text", R"({"jsonrpc": "2.0", "id": 3, "method": ["tasks/get"]})", -32600, 3},
      {"params a list", R"({"jsonrpc": "2.0", "id": 3, "method": "tasks/get", "params": ["t"]})", -32602, 3},
      {"params a text", R"({"jsonrpc": "2.0", "id": 3, "method": "message/stream", "params": "t"})", -32602,
       3},
      {"unknown method", R"({"jsonrpc": "2.0", "id": "x", "method": "tasks/foo", "params": {}})", -32601,
       "x"},
      {"method in another case", R"({"jsonrpc": "2.0", "id": "x", "method": "Message/Send", "params": {}})",
       -32601, "x"},
      {"send without params", R"({"jsonrpc": "2.0", "id": 4, "method": "message/send"})", -32602, 4},
      {"send with a bad message", R"({"jsonrpc": "2.0", "id": 4, "method": "message/stream",
                                      "params": {"message": {"role": "user", "messageId": "m"}}})",
       -32602, 4},
      {"get without id", R"({"jsonrpc": "2.0", "id": 5, "method": "tasks/get", "params": {}})", -32602, 5},
      {"send without parts", R"({"jsonrpc": "2.0", "id": 4, "method": "message/send",
                                 "params": {"message": {"role": "user", "messageId": "m", "parts": []}}})",
       -32602, 4},
      {"send asking for a negative history", R"({"jsonrpc": "2.0", "id": 4, "method": "message/send",
          "params": {"message": {"role": "user", "messageId": "m", "parts": [{"kind": "text", "text": "x"}]},
                     "configuration": {"acceptedOutputModes": [], "historyLength": -1}}})",
       -32602, 4},
      {"get with a negative history", R"({"jsonrpc": "2.0", "id": 5, "method": "tasks/get",
                                          "params": {"id": "t", "historyLength": -2}})",
       -32602, 5},
      {"cancel with a numeric task id",
       R"({"jsonrpc": "2.0", "id": 6, "method": "tasks/cancel", "params": {"id": 9}})", -32602, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ParsedRequest parsed = parse_request(c.body);
    const auto* reply = std::get_if<JsonRpcErrorResponse>(&parsed);
    // A null pointer here means the body was accepted as a request. The assertion leaves the whole
    // test, so the rows after a wrongly accepted one are not run.
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->error.code, c.code);
    // These refusals carry the bare standard message with nothing added to it. The cast relies on
    // each ErrorCode enumerator having its wire number as its value.
    EXPECT_EQ(reply->error.message, standard_message(static_cast<ErrorCode>(c.code)));
    EXPECT_TRUE(reply->id.is(c.id)) << reply->id.repr();
  }
}

TEST(ParseRequest, ARequestNestedPastWhatItsReplyCouldCarryIsRefusedWithItsId) {
  // A tasks/get whose metadata makes the whole request `depth` levels deep.
  auto request_of_depth = [](std::size_t depth) {
    // Each {"d": opens one level and the final 1 adds none. For a depth of 5, levels is 3 and the
    // metadata is {"d": {"d": {"d": 1}}}; with params and the request object around it that makes
    // 5. The depth must be at least 3: at 2 the metadata would be the bare number 1, and below 2
    // the unsigned subtraction wraps.
    const std::size_t levels = depth - 2;  // the request object and its params
    std::string metadata;
    for (std::size_t i = 0; i < levels; ++i) metadata += R"({"d": )";
    metadata += "1";
    metadata += std::string(levels, '}');
    return R"({"jsonrpc": "2.0", "id": "deep", "method": "tasks/get", "params": {"id": "t", "metadata": )" +
           metadata + "}}";
  };
  // The limit itself is still accepted, so the bound is inclusive.
  EXPECT_TRUE(std::holds_alternative<A2ARequest>(parse_request(request_of_depth(MAX_REQUEST_DEPTH))));
  // Both ends of the refused range: one level past the request limit, and the deepest text the
  // JSON reader still takes. Within it the body has been read, which is why the reply can name the
  // id. This needs the reader's limit to be above MAX_REQUEST_DEPTH; were they equal, the first
  // depth would already end as -32700.
  for (const std::size_t depth : {MAX_REQUEST_DEPTH + 1, rt::kJsonMaxDepth}) {
    SCOPED_TRACE(depth);
    ParsedRequest parsed = parse_request(request_of_depth(depth));
    const auto* reply = std::get_if<JsonRpcErrorResponse>(&parsed);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->error.code, -32602);
    // Unlike the refusals in the table above, this one adds its reason and the limit to the
    // standard message, so the sender can tell it from a wrong field.
    EXPECT_EQ(reply->error.message, "Invalid parameters: the request is nested deeper than " +
                                        std::to_string(MAX_REQUEST_DEPTH) +
                                        " levels, more than its reply could carry back");
    EXPECT_EQ(reply->id, rt::Value("deep"));
  }
  // Past what the reader reads at all, there is no id to answer with.
  ParsedRequest unread = parse_request(request_of_depth(rt::kJsonMaxDepth + 1));
  const auto* reply = std::get_if<JsonRpcErrorResponse>(&unread);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->error.code, -32700);
  EXPECT_TRUE(reply->id.is_null());
}

// For params that fail validation, the reply's data is a list with one entry for each wrong field,
// giving its place, the kind of fault and a text.
TEST(ParseRequest, InvalidParamsReplyListsTheFields) {
  ParsedRequest parsed = parse_request(R"({"jsonrpc": "2.0", "id": 4, "method": "message/send",
      "params": {"message": {"role": "user", "messageId": "m", "parts": [{"kind": "video"}]}}})");
  const auto& reply = std::get<JsonRpcErrorResponse>(parsed);
  // Asserted before the dereference below, since an error may come without data.
  ASSERT_TRUE(reply.error.data);
  // The path starts inside params, at "message", and a list index is written as a text: the first
  // part is "0", not 0.
  EXPECT_EQ(*reply.error.data, json(R"([{"loc": ["message", "parts", "0"], "type": "union_tag_invalid",
      "msg": "Input tag 'video' found using 'kind' does not match any of the expected tags: 'text', 'file', 'data'"}])"));
}

// Two faults are put in one request to show that reading does not stop at the first.
TEST(ParseRequest, CountsOutOfRangeAreFieldErrorsToo) {
  ParsedRequest parsed = parse_request(R"({"jsonrpc": "2.0", "id": 4, "method": "message/send",
      "params": {"message": {"role": "user", "messageId": "m", "parts": []},
                 "configuration": {"acceptedOutputModes": [], "historyLength": -1}}})");
  const auto& reply = std::get<JsonRpcErrorResponse>(parsed);
  ASSERT_TRUE(reply.error.data);
  // Both entries are expected, the message's before the configuration's. The path uses the wire
  // name historyLength, not the C++ field's name.
  EXPECT_EQ(*reply.error.data, json(R"([
      {"loc": ["message", "parts"], "type": "too_short", "msg": "List should have at least 1 item after validation, not 0"},
      {"loc": ["configuration", "historyLength"], "type": "greater_than_equal",
       "msg": "Input should be greater than or equal to 0"}])"));
  // The second argument reports the method apart from the return value, so a caller can know which
  // method was meant even when the result is only an error. Here params is a list, which is
  // refused, yet the method is filled in.
  std::optional<Method> method;
  parse_request(R"({"jsonrpc": "2.0", "id": 4, "method": "tasks/resubscribe", "params": []})", &method);
  EXPECT_EQ(method, Method::TASKS_RESUBSCRIBE);  // read before its params were refused
}

TEST(ParseRequest, ReadsEachMethodsParams) {
  // params_index is the position of the expected alternative in the params variant: tasks/get
  // gives 1, tasks/cancel gives 2. Adding or reordering alternatives there changes these numbers
  // without a compile error.
  struct Case {
    const char* label;
    const char* body;
    Method method;
    size_t params_index;  // MessageSendParams, TaskQueryParams, TaskIdParams, raw map
    rt::Value id;
  };
  // A request without an id and one with a null id are both accepted and read alike, as null. The
  // push config methods keep their params as a raw map, and the list method may leave them out,
  // while message/send without params is refused with -32602.
  const Case cases[] = {
      {"send, as the protocol's example has it", R"({"jsonrpc": "2.0", "id": 1, "method": "message/send",
         "params": {"message": {"role": "user", "parts": [{"kind": "text", "text": "tell me a joke"}],
                                "messageId": "9229e770-767c-417b-a0b0-f0741243c589"}, "metadata": {}}})",
       Method::MESSAGE_SEND, 0, 1},
      {"stream", R"({"jsonrpc": "2.0", "id": "s-1", "method": "message/stream",
         "params": {"message": {"role": "user", "parts": [{"kind": "text", "text": "x"}], "messageId": "m"}}})",
       Method::MESSAGE_STREAM, 0, "s-1"},
      {"get",
       R"({"jsonrpc": "2.0", "id": 2, "method": "tasks/get", "params": {"id": "t", "historyLength": 2}})",
       Method::TASKS_GET, 1, 2},
      {"cancel", R"({"jsonrpc": "2.0", "id": 3, "method": "tasks/cancel", "params": {"id": "t"}})",
       Method::TASKS_CANCEL, 2, 3},
      {"resubscribe", R"({"jsonrpc": "2.0", "id": 4, "method": "tasks/resubscribe", "params": {"id": "t"}})",
       Method::TASKS_RESUBSCRIBE, 2, 4},
      {"push config set, kept as given",
       R"({"jsonrpc": "2.0", "id": 5, "method": "tasks/pushNotificationConfig/set",
         "params": {"taskId": "t", "pushNotificationConfig": {"url": "https://x"}}})",
       Method::PUSH_NOTIFICATION_CONFIG_SET, 3, 5},
      {"push config list without params",
       R"({"jsonrpc": "2.0", "id": 6, "method": "tasks/pushNotificationConfig/list"})",
       Method::PUSH_NOTIFICATION_CONFIG_LIST, 3, 6},
      {"no id reads as null", R"({"jsonrpc": "2.0", "method": "tasks/get", "params": {"id": "t"}})",
       Method::TASKS_GET, 1, nullptr},
      {"null id", R"({"jsonrpc": "2.0", "id": null, "method": "tasks/get", "params": {"id": "t"}})",
       Method::TASKS_GET, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ParsedRequest parsed = parse_request(c.body);
    const auto* request = std::get_if<A2ARequest>(&parsed);
    // The text after << is evaluated only when the assertion fails, and then the variant does hold
    // the error reply, so std::get does not throw.
    ASSERT_NE(request, nullptr) << std::get<JsonRpcErrorResponse>(parsed).error.message;
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->params.index(), c.params_index);
    EXPECT_TRUE(request->id.is(c.id)) << request->id.repr();
  }

  // The table checks only which type the params became; here the field values are read too, with
  // historyLength arriving as history_length.
  ParsedRequest get = parse_request(R"({"jsonrpc": "2.0", "id": 2, "method": "tasks/get",
                                        "params": {"id": "t-7", "historyLength": 2, "metadata": {"k": "v"}}})");
  const auto& params = std::get<TaskQueryParams>(std::get<A2ARequest>(get).params);
  EXPECT_EQ(params.id, "t-7");
  EXPECT_EQ(params.history_length, 2);
  EXPECT_EQ(params.metadata, (rt::Map{{"k", "v"}}));
}

// The round trip goes from text to request, to value, to text and back to a request.
TEST(A2ARequestWireForm, WhatAClientSendsParsesBackToTheSameCall) {
  ParsedRequest example = parse_request(R"({"jsonrpc": "2.0", "id": "req-007", "method": "message/stream",
      "params": {"message": {"role": "user", "messageId": "m", "parts": [{"kind": "text", "text": "hi"}]},
                 "configuration": {"acceptedOutputModes": ["text/plain"]}, "metadata": {"user": "u1"}}})");
  // A reference into example, which therefore has to outlive the comparison at the end.
  const A2ARequest& request = std::get<A2ARequest>(example);
  rt::Value sent = request.to_value();
  // Compared with a literal and not with the input, because the two differ: the message was sent
  // without a "kind" and is written with "kind": "message".
  EXPECT_EQ(sent, json(R"({"jsonrpc": "2.0", "id": "req-007", "method": "message/stream",
      "params": {"message": {"kind": "message", "role": "user", "messageId": "m",
                             "parts": [{"kind": "text", "text": "hi"}]},
                 "configuration": {"acceptedOutputModes": ["text/plain"]}, "metadata": {"user": "u1"}}})"));
  // The value is written out and parsed as text again, so the writer takes part in the check. The
  // equality below also shows that a message with its "kind" and one without it read as the same
  // request.
  ParsedRequest again = parse_request(rt::dump_json(sent, {.separators = rt::JsonSeparators::compact()}));
  EXPECT_EQ(std::get<A2ARequest>(again), request);
}

TEST(ResponseFromJsonValue, ReadsResultsAndErrors) {
  JsonRpcResponse success = response_from_value(json(R"({"jsonrpc": "2.0", "id": 1, "result":
      {"kind": "status-update", "taskId": "t", "contextId": "c", "status": {"state": "working"}, "final": false}})"));
  // std::get throws on the wrong alternative, which fails the test.
  const auto& result = std::get<JsonRpcSuccessResponse>(success);
  EXPECT_TRUE(result.id.is(1));
  // The result stays a plain value in the reply; a second step turns it into an event, here a
  // TaskStatusUpdateEvent for the kind "status-update".
  Event event = event_from_value(result.result);
  EXPECT_EQ(std::get<TaskStatusUpdateEvent>(event).status.state, TaskState::working);

  // A peer's own code and its data come through as sent.
  JsonRpcResponse failure = response_from_value(
      json(R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32050, "message": "Busy", "data": [1]}})"));
  const auto& error = std::get<JsonRpcErrorResponse>(failure);
  EXPECT_TRUE(error.id.is_null());
  // The code -32050 is none of those in the first test's table, so a reply's code must be kept as
  // a number and not forced into ErrorCode. The peer's own message is kept as well.
  EXPECT_EQ(error.error, (JsonRpcError{-32050, "Busy", json("[1]")}));
}

TEST(ResponseFromJsonValue, RefusesWhatIsNotAReply) {
  // loc is the dotted path of the wrong field, such as error.code, and is empty when the fault
  // lies with the reply as a whole, as when it has both a result and an error.
  struct Case {
    const char* label;
    const char* text;
    const char* loc;
    const char* msg;
  };
  // A reply is read more strictly than a request in one point: a missing id is an error here,
  // although a null one is accepted.
  const Case cases[] = {
      {"not an object", R"([1])", "", "valid dictionary"},
      {"no jsonrpc", R"({"id": 1, "result": {}})", "jsonrpc", "Input should be '2.0'"},
      {"no id", R"({"jsonrpc": "2.0", "result": {}})", "id", "Field required"},
      {"id a boolean", R"({"jsonrpc": "2.0", "id": false, "result": {}})", "id",
       "valid string, integer or null"},
      {"result and error",
       R"({"jsonrpc": "2.0", "id": 1, "result": {}, "error": {"code": 1, "message": "m"}})", "", "not both"},
      {"neither result nor error", R"({"jsonrpc": "2.0", "id": 1})", "", "result or error"},
      {"error without code", R"({"jsonrpc": "2.0", "id": 1, "error": {"message": "m"}})", "error.code",
       "Field required"},
      {"error message not a text", R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -1, "message": 5}})",
       "error.message", "valid string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Parsed outside the lambda, so that a mistake in the row's JSON cannot pass for the field
    // error under test.
    rt::Value input = json(c.text);
    expect_field_error([&] { response_from_value(input); }, c.loc, c.msg);
  }
}

}  // namespace
