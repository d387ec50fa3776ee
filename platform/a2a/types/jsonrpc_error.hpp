// The error object of a JSON-RPC reply, with the standard codes and the A2A ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/value/value.hpp"

namespace ornil::a2a {

enum class ErrorCode : int64_t {
  PARSE_ERROR = -32700,
  INVALID_REQUEST = -32600,
  METHOD_NOT_FOUND = -32601,
  INVALID_PARAMS = -32602,
  INTERNAL_ERROR = -32603,
  TASK_NOT_FOUND = -32001,
  TASK_NOT_CANCELABLE = -32002,
  PUSH_NOTIFICATION_NOT_SUPPORTED = -32003,
  UNSUPPORTED_OPERATION = -32004,
  CONTENT_TYPE_NOT_SUPPORTED = -32005,
  INVALID_AGENT_RESPONSE = -32006,
};

// The message the protocol gives each code ("Invalid JSON payload", "Task not found", ...).
std::string_view standard_message(ErrorCode code);

// {"code", "message", "data"?}. The code is a plain integer so that a peer's own codes survive.
struct JsonRpcError {
  int64_t code = 0;
  std::string message;
  std::optional<rt::Value> data;

  rt::Value to_value() const;
  // "code" (an integer) and "message" (a text) are required; raises rt::ValidationError otherwise.
  static JsonRpcError from_value(const rt::Value& value);

  bool operator==(const JsonRpcError& other) const = default;
};

// The error of that code with its standard message.
JsonRpcError make_error(ErrorCode code, std::optional<rt::Value> data = std::nullopt);

}  // namespace ornil::a2a
