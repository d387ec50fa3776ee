// A tool made from a function: NamedFunction carries what a host language reads off a function
// object (its name, its documentation, its parameters); FunctionTool offers it to the model.
//
//   auto fn = std::make_shared<NamedFunction>(NamedFunction{
//       "get_weather", "The weather in a city.",
//       rt::parse_json(R"({"type": "object", "properties": {"city": {"type": "string"}}})").as_map(),
//       [](rt::Map args, std::shared_ptr<ToolContext>) -> rt::Awaitable<rt::Value> {
//         co_return rt::Value("Sunny in " + args.get("city").str());
//       }});
//   auto tool = std::make_shared<FunctionTool>(fn);   // named "get_weather"
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/adk/tool.hpp"

namespace ornil::adk {

struct NamedFunction : rt::Object {
  using Body = std::function<rt::Awaitable<rt::Value>(rt::Map args, std::shared_ptr<ToolContext> context)>;

  NamedFunction(std::string name, std::string doc, rt::Map parameters, Body body)
      : name(std::move(name)),
        doc(std::move(doc)),
        parameters(std::move(parameters)),
        body(std::move(body)) {}

  std::string name;  // mutable: whoever wraps the function may rename it first
  std::string doc;
  rt::Map parameters;  // an "object" JSON schema
  Body body;

  std::string type_name() const override { return "function"; }
};

// Named and described after the function as it is at wrap time; a later rename of either stays
// its own.
class FunctionTool final : public BaseTool {
 public:
  explicit FunctionTool(std::shared_ptr<NamedFunction> function);

  const std::shared_ptr<NamedFunction>& function() const noexcept { return function_; }

  rt::Map parameters() const override { return function_->parameters; }
  rt::Awaitable<rt::Value> run_async(rt::Map args, std::shared_ptr<ToolContext> context) override;
  std::string type_name() const override { return "FunctionTool"; }

 private:
  std::shared_ptr<NamedFunction> function_;
};

}  // namespace ornil::adk
