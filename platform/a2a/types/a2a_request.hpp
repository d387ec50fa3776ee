// An A2A method call: a JSON-RPC 2.0 request with its method and typed params, and the reading of a
// request body into one or into the error reply it deserves.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "platform/a2a/types/jsonrpc.hpp"
#include "platform/a2a/types/params.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/value.hpp"

namespace ornil::a2a {

ORNIL_STRING_ENUM(Method, (MESSAGE_SEND, "message/send"), (MESSAGE_STREAM, "message/stream"),
                  (TASKS_GET, "tasks/get"), (TASKS_CANCEL, "tasks/cancel"),
                  (TASKS_RESUBSCRIBE, "tasks/resubscribe"),
                  (PUSH_NOTIFICATION_CONFIG_SET, "tasks/pushNotificationConfig/set"),
                  (PUSH_NOTIFICATION_CONFIG_GET, "tasks/pushNotificationConfig/get"),
                  (PUSH_NOTIFICATION_CONFIG_LIST, "tasks/pushNotificationConfig/list"),
                  (PUSH_NOTIFICATION_CONFIG_DELETE, "tasks/pushNotificationConfig/delete"));

// The params each method takes: MessageSendParams for message/send and message/stream,
// TaskQueryParams for tasks/get, TaskIdParams for tasks/cancel and tasks/resubscribe. The
// push-notification config methods keep their params as the map they came in.
using RequestParams = std::variant<MessageSendParams, TaskQueryParams, TaskIdParams, rt::Map>;

// {"jsonrpc": "2.0", "id", "method", "params"}
struct A2ARequest {
  rt::Value id;  // a text, an integer or null
  Method method = Method::MESSAGE_SEND;
  RequestParams params;

  rt::Value to_value() const;
  bool operator==(const A2ARequest& other) const = default;
};

// How deep a request may nest. A reply carries what a request brings a few levels deeper (a
// message's metadata goes into the task's history), and a reply must stay within what JSON is
// written to: a request past this depth could run, but its reply and its task could never be read.
inline constexpr std::size_t MAX_REQUEST_DEPTH = rt::kJsonMaxDepth - 32;

// A request body read as far as it goes: the request, or the error reply to send instead.
using ParsedRequest = std::variant<A2ARequest, JsonRpcErrorResponse>;

// Reads a request body, answering
//   -32700  text that is not JSON (or JSON too deep, or with a number too large, to hold);
//   -32600  JSON that is not a request object: not an object, an id that is not a text, integer or
//           null, "jsonrpc" not "2.0", "method" not a text;
//   -32601  a method this protocol does not have;
//   -32602  "params" not an object, or params that do not validate for the method (their field
//           errors as the error's data): among them a message without parts and a negative
//           historyLength; a request nested deeper than MAX_REQUEST_DEPTH (its message says so).
// The reply carries the request's id once the id has been read, null before that. A request with no
// id reads as one whose id is null. `method`, when given, gets the method once it has been read,
// also when its params are then refused. JSON whose values would take more memory than a body of
// its size may (rt::JsonParseOptions::wire()) raises rt::JsonTooLargeError: a body too large, not
// a request to answer.
ParsedRequest parse_request(std::string_view body, std::optional<Method>* method = nullptr);

}  // namespace ornil::a2a
