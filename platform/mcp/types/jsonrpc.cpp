/*
 * Turns JSON-RPC 2.0 messages into typed records and back. Reading starts in from_value, which
 * insists on an object, and goes on in read_message, which sorts the message by the keys it finds
 * and leaves ids, params and errors to small readers. Writing runs the other way: to_value adds
 * the keys of whichever alternative is held to a common envelope, and serialize_message dumps the
 * result as text. No state is kept between calls.
 */
#include "platform/mcp/types/jsonrpc.hpp"

#include "runtime/text/utf8.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::mcp {

namespace {

constexpr std::string_view kVersion = "2.0";

// Being noreturn, it can end a function that returns a value, as in read_id and read_message.
[[noreturn]] void invalid(const std::string& why) {
  throw rt::ValueError("Invalid JSON-RPC message: " + why);
}

// The integer 7 and the text "7" stay different ids. Null is refused here, so a caller that allows
// it must test for it first.
RequestId read_id(const rt::Value& id) {
  if (id.is_int()) return id.as_int();
  if (id.is_text()) return id.as_text();
  invalid("'id' must be a string or an integer, not " + id.type_name());
}

// An object member of the message; absent and null both give none.
std::optional<rt::Map> read_object(const rt::Map& message, std::string_view key) {
  const rt::Value* member = message.find(key);
  if (!member || member->is_null()) return std::nullopt;
  if (!member->is_map()) invalid("'" + std::string(key) + "' must be an object, not " + member->type_name());
  return member->as_map();
}

// Checks code and message by hand first, so that these faults carry the same prefix as the other
// message errors; model_validate then builds the record.
ErrorData read_error(const rt::Value& error) {
  if (!error.is_map()) invalid("'error' must be an object, not " + error.type_name());
  const rt::Value* code = error.find("code");
  if (!code || !code->is_int()) invalid("'error' must have an integer 'code'");
  const rt::Value* message = error.find("message");
  if (!message || !message->is_text()) invalid("'error' must have a string 'message'");
  return ErrorData::model_validate(error);
}

JsonRpcMessage read_message(const rt::Map& message) {
  const rt::Value* version = message.find("jsonrpc");
  if (!version || !version->is_text() || version->as_text() != kVersion) invalid("'jsonrpc' must be \"2.0\"");

  const rt::Value* id = message.find("id");
  const rt::Value* method = message.find("method");
  const bool has_result = message.contains("result");
  const bool has_error = message.contains("error");

  // A method key decides first, whatever its value: with null it is refused as a non-string, not
  // taken for a response.
  if (method) {
    if (!method->is_text()) invalid("'method' must be a string, not " + method->type_name());
    if (has_result || has_error) invalid("a request cannot carry 'result' or 'error'");
    std::optional<rt::Map> params = read_object(message, "params");
    // Only a missing id makes a notification. With "id": null, read_id throws instead.
    if (!id) return JsonRpcNotification(method->as_text(), std::move(params));
    return JsonRpcRequest(read_id(*id), method->as_text(), std::move(params));
  }
  if (has_result && has_error) invalid("a response cannot carry both 'result' and 'error'");
  if (has_error) {
    // Missing and null differ here: null leaves error_id empty, while a missing key is refused.
    if (!id) invalid("an error response must have an 'id' (null when unknown)");
    std::optional<RequestId> error_id;
    if (!id->is_null()) error_id = read_id(*id);
    return JsonRpcError(std::move(error_id), read_error(message.at("error")));
  }
  if (has_result) {
    if (!id || id->is_null()) invalid("a response must have an 'id'");
    const rt::Value& result = message.at("result");
    if (!result.is_map()) invalid("'result' must be an object, not " + result.type_name());
    return JsonRpcResponse(read_id(*id), result.as_map());
  }
  invalid("neither a request, a notification nor a response");
}

rt::Map envelope() {
  rt::Map out;
  out.set("jsonrpc", rt::Value(kVersion));
  return out;
}

}  // namespace

rt::Value to_value(const RequestId& id) {
  return std::visit([](const auto& v) { return rt::Value(v); }, id);
}

std::string request_id_text(const RequestId& id) {
  if (const int64_t* number = std::get_if<int64_t>(&id)) return std::to_string(*number);
  return rt::repr_text(std::get<std::string>(id));
}

void ErrorData::describe(rt::FieldTable& f) {
  f.field("code", &ErrorData::code).required();
  f.field("message", &ErrorData::message).required();
  f.field("data", &ErrorData::data);
}

// The base is built before error_, so the excerpt is taken while error still holds its message;
// the move comes after.
McpError::McpError(ErrorData error, std::exception_ptr cause)
    : rt::Error(rt::utf8::excerpt(error.message), std::move(cause)), error_(std::move(error)) {}

JsonRpcError make_error_response(std::optional<RequestId> id, int64_t code, std::string message,
                                 rt::Value data) {
  ErrorData error;
  error.code = code;
  error.message = std::move(message);
  error.data = std::move(data);
  return JsonRpcError(std::move(id), std::move(error));
}

template <>
JsonRpcMessage from_value<JsonRpcMessage>(const rt::Value& wire) {
  if (!wire.is_map()) invalid("expected an object, not " + wire.type_name());
  return read_message(wire.as_map());
}

rt::Value to_value(const JsonRpcMessage& message) {
  rt::Map out = envelope();
  std::visit(
      [&out](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, JsonRpcRequest>) {
          out.set("id", to_value(m.id));
          out.set("method", m.method);
          // A message read with null params has none, so it is written back without the key.
          if (m.params) out.set("params", *m.params);
        } else if constexpr (std::is_same_v<M, JsonRpcNotification>) {
          out.set("method", m.method);
          if (m.params) out.set("params", *m.params);
        } else if constexpr (std::is_same_v<M, JsonRpcResponse>) {
          out.set("id", to_value(m.id));
          out.set("result", m.result);
        } else {
          // The id is written even when there is none, as null, because read_message refuses an
          // error response that lacks the key.
          out.set("id", m.id ? to_value(*m.id) : rt::Value());
          out.set("error", to_value(m.error));
        }
      },
      message);
  return rt::Value(std::move(out));
}

std::string serialize_message(const JsonRpcMessage& message) {
  return rt::dump_json(to_value(message), rt::JsonDumpOptions::wire());
}

}  // namespace ornil::mcp
