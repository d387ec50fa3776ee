/*
 * Checks what an agent holds once make_agent has returned: a compiled graph, its own lists of
 * tools and an untouched instruction. The graph is built after the constructors have run, and a
 * failure there is logged, wrapped and thrown, so no half-built agent gets out. Sub-agents are
 * added as delegation tools after that first build, which makes a second one necessary. Other
 * tests cover state that must not leak: the operation mode stays within its task's context, and
 * emitters and streaming contexts are not shared. The date paragraph is worked out at each read,
 * not stored.
 */
#include <chrono>
#include <memory>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace graph_agent_test;
namespace logging = ornil::rt::logging;

class GraphAgentConstruction : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

// Checked at compile time: the base class cannot be created on its own, while the ready-made agent
// can.
static_assert(std::is_abstract_v<BaseLangGraphAgent>);
static_assert(!std::is_abstract_v<LangGraphReactAgent>);  // make_agent<LangGraphReactAgent> builds one

TEST_F(GraphAgentConstruction, TheStepsLeaveACompiledGraphOverTheRegularTools) {
  rt::Value given = rt::Value::list({graph_agent_test::echo_tool("a"), graph_agent_test::echo_tool("b")});
  ReactAgentOptions options = graph_agent_test::named("builder");
  options.tools = given;
  options.kwargs = rt::Map{{"memroy_backend", "typo"}};  // an option nothing reads is accepted
  auto agent = make_agent<TestGraphAgent>(options);

  EXPECT_FALSE(agent->tools.get() == given.list_ptr().get());  // a new list of the same tools
  ASSERT_EQ(agent->tools->size(), 2u);
  // The list is copied but its elements are not: the agent holds the same tool objects the caller
  // gave.
  EXPECT_TRUE((*agent->tools)[0].is(given.as_list()[0]));
  ASSERT_EQ(agent->regular_tools.size(), 2u);
  EXPECT_EQ(agent->resolved_tools, agent->regular_tools);
  // Shrinking one list shows that the resolved and the regular tools are separate storage with
  // equal content, not two names for one list.
  agent->resolved_tools.pop_back();
  EXPECT_EQ(agent->regular_tools.size(), 2u);  // two lists
  EXPECT_TRUE(agent->mcp_tools.empty());
  EXPECT_NE(agent->_compiled_graph, nullptr);
  EXPECT_EQ(agent->builds, 1);
  EXPECT_EQ(agent->instruction, "Help.");
  EXPECT_EQ(agent->thread_id_key, "thread_id");
  EXPECT_EQ(agent->tool_output_manager, nullptr);
  ASSERT_TRUE(agent->state_schema.has_value());
  // No schema was given, so the agent falls back to the default one; the number of channels stands
  // in for a full comparison.
  EXPECT_EQ(agent->state_schema->channels().size(), ReactAgentState::schema().channels().size());
  EXPECT_TRUE(agent->_coordinator_completed_tool_steps_by_thread.empty());
  const auto info = capture.messages(logging::INFO);
  EXPECT_NE(std::find(info.begin(), info.end(),
                      "Agent 'builder': Successfully compiled LangGraph with 2 total tools"),
            info.end());
  EXPECT_NE(std::find(info.begin(), info.end(),
                      "Agent 'builder': Prepended current date context to system instruction"),
            info.end());
}

TEST_F(GraphAgentConstruction, AFailingGraphYieldsNoAgent) {
  // The flag is set in the derived constructor's body, after the base constructor has finished. It
  // can therefore only take effect because the graph is built later, by make_agent.
  struct Failing : TestGraphAgent {
    Failing(AgentKey key, ReactAgentOptions options) : TestGraphAgent(key, std::move(options)) {
      fail_define_graph = true;
    }
  };
  try {
    make_agent<Failing>(graph_agent_test::named("broken"));
    FAIL();
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to build LangGraph for agent 'broken': no graph today");
    // The original exception travels as the cause. Rethrowing it checks its type as well as its
    // text, since another type would escape this handler and fail the test.
    try {
      std::rethrow_exception(e.cause());
    } catch (const rt::ValueError& cause) {
      EXPECT_EQ(std::string(cause.what()), "no graph today");
    }
  }
  // Compares the full list, so the failure must be logged exactly once at this level.
  EXPECT_EQ(capture.messages(logging::ERROR),
            std::vector<std::string>{"Agent 'broken': Failed to build LangGraph: no graph today"});
}

TEST_F(GraphAgentConstruction, TheDateParagraphIsTodaysAtEveryRead) {
  using namespace std::chrono;
  // 23:59 in Jakarta (UTC+7) on 1 March 2026, then just past midnight.
  rt::clock::TestClock clock(sys_days{2026y / March / 1} + 16h + 59min);
  auto agent = make_agent<TestGraphAgent>(graph_agent_test::named("dated"));
  EXPECT_NE(agent->current_instruction().find("The current date is 2026-03-01"), std::string::npos);
  // Two minutes on, it is 17:01 UTC and 00:01 in Jakarta, so the date changes there while it is
  // still 1 March in UTC.
  clock.advance(2min);
  const std::string next_day = agent->current_instruction();
  EXPECT_NE(next_day.find("The current date is 2026-03-02"), std::string::npos);
  // Two newlines and the five characters of "Help." make seven: the date goes in front and the
  // stored instruction stays as it was.
  EXPECT_EQ(next_day.substr(next_day.size() - 7), "\n\nHelp.");
  EXPECT_EQ(agent->instruction, "Help.");
}

TEST_F(GraphAgentConstruction, TheOperationModeBelongsToTheContext) {
  auto agent = make_agent<TestGraphAgent>(graph_agent_test::named("modes"));
  EXPECT_EQ(OPERATION_MODE_CVAR.get(), "parallel");
  EXPECT_TRUE(THREAD_ID_CVAR.get().is_null());
  // The mode is read and set through a context variable. A spawned task works on its own copy of
  // the context, so two runs of one agent can use different modes.
  auto body = [agent]() -> rt::Awaitable<void> {
    auto child = [agent]() -> rt::Awaitable<std::string> {
      agent->set_operation_mode("sequential");
      co_return OPERATION_MODE_CVAR.get();
    };
    rt::Task<std::string> task = rt::spawn(child());
    EXPECT_EQ(co_await task.wait(), "sequential");
    EXPECT_EQ(OPERATION_MODE_CVAR.get(), "parallel");  // the child's write stays in the child
    // Matching is exact: neither case nor surrounding blanks are forgiven, and a refused value
    // leaves the current mode in place, as the last check shows.
    for (const char* bad : {"Parallel", " parallel"}) {
      try {
        agent->set_operation_mode(bad);
        ADD_FAILURE();
      } catch (const rt::ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Invalid operation mode: ") + bad + ". Must be 'parallel' or 'sequential'");
      }
    }
    EXPECT_EQ(OPERATION_MODE_CVAR.get(), "parallel");
  };
  rt::run_blocking(body());
}

TEST_F(GraphAgentConstruction, EmittersAndStreamHandlers) {
  auto agent = make_agent<TestGraphAgent>(graph_agent_test::named("emits"));
  EXPECT_EQ(agent->_get_stream_handler(), nullptr);
  // Each call makes a new emitter with a new handler, and the agent keeps neither; a caller who
  // wants one used must assign it.
  auto first = agent->_create_default_event_emitter();
  auto second = agent->_create_default_event_emitter();
  EXPECT_NE(first, second);
  EXPECT_EQ(agent->event_emitter, nullptr);  // not stored
  ASSERT_EQ(first->handlers().size(), 1u);
  EXPECT_EQ(first->handlers()[0]->name(), "emits_A2AStreamHandler");
  EXPECT_NE(first->handlers()[0], second->handlers()[0]);

  struct Plain : ornil_core::EventHandler {
    Plain() : EventHandler("plain") {}
    rt::Awaitable<void> handle(const ornil_core::Event&) override { co_return; }
  };
  // The lookup is tried with no handlers, with one of another kind, and with a mix. It returns the
  // first stream handler, passing over the plain one ahead of it, and null when there is none.
  agent->event_emitter = std::make_shared<ornil_core::EventEmitter>();
  EXPECT_EQ(agent->_get_stream_handler(), nullptr);
  agent->event_emitter = std::make_shared<ornil_core::EventEmitter>(
      std::vector<ornil_core::EventHandlerPtr>{std::make_shared<Plain>()});
  EXPECT_EQ(agent->_get_stream_handler(), nullptr);
  auto a = std::make_shared<ornil_core::StreamEventHandler>("a");
  auto b = std::make_shared<ornil_core::StreamEventHandler>("b");
  agent->event_emitter = std::make_shared<ornil_core::EventEmitter>(
      std::vector<ornil_core::EventHandlerPtr>{std::make_shared<Plain>(), a, b});
  EXPECT_EQ(agent->_get_stream_handler(), a);

  // Default containers must be made anew for each context; a shared default would carry artifacts
  // from one stream into the next.
  _StreamingContext one, two;
  EXPECT_FALSE(one.pending_artifacts.is(two.pending_artifacts));
  EXPECT_NE(one.seen_artifact_hashes, two.seen_artifact_hashes);
  EXPECT_FALSE(one.final_state.is(two.final_state));
  rt::Value mine = rt::make_list();
  _StreamingContext given;
  given.pending_artifacts = mine;
  EXPECT_TRUE(given.pending_artifacts.is(mine));
}

TEST_F(GraphAgentConstruction, SubAgentsAreRegisteredAfterTheFirstBuild) {
  auto helper = make_agent<TestGraphAgent>(graph_agent_test::named("helper"));
  ReactAgentOptions options = graph_agent_test::named("lead");
  // The same helper is listed twice on purpose of the count: both entries become tools, so nothing
  // is removed as a duplicate.
  options.agents = {helper, helper};
  auto lead = make_agent<TestGraphAgent>(options);
  // One build comes from construction and one from registering the sub-agents, because a compiled
  // graph does not pick up tools added later.
  EXPECT_EQ(lead->builds, 2);
  ASSERT_EQ(lead->resolved_tools.size(), 2u);
  EXPECT_EQ(lead->resolved_tools[0]->name, "delegate_to_helper");
  EXPECT_EQ(lead->resolved_tools[0]->metadata->get("is_delegation_tool"), rt::Value(true));
  // The description ends with the helper's own instruction, without the date paragraph that is
  // added when the instruction is read.
  EXPECT_EQ(lead->resolved_tools[0]->description,
            "Delegate tasks to internal agent 'helper'. Use this when you need to: Help.");
  const auto info = capture.messages(logging::INFO);
  EXPECT_NE(
      std::find(info.begin(), info.end(), "Agent 'lead': Successfully compiled LangGraph with 2 total tools"),
      info.end());
}

}  // namespace
