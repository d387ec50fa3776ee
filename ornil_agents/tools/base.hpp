// A tool base for tools that run only asynchronously. A subclass overrides _arun and gives the tool
// its name and description:
//
//   class Echo : public tools::BaseTool {
//    public:
//     Echo() : BaseTool("echo", "Repeats its text") {}
//    protected:
//     rt::Awaitable<rt::Value> _arun(rt::List, rt::Map kwargs) override { co_return kwargs.get("text"); }
//   };
//   rt::Value input = rt::Value::map({{"text", "hi"}});
//   rt::Value out = co_await echo.arun(input);   // or co_await echo(input)
//
// arun spreads a map input into keyword arguments (its top level only) and passes any other input
// whole as the one positional argument. Every blocking entry point (run, _run and the chat layer's
// invoke) logs a warning on the root logger and raises NotImplementedError. Run by an agent through
// ainvoke, the checked argument map is spread the same way.
#pragma once

#include <string>

#include "platform/chat/base_tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::tools {

class BaseTool : public ornil::lc::BaseTool {
 public:
  // The chat layer refuses an empty name (ValueError).
  explicit BaseTool(std::string name, std::string description = {}, ornil::lc::ToolSchema args_schema = {});

  std::string type_name() const override { return "BaseTool"; }

  // The base never returns: warns, then NotImplementedError. The arguments are ignored.
  virtual ornil::rt::Value _run(const ornil::rt::List& args, const ornil::rt::Map& kwargs);
  // Never returns and calls neither _run nor _arun: warns, then NotImplementedError.
  [[noreturn]] ornil::rt::Value run(const ornil::rt::Value& tool_input, const ornil::rt::Map& options = {});
  // _arun with the input spread as above; `options` are accepted and never reach _arun. Errors of
  // _arun pass unchanged.
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Value tool_input, ornil::rt::Map options = {});
  // The same as arun(tool_input).
  ornil::rt::Awaitable<ornil::rt::Value> operator()(ornil::rt::Value tool_input);

  // The tool's work. The base, once awaited, warns and raises NotImplementedError; calling it
  // without awaiting does nothing.
  virtual ornil::rt::Awaitable<ornil::rt::Value> _arun(ornil::rt::List args, ornil::rt::Map kwargs);

 protected:
  // The chat layer's run: the checked arguments spread into _arun; the run configuration stays out.
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;
  // The chat layer's blocking invoke is refused as run is.
  ornil::rt::Value invoke_blocking(ornil::rt::Value input, ornil::lc::RunnableConfig config) override;
};

}  // namespace ornil_agents::tools
