// Tools that stream: their events reach the graph's custom stream in order, their output is what
// the last chunk reports, and a failure becomes one error event and the call's text.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/graph/graph.hpp"
#include "runtime/async.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;
using graph_agent_test::TestGraphAgent;
using ornil_agents::schema::A2AStreamEventType;
using rt::testing::owned;

// A structured tool that also streams: it replays its chunks, then fails when told to.
class ReplayingTool : public lc::StructuredTool {
 public:
  // Each run copies these two settings, so the same chunks and failure replay on every call until
  // a test replaces or resets them.
  std::vector<rt::Value> chunks;
  std::optional<std::string> failure;  // raised after the chunks
  std::vector<rt::Map> calls;          // the keyword arguments of each streaming run

  // The plain function returns a text that none of the tests expects, so a call that took the
  // non-streaming path would show up as a wrong output.
  ReplayingTool()
      : StructuredTool(
            "clock", "tells the time", lc::ToolSchema{},
            SyncFunction([](const rt::Map&, const lc::RunnableConfig&) { return rt::Value("plain run"); })) {}

  bool has_streaming() const override { return true; }
  rt::AsyncStream<rt::Value> arun_streaming(rt::Map kwargs) override {
    // This function is not a coroutine itself, so the arguments are recorded as soon as the stream
    // is asked for, before any item is read.
    calls.push_back(kwargs);
    return replay(chunks, failure);
  }

 private:
  // Static, with both parameters by value: the coroutine frame owns its copies, so a test may
  // replace the tool's fields while or after a stream runs without touching it.
  static rt::AsyncStream<rt::Value> replay(std::vector<rt::Value> chunks,
                                           std::optional<std::string> failure) {
    for (rt::Value& chunk : chunks) {
      co_await rt::sleep(0);  // a real suspension between chunks
      co_yield chunk;
    }
    // Thrown only after the loop, so the reader has been offered every chunk before it meets the
    // error.
    if (failure) throw rt::RuntimeError(*failure);
  }
};

struct StreamedRun {
  std::vector<rt::Value> events;  // the custom stream, in order
  // The "output" value of the latest state part; each later part overwrites it, so the final state
  // remains.
  rt::Value output;
};

// Members are built in declaration order, so the logger manager and the log capture exist before
// the agent does and are destroyed after it.
class ReactAgentStreamingTool : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager logging;
  ornil::testing::LogCapture capture;
  std::shared_ptr<TestGraphAgent> agent = make_agent<TestGraphAgent>(graph_agent_test::named("streamer"));
  std::shared_ptr<ReplayingTool> tool = std::make_shared<ReplayingTool>();

  // Runs the tool through the agent inside the one node of a graph that streams its custom items.
  StreamedRun run(rt::Value tool_config, rt::Map args = {{"city", "Oslo"}}) {
    rt::Map call{{"id", "call_1"}, {"name", "clock"}, {"args", rt::Value(std::move(args))}};
    // The tool has to be called from a node body, because the agent writes to the custom stream of
    // the running node. The call and its configuration are captured by value, while the agent and
    // the tool are reached through the fixture.
    auto node = [this, call, tool_config](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
      rt::Value output = co_await agent->_execute_tool_with_streaming(tool, call, tool_config);
      co_return rt::Value::map({{"output", output}});
    };
    // The state has the single key "output", so the mapping the node returns must use that name
    // for the result to show in the state parts.
    lg::StateGraph builder(lg::StateSchema().last_value("output"));
    builder.add_node("tools", node);
    builder.set_entry_point("tools");
    auto graph = builder.compile();
    StreamedRun result;
    // Everything is captured by reference, which holds because rt::run returns only once this
    // coroutine has finished.
    rt::run(owned([&]() -> rt::Awaitable<void> {
      // Both modes share one stream: custom parts carry the tool's events, and state parts carry
      // the node's output.
      const std::vector<std::string> modes{lg::STREAM_CUSTOM, lg::STREAM_VALUES};
      auto parts = graph->astream(rt::make_map(), rt::make_map(), modes);
      while (auto part = co_await parts.next()) {
        // With two modes requested, whatever is not custom is a state part. Another mode added to
        // the list would need a branch of its own.
        if (part->mode == lg::STREAM_CUSTOM)
          result.events.push_back(part->data);
        else
          result.output = part->data.get("output");
      }
    }));
    return result;
  }
  // Passes a null configuration and leaves the tool's failure as it is, so a test that set one
  // must reset it before calling this.
  StreamedRun run_chunks(std::vector<rt::Value> chunks) {
    tool->chunks = std::move(chunks);
    return run(rt::Value());
  }
};

rt::Value chunk(std::initializer_list<std::pair<std::string, rt::Value>> entries) {
  return rt::Value::map(entries);
}

// Four items go in and two events come out: the text item and the status update are dropped. The
// output is "c" and not "b", because the output inside tool_info is preferred to the chunk's
// content.
TEST_F(ReactAgentStreamingTool, ChunksBecomeTheToolsOwnEventsAndTheLastOneGivesTheOutput) {
  tool->chunks = {chunk({{"event_type", "tool_call"}, {"content", "a"}}),
                  rt::Value("a text item is neither forwarded nor used"),
                  chunk({{"event_type", "status_update"}, {"content", "not forwarded"}}),
                  chunk({{"event_type", "tool_result"},
                         {"content", "b"},
                         {"tool_info", rt::Value::map({{"output", "c"}})}})};
  const rt::Value config = rt::Value::map({{"metadata", rt::make_map()}});
  StreamedRun result = run(config, {{"city", "Oslo"}, {"config", "the model's own"}});
  EXPECT_EQ(result.output, rt::Value("c"));
  ASSERT_EQ(result.events.size(), 2u);
  EXPECT_EQ(result.events[0].get("event_type"), rt::to_value(A2AStreamEventType::TOOL_CALL));
  EXPECT_EQ(result.events[0].get("content"), rt::Value("a"));
  EXPECT_EQ(result.events[1].get("event_type"), rt::to_value(A2AStreamEventType::TOOL_RESULT));
  // The chunk carried no metadata, so the agent's name here was added by the agent while
  // forwarding it.
  EXPECT_EQ(result.events[1].get("metadata").get("agent_name"), rt::Value("streamer"));
  // The tool configuration takes the place of an argument named "config".
  ASSERT_EQ(tool->calls.size(), 1u);
  EXPECT_EQ(tool->calls[0].keys(), (std::vector<std::string>{"city", "config"}));
  // Identity and not mere equality: the tool receives the very configuration object the caller
  // passed.
  EXPECT_TRUE(tool->calls[0].at("config").is(config));

  // With no configuration (or an empty one) no "config" is passed, not even the model's own.
  capture.handler().clear();
  run(rt::make_map(), {{"city", "Oslo"}, {"config", rt::Value::map({{"metadata", rt::make_map()}})}});
  EXPECT_EQ(tool->calls.back().keys(), std::vector<std::string>{"city"});
  // The whole list is compared, so a second warning from this run would fail as well. The capture
  // was cleared just before it to leave out the first run.
  EXPECT_EQ(
      capture.messages(rt::logging::WARNING),
      std::vector<std::string>{"Dropped the 'config' argument the model gave streaming tool 'clock': its run "
                               "configuration comes from the agent"});
  run(rt::make_map());
  EXPECT_EQ(tool->calls.back().keys(), std::vector<std::string>{"city"});
}

TEST_F(ReactAgentStreamingTool, OnlyTheLastMappingDecidesTheOutput) {
  // The text used when the last mapping offers neither a tool output nor content.
  const rt::Value done("Tool 'clock' completed successfully");
  struct Case {
    const char* name;
    std::vector<rt::Value> chunks;
    rt::Value output;
  };
  // Sources are tried in the order tool_info output, content, fallback text, and on the last
  // mapping alone. With "x" followed by a chunk that has no content, the "x" is forgotten and the
  // fallback applies. An empty content still counts as content, so it gives "" and not the
  // fallback.
  const std::vector<Case> cases = {
      {"nothing streamed", {rt::Value("text only")}, done},
      {"empty tool info", {chunk({{"content", "x"}, {"tool_info", rt::make_map()}})}, rt::Value("x")},
      {"tool info without output",
       {chunk({{"content", "x"}, {"tool_info", rt::Value::map({{"name", "t"}})}})},
       rt::Value("x")},
      {"last chunk without content", {chunk({{"content", "x"}}), chunk({{"event_type", "tool_call"}})}, done},
      {"empty content", {chunk({{"content", ""}})}, rt::Value("")},
      {"a mapping as output",
       {chunk({{"tool_info", rt::Value::map({{"output", rt::Value::map({{"t", 1}})}})}})},
       rt::Value::map({{"t", 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamedRun result = run_chunks(c.chunks);
    EXPECT_EQ(result.output, c.output);
  }
}

TEST_F(ReactAgentStreamingTool, AFailureMidStreamBecomesOneErrorEventAndTheCallsText) {
  // The second chunk has no event type, so it is not forwarded, and its "partial" is lost once the
  // stream fails. That leaves the tool_call event and the error event.
  tool->chunks = {chunk({{"event_type", "tool_call"}, {"content", "a"}}), chunk({{"content", "partial"}})};
  tool->failure = "boom";
  StreamedRun result = run(rt::Value());
  const std::string text = "Error during streaming execution of tool 'clock': boom";
  EXPECT_EQ(result.output, rt::Value(text));
  ASSERT_EQ(result.events.size(), 2u);
  EXPECT_EQ(result.events[0].get("event_type"), rt::to_value(A2AStreamEventType::TOOL_CALL));
  const rt::Value& error = result.events[1];
  EXPECT_EQ(error.get("event_type"), rt::to_value(A2AStreamEventType::ERROR));
  // The event puts its own prefix before the full text, giving "Error in clock: Error during
  // streaming execution of tool 'clock': boom".
  EXPECT_EQ(error.get("content"), rt::Value("Error in clock: " + text));
  EXPECT_EQ(error.get("tool_info").as_map().keys(), (std::vector<std::string>{"name", "error"}));
  EXPECT_EQ(error.get("tool_info").get("error"), rt::Value(text));
  EXPECT_EQ(capture.messages(rt::logging::ERROR), std::vector<std::string>{"Tool streaming error: " + text});

  // A chunk the agent cannot read fails the same way.
  tool->failure.reset();
  // The failure was reset above, so the only possible cause here is the tool_info that is text.
  // The chunk has no event type either, which is why the error is the single event.
  result = run_chunks({chunk({{"content", "x"}, {"tool_info", "not a mapping"}})});
  // Searching backwards from position 0 is a starts-with test; the rest of the text depends on how
  // the unreadable chunk is reported.
  EXPECT_EQ(result.output.as_text().rfind("Error during streaming execution of tool 'clock': ", 0), 0u);
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0].get("event_type"), rt::to_value(A2AStreamEventType::ERROR));

  // Outside a running node there is no stream to write to.
  EXPECT_THROW(rt::run(agent->_execute_tool_with_streaming(
                   tool, rt::Map{{"name", "clock"}, {"args", rt::make_map()}}, rt::Value())),
               rt::RuntimeError);
}

}  // namespace
