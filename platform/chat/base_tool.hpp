// A tool: something a model may call by name with arguments. Tools are Objects held by shared_ptr,
// so one tool may sit in several lists (an agent's tools, a model binding) and a rename in place
// shows to every holder.
//
// Running a tool (ainvoke) goes the same way for every kind of tool: the input becomes an argument
// map and is checked against the argument schema (defaults filled in), the configuration's callbacks
// hear on_tool_start, the tool's own arun does the work with its own shallow copy of the run
// configuration, and the callbacks hear on_tool_end with the output or on_tool_error with the error.
// Cancellation passes through without a callback.
//
// Beside the common fields a tool carries optional capabilities that agents look for:
// a configuration schema and the configuration attached to this instance, whether its final output
// is kept in storage (and whether it would like its outputs kept as history), a streaming run, and a
// formatter of references from an output.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/chat/runnable_config.hpp"
#include "platform/chat/tool_config_schema.hpp"
#include "platform/chat/tool_schema.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

class BaseTool : public rt::Object {
 public:
  // Never empty: the constructor refuses an empty name and ainvoke a name emptied later.
  std::string name;
  std::string description;
  ToolSchema args_schema;
  std::optional<rt::Map> metadata;
  // When true, a ToolException from the tool becomes its result (the error's text) instead of
  // propagating; on_tool_end then reports that text.
  bool handle_tool_error = false;
  // When true, an agent executor returns this tool's result as the run's answer instead of handing
  // it back to the planning agent.
  bool return_direct = false;
  // Set when this one instance has been given its configuration operations: the schema and the
  // default configuration (see tool_config_schema.hpp). Other instances are untouched.
  std::optional<ToolConfigAttachment> config_attachment;

  std::string type_name() const override { return "BaseTool"; }
  std::string repr() const override;

  // Runs the tool. `input` is an argument map, null (no arguments) or a text (the value of the one
  // declared argument; a ValueError when the schema declares another number). Any Value may come
  // back: a text, a map, a list, a number, none or an object such as a graph command.
  // ValidationError (naming the argument) for arguments that fail the schema.
  rt::Awaitable<rt::Value> ainvoke(rt::Value input, RunnableConfig config = {});
  // The blocking twin, through invoke_blocking.
  rt::Value invoke(rt::Value input, RunnableConfig config = {});

  // The configuration schema: the one set on this instance (set_tool_config_schema), else the
  // class's (class_tool_config_schema); null when the tool takes no configuration.
  ToolConfigSchemaPtr tool_config_schema() const;
  // Sets this instance's schema; null says "no configuration" even when the class declares one.
  void set_tool_config_schema(ToolConfigSchemaPtr schema) { instance_config_schema_ = std::move(schema); }

  // Whether the agent keeps the final output of each call in its output storage.
  virtual bool store_final_output() const { return false; }
  // Whether the tool asks for its outputs to be kept as history. Nothing keeps them: reference
  // extraction only notes the wish in a debug line.
  virtual bool save_output_history() const { return false; }

  // Streaming run: has_streaming says whether arun_streaming is offered. arun_streaming takes the
  // call's keyword arguments (the run's tool configuration under "config" when there is one) and
  // yields chunk maps. The base offers none (NotImplementedError).
  virtual bool has_streaming() const { return false; }
  virtual rt::AsyncStream<rt::Value> arun_streaming(rt::Map kwargs);

  // Reference hook: has_reference_formatter says whether format_agent_reference is offered; it turns
  // an output into one reference, a list of them, or null. The base offers none (NotImplementedError).
  virtual bool has_reference_formatter() const { return false; }
  virtual rt::Value format_agent_reference(const rt::Value& output);

 protected:
  BaseTool(std::string name, std::string description, ToolSchema args_schema = {});

  // The schema a tool class declares for all its instances.
  virtual ToolConfigSchemaPtr class_tool_config_schema() const { return nullptr; }

  // The tool's work, with arguments already checked and a configuration of its own (a shallow copy
  // of the caller's; never null).
  virtual rt::Awaitable<rt::Value> arun(rt::Map args, RunnableConfig config) = 0;

  // What invoke does: by default ainvoke to its end on a loop of its own (RuntimeError when called
  // inside a running loop). A tool that runs only asynchronously overrides it to refuse.
  virtual rt::Value invoke_blocking(rt::Value input, RunnableConfig config);

 private:
  rt::Map input_to_args(const rt::Value& input) const;

  std::optional<ToolConfigSchemaPtr> instance_config_schema_;
};

using ToolPtr = std::shared_ptr<BaseTool>;

}  // namespace ornil::lc
