/*
 * Carries out what tools have in common: refusing an empty name at construction, turning the
 * caller's input into an argument map, and running one call between its callbacks. By default a
 * blocking call goes from invoke through invoke_blocking to ainvoke, which validates the map and
 * hands it to the subclass's arun. The name is public and may change between calls, so ainvoke
 * checks it again before a handler hears of the run.
 */
#include "platform/chat/base_tool.hpp"

#include <exception>

#include "platform/chat/tool_exception.hpp"
#include "runtime/async/run.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::lc {

namespace {

// Once per tool, when it is made: the patterns of its (JSON-given) schema that are not checked.
void warn_of_unchecked_patterns(const std::string& tool, const ToolSchema& schema) {
  const std::vector<ToolSchema::UncheckedPattern>& unchecked = schema.unchecked_patterns();
  if (unchecked.empty()) return;
  std::string text = "Tool '" + rt::utf8::excerpt(tool) + "' does not check its arguments against ";
  for (size_t i = 0; i < unchecked.size(); ++i)
    text += (i ? ", " : "") + std::string("the pattern '") + unchecked[i].pattern + "' (" +
            unchecked[i].reason + ")";
  rt::logging::get_logger("ornil.chat.tools").warning(text);
}

}  // namespace

BaseTool::BaseTool(std::string name, std::string description, ToolSchema args_schema)
    : name(std::move(name)), description(std::move(description)), args_schema(std::move(args_schema)) {
  // The parameter `name` has been moved from in the initializer list and hides the member here, so
  // both checks must go through `this->`.
  if (this->name.empty()) throw rt::ValueError("a tool needs a non-empty name");
  warn_of_unchecked_patterns(this->name, this->args_schema);
}

std::string BaseTool::repr() const { return type_name() + "(name=" + rt::repr_text(name) + ")"; }

rt::Map BaseTool::input_to_args(const rt::Value& input) const {
  if (input.is_null()) return {};
  if (input.is_map()) return input.as_map();
  if (input.is_text()) {
    // With a single field "query", the text "cats" becomes {"query": "cats"}. With no field or
    // several, nothing says which one the text would fill, so it is refused.
    std::vector<std::string> fields = args_schema.field_names();
    if (fields.size() != 1)
      throw rt::ValueError("tool '" + name + "' takes " + std::to_string(fields.size()) +
                           " arguments, so its input must be a mapping, not a text");
    return rt::Map{{fields[0], input}};
  }
  throw rt::TypeError("tool '" + name + "' takes a mapping of arguments, got " + input.type_name());
}

rt::Awaitable<rt::Value> BaseTool::ainvoke(rt::Value input, RunnableConfig config) {
  // Keep this call's own name even if the tool is renamed while it runs.
  const std::string tool_name = name;
  if (tool_name.empty()) throw rt::ValueError("a tool needs a non-empty name");
  RunnableConfig own_config = copy_config(config);
  const std::vector<CallbackHandlerPtr> handlers = config_callbacks(own_config);
  for (const auto& handler : handlers) handler->on_tool_start(tool_name, input);

  std::exception_ptr error;
  rt::Value output;
  try {
    // The input is converted inside the try, so a wrong shape or a failed validation reaches
    // on_tool_error after on_tool_start, just as an ordinary failure in arun does.
    rt::Map args = co_await args_schema.avalidate(input_to_args(input));
    output = co_await arun(std::move(args), own_config);
  } catch (const ToolException& e) {
    if (handle_tool_error)
      output = rt::Value(std::string(e.what()));
    else
      error = rt::current_ordinary_error();
  } catch (...) {
    error = rt::current_ordinary_error();  // cancellation passes on from here
  }
  if (error) {
    for (const auto& handler : handlers) handler->on_tool_error(tool_name, error);
    std::rethrow_exception(error);
  }
  for (const auto& handler : handlers) handler->on_tool_end(tool_name, output);
  co_return output;
}

rt::Value BaseTool::invoke(rt::Value input, RunnableConfig config) {
  return invoke_blocking(std::move(input), std::move(config));
}

rt::Value BaseTool::invoke_blocking(rt::Value input, RunnableConfig config) {
  return rt::run_blocking(ainvoke(std::move(input), std::move(config)));
}

ToolConfigSchemaPtr BaseTool::tool_config_schema() const {
  // Tests the optional, not the pointer in it: an instance whose schema was set to null returns
  // null here instead of falling back to the class's.
  if (instance_config_schema_) return *instance_config_schema_;
  return class_tool_config_schema();
}

// Not a coroutine, so the error comes from the call itself, not from the first read of the stream.
rt::AsyncStream<rt::Value> BaseTool::arun_streaming(rt::Map) {
  throw rt::NotImplementedError("tool '" + name + "' has no streaming run");
}

rt::Value BaseTool::format_agent_reference(const rt::Value&) {
  throw rt::NotImplementedError("tool '" + name + "' has no reference formatter");
}

}  // namespace ornil::lc
