/*
 * Renders a model answer as text: the response, each tool call by id and name, and the token
 * counts, or None when there is no usage.
 */
#include "platform/inference/lm_output.hpp"

#include "runtime/value/text_form.hpp"

namespace ornil_inference {

std::string LMOutput::repr() const {
  std::string text = "LMOutput(response=" + ornil::rt::repr_text(response) + ", tool_calls=[";
  for (std::size_t i = 0; i < tool_calls.size(); ++i) {
    if (i) text += ", ";
    // The arguments are left out, as is finish_reason, so two outputs that differ only there print
    // alike.
    text += "ToolCall(id=" + ornil::rt::repr_text(tool_calls[i].id) +
            ", name=" + ornil::rt::repr_text(tool_calls[i].name) + ")";
  }
  text += "], token_usage=";
  text += token_usage ? "TokenUsage(input_tokens=" + std::to_string(token_usage->input_tokens) +
                            ", output_tokens=" + std::to_string(token_usage->output_tokens) + ")"
                      : std::string("None");
  return text + ")";
}

}  // namespace ornil_inference
