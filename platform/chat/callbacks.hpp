// Callbacks: how chat models and tools report progress to whoever runs them (the graph's
// "messages" stream mode, event streams). Handlers travel in the run configuration's "callbacks"
// list, so every model and tool call under a run reports to the same handlers.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/chat/agent_action.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

class CallbackHandler : public rt::Object {
 public:
  std::string type_name() const override { return "CallbackHandler"; }

  // A streamed chunk of a chat model's answer, as it arrives.
  virtual void on_chat_model_token(const AIMessageChunk& chunk) { (void)chunk; }
  // A chat model's whole answer.
  virtual void on_chat_model_end(const AIMessage& message) { (void)message; }

  virtual void on_tool_start(const std::string& tool_name, const rt::Value& input) {
    (void)tool_name;
    (void)input;
  }
  virtual void on_tool_end(const std::string& tool_name, const rt::Value& output) {
    (void)tool_name;
    (void)output;
  }
  virtual void on_tool_error(const std::string& tool_name, const std::exception_ptr& error) {
    (void)tool_name;
    (void)error;
  }

  // An agent executor is about to run an action its planning agent chose. `verbose` and `color`
  // are the executor's settings for showing it.
  virtual void on_agent_action(const AgentAction& action, bool verbose,
                               const std::optional<std::string>& color) {
    (void)action;
    (void)verbose;
    (void)color;
  }
};

using CallbackHandlerPtr = std::shared_ptr<CallbackHandler>;

// The handlers a run hands down to what it runs: a list of CallbackHandler objects, or null for none
// (the form of a run configuration's "callbacks").
using Callbacks = rt::Value;

}  // namespace ornil::lc
