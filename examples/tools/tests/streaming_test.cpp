// The agent-wrapping streaming tool, directly: its inner agent, the time-format prefix and where
// it comes from, what reaches the inner stream, and how a failing inner stream ends.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/langchain_weather_tool.hpp"
#include "examples/tools/langgraph_streaming_tool.hpp"
#include "examples/tools/time_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async.hpp"
#include "tests/agents/scripted_graph_agent.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace tools = ornil_agents::examples::tools;
namespace ag = ornil_agents::agent;
using executor_test::record;
using executor_test::Script;
using executor_test::ScriptedGraphAgent;
using ornil_agents::schema::A2AStreamEventType;
using ornil_agents::tools::inject_config_methods_into_tool;
using ornil_agents::tools::set_tool_config;

// A run configuration whose metadata carries the tool's entry under "tool_configs".
rt::Value per_call_format(const char* time_format) {
  // The entry is looked up by the tool's name, so the key must stay equal to the name that
  // LangGraphStreamingTool reports. With any other key the format would not be found and the
  // prefix would come from a lower level.
  return rt::Value::map(
      {{"metadata", rt::Value::map({{"tool_configs",
                                     rt::Value::map({{"langgraph_streaming_tool",
                                                      rt::Value::map({{"time_format", time_format}})}})}})}});
}

// Wraps the tool around a scripted agent, so each test decides what the inner run yields and can
// inspect what it was called with. The scripted agent stays reachable through inner after the tool
// has been given it.
class ExampleToolsStreaming : public ::testing::Test {
 protected:
  ExampleToolsStreaming() {
    ag::LangGraphAgentOptions options;
    options.name = "scripted_inner";
    options.instruction = "Script.";
    inner = ag::make_agent<ScriptedGraphAgent>(std::move(options));
    // The lambda reads the member when it is called, not when it is set, so a test can assign a
    // new script after the fixture is built. It captures this, which is sound because the agent is
    // used only while the fixture lives.
    inner->script_for = [this](const std::string&) { return script; };
    tool = std::make_shared<tools::LangGraphStreamingTool>(tools::LangGraphStreamingTool::ReadyAgent{inner});
    // Adds the configuration operations that the stream depends on. A tool built without this step
    // fails at its first item, as the test with the bare tool shows.
    inject_config_methods_into_tool(*tool, tool->tool_config_schema());
  }

  // Everything the tool's stream yields for `kwargs`, in order.
  std::vector<rt::Value> drain(rt::Map kwargs) {
    // The tool and arguments are passed as parameters, not captured, because a coroutine copies
    // its parameters into its own frame. They stay valid across each suspension, whatever becomes
    // of the lambda object.
    auto all = [](std::shared_ptr<tools::LangGraphStreamingTool> t,
                  rt::Map k) -> rt::Awaitable<std::vector<rt::Value>> {
      std::vector<rt::Value> items;
      rt::AsyncStream<rt::Value> stream = t->arun_streaming(std::move(k));
      while (std::optional<rt::Value> item = co_await stream.next()) items.push_back(std::move(*item));
      co_return items;
    };
    return rt::run(all(tool, std::move(kwargs)));
  }
  static std::string model_of(const tools::LangGraphStreamingTool& tool) {
    return tool.agent()->lm_invoker->model_id().to_string();
  }
  // The query the inner stream was opened on, last time.
  std::string inner_query() const { return inner->calls.back().at("query").as_text(); }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  ornil::testing::ScopedEnv key{"OPENAI_API_KEY", "sk-test"};  // the inner agents built on OpenAI's names
  Script script{{record(A2AStreamEventType::FINAL_RESPONSE, "done")}};
  std::shared_ptr<ScriptedGraphAgent> inner;
  std::shared_ptr<tools::LangGraphStreamingTool> tool;
};

// The calls build on one another, so their order matters: first nothing is configured, then the
// tool has a stored format, then one call overrides it.
TEST_F(ExampleToolsStreaming, TimeFormatPrefixComesFromTheCallThenTheAgentThenTheDefault) {
  drain({{"query", "What time is it?"}});
  EXPECT_EQ(inner_query(), "[Time format: %m/%d/%y %H:%M:%S] What time is it?");
  set_tool_config(*tool, rt::Value::map({{"time_format", "%Y-%m-%d"}}));
  // A configuration whose metadata has no "tool_configs" counts as giving no format, so the stored
  // one is used and no error is raised.
  drain({{"query", "What time is it?"}, {"config", rt::Value::map({{"metadata", rt::make_map()}})}});
  EXPECT_EQ(inner_query(), "[Time format: %Y-%m-%d] What time is it?");
  drain({{"query", "What time is it?"}, {"config", per_call_format("%A, %B %d, %Y")}});
  EXPECT_EQ(inner_query(), "[Time format: %A, %B %d, %Y] What time is it?");
  // Repeats the plain call to show that the format given with the previous call was not kept: the
  // prefix returns to the stored "%Y-%m-%d".
  drain({{"query", "What time is it?"}});
  EXPECT_EQ(inner_query(), "[Time format: %Y-%m-%d] What time is it?");
}

TEST_F(ExampleToolsStreaming, TaskStandsInForAMissingQueryAndNeitherIsAValueErrorAtTheFirstItem) {
  drain({{"task", "Weather in Tokyo"}});
  EXPECT_EQ(inner_query(), "[Time format: %m/%d/%y %H:%M:%S] Weather in Tokyo");
  // The inner run receives both entries: the query built from the task, with its prefix, and the
  // task itself unchanged.
  EXPECT_EQ(inner->calls.back().get("task"), rt::Value("Weather in Tokyo"));
  drain({{"query", "the query"}, {"task", "the task"}});
  EXPECT_EQ(inner_query(), "[Time format: %m/%d/%y %H:%M:%S] the query");

  // Taken before the failing call, so the comparison at the end proves that the inner agent was
  // not called at all.
  const size_t calls = inner->calls.size();
  auto missing = [](std::shared_ptr<tools::LangGraphStreamingTool> t) -> rt::Awaitable<void> {
    rt::AsyncStream<rt::Value> stream =
        t->arun_streaming(rt::Map{{"city", "Tokyo"}});  // created: nothing runs
    // Creating the stream succeeds even with unusable arguments, so callers must be ready for the
    // error when they ask for the first item.
    EXPECT_THROW(co_await stream.next(), rt::ValueError);
  };
  rt::run(missing(tool));
  EXPECT_EQ(inner->calls.size(), calls);
}

TEST_F(ExampleToolsStreaming, ModelArgumentsOtherThanQueryAndTaskNeverReachTheInnerRun) {
  drain({{"query", "q"},
         {"memory_user_id", "someone-else"},
         {"configurable", rt::Value::map({{"thread_id", "t-of-another"}})},
         {"metadata", rt::Value::map({{"tool_configs", rt::make_map()}})},
         {"config", per_call_format("%H")}});
  // Even config stops at the wrapper: it supplies the "%H" in the prefix and is not handed on. A
  // "metadata" argument beside it has no say in the format.
  EXPECT_EQ(inner->calls.back().keys(), std::vector<std::string>{"query"});
  EXPECT_EQ(inner_query(), "[Time format: %H] q");
  // The warning names the dropped arguments in the order they were given. It leaves out config,
  // which the wrapper uses itself.
  EXPECT_EQ(capture.messages(rt::logging::WARNING),
            std::vector<std::string>{
                "Tool 'langgraph_streaming_tool' does not pass the arguments ['memory_user_id', "
                "'configurable', 'metadata'] on to its inner agent"});
}

TEST_F(ExampleToolsStreaming, InnerRecordsPassUnchangedAndAFailureEndsWithOneWrapperErrorEvent) {
  rt::Map first = record(A2AStreamEventType::STATUS_UPDATE, "working", {{"kind", "status"}});
  rt::Map second = record(A2AStreamEventType::TOOL_CALL, "calling", {{"tool", "time_tool"}});
  // The script yields its two records and then throws, so the failure arrives after items have
  // already been passed on. Those must not be lost or held back.
  script = Script({first, second}).raising("the inner run broke");
  const std::vector<rt::Value> items = drain({{"query", "q"}});
  ASSERT_EQ(items.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const rt::Map& given = i == 0 ? first : second;
    EXPECT_EQ(items[i].as_map().keys(), given.keys());
    EXPECT_EQ(items[i].get("event_type"), given.get("event_type"));
    EXPECT_TRUE(items[i].get("event_type").is_enum());                // still the member, not its text
    EXPECT_TRUE(items[i].get("metadata").is(given.get("metadata")));  // the record's own mapping
  }
  // The error event has just these three keys, with no metadata, so consumers cannot rely on that
  // key being present. Its content is a fixed prefix followed by the message of the inner
  // exception.
  EXPECT_EQ(items[2].as_map().keys(), (std::vector<std::string>{"event_type", "content", "is_final"}));
  EXPECT_EQ(items[2].get("event_type"), rt::Value("error"));
  EXPECT_EQ(items[2].get("content"), rt::Value("Error in agent wrapper streaming: the inner run broke"));
  EXPECT_EQ(items[2].get("is_final"), rt::Value(true));
}

TEST_F(ExampleToolsStreaming, CancellationPassesThroughAsItIs) {
  // Nothing sets this event, so the scripted run stays open after its first record until it is
  // cancelled. The script is given its address, so the event has to outlive the run.
  rt::Event never;
  script = Script({record(A2AStreamEventType::STATUS_UPDATE, "working")}).holding(&never);
  // Items go out through a pointer because a cancelled coroutine returns nothing. The canceller
  // can then see what arrived before it stepped in.
  auto consume = [](std::shared_ptr<tools::LangGraphStreamingTool> t,
                    std::vector<rt::Value>* seen) -> rt::Awaitable<void> {
    rt::AsyncStream<rt::Value> stream = t->arun_streaming(rt::Map{{"query", "q"}});
    while (std::optional<rt::Value> item = co_await stream.next()) seen->push_back(std::move(*item));
  };
  auto cancel_midway = [&]() -> rt::Awaitable<void> {
    std::vector<rt::Value> seen;
    // The consumer runs as a separate task while this coroutine sleeps in short steps until an
    // item has arrived. Cancelling sooner could stop the task before it entered the stream, and
    // the test would then prove nothing about a stream under way.
    rt::Task<void> task = rt::spawn(consume(tool, &seen));
    while (seen.empty()) co_await rt::sleep(0.001);
    task.cancel();
    // Cancellation must come out as CancelledError, unlike other failures, which become an error
    // event. If the wrapper swallowed it, the task would seem to have ended normally.
    EXPECT_THROW(co_await task.wait(), rt::CancelledError);
    EXPECT_EQ(seen.size(), 1u);  // no wrapper error event
  };
  rt::run(cancel_midway());
}

TEST_F(ExampleToolsStreaming, WithoutTheConfigurationOperationsTheStreamFailsBeforeItsFirstItem) {
  tools::LangGraphStreamingTool bare(tools::LangGraphStreamingTool::ReadyAgent{inner});
  auto first = [&]() -> rt::Awaitable<void> {
    rt::AsyncStream<rt::Value> stream = bare.arun_streaming(rt::Map{{"query", "q"}});
    // This failure is thrown at the caller and not turned into an error event, unlike a failure of
    // the inner run.
    EXPECT_THROW(co_await stream.next(), rt::AttributeError);
  };
  rt::run(first());
}

TEST_F(ExampleToolsStreaming, FieldsTheModelSees) {
  EXPECT_EQ(tool->name, "langgraph_streaming_tool");
  EXPECT_EQ(
      tool->description,
      "Execute tasks using a LangGraph agent with time and weather capabilities. Can get current time in "
      "various formats and weather information for specific cities. Supports configuration for time format "
      "settings.");
  EXPECT_TRUE(tool->has_streaming());
  const rt::Value schema = rt::Value(tool->args_schema.json_schema());
  EXPECT_EQ(schema.get("required"), rt::Value::list({"query"}));
  EXPECT_EQ(schema.at("properties").at("query").get("description"),
            rt::Value("Query prompt for the LangGraph agent to execute"));
  EXPECT_EQ(tool->tool_config_schema()->name(), "StreamingToolConfig");
  // With no required field, a tool without any stored settings is still valid, and the default
  // time format applies.
  EXPECT_EQ(tool->tool_config_schema()->required_field_names(), std::vector<std::string>{});
  // An agent passed in through ReadyAgent is used as it is; the tool does not build one of its own
  // beside it.
  EXPECT_EQ(tool->agent().get(), inner.get());
}

TEST_F(ExampleToolsStreaming, ModelIsTheGivenOneElseDefaultModelReadAtEachConstructionElseGpt4o) {
  {
    // An empty optional removes the variable for this block, so a value from the developer's shell
    // cannot affect the result. The inner braces end each override before the next begins.
    ornil::testing::ScopedEnv unset("DEFAULT_MODEL", std::nullopt);
    EXPECT_EQ(model_of(tools::LangGraphStreamingTool()), "openai/gpt-4o");
  }
  {
    ornil::testing::ScopedEnv set("DEFAULT_MODEL", "openai/gpt-4o-mini");
    EXPECT_EQ(model_of(tools::LangGraphStreamingTool()), "openai/gpt-4o-mini");
    // An explicit model wins even while the variable is set.
    EXPECT_EQ(model_of(tools::LangGraphStreamingTool("openai/gpt-4.1")), "openai/gpt-4.1");
  }
  // Text that does not name a model is refused in the constructor, so a bad setting shows up
  // before any stream is opened.
  EXPECT_THROW(tools::LangGraphStreamingTool("not a model"), rt::RuntimeError);
}

TEST_F(ExampleToolsStreaming, EachToolOwnsAnAgentWithItsOwnTimeToolAndTheSharedWeatherTool) {
  tools::LangGraphStreamingTool one;
  tools::LangGraphStreamingTool two;
  ASSERT_NE(one.agent().get(), two.agent().get());
  for (const auto* t : {&one, &two}) {
    const auto& agent = t->agent();
    EXPECT_EQ(agent->name, "internal_time_weather_agent");
    EXPECT_EQ(agent->description, "Internal agent for time and weather tasks");
    const std::string ours =
        "You are a helpful assistant with access to time and weather tools. When users ask for both time and "
        "weather information, use BOTH tools: 1. Use the time_tool to get current time information 2. Use "
        "the "
        "weather_tool to get weather for specific cities Always provide complete answers using all relevant "
        "tools.";
    // Only the tail is compared, because the text before it changes from day to day. If the
    // instruction were shorter than the expected text, the subtraction would wrap round and substr
    // would throw, which still fails the test.
    EXPECT_EQ(agent->instruction.substr(agent->instruction.size() - ours.size()), ours);  // after the date
    ASSERT_EQ(agent->tools->size(), 2u);
    EXPECT_TRUE((*agent->tools)[0].object_as<tools::TimeTool>());
    // Compares addresses: both agents hold the one weather tool object, so a change made to it
    // through one agent is seen by the other. The time tools are separate objects, as the last
    // check shows.
    EXPECT_EQ((*agent->tools)[1].as_object().get(), tools::langchain_weather_tool::weather_tool().get());
  }
  EXPECT_NE((*one.agent()->tools)[0].as_object().get(), (*two.agent()->tools)[0].as_object().get());
}

}  // namespace
