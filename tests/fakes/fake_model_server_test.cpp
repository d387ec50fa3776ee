// The scripted model server, spoken to with the runtime's HTTP client as a model client would.
#include "tests/fakes/fake_model_server.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "runtime/http/client.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/value/json.hpp"
#include "tests/runtime/http_test_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"

namespace ornil::fakes {
namespace {

namespace asio = boost::asio;
using rt::testing::run;

// Builds the request body that most tests send. The keys "stream" and "stream_options" are set
// only when asked for, so a plain request carries neither. The fixed system text "Be brief."
// counts toward the prompt tokens, and RecordsEveryRequest calls this again to get the body it
// expects in the record, so the result must depend on the arguments alone.
rt::Value chat_body(std::string user_text, bool stream, bool include_usage = false) {
  rt::Value body =
      rt::make_map({{"model", "gpt-4o-mini"},
                    {"messages", rt::make_list({rt::make_map({{"role", "system"}, {"content", "Be brief."}}),
                                                rt::make_map({{"role", "user"}, {"content", user_text}})})}});
  if (stream) body.as_map().set("stream", true);
  if (include_usage) body.as_map().set("stream_options", rt::make_map({{"include_usage", true}}));
  return body;
}

// What a streamed answer carries once its chunks are put back together.
struct StreamedAnswer {
  std::vector<rt::Value> chunks;  // every parsed chunk, in order
  std::string content;
  // Three parallel lists with one entry per tool call. The position is the call's "index" in the
  // stream, so entry i of each list describes the same call.
  std::vector<std::string> tool_ids, tool_names, tool_arguments;
  std::string finish_reason;
  // Stays null unless a chunk brings a usage object, which lets a test tell "no usage sent" from a
  // usage with zeros.
  rt::Value usage;
  bool done = false;  // "data: [DONE]" came last
};

// Rebuilds one answer from its events in arrival order: text and tool arguments are appended piece
// by piece, while ids, names, finish reason and usage take the last value seen. It reports events
// after the end marker itself but leaves a missing marker to the caller, because a cut stream is a
// valid input here.
StreamedAnswer assemble(const std::vector<rt::SseEvent>& events) {
  StreamedAnswer answer;
  for (const auto& event : events) {
    // Checked before the event is looked at, so a second [DONE] is reported too.
    EXPECT_FALSE(answer.done) << "an event after [DONE]";
    // The end marker is not JSON, so it has to be caught before parse_json sees it.
    if (event.data == "[DONE]") {
      answer.done = true;
      continue;
    }
    rt::Value chunk = rt::parse_json(event.data);
    answer.chunks.push_back(chunk);
    // When usage is asked for, the chunks before the last carry it as null. Testing for a map
    // keeps those nulls from counting as a result.
    if (chunk.get("usage").is_map()) answer.usage = chunk.get("usage");
    // The usage chunk has an empty choices list, so this loop does nothing for it.
    for (const rt::Value& choice : chunk.get("choices").as_list()) {
      rt::Value delta = choice.get("delta");
      if (delta.get("content").is_text()) answer.content += delta.get("content").as_text();
      if (delta.get("tool_calls").is_list())
        for (const rt::Value& call : delta.get("tool_calls").as_list()) {
          // The index says which call a fragment belongs to. Several calls can be spread over many
          // chunks, and a later fragment need not repeat the id.
          auto index = static_cast<std::size_t>(call.get("index").as_int());
          // The three lists grow together so that they stay the same length. With empty lists, a
          // fragment for index 1 makes room for entries 0 and 1, and entry 0 stays empty until its
          // own fragment comes.
          if (index >= answer.tool_ids.size()) {
            answer.tool_ids.resize(index + 1);
            answer.tool_names.resize(index + 1);
            answer.tool_arguments.resize(index + 1);
          }
          // Id and name are stored only when the fragment has them, so a fragment with nothing but
          // arguments does not wipe out what an earlier one set.
          if (call.contains("id")) answer.tool_ids[index] = call.get("id").as_text();
          rt::Value function = call.get("function");
          if (function.contains("name")) answer.tool_names[index] = function.get("name").as_text();
          // Arguments come as pieces of one JSON text, so they are joined and not parsed here. The
          // default "" makes a fragment without arguments add nothing.
          answer.tool_arguments[index] += function.get("arguments", "").as_text();
        }
      // The reason is text only on the chunk that closes the choice. Other chunks leave the stored
      // value alone, so a stream cut early ends with an empty reason.
      if (choice.get("finish_reason").is_text()) answer.finish_reason = choice.get("finish_reason").as_text();
    }
  }
  return answer;
}

// The content of a plain (not streamed) chat-completions answer's first choice.
rt::Value answer_content(const rt::HttpResponse& response) {
  return rt::parse_json(response.body).get("choices").as_list().at(0).get("message").get("content");
}

// Runs the server and the client in one process on one io_context. The constructor starts the
// server, so its base URL can be used from the first line of a test. GoogleTest builds a new
// fixture for each test, so queued replies, the script and the recorded requests do not carry over
// from one test to the next.
class FakeModelServerTest : public ::testing::Test {
 protected:
  FakeModelServerTest() : server(io.get_executor()) { server.start(); }

  // Sends a body and waits for the whole response, whatever its status. The base URL already ends
  // in "/v1", so only the rest of the path is added. The bearer token is a fixed text that
  // RecordsEveryRequest looks for again in the recorded headers.
  rt::HttpResponse post(const rt::Value& body) {
    rt::Headers headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}};
    return run(
        io, client.request({"POST", server.base_url() + "/chat/completions", headers, rt::dump_json(body)}));
  }

  // Reads a streamed answer event by event; a cut connection ends the reading with its error.
  struct StreamRead {
    // Filled in before the first piece of the body is read, so it holds the real status even when
    // the connection is cut later.
    int status = 0;
    std::vector<rt::SseEvent> events;
    // True when reading the body ended with an rt::Error. The events that were complete before
    // that stay in the list.
    bool failed = false;
  };
  StreamRead post_stream(const rt::Value& body) {
    // The coroutine uses the lambda's captures, so the lambda object must outlive it. It is a
    // temporary that lives until the end of this full expression, and run gives back the result
    // within that expression. Storing the awaitable and running it in a later statement would
    // leave the captures dangling.
    return run(io, [&]() -> asio::awaitable<StreamRead> {
      StreamRead read;
      rt::Headers headers{{"Content-Type", "application/json"}};
      auto response = co_await client.stream(
          {"POST", server.base_url() + "/chat/completions", headers, rt::dump_json(body)});
      read.status = response.status();
      // One parser serves the whole response, because a piece from the network can end in the
      // middle of an event and the rest comes with the next piece.
      rt::SseParser parser;
      // Only the reading of the body is guarded. An error while the request is being sent or the
      // headers are awaited still reaches the test as an exception.
      try {
        // An empty result from next_chunk is the normal end of the body. One piece can hold
        // several events or none, hence the inner loop.
        while (auto chunk = co_await response.next_chunk())
          for (auto& event : parser.feed(*chunk)) read.events.push_back(std::move(event));
      } catch (const rt::Error&) {
        read.failed = true;
      }
      co_return read;
    }());
  }

  // Declared first because the server is built from its executor. Members are destroyed in reverse
  // order, so the context also outlives the server and the client.
  asio::io_context io;
  FakeModelServer server;
  rt::HttpClient client;
};

// Sends one plain request per case and checks the fields of the answer, from the headers down to
// the token counts. The cases cover text, text with scripted usage, a tool call, and both
// together.
TEST_F(FakeModelServerTest, PlainCompletionsFollowTheWireFormat) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    // A value rather than a string, because an answer with nothing but a tool call must have null
    // as its content, not "".
    rt::Value content;
    const char* finish_reason;
  };
  ScriptedReply with_usage = ScriptedReply::text("Hi there");
  // Scripted counts replace the computed ones: 11 prompt and 3 completion tokens must come back as
  // they are, with a total of 14.
  with_usage.usage = ScriptedUsage{11, 3};
  ScriptedReply both = ScriptedReply::tool_call("call_9", "search", R"({"q":"x"})");
  // Text next to a tool call must be kept, and the finish reason is still "tool_calls".
  both.content = "Let me look.";
  for (const auto& c : std::vector<Case>{
           {"text", ScriptedReply::text("Hello world"), "Hello world", "stop"},
           {"text with its own usage", with_usage, "Hi there", "stop"},
           {"tool call", ScriptedReply::tool_call("call_1", "get_weather", R"({"city":"Paris"})"), nullptr,
            "tool_calls"},
           {"text and tool call", both, "Let me look.", "tool_calls"},
       }) {
    // One reply is queued right before each request, so every case meets its own reply. The check
    // after the loop shows that none was left over.
    server.push(c.reply);
    auto response = post(chat_body("What is up?", false));
    ASSERT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.headers.get("Content-Type"), "application/json") << c.name;
    rt::Value body = rt::parse_json(response.body);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(body.get("id").as_text().rfind("chatcmpl-", 0), 0u) << c.name;
    EXPECT_EQ(body.get("object"), rt::Value("chat.completion")) << c.name;
    EXPECT_TRUE(body.get("created").is_int()) << c.name;
    EXPECT_EQ(body.get("model"), rt::Value("gpt-4o-mini")) << c.name;
    rt::Value choice = body.get("choices").as_list().at(0);
    EXPECT_EQ(choice.get("index"), rt::Value(0));
    EXPECT_EQ(choice.get("finish_reason"), rt::Value(c.finish_reason)) << c.name;
    rt::Value message = choice.get("message");
    EXPECT_EQ(message.get("role"), rt::Value("assistant"));
    EXPECT_EQ(message.get("content"), c.content) << c.name;
    // Without calls the key must be absent; an empty list would not pass.
    if (c.reply.tool_calls.empty()) {
      EXPECT_FALSE(message.contains("tool_calls")) << c.name;
    } else {
      rt::Value call = message.get("tool_calls").as_list().at(0);
      EXPECT_EQ(call.get("id"), rt::Value(c.reply.tool_calls[0].id)) << c.name;
      EXPECT_EQ(call.get("type"), rt::Value("function"));
      EXPECT_EQ(call.get("function").get("name"), rt::Value(c.reply.tool_calls[0].name)) << c.name;
      // Arguments travel as a text holding JSON, so the comparison is with the exact string and
      // not with a parsed object.
      EXPECT_EQ(call.get("function").get("arguments"), rt::Value(c.reply.tool_calls[0].arguments)) << c.name;
    }
    rt::Value usage = body.get("usage");
    // Without scripted usage the prompt must count 5, which matches two words in "Be brief." plus
    // three in "What is up?". The completion count is then taken from the answer itself, so for
    // these cases the prompt count and the total carry the check.
    ScriptedUsage expected =
        c.reply.usage.value_or(ScriptedUsage{5, usage.get("completion_tokens").as_int()});
    EXPECT_EQ(usage.get("prompt_tokens"), rt::Value(expected.prompt_tokens))
        << c.name;  // "Be brief." + "What is up?"
    EXPECT_EQ(usage.get("completion_tokens"), rt::Value(expected.completion_tokens)) << c.name;
    EXPECT_EQ(usage.get("total_tokens").as_int(), expected.prompt_tokens + expected.completion_tokens)
        << c.name;
  }
  EXPECT_EQ(server.queued(), 0u);
}

// Streams each reply, puts it back together with assemble and compares it with what was scripted.
// It also checks the rules that hold between chunks: one shared id, the role on the first, and
// usage on the last when it was asked for.
TEST_F(FakeModelServerTest, StreamedCompletionsAssembleToTheReply) {
  // The "ü" takes two bytes in UTF-8, and the joined arguments must equal the scripted text byte
  // for byte.
  ScriptedReply two_calls =
      ScriptedReply::tool_call("call_a", "get_weather", R"({"city":"Zürich","unit":"celsius"})");
  // The second call has to arrive under index 1, otherwise its pieces would be joined to those of
  // the first.
  two_calls.tool_calls.push_back({"call_b", "get_time", R"({"zone":"Europe/Zurich"})"});
  ScriptedReply given_chunks = ScriptedReply::text("Hello");
  // Given chunks replace the split by words. They join to "Hello", the same as the content, which
  // the comparison with c.reply.content relies on.
  given_chunks.chunks = {"He", "l", "lo"};
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool include_usage;
    // "The sky is blue" is expected as 4 chunks, one for each word, the given list as 3, and a
    // reply with tool calls alone as 0.
    std::size_t content_chunks;  // chunks carrying content
  };
  for (const auto& c : std::vector<Case>{
           {"text", ScriptedReply::text("The sky is blue"), false, 4},
           {"text with usage", ScriptedReply::text("The sky is blue"), true, 4},
           {"given chunks", given_chunks, true, 3},
           {"two tool calls", two_calls, true, 0},
       }) {
    server.push(c.reply);
    auto read = post_stream(chat_body("Tell me", true, c.include_usage));
    ASSERT_EQ(read.status, 200) << c.name;
    EXPECT_FALSE(read.failed) << c.name;
    StreamedAnswer answer = assemble(read.events);
    EXPECT_TRUE(answer.done) << c.name;
    EXPECT_EQ(answer.content, c.reply.content) << c.name;
    // Stops the test on a mismatch, since the loop below indexes the assembled lists by the
    // scripted number of calls.
    ASSERT_EQ(answer.tool_ids.size(), c.reply.tool_calls.size()) << c.name;
    for (std::size_t i = 0; i < c.reply.tool_calls.size(); ++i) {
      EXPECT_EQ(answer.tool_ids[i], c.reply.tool_calls[i].id) << c.name;
      EXPECT_EQ(answer.tool_names[i], c.reply.tool_calls[i].name) << c.name;
      EXPECT_EQ(answer.tool_arguments[i], c.reply.tool_calls[i].arguments) << c.name;
    }
    EXPECT_EQ(answer.finish_reason, c.reply.tool_calls.empty() ? "stop" : "tool_calls") << c.name;
    // Counts chunks whose content is not empty, so the chunks for the role, the finish reason and
    // the usage do not disturb the number.
    std::size_t with_content = 0;
    for (const rt::Value& chunk : answer.chunks) {
      EXPECT_EQ(chunk.get("object"), rt::Value("chat.completion.chunk")) << c.name;
      EXPECT_EQ(chunk.get("id"), answer.chunks[0].get("id")) << c.name << ": one id per completion";
      EXPECT_EQ(chunk.get("model"), rt::Value("gpt-4o-mini")) << c.name;
      // When usage was asked for, the key must be on each chunk, as null before the last one. When
      // it was not, the key must be missing altogether.
      EXPECT_EQ(chunk.contains("usage"), c.include_usage) << c.name;
      for (const rt::Value& choice : chunk.get("choices").as_list())
        if (choice.get("delta").get("content").truthy()) ++with_content;
    }
    EXPECT_EQ(with_content, c.content_chunks) << c.name;
    EXPECT_EQ(answer.chunks[0].get("choices").as_list().at(0).get("delta").get("role"),
              rt::Value("assistant"));
    if (c.include_usage) {
      const rt::Value& last = answer.chunks.back();
      EXPECT_TRUE(last.get("choices").as_list().empty()) << c.name << ": the usage chunk has no choices";
      EXPECT_TRUE(answer.usage.get("total_tokens").is_int()) << c.name;
      // Covers all chunks but the last. Writing i + 1 < size avoids size - 1, which would wrap
      // around to a huge number for an empty list.
      for (std::size_t i = 0; i + 1 < answer.chunks.size(); ++i)
        EXPECT_TRUE(answer.chunks[i].get("usage").is_null());
    } else {
      EXPECT_TRUE(answer.usage.is_null()) << c.name;
    }
  }
}

// Replies leave the queue in the order they were pushed: 429, then 500, then a success. This is
// the sequence a client with retries would go through.
TEST_F(FakeModelServerTest, InjectedErrorsThenSuccess) {
  server.push(ScriptedReply::error(429, "Rate limit reached"));
  server.push(ScriptedReply::error(500, "The server had an error"));
  server.push(ScriptedReply::text("finally"));
  struct Expect {
    int status;
    const char* type;
  };
  // The error type follows from the status, as the script gives only a status and a message.
  for (const auto& e : std::vector<Expect>{{429, "requests"}, {500, "server_error"}}) {
    auto response = post(chat_body("q", false));
    EXPECT_EQ(response.status, e.status);
    rt::Value error = rt::parse_json(response.body).get("error");
    EXPECT_EQ(error.get("type"), rt::Value(e.type));
    EXPECT_TRUE(error.get("message").is_text());
  }
  auto ok = post(chat_body("q", false));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(answer_content(ok), rt::Value("finally"));

  // A streamed request that meets an error gets the error as JSON, not a stream.
  server.push(ScriptedReply::error(429, "Rate limit reached"));
  // An error body has no event lines, so the parser yields nothing and the status is all that the
  // streaming reader gets.
  auto read = post_stream(chat_body("q", true));
  EXPECT_EQ(read.status, 429);
  EXPECT_TRUE(read.events.empty());
}

// A reply with drop_after set is cut short both when streamed and when plain, and the client must
// report an error in both cases rather than take the part it got as complete.
TEST_F(FakeModelServerTest, DroppedResponsesEndWithoutTheirLastPart) {
  ScriptedReply dropped = ScriptedReply::text("one two three four five");
  // Counts chunks, not words. The first of the three brings no text, so only "one " and "two " get
  // through, and neither the finish reason nor [DONE] follows.
  dropped.drop_after = 3;
  server.push(dropped);
  auto read = post_stream(chat_body("q", true));
  EXPECT_TRUE(read.failed) << "the client sees the cut";
  StreamedAnswer answer = assemble(read.events);
  EXPECT_FALSE(answer.done);
  EXPECT_EQ(answer.chunks.size(), 3u);
  EXPECT_EQ(answer.content, "one two ");

  // The streamed request used up the first copy, so the reply is queued again for the plain one.
  server.push(dropped);
  bool failed = false;
  try {
    post(chat_body("q", false));
  } catch (const rt::Error&) {
    failed = true;
  }
  EXPECT_TRUE(failed) << "a plain body cut in half is an error for the client";

  // The server keeps serving after a drop.
  server.push(ScriptedReply::text("fine"));
  EXPECT_EQ(post(chat_body("q", false)).status, 200);
}

TEST_F(FakeModelServerTest, RecordsEveryRequest) {
  server.push(ScriptedReply::text("a"));
  post(chat_body("first question", false));
  // The model list needs no queued reply, yet the request is recorded like the other one.
  run(io, client.request({"GET", server.base_url() + "/models"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].headers.get("Authorization"), "Bearer sk-test");
  // The recorded body is the parsed JSON, so it can be compared with the value that was sent.
  EXPECT_EQ(requests[0].body, chat_body("first question", false));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/v1/models");
  // A request without a body is recorded with null.
  EXPECT_TRUE(requests[1].body.is_null());
  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FakeModelServerTest, AnswersAtTheAzureDeploymentPath) {
  server.push(ScriptedReply::text("from a deployment"));
  // Cuts the three characters of "/v1" off the base URL, leaving scheme, host and port, because
  // the deployment path does not start with "/v1".
  const std::string root = server.base_url().substr(0, server.base_url().size() - 3);
  rt::Value body = chat_body("q", false);
  // The deployment in the path takes the place of the model, so the body names none. The answer
  // must then fall back to "fake-model".
  body.as_map().erase("model");
  rt::Headers headers{{"Content-Type", "application/json"}, {"api-key", "k"}};
  auto response = run(
      io, client.request({"POST", root + "/openai/deployments/dep-1/chat/completions?api-version=2024-10-21",
                          headers, rt::dump_json(body)}));
  ASSERT_EQ(response.status, 200);
  rt::Value reply = rt::parse_json(response.body);
  EXPECT_EQ(reply.get("model"), rt::Value("fake-model"));
  EXPECT_EQ(reply.get("choices").as_list().at(0).get("message").get("content"),
            rt::Value("from a deployment"));
  auto request = server.requests().at(0);
  // Path and query are recorded apart, and the path has no question mark.
  EXPECT_EQ(request.path, "/openai/deployments/dep-1/chat/completions");
  EXPECT_EQ(request.query, "api-version=2024-10-21");
  EXPECT_EQ(request.headers.get("api-key"), "k");
}

// A raw reply skips the wire format: status, content type and body must arrive unchanged, even
// though the body is a broken event. The test uses post and not post_stream, since it compares the
// bytes and not parsed events.
TEST_F(FakeModelServerTest, RawRepliesGoOutAsGiven) {
  ScriptedReply raw = ScriptedReply::raw("data: {oops\n\n", "text/event-stream");
  raw.status = 202;
  server.push(raw);
  auto response = post(chat_body("q", true));
  EXPECT_EQ(response.status, 202);
  EXPECT_EQ(response.headers.get("Content-Type"), "text/event-stream");
  EXPECT_EQ(response.body, "data: {oops\n\n");
}

// The model list comes from the script and keeps its order, which is why the second entry is
// checked by position.
TEST_F(FakeModelServerTest, ListsTheScriptsModels) {
  Script script;
  script.models = {"fake-small", "fake-large"};
  server.set_script(script);
  auto response = run(io, client.request({"GET", server.base_url() + "/models"}));
  ASSERT_EQ(response.status, 200);
  rt::Value body = rt::parse_json(response.body);
  EXPECT_EQ(body.get("object"), rt::Value("list"));
  ASSERT_EQ(body.get("data").as_list().size(), 2u);
  EXPECT_EQ(body.get("data").as_list()[1].get("id"), rt::Value("fake-large"));
  EXPECT_EQ(body.get("data").as_list()[1].get("object"), rt::Value("model"));
}

// Rule order matters here. The last rule has no test and would match "hi" too, so it has to stay
// behind the more specific ones.
const char* kScript = R"({
  "models": ["offline"],
  "rules": [
    {"contains": "weather", "reply": {"tool_calls": [{"id": "call_w", "name": "get_weather", "arguments": {"city": "Paris"}}]}},
    {"after_tool": true, "reply": {"content": "It is sunny in Paris."}},
    {"equals": "hi", "reply": {"content": "Hello!"}},
    {"reply": {"content": "I cannot help with that."}}
  ]
})";

TEST_F(FakeModelServerTest, ScriptRulesAnswerByTheLastUserMessage) {
  server.set_script(Script::from_value(rt::parse_json(kScript)));
  // The last user message still contains "weather", yet the answer must come from the after_tool
  // rule and not from the first one. Otherwise a client that sends back the tool's result would be
  // told to call the tool again, without end.
  rt::Value after_tool = chat_body("what is the weather?", false);
  after_tool.get("messages")
      .as_list()
      .push_back(rt::make_map({{"role", "tool"}, {"tool_call_id", "call_w"}, {"content", "sunny"}}));
  // The parts "h" and "i" must be joined with nothing between them to equal "hi".
  rt::Value parts = rt::make_map(
      {{"model", "m"},
       {"messages", rt::make_list({rt::make_map(
                        {{"role", "user"},
                         {"content", rt::make_list({rt::make_map({{"type", "text"}, {"text", "h"}}),
                                                    rt::make_map({{"type", "text"}, {"text", "i"}})})}})})}});
  struct Case {
    const char* name;
    rt::Value body;
    rt::Value content;
    // The name of the tool expected in the answer, or "" when only text is expected.
    const char* tool;
  };
  for (const auto& c : std::vector<Case>{
           {"contains", chat_body("what is the weather?", false), nullptr, "get_weather"},
           {"after the tool ran", after_tool, "It is sunny in Paris.", ""},
           {"equals", chat_body("hi", false), "Hello!", ""},
           {"equals is exact", chat_body("hi there", false), "I cannot help with that.", ""},
           {"content parts joined", parts, "Hello!", ""},
       }) {
    auto response = post(c.body);
    ASSERT_EQ(response.status, 200) << c.name;
    rt::Value message = rt::parse_json(response.body).get("choices").as_list().at(0).get("message");
    EXPECT_EQ(message.get("content"), c.content) << c.name;
    if (*c.tool) {
      EXPECT_EQ(message.get("tool_calls").as_list().at(0).get("function").get("name"), rt::Value(c.tool))
          << c.name;
      // The script gives the arguments as an object with a space after the colon. They go out as
      // compact JSON text, so the space is gone.
      EXPECT_EQ(message.get("tool_calls").as_list().at(0).get("function").get("arguments"),
                rt::Value(R"({"city":"Paris"})"));
    }
  }
  // The queue goes first.
  server.push(ScriptedReply::text("queued"));
  // The script alone would answer "hi" with "Hello!", so getting "queued" shows which source wins.
  EXPECT_EQ(rt::parse_json(post(chat_body("hi", false)).body)
                .get("choices")
                .as_list()
                .at(0)
                .get("message")
                .get("content"),
            rt::Value("queued"));
}

// The answer after a tool call can depend on what the tools gave: the results of the newest turn
// that called tools are tested, in whatever order its calls finished.
TEST_F(FakeModelServerTest, ScriptRulesAnswerByTheNewestToolResults) {
  // The first two rules are for requests that end in tool results, and the first must come before
  // the second because "mail her" satisfies the second either way. The third leaves after_tool
  // out, so it can answer when a user message follows the tool.
  server.set_script(Script::from_value(rt::parse_json(R"({"rules": [
    {"after_tool": true, "tool_result_contains": "Email sent to", "reply": {"content": "Sent."}},
    {"after_tool": true, "contains": "mail", "reply": {"content": "Not sent."}},
    {"tool_result_contains": "Email sent to", "reply": {"content": "Asked again after sending."}},
    {"reply": {"content": "No tool yet."}}
  ]})")));
  auto tool = [](const std::string& text) {
    return rt::make_map({{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", text}});
  };
  // Appends the messages behind the system and user messages of chat_body, so their order in the
  // list is the order of the conversation.
  auto with = [](rt::Value body, std::vector<rt::Value> messages) {
    for (rt::Value& m : messages) body.get("messages").as_list().push_back(std::move(m));
    return body;
  };
  // The searched text "Email sent to" runs across both parts, so neither part matches alone. It is
  // found only once they are joined to "Email sent to b@x".
  const rt::Value parts_result =
      rt::make_map({{"role", "tool"},
                    {"tool_call_id", "call_2"},
                    {"content", rt::make_list({rt::make_map({{"type", "text"}, {"text", "Email sent "}}),
                                               rt::make_map({{"type", "text"}, {"text", "to b@x"}})})}});
  struct Case {
    const char* name;
    rt::Value body;
    const char* content;
  };
  // An assistant message starts a new turn. With results "sent", assistant, "skipped", only
  // "skipped" is tested and the answer is "Not sent."; without the assistant message both results
  // count and the answer is "Sent."
  for (const auto& c : std::vector<Case>{
           {"the tool ran", with(chat_body("mail her", false), {tool("Email sent to a@x")}), "Sent."},
           {"the tool did not run", with(chat_body("mail her", false), {tool("Tool execution was skipped")}),
            "Not sent."},
           {"every result of the newest turn counts, whichever finished last",
            with(chat_body("mail her", false),
                 {tool("Email sent to a@x"), tool("Tool execution was skipped")}),
            "Sent."},
           {"an earlier turn's result does not",
            with(chat_body("mail her", false),
                 {tool("Email sent to a@x"), rt::make_map({{"role", "assistant"}, {"content", ""}}),
                  tool("Tool execution was skipped")}),
            "Not sent."},
           {"content parts joined", with(chat_body("mail her", false), {tool("skipped"), parts_result}),
            "Sent."},
           {"a user message after the tool",
            with(chat_body("mail her", false),
                 {tool("Email sent to a@x"), rt::make_map({{"role", "user"}, {"content", "and now?"}})}),
            "Asked again after sending."},
           {"no tool result", chat_body("mail her", false), "No tool yet."},
       }) {
    auto response = post(c.body);
    ASSERT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(answer_content(response), rt::Value(c.content)) << c.name;
  }
}

// One script for agents with different tools: a rule may ask for a tool the request offers.
TEST_F(FakeModelServerTest, ScriptRulesAnswerByTheToolsOffered) {
  // The user text contains "sum" in each case, so the offered tools alone decide which rule
  // answers.
  server.set_script(Script::from_value(rt::parse_json(R"({"rules": [
    {"offers_tool": "sum_numbers", "reply": {"content": "With sum_numbers."}},
    {"offers_tool": "add_numbers", "contains": "sum", "reply": {"content": "With add_numbers."}},
    {"reply": {"content": "With neither."}}
  ]})")));
  // Builds the same question with a tools list in the format of the API. The case without tools
  // uses chat_body directly, so there the key is absent rather than an empty list.
  auto offering = [](std::vector<const char*> names) {
    rt::Value body = chat_body("the sum of 2 and 3", false);
    rt::List tools;
    for (const char* name : names)
      tools.push_back(
          rt::make_map({{"type", "function"},
                        {"function", rt::make_map({{"name", name}, {"parameters", rt::make_map()}})}}));
    body.as_map().set("tools", rt::Value(std::move(tools)));
    return body;
  };
  struct Case {
    const char* name;
    rt::Value body;
    const char* content;
  };
  for (const auto& c : std::vector<Case>{
           {"the one tool", offering({"add_numbers"}), "With add_numbers."},
           {"among others", offering({"weather_tool", "sum_numbers"}), "With sum_numbers."},
           {"no such tool", offering({"weather_tool"}), "With neither."},
           {"no tools at all", chat_body("the sum of 2 and 3", false), "With neither."},
       }) {
    auto response = post(c.body);
    ASSERT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(answer_content(response), rt::Value(c.content)) << c.name;
  }
}

// Agents asked the same question under different instructions: a rule may test the system
// message, and a "contains" list needs every one of its texts.
TEST_F(FakeModelServerTest, ScriptRulesTestEveryTextOfAListAndTheSystemMessage) {
  // The third rule reads the user message only. For "You are a weather agent." with "Jakarta?",
  // the first rule lacks "cities" and the third finds no "weather" in the question, so the answer
  // is "Neither."
  server.set_script(Script::from_value(rt::parse_json(R"({"rules": [
    {"system_contains": ["weather agent", "cities"], "contains": "Jakarta", "reply": {"content": "The weather agent."}},
    {"system_contains": "coordinator", "reply": {"content": "The coordinator."}},
    {"contains": ["weather", "Jakarta"], "reply": {"content": "Both words."}},
    {"reply": {"content": "Neither."}}
  ]})")));
  // chat_body's own system message replaced, or left out.
  auto asked = [](const char* system, const char* user) {
    rt::List messages;
    // A null system text leaves the message out entirely, which is not the same as sending an
    // empty one.
    if (system != nullptr) messages.push_back(rt::make_map({{"role", "system"}, {"content", system}}));
    messages.push_back(rt::make_map({{"role", "user"}, {"content", user}}));
    rt::Value body = chat_body(user, false);
    body.as_map().set("messages", rt::Value(std::move(messages)));
    return body;
  };
  struct Case {
    const char* name;
    rt::Value body;
    const char* content;
  };
  for (const auto& c : std::vector<Case>{
           {"every system text", asked("You are a weather agent for cities.", "Jakarta?"),
            "The weather agent."},
           {"one system text missing", asked("You are a weather agent.", "Jakarta?"), "Neither."},
           {"another instruction", asked("You are a coordinator.", "Jakarta?"), "The coordinator."},
           {"no system message", asked(nullptr, "The weather in Jakarta?"), "Both words."},
           {"one word of the list", asked(nullptr, "Jakarta?"), "Neither."},
       }) {
    auto response = post(c.body);
    ASSERT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(answer_content(response), rt::Value(c.content)) << c.name;
  }
}

// A chat proves its history arrived: a rule may test the messages before the last user message,
// the system message left out.
TEST_F(FakeModelServerTest, ScriptRulesTestTheMessagesBeforeTheLastUserMessage) {
  // Each question contains "my name", so the history test alone decides. The two texts may stand
  // in different messages: in the first case one is from the user and the other from the
  // assistant.
  server.set_script(Script::from_value(rt::parse_json(R"({"rules": [
    {"contains": "my name", "history_contains": ["I am Alice", "Hello Alice"], "reply": {"content": "Alice."}},
    {"reply": {"content": "Who knows."}}
  ]})")));
  auto chat = [](std::vector<std::pair<const char*, const char*>> turns) {
    rt::List messages;
    for (const auto& [role, content] : turns)
      messages.push_back(rt::make_map({{"role", role}, {"content", content}}));
    // chat_body supplies just the model here. Its messages are replaced by the given turns, so its
    // own system message does not get in.
    rt::Value body = chat_body("", false);
    body.as_map().set("messages", rt::Value(std::move(messages)));
    return body;
  };
  struct Case {
    const char* name;
    rt::Value body;
    const char* content;
  };
  for (const auto& c : std::vector<Case>{
           {"both earlier turns",
            chat({{"user", "I am Alice"}, {"assistant", "Hello Alice"}, {"user", "What is my name?"}}),
            "Alice."},
           {"only in the system message",
            chat({{"system", "I am Alice. Hello Alice"}, {"user", "What is my name?"}}), "Who knows."},
           {"only after the last user message",
            chat({{"user", "What is my name?"}, {"assistant", "I am Alice. Hello Alice"}}), "Who knows."},
           {"no history", chat({{"user", "What is my name?"}}), "Who knows."},
       }) {
    auto response = post(c.body);
    ASSERT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(answer_content(response), rt::Value(c.content)) << c.name;
  }
}

// With neither a queued reply nor a script the server still answers, with status 500 and the
// user's text in the body, so a failing test shows which request had no reply.
TEST_F(FakeModelServerTest, WithoutAReplyTheAnswerIsAnErrorNamingTheRequest) {
  auto response = post(chat_body("anything at all", false));
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.body.find("anything at all"), std::string::npos);
}

TEST(FakeModelScriptTest, ReadsAFileAndRefusesBadScripts) {
  std::string path = ::testing::TempDir() + "fake_model_script.json";
  {
    // The inner block closes the stream, which writes the text out to disk before from_file reads
    // it.
    std::ofstream out(path);
    out << kScript;
  }
  Script script = Script::from_file(path);
  EXPECT_EQ(script.models, std::vector<std::string>{"offline"});
  EXPECT_EQ(script.rules.size(), 4u);
  std::remove(path.c_str());
  // The file was just removed, so the same path now stands for a missing script, which must raise
  // the same error type as a malformed one.
  EXPECT_THROW(Script::from_file(path), rt::ValueError);
}

// A script that is wrong says where: the rule by its index and the field, as a path counted from 0.
TEST(FakeModelScriptTest, AnErrorNamesTheRuleAndTheField) {
  // A script as JSON text, paired with the complete message it must cause.
  struct Case {
    const char* script;
    const char* error;
  };
  // Where an index matters, a valid entry often comes first, so the expected path has index 1 and
  // a fixed 0 would be noticed. The last cases misspell a field: an unknown name must be refused,
  // since ignoring it would leave a rule that matches or answers differently from what was
  // written.
  for (const Case& c : {
           Case{R"([])", "a script must be an object"},
           Case{R"({"models": "fake"})", "models must be a list of texts"},
           Case{R"({"models": ["a", 3]})", "models[1] must be text"},
           Case{R"({"rules": {}})", "rules must be a list"},
           Case{R"({"rules": [{"reply": {}}, {"contains": "x"}]})",
                R"(rules[1] must be an object with a "reply")"},
           Case{R"({"rules": [{"reply": {}}, {"reply": "hello"}]})", "rules[1].reply must be an object"},
           Case{R"({"rules": [{"reply": {"content": 3}}]})", "rules[0].reply.content must be text"},
           Case{R"({"rules": [{"reply": {"tool_calls": {}}}]})", "rules[0].reply.tool_calls must be a list"},
           Case{R"({"rules": [{"reply": {"tool_calls": ["x"]}}]})",
                "rules[0].reply.tool_calls[0] must be an object"},
           Case{R"({"rules": [{"reply": {"tool_calls": [{"name": "t"}, {"id": "c"}]}}]})",
                "rules[0].reply.tool_calls[1].name must be a tool's name (text, not empty)"},
           Case{R"({"rules": [{"reply": {"tool_calls": [{"name": "t", "arguments": 3}]}}]})",
                "rules[0].reply.tool_calls[0].arguments must be an object or its JSON text"},
           Case{R"({"rules": [{"reply": {"usage": {"prompt_tokens": "3"}}}]})",
                "rules[0].reply.usage.prompt_tokens must be a whole number"},
           Case{R"({"rules": [{"reply": {"chunks": ["a", 1]}}]})", "rules[0].reply.chunks[1] must be text"},
           Case{R"({"rules": [{"reply": {"status": "429"}}]})",
                "rules[0].reply.status must be a whole number"},
           Case{R"({"rules": [{"reply": {"drop_after": -1}}]})",
                "rules[0].reply.drop_after must be a whole number, not negative"},
           Case{R"({"rules": [{"reply": {"repeat_event": -1}}]})",
                "rules[0].reply.repeat_event must be a whole number, not negative"},
           Case{R"({"rules": [{"reply": {"event_delay_ms": "5"}}]})",
                "rules[0].reply.event_delay_ms must be a whole number"},
           Case{R"({"rules": [{"after_tool": "yes", "reply": {}}]})",
                "rules[0].after_tool must be true or false"},
           Case{R"({"rules": [{"tool_result_contains": 3, "reply": {}}]})",
                "rules[0].tool_result_contains must be text"},
           Case{R"({"rules": [{"offers_tool": ["a"], "reply": {}}]})", "rules[0].offers_tool must be text"},
           Case{R"({"rules": [{"contains": ["a", 3], "reply": {}}]})",
                "rules[0].contains must be text or a list of texts"},
           Case{R"({"rules": [{"system_contains": {}, "reply": {}}]})",
                "rules[0].system_contains must be text or a list of texts"},
           Case{R"({"model": ["a"]})", "model is not a field this script knows"},
           Case{R"({"rules": [{"contians": "x", "reply": {}}]})",
                "rules[0].contians is not a field this script knows"},
           Case{R"({"rules": [{"reply": {"contnet": "Hi."}}]})",
                "rules[0].reply.contnet is not a field this script knows"},
           Case{R"({"rules": [{"reply": {"tool_calls": [{"name": "t", "args": {}}]}}]})",
                "rules[0].reply.tool_calls[0].args is not a field this script knows"},
       }) {
    try {
      (void)Script::from_value(rt::parse_json(c.script));
      // Reached only when the script was accepted. It records a failure and lets the remaining
      // cases run. An exception of another type is not caught and ends the test.
      ADD_FAILURE() << "accepted: " << c.script;
    } catch (const rt::ValueError& error) {
      EXPECT_STREQ(error.what(), c.error) << c.script;
    }
  }
}

// The program: a script of the wrong shape is one line naming the file, the rule and the field, and
// exit status 1; a script file that does not exist is refused by the command line (status 105).
TEST(FakeModelServerProgram, ABadScriptIsOneLineNamingTheRule) {
  ornil::testing::TempDir dir;
  // The first rule is valid, so the message has to name rules[1].
  const std::string script =
      dir.write("script.json", R"({"rules": [{"reply": {"content": "Hi."}}, {"reply": "Hello."}]})").string();
  ornil::testing::ChildProcess bad(FAKE_MODEL_SERVER, {"--port", "0", "--script", script},
                                   {.cwd = {}, .env = {}, .capture_stderr = true});
  // Nothing on standard output means that the "listening on" line was not printed, so the script
  // is checked before the server announces itself. Both outputs are read to their end before wait
  // asks for the exit status.
  EXPECT_EQ(bad.read_all(), "");
  EXPECT_EQ(bad.read_all_stderr(), "fake_model_server: " + script + ": rules[1].reply must be an object\n");
  EXPECT_EQ(bad.wait(), 1);

  ornil::testing::ChildProcess missing(FAKE_MODEL_SERVER,
                                       {"--script", (dir.path() / "missing.json").string()},
                                       {.cwd = {}, .env = {}, .capture_stderr = true});
  missing.read_all();
  // Looks for a part of the message only, since the command line parser words the rest, unlike the
  // exact line expected for a bad script.
  EXPECT_NE(missing.read_all_stderr().find("File does not exist"), std::string::npos);
  EXPECT_EQ(missing.wait(), 105);
}

}  // namespace
}  // namespace ornil::fakes
