// The Google back end against a fake server speaking the generative-language wire format on
// loopback.
#include <gtest/gtest.h>

#include "platform/chat/structured_tool.hpp"
#include "platform/inference/builder.hpp"
#include "tests/fakes/fake_google_server.hpp"
#include "tests/platform_inference/provider_test_support.hpp"

namespace {

namespace lc = ornil::lc;

using namespace provider_test;
using ornil::fakes::FakeGoogleServer;

// The traits that the shared provider fixture is instantiated with: which fake to run, and the key
// and model to use. The "google/" prefix picks the provider and is left out of the request path,
// which names just "gemini-test".
struct GoogleBackEnd {
  using Server = FakeGoogleServer;
  static constexpr const char* kKey = "AIza-secret-42";
  static constexpr const char* kModel = "google/gemini-test";
};

// The description "A tool" is repeated in the expected declarations. No test here depends on what
// the handler returns.
std::shared_ptr<lc::BaseTool> tool(std::string name, rt::Map schema) {
  return lc::StructuredTool::from_function(std::move(name), "A tool",
                                           lc::ToolSchema::from_json_schema(schema),
                                           [](const rt::Map&) { return rt::Value("done"); });
}

class GoogleInvokerTest : public ProviderInvokerTest<GoogleBackEnd> {};

// The wire format has no system turns inside the conversation, so both system messages move to
// systemInstruction in their order. Taking out the second one leaves the tool results and "Thanks"
// as neighbouring user messages, which are merged into one entry: six messages become three
// contents.
TEST_F(GoogleInvokerTest, SendsTheConversationInTheContentsFormatWithTheKeyOnlyInAHeader) {
  server->push(ScriptedReply::text("It is sunny."));
  // The data URL is split into its MIME type and its base64 part. A plain tool result such as
  // "sunny" is wrapped as {"result": "sunny"} because the response must be an object, while the
  // map {"hour": 9} goes through as it is. The results hold only call ids, so the function names
  // have to be looked up in the assistant turn before them.
  std::vector<Message> conversation{
      Message::system("Be brief."),
      Message::user(rt::List{"What is this?",
                             rt::Map{{"type", "image_url"},
                                     {"image_url", rt::Map{{"url", "data:image/jpeg;base64,/9j/4A=="}}}}}),
      Message::assistant("Let me check.",
                         std::vector<ToolCall>{{"call_1", "get_weather", rt::Map{{"city", "Paris"}}},
                                               {"call_2", "get_time", {}}}),
      Message::user(
          std::vector<ToolResult>{{"call_1", rt::Value("sunny")}, {"call_2", rt::make_map({{"hour", 9}})}}),
      Message::system("Answer in English."),
      Message::user("Thanks")};
  ask(conversation);

  // A fatal check, since indexing an empty list on the next line would be undefined behaviour.
  ASSERT_EQ(server->requests().size(), 1u);
  const auto request = server->requests()[0];
  EXPECT_EQ(request.target, "/v1beta/models/gemini-test:generateContent");
  EXPECT_EQ(request.headers.get("x-goog-api-key"), kKey);
  // The key may travel in its header only; a key in the URL would end up wherever URLs are logged
  // or quoted.
  EXPECT_FALSE(contains(request.target, kKey));
  EXPECT_FALSE(contains(request.raw_body, kKey));
  EXPECT_EQ(request.body.get("systemInstruction"),
            rt::parse_json(R"({"parts": [{"text": "Be brief."}, {"text": "Answer in English."}]})"));
  const rt::Value expected_contents = rt::parse_json(R"([
    {"role": "user", "parts": [{"text": "What is this?"}, {"inlineData": {"mimeType": "image/jpeg", "data": "/9j/4A=="}}]},
    {"role": "model", "parts": [{"text": "Let me check."},
                                {"functionCall": {"name": "get_weather", "args": {"city": "Paris"}}},
                                {"functionCall": {"name": "get_time", "args": {}}}]},
    {"role": "user", "parts": [{"functionResponse": {"name": "get_weather", "response": {"result": "sunny"}}},
                               {"functionResponse": {"name": "get_time", "response": {"hour": 9}}},
                               {"text": "Thanks"}]}])");
  EXPECT_EQ(request.body.get("contents"), expected_contents) << request.body.get("contents").repr();
  // Without tools or hyperparameters the keys are left out entirely, not sent as empty objects.
  EXPECT_FALSE(request.body.contains("tools"));
  EXPECT_FALSE(request.body.contains("generationConfig"));
}

TEST_F(GoogleInvokerTest, DeclaresToolsWithTheSchemaKeysTheApiTakes) {
  server->push(ScriptedReply::text("ok"));
  LMInvokerPtr invoker = make_invoker();
  // Each property covers one rewriting rule. The expected form below drops "$schema", "title",
  // "additionalProperties" and "default", also inside nested items. A null alternative becomes
  // "nullable": true, whether written as anyOf or as a list of types, and the remaining branch is
  // lifted up with its own keys, so "days" keeps "minimum": 1.
  rt::Map weather = rt::parse_json(R"({
    "$schema": "http://json-schema.org/draft-07/schema#", "title": "WeatherArgs", "type": "object",
    "additionalProperties": false, "required": ["city"],
    "properties": {
      "city": {"type": "string", "title": "City", "description": "Where"},
      "days": {"anyOf": [{"type": "integer", "minimum": 1}, {"type": "null"}], "default": null, "description": "How many"},
      "units": {"type": ["string", "null"], "enum": ["C", "F"]},
      "tags": {"type": "array", "items": {"type": "string", "title": "Tag"}}}})")
                        .as_map();
  // The second tool takes no arguments. Its empty object schema is expected to vanish, leaving a
  // declaration without "parameters".
  invoker->set_tools({tool("get_weather", weather),
                      tool("get_time", rt::Map{{"type", "object"}, {"properties", rt::make_map()}})});
  ask(invoker, {Message::user("weather?")});
  const rt::Value expected = rt::parse_json(R"([{"functionDeclarations": [
    {"name": "get_weather", "description": "A tool", "parameters": {
      "type": "object", "required": ["city"],
      "properties": {
        "city": {"type": "string", "description": "Where"},
        "days": {"nullable": true, "type": "integer", "minimum": 1, "description": "How many"},
        "units": {"nullable": true, "type": "string", "enum": ["C", "F"]},
        "tags": {"type": "array", "items": {"type": "string"}}}}},
    {"name": "get_time", "description": "A tool"}]}])");
  EXPECT_EQ(server->requests()[0].body.get("tools"), expected)
      << server->requests()[0].body.get("tools").repr();
}

TEST_F(GoogleInvokerTest, DeclarationsSetDirectlyReplaceTheToolsAndReachTheRequest) {
  server->push(ScriptedReply::text("ok"));
  LMInvokerPtr invoker = make_invoker();
  // Set first so that there is something to replace: if the two lists were merged, "get_time"
  // would show up in the request.
  invoker->set_tools({tool("get_time", rt::Map{{"type", "object"}, {"properties", rt::make_map()}})});
  // These definitions need no callable tool behind them; name, description and schema are enough
  // to fill the declaration.
  invoker->set_tool_definitions(
      {{"lookup", "Looks up",
        rt::parse_json(R"({"type": "object", "properties": {"q": {"type": "string"}}})").as_map()}});
  ask(invoker, {Message::user("find it")});
  EXPECT_EQ(server->requests()[0].body.get("tools"), rt::parse_json(R"([{"functionDeclarations": [
    {"name": "lookup", "description": "Looks up", "parameters": {"type": "object", "properties": {"q": {"type": "string"}}}}]}])"));
}

// Tests the fake itself, because other tests can only rely on a script if its rules are picked as
// expected.
TEST_F(GoogleInvokerTest, TheFakesScriptAnswersByTheLastUserTextAndWhetherAToolResultEndsTheRequest) {
  // The two "weather" rules differ only in after_tool, so the same user text leads to a call first
  // and to an answer once a tool result ends the request.
  server->set_script(ornil::fakes::Script::from_value(rt::parse_json(R"({"rules": [
    {"contains": "weather", "reply": {"tool_calls": [{"id": "c", "name": "get_weather", "arguments": {"city": "Oslo"}}]}},
    {"contains": "weather", "after_tool": true, "reply": {"content": "Snow in Oslo."}},
    {"equals": "hi", "reply": {"content": "Hello!"}}]})")));
  // A queued reply goes before the script, even though "weather?" also matches a rule. Once it is
  // used up, the rules decide.
  server->push(ScriptedReply::text("queued first"));
  EXPECT_EQ(ask({Message::user("weather?")}).response, "queued first");
  EXPECT_EQ(ask({Message::user("hi")}).response, "Hello!");
  LMOutput call = ask({Message::user("weather?")});
  ASSERT_EQ(call.tool_calls.size(), 1u);
  EXPECT_EQ(call.tool_calls[0].args, (rt::Map{{"city", "Oslo"}}));
  // The last message holds only a tool result, so the text to match is still the earlier
  // "weather?", and the after_tool rule is the one that applies.
  LMOutput answer = ask({Message::user("weather?"), Message::assistant(call.tool_calls),
                         Message::user(std::vector<ToolResult>{{call.tool_calls[0].id, rt::Value("-3")}})});
  EXPECT_EQ(answer.response, "Snow in Oslo.");
  // No rule for this text: the empty queue's error.
  EXPECT_NE(model_error_text([&] { ask({Message::user("bye")}); }).find("500"), std::string::npos);
}

TEST_F(GoogleInvokerTest, PutsHyperparametersIntoTheGenerationConfigUnderTheApiNames) {
  server->push(ScriptedReply::text("ok"));
  rt::Map config = fast_retry_config();
  // Defaults and call values are merged key by key: temperature is in both and the call's 0.4 wins
  // over 0.1, while top_k comes from the defaults alone and survives.
  config.set("default_hyperparameters", rt::make_map({{"temperature", 0.1}, {"top_k", 3}}));
  // Common names are translated, for example max_tokens to maxOutputTokens. A name already in the
  // API's spelling, such as candidateCount, passes through unchanged.
  ask(make_invoker(config), {Message::user("hi")}, nullptr,
      rt::Map{{"temperature", 0.4},
              {"top_p", 0.8},
              {"max_tokens", 64},
              {"stop_sequences", rt::make_list({"END"})},
              {"candidateCount", 1}});
  EXPECT_EQ(server->requests()[0].body.get("generationConfig"),
            rt::parse_json(R"({"temperature": 0.4, "topK": 3, "topP": 0.8, "maxOutputTokens": 64,
                               "stopSequences": ["END"], "candidateCount": 1})"));
}

TEST_F(GoogleInvokerTest, ReadsAnswersAndGivesCallsIdsThatLeadTheirResultsBackToTheirNames) {
  // Both calls share the function name and the scripted id, so neither can tell them apart. The
  // invoker has to hand out ids of its own that are distinct and not empty.
  ScriptedReply reply = ScriptedReply::tool_call("unused", "get_weather", R"({"city":"Zürich"})");
  reply.tool_calls.push_back({"unused", "get_weather", R"({"city":"Bern"})"});
  reply.usage = ScriptedUsage{20, 6};
  server->push(reply);
  LMOutput out = ask({Message::user("weather in Zürich and Bern?")});
  EXPECT_EQ(out.finish_reason, "STOP");
  EXPECT_EQ(out.token_usage, (TokenUsage{20, 6}));
  ASSERT_EQ(out.tool_calls.size(), 2u);
  EXPECT_EQ(out.tool_calls[0].name, "get_weather");
  EXPECT_EQ(out.tool_calls[0].args, (rt::Map{{"city", "Zürich"}}));
  EXPECT_EQ(out.tool_calls[1].args, (rt::Map{{"city", "Bern"}}));
  EXPECT_FALSE(out.tool_calls[0].id.empty());
  EXPECT_NE(out.tool_calls[0].id, out.tool_calls[1].id);

  server->push(ScriptedReply::text("Cold in both."));
  // The results are given in reverse order, Bern before Zürich. They must keep that order on the
  // wire, each under the function name found through its id.
  out = ask({Message::user("weather in Zürich and Bern?"), Message::assistant(out.tool_calls),
             Message::user(std::vector<ToolResult>{{out.tool_calls[1].id, rt::Value("-2")},
                                                   {out.tool_calls[0].id, rt::Value("1")}})});
  EXPECT_EQ(out.response, "Cold in both.");
  // Index 1 is the second request, and its contents are the question, the model's calls and then
  // the results at position 2.
  const rt::Value results = server->requests()[1].body.get("contents").as_list()[2].get("parts");
  EXPECT_EQ(results,
            rt::parse_json(R"([{"functionResponse": {"name": "get_weather", "response": {"result": "-2"}}},
                                       {"functionResponse": {"name": "get_weather", "response": {"result": "1"}}}])"));
}

// Passing an emitter is what selects streaming: the target becomes streamGenerateContent with
// alt=sse instead of generateContent. The returned output must still hold the whole answer, finish
// reason and usage.
TEST_F(GoogleInvokerTest, StreamsTextChunksInOrderThroughServerSentEvents) {
  ScriptedReply reply = ScriptedReply::text("Hello there, friend.");
  reply.usage = ScriptedUsage{5, 3};
  server->push(reply);
  StreamCapture capture;
  LMOutput out = ask({Message::user("hi")}, capture.emitter);
  // The fake cuts the text after each space, so joining the chunks gives back the exact answer.
  EXPECT_EQ(capture.chunks(), (std::vector<std::string>{"Hello ", "there, ", "friend."}));
  EXPECT_EQ(out.response, "Hello there, friend.");
  EXPECT_EQ(out.finish_reason, "STOP");
  EXPECT_EQ(out.token_usage, (TokenUsage{5, 3}));
  const auto request = server->requests()[0];
  EXPECT_EQ(request.target, "/v1beta/models/gemini-test:streamGenerateContent?alt=sse");
  EXPECT_EQ(request.headers.get("x-goog-api-key"), kKey);

  // A turn can hold both text and a call. Only the text goes to the emitter; the call is read from
  // the returned output.
  ScriptedReply calls = ScriptedReply::tool_call("unused", "get_time", "{}");
  calls.content = "One moment.";
  server->push(calls);
  // A fresh capture keeps the chunks of the first answer out of this check.
  StreamCapture second;
  out = ask({Message::user("time?")}, second.emitter);
  EXPECT_EQ(joined(second.chunks()), "One moment.");
  ASSERT_EQ(out.tool_calls.size(), 1u);
  EXPECT_EQ(out.tool_calls[0].name, "get_time");
}

TEST_F(GoogleInvokerTest, RetriesRateLimitsErrorChunksAndStreamsCutBeforeAnyText) {
  // Each row gives a label, whether the call is streamed, and a function that queues the fault.
  // Every fault here strikes before any text has been delivered, so trying again cannot repeat
  // anything to the caller.
  expect_retried(
      {{"429", false,
        [](FakeGoogleServer& s) { s.push(ScriptedReply::error(429, "Resource has been exhausted")); }},
       {"503", true,
        [](FakeGoogleServer& s) { s.push(ScriptedReply::error(503, "The model is overloaded.")); }},
       {"error chunk", true,
        [](FakeGoogleServer& s) {
          // The 0 places the error ahead of the first piece of text, which is why the reply's own
          // words are never seen.
          s.push_stream_error(ScriptedReply::text("never seen"), 0, 500, "Internal error");
        }},
       {"cut stream", true, [](FakeGoogleServer& s) { s.push(cut_after("never", 0)); }},
       {"cut body", false, [](FakeGoogleServer& s) { s.push(cut_after("never seen", 0)); }}});
}

TEST_F(GoogleInvokerTest, AStreamCutAfterTextIsAnErrorNotAShortAnswer) {
  // The 2 lets two chunks through, "Hello " and "there ", before the connection is cut.
  server->push(cut_after("Hello there friend", 2));
  StreamCapture capture;
  const std::string text = model_error_text([&] { ask({Message::user("hi")}, capture.emitter); });
  EXPECT_TRUE(contains(text, "Model 'google/gemini-test'")) << text;
  EXPECT_EQ(capture.chunks(), (std::vector<std::string>{"Hello ", "there "}));
  // One request means no retry: a second attempt would send the opening words to the emitter
  // again. The caller gets an error after the partial text, so it cannot mistake that text for a
  // full answer.
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(GoogleInvokerTest, ErrorRepliesNameTheModelAndTheStatusButNeverTheKey) {
  // The server now expects a different key, so the invoker's own one is refused. The single
  // request shows that this failure is not retried.
  server->require_api_key("another-key");
  const ModelFailure refused = model_failure([&] { ask({Message::user("hi")}); });
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(contains(refused.text, "Model 'google/gemini-test'")) << refused.text;
  EXPECT_TRUE(contains(refused.text, "API key not valid")) << refused.text;
  EXPECT_EQ(server->requests().size(), 1u);

  // Puts the matching key back, otherwise the key check would answer before the queued 403 could.
  server->require_api_key(kKey);
  // The reply quotes the key, so its absence from the error text shows that it was removed.
  // PERMISSION_DENIED is not part of this message, so the error must also carry the API's status
  // name.
  server->push(ScriptedReply::error(403, std::string("key ") + kKey + " may not use this model"));
  const std::string text = model_error_text([&] { ask({Message::user("hi")}); });
  EXPECT_TRUE(contains(text, "HTTP 403")) << text;
  EXPECT_TRUE(contains(text, "PERMISSION_DENIED")) << text;
  EXPECT_FALSE(contains(text, kKey)) << text;
}

TEST_F(GoogleInvokerTest, RepliesWithoutAnAnswerAreModelErrors) {
  // 200 * 1024 is 204,800 characters, far too long to repeat in an error message. The expected
  // text below calls the same excerpt function, so the test does not fix the length of the cut.
  const std::string long_name(200 * 1024, 'n');  // the model's own, quoted by an excerpt
  // Each row gives a label, whether the call is streamed, the raw body, its content type and the
  // text expected in the error. In the Latin-1 row the lone byte e9 is not valid UTF-8 and becomes
  // the replacement character, bytes ef bf bd, so the message itself stays valid. The last two
  // rows cover a streamed call that is answered with plain JSON, and an event whose JSON stops
  // halfway.
  expect_unreadable(
      {{"not JSON", false, "Service Unavailable", "text/plain",
        "unreadable reply (not JSON): Service Unavailable"},
       {"a page in Latin-1", false, "caf\xe9", "text/plain", "unreadable reply (not JSON): caf\xef\xbf\xbd"},
       {"no candidates", false, R"({"usageMetadata": {"promptTokenCount": 3}})", "application/json",
        "no candidates"},
       {"blocked prompt", false, R"({"promptFeedback": {"blockReason": "SAFETY"}})", "application/json",
        "the prompt was blocked (SAFETY)"},
       {"blocked answer", false,
        R"({"candidates": [{"content": {"role": "model"}, "finishReason": "SAFETY", "index": 0}]})",
        "application/json", "the model gave no answer (finish reason SAFETY)"},
       {"bad args", false,
        R"({"candidates": [{"content": {"parts": [{"functionCall": {"name": "f", "args": [1]}}]}, "finishReason": "STOP"}]})",
        "application/json", "the args of function call 'f' are not an object"},
       {"bad args of a long function name", false,
        R"({"candidates": [{"content": {"parts": [{"functionCall": {"name": ")" + long_name +
            R"(", "args": [1]}}]}, "finishReason": "STOP"}]})",
        "application/json",
        "the args of function call '" + rt::utf8::excerpt(long_name) + "' are not an object"},
       {"not a stream", true, R"({"candidates": []})", "application/json", "expected an event stream"},
       {"bad chunk", true, "data: {\"candidates\": [\n\n", "text/event-stream",
        "unreadable reply (not JSON)"}});
}

TEST_F(GoogleInvokerTest, RefusesWhatItCannotSend) {
  // An image is sent as inline data, so its bytes must already be in the message. A web address
  // would have to be fetched first, and the invoker refuses it instead.
  const std::string remote_image = model_error_text([&] {
    ask({Message::user(
        rt::List{rt::Map{{"type", "image_url"}, {"image_url", rt::Map{{"url", "https://x.test/a.png"}}}}})});
  });
  EXPECT_TRUE(contains(remote_image, "data: URLs only")) << remote_image;
  // No assistant turn made a call with the id "call_9", so there is no function name to send the
  // result under.
  const std::string orphan = model_error_text([&] {
    ask({Message::user("hi"), Message::user(std::vector<ToolResult>{{"call_9", rt::Value("x")}})});
  });
  EXPECT_TRUE(contains(orphan, "answers no tool call")) << orphan;
  // Both refusals happen while the request is being built, so nothing was sent.
  EXPECT_TRUE(server->requests().empty());
  // A map of service account credentials is rejected when the invoker is built, not at its first
  // call.
  EXPECT_THROW(
      build_lm_invoker(rt::Value(kModel), rt::make_map({{"type", "service_account"}, {"private_key", "k"}})),
      rt::ValueError);
}

}  // namespace
