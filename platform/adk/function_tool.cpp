/*
 * Wraps a function as a tool, refusing a null function or an empty body before anything is read
 * from it.
 */
#include "platform/adk/function_tool.hpp"

#include "runtime/value/errors.hpp"

namespace ornil::adk {

namespace {

const std::shared_ptr<NamedFunction>& checked(const std::shared_ptr<NamedFunction>& function) {
  if (!function || !function->body) throw rt::ValueError("FunctionTool needs a function with a body");
  return function;
}

}  // namespace

// The base is initialised before function_, so name and doc are read before the pointer is moved
// away.
FunctionTool::FunctionTool(std::shared_ptr<NamedFunction> function)
    : BaseTool(checked(function)->name, function->doc), function_(std::move(function)) {}

rt::Awaitable<rt::Value> FunctionTool::run_async(rt::Map args, std::shared_ptr<ToolContext> context) {
  co_return co_await function_->body(std::move(args), std::move(context));
}

}  // namespace ornil::adk
