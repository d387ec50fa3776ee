/*
 * Checks chat model behaviour through FakeChatModel, which plays back scripted answers instead of
 * reaching a provider. Each model test scripts answers, drives the coroutine to its end with
 * run_blocking, and compares the answer, the callback events or the recorded calls with the
 * script. The helpers supply a two-message conversation, a one-argument tool, a config holding one
 * handler and a way to drain a stream. The MessageFromChunk tests leave the model out and feed
 * hand-built chunks to message_from_chunk, which parses the argument text into tool calls or
 * throws ValueError.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/chat/chat_model.hpp"
#include "platform/chat/fake_chat_model.hpp"
#include "platform/chat/runnable_config.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_chat/recording_handler.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using chat_test::RecordingHandler;
using lc::AIMessage;
using lc::AIMessageChunk;
using lc::FakeChatModel;
using lc::ScriptedAnswer;

// The question must stay last, because the responder test answers from messages.back(). Each call
// makes new message objects, so a test that compares messages by pointer has to keep one returned
// vector and reuse it.
std::vector<lc::MessagePtr> conversation(const char* question) {
  return {std::make_shared<lc::SystemMessage>("Be brief."), std::make_shared<lc::HumanMessage>(question)};
}

lc::ToolPtr search_tool() {
  return lc::StructuredTool::from_function(
      "search", "Searches", lc::ToolSchema::Builder("S").field("query", lc::arg_string(), true).build(),
      [](const rt::Map&) { return rt::Value("found"); });
}

// Starts from an empty map, so the given handler is the only callback. The caller keeps its own
// shared_ptr and reads the events from it after the run.
lc::RunnableConfig config_with_only(std::shared_ptr<RecordingHandler> handler) {
  lc::RunnableConfig config = rt::Value(rt::Map{});
  lc::add_config_callback(config, std::move(handler));
  return config;
}

// Drains the stream in arrival order until next() yields nothing, then returns the chunks as a
// plain vector that a test can index.
std::vector<AIMessageChunk> collect(lc::ChatRunnable& runnable, std::vector<lc::MessagePtr> messages,
                                    lc::RunnableConfig config) {
  // The closure needs a name: a coroutine lambda keeps its captures in the closure object, not in
  // the coroutine frame, so a temporary closure would be gone when the body resumes. The captured
  // parameters stay alive because run_blocking finishes before collect returns.
  auto run = [&]() -> rt::Awaitable<std::vector<AIMessageChunk>> {
    std::vector<AIMessageChunk> chunks;
    auto stream = runnable.astream(std::move(messages), std::move(config));
    while (auto chunk = co_await stream.next()) chunks.push_back(std::move(*chunk));
    co_return chunks;
  };
  return rt::run_blocking(run());
}

TEST(FakeChatModel, AinvokeGivesTheWholeAnswerAndReportsEveryToken) {
  auto model = std::make_shared<FakeChatModel>();
  model->queue_answer({.tokens = {"Let me ", "look."},
                       .tool_calls = {lc::ToolCall{"call_1", "search", rt::Map{{"query", "x"}}}},
                       .usage = lc::UsageMetadata{10, 3, 13, {}, {}},
                       .id = "run-1"});
  auto handler = std::make_shared<RecordingHandler>();
  const AIMessage answer = rt::run_blocking(model->ainvoke(conversation("hi"), config_with_only(handler)));

  EXPECT_EQ(answer.type_name(), "AIMessage");
  EXPECT_EQ(answer.text(), "Let me look.");
  EXPECT_EQ(answer.tool_calls, (std::vector<lc::ToolCall>{{"call_1", "search", rt::Map{{"query", "x"}}}}));
  EXPECT_EQ(answer.usage_metadata, (lc::UsageMetadata{10, 3, 13, {}, {}}));
  // The script gives no finish reason, so this one is derived: an answer with tool calls gets
  // "tool_calls", while the plain one in the streaming test gets "stop".
  EXPECT_EQ(answer.response_metadata.get("finish_reason"), rt::Value("tool_calls"));
  EXPECT_EQ(answer.id, "run-1");
  // Even a whole-answer call reports its tokens one by one, then a single end with the joined
  // text. Nothing is put between tokens: "Let me " brings its own space.
  EXPECT_EQ(handler->events, (std::vector<std::string>{"token Let me ", "token look.", "end Let me look."}));
  ASSERT_EQ(handler->ends.size(), 1u);
  EXPECT_EQ(handler->ends[0].tool_calls, answer.tool_calls);
}

TEST(FakeChatModel, AResponderAnswersEachCallFromItsConversationAndRecordsNothing) {
  // The function takes the place of a script, so there is no queue to run out: one model serves
  // all three questions, and "one" comes back as "one!".
  auto model = std::make_shared<FakeChatModel>([](const std::vector<lc::MessagePtr>& messages) {
    return ScriptedAnswer{.tokens = {messages.back()->text() + "!"}};
  });
  for (const char* question : {"one", "two", "three"})
    EXPECT_EQ(rt::run_blocking(model->ainvoke(conversation(question))).text(), std::string(question) + "!");
  EXPECT_TRUE(model->calls().empty());
}

TEST(FakeChatModel, AstreamYieldsTheChunksThatAddUpToTheAnswer) {
  auto model = std::make_shared<FakeChatModel>(
      std::vector<ScriptedAnswer>{{.tokens = {"a", "b", "c"}, .token_delay = 0.001}});
  auto handler = std::make_shared<RecordingHandler>();
  const auto chunks = collect(*model, conversation("hi"), config_with_only(handler));
  // Three tokens give exactly three chunks, so the finish reason must travel on one of them and
  // not on an extra closing chunk. The assertion also guards the indexing below.
  ASSERT_EQ(chunks.size(), 3u);
  // Adding chunks joins their text and keeps the metadata, which is how a consumer rebuilds the
  // full answer from a stream.
  AIMessageChunk sum = chunks[0] + chunks[1] + chunks[2];
  EXPECT_EQ(sum.text(), "abc");
  EXPECT_EQ(sum.response_metadata.get("finish_reason"), rt::Value("stop"));
  EXPECT_EQ(handler->events, (std::vector<std::string>{"token a", "token b", "token c", "end abc"}));
}

TEST(FakeChatModel, BindToolsGivesANewRunnableAndLeavesTheModelAlone) {
  // The bound runnable and the model draw on this one queue, so the answers go out in call order,
  // whichever of them is asked: "one" to the binding, "two" to the model, "three" to the binding's
  // stream.
  auto model = std::make_shared<FakeChatModel>(
      std::vector<ScriptedAnswer>{{.tokens = {"one"}}, {.tokens = {"two"}}, {.tokens = {"three"}}});
  auto tool = search_tool();
  lc::ChatRunnablePtr bound = model->bind_tools({tool});
  lc::ChatRunnablePtr again = model->bind_tools({tool});
  EXPECT_NE(bound, again);
  ASSERT_NE(std::dynamic_pointer_cast<lc::BoundChatModel>(bound), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<lc::BoundChatModel>(bound)->model(), model);

  const auto question = conversation("hi");
  EXPECT_EQ(rt::run_blocking(bound->ainvoke(question)).text(), "one");
  EXPECT_EQ(rt::run_blocking(model->ainvoke(question)).text(), "two");
  EXPECT_EQ(collect(*bound, question, {}).at(0).text(), "three");

  // Every call is recorded with the same message objects and the tools as they were bound.
  ASSERT_EQ(model->calls().size(), 3u);
  EXPECT_EQ(model->calls()[0].tool_names, std::vector<std::string>{"search"});
  // Compares pointers: the record holds the very tool that was bound, not a copy.
  EXPECT_EQ(model->calls()[0].tools.at(0), tool);
  EXPECT_TRUE(model->calls()[1].tools.empty());
  EXPECT_EQ(model->calls()[2].tool_names, std::vector<std::string>{"search"});
  EXPECT_EQ(model->calls()[0].messages, question);

  // A renamed tool shows under its new name in later calls.
  model->queue_answer({.tokens = {"four"}});
  // The binding was made before this change, so the test passes only if the name is read from the
  // shared tool at each call and not stored at bind time.
  tool->name = "web_search";
  rt::run_blocking(bound->ainvoke(question));
  EXPECT_EQ(model->calls()[3].tool_names, std::vector<std::string>{"web_search"});
}

TEST(FakeChatModel, ScriptEdges) {
  struct Case {
    const char* label;
    std::vector<ScriptedAnswer> script;
    // For a failing case this is "type: message", so an answer where an error was due fails on the
    // text comparison, and an unexpected error fails in the catch block.
    const char* text;  // the answer's text, or the error's
    const char* finish_reason;
  };
  const Case cases[] = {
      {"no tokens still answers, carrying the tool calls",
       {{.tool_calls = {lc::ToolCall{"c1", "search", {}}}}},
       "",
       "tool_calls"},
      {"a given finish reason is kept",
       {{.tokens = {"x"}, .response_metadata = rt::Map{{"finish_reason", "length"}}}},
       "x",
       "length"},
      {"a scripted failure", {{.error = "provider down"}}, "RuntimeError: provider down", ""},
      {"an empty queue", {}, "RuntimeError: FakeChatModel has no scripted answer left", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto model = std::make_shared<FakeChatModel>(c.script);
    try {
      const AIMessage answer = rt::run_blocking(model->ainvoke(conversation("hi")));
      EXPECT_EQ(answer.text(), c.text);
      EXPECT_EQ(answer.response_metadata.get("finish_reason"), rt::Value(c.finish_reason));
    } catch (const rt::Error& e) {
      EXPECT_EQ(std::string(e.type_name()) + ": " + e.what(), c.text);
    }
    EXPECT_EQ(model->calls().size(), 1u);  // the call is recorded even when it fails
  }
}

TEST(FakeChatModel, ProviderIsToldByClassName) {
  auto model = std::make_shared<FakeChatModel>();
  EXPECT_EQ(model->type_name(), "FakeChatModel");
  // Binding an empty tool list still wraps the model, and the wrapper reports "RunnableBinding"
  // although its C++ class is BoundChatModel.
  EXPECT_EQ(model->bind_tools({})->type_name(), "RunnableBinding");
}

TEST(MessageFromChunk, StreamedToolCallChunksBecomeToolCalls) {
  AIMessageChunk first;
  first.tool_call_chunks = {lc::ToolCallChunk{"c1", "search", R"({"query": )", 0}};
  AIMessageChunk second;
  // Pieces with the same index belong to one call: index 0 joins to {"query": "x"} and keeps the
  // id and name from its first piece. Index 1 has empty argument text, which becomes an empty map,
  // not a parse error.
  second.tool_call_chunks = {lc::ToolCallChunk{std::nullopt, std::nullopt, R"("x"})", 0},
                             lc::ToolCallChunk{"c2", "now", "", 1}};
  const AIMessage message = lc::message_from_chunk(first + second);
  EXPECT_EQ(message.tool_calls,
            (std::vector<lc::ToolCall>{{"c1", "search", rt::Map{{"query", "x"}}}, {"c2", "now", {}}}));

  AIMessageChunk broken;
  broken.tool_call_chunks = {lc::ToolCallChunk{"c1", "search", R"({"query": )", 0}};
  try {
    lc::message_from_chunk(broken);
    FAIL();
  } catch (const rt::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("'search'"), std::string::npos) << e.what();
  }
}

// A model's long broken arguments, or a long tool name, are quoted by an excerpt in the error.
TEST(MessageFromChunk, LongBrokenArgumentsAndToolNamesAreQuotedByAnExcerpt) {
  struct Case {
    std::string name;
    std::string arguments;
    std::vector<std::string> shown;
  };
  // The first row has 204800 letters of invalid JSON. The second has valid JSON that is a list,
  // which is refused too, under an equally long tool name.
  for (const Case& c : std::vector<Case>{
           {"search", "{" + std::string(200 * 1024, 'x'), {"'search' that are not a JSON object: {xxxx", "xxx..."}},
           {std::string(200 * 1024, 'n'), "[1]", {"tool 'nnnn", "...' that are not a JSON object: [1]"}},
       }) {
    AIMessageChunk broken;
    broken.tool_call_chunks = {lc::ToolCallChunk{"c1", c.name, c.arguments, 0}};
    try {
      lc::message_from_chunk(broken);
      // Records the failure without leaving the test, so the other row still runs.
      ADD_FAILURE() << c.shown[0];
    } catch (const rt::ValueError& e) {
      const std::string text = e.what();
      // The limit covers the whole message, so neither the name nor the arguments may appear in
      // full.
      EXPECT_LT(text.size(), 400u) << text.substr(0, 300);
      for (const std::string& part : c.shown) EXPECT_NE(text.find(part), std::string::npos) << text;
    }
  }
}

}  // namespace
