#include "platform/chat/structured_tool.hpp"

#include "runtime/async/to_thread.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lc {

StructuredTool::StructuredTool(std::string name, std::string description, ToolSchema args_schema,
                               SyncFunction func)
    : BaseTool(std::move(name), std::move(description), std::move(args_schema)), func_(std::move(func)) {
  if (!func_) throw rt::ValueError("tool '" + this->name + "' needs a function");
}

StructuredTool::StructuredTool(std::string name, std::string description, ToolSchema args_schema,
                               AsyncFunction coroutine)
    : BaseTool(std::move(name), std::move(description), std::move(args_schema)),
      coroutine_(std::move(coroutine)) {
  if (!coroutine_) throw rt::ValueError("tool '" + this->name + "' needs a function");
}

rt::Value StructuredTool::content_of(rt::Value result) const {
  if (response_format == ResponseFormat::content) return result;
  if (!result.is_list() || result.as_list().size() != 2)
    throw rt::ValueError("Tool '" + name +
                         "' has the response format 'content_and_artifact', so it must return a (content, "
                         "artifact) pair, not " +
                         result.type_name());
  return result.as_list()[0];
}

rt::Awaitable<rt::Value> StructuredTool::arun(rt::Map args, RunnableConfig config) {
  if (coroutine_) co_return content_of(co_await coroutine_(std::move(args), std::move(config)));
  // The worker gets its own copy of the function: after a cancellation it may still be running
  // when the tool is gone.
  // Built before the co_await: GCC 12 mishandles a temporary with captures inside a co_await
  // expression.
  std::function<rt::Value()> call = [func = func_, args = std::move(args), config = std::move(config)] {
    return func(args, config);
  };
  co_return content_of(co_await rt::to_thread(std::move(call)));
}

}  // namespace ornil::lc
