/*
 * Checks the conversions between the chat library's messages and those of the model library, in
 * both directions. A conversation is turned into model messages, led by the agent's instruction,
 * and a model's output is turned back into an AI message with its tool calls and token usage. Tool
 * calls are converted both ways, and their ids matter throughout, because a result is matched to
 * its call by id.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/utils/langgraph.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/graph_agent_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace inf = ornil_inference;
using namespace ornil_agents::utils::langgraph;

using graph_agent_test::message;

// Always fills in the id, which the library's type leaves optional; the case without an id builds
// its call by hand.
lc::ToolCall lc_call(std::string id, std::string name, rt::Map args = {}) {
  return lc::ToolCall{std::move(id), std::move(name), std::move(args)};
}

TEST(ReactAgentConverter, ConversationToModelMessages) {
  const std::string instruction = "Be brief.";
  auto ai_with_calls = std::make_shared<lc::AIMessage>(
      "I will look", std::vector<lc::ToolCall>{lc_call("c1", "a", {{"x", 1}}), lc_call("c2", "b")});
  const rt::Value parts = rt::Value::list({rt::Value::map({{"type", "text"}, {"text", "Be brief."}})});
  // Nine entries become seven messages. The instruction is put in front, and three entries go: the
  // system message equal to it, the message with a free role, and the value that is no message.
  const rt::List history = {
      message(std::make_shared<lc::SystemMessage>(instruction)),
      message(std::make_shared<lc::SystemMessage>(lc::MessageContent::from_value(parts))),
      message(std::make_shared<lc::SystemMessage>("Another rule.")),
      message(std::make_shared<lc::HumanMessage>("Hi")),
      message(ai_with_calls),
      message(std::make_shared<lc::ToolMessage>("42", "c1")),
      message(std::make_shared<lc::ChatMessage>("free role", "critic")),
      rt::Value("not a message"),
      message(std::make_shared<lc::AIMessage>("Done")),
  };
  const std::vector<inf::Message> expected = {
      inf::Message::system(rt::Value(instruction)),
      inf::Message::system(parts),  // parts never equal a text instruction
      inf::Message::system(rt::Value("Another rule.")),
      inf::Message::user(rt::Value("Hi")),
      inf::Message::assistant(std::vector<inf::ToolCall>{{"c1", "a", {{"x", 1}}}, {"c2", "b", {}}}),
      inf::Message::user(std::vector<inf::ToolResult>{{"c1", rt::Value("42")}}),
      inf::Message::assistant(rt::Value("Done")),
  };
  EXPECT_EQ(convert_langchain_messages_to_ornil_messages(history, instruction), expected);

  // Without an instruction nothing leads and every system message stays.
  const std::vector<lc::MessagePtr> typed = {std::make_shared<lc::SystemMessage>(instruction),
                                             std::make_shared<lc::HumanMessage>("Hi")};
  // This call passes typed message pointers instead of runtime values; both kinds of history are
  // accepted.
  EXPECT_EQ(convert_langchain_messages_to_ornil_messages(typed, ""),
            (std::vector<inf::Message>{inf::Message::system(rt::Value(instruction)),
                                       inf::Message::user(rt::Value("Hi"))}));
  // An empty history still yields the instruction, so the model gets at least that one message.
  EXPECT_EQ(convert_langchain_messages_to_ornil_messages(rt::List{}, instruction),
            std::vector<inf::Message>{inf::Message::system(rt::Value(instruction))});
  EXPECT_TRUE(convert_langchain_messages_to_ornil_messages(rt::List{}, "").empty());

  // The model library answers a call by its id: a call without one cannot be sent.
  auto no_id =
      std::make_shared<lc::AIMessage>("", std::vector<lc::ToolCall>{lc::ToolCall{std::nullopt, "a", {}}});
  // The conversion raises instead of dropping the call or making up an id.
  EXPECT_THROW(convert_langchain_messages_to_ornil_messages(rt::List{message(no_id)}, ""), rt::KeyError);
}

TEST(ReactAgentConverter, ModelOutputToAIMessage) {
  inf::LMOutput with_calls;
  with_calls.response = "calling";
  with_calls.tool_calls = {{"c1", "lookup", {{"q", "x"}}}};
  with_calls.token_usage = inf::TokenUsage{10, 5};
  auto calling = convert_lm_output_to_langchain_message(with_calls);
  EXPECT_EQ(calling->text(), "calling");
  EXPECT_EQ(calling->tool_calls, (std::vector<lc::ToolCall>{lc_call("c1", "lookup", {{"q", "x"}})}));
  // The finish reason is left out when the output has tool calls; the two outputs below, which
  // have none, get "stop".
  EXPECT_TRUE(calling->response_metadata.empty());
  // Ends the test here if the usage is absent, since the next lines dereference it.
  ASSERT_TRUE(calling->usage_metadata);
  // The total is not part of the model's output but worked out from it: 10 + 5 = 15.
  EXPECT_EQ(calling->usage_metadata->to_value(),
            rt::Value::map({{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}}));
  EXPECT_EQ(calling->usage_metadata->to_value().as_map().keys(),
            (std::vector<std::string>{"input_tokens", "output_tokens", "total_tokens"}));

  // The output may also arrive as a shared pointer inside a runtime value. It has no token usage,
  // so the message has none either, rather than zeros.
  auto answer = std::make_shared<inf::LMOutput>();
  answer->response = "The answer";
  auto answered = convert_lm_output_to_langchain_message(rt::Value(answer));
  EXPECT_EQ(answered->text(), "The answer");
  EXPECT_FALSE(answered->usage_metadata);
  EXPECT_EQ(answered->response_metadata, (rt::Map{{"finish_reason", "stop"}}));

  // A bare text is taken as a finished answer, without calls or usage.
  auto plain = convert_lm_output_to_langchain_message(rt::Value("just text"));
  EXPECT_EQ(plain->text(), "just text");
  EXPECT_TRUE(plain->tool_calls.empty());
  EXPECT_FALSE(plain->usage_metadata);
  EXPECT_EQ(plain->response_metadata, (rt::Map{{"finish_reason", "stop"}}));
}

TEST(ReactAgentConverter, ToolCallsRoundTrip) {
  const inf::ToolCall call{"c9", "search", {{"query", "weather"}, {"limit", 3}}};
  const lc::ToolCall lc_form = convert_ornil_tool_call_to_langchain_tool_call(call);
  EXPECT_EQ(lc_form, lc_call("c9", "search", {{"query", "weather"}, {"limit", 3}}));
  // Converting back must give an equal call, with the id unwrapped from its optional and the
  // number 3 still a number among the arguments.
  EXPECT_EQ(convert_langchain_tool_call_to_ornil_tool_call(lc_form), call);
}

}  // namespace
