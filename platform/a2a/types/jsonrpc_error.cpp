/*
 * Gives error codes their standard texts and converts the error object to and from its wire form.
 * make_error() builds errors from the known codes, while from_value() accepts whatever integer a
 * peer sent and keeps the peer's own message.
 */
#include "platform/a2a/types/jsonrpc_error.hpp"

#include <utility>

#include "runtime/value/errors.hpp"

namespace ornil::a2a {

std::string_view standard_message(ErrorCode code) {
  switch (code) {
    case ErrorCode::PARSE_ERROR: return "Invalid JSON payload";
    case ErrorCode::INVALID_REQUEST: return "Request payload validation error";
    case ErrorCode::METHOD_NOT_FOUND: return "Method not found";
    case ErrorCode::INVALID_PARAMS: return "Invalid parameters";
    case ErrorCode::INTERNAL_ERROR: return "Internal error";
    case ErrorCode::TASK_NOT_FOUND: return "Task not found";
    case ErrorCode::TASK_NOT_CANCELABLE: return "Task cannot be canceled";
    case ErrorCode::PUSH_NOTIFICATION_NOT_SUPPORTED: return "Push Notification is not supported";
    case ErrorCode::UNSUPPORTED_OPERATION: return "This operation is not supported";
    case ErrorCode::CONTENT_TYPE_NOT_SUPPORTED: return "Incompatible content types";
    case ErrorCode::INVALID_AGENT_RESPONSE: return "Invalid agent response";
  }
  // Reached when the code is none of the enumerators, which a cast from an integer allows:
  // static_cast<ErrorCode>(-32000) gives this text. With no default label, compilers can warn when
  // a new enumerator lacks a case.
  return "Unknown error";
}

rt::Value JsonRpcError::to_value() const {
  rt::Map out{{"code", code}, {"message", message}};
  // Tests whether data was given, not what it holds, so a null Value that was set is still written
  // as "data": null.
  if (data) out.set("data", *data);
  return rt::Value(std::move(out));
}

// A value that is not a map fails at once, as it has no keys to look up. Otherwise both keys are
// checked before raising: {"code": "x"} reports a wrong type for code and a missing message.
JsonRpcError JsonRpcError::from_value(const rt::Value& value) {
  std::vector<rt::FieldError> errors;
  if (!value.is_map())
    throw rt::ValidationError("JSONRPCError", {{{}, "Input should be a valid dictionary", "dict_type"}});
  const rt::Value* code = value.find("code");
  const rt::Value* message = value.find("message");
  if (!code)
    errors.push_back({{"code"}, "Field required", "missing"});
  else if (!code->is_int())
    errors.push_back({{"code"}, "Input should be a valid integer", "int_type"});
  if (!message)
    errors.push_back({{"message"}, "Field required", "missing"});
  else if (!message->is_text())
    errors.push_back({{"message"}, "Input should be a valid string", "string_type"});
  if (!errors.empty()) throw rt::ValidationError("JSONRPCError", std::move(errors));
  // Past the throw above, both pointers are set and have the right types, so they can be read
  // directly.
  JsonRpcError error{code->as_int(), message->as_text(), std::nullopt};
  if (const rt::Value* data = value.find("data")) error.data = *data;
  return error;
}

JsonRpcError make_error(ErrorCode code, std::optional<rt::Value> data) {
  return JsonRpcError{static_cast<int64_t>(code), std::string(standard_message(code)), std::move(data)};
}

}  // namespace ornil::a2a
