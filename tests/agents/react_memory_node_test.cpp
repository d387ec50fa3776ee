// The "memory_enhancer" node: which query it asks the recall agent about, what it adds to the
// conversation, and that a failing recall changes nothing.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "runtime/async.hpp"
#include "tests/agents/graph_agent_fixture.hpp"
#include "tests/agents/react_agent_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;
using react_test::ScriptedRecallAgent;

// Takes any message content, so a case can pass plain text or a list of content parts.
rt::Value human(lc::MessageContent content) {
  return rt::Value(std::make_shared<lc::HumanMessage>(std::move(content)));
}
rt::Value ai(std::string text) { return rt::Value(std::make_shared<lc::AIMessage>(std::move(text))); }
// The call id is a fixed filler that answers no call in these lists; only the kind of message
// matters to the query search.
rt::Value tool(std::string text) {
  return rt::Value(std::make_shared<lc::ToolMessage>(std::move(text), "call_1"));
}

// The last human message alone decides, and later messages of other kinds are passed over. If that
// message is blank or made of content parts there is no query, and the search does not go back to
// an older one: "earlier" followed by three spaces gives none.
TEST(ReactAgentMemoryNode, TheLatestHumanMessageDecidesTheQuery) {
  struct Case {
    const char* what;
    // A plain value and not a list, so that a null, as from a state without messages, can be a
    // case beside the empty list.
    rt::Value messages;
    std::optional<std::string> expected;
  };
  // Spaces count only for deciding whether a text is blank. "  padded  " is not, and it comes back
  // with its spaces.
  const std::vector<Case> cases = {
      {"none", rt::Value(), std::nullopt},
      {"empty", rt::make_list(), std::nullopt},
      {"followed by an answer and a tool result", rt::Value::list({human("first"), ai("a"), tool("t")}),
       "first"},
      {"a blank latest one hides an earlier query", rt::Value::list({human("earlier"), human("   ")}),
       std::nullopt},
      {"content parts", rt::Value::list({human(rt::List{rt::Value("part")})}), std::nullopt},
      {"kept unstripped", rt::Value::list({human("  padded  ")}), "  padded  "},
      {"no human message", rt::Value::list({ai("a")}), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LangGraphReactAgent::_extract_user_query_from_messages(c.messages), c.expected) << c.what;
}

// Tests use the node in two ways. Through enhance it runs alone with a recall agent made by hand;
// through arun the whole agent runs, and its recall agent comes from the factory.
class ReactAgentMemoryNodeRun : public graph_agent_test::GraphAgentFixture {
 protected:
  // Not passed to anything here, yet the recall agents of the agents built below appear in its
  // `made` list. One is already there when remembering() returns, before any run.
  react_test::ScriptedRecallFactory factory;
  std::shared_ptr<lc::FakeChatModel> chat = std::make_shared<lc::FakeChatModel>();

  std::shared_ptr<LangGraphReactAgent> remembering() {
    ReactAgentOptions options{.name = "rememberer", .model = chat};
    options.kwargs = {{"memory_backend", "recording"}};
    return make_agent<LangGraphReactAgent>(std::move(options));
  }
  // Returns the bare state update of the node. An empty map means that the conversation stays as
  // it is.
  rt::Value enhance(LangGraphReactAgent& agent, std::shared_ptr<ScriptedRecallAgent> recall,
                    rt::Value state) {
    lg::NodeFn node = agent._create_memory_node(std::move(recall));
    return rt::run_blocking(node(std::move(state), {}));
  }
  // No value stands for a recall run that ends without output, which is a different case from an
  // output that equals the query.
  std::shared_ptr<ScriptedRecallAgent> recall_answering(std::optional<rt::Value> output) {
    auto recall = std::make_shared<ScriptedRecallAgent>(MemoryRecallAgentParams{});
    recall->output = std::move(output);
    return recall;
  }
};

// The output is compared with the query character by character. " where? " against "where?"
// therefore counts as enriched and adds a message, though only spaces differ.
TEST_F(ReactAgentMemoryNodeRun, AnEnrichedQueryThatDiffersIsAddedAsAHumanMessage) {
  auto agent = remembering();
  struct Case {
    const char* what;
    std::string query;
    std::optional<rt::Value> output;
    std::optional<std::string> added;  // the new message's text, none for no change
  };
  const std::vector<Case> cases = {
      {"enriched", "where do I live?", rt::Value("where do I live?\n\nMemories: Oslo"),
       "where do I live?\n\nMemories: Oslo"},
      {"nothing recalled", "where do I live?", rt::Value("where do I live?"), std::nullopt},
      {"no output", "where do I live?", std::nullopt, std::nullopt},
      {"trimmed is not equal", " where? ", rt::Value("where?"), "where?"},
  };
  for (const Case& c : cases) {
    auto recall = recall_answering(c.output);
    rt::Value update =
        enhance(*agent, recall, rt::Value::map({{"messages", rt::Value::list({human(c.query)})}}));
    // The recall agent runs once in every case, also where nothing is added, and it receives the
    // query with its spaces.
    ASSERT_EQ(recall->runs.size(), 1u) << c.what;
    EXPECT_EQ(recall->runs[0].first, c.query) << c.what;
    if (!c.added) {
      EXPECT_EQ(update, rt::make_map()) << c.what;
      continue;
    }
    // The update holds the new message only, not the conversation it is added to.
    ASSERT_EQ(update.get("messages").as_list().size(), 1u) << c.what;
    auto message = update.get("messages").as_list()[0].object_as<lc::HumanMessage>();
    // The cast gives null for a message of another kind, so this must stop the test before the
    // pointer is used.
    ASSERT_NE(message, nullptr) << c.what;
    EXPECT_EQ(message->content.as_text(), *c.added) << c.what;
  }
  const std::vector<std::string> debug = capture.messages(rt::logging::DEBUG);
  // Two of the four cases add nothing, "nothing recalled" and "no output"; the other two give the
  // completed lines counted below.
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Agent 'rememberer': No memory enhancement needed"), 2);
  const std::vector<std::string> info = capture.messages(rt::logging::INFO);
  EXPECT_EQ(std::count(info.begin(), info.end(), "Agent 'rememberer': Memory enhancement completed"), 2);
}

TEST_F(ReactAgentMemoryNodeRun, ARecallRunGetsTheStatesOwnMetadataAndFailsOpen) {
  auto agent = remembering();
  auto recall = recall_answering(rt::Value("never"));
  // Held in a variable so that the first run can be checked for this same object. The second state
  // has no metadata, and its run gets an empty map in its place.
  rt::Value metadata = rt::Value::map({{"tool_configs", rt::make_map()}});
  enhance(*agent, recall,
          rt::Value::map({{"messages", rt::Value::list({human("q")})}, {"metadata", metadata}}));
  enhance(*agent, recall, rt::Value::map({{"messages", rt::Value::list({human("q")})}}));
  ASSERT_EQ(recall->runs.size(), 2u);
  EXPECT_EQ(recall->runs[0].second.keys(), (std::vector<std::string>{"metadata"}));
  EXPECT_TRUE(recall->runs[0].second.get("metadata").is(metadata));
  EXPECT_EQ(recall->runs[1].second.get("metadata"), rt::make_map());

  // The same recall agent serves the whole test, so its settings and its list of runs carry over
  // from one step to the next.
  recall->failure = "memory service down";
  EXPECT_EQ(enhance(*agent, recall, rt::Value::map({{"messages", rt::Value::list({human("q")})}})),
            rt::make_map());
  // Must be cleared first, or the next run would fail for the old reason and the number would
  // never be tried as an output.
  recall->failure.reset();
  recall->output = rt::Value(42);  // no text: no message can hold it
  EXPECT_EQ(enhance(*agent, recall, rt::Value::map({{"messages", rt::Value::list({human("q")})}})),
            rt::make_map());
  const std::vector<std::string> warnings = capture.messages(rt::logging::WARNING);
  // One warning for each failure and none for the two good runs. The second is checked by its
  // opening only, as its reason is not a text set by this test.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "Agent 'rememberer': Memory enhancement failed: memory service down");
  EXPECT_EQ(warnings[1].rfind("Agent 'rememberer': Memory enhancement failed: ", 0), 0u);

  // No usable query: no recall run at all.
  const std::size_t runs = recall->runs.size();
  // In the first list the blank message hides the usable "q" before it; the second has no message
  // to ask about.
  for (rt::Value messages : {rt::Value::list({human("q"), human(" ")}), rt::make_list()})
    EXPECT_EQ(enhance(*agent, recall, rt::Value::map({{"messages", messages}})), rt::make_map());
  EXPECT_EQ(recall->runs.size(), runs);
}

TEST_F(ReactAgentMemoryNodeRun, InARunTheModelSeesTheUsersMessageThenTheEnrichedOne) {
  // Set before remembering(), because that is where the recall agent is made.
  factory.next_output = rt::Value("hello\n\nMemories: likes tea");
  chat->queue_answer({.tokens = {"Tea it is."}});
  auto agent = remembering();
  // Starts out empty, and the user id is passed beside it. The last check finds the id inside the
  // metadata, under the search tool's entry in "tool_configs".
  rt::Value metadata = rt::make_map();
  rt::Map result = rt::run_blocking(agent->arun("hello", {{"metadata", metadata}, {"memory_user_id", "u7"}}));
  EXPECT_EQ(result.get("output"), rt::Value("Tea it is."));

  const lc::RecordedChatCall& call = chat->calls().at(0);
  ASSERT_EQ(call.messages.size(), 3u);  // the instruction, the user's message, the enriched one
  EXPECT_EQ(call.messages[1]->text(), "hello");
  EXPECT_EQ(call.messages[2]->text(), "hello\n\nMemories: likes tea");
  // The recall run saw the user id the memory search tool reads.
  ASSERT_EQ(factory.made.size(), 1u);
  ASSERT_EQ(factory.made[0]->runs.size(), 1u);
  EXPECT_EQ(factory.made[0]->runs[0].second.get("metadata").get("tool_configs").get("built_in_mem0_search"),
            rt::Value::map({{"user_id", "u7"}}));
}

TEST_F(ReactAgentMemoryNodeRun, ARecallThatFailsLeavesTheRunToTheModel) {
  chat->queue_answer({.tokens = {"Answered anyway."}});
  auto agent = remembering();
  // The recall agent in `made` is the one the agent uses, so a failure set after construction
  // still takes effect in the run.
  factory.made[0]->failure = "recall agent has no model";
  rt::Map result = rt::run_blocking(agent->arun("hello", {}));
  EXPECT_EQ(result.get("output"), rt::Value("Answered anyway."));
  // The instruction and the user's message: one fewer than in the run whose recall succeeded.
  EXPECT_EQ(chat->calls().at(0).messages.size(), 2u);
}

}  // namespace
