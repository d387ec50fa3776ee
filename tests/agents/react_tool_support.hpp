// Pieces the ReAct tool suites share: structured tools made from test functions, a model turn
// asking for tool calls, and the graph state around it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/chat/messages.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/graph/command.hpp"
#include "runtime/value/value.hpp"

namespace react_tool_test {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

// An asynchronous structured tool taking any arguments.
inline std::shared_ptr<lc::StructuredTool> async_tool(std::string name,
                                                      lc::StructuredTool::AsyncFunction fn) {
  return std::make_shared<lc::StructuredTool>(std::move(name), "a test tool", lc::ToolSchema{},
                                              std::move(fn));
}

// A blocking structured tool taking any arguments.
inline std::shared_ptr<lc::StructuredTool> blocking_tool(std::string name,
                                                         lc::StructuredTool::SyncFunction fn) {
  return std::make_shared<lc::StructuredTool>(std::move(name), "a test tool", lc::ToolSchema{},
                                              std::move(fn));
}

// A tool that answers `text` at once.
inline std::shared_ptr<lc::StructuredTool> answering_tool(std::string name, rt::Value output) {
  return blocking_tool(std::move(name),
                       [output](const rt::Map&, const lc::RunnableConfig&) { return output; });
}

inline lc::ToolCall call(std::string id, std::string name, rt::Map args = {}) {
  return lc::ToolCall{.id = std::move(id), .name = std::move(name), .args = std::move(args)};
}

inline std::shared_ptr<lc::AIMessage> turn(std::vector<lc::ToolCall> calls) {
  return std::make_shared<lc::AIMessage>(lc::MessageContent(""), std::move(calls));
}

// A state whose conversation ends with `last`, with further entries after "messages".
inline rt::Value state_with(const lc::MessagePtr& last, rt::Map extra = {}) {
  rt::Map state{
      {"messages", rt::Value::list({rt::Value(std::make_shared<lc::HumanMessage>("hi")), rt::Value(last)})}};
  state.update(extra);
  return rt::Value(std::move(state));
}

inline rt::Value command(rt::Value update) {
  return rt::Value(std::make_shared<lg::Command>(std::move(update)));
}

inline rt::Value usage(int input, int output) {
  return rt::Value::map(
      {{"input_tokens", input}, {"output_tokens", output}, {"total_tokens", input + output}});
}

inline rt::Value thread_config(std::string thread_id) {
  return rt::Value::map({{"configurable", rt::Value::map({{"thread_id", std::move(thread_id)}})}});
}

// The tool messages of a state update, as messages.
inline std::vector<std::shared_ptr<lc::ToolMessage>> tool_messages(const rt::Value& update) {
  std::vector<std::shared_ptr<lc::ToolMessage>> messages;
  for (const rt::Value& item : update.get("messages").as_list())
    messages.push_back(item.object_as<lc::ToolMessage>());
  return messages;
}

}  // namespace react_tool_test
