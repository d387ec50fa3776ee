/*
 * Runs a LangflowAgent against a fake Langflow server and checks its answers, its event records,
 * the requests the server received and the log lines left behind. A test builds the agent through
 * the fixture, queues replies with fake->push, drives the coroutine or stream to its end, then
 * reads fake->requests() and logged(). With nothing queued, the server echoes the question, so
 * "Hi" is answered by "Echo: Hi". Captured log lines pile up until capture.handler().clear(), so a
 * test that counts lines must clear them, or count from its start. Streams with a held chunk need
 * fake->release() before anything waits for the rest.
 */
#include "ornil_agents/agent/langflow_agent.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/langflow_test_support.hpp"
#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace ornil_agents::agent {
namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using ornil::fakes::add_message_line;
using ornil::fakes::end_line;
using ornil::fakes::error_line;
using ornil::fakes::event_line;
using ornil::fakes::LangflowReply;
using ornil::testing::ScopedEnv;
using schema::A2AEvent;
using schema::A2AStreamEventType;
using schema::LangflowAgentConfig;
using testing::closed_port_url;
using testing::error_of;

// Shared by the fixture base and by the agents that agent() builds, so both sides of a test work
// with the same key.
constexpr const char* kKey = "lf-agent-key-7171";

// Builds the two-level options that the session lookup reads: on_thread("t") gives
// {'configurable': {'thread_id': 't'}}. An empty id still produces both levels, which lets a test
// tell an empty thread apart from a missing one.
rt::Map on_thread(const std::string& thread_id) {
  return rt::Map{{"configurable", rt::Map{{"thread_id", thread_id}}}};
}

// Captures the parent logger "ornil_agents", so logged() returns the client's lines along with the
// agent's. Expectations such as two error lines for one failed stream depend on this.
class LangflowAgentTest : public testing::LangflowFixture {
 protected:
  LangflowAgentTest() : LangflowFixture(utils::LoggerManager().get_logger("ornil_agents"), kKey) {}

  // Fills in only what the test left out. Presence is what counts, not content: a flow_id,
  // base_url or api_key given as "" stays "", which is how the tests reach the empty-argument
  // cases.
  std::shared_ptr<LangflowAgent> agent(LangflowAgentOptions options = {}) {
    if (options.name.empty()) options.name = "flowbot";
    // No default flow is added when a config is given, so a test that passes a config must name
    // the flow itself or leave it to that config.
    if (!options.flow_id && options.config.is_null()) options.flow_id = "my-flow";
    if (!options.base_url) options.base_url = fake->base_url();
    if (!options.api_key) options.api_key = kKey;
    return std::make_shared<LangflowAgent>(std::move(options));
  }
  // Reads the stream to its end before returning, so it suits replies that finish by themselves. A
  // reply with a held chunk would keep it waiting, and those tests call next() by hand.
  std::vector<A2AEvent> a2a(LangflowAgent& a, rt::Map kwargs = {}) {
    return testing::read_all(a.arun_a2a_stream("Hi", std::move(kwargs)));
  }
};

// The record's contents without its validation details: the three fields and the extras.
std::string fields_of(const LangflowAgentConfig& record) {
  // Leaving out nulls means an unset api_key does not show up in the expected text at all. The
  // text also fixes the order: the declared fields first, then extras such as 'team'.
  return rt::Value(record.model_dump({.exclude_none = true, .exclude = {"tools", "default_hyperparameters"}}))
      .repr();
}

TEST_F(LangflowAgentTest, ConstructionSetsTheAgentUpAroundItsClient) {
  // The options below carry no key, so the client has to take it from this variable.
  ScopedEnv key("LANGFLOW_API_KEY", "from-env");
  LangflowAgentOptions options{.name = "helper", .flow_id = "flow-1", .base_url = "http://h:1/"};
  auto a = std::make_shared<LangflowAgent>(options);
  EXPECT_EQ(a->class_name(), "LangflowAgent");
  EXPECT_EQ(a->instruction, "");
  EXPECT_EQ(a->description, "");
  EXPECT_EQ(a->lm_invoker, nullptr);
  EXPECT_TRUE(a->model.is_null());
  EXPECT_TRUE(a->tools->empty());
  // These are pointers to one record under two names, so a change made through either is seen
  // through the other.
  EXPECT_EQ(a->config, a->langflow_config);
  EXPECT_EQ(a->api_client->flow_id(), "flow-1");
  EXPECT_EQ(a->api_client->base_url(), "http://h:1");
  EXPECT_EQ(a->api_client->api_key(), "from-env");
  // The client writes an INFO line of its own when it is built, so the agent's line is looked for
  // at the end of the list.
  EXPECT_EQ(logged(logging::INFO).back(), "Initialized LangflowAgent 'helper' for flow flow-1");
  EXPECT_EQ(logged(logging::DEBUG).at(0), "Agent 'helper': No model provided");

  // The same options that worked above must now fail, because the variable was their only source
  // of a key.
  ScopedEnv no_key("LANGFLOW_API_KEY", std::nullopt);
  EXPECT_EQ(error_of<rt::ValueError>([&] { LangflowAgent{options}; }),
            "LANGFLOW_API_KEY not found. Please provide via config or environment variable.");
  // With a key in place again, the missing flow is the one thing left that can make construction
  // fail.
  options.api_key = "k";
  options.flow_id.reset();
  EXPECT_THROW(LangflowAgent{options}, rt::ValidationError);
  options.config = rt::Map{{"base_url", "http://elsewhere:2"}};  // a mapping gives no flow either
  EXPECT_THROW(LangflowAgent{options}, rt::ValidationError);
}

TEST_F(LangflowAgentTest, TheConfigurationRecordTakesEachValueByTheKindOfConfig) {
  // A mapping: the flow argument always, the other two when set, extras kept, the mapping unchanged.
  rt::Value mapping = rt::make_map({{"flow_id", "from-map"}, {"base_url", "http://map:1"}, {"team", "blue"}});
  // Taken before the calls, so that the comparison at the end of the mapping cases can show that
  // merging works on a copy.
  const std::string before = mapping.repr();
  auto record = LangflowAgent::_create_or_update_config("from-arg", "", std::nullopt, mapping);
  EXPECT_EQ(fields_of(*record), "{'flow_id': 'from-arg', 'base_url': 'http://map:1', 'team': 'blue'}");
  // The same mapping again, now with all three arguments set: each of them wins over the mapping,
  // and 'team' is still carried along.
  record = LangflowAgent::_create_or_update_config("from-arg", "http://arg:2", "k", mapping);
  EXPECT_EQ(fields_of(*record),
            "{'flow_id': 'from-arg', 'base_url': 'http://arg:2', 'api_key': 'k', 'team': 'blue'}");
  EXPECT_EQ(mapping.repr(), before);

  // A record: set arguments are written into it, and it is the agent's own from then on.
  auto given = std::make_shared<LangflowAgentConfig>(
      LangflowAgentConfig::model_validate(rt::Map{{"flow_id", "from-record"}, {"api_key", "record-key"}}));
  // The flow and the key are empty and must not overwrite the record's values; the base URL is set
  // and must be written into it. The record therefore ends up with 'from-record', the fake's
  // address and 'record-key'.
  auto a = agent({.name = "flowbot",
                  .flow_id = "",
                  .base_url = fake->base_url(),
                  .api_key = "",
                  .config = rt::Value(given)});
  // Compares pointers: the agent keeps the caller's record itself, so the merged base URL can be
  // read back through given.
  EXPECT_EQ(a->langflow_config, given);
  EXPECT_EQ(a->config, given);
  // The agent's own flow_id stays the argument as it was passed, even though the record names
  // another flow. The log line below ends in nothing after "flow " for the same reason.
  EXPECT_EQ(a->flow_id, "");
  EXPECT_EQ(fields_of(*given),
            "{'flow_id': 'from-record', 'base_url': '" + fake->base_url() + "', 'api_key': 'record-key'}");
  EXPECT_EQ(logged(logging::INFO).back(), "Initialized LangflowAgent 'flowbot' for flow ");
  // A real run shows which values the client got: the request goes to the record's flow and
  // carries the record's key, not the empty arguments.
  EXPECT_EQ(a->run("Hi").at("output"), rt::Value("Echo: Hi"));
  EXPECT_EQ(fake->requests().at(0).path, "/api/v1/run/from-record");
  EXPECT_EQ(fake->requests().at(0).headers.get("x-api-key"), "record-key");

  // Any other kind of value, another configuration record included, is ignored.
  auto other = std::make_shared<schema::AgentConfig>();
  // Gives the foreign record a value that would appear as an extra in the result if it were
  // merged.
  other->lm_name = "openai/gpt-4o";
  for (const rt::Value& ignored : {rt::Value(other), rt::Value(42), rt::Value("flow")}) {
    record = LangflowAgent::_create_or_update_config("f", "http://h:1", std::nullopt, ignored);
    EXPECT_EQ(fields_of(*record), "{'flow_id': 'f', 'base_url': 'http://h:1'}") << ignored.repr();
  }
}

// Checks both sources of a session id. A usable thread id is returned as it is; a missing or empty
// one gives a fresh random id, and options of the wrong shape are an error instead of a silent new
// session.
TEST_F(LangflowAgentTest, SessionsComeFromTheCallersThreadOrAreNew) {
  auto a = agent();
  capture.handler().clear();
  EXPECT_EQ(a->_get_or_create_session(on_thread("thread-7")), "thread-7");
  EXPECT_EQ(logged(logging::DEBUG).back(), "Using thread_id as session_id: thread-7");
  // The fixed 4 marks a version 4 UUID and [89ab] its variant, so an id made of arbitrary
  // hexadecimal digits would not pass.
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string fresh = a->_get_or_create_session(on_thread(""));
  EXPECT_TRUE(std::regex_match(fresh, uuid4)) << fresh;
  EXPECT_EQ(logged(logging::DEBUG).back(), "Generated new session_id: " + fresh);
  // Options without "configurable", like an empty "configurable" mapping, are the same as no
  // thread, and the id differs from the earlier one because nothing is remembered between calls.
  EXPECT_NE(a->_get_or_create_session({}), fresh);
  EXPECT_NE(a->_get_or_create_session(rt::Map{{"configurable", rt::Map{}}}), fresh);
  // A key that is present but null is not treated like an absent one, and the number 7 below is
  // not turned into the text "7". Both raise a TypeError.
  EXPECT_THROW(a->_get_or_create_session(rt::Map{{"configurable", nullptr}}), rt::TypeError);
  EXPECT_THROW(a->_get_or_create_session(rt::Map{{"configurable", rt::Map{{"thread_id", 7}}}}),
               rt::TypeError);
}

TEST_F(LangflowAgentTest, ArunGivesTheAnswerAlongTheAnswerPath) {
  auto a = agent();
  // Replies are used up in the order they are queued. This one answers the first run only; the two
  // runs that follow get the server's echo.
  fake->push(LangflowReply::answer("The answer"));
  const rt::Map result = rt::run(a->arun("Q", on_thread("t-1")));
  EXPECT_EQ(result.keys(), std::vector<std::string>{"output"});
  EXPECT_EQ(result.at("output"), rt::Value("The answer"));
  const auto request = fake->requests().at(0);
  EXPECT_EQ(request.path, "/api/v1/run/my-flow");
  // Comparing the printed form checks the order of the keys as well as their values, with the
  // session last.
  EXPECT_EQ(request.body.repr(),
            "{'output_type': 'chat', 'input_type': 'chat', 'input_value': 'Q', 'session_id': 't-1'}");
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "begins
  // with". The prefix checks in these tests are written this way.
  EXPECT_EQ(logged(logging::DEBUG).back().rfind("Calling flow my-flow", 0), 0u);

  // A flow of the run options runs for that call only.
  rt::Map other_flow{{"flow_id", "other"}, {"metadata", rt::Map{{"k", 1}}}};
  // The third run, with empty options, goes back to my-flow, which shows that the flow named here
  // was not stored in the agent or its client.
  EXPECT_EQ(rt::run(a->arun("Q", other_flow)).at("output"), rt::Value("Echo: Q"));
  EXPECT_EQ(fake->requests().at(1).path, "/api/v1/run/other");
  EXPECT_EQ(rt::run(a->arun("Q", {})).at("output"), rt::Value("Echo: Q"));
  EXPECT_EQ(fake->requests().at(2).path, "/api/v1/run/my-flow");

  // Whatever the path holds is the answer, as it is.
  rt::Value structured = ornil::fakes::answer_reply("");
  // Walks the answer path outputs[0].outputs[0].results.message.text and puts a list where the
  // text was. The list must come out unchanged, not converted to text.
  structured.at("outputs").as_list()[0].at("outputs").as_list()[0].at("results").at("message").as_map().set(
      "text", rt::Value::list({1, "two"}));
  fake->push(LangflowReply::json(structured));
  EXPECT_EQ(rt::run(a->arun("Q", {})).at("output").repr(), "[1, 'two']");
}

// Each failure is checked at two levels: the error arun throws, whose cause is the original error,
// and the ERROR line that repeats the cause. The blocking run() then adds its own wrapping around
// the same error.
TEST_F(LangflowAgentTest, ArunFailuresAreExecutionFailuresAndRunWrapsThemOnceMore) {
  auto a = agent();
  // arrange queues the reply that makes the run fail. It does nothing for cases that fail on their
  // options, since an unused reply would stay queued and answer a later run.
  struct Case {
    std::function<void()> arrange;
    rt::Map kwargs;
    std::string cause;  // the start of the caught error's text
  };
  rt::Value empty_outputs = rt::make_map({{"outputs", rt::make_list()}});
  rt::Value no_message = ornil::fakes::answer_reply("x");
  // Cuts the answer path one step before its end, so this reply has outputs but no message, while
  // empty_outputs already fails at the first step.
  no_message.at("outputs").as_list()[0].at("outputs").as_list()[0].at("results").as_map().erase("message");
  const std::vector<Case> cases = {
      {[&] { fake->push(LangflowReply::error(500, "boom")); }, {}, "Server error '500"},
      {[&] { fake->push(LangflowReply::text("not json")); }, {}, "Failed to parse flow response: "},
      {[&] { fake->push(LangflowReply::json(empty_outputs)); }, {}, "The flow's reply has no answer at "},
      {[&] { fake->push(LangflowReply::json(no_message)); }, {}, "The flow's reply has no answer at "},
      {[] {}, rt::Map{{"input_value", "again"}},
       "call_flow() got multiple values for keyword argument 'input_value'"},
      {[] {}, rt::Map{{"configurable", "t"}}, "configurable must be a mapping"},
  };
  for (const auto& cs : cases) {
    capture.handler().clear();
    cs.arrange();
    std::string cause;
    try {
      rt::run(a->arun("Q", cs.kwargs));
      // Reached only if arun returned normally. cause is then still empty, so the prefix check
      // below fails for the case too.
      ADD_FAILURE() << "no error for " << cs.cause;
    } catch (const rt::RuntimeError& e) {
      // The original error travels as the cause, so the full text can be compared with "Agent
      // 'flowbot': Execution failed: " followed by exactly that text.
      cause = rt::error_text(e.cause());
      EXPECT_EQ(std::string(e.what()), "Agent 'flowbot': Execution failed: " + cause);
    }
    EXPECT_EQ(cause.rfind(cs.cause, 0), 0u) << cause;
    const auto errors = logged(logging::ERROR);
    // Stops the test here if nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Agent 'flowbot': Error during execution: " + cause);
  }

  // Blocking: the same answer as arun, the failures wrapped once more, refused inside a loop.
  EXPECT_EQ(a->run("Q").at("output"), rt::Value("Echo: Q"));
  fake->push(LangflowReply::json(empty_outputs));
  // run() goes through arun, so two prefixes are expected: the sync one outside and the execution
  // one inside, before the original message.
  const std::string wrapped = error_of<rt::RuntimeError>([&] { a->run("Q"); });
  EXPECT_EQ(
      wrapped.rfind("Agent 'flowbot': Error in sync 'run'. Original: Agent 'flowbot': Execution failed: ", 0),
      0u)
      << wrapped;
  // Remembered so that the last check can show that the refused call sent no request.
  const auto sent = fake->requests().size();
  // rt::run drives this coroutine on a loop, so the blocking a->run("Q") is called while that loop
  // is active and must be refused. The lambda is a named local because the coroutine uses its
  // captures until it finishes.
  auto inside_a_loop = [&]() -> rt::Awaitable<std::string> {
    co_return error_of<rt::RuntimeError>([&] { a->run("Q"); });
  };
  EXPECT_EQ(rt::run(inside_a_loop()),
            "Agent 'flowbot': sync 'run' cannot be called from within an async context");
  EXPECT_EQ(logged(logging::WARNING).back(),
            "Agent 'flowbot': Cannot use sync 'run' from within async context. Use 'arun' instead.");
  EXPECT_EQ(fake->requests().size(), sent);
}

TEST_F(LangflowAgentTest, ArunStreamHandsOutEachEventsContentAndEndsWithTheErrorMapping) {
  auto a = agent();
  // "token" is not an event kind the client knows, so its content becomes the whole event printed
  // as text. That is what items[1] is compared with.
  const std::string progress = event_line("token", rt::make_map({{"chunk", "a"}}));
  // Four lines give three items: the message with empty text is dropped, and the end event
  // contributes "Stream completed".
  fake->push(LangflowReply::lines({add_message_line("Hello"), add_message_line(""), progress, end_line()}));
  const auto items = testing::read_all(a->arun_stream("Hi", {}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], rt::Value("Hello"));
  EXPECT_EQ(items[1], rt::Value(rt::parse_json(progress).str()));
  EXPECT_EQ(items[2], rt::Value("Stream completed"));

  capture.handler().clear();
  fake->push(LangflowReply::error(500, "boom"));
  // A failure does not leave the stream as an exception. It arrives as the last item, a mapping
  // whose one key is "error", so read_all returns normally.
  const auto failed = testing::read_all(a->arun_stream("Hi", {}));
  ASSERT_EQ(failed.size(), 1u);
  const std::string error = failed[0].at("error").as_text();
  EXPECT_EQ(failed[0].as_map().keys(), std::vector<std::string>{"error"});
  EXPECT_EQ(error.rfind("Streaming failed: Server error '500", 0), 0u) << error;
  // "Streaming failed: " is 18 characters long, so substr(18) leaves the original error, which the
  // log line repeats after its own prefix.
  EXPECT_EQ(logged(logging::ERROR).back(), "Agent 'flowbot': Error during streaming: " + error.substr(18));
}

// What a streamed run may send in all is set where the agent is built, by its configuration's
// "max_stream_size", a mapping's or a record's: past a small bound the stream ends naming it, and
// a value that is no positive integer fails construction.
TEST_F(LangflowAgentTest, TheConfigurationSetsWhatAStreamMaySendInAll) {
  // The text alone is 600 bytes. One such line with the end line stays below 1024, while two
  // already make at least 1200 bytes.
  const std::string line = add_message_line(std::string(600, 'x'));
  auto record = std::make_shared<LangflowAgentConfig>(LangflowAgentConfig::model_validate(rt::Map{
      {"flow_id", "my-flow"}, {"base_url", fake->base_url()}, {"api_key", kKey}, {"max_stream_size", 1024}}));
  const struct {
    const char* kind;
    rt::Value config;
  } configs[] = {{"mapping", rt::Value(rt::Map{{"max_stream_size", 1024}})}, {"record", rt::Value(record)}};
  for (const auto& c : configs) {
    SCOPED_TRACE(c.kind);
    // The flow is named here because agent() adds no default flow once a config is given, and the
    // mapping holds none.
    auto a = agent({.name = "flowbot", .flow_id = "my-flow", .config = c.config});
    EXPECT_EQ(a->api_client->max_stream_size(), 1024u);
    fake->push(LangflowReply::lines({line, end_line()}));
    EXPECT_EQ(testing::read_all(a->arun_stream("Hi", {})).size(), 2u);  // within it
    fake->push(LangflowReply::lines({line, line, end_line()}));
    const auto cut = testing::read_all(a->arun_stream("Hi", {}));
    ASSERT_FALSE(cut.empty());
    // Only the last item is fixed: how many messages come out before the bound is reached is left
    // open, which is why the test looks at back().
    EXPECT_EQ(cut.back().get("error"),
              rt::Value("Streaming failed: a streamed reply sent more than max_stream_size (1024 bytes)"));
  }
  EXPECT_EQ(agent()->api_client->max_stream_size(), clients::langflow::DEFAULT_MAX_STREAM_SIZE);
  // 0 is below the smallest allowed value. "1024" holds a usable number but is text, and it is
  // refused rather than converted.
  for (const rt::Value& bad : {rt::Value(0), rt::Value("1024")}) {
    const std::string raised = error_of<rt::ValueError>([&] {
      agent(
          {.name = "flowbot", .flow_id = "my-flow", .config = rt::Value(rt::Map{{"max_stream_size", bad}})});
    });
    EXPECT_EQ(raised.rfind("'max_stream_size' must be an integer of at least 1, got ", 0), 0u) << raised;
  }
}

TEST_F(LangflowAgentTest, HealthCheckAndTheRefusedOperations) {
  EXPECT_TRUE(rt::run(agent()->health_check()));
  // Nothing listens at this address. The health check reports that as false and lets no connection
  // error through.
  auto unreachable = agent({.name = "flowbot", .base_url = closed_port_url()});
  EXPECT_FALSE(rt::run(unreachable->health_check()));

  auto a = agent();
  capture.handler().clear();
  // A complete server entry, so the refusal comes from the operation itself and not from a
  // malformed argument. The agent's MCP configuration must stay empty afterwards.
  rt::Map servers{{"tools", rt::Map{{"command", "node"}, {"args", rt::make_list()}}}};
  EXPECT_EQ(error_of<rt::NotImplementedError>([&] { a->add_mcp_server(servers); }),
            "Langflow agents don't support MCP servers");
  EXPECT_TRUE(a->mcp_config().empty());
  EXPECT_EQ(error_of<rt::NotImplementedError>([&] { a->register_a2a_agents({}); }),
            "Langflow agents don't support A2A agent registration");
  // The whole list is compared after the clear above, so each refused call must log exactly one
  // warning, in the order of the calls.
  EXPECT_EQ(logged(logging::WARNING),
            (std::vector<std::string>{
                "Agent 'flowbot': MCP server configuration not supported for Langflow agents",
                "Agent 'flowbot': A2A agent registration not supported for Langflow agents"}));
}

// ---- the A2A event stream ----

std::string type_of(const A2AEvent& record) {
  // The record stores the enum member, not its text, so it is cast back before it can be spelled:
  // STATUS_UPDATE becomes "status_update".
  return std::string(rt::to_string(*rt::enum_cast<A2AStreamEventType>(record.at("event_type"))));
}

TEST_F(LangflowAgentTest, A2aStreamReducesTheRunToStatusesAndOneClosingRecord) {
  auto a = agent();
  const std::string other = event_line("token", rt::make_map({{"chunk", "x"}}));
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> records;  // "<type>:<content>"
  };
  // Messages do not become records of their own; the last one with text is kept for the closing
  // record. "Hello" then "World" closes with "World", "Answer" then "" closes with "Answer", and
  // no message at all closes with "". The end event's own text, "Stream text", is not used.
  const std::vector<Case> cases = {
      {{add_message_line("Hello"), add_message_line("World"), end_line("Stream text")},
       {"status_update:Performing agent tasks", "final_response:World"}},
      {{add_message_line("Answer"), add_message_line(""), end_line()},
       {"status_update:Performing agent tasks", "final_response:Answer"}},
      {{end_line()}, {"status_update:Performing agent tasks", "final_response:"}},
      // Without an end event the reply's end closes the stream; a user's echo counts as a message.
      {{add_message_line("question", "User"), other},
       {"status_update:Performing agent tasks", "status_update:" + rt::parse_json(other).str(),
        "final_response:question"}},
      // Values the client cannot parse are passed over.
      {{"[1, 2]", "not json", add_message_line("kept"), end_line()},
       {"status_update:Performing agent tasks", "final_response:kept"}},
  };
  for (const auto& cs : cases) {
    fake->push(LangflowReply::lines(cs.lines));
    std::vector<std::string> got;
    for (const auto& record : a2a(*a, on_thread("thread-1"))) {
      got.push_back(type_of(record) + ":" + record.at("content").as_text());
      // In a run that succeeds, is_final is true for the closing record alone, so a consumer can
      // stop on the flag without looking at the type.
      EXPECT_EQ(record.at("is_final").as_bool(), type_of(record) == "final_response");
      EXPECT_EQ(record.at("metadata").get("session_id"), rt::Value("thread-1"));
    }
    EXPECT_EQ(got, cs.records);
  }
}

TEST_F(LangflowAgentTest, A2aRecordsHaveTheirNineKeysAndStepIdentifiers) {
  auto a = agent();
  // Gives one record of each origin: the initial status, the status for the token event, and the
  // closing record for the message and the end together.
  fake->push(LangflowReply::lines({event_line("token", rt::make_map()), add_message_line("Hi"), end_line()}));
  const auto records = a2a(*a, on_thread("thread-9"));
  ASSERT_EQ(records.size(), 3u);
  // keys() is compared as a list, so the order of the keys is part of the contract too.
  const std::vector<std::string> keys = {"event_type", "content",    "metadata",   "tool_info",  "is_final",
                                         "artifacts",  "references", "step_usage", "total_usage"};
  const std::regex step_id("langflow_[0-9a-f]{8}");
  for (const auto& record : records) {
    EXPECT_EQ(record.keys(), keys);
    // Unused fields are present with a null value, so a consumer can read them without first
    // checking that the key exists.
    for (const char* null_key : {"tool_info", "artifacts", "references", "step_usage", "total_usage"})
      EXPECT_TRUE(record.at(null_key).is_null());
    const rt::Value& metadata = record.at("metadata");
    EXPECT_EQ(metadata.as_map().keys(),
              (std::vector<std::string>{"agent_name", "step_id", "previous_step_ids", "session_id"}));
    EXPECT_EQ(metadata.at("agent_name"), rt::Value("flowbot"));
    EXPECT_TRUE(metadata.at("previous_step_ids").is_list() &&
                metadata.at("previous_step_ids").as_list().empty());
  }
  // The initial status has a fixed step id; the later records get generated ones, which must
  // differ from each other.
  EXPECT_EQ(records[0].at("metadata").at("step_id"), rt::Value("status_update_001"));
  EXPECT_TRUE(std::regex_match(records[1].at("metadata").at("step_id").as_text(), step_id));
  EXPECT_TRUE(std::regex_match(records[2].at("metadata").at("step_id").as_text(), step_id));
  EXPECT_NE(records[1].at("metadata").at("step_id"), records[2].at("metadata").at("step_id"));
  // The member itself, which equals no text.
  EXPECT_EQ(records[0].at("event_type"), rt::to_value(A2AStreamEventType::STATUS_UPDATE));
  EXPECT_FALSE(records[0].at("event_type") == rt::Value("status_update"));

  // A given metadata mapping is used itself: only a non-empty session id is added to it.
  auto given = std::make_shared<rt::Map>(rt::Map{{"own", 1}});
  A2AEvent built = a->_create_a2a_event(A2AStreamEventType::STATUS_UPDATE, "c", false, given, "s-1");
  EXPECT_TRUE(built.at("metadata").is(rt::Value(given)));
  EXPECT_EQ(rt::Value(given).repr(), "{'own': 1, 'session_id': 's-1'}");
  // With an empty session id the mapping stays empty, which also shows that agent_name and the
  // step fields are not added to metadata supplied by the caller.
  auto untouched = std::make_shared<rt::Map>();
  a->_create_a2a_event(A2AStreamEventType::ERROR, "c", true, untouched, "");
  EXPECT_TRUE(untouched->empty());
}

TEST_F(LangflowAgentTest, A2aStreamStartsBeforeTheRequestAndFollowsTheFlowAsItRuns) {
  auto a = agent();
  const std::string progress = event_line("token", rt::make_map({{"chunk", "a"}}));
  // The second chunk is marked as held: the server keeps it back until release(), so the test can
  // look at the agent while the flow is still running.
  fake->push(LangflowReply::streamed(
      {{progress + "\n"}, {add_message_line("Done") + "\n" + end_line() + "\n", true}}));
  auto stream = a->arun_a2a_stream("Hi", on_thread("t"));
  // 99 is neither of the expected counts, so a value that was never assigned cannot pass for 0 or
  // 1.
  std::size_t requests_at_first = 99;
  std::size_t chunks_at_progress = 99;
  auto consume = [&]() -> rt::Awaitable<std::vector<A2AEvent>> {
    std::vector<A2AEvent> got;
    got.push_back(*co_await stream.next());
    requests_at_first = fake->requests().size();
    got.push_back(*co_await stream.next());
    chunks_at_progress = fake->chunks_sent();
    // Has to come before the loop below, whose next() would otherwise wait for a chunk the server
    // is still holding.
    fake->release();
    while (auto record = co_await stream.next()) got.push_back(std::move(*record));
    co_return got;
  };
  const auto records = rt::run(consume());
  EXPECT_EQ(requests_at_first, 0u);   // the initial status comes before the request
  EXPECT_EQ(chunks_at_progress, 1u);  // the progress arrived while the flow still held its end
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].at("content"), rt::Value(rt::parse_json(progress).str()));
  EXPECT_EQ(records[2].at("content"), rt::Value("Done"));

  // After the end event nothing more is read: the body broken off after it is never seen.
  auto broken_after_end = LangflowReply::lines({end_line(), add_message_line("late")});
  // Breaks the connection after the body. Reading on past the end event would run into a
  // connection error, and the empty ERROR list at the end shows that this does not happen.
  broken_after_end.cut = true;
  fake->push(broken_after_end);
  const auto closed = a2a(*a);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(type_of(closed[1]), "final_response");
  EXPECT_EQ(closed[1].at("content"), rt::Value(""));
  EXPECT_TRUE(logged(logging::ERROR).empty());
}

TEST_F(LangflowAgentTest, A2aStreamFailuresEndInOneErrorRecordInTheStreamsSession) {
  auto a = agent();
  // An error status: the initial status, then the error, in the same (new) session; the client's and
  // the agent's error lines.
  fake->push(LangflowReply::error(500, "boom"));
  // No thread is given, so the session id is a generated one. Its equality in both records below
  // shows that the error record reuses the stream's session.
  auto records = a2a(*a);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(type_of(records[1]), "error");
  EXPECT_TRUE(records[1].at("is_final").as_bool());
  const std::string content = records[1].at("content").as_text();
  EXPECT_EQ(content.rfind("A2A streaming failed: Server error '500", 0), 0u) << content;
  EXPECT_EQ(records[1].at("metadata").at("session_id"), records[0].at("metadata").at("session_id"));
  auto errors = logged(logging::ERROR);
  // One line comes from the client, which saw the HTTP error, and one from the agent, which ended
  // the stream.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("HTTP error during streaming: ", 0), 0u);
  // "A2A streaming failed: " is 22 characters long, so the rest is the original error that the
  // agent's log line must repeat.
  EXPECT_EQ(errors[1], "Agent 'flowbot': Error during A2A streaming: " + content.substr(22));

  // A failed flow is no answer: its error event closes the stream with the error.
  fake->push(
      LangflowReply::lines({add_message_line("partial"), error_line("The model is down"), end_line()}));
  records = a2a(*a, on_thread("t-err"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(type_of(records[1]), "error");
  EXPECT_EQ(records[1].at("content"), rt::Value("A2A streaming failed: The model is down"));
  EXPECT_EQ(records[1].at("metadata").get("session_id"), rt::Value("t-err"));

  // Options that collide with the run's own arguments fail after the initial status.
  records = a2a(*a, rt::Map{{"session_id", "mine"}});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(
      records[1].at("content"),
      rt::Value("A2A streaming failed: stream_flow() got multiple values for keyword argument 'session_id'"));

  // No flow to run.
  auto no_flow = agent({.name = "flowbot", .flow_id = ""});
  records = a2a(*no_flow);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("content"), rt::Value("A2A streaming failed: Flow ID is required"));

  // A session that cannot be looked up: the error record alone, without a session.
  capture.handler().clear();
  // The session is needed for the initial status, so when the lookup fails that record is missing
  // and the error is the only one.
  records = a2a(*a, rt::Map{{"configurable", nullptr}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(type_of(records[0]), "error");
  EXPECT_FALSE(records[0].at("metadata").contains("session_id"));
  errors = logged(logging::ERROR);
  // One bad option leaves two lines: the stream's failure first, then the failed session lookup.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0],
            "Agent 'flowbot': Error during A2A streaming: configurable must be a mapping, got NoneType");
  EXPECT_EQ(errors[1],
            "Agent 'flowbot': Error getting session_id: configurable must be a mapping, got NoneType");
}

TEST_F(LangflowAgentTest, A2aStreamClosedOrCancelledEndsQuietly) {
  auto a = agent();
  fake->push(
      LangflowReply::streamed({{event_line("token", rt::make_map()) + "\n"}, {end_line() + "\n", true}}));
  // The stream is a local of this coroutine, so leaving the scope destroys it on the loop while
  // the server still holds the second chunk.
  auto close_after_two = [&]() -> rt::Awaitable<void> {
    auto stream = a->arun_a2a_stream("Hi", {});
    co_await stream.next();
    co_await stream.next();
  };  // the stream is closed while the flow still runs
  rt::run(close_after_two());
  // Lets the held reply finish, so that the server is not left waiting when the second half of the
  // test begins.
  fake->release();

  fake->push(
      LangflowReply::streamed({{event_line("token", rt::make_map()) + "\n"}, {end_line() + "\n", true}}));
  std::vector<A2AEvent> got;
  auto cancel_midway = [&]() -> rt::Awaitable<bool> {
    auto stream = a->arun_a2a_stream("Hi", {});
    // Set once two records are in, the initial status and the progress. The cancellation then hits
    // a reader that waits for the held end line, not one that has not started.
    rt::Event progressed;
    auto read = [&]() -> rt::Awaitable<void> {
      while (auto record = co_await stream.next()) {
        got.push_back(std::move(*record));
        if (got.size() == 2) progressed.set();
      }
    };
    auto reader = rt::spawn(read());
    co_await progressed.wait();
    reader.cancel();
    try {
      // Waiting after cancel() lets the reader stop while stream and progressed, which it uses by
      // reference, still exist. The cancellation is reported here as CancelledError; a reader that
      // ended normally leads to false.
      co_await reader.wait();
    } catch (const rt::CancelledError&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(rt::run(cancel_midway()));
  fake->release();
  EXPECT_EQ(got.size(), 2u);  // no closing record for a consumer that went away
  EXPECT_TRUE(logged(logging::ERROR).empty());
}

}  // namespace
}  // namespace ornil_agents::agent
