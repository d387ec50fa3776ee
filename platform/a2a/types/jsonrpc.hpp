// JSON-RPC 2.0 replies: a result or an error, for the request with the same id.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/a2a/types/jsonrpc_error.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::a2a {

// A request id is a text, an integer or null (null when a request's own id could not be read).
bool is_valid_id(const rt::Value& id);

// {"jsonrpc": "2.0", "id", "result"}; the result is the method's object in its JSON form.
struct JsonRpcSuccessResponse {
  rt::Value id;
  rt::Value result;

  rt::Value to_value() const;
  bool operator==(const JsonRpcSuccessResponse& other) const = default;
};

// {"jsonrpc": "2.0", "id", "error"}; "id" is written even when null.
struct JsonRpcErrorResponse {
  rt::Value id;
  JsonRpcError error;

  rt::Value to_value() const;
  bool operator==(const JsonRpcErrorResponse& other) const = default;
};

using JsonRpcResponse = std::variant<JsonRpcSuccessResponse, JsonRpcErrorResponse>;

// A success reply as strict wire JSON, its result written straight from an A2A object (empty fields
// left out): the text of JsonRpcSuccessResponse{id, result.to_value()}, without the Value form in
// between. What a server sends.
std::string success_response_json(const rt::Value& id, const rt::RecordBase& result);

// The same reply around a result already written as that JSON text (by the same options).
std::string success_response_json(const rt::Value& id, std::string_view result_json);

// A reply as a client reads it: "jsonrpc" "2.0", a valid "id" and exactly one of "result" and
// "error". Raises rt::ValidationError for anything else.
JsonRpcResponse response_from_value(const rt::Value& value);

}  // namespace ornil::a2a
