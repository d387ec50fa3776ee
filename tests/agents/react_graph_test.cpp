// The ReAct graph: its shape at each compilation, the router after a model turn, and the first
// state of a run.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "platform/graph/graph.hpp"
#include "runtime/async.hpp"
#include "tests/agents/graph_agent_fixture.hpp"
#include "tests/agents/react_agent_support.hpp"
#include "tests/runtime/async_test_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;
using rt::testing::owned;

using graph_agent_test::message;

// Builds a model turn with no text and one call per name: {"a", "b"} gives calls with the ids
// "call_a" and "call_b". An empty list gives a turn without calls, which the router treats as an
// answer.
std::shared_ptr<lc::AIMessage> calling(std::vector<std::string> tools) {
  auto ai = std::make_shared<lc::AIMessage>("");
  for (const std::string& tool : tools)
    ai->tool_calls.push_back(lc::ToolCall{"call_" + tool, tool, rt::Map{}});
  return ai;
}

class ReactAgentGraph : public graph_agent_test::GraphAgentFixture {
 protected:
  // Collects the recall agents in the order they are made, so a test can count compilations and
  // look at the parameters each one received.
  react_test::ScriptedRecallFactory recall;
  // Shared with the agent under test: the test queues answers on it before a run and reads the
  // recorded calls afterwards.
  std::shared_ptr<lc::FakeChatModel> chat = std::make_shared<lc::FakeChatModel>();

  std::shared_ptr<LangGraphReactAgent> agent(ReactAgentOptions options) {
    return make_agent<LangGraphReactAgent>(std::move(options));
  }
  // The kwargs are how a test switches on memory, by way of "memory_backend".
  ReactAgentOptions on_chat(std::string name, rt::Map kwargs = {}) {
    ReactAgentOptions options{.name = std::move(name)};
    options.model = chat;
    options.kwargs = std::move(kwargs);
    return options;
  }

  // The nodes a run of "hello" passes through, in order.
  std::vector<std::string> nodes_run(LangGraphReactAgent& agent, rt::Map config_entries = {}) {
    std::vector<std::string> nodes;
    rt::run(owned([&]() -> rt::Awaitable<void> {
      rt::Value input = agent._prepare_graph_input("hello", {});
      rt::Value config = rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "t1"}})}});
      // The entries are merged at the top level, beside "configurable", which is where
      // "recursion_limit" belongs. An entry named "configurable" would replace the thread id set
      // above.
      config.as_map().update(config_entries);
      // In this mode a part maps the name of a node to the update it made, so collecting the keys
      // gives the path of the run.
      const std::vector<std::string> modes{lg::STREAM_UPDATES};
      auto parts = agent._compiled_graph->astream(input, config, modes);
      while (std::optional<lg::StreamPart> part = co_await parts.next())
        for (const auto& [node, update] : part->data.as_map()) nodes.push_back(node);
    }));
    return nodes;
  }
};

TEST_F(ReactAgentGraph, EveryNameOfTheClassIsMadeByMakeAgentWithTheDefaults) {
  std::shared_ptr<LangGraphReactAgent> react = agent({.name = "plain"});
  EXPECT_EQ(react->class_name(), "LangGraphReactAgent");
  EXPECT_EQ(react->instruction, DEFAULT_INSTRUCTION);
  // Only the end of the current instruction is compared, so text placed before the default is
  // allowed.
  EXPECT_EQ(
      react->current_instruction().substr(react->current_instruction().size() - DEFAULT_INSTRUCTION.size()),
      DEFAULT_INSTRUCTION);
  EXPECT_TRUE(react->resolved_tools.empty());
  EXPECT_EQ(react->tool_output_manager, nullptr);
  // The aliases take the same options, and each object reports the name it was asked for.
  EXPECT_EQ(make_agent<LangGraphAgent>(ReactAgentOptions{.name = "a"})->class_name(), "LangGraphAgent");
  EXPECT_EQ(make_agent<LangChainAgent>(ReactAgentOptions{.name = "b"})->class_name(), "LangChainAgent");
}

TEST_F(ReactAgentGraph, WithoutToolsARunIsOneModelTurnEvenWhenTheModelCallsATool) {
  // The model asks for a tool although the agent has none. The run must still end after this turn,
  // so no second answer is queued.
  chat->queue_answer({.tokens = {"let me look"}, .tool_calls = {{"call_1", "search", rt::Map{}}}});
  auto react = agent(on_chat("single"));
  EXPECT_EQ(nodes_run(*react), (std::vector<std::string>{"agent"}));
  EXPECT_EQ(chat->calls().size(), 1u);
  EXPECT_TRUE(recall.made.empty());  // no memory: no recall agent
}

TEST_F(ReactAgentGraph, WithToolsTheModelLoopsThroughTheToolsNodeUntilItAnswers) {
  // Two answers for two turns: the first only calls the tool, the second has text and no calls and
  // so ends the loop.
  chat->queue_answer({.tool_calls = {{"call_1", "lookup", rt::Map{{"query", "x"}}}}});
  chat->queue_answer({.tokens = {"found it"}});
  ReactAgentOptions options = on_chat("looping");
  options.tools = rt::Value::list({graph_agent_test::echo_tool("lookup")});
  auto react = agent(std::move(options));
  EXPECT_EQ(nodes_run(*react), (std::vector<std::string>{"agent", "tools", "agent"}));
  ASSERT_EQ(chat->calls().size(), 2u);
  // The tool's result has to be the newest message of the second request; this shows that it was
  // fed back to the model and not merely computed.
  EXPECT_EQ(chat->calls()[1].messages.back()->text(), "echo: x");
}

TEST_F(ReactAgentGraph, AtTheLastStepAllowedTheRequestedToolsAreNotRun) {
  // A single answer is enough, because the run may not come back to the model.
  chat->queue_answer({.tool_calls = {{"call_1", "lookup", rt::Map{{"query", "x"}}}}});
  ReactAgentOptions options = on_chat("limited");
  options.tools = rt::Value::list({graph_agent_test::echo_tool("lookup")});
  auto react = agent(std::move(options));
  // A limit of 1 makes the first model turn the last step too. The call to "lookup" is pending,
  // yet "tools" does not appear in the path.
  EXPECT_EQ(nodes_run(*react, {{"recursion_limit", 1}}), (std::vector<std::string>{"agent"}));
  const std::vector<std::string> debug = capture.messages(rt::logging::DEBUG);
  // The path alone would look the same for a turn without tool calls; the log line shows that the
  // step limit ended the run.
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Agent 'limited': Reached last step, ending execution"),
            debug.end());
}

TEST_F(ReactAgentGraph, ASubAgentBecomesADelegationToolAfterTheFirstBuild) {
  ReactAgentOptions options = on_chat("lead");
  // The helper is a complete agent of its own. The lead gets it as a tool whose name is
  // "delegate_to_" followed by the helper's name.
  options.agents = {agent({.name = "helper"})};
  auto react = agent(std::move(options));
  ASSERT_EQ(react->resolved_tools.size(), 1u);
  EXPECT_EQ(react->resolved_tools[0]->name, "delegate_to_helper");
  chat->queue_answer({.tokens = {"no need"}});
  EXPECT_EQ(nodes_run(*react), (std::vector<std::string>{"agent"}));  // routed to the end: no tool calls
}

TEST_F(ReactAgentGraph, WithMemoryTheEnhancerComesFirstWithANewRecallAgentAtEachCompilation) {
  chat->queue_answer({.tokens = {"hi"}});
  auto react =
      agent(on_chat("remembering", {{"memory_backend", "recording"}, {"memory_retrieval_limit", 3}}));
  // Building the agent compiles its graph once, and that compilation makes one recall agent.
  ASSERT_EQ(recall.made.size(), 1u);
  EXPECT_EQ(nodes_run(*react), (std::vector<std::string>{"memory_enhancer", "agent"}));

  const MemoryRecallAgentParams& params = recall.made[0]->params;
  EXPECT_EQ(params.memory, react->memory);
  EXPECT_TRUE(params.model.value().is(react->model));  // the agent's chat model itself
  EXPECT_EQ(params.memory_agent_id, react->memory_agent_id);
  // The limit given in the kwargs arrives unchanged.
  EXPECT_EQ(params.memory_retrieval_limit, 3);

  // The new tool list is as empty as the old one, but the update still compiles. The recall agent
  // is not reused: a second, different one is made.
  react->update_regular_tools(rt::make_list());  // compiles again
  ASSERT_EQ(recall.made.size(), 2u);
  EXPECT_NE(recall.made[0], recall.made[1]);
}

TEST_F(ReactAgentGraph, ARecallAgentThatCannotBeMadeFailsTheBuild) {
  // Takes the place of the recording factory, so the build meets an exception in the middle of
  // compiling.
  set_memory_recall_agent_factory([](MemoryRecallAgentParams) -> std::shared_ptr<AgentInterface> {
    throw rt::ValueError("no recall here");
  });
  // Caught by hand rather than with EXPECT_THROW, since the message matters: it must name the
  // agent and keep the text of the original error, while the type changes from ValueError to
  // RuntimeError.
  try {
    agent(on_chat("broken", {{"memory_backend", "recording"}}));
    FAIL() << "the agent was built";
  } catch (const rt::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Failed to build LangGraph for agent 'broken': no recall here");
  }
}

TEST_F(ReactAgentGraph, AnInvokerAgentGivesItsRecallAgentTheInvokersModelId) {
  // This agent has an invoker and no chat model to hand on, so its recall agent is given the id of
  // the invoker's model instead.
  ReactAgentOptions options{.name = "invoking", .model = std::make_shared<react_test::ScriptedInvoker>()};
  options.kwargs = {{"memory_backend", "recording"}};
  auto react = agent(std::move(options));
  ASSERT_EQ(recall.made.size(), 1u);
  auto model_id = recall.made[0]->params.model.value().object_as<ornil_inference::ModelId>();
  // The cast gives null when the value holds another type; asserting here keeps the next line from
  // dereferencing it.
  ASSERT_NE(model_id, nullptr);
  EXPECT_EQ(model_id->str(), react->lm_invoker->model_id().str());
}

TEST_F(ReactAgentGraph, AStateSchemaOptionReplacesTheReactState) {
  ReactAgentOptions options{.name = "schemed"};
  options.state_schema = ReactAgentState::schema();
  // The channel is added to the option's own copy of the schema.
  options.state_schema->last_value("note");
  auto react = agent(std::move(options));
  EXPECT_NE(react->state_schema->find("note"), nullptr);
  // An agent built without the option must not see "note", which shows that the schema shared by
  // ReactAgentState was left as it was.
  EXPECT_EQ(agent({.name = "plain"})->state_schema->find("note"), nullptr);
}

TEST(ReactAgentRouting, AfterAModelTurn) {
  // No fixture is used here, so the logger manager and the capture are set up by hand, before the
  // agent is built.
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  auto react = make_agent<LangGraphReactAgent>(ReactAgentOptions{.name = "router"});
  // The argument is the place to go when the run is over; the router returns either that or
  // "tools".
  const lg::Router route = react->_create_should_continue_logic(lg::END);
  struct Case {
    const char* what;
    rt::Value state;
    std::string expected;
  };
  // Just one case leads to "tools": a last message that is an AI message with calls, on a step
  // that is not the last. A missing or empty message list, an answer without calls, and a tool or
  // human message at the end all finish the run, and so do pending calls once "is_last_step" is
  // true.
  const std::vector<Case> cases = {
      {"no messages key", rt::make_map(), lg::END},
      {"empty messages", rt::Value::map({{"messages", rt::make_list()}}), lg::END},
      {"two tool calls", rt::Value::map({{"messages", rt::Value::list({message(calling({"a", "b"}))})}}),
       "tools"},
      {"tool calls on the last step",
       rt::Value::map({{"messages", rt::Value::list({message(calling({"a"}))})}, {"is_last_step", true}}),
       lg::END},
      {"an answer", rt::Value::map({{"messages", rt::Value::list({message(calling({}))})}}), lg::END},
      {"a tool message last",
       rt::Value::map(
           {{"messages", rt::Value::list({message(std::make_shared<lc::ToolMessage>("x", "c1"))})}}),
       lg::END},
      {"a human message last",
       rt::Value::map({{"messages", rt::Value::list({message(std::make_shared<lc::HumanMessage>("x"))})}}),
       lg::END},
  };
  for (const Case& c : cases) EXPECT_EQ(route(c.state), c.expected) << c.what;
  const std::vector<std::string> debug = capture.messages(rt::logging::DEBUG);
  // The line is logged for the last-step case only; the other ways to the end must not claim that
  // a limit was reached.
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Agent 'router': Reached last step, ending execution"), 1);
  // With another end target the same empty state gives "done", so the end is not fixed to lg::END.
  EXPECT_EQ(react->_create_should_continue_logic("done")(rt::make_map()), "done");
}

// Same fixture under a second name, which groups the tests of the first state in a suite of their
// own.
class ReactAgentGraphInput : public ReactAgentGraph {};

TEST_F(ReactAgentGraphInput, AQueryTextOrMappingBecomesTheFirstState) {
  auto react = agent({.name = "input"});
  rt::Value input = react->_prepare_graph_input("hello", {});
  // Five of the schema's nine keys are filled in. "is_last_step", "remaining_steps", "references"
  // and "total_usage" are left out of the first state.
  EXPECT_EQ(input.as_map().keys(), (std::vector<std::string>{"messages", "event_emitter", "artifacts",
                                                             "metadata", "tool_output_manager"}));
  ASSERT_EQ(input.get("messages").as_list().size(), 1u);
  auto human = input.get("messages").as_list()[0].object_as<lc::HumanMessage>();
  ASSERT_NE(human, nullptr);
  EXPECT_EQ(human->content.as_text(), "hello");
  EXPECT_EQ(input.get("artifacts"), rt::make_list());
  EXPECT_EQ(input.get("metadata"), rt::make_map());
  // The emitter and the manager are null but still present, as the key list above requires.
  EXPECT_TRUE(input.get("event_emitter").is_null());
  EXPECT_TRUE(input.get("tool_output_manager").is_null());

  // Only "query" is taken from a mapping; "other" has no effect, so the state equals the one made
  // from plain text.
  rt::Value from_mapping =
      react->_prepare_graph_input(rt::Value::map({{"query", "hello"}, {"other", 1}}), {});
  EXPECT_EQ(from_mapping, input);  // messages compare by their content

  // A mapping without "query" is refused just like a number. The message names the type in
  // Python's manner, "dict" and "int", so both spellings are checked.
  for (const auto& [bad, type] : std::vector<std::pair<rt::Value, std::string>>{
           {rt::Value::map({{"question", "hello"}}), "dict"}, {rt::Value(5), "int"}}) {
    try {
      react->_prepare_graph_input(bad, {});
      // Reached only if nothing was thrown. ADD_FAILURE, unlike FAIL, lets the loop go on to the
      // other input.
      ADD_FAILURE() << "accepted " << bad.repr();
    } catch (const rt::TypeError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Unsupported input type for LangGraphReactAgent: <class '" + type + "'>");
    }
  }
}

TEST_F(ReactAgentGraphInput, TheCallersMessagesMetadataEmitterAndTheAgentsManager) {
  auto manager = std::make_shared<ornil_agents::utils::langgraph::ToolOutputManager>();
  ReactAgentOptions options{.name = "input"};
  options.tool_output_manager = manager;
  auto react = agent(std::move(options));

  // Kept in a variable so that the test can compare identities and check the list's length after
  // the call.
  rt::Value history = rt::Value::list({message(std::make_shared<lc::HumanMessage>("earlier")),
                                       message(std::make_shared<lc::AIMessage>("answer"))});
  rt::Value metadata = rt::Value::map({{"k", "v"}});
  auto emitter = std::make_shared<ornil_core::EventEmitter>();
  rt::Value input = react->_prepare_graph_input(
      "now", {{"messages", history}, {"metadata", metadata}, {"event_emitter", rt::Value(emitter)}});

  const rt::List& messages = input.get("messages").as_list();
  // Two earlier messages and the new query make three, with the query last.
  ASSERT_EQ(messages.size(), 3u);
  // The message objects themselves are shared; only the list around them is new.
  EXPECT_TRUE(messages[0].is(history.as_list()[0]));
  EXPECT_EQ(messages[2].object_as<lc::HumanMessage>()->content.as_text(), "now");
  EXPECT_EQ(history.as_list().size(), 2u);  // the caller's list is not changed
  // Metadata is passed on as the same mapping and not copied, so what is written into it later is
  // seen by the caller.
  EXPECT_TRUE(input.get("metadata").is(metadata));
  EXPECT_EQ(input.get("event_emitter").object_as<ornil_core::EventEmitter>(), emitter);
  // The manager comes from the agent's options; the caller passed none.
  EXPECT_EQ(input.get("tool_output_manager").object_as<ornil_agents::utils::langgraph::ToolOutputManager>(),
            manager);

  // An empty history and a null one both mean no history, which leaves the query as the only
  // message.
  for (const rt::Value& none : {rt::make_list(), rt::Value()})
    EXPECT_EQ(react->_prepare_graph_input("now", {{"messages", none}}).get("messages").as_list().size(), 1u);
}

TEST_F(ReactAgentGraphInput, TheMemoryUserIdReachesTheMemorySearchToolsConfiguration) {
  // Two agents that differ in memory: the user id matters only to the one that has a backend.
  auto remembering = agent(on_chat("remembering", {{"memory_backend", "recording"}}));
  auto forgetful = agent(on_chat("forgetful"));
  auto user = [](rt::Value id) { return rt::Value::map({{"user_id", id}}); };

  // Named here so that the test can look at this inner mapping after the call.
  rt::Value limited = rt::Value::map({{"limit", 3}});
  struct Case {
    const char* what;
    rt::Value metadata;
    rt::Value expected;
  };
  // The four cases are the shapes a caller's metadata may have. Missing levels are created. An
  // existing entry keeps its limit of 3 and gains the id, and its neighbour "other" stays. An
  // entry that is text is replaced by a new mapping. A "tool_configs" that is null is left alone
  // and a warning is logged.
  const std::vector<Case> cases = {
      {"empty metadata", rt::make_map(),
       rt::Value::map({{"tool_configs", rt::Value::map({{"built_in_mem0_search", user("u1")}})}})},
      {"an entry of the tool",
       rt::Value::map({{"tool_configs", rt::Value::map({{"built_in_mem0_search", limited}, {"other", 1}})}}),
       rt::Value::map({{"tool_configs", rt::Value::map({{"built_in_mem0_search",
                                                         rt::Value::map({{"limit", 3}, {"user_id", "u1"}})},
                                                        {"other", 1}})}})},
      {"an entry that is a text",
       rt::Value::map({{"tool_configs", rt::Value::map({{"built_in_mem0_search", "x"}})}}),
       rt::Value::map({{"tool_configs", rt::Value::map({{"built_in_mem0_search", user("u1")}})}})},
      {"tool_configs of none", rt::Value::map({{"tool_configs", rt::Value()}}),
       rt::Value::map({{"tool_configs", rt::Value()}})},
  };
  for (const Case& c : cases) {
    // The returned state is not needed: the id is written into the metadata passed in, so that
    // mapping is compared afterwards.
    remembering->_prepare_graph_input("q", {{"metadata", c.metadata}, {"memory_user_id", "u1"}});
    EXPECT_EQ(c.metadata, c.expected) << c.what;
  }
  EXPECT_EQ(limited.get("user_id"), rt::Value("u1"));  // written into the caller's own mapping
  // Comparing the whole list also shows that the other three shapes cause no warning.
  EXPECT_EQ(
      capture.messages(rt::logging::WARNING),
      (std::vector<std::string>{"Failed to add user ID to memory tool config: expected dict, got NoneType"}));

  // Three ways in which nothing may be written: an agent without memory, an empty id and a null
  // id. The metadata must stay empty in each.
  for (const auto& [react, id] : std::vector<std::pair<std::shared_ptr<LangGraphReactAgent>, rt::Value>>{
           {forgetful, "u1"}, {remembering, ""}, {remembering, rt::Value()}}) {
    rt::Value metadata = rt::make_map();
    react->_prepare_graph_input("q", {{"metadata", metadata}, {"memory_user_id", id}});
    EXPECT_EQ(metadata, rt::make_map()) << react->name << " " << id.repr();
  }
}

TEST(ReactAgentToolArtifacts, ArtifactsOfAMappingOutputJoinThePendingList) {
  auto react = make_agent<LangGraphReactAgent>(ReactAgentOptions{.name = "artifacts"});
  rt::Value artifact = rt::Value::map({{"name", "a.png"}, {"data", "..."}});
  rt::Value pending = rt::make_list();

  // Gives back the text for the model and the pending list. For a mapping, the text is its
  // "result" and its "artifacts" are appended to the list.
  auto [text, same] = react->_handle_tool_artifacts(
      rt::Value::map({{"result", "r"}, {"artifacts", rt::Value::list({artifact})}}), pending);
  EXPECT_EQ(text, rt::Value("r"));
  // The list is extended in place and returned, not replaced, so whoever holds it sees the new
  // artifact.
  EXPECT_TRUE(same.is(pending));
  ASSERT_EQ(pending.as_list().size(), 1u);
  EXPECT_TRUE(pending.as_list()[0].is(artifact));

  // Without a "result" the text is empty, and "artifacts" that are not a list are passed over, so
  // the count stays at 1.
  auto [no_result, still] =
      react->_handle_tool_artifacts(rt::Value::map({{"artifacts", "not a list"}}), pending);
  EXPECT_EQ(no_result, rt::Value(""));
  EXPECT_TRUE(still.is(pending));
  EXPECT_EQ(pending.as_list().size(), 1u);

  // An output that is not a mapping is turned into text, 5 into "5", and adds nothing to the list.
  auto [number, unchanged] = react->_handle_tool_artifacts(rt::Value(5), pending);
  EXPECT_EQ(number, rt::Value("5"));
  EXPECT_TRUE(unchanged.is(pending));
  EXPECT_EQ(pending.as_list().size(), 1u);
}

}  // namespace
