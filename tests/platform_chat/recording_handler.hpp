// A callback handler that writes down what it hears, one line per event.
#pragma once

#include <string>
#include <vector>

#include "platform/chat/callbacks.hpp"
#include "runtime/value/errors.hpp"

namespace chat_test {

// Events are appended in the order the hooks run, so tests can compare the whole sequence at once.
// The vectors have no lock: hooks must not overlap, and tests read after the run ends.
class RecordingHandler : public ornil::lc::CallbackHandler {
 public:
  std::vector<std::string> events;
  // Holds copies of the full messages, since an end event carries just the text and would lose the
  // tool calls.
  std::vector<ornil::lc::AIMessage> ends;

  void on_chat_model_token(const ornil::lc::AIMessageChunk& chunk) override {
    events.push_back("token " + chunk.text());
  }
  void on_chat_model_end(const ornil::lc::AIMessage& message) override {
    events.push_back("end " + message.text());
    ends.push_back(message);
  }
  void on_tool_start(const std::string& tool_name, const ornil::rt::Value& input) override {
    // Uses repr, so a string input shows its quotes: start shot 'q'.
    events.push_back("start " + tool_name + " " + input.repr());
  }
  void on_tool_end(const std::string& tool_name, const ornil::rt::Value& output) override {
    events.push_back("end " + tool_name + " " + output.repr());
  }
  void on_tool_error(const std::string& tool_name, const std::exception_ptr& error) override {
    events.push_back("error " + tool_name + " " + ornil::rt::error_type_name(error) + ": " +
                     ornil::rt::error_text(error));
  }
  void on_agent_action(const ornil::lc::AgentAction& action, bool verbose,
                       const std::optional<std::string>& color) override {
    // A missing colour is written as "-", keeping its place before the optional " verbose".
    events.push_back("action " + action.tool + " " + action.tool_input.repr() + " " + color.value_or("-") +
                     (verbose ? " verbose" : ""));
  }
};

}  // namespace chat_test
