/*
 * Builds JSON-RPC replies for sending and checks the ones received. A reply can be made as a Value
 * through to_value() or written directly as text by success_response_json(). In the other
 * direction, response_from_value() stops at the first envelope fault and hands the error object to
 * JsonRpcError::from_value().
 */
#include "platform/a2a/types/jsonrpc.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/a2a/types/detail/refuse.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::a2a {

namespace {

// Marked noreturn because response_from_value() dereferences its pointers right after the checks,
// with no else branch.
[[noreturn]] void refuse(std::vector<std::string> loc, std::string msg, std::string type) {
  detail::refuse("JSONRPCResponse", std::move(loc), std::move(msg), std::move(type));
}

}  // namespace

bool is_valid_id(const rt::Value& id) { return id.is_null() || id.is_text() || id.is_int(); }

rt::Value JsonRpcSuccessResponse::to_value() const {
  return rt::Value(rt::Map{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

rt::Value JsonRpcErrorResponse::to_value() const {
  return rt::Value(rt::Map{{"jsonrpc", "2.0"}, {"id", id}, {"error", error.to_value()}});
}

// Writes the keys in the order to_value() lists them and the other overload spells out; change all
// three together, or the texts stop matching.
std::string success_response_json(const rt::Value& id, const rt::RecordBase& result) {
  const rt::JsonDumpOptions options = rt::JsonDumpOptions::wire();
  std::string out;
  out.reserve(512);
  rt::JsonWriter json(options, out);
  json.begin_object();
  json.key("jsonrpc");
  json.text("2.0");
  json.key("id");
  json.value(id);
  json.key("result");
  result.write_json(json, rt::DumpOptions{.exclude_none = true});
  json.end_object();
  return out;
}

std::string success_response_json(const rt::Value& id, std::string_view result_json) {
  const rt::JsonDumpOptions options = rt::JsonDumpOptions::wire();
  constexpr std::string_view kOpening = R"({"jsonrpc":"2.0","id":)";
  constexpr std::string_view kResult = R"(,"result":)";
  std::string out;
  // The 24 spare bytes are for the id and the closing brace: a 100-byte result reserves 22 + 10 +
  // 100 + 24 = 156. A longer text id only makes the string grow.
  out.reserve(kOpening.size() + kResult.size() + result_json.size() + 24);
  out += kOpening;
  rt::JsonWriter(options, out).value(id);
  out += kResult;
  out += result_json;
  out += '}';
  return out;
}

JsonRpcResponse response_from_value(const rt::Value& value) {
  if (!value.is_map()) refuse({}, "Input should be a valid dictionary", "dict_type");
  const rt::Value* version = value.find("jsonrpc");
  if (!version || !version->is_text() || version->as_text() != "2.0")
    refuse({"jsonrpc"}, "Input should be '2.0'", "literal_error");
  const rt::Value* id = value.find("id");
  // A missing id is refused although a null one is accepted, so absence has to be tested before
  // the type.
  if (!id) refuse({"id"}, "Field required", "missing");
  if (!is_valid_id(*id)) refuse({"id"}, "Input should be a valid string, integer or null", "union_type");
  const rt::Value* result = value.find("result");
  const rt::Value* error = value.find("error");
  if (result && error) refuse({}, "A response holds either result or error, not both", "value_error");
  if (result) return JsonRpcSuccessResponse{*id, *result};
  if (!error) refuse({}, "A response holds result or error", "missing");
  try {
    return JsonRpcErrorResponse{*id, JsonRpcError::from_value(*error)};
  } catch (const rt::ValidationError& e) {
    std::vector<rt::FieldError> errors = e.errors();
    // Places the inner failures within the whole reply: a location of "code" becomes "error",
    // "code", and the empty location of a non-map error becomes "error".
    for (rt::FieldError& field : errors) field.loc.insert(field.loc.begin(), "error");
    throw rt::ValidationError("JSONRPCResponse", std::move(errors));
  }
}

}  // namespace ornil::a2a
