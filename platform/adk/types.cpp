/*
 * Builds each Part from an empty one by moving the argument into the one matching optional field.
 */
#include "platform/adk/types.hpp"

namespace ornil::adk {

Part Part::from_text(std::string text) {
  Part part;
  part.text = std::move(text);
  return part;
}

Part Part::from_bytes(rt::Bytes data, std::string mime_type) {
  Part part;
  // InlineData declares the MIME type before the bytes, the reverse of the parameters.
  part.inline_data = InlineData{std::move(mime_type), std::move(data)};
  return part;
}

Part Part::from_function_call(FunctionCall call) {
  Part part;
  part.function_call = std::move(call);
  return part;
}

Part Part::from_function_response(FunctionResponse response) {
  Part part;
  part.function_response = std::move(response);
  return part;
}

}  // namespace ornil::adk
