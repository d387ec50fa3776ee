// A tool made from a function and a declared argument schema.
//
//   auto add = StructuredTool::from_function("add", "Adds two numbers", schema,
//       [](const rt::Map& args) { return rt::Value(args.at("a").as_int() + args.at("b").as_int()); });
//   auto ask = StructuredTool::from_function("ask", "Asks a colleague", schema,
//       [](rt::Map args, lc::RunnableConfig config) -> rt::Awaitable<rt::Value> { ... });
//
// The function takes the checked arguments, and optionally the run configuration as a second
// parameter, which the tool fills in from the call (it is never one of the schema's arguments). A
// blocking function runs on the worker pool, so it may block (and use blocking twins) without
// stalling the loop; an asynchronous one runs on the loop, and takes its parameters by value (a
// coroutine keeps references past the call that made it).
//
// With the response format "content_and_artifact" the function returns a pair, a two-item list
// [content, artifact]: the content is what the tool's caller (and so the model) gets from ainvoke,
// the artifact is raw output for whoever calls the function itself (coroutine() / func()).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/chat/base_tool.hpp"

namespace ornil::lc {

enum class ResponseFormat {
  content,               // the function's value is the tool's result
  content_and_artifact,  // the function returns [content, artifact]; the result is the content
};

class StructuredTool : public BaseTool {
 public:
  using SyncFunction = std::function<rt::Value(const rt::Map& args, const RunnableConfig& config)>;
  using AsyncFunction = std::function<rt::Awaitable<rt::Value>(rt::Map args, RunnableConfig config)>;

  // Exactly one of the functions is set.
  StructuredTool(std::string name, std::string description, ToolSchema args_schema, SyncFunction func);
  StructuredTool(std::string name, std::string description, ToolSchema args_schema, AsyncFunction coroutine);

  // fn: (args) or (args, config), returning a Value (blocking) or an rt::Awaitable<rt::Value>.
  template <class F>
  static std::shared_ptr<StructuredTool> from_function(std::string name, std::string description,
                                                       ToolSchema args_schema, F fn,
                                                       std::optional<rt::Map> metadata = std::nullopt);

  std::string type_name() const override { return "StructuredTool"; }
  bool is_async() const noexcept { return static_cast<bool>(coroutine_); }

  ResponseFormat response_format = ResponseFormat::content;

  // The function the tool was made from (the other one is empty), called as it is: no schema check,
  // no callbacks, and for "content_and_artifact" the whole pair.
  const SyncFunction& func() const noexcept { return func_; }
  const AsyncFunction& coroutine() const noexcept { return coroutine_; }

 protected:
  rt::Awaitable<rt::Value> arun(rt::Map args, RunnableConfig config) override;

 private:
  // The content of a "content_and_artifact" result; ValueError naming the tool for anything but a pair.
  rt::Value content_of(rt::Value result) const;

  SyncFunction func_;
  AsyncFunction coroutine_;
};

template <class F>
std::shared_ptr<StructuredTool> StructuredTool::from_function(std::string name, std::string description,
                                                              ToolSchema args_schema, F fn,
                                                              std::optional<rt::Map> metadata) {
  constexpr bool takes_config = std::is_invocable_v<F&, rt::Map, RunnableConfig>;
  static_assert(takes_config || std::is_invocable_v<F&, rt::Map>,
                "a tool function takes (args) or (args, config)");
  using Result = typename std::conditional_t<takes_config, std::invoke_result<F&, rt::Map, RunnableConfig>,
                                             std::invoke_result<F&, rt::Map>>::type;
  std::shared_ptr<StructuredTool> tool;
  if constexpr (std::is_same_v<Result, rt::Awaitable<rt::Value>>) {
    AsyncFunction coroutine;
    if constexpr (takes_config)
      coroutine = std::move(fn);
    else
      coroutine = [fn = std::move(fn)](rt::Map args, RunnableConfig) mutable { return fn(std::move(args)); };
    tool = std::make_shared<StructuredTool>(std::move(name), std::move(description), std::move(args_schema),
                                            std::move(coroutine));
  } else {
    static_assert(std::is_convertible_v<Result, rt::Value>,
                  "a tool function returns a Value or an Awaitable<Value>");
    SyncFunction func;
    if constexpr (takes_config)
      func = [fn = std::move(fn)](const rt::Map& args, const RunnableConfig& config) mutable {
        return rt::Value(fn(args, config));
      };
    else
      func = [fn = std::move(fn)](const rt::Map& args, const RunnableConfig&) mutable {
        return rt::Value(fn(args));
      };
    tool = std::make_shared<StructuredTool>(std::move(name), std::move(description), std::move(args_schema),
                                            std::move(func));
  }
  tool->metadata = std::move(metadata);
  return tool;
}

}  // namespace ornil::lc
