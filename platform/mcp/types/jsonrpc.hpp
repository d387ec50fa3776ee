// JSON-RPC 2.0 messages as MCP uses them: requests, notifications, results and errors.
//
// The protocol's rules, checked when a message is read: "jsonrpc" is "2.0"; an id is a string or an
// integer; params and results are objects; a message with a "method" is a request when it has an id
// and a notification when it has none; a message without one is a response carrying exactly one of
// "result" and "error". Only an error may have a null id (the peer could not read the request's).
// Keys the protocol does not define are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/mcp/types/wire.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

using RequestId = std::variant<int64_t, std::string>;

rt::Value to_value(const RequestId& id);
// 7, or "abc" in quotes, for messages and logs.
std::string request_id_text(const RequestId& id);

// The error codes JSON-RPC defines.
inline constexpr int64_t PARSE_ERROR = -32700;
inline constexpr int64_t INVALID_REQUEST = -32600;
inline constexpr int64_t METHOD_NOT_FOUND = -32601;
inline constexpr int64_t INVALID_PARAMS = -32602;
inline constexpr int64_t INTERNAL_ERROR = -32603;

// The error object of an error response.
struct ErrorData : rt::Record<ErrorData> {
  int64_t code = 0;
  std::string message;
  rt::Value data;  // anything the peer adds; null when it adds nothing
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// A request failed with an error response, or was refused with one. Its text is the error's message,
// by an excerpt (a peer's message may be of any length); error() holds it whole.
class McpError : public rt::Error {
 public:
  explicit McpError(ErrorData error, std::exception_ptr cause = nullptr);
  std::string_view type_name() const noexcept override { return "McpError"; }
  const ErrorData& error() const noexcept { return error_; }
  int64_t code() const noexcept { return error_.code; }

 private:
  ErrorData error_;
};

// Plain data records: build them with every field, in order.
struct JsonRpcRequest {
  RequestId id;
  std::string method;
  std::optional<rt::Map> params;

  JsonRpcRequest(RequestId id, std::string method, std::optional<rt::Map> params)
      : id(std::move(id)), method(std::move(method)), params(std::move(params)) {}
  bool operator==(const JsonRpcRequest&) const = default;
};

struct JsonRpcNotification {
  std::string method;
  std::optional<rt::Map> params;

  JsonRpcNotification(std::string method, std::optional<rt::Map> params)
      : method(std::move(method)), params(std::move(params)) {}
  bool operator==(const JsonRpcNotification&) const = default;
};

// A successful response.
struct JsonRpcResponse {
  RequestId id;
  rt::Map result;

  JsonRpcResponse(RequestId id, rt::Map result) : id(std::move(id)), result(std::move(result)) {}
  bool operator==(const JsonRpcResponse&) const = default;
};

// An error response. The id is none when the peer could not tell which request failed.
struct JsonRpcError {
  std::optional<RequestId> id;
  ErrorData error;

  JsonRpcError(std::optional<RequestId> id, ErrorData error) : id(std::move(id)), error(std::move(error)) {}
  bool operator==(const JsonRpcError&) const = default;
};

using JsonRpcMessage = std::variant<JsonRpcRequest, JsonRpcNotification, JsonRpcResponse, JsonRpcError>;

// An error response built from its parts, for answering a request.
JsonRpcError make_error_response(std::optional<RequestId> id, int64_t code, std::string message,
                                 rt::Value data = {});

// The message a wire value holds; rt::ValueError "Invalid JSON-RPC message: <why>" when it is none.
template <>
JsonRpcMessage from_value<JsonRpcMessage>(const rt::Value& wire);
rt::Value to_value(const JsonRpcMessage& message);

// Compact JSON text of one message, as a transport sends it. It holds no raw newline, since JSON
// escapes line breaks inside strings.
std::string serialize_message(const JsonRpcMessage& message);

}  // namespace ornil::mcp
