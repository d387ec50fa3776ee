// The "agent" node: which model answers, what it is sent and what the turn adds to the state.
#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "runtime/async.hpp"
#include "tests/agents/graph_agent_fixture.hpp"
#include "tests/agents/react_agent_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
namespace inf = ornil_inference;
using namespace ornil_agents::agent;
using graph_agent_test::echo_tool;
using react_test::answer;
using react_test::ScriptedInvoker;

using graph_agent_test::message;

rt::Value state_of(std::vector<rt::Value> messages, rt::Map more = {}) {
  rt::Map state{{"messages", rt::Value(rt::List(messages.begin(), messages.end()))}};
  state.update(more);
  return rt::Value(std::move(state));
}

// Two scripted models stand in for the two kinds an agent can use, and the argument of agent()
// decides which one answers. A test queues answers, runs single turns of the node, and then reads
// what the model recorded, the returned update and the log.
class ReactAgentModelTurn : public graph_agent_test::GraphAgentFixture {
 protected:
  std::shared_ptr<ScriptedInvoker> invoker = std::make_shared<ScriptedInvoker>();
  std::shared_ptr<lc::FakeChatModel> chat = std::make_shared<lc::FakeChatModel>();

  // The name "turner" is part of the log lines and the error text expected below, so it cannot be
  // changed here alone.
  std::shared_ptr<LangGraphReactAgent> agent(ModelArgument model) {
    return make_agent<LangGraphReactAgent>(
        ReactAgentOptions{.name = "turner", .instruction = "Be brief.", .model = model});
  }
  // Each call makes a new node, so a test may change the agent's tools, emitter or manager between
  // two turns.
  static rt::Value turn(LangGraphReactAgent& agent, rt::Value state, lc::RunnableConfig config = {}) {
    lg::NodeFn node = agent._create_agent_node();
    return rt::run_blocking(node(std::move(state), std::move(config)));
  }
  // Reads the first message of the update. at() throws on an empty list, and the cast gives null
  // if the message is of another kind.
  static std::shared_ptr<lc::AIMessage> answer_of(const rt::Value& update) {
    return update.get("messages").as_list().at(0).object_as<lc::AIMessage>();
  }
};

TEST_F(ReactAgentModelTurn, TheInvokerTurnSendsTheConversationUnderTheInstructionAndTimesTheCall) {
  // Only the two counts are given; the total of 15 expected below is their sum, 10 + 5.
  invoker->push(answer("Hi there.", {}, inf::TokenUsage{10, 5}));
  auto react = agent(invoker);
  // The state already opens with the current instruction, the case in which it could be sent
  // twice.
  rt::Value state = state_of({message(std::make_shared<lc::SystemMessage>(react->current_instruction())),
                              message(std::make_shared<lc::HumanMessage>("hello"))});
  rt::Value update = turn(*react, state);

  // Exactly these two keys: a turn reports its additions and does not hand back the rest of the
  // state.
  EXPECT_EQ(update.as_map().keys(), (std::vector<std::string>{"messages", "total_usage"}));
  EXPECT_EQ(update.get("total_usage"),
            rt::Value::map({{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}}));
  auto ai = answer_of(update);
  EXPECT_EQ(ai->content.as_text(), "Hi there.");
  EXPECT_EQ(ai->response_metadata.get("finish_reason"), rt::Value("stop"));

  // The system message equal to the instruction is not sent twice.
  ASSERT_EQ(invoker->calls.size(), 1u);
  EXPECT_EQ(invoker->calls[0], (std::vector<inf::Message>{inf::Message::system(react->current_instruction()),
                                                          inf::Message::user("hello")}));
  const std::vector<std::string> info = capture.messages(rt::logging::INFO);
  EXPECT_NE(std::find(info.begin(), info.end(), "Agent 'turner': LLM invoke start (tools=0)"), info.end());
  // The duration differs from run to run, so the line is matched by a pattern. It must fit as a
  // whole, with exactly three decimals.
  EXPECT_TRUE(std::any_of(info.begin(), info.end(), [](const std::string& line) {
    return std::regex_match(line, std::regex("Agent 'turner': LLM invoke finished in [0-9]+\\.[0-9]{3}s"));
  }));
}

TEST_F(ReactAgentModelTurn, TheInvokerGetsTheCurrentToolsOnlyWhenThereAreAny) {
  auto react = agent(invoker);
  const std::vector<lc::ToolPtr> earlier{echo_tool("earlier")};
  // Put on the invoker directly, behind the agent's back, to see whether a turn without resolved
  // tools clears them.
  invoker->set_tools(earlier);
  invoker->push(answer("a"));
  turn(*react, state_of({message(std::make_shared<lc::HumanMessage>("q"))}));
  ASSERT_EQ(invoker->tools().size(), 1u);
  EXPECT_EQ(invoker->tools()[0].name, "earlier");  // no resolved tools: left as they were

  react->resolved_tools = {echo_tool("lookup"), echo_tool("fetch")};
  invoker->push(answer("b"));
  turn(*react, state_of({message(std::make_shared<lc::HumanMessage>("q"))}));
  // Two and not three: the agent's tools replace the earlier one and are not added to it.
  ASSERT_EQ(invoker->tools().size(), 2u);
  EXPECT_EQ(invoker->tools()[1].name, "fetch");
  const std::vector<std::string> info = capture.messages(rt::logging::INFO);
  EXPECT_NE(std::find(info.begin(), info.end(), "Agent 'turner': LLM invoke start (tools=2)"), info.end());
}

// Three turns on one agent: an emitter in the state, then only the agent's, then neither.
TEST_F(ReactAgentModelTurn, TheStatesEmitterIsPreferredToTheAgentsAndNeitherMeansNone) {
  auto react = agent(invoker);
  auto state_handler = std::make_shared<react_test::RecordingHandler>("state");
  auto agent_handler = std::make_shared<react_test::RecordingHandler>("agent");
  react->event_emitter =
      std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{agent_handler});
  auto state_emitter =
      std::make_shared<ornil_core::EventEmitter>(std::vector<ornil_core::EventHandlerPtr>{state_handler});

  invoker->push(answer("to the state's"));
  turn(*react, state_of({message(std::make_shared<lc::HumanMessage>("q"))},
                        {{"event_emitter", rt::Value(state_emitter)}}));
  invoker->push(answer("to the agent's"));
  // The key is present but null, which has to count as no emitter and fall back to the agent's.
  turn(*react,
       state_of({message(std::make_shared<lc::HumanMessage>("q"))}, {{"event_emitter", rt::Value()}}));
  // Each handler holds one answer, so the state's emitter is used in place of the agent's and not
  // together with it.
  EXPECT_EQ(state_handler->values, (std::vector<rt::Value>{"to the state's"}));
  EXPECT_EQ(agent_handler->values, (std::vector<rt::Value>{"to the agent's"}));

  react->event_emitter = nullptr;
  invoker->push(answer("to nobody"));
  turn(*react, state_of({message(std::make_shared<lc::HumanMessage>("q"))}));
  // One flag per call. The last is false because that call had no emitter to stream to.
  EXPECT_EQ(invoker->streamed, (std::vector<bool>{true, true, false}));
}

TEST_F(ReactAgentModelTurn, TheChatTurnPutsTheInstructionFirstBindsTheToolsAndPassesTheConfiguration) {
  // The first answer carries no usage and the second does (3 + 4 = 7), so the two turns show the
  // update without and with "total_usage".
  chat->queue_answer({.tokens = {"plain"}});
  chat->queue_answer({.tokens = {"bound"}, .usage = lc::UsageMetadata{3, 4, 7, std::nullopt, std::nullopt}});
  auto react = agent(chat);
  auto earlier_system = std::make_shared<lc::SystemMessage>(react->current_instruction());
  rt::Value state = state_of({message(earlier_system), message(std::make_shared<lc::HumanMessage>("q"))});
  rt::Value config = rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "t1"}})}});

  rt::Value update = turn(*react, state, config);
  EXPECT_EQ(update.as_map().keys(), (std::vector<std::string>{"messages"}));  // no usage reported
  EXPECT_EQ(answer_of(update)->content.as_text(), "plain");
  // Checked in full before the second turn records another call.
  const lc::RecordedChatCall& unbound = chat->calls().at(0);
  // The instruction, the state's own system message and the question. The invoker turn drops a
  // system message equal to the instruction; the chat turn keeps it.
  ASSERT_EQ(unbound.messages.size(), 3u);
  auto first = std::dynamic_pointer_cast<lc::SystemMessage>(unbound.messages[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->content.as_text(), react->current_instruction());
  EXPECT_EQ(unbound.messages[1], earlier_system);  // kept, after the instruction
  EXPECT_TRUE(unbound.tools.empty());
  // Compared by identity: the model is given the caller's configuration object itself.
  EXPECT_TRUE(unbound.config.is(config));

  react->resolved_tools = {echo_tool("lookup")};
  update = turn(*react, state, config);
  EXPECT_EQ(update.get("total_usage").get("total_tokens"), rt::Value(7));
  EXPECT_EQ(chat->calls().at(1).tool_names, (std::vector<std::string>{"lookup"}));
  const std::vector<std::string> lines = capture.messages();
  // Looks at the lines of the whole test, both turns included: the start and finish lines belong
  // to the invoker turn alone.
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("LLM invoke") != std::string::npos;
  }));
}

TEST_F(ReactAgentModelTurn, TheInvokerWinsOverAChatModelAndNoModelFailsAtTheFirstTurn) {
  invoker->push(answer("from the invoker"));
  auto both = agent(invoker);
  // Set after construction, since the options take one model only; the agent now has both kinds.
  both->model = rt::Value(chat);
  EXPECT_EQ(
      answer_of(turn(*both, state_of({message(std::make_shared<lc::HumanMessage>("q"))})))->content.as_text(),
      "from the invoker");
  // No answer was queued on the chat model either, so the test relies on it not being asked.
  EXPECT_TRUE(chat->calls().empty());

  // Two ways to have no model: none given at all, and a value of a kind that cannot answer. Both
  // end in the same error.
  for (ModelArgument none :
       {ModelArgument(), ModelArgument(rt::Value(std::make_shared<lc::HumanMessage>("not a model")))}) {
    auto modelless = agent(none);  // built without complaint
    try {
      turn(*modelless, state_of({message(std::make_shared<lc::HumanMessage>("q"))}));
      // Without this line a turn that did not throw would let the test pass.
      ADD_FAILURE() << "the turn ran";
    } catch (const rt::ValueError& error) {
      EXPECT_STREQ(error.what(),
                   "Agent 'turner': No valid LMInvoker or LangChain model configured for ReAct agent node.");
    }
  }
}

// The same stored output is looked for in the instruction of an invoker turn and of a chat turn,
// with a turn in another thread as the counterpart.
TEST_F(ReactAgentModelTurn, StoredOutputsOfTheThreadExtendTheInstructionOfBothTurns) {
  auto manager = std::make_shared<ornil_agents::utils::langgraph::ToolOutputManager>();
  manager->store_output(
      {.call_id = "call_9", .tool_name = "report", .data = "rows", .tool_args = {}, .thread_id = "t1"});
  rt::Value config = rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "t1"}})}});
  rt::Value other_thread = rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "t2"}})}});

  auto on_invoker = agent(invoker);
  // The manager is set on the agent here and put into the state below, so both sides have it.
  on_invoker->tool_output_manager = manager;
  rt::Value state = state_of({message(std::make_shared<lc::HumanMessage>("q"))},
                             {{"tool_output_manager", rt::Value(manager)}});
  // Both answers are queued ahead, one for each of the two turns that follow.
  invoker->push(answer("a"));
  invoker->push(answer("b"));
  turn(*on_invoker, state, config);
  turn(*on_invoker, state, other_thread);
  EXPECT_NE(invoker->calls[0][0].text().find("$tool_output.call_9"), std::string::npos);
  // Nothing is stored in t2, so the instruction must go out exactly as it is, without even an
  // empty section of references.
  EXPECT_EQ(invoker->calls[1][0].text(), on_invoker->current_instruction());

  auto on_chat = agent(chat);
  on_chat->tool_output_manager = manager;
  chat->queue_answer({.tokens = {"c"}});
  turn(*on_chat, state, config);
  // Message 0 is the instruction that the chat turn puts first, which is where the section of
  // references has to appear.
  EXPECT_NE(chat->calls().at(0).messages[0]->text().find("<TOOL_OUTPUT_REFERENCES>"), std::string::npos);
}

}  // namespace
