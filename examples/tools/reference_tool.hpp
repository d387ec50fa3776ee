// The base of the example tools whose outputs come back to the agent as reference chunks (the web
// search, the retrieval, the time tool): the reference hook, the wish to keep output history they
// declare (true unless construction says otherwise), and a blocking run on the checked arguments
// that the asynchronous run hands to the worker pool.
#pragma once

#include <string>

#include "examples/tools/tool_fields.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

class ReferenceTool : public ornil::lc::BaseTool {
 public:
  bool save_output_history() const override { return save_output_history_; }

  bool has_reference_formatter() const override { return true; }
  ornil::rt::Value format_agent_reference(const ornil::rt::Value& output) override {
    return _format_agent_reference(output);
  }
  // The chunks of one output, in a new list.
  virtual ornil::rt::Value _format_agent_reference(const ornil::rt::Value& tool_output) const = 0;

 protected:
  // `name` and `description` are the class's own, which `fields` may replace.
  ReferenceTool(const ToolFields& fields, std::string name, std::string description,
                ornil::lc::ToolSchema schema);

  // The tool's _run on the checked arguments.
  virtual ornil::rt::Value _run_checked(const ornil::rt::Map& args) const = 0;
  // _run_checked on the worker pool.
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) final;

 private:
  bool save_output_history_;
};

}  // namespace ornil_agents::examples::tools
