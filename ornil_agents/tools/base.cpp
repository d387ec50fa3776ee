/*
 * Refuses the blocking entry points with a warning and a NotImplementedError, and funnels the
 * asynchronous ones into _arun. The public arun sorts its input into positional and keyword
 * arguments, operator() forwards to it, and the chat layer's arun passes its argument map on as
 * keywords. A subclass therefore only has to override _arun.
 */
#include "ornil_agents/tools/base.hpp"

#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

// These warnings go to the root logger, not to a logger of this module.
rt::logging::Logger& root() { return rt::logging::root_logger(); }

}  // namespace

BaseTool::BaseTool(std::string name, std::string description, lc::ToolSchema args_schema)
    : lc::BaseTool(std::move(name), std::move(description), std::move(args_schema)) {}

rt::Value BaseTool::_run(const rt::List&, const rt::Map&) {
  root().warning("BaseTool %s _run called, but not implemented.", name);
  throw rt::NotImplementedError("Tool " + name + " does not support sync execution.");
}

rt::Value BaseTool::run(const rt::Value&, const rt::Map&) {
  root().warning(
      "BaseTool '%s' synchronous 'run' method was called but is not implemented. Use 'arun' instead.", name);
  throw rt::NotImplementedError("Tool " + name +
                                " does not support sync execution. Please use the 'arun' method.");
}

rt::Awaitable<rt::Value> BaseTool::_arun(rt::List, rt::Map) {
  root().warning("BaseTool %s _arun called, but not implemented.", name);
  throw rt::NotImplementedError("Tool " + name + " does not support async execution.");
  // Never reached, but it makes this function a coroutine, so the warning and the error come when
  // the result is awaited and not at the call.
  co_return rt::Value();
}

rt::Awaitable<rt::Value> BaseTool::arun(rt::Value tool_input, rt::Map) {
  // Named first: GCC 12 miscompiles braced temporaries inside a co_await expression.
  rt::List args;
  // At most one of the two is filled: an empty map leaves both empty.
  rt::Map kwargs;
  if (tool_input.is_map())
    kwargs = tool_input.as_map();
  else
    args.push_back(std::move(tool_input));
  co_return co_await _arun(std::move(args), std::move(kwargs));
}

rt::Awaitable<rt::Value> BaseTool::operator()(rt::Value tool_input) { return arun(std::move(tool_input)); }

rt::Awaitable<rt::Value> BaseTool::arun(rt::Map args, lc::RunnableConfig) {
  rt::List positional;
  co_return co_await _arun(std::move(positional), std::move(args));
}

// Needs no return statement: run is [[noreturn]], and its exception passes to the caller.
rt::Value BaseTool::invoke_blocking(rt::Value input, lc::RunnableConfig) { run(input); }

}  // namespace ornil_agents::tools
