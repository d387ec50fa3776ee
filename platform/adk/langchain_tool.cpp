/*
 * Adapts a chat-layer tool to the kit by forwarding schema requests and runs to it.
 */
#include "platform/adk/langchain_tool.hpp"

#include "runtime/value/errors.hpp"

namespace ornil::adk {

namespace {

const lc::ToolPtr& checked(const lc::ToolPtr& tool) {
  if (!tool) throw rt::ValueError("LangchainTool needs a tool");
  return tool;
}

}  // namespace

LangchainTool::LangchainTool(lc::ToolPtr tool)
    : BaseTool(checked(tool)->name, tool->description), tool_(std::move(tool)) {}

// Asked of the chat tool on each call, unlike the name and description copied at construction.
rt::Map LangchainTool::parameters() const { return tool_->args_schema.json_schema(); }

// The tool context is not passed on.
rt::Awaitable<rt::Value> LangchainTool::run_async(rt::Map args, std::shared_ptr<ToolContext>) {
  co_return co_await tool_->ainvoke(rt::Value(std::move(args)));
}

}  // namespace ornil::adk
