/*
 * Runs a ReAct agent as a tool, with two kinds of answer. The blocking and plain asynchronous runs
 * wait for the agent's result and reduce it to one text with output_text, while arun_streaming
 * relays the agent's events as they come. Only the streaming path looks up the tool configuration
 * and puts a time format before the query. The constructor that takes a model builds the agent and
 * delegates to the one that takes a ready agent, whose null check lets the other methods use
 * agent_ without testing it.
 */
#include "examples/tools/langgraph_streaming_tool.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "examples/tools/langchain_weather_tool.hpp"
#include "examples/tools/time_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/tool_config_schema.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace ag = ornil_agents::agent;

namespace {

constexpr const char* kName = "langgraph_streaming_tool";
constexpr const char* kDescription =
    "Execute tasks using a LangGraph agent with time and weather capabilities. Can get current time in "
    "various "
    "formats and weather information for specific cities. Supports configuration for time format settings.";
constexpr const char* kInnerInstruction =
    "You are a helpful assistant with access to time and weather tools. When users ask for both time and "
    "weather "
    "information, use BOTH tools: 1. Use the time_tool to get current time information 2. Use the "
    "weather_tool to "
    "get weather for specific cities Always provide complete answers using all relevant tools.";

rt::logging::Logger& streaming_tool_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.examples.tools.langgraph_streaming_tool");
  return instance;
}

// Only an unset DEFAULT_MODEL leads to the fallback: a variable set to an empty text is still a
// non-null pointer and is taken as the model's name.
ag::ModelArgument settled_model(ag::ModelArgument model) {
  if (!model.value().is_null()) return model;
  if (const char* named = std::getenv("DEFAULT_MODEL")) return ag::ModelArgument(std::string(named));
  return ag::ModelArgument(std::string(FALLBACK_INNER_MODEL));
}

std::shared_ptr<ag::BaseLangGraphAgent> inner_agent(ag::ModelArgument model) {
  ag::ReactAgentOptions options;
  options.name = "internal_time_weather_agent";
  options.instruction = kInnerInstruction;
  options.model = settled_model(std::move(model));
  options.tools = rt::Value::list(
      {rt::Value(std::make_shared<TimeTool>()), rt::Value(langchain_weather_tool::weather_tool())});
  options.description = "Internal agent for time and weather tasks";
  return ag::make_agent<ag::LangGraphReactAgent>(std::move(options));
}

// Tests for the presence of the key, not for its value: {"output": "Noon"} gives "Noon", while
// {"answer": 1} has no "output" and gives the text of the whole mapping.
std::string output_text(const rt::Map& result) {
  if (const rt::Value* output = result.find("output")) return output->str();
  return rt::make_map(result).str();
}

}  // namespace

void StreamingToolConfig::describe(rt::FieldTable& f) {
  f.field("time_format", &StreamingToolConfig::time_format);
}

const lc::ToolSchema& langgraph_streaming_tool_input_schema() {
  static const lc::ToolSchema schema =
      lc::ToolSchema::Builder("LangGraphStreamingToolInput")
          .description("Input schema for the LangGraphStreamingTool.")
          .field("query", lc::arg_string("Query prompt for the LangGraph agent to execute"), true)
          .build();
  return schema;
}

// The agent is built as an argument of the delegated constructor, before the base part of the tool
// exists, so a failure to set up its model leaves no half-built tool.
LangGraphStreamingTool::LangGraphStreamingTool(ag::ModelArgument model, ToolFields fields)
    : LangGraphStreamingTool(ReadyAgent{inner_agent(std::move(model))}, std::move(fields)) {}

LangGraphStreamingTool::LangGraphStreamingTool(ReadyAgent ready, ToolFields fields)
    : lc::BaseTool(fields.name.value_or(kName), fields.description.value_or(kDescription),
                   langgraph_streaming_tool_input_schema()),
      agent_(std::move(ready.agent)) {
  if (!agent_) throw rt::ValueError("LangGraphStreamingTool needs an inner agent");
}

lc::ToolConfigSchemaPtr LangGraphStreamingTool::class_tool_config_schema() const {
  static const lc::ToolConfigSchemaPtr schema = lc::make_tool_config_schema<StreamingToolConfig>();
  return schema;
}

std::string LangGraphStreamingTool::_run(const std::string& query) { return output_text(agent_->run(query)); }

// The query is taken by value so that the coroutine's frame owns the text; a reference could
// outlive the caller's string while the run is suspended.
rt::Awaitable<std::string> LangGraphStreamingTool::_arun(std::string query) {
  rt::Map no_options;
  const rt::Map result = co_await agent_->arun(std::move(query), std::move(no_options));
  co_return output_text(result);
}

// The run configuration is left unnamed because it is not used: nothing from it reaches the inner
// agent on this path.
rt::Awaitable<rt::Value> LangGraphStreamingTool::arun(rt::Map args, lc::RunnableConfig) {
  std::string query = args.at("query").str();
  std::string answer = co_await _arun(std::move(query));
  co_return rt::Value(std::move(answer));
}

// stream is a coroutine that uses `this` after each suspension, so it needs an owner in its frame.
// lock() gives null instead of throwing when no shared_ptr owns the tool, for example one on the
// stack; the caller must then keep the tool alive until the stream is done.
rt::AsyncStream<rt::Value> LangGraphStreamingTool::arun_streaming(rt::Map kwargs) {
  return stream(weak_from_this().lock(), std::move(kwargs));
}

rt::AsyncStream<rt::Value> LangGraphStreamingTool::stream(rt::ObjectPtr /*hold*/, rt::Map kwargs) {
  // Unguarded: what fails here reaches the consumer at its first next().
  rt::Value query = kwargs.get("query");
  // A "query" that is present but null counts as absent and falls back to "task". An empty text is
  // not null, so it is kept and run.
  if (query.is_null()) query = kwargs.get("task");
  if (query.is_null()) throw rt::ValueError("Tool '" + name + "' needs a 'query' (or a 'task') to run");
  const rt::Value config = kwargs.get("config");
  rt::Map inner_kwargs;
  std::vector<std::string> dropped;
  // Sorts the arguments by key. With {"query": "Time?", "task": "t", "config": c, "limit": 5}, the
  // inner stream gets {"task": "t"} and the warning names "limit"; "query" and "config" are used
  // here and so are neither passed on nor reported.
  for (const auto& [key, value] : kwargs) {
    if (key == "task")
      inner_kwargs.set(key, value);
    else if (key != "query" && key != "config")
      dropped.push_back(key);
  }
  if (!dropped.empty())
    streaming_tool_logger().warning("Tool '%s' does not pass the arguments %s on to its inner agent", name,
                                    rt::Value(rt::List(dropped.begin(), dropped.end())).str());
  const rt::Value effective = ornil_agents::tools::get_tool_config(*this, config);
  // A result that holds no StreamingToolConfig gives a null pointer here, and the default format
  // on the next line covers that case.
  const auto configured = effective.object_as<StreamingToolConfig>();
  const std::string time_format = configured ? configured->time_format : std::string(DEFAULT_TIME_FORMAT);

  // Carries the error text out of the handler, since C++ allows neither co_await nor co_yield
  // inside a catch block; the error record is therefore yielded after it.
  std::optional<std::string> failure;
  try {
    std::string enhanced = "[Time format: " + time_format + "] " + query.str();
    // Opening the stream is inside the try as well, so a failure to start and a failure midway end
    // alike. Events already yielded stay with the consumer, and the error record follows them.
    rt::AsyncStream<schema::A2AEvent> events =
        agent_->arun_a2a_stream(std::move(enhanced), std::move(inner_kwargs));
    while (std::optional<schema::A2AEvent> event = co_await events.next()) {
      rt::Value item(std::move(*event));  // the record itself, not a copy
      co_yield item;
    }
  } catch (...) {
    // Must be called within the handler, as it reads the exception in flight. Cancellation is not
    // an ordinary error and leaves through this call, so it never turns into an error record.
    failure = rt::error_text(rt::current_ordinary_error());
  }
  if (failure) {
    rt::Value error_event = rt::Value::map({{"event_type", "error"},
                                            {"content", "Error in agent wrapper streaming: " + *failure},
                                            {"is_final", true}});
    co_yield error_event;
  }
}

}  // namespace ornil_agents::examples::tools
