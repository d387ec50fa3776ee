// A chat-layer tool (ornil::lc::BaseTool) offered to the kit's model: named and described as the
// chat tool is at wrap time, its parameters from the chat tool's argument schema, run through the
// chat tool's ainvoke (argument checks, callbacks), so a blocking tool that moves its work to a
// worker thread keeps it off the loop there too.
#pragma once

#include "platform/adk/tool.hpp"
#include "platform/chat/base_tool.hpp"

namespace ornil::adk {

class LangchainTool final : public BaseTool {
 public:
  explicit LangchainTool(lc::ToolPtr tool);

  const lc::ToolPtr& tool() const noexcept { return tool_; }

  rt::Map parameters() const override;
  rt::Awaitable<rt::Value> run_async(rt::Map args, std::shared_ptr<ToolContext> context) override;
  std::string type_name() const override { return "LangchainTool"; }

 private:
  lc::ToolPtr tool_;
};

}  // namespace ornil::adk
