// langgraph_streaming_tool: a tool that wraps a whole ReAct agent with a time tool and the city
// weather tool. A model hands it a query; the tool answers with the inner agent's final answer, or,
// on an agent's streaming path, streams the inner agent's A2A event records one by one, after
// putting its configured time format in front of the query ("[Time format: %Y-%m-%d] ...").
//
//   auto tool = std::make_shared<LangGraphStreamingTool>();   // DEFAULT_MODEL, else openai/gpt-4o
//   // in an agent with tool_configs {"langgraph_streaming_tool": {"time_format": "%Y-%m-%d"}}, its
//   // stream is the inner agent's, on "[Time format: %Y-%m-%d] What time is it in Tokyo?"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "examples/tools/tool_fields.hpp"
#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The time format when no configuration names one.
inline constexpr std::string_view DEFAULT_TIME_FORMAT = "%m/%d/%y %H:%M:%S";
// The inner agent's model when the constructor is given none and DEFAULT_MODEL is unset.
inline constexpr std::string_view FALLBACK_INNER_MODEL = "openai/gpt-4o";

// The tool's configuration: `time_format`, "DateTime format for time-related queries (e.g.,
// '%Y-%m-%d %H:%M:%S', '%A, %B %d, %Y')", free text.
struct StreamingToolConfig : ornil::rt::Record<StreamingToolConfig> {
  std::string time_format = std::string(DEFAULT_TIME_FORMAT);
  static void describe(ornil::rt::FieldTable& f);
};

// The argument schema "LangGraphStreamingToolInput": `query`, required.
const ornil::lc::ToolSchema& langgraph_streaming_tool_input_schema();

class LangGraphStreamingTool : public ornil::lc::BaseTool {
 public:
  // Builds the inner agent "internal_time_weather_agent" with a new TimeTool and the shared
  // weather_tool, on `model`: when none is given, the DEFAULT_MODEL environment variable read now,
  // else FALLBACK_INNER_MODEL. Fails as the agent does when its model cannot be set up.
  explicit LangGraphStreamingTool(ornil_agents::agent::ModelArgument model = {}, ToolFields fields = {});

  // For tests: the tool around a ready agent (any graph agent, its stream scripted at will).
  struct ReadyAgent {
    std::shared_ptr<ornil_agents::agent::BaseLangGraphAgent> agent;
  };
  explicit LangGraphStreamingTool(ReadyAgent ready, ToolFields fields = {});

  std::string type_name() const override { return "LangGraphStreamingTool"; }

  // The inner agent, the same for the tool's whole life.
  const std::shared_ptr<ornil_agents::agent::BaseLangGraphAgent>& agent() const noexcept { return agent_; }

  // The inner agent's run on the query as it is: the text form of its "output" (of the whole
  // result when it has none). The blocking one raises RuntimeError inside a running loop.
  std::string _run(const std::string& query);
  ornil::rt::Awaitable<std::string> _arun(std::string query);

  // The inner agent's A2A stream on "[Time format: <format>] <query>", its records passed on
  // unchanged, as they come. Arguments: "query", else "task" (which also goes on to the inner
  // stream); neither is a ValueError. "config" is the run configuration the agent made for this
  // call, whose effective configuration (get_tool_config) gives the format (DEFAULT_TIME_FORMAT
  // without one). Any other argument is dropped, with a warning naming it: a model's arguments
  // never become the inner run's options. These steps run at the first next() and fail there;
  // after them, an ordinary error ends the stream with one record {"event_type": "error",
  // "content": "Error in agent wrapper streaming: <error>", "is_final": true}. Cancellation and
  // closing pass through.
  bool has_streaming() const override { return true; }
  ornil::rt::AsyncStream<ornil::rt::Value> arun_streaming(ornil::rt::Map kwargs) override;

 protected:
  ornil::lc::ToolConfigSchemaPtr class_tool_config_schema() const override;
  // _arun on the "query".
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;

 private:
  // `hold` is this tool when a shared_ptr owns it, kept for as long as the stream lives.
  ornil::rt::AsyncStream<ornil::rt::Value> stream(ornil::rt::ObjectPtr hold, ornil::rt::Map kwargs);

  std::shared_ptr<ornil_agents::agent::BaseLangGraphAgent> agent_;
};

}  // namespace ornil_agents::examples::tools
