#include "platform/a2a/types/a2a_request.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::a2a {

rt::Value A2ARequest::to_value() const {
  rt::Value json_params = std::visit(
      [](const auto& p) -> rt::Value {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, rt::Map>)
          return rt::Value(p);
        else
          return p.to_value();
      },
      params);
  return rt::Value(rt::Map{{"jsonrpc", "2.0"},
                           {"id", id},
                           {"method", std::string(rt::to_string(method))},
                           {"params", std::move(json_params)}});
}

namespace {

JsonRpcErrorResponse reply(rt::Value id, ErrorCode code, std::optional<rt::Value> data = std::nullopt) {
  return JsonRpcErrorResponse{std::move(id), make_error(code, std::move(data))};
}

// The field errors of rejected params, as a client can read them.
rt::Value field_errors(const rt::ValidationError& error) {
  rt::List out;
  for (const rt::FieldError& field : error.errors()) {
    rt::List loc(field.loc.begin(), field.loc.end());
    out.push_back(
        rt::Value(rt::Map{{"loc", rt::Value(std::move(loc))}, {"msg", field.msg}, {"type", field.type}}));
  }
  return rt::Value(std::move(out));
}

// What the records alone do not check: a message has parts, and history lengths are counts.
void check_counts(const std::vector<Part>* parts, std::optional<int64_t> history_length,
                  std::vector<std::string> history_loc) {
  std::vector<rt::FieldError> errors;
  if (parts && parts->empty())
    errors.push_back(
        {{"message", "parts"}, "List should have at least 1 item after validation, not 0", "too_short"});
  if (history_length && *history_length < 0)
    errors.push_back(
        {std::move(history_loc), "Input should be greater than or equal to 0", "greater_than_equal"});
  if (!errors.empty()) throw rt::ValidationError("params", std::move(errors));
}

MessageSendParams read_send_params(const rt::Map& params) {
  MessageSendParams read = MessageSendParams::model_validate(params);
  check_counts(&read.message.parts, read.configuration ? read.configuration->history_length : std::nullopt,
               {"configuration", "historyLength"});
  return read;
}

TaskQueryParams read_query_params(const rt::Map& params) {
  TaskQueryParams read = TaskQueryParams::model_validate(params);
  check_counts(nullptr, read.history_length, {"historyLength"});
  return read;
}

RequestParams read_params(Method method, const rt::Map& params) {
  switch (method) {
    case Method::MESSAGE_SEND:
    case Method::MESSAGE_STREAM: return read_send_params(params);
    case Method::TASKS_GET: return read_query_params(params);
    case Method::TASKS_CANCEL:
    case Method::TASKS_RESUBSCRIBE: return TaskIdParams::model_validate(params);
    case Method::PUSH_NOTIFICATION_CONFIG_SET:
    case Method::PUSH_NOTIFICATION_CONFIG_GET:
    case Method::PUSH_NOTIFICATION_CONFIG_LIST:
    case Method::PUSH_NOTIFICATION_CONFIG_DELETE: break;
  }
  return params;
}

// The body as JSON, and whether it nests deeper than MAX_REQUEST_DEPTH; nullopt when it is no JSON
// a Value holds (deeper than the reader goes included). JSON too large to hold is raised.
std::optional<std::pair<rt::Value, bool>> read_json(std::string_view body) {
  rt::JsonParseOptions options = rt::JsonParseOptions::wire();
  options.max_depth = MAX_REQUEST_DEPTH;
  try {
    return std::pair(rt::parse_json(body, options), false);
  } catch (const rt::JsonTooLargeError&) {
    throw;
  } catch (const rt::ValueError&) {
    // Nesting is the one fault this read finds and a read at the reader's own limit does not: a
    // body refused here is read again (rarely), which tells the two apart and gives the id.
  }
  try {
    return std::pair(rt::parse_json(body, rt::JsonParseOptions::wire()), true);
  } catch (const rt::JsonTooLargeError&) {
    throw;
  } catch (const rt::ValueError&) {
    return std::nullopt;
  }
}

}  // namespace

ParsedRequest parse_request(std::string_view body, std::optional<Method>* method_read) {
  std::optional<std::pair<rt::Value, bool>> read = read_json(body);
  if (!read) return reply(nullptr, ErrorCode::PARSE_ERROR);
  const auto& [json, too_deep] = *read;
  if (!json.is_map()) return reply(nullptr, ErrorCode::INVALID_REQUEST);
  const rt::Map& request = json.as_map();

  rt::Value id = request.get("id");
  if (!is_valid_id(id)) return reply(nullptr, ErrorCode::INVALID_REQUEST);
  const rt::Value* version = request.find("jsonrpc");
  if (!version || !version->is_text() || version->as_text() != "2.0")
    return reply(id, ErrorCode::INVALID_REQUEST);
  const rt::Value* method_name = request.find("method");
  if (!method_name || !method_name->is_text()) return reply(id, ErrorCode::INVALID_REQUEST);
  std::optional<Method> method = rt::enum_find_value<Method>(method_name->as_text());
  if (!method) return reply(id, ErrorCode::METHOD_NOT_FOUND);
  if (method_read) *method_read = method;
  const rt::Value* params = request.find("params");
  if (params && !params->is_map()) return reply(id, ErrorCode::INVALID_PARAMS);
  if (too_deep) {
    JsonRpcError error = make_error(ErrorCode::INVALID_PARAMS);
    error.message += ": the request is nested deeper than " + std::to_string(MAX_REQUEST_DEPTH) +
                     " levels, more than its reply could carry back";
    return JsonRpcErrorResponse{std::move(id), std::move(error)};
  }
  static const rt::Map no_params;
  try {
    // The params are read into their place in the request, not moved there. The id has moved into
    // the request when they are read, so a refusal reads it again.
    return A2ARequest{std::move(id), *method, read_params(*method, params ? params->as_map() : no_params)};
  } catch (const rt::ValidationError& e) {
    return reply(request.get("id"), ErrorCode::INVALID_PARAMS, field_errors(e));
  }
}

}  // namespace ornil::a2a
