// The content the kit passes between a user, a model and tools: parts (text, a function call, a
// function response, inline data) grouped into a content of one role.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil::adk {

// A call of a tool that the model asks for. `args` is none when the model gave no arguments.
struct FunctionCall {
  std::string id;
  std::string name;
  std::optional<rt::Map> args;
};

// A tool's answer to one call, sent back to the model; `id` is the call's.
struct FunctionResponse {
  std::string id;
  std::string name;
  rt::Map response;
};

struct InlineData {
  std::string mime_type;
  rt::Bytes data;
};

// At most one of the fields is set in the parts the kit makes.
struct Part {
  std::optional<std::string> text;
  std::optional<FunctionCall> function_call;
  std::optional<FunctionResponse> function_response;
  std::optional<InlineData> inline_data;

  static Part from_text(std::string text);
  static Part from_bytes(rt::Bytes data, std::string mime_type);
  static Part from_function_call(FunctionCall call);
  static Part from_function_response(FunctionResponse response);
};

// "user" for the user's messages and tool responses, "model" for the model's turns.
struct Content {
  std::string role;
  std::vector<Part> parts;
};

struct GenerateContentConfig {
  std::optional<double> temperature;
};

}  // namespace ornil::adk
