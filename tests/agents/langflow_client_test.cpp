/*
 * Checks the Langflow HTTP client on its own against a fake server: how it resolves its settings,
 * what it sends, how it reads whole and streamed replies, and what it throws and logs when
 * something fails. A test queues replies with fake->push, runs a call with rt::run or read_all,
 * and then compares the requests, the result and the captured log lines. Requests with no queued
 * reply get the server's default answer. The log capture is cleared between steps because many
 * tests count lines exactly, and a client that is being built logs a line too.
 */
#include "ornil_agents/clients/langflow/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "ornil_agents/clients/langflow.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/types.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/langflow_test_support.hpp"
#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace ornil_agents::clients::langflow {
namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using ornil::fakes::add_message_line;
using ornil::fakes::end_line;
using ornil::fakes::FakeLangflowServer;
using ornil::fakes::LangflowChunk;
using ornil::fakes::LangflowReply;
using ornil::fakes::ServerThread;
using ornil::testing::ScopedEnv;
using testing::closed_port_url;
using testing::error_of;

// Given to the fixture base and to the clients the tests build, and compared with the x-api-key
// header the server received.
constexpr const char* kKey = "lf-test-key-4242";

// The client's own logger, narrower than the "ornil_agents" parent used for the agent's tests, so
// the exact line counts below cover the client alone.
logging::Logger& client_logger() {
  return utils::LoggerManager().get_logger("ornil_agents.clients.langflow.client");
}

class LangflowClientTest : public testing::LangflowFixture {
 protected:
  LangflowClientTest() : LangflowFixture(client_logger(), kKey) {}

  // Only the flow varies. Passing std::nullopt or "" gives a client without a flow, which can be
  // built but fails on calls that need one.
  LangflowApiClient client(std::optional<std::string> flow = "my-flow") {
    return LangflowApiClient(std::move(flow), fake->base_url(), kKey);
  }
  std::vector<rt::Value> read_all(rt::AsyncStream<rt::Value> stream) {
    return testing::read_all(std::move(stream));
  }
};

TEST_F(LangflowClientTest, ConstructionResolvesTheBaseUrlTheKeyAndTheHttpOptions) {
  // Stays set for the first checks, so they can tell a given key from one taken from the
  // environment.
  ScopedEnv env_key("LANGFLOW_API_KEY", "from-env");
  // All trailing slashes go, not just one, so that paths can be appended with a single slash.
  EXPECT_EQ(LangflowApiClient("f", "http://h:1///", "k").base_url(), "http://h:1");
  EXPECT_EQ(LangflowApiClient("f", "", "k").base_url(), default_langflow_base_url());
  // An empty key argument counts as not given and falls back to the environment; the next line
  // shows that a given key wins over it.
  EXPECT_EQ(LangflowApiClient("f", "http://h:1", "").api_key(), "from-env");
  EXPECT_EQ(LangflowApiClient("f", "http://h:1", "given").api_key(), "given");
  // A variable that is set but empty must fail in the same way as one that is not set.
  for (std::optional<std::string> empty_env :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv no_key("LANGFLOW_API_KEY", empty_env);
    EXPECT_EQ(error_of<rt::ValueError>([] { LangflowApiClient("f", "http://h:1"); }),
              "LANGFLOW_API_KEY not found. Please provide via config or environment variable.");
  }

  // A client may be built without a flow, which the log shows as None; listing flows and the
  // health check work without one.
  LangflowApiClient no_flow(std::nullopt, "http://h:1/", "k");
  EXPECT_EQ(logged(logging::INFO).back(), "Initialized Langflow API client for flow None at http://h:1");
  const auto& defaults = no_flow.client_kwargs();
  // The default wait is set for connecting and for reading separately, while timeout itself stays
  // at zero.
  EXPECT_EQ(defaults.connect_timeout, std::chrono::seconds(360));
  EXPECT_EQ(defaults.read_timeout, std::chrono::seconds(360));
  EXPECT_EQ(defaults.timeout.count(), 0);
  EXPECT_FALSE(defaults.trust_env);
  EXPECT_TRUE(defaults.follow_redirects);
  schema::HttpxClientOptions options;
  options.timeout = 2.5;
  options.trust_env = true;
  options.follow_redirects = false;
  options = schema::HttpxClientOptions::model_validate(
      rt::Map{{"timeout", 2.5}, {"trust_env", true}, {"follow_redirects", false}, {"http2", true}});
  const auto given = LangflowApiClient("f", "http://h:1", "k", options).client_kwargs();
  // The option is in seconds and may have a fraction: 2.5 becomes 2500 milliseconds.
  EXPECT_EQ(given.read_timeout, std::chrono::milliseconds(2500));
  EXPECT_TRUE(given.trust_env);
  EXPECT_FALSE(given.follow_redirects);
}

TEST_F(LangflowClientTest, BuildsTheRunUrlWithTheFlowIdAsOneSegment) {
  auto c = client();
  const std::string base = fake->base_url() + "/api/v1/run/";
  EXPECT_EQ(c.build_url(), base + "my-flow");
  // An empty flow id means the client's own flow, so the stream flag can be passed without naming
  // the flow again.
  EXPECT_EQ(c.build_url("", true), base + "my-flow?stream=true");
  EXPECT_EQ(c.build_url("other"), base + "other");
  // The characters that would end the segment or start a query or fragment are escaped: / becomes
  // %2F, ? becomes %3F, = becomes %3D and # becomes %23.
  EXPECT_EQ(c.build_url("a/b?c=1#d"), base + "a%2Fb%3Fc%3D1%23d");
  EXPECT_EQ(c.build_url("a..b"), base + "a..b");
  // Percent-encoding leaves dots as they are, and a segment of "." or ".." alone has a meaning in
  // URL paths, so these two ids are refused. Dots inside a longer id, as in "a..b", are allowed.
  for (const char* dots : {".", ".."})
    EXPECT_EQ(error_of<rt::ValueError>([&] { c.build_url(dots); }),
              std::string("Invalid flow ID: '") + dots + "'");
  EXPECT_EQ(error_of<rt::ValueError>([&] { client(std::nullopt).build_url(); }), "Flow ID is required");
  EXPECT_EQ(error_of<rt::ValueError>([&] { client("").ensure_flow_id(""); }), "Flow ID is required");

  // A flow id that would climb out of the run path reaches the server as the one segment it is.
  rt::run(c.call_flow("hi", std::nullopt, "../flows/"));
  // path is the decoded form. On the wire the slashes of the id are escaped, which keeps it inside
  // the run path.
  EXPECT_EQ(fake->requests().back().path, "/api/v1/run/../flows/");

  const rt::Headers headers = c.build_headers();
  // Compared as an ordered list, so adding a header or changing the order fails here.
  const std::vector<rt::Headers::Field> expected = {
      {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"x-api-key", kKey}};
  EXPECT_EQ(headers.fields(), expected);
  EXPECT_EQ(c.build_payload("q").keys(),
            (std::vector<std::string>{"output_type", "input_type", "input_value"}));
  // An empty session is left out in the same way as a missing one, rather than sent as an empty
  // text.
  EXPECT_EQ(c.build_payload("q", "").keys().size(), 3u);
  EXPECT_EQ(rt::Value(c.build_payload("q", "s1")).repr(),
            "{'output_type': 'chat', 'input_type': 'chat', 'input_value': 'q', 'session_id': 's1'}");
}

TEST_F(LangflowClientTest, CallFlowPostsTheRunRequestAndReturnsTheDecodedReply) {
  auto c = client();
  rt::Value reply = rt::run(c.call_flow("Hello", "session-1"));
  EXPECT_EQ(
      reply.at("outputs").as_list()[0].at("outputs").as_list()[0].at("results").at("message").at("text"),
      rt::Value("Echo: Hello"));
  // Further run options change nothing but the flow they may name.
  rt::Map options{{"configurable", rt::make_map({{"thread_id", "t"}})},
                  {"metadata", rt::make_map({{"a", 1}})}};
  rt::run(c.call_flow("Hello", "session-1", std::nullopt, options));
  // Allowed because the flow argument is std::nullopt in the call below. With a flow argument the
  // same option would be a repeated value, as the loop further down shows.
  options.set("flow_id", "picked");
  rt::run(c.call_flow("Hello", "session-1", std::nullopt, options));

  // Taken once the three calls are done, so the indexes below refer to the default run, the run
  // with extra options and the run with a picked flow.
  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    std::vector<std::string> ours;
    // The HTTP layer may add headers of its own, so only these three are collected, in the order
    // they arrived.
    for (const auto& [name, value] : r.headers)
      if (name == "Content-Type" || name == "Accept" || name == "x-api-key")
        ours.push_back(name + ": " + value);
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/json", "Accept: application/json",
                                              std::string("x-api-key: ") + kKey}));
    EXPECT_EQ(r.body.as_map().keys(),
              (std::vector<std::string>{"output_type", "input_type", "input_value", "session_id"}));
  }
  EXPECT_EQ(requests[0].path, "/api/v1/run/my-flow");
  // Equal raw bodies and targets show that "configurable" and "metadata" leave no trace in the
  // request.
  EXPECT_EQ(requests[1].raw_body, requests[0].raw_body);
  EXPECT_EQ(requests[1].target, requests[0].target);
  EXPECT_EQ(requests[2].path, "/api/v1/run/picked");
  EXPECT_EQ(logged(logging::DEBUG).front(), "Calling flow my-flow with non-streaming mode");

  // Whatever JSON the flow answers comes back as it is.
  fake->push(LangflowReply::json(rt::Value::list({1, "two"})));
  EXPECT_EQ(rt::run(c.call_flow("x")).repr(), "[1, 'two']");

  // Options that repeat an argument are refused before anything is sent.
  for (const char* name : {"input_value", "session_id", "flow_id"}) {
    // The call passes a flow but no session. "session_id" is refused all the same, so the option
    // collides with the argument even when that argument is empty.
    rt::Map repeat{{name, "x"}};
    EXPECT_EQ(error_of<rt::TypeError>([&] { rt::run(c.call_flow("q", std::nullopt, "f", repeat)); }),
              std::string("call_flow() got multiple values for keyword argument '") + name + "'");
  }
  // Three requests from the first part and one for the list reply; the three refused calls add
  // nothing.
  EXPECT_EQ(fake->requests().size(), 4u);
}

TEST_F(LangflowClientTest, CallFlowFailuresAreLoggedAndKeepTheirKind) {
  // setup queues the failing reply. An empty error_start matches any text, which is used where
  // only the kind of error is fixed.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error_type;
    std::string error_start;  // of the error's text
    std::string log_start;
  };
  const std::string http = "HTTP error during flow execution: ";
  const std::vector<Case> cases = {
      {"404", [&] { fake->push(LangflowReply::error(404, "Flow not found")); }, "HTTPStatusError",
       "Client error '404 Not Found'", http + "Client error '404"},
      {"401", [&] { fake->push(LangflowReply::error(401, "no")); }, "HTTPStatusError", "Client error '401",
       http},
      {"500", [&] { fake->push(LangflowReply::error(500, "boom")); }, "HTTPStatusError", "Server error '500",
       http},
      {"not JSON", [&] { fake->push(LangflowReply::text("<html>oops</html>")); }, "ValueError",
       "Failed to parse flow response: ", "Error parsing flow response: "},
      {"cut body",
       [&] {
         // The text is incomplete JSON, but the broken connection is noticed first, so the failure
         // is a ConnectionError with the HTTP log line and not a parse error.
         auto reply = LangflowReply::text("{\"outputs\": [");
         reply.cut = true;
         fake->push(reply);
       },
       "ConnectionError", "", http},
  };
  auto c = client();
  for (const auto& cs : cases) {
    capture.handler().clear();
    cs.setup();
    // Kept as an exception_ptr so that one handler can take every kind of error, and its type name
    // and text can be compared afterwards.
    std::exception_ptr failure;
    try {
      rt::run(c.call_flow("q"));
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << cs.name;
    EXPECT_EQ(rt::error_type_name(failure), cs.error_type) << cs.name;
    EXPECT_EQ(rt::error_text(failure).rfind(cs.error_start, 0), 0u)
        << cs.name << ": " << rt::error_text(failure);
    const auto errors = logged(logging::ERROR);
    // One failure must give one ERROR line, so the error is not logged again on its way out.
    ASSERT_EQ(errors.size(), 1u) << cs.name;
    EXPECT_EQ(errors[0].rfind(cs.log_start, 0), 0u) << cs.name << ": " << errors[0];
  }
  // The parse failure carries the decoding error as its cause.
  fake->push(LangflowReply::text("not json"));
  try {
    rt::run(c.call_flow("q"));
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(rt::error_type_name(e.cause()), "JSONDecodeError");
  }

  // Transport failures: nobody listening, and a server slower than the time-out.
  LangflowApiClient refused("f", closed_port_url(), kKey);
  EXPECT_THROW(rt::run(refused.call_flow("q")), rt::ConnectionError);
  schema::HttpxClientOptions quick;
  // The limit of 0.2 seconds is a tenth of the server's delay of 2 seconds, so the time-out comes
  // first even on a slow machine.
  quick.timeout = 0.2;
  LangflowApiClient impatient("f", fake->base_url(), kKey, quick);
  auto slow = LangflowReply::answer("late");
  slow.delay = std::chrono::seconds(2);
  fake->push(slow);
  capture.handler().clear();
  EXPECT_THROW(rt::run(impatient.call_flow("q")), rt::TimeoutError);
  EXPECT_EQ(logged(logging::ERROR).at(0).rfind(http, 0), 0u);

  // Without a flow nothing is sent or logged; the client stays usable after every failure.
  capture.handler().clear();
  const auto sent = fake->requests().size();
  // The flow is checked before the request is made, so this error is not logged as an HTTP failure
  // and the request count does not move.
  EXPECT_EQ(error_of<rt::ValueError>([&] { rt::run(client(std::nullopt).call_flow("q")); }),
            "Flow ID is required");
  EXPECT_EQ(fake->requests().size(), sent);
  EXPECT_TRUE(logged(logging::ERROR).empty());
  // Uses the client that went through the failing replies above, to show that none of them left it
  // in a broken state.
  EXPECT_TRUE(rt::run(c.call_flow("again")).is_map());
}

TEST_F(LangflowClientTest, AnEmptyBaseUrlFailsEachRequestWithAClearError) {
  // What a LANGFLOW_BASE_URL that is set but empty leaves a client with.
  LangflowApiClient c("f", "/", kKey);
  EXPECT_EQ(c.base_url(), "");
  const std::string message = error_of<rt::ValueError>([&] { rt::run(c.call_flow("q")); });
  EXPECT_EQ(message.rfind("The Langflow base URL is empty", 0), 0u) << message;
  // The error that a call throws for this base URL becomes a plain false in the health check.
  EXPECT_FALSE(rt::run(c.health_check()));
}

TEST_F(LangflowClientTest, RedirectsAreFollowed) {
  auto c = client();
  fake->push(LangflowReply::redirect(fake->base_url() + "/api/v1/run/moved"));
  EXPECT_TRUE(rt::run(c.call_flow("q")).is_map());
  EXPECT_EQ(fake->requests().back().path, "/api/v1/run/moved");
  // The redirect stays on the same server and port, so the key is sent along with the second
  // request.
  EXPECT_EQ(fake->requests().back().headers.get("x-api-key"), kKey);
}

TEST_F(LangflowClientTest, ARedirectToAnotherOriginLeavesTheKeyBehind) {
  // A second server has a port of its own, and a different port is enough to make it another
  // origin.
  ServerThread<FakeLangflowServer> elsewhere;
  auto c = client();
  fake->push(LangflowReply::redirect(elsewhere->base_url() + "/api/v1/run/moved"));
  EXPECT_TRUE(rt::run(c.call_flow("q")).is_map());
  // Checked with ASSERT because the next line reads element 0.
  ASSERT_EQ(elsewhere->requests().size(), 1u);
  EXPECT_FALSE(elsewhere->requests()[0].headers.contains("x-api-key"));
}

TEST_F(LangflowClientTest, StreamFlowHandsOutEachValueWhileTheFlowStillRuns) {
  auto c = client();
  // The end line is held until release(). If the client collected the whole reply before handing
  // anything out, the first next() would not return.
  fake->push(LangflowReply::streamed({{add_message_line("Hello") + "\n"}, {end_line() + "\n", true}}));
  auto events = c.stream_flow("Hi", "s");
  EXPECT_TRUE(fake->requests().empty());  // nothing is sent before the first next()
  std::size_t sent_at_first = 0;
  auto consume = [&]() -> rt::Awaitable<std::vector<rt::Value>> {
    std::vector<rt::Value> got;
    got.push_back(*co_await events.next());
    // Read between the first value and the release, when just one of the two chunks can have gone
    // out.
    sent_at_first = fake->chunks_sent();
    // Must come before the loop, which waits for the held line.
    fake->release();
    while (auto value = co_await events.next()) got.push_back(*value);
    co_return got;
  };
  const auto got = rt::run(consume());
  EXPECT_EQ(sent_at_first, 1u);  // the end line was still held back
  ASSERT_EQ(got.size(), 2u);
  // The client hands out the decoded line as it is; turning it into a typed event is left to
  // parse_stream_event.
  EXPECT_EQ(got[0].at("data").at("text"), rt::Value("Hello"));
  const auto r = fake->requests().at(0);
  EXPECT_EQ(r.target, "/api/v1/run/my-flow?stream=true");
  EXPECT_EQ(r.body.as_map().keys(),
            (std::vector<std::string>{"output_type", "input_type", "input_value", "session_id"}));
  EXPECT_EQ(logged(logging::DEBUG).at(0), "Calling flow my-flow with streaming mode");
}

TEST_F(LangflowClientTest, StreamFlowReadsLinesAsLangflowWritesThem) {
  const std::string message = add_message_line("Hello");
  // The chunks do not line up with the lines: the first message is split after 10 characters, one
  // chunk holds the two lines "[1, 2]" and "3", and the last line has no line end. The reader has
  // to join and split text on line ends alone.
  fake->push(LangflowReply::streamed({
      {message.substr(0, 10)},
      {message.substr(10) + "\n\n"},  // a line split across chunks, then a blank line
      {"   \r\n"},
      {"data: " + message + "\n"},  // the framing of server-sent events is not JSON
      {"not json at all\n"},
      {"[1, 2]\n3\n"},
      {end_line() + "\n"},
      {add_message_line("after the end")},  // the last line, without its line end
  }));
  const auto values = read_all(client().stream_flow("Hi"));
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[0].at("data").at("text"), rt::Value("Hello"));
  EXPECT_EQ(values[1].repr(), "[1, 2]");
  EXPECT_EQ(values[2], rt::Value(3));
  // The end event is an ordinary value here and reading goes on after it, so a consumer that wants
  // to stop there must do so itself.
  EXPECT_EQ(values[3].get("event"), rt::Value("end"));
  EXPECT_EQ(values[4].at("data").at("text"), rt::Value("after the end"));
  // Blank lines and lines of spaces are skipped without a word; only lines with text that is not
  // JSON are reported.
  EXPECT_EQ(logged(logging::WARNING), (std::vector<std::string>{"Skipping non-JSON line: data: " + message,
                                                                "Skipping non-JSON line: not json at all"}));
}

TEST_F(LangflowClientTest, StreamFlowFailuresReachTheConsumerAfterWhatWasRead) {
  auto c = client();
  // An error status yields nothing.
  fake->push(LangflowReply::error(403, "An API key must be passed as query or header"));
  // The status is checked before the body is read as lines, so the error's text is never handed
  // out as a value.
  EXPECT_THROW(read_all(c.stream_flow("q")), rt::HttpStatusError);
  EXPECT_EQ(logged(logging::ERROR).at(0).rfind("HTTP error during streaming: Client error '403", 0), 0u);

  // A body broken off after one line: that line is delivered, then the error.
  capture.handler().clear();
  auto cut = LangflowReply::lines({add_message_line("first")});
  cut.cut = true;
  fake->push(cut);
  auto stream = c.stream_flow("q");
  // Reads by hand, because read_all would throw at the break and lose the line that came before
  // it.
  auto read_then_fail = [&]() -> rt::Awaitable<std::string> {
    auto first = co_await stream.next();
    EXPECT_TRUE(first.has_value());
    try {
      co_await stream.next();
    } catch (const rt::ConnectionError&) {
      co_return "ConnectionError";
    }
    co_return "no error";
  };
  EXPECT_EQ(rt::run(read_then_fail()), "ConnectionError");
  EXPECT_EQ(logged(logging::ERROR).size(), 1u);

  // A line past the cap ends the stream, though its line end never comes.
  capture.handler().clear();
  // 9 MiB without a line end is 9437184 bytes, above the line limit of 8388608. The limit has to
  // apply to the unfinished line, since waiting for its end would let the buffer keep growing.
  fake->push(LangflowReply::streamed({{std::string(9 * 1024 * 1024, 'x')}}));
  const std::string too_long = error_of<rt::ValueError>([&] { read_all(c.stream_flow("q")); });
  EXPECT_NE(too_long.find("is longer than the limit of 8388608 bytes"), std::string::npos) << too_long;
  EXPECT_EQ(logged(logging::ERROR).at(0), "Error during streaming: " + too_long);

  // Without a flow: the error at the first next(), nothing sent, nothing logged.
  capture.handler().clear();
  const auto sent = fake->requests().size();
  EXPECT_EQ(error_of<rt::ValueError>([&] { read_all(client(std::nullopt).stream_flow("q")); }),
            "Flow ID is required");
  EXPECT_EQ(fake->requests().size(), sent);
  EXPECT_TRUE(logged(logging::ERROR).empty());
  // A repeated argument is refused when the stream is made.
  rt::Map repeat{{"session_id", "s"}};
  // No value is read here: the call itself throws, whereas a missing flow is reported only once
  // reading starts.
  EXPECT_THROW(c.stream_flow("q", std::nullopt, std::nullopt, repeat), rt::TypeError);
}

// A flow that never ends its stream, with lines the client skips or the agent passes over, fails
// at what the stream may send in all; within it the same stream reads to its end.
TEST_F(LangflowClientTest, AStreamEndsAtWhatItMaySendInAll) {
  auto c = client();
  EXPECT_EQ(c.max_stream_size(), DEFAULT_MAX_STREAM_SIZE);
  // 1 MiB. The tests send a little more than this, then allow twice as much for the same data.
  constexpr std::size_t BOUND = 1024 * 1024;
  const std::string line = add_message_line("partial") + "\n";
  // Repeats one message until the chunk holds at least 64 KiB of complete lines, so both cases
  // send about the same amount.
  std::string messages;
  while (messages.size() < 64 * 1024) messages += line;
  const struct {
    const char* what;
    std::string chunk;  // sent 20 times: 1.25 MiB and more
  } cases[] = {{"blank lines", std::string(64 * 1024, '\n')}, {"messages", messages}};
  // 20 chunks of 64 KiB are 1.25 MiB, over the bound of 1 MiB and under 2 MiB. Blank lines give no
  // values but still count, so a stream cannot run on without limit by sending nothing useful.
  for (const auto& k : cases) {
    fake->push(LangflowReply::streamed(std::vector<LangflowChunk>(20, LangflowChunk{k.chunk})));
    c.set_max_stream_size(BOUND);
    EXPECT_EQ(error_of<rt::ValueError>([&] { read_all(c.stream_flow("q")); }),
              "a streamed reply sent more than max_stream_size (1048576 bytes)")
        << k.what;
    // Queued a second time because the failed read used up the first reply.
    fake->push(LangflowReply::streamed(std::vector<LangflowChunk>(20, LangflowChunk{k.chunk})));
    c.set_max_stream_size(2 * BOUND);
    EXPECT_NO_THROW(read_all(c.stream_flow("q"))) << k.what;
  }
}

TEST_F(LangflowClientTest, ClosingAStreamEarlyClosesTheReplyQuietly) {
  auto c = client();
  fake->push(LangflowReply::streamed({{add_message_line("one") + "\n"}, {end_line() + "\n", true}}));
  // The stream lives inside the coroutine and is destroyed when it returns, after one value, with
  // the reply still open. Giving up like this is not a failure, so no line is logged.
  auto drop_after_one = [&]() -> rt::Awaitable<void> {
    auto stream = c.stream_flow("q");
    EXPECT_TRUE((co_await stream.next()).has_value());
  };  // dropped on its loop while the server still holds its last line
  rt::run(drop_after_one());
  // Frees the held line so that the server can finish that reply before the client is used again.
  fake->release();
  EXPECT_TRUE(logged(logging::ERROR).empty());
  EXPECT_TRUE(logged(logging::WARNING).empty());
  EXPECT_EQ(read_all(c.stream_flow("again")).size(), 2u);  // the echo's two lines
}

TEST_F(LangflowClientTest, ParseStreamEventGivesOneFormPerKind) {
  auto c = client();
  auto parse = [&](const std::string& json) { return c.parse_stream_event(rt::parse_json(json)); };
  struct Case {
    std::string event;
    std::string parsed;  // repr without "raw"
  };
  // Absent and null differ: missing data gives the sender 'Unknown' and empty content, while
  // explicit nulls stay None. The event name is matched exactly, so "End" is unknown, and an
  // unknown event is printed whole as its content.
  const std::vector<Case> cases = {
      {R"({"event": "add_message", "data": {"sender": "Machine", "text": "Hi"}})",
       "{'type': 'add_message', 'sender': 'Machine', 'content': 'Hi'}"},
      {R"({"event": "add_message"})", "{'type': 'add_message', 'sender': 'Unknown', 'content': ''}"},
      {R"({"event": "add_message", "data": {"sender": null, "text": null}})",
       "{'type': 'add_message', 'sender': None, 'content': None}"},
      {R"({"event": "end", "data": {}})", "{'type': 'end', 'content': 'Stream completed', 'final': True}"},
      {R"({"event": "End", "n": 1})",
       "{'type': 'unknown', 'event_type': 'End', 'content': \"{'event': 'End', 'n': 1}\"}"},
      {R"({"data": {}})", "{'type': 'unknown', 'event_type': None, 'content': \"{'data': {}}\"}"},
  };
  for (const auto& cs : cases) {
    rt::Value event = rt::parse_json(cs.event);
    rt::Value parsed = c.parse_stream_event(event);
    ASSERT_TRUE(parsed.is_map()) << cs.event;
    EXPECT_TRUE(parsed.at("raw").is(event)) << cs.event;  // the value itself, not a copy
    // "raw" is removed from a copy, so the parsed value itself stays intact and the remaining keys
    // can be compared as text.
    rt::Value shown = parsed.copy();
    shown.as_map().erase("raw");
    EXPECT_EQ(shown.repr(), cs.parsed);
  }
  EXPECT_TRUE(parse(R"({"event": "add_message"})").at("type") == rt::Value("add_message"));
  capture.handler().clear();
  // Null data is an error although absent data is not, and a value that is not a mapping cannot be
  // an event. Each gives a null result and one warning instead of an exception, so one bad line
  // need not end a stream.
  for (const char* bad : {R"({"event": "add_message", "data": null})",
                          R"({"event": "add_message", "data": "x"})", "[1, 2]", "\"text\""})
    EXPECT_TRUE(parse(bad).is_null()) << bad;
  const auto warnings = logged(logging::WARNING);
  ASSERT_EQ(warnings.size(), 4u);
  for (const auto& w : warnings) EXPECT_EQ(w.rfind("Error parsing stream event: ", 0), 0u) << w;
}

TEST_F(LangflowClientTest, SessionsAreKeptPerThreadOnlyWhenAThreadIsNamed) {
  auto c = client();
  capture.handler().clear();
  const std::string a = c.get_or_create_session("thread-1");
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(c.get_or_create_session("thread-1"), a);
  // No thread and an empty thread both give a new id that is not stored, so only thread-1 is
  // counted on the next line.
  EXPECT_NE(c.get_or_create_session(), c.get_or_create_session(""));
  EXPECT_EQ(c.sessions().size(), 1u);
  c.clear_session("thread-1");
  // Clearing a thread that is no longer there is accepted and logs nothing.
  c.clear_session("thread-1");
  c.clear_all_sessions();
  const auto lines = logged(logging::DEBUG);
  // Three created sessions, one cleared thread and the final clearing. Neither the repeated lookup
  // of thread-1 nor its second clearing adds a line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Created new session " + a + " for thread thread-1");
  EXPECT_EQ(lines[1].rfind("Created new session ", 0), 0u);
  // The length leaves room for the id only, so the line must not mention a thread.
  EXPECT_EQ(lines[1].size(), std::string("Created new session ").size() + 36);
  EXPECT_EQ(lines[3], "Cleared session for thread thread-1");
  EXPECT_EQ(lines[4], "Cleared all sessions");
  EXPECT_TRUE(c.sessions().empty());
}

TEST_F(LangflowClientTest, FlowListingSendsTheWholeQueryInOrder) {
  auto c = client(std::nullopt);
  EXPECT_EQ(rt::run(c.get_all_flows()).as_list().at(0).at("id"), rt::Value("echo"));  // listing needs no flow
  // The empty project id is left out of the query instead of being sent as an empty value, and a
  // size of 1000 is still accepted without a warning.
  rt::run(c.get_flows({.project_id = "", .remove_example_flows = true}, false, 2, 1000));
  // 1001 is one above MAX_PAGE_SIZE. It is logged as large but sent unchanged, so the limit warns
  // and does not cap.
  rt::run(c.get_flows({.project_id = "p 1"}, true, 1, 1001));
  const auto requests = fake->requests();
  EXPECT_EQ(requests[0].target,
            "/api/v1/flows/?remove_example_flows=false&components_only=false&get_all=true&header_flows=false"
            "&page=1&size=50");
  EXPECT_EQ(
      requests[1].query,
      "remove_example_flows=true&components_only=false&get_all=false&header_flows=false&page=2&size=1000");
  // The project id comes last, and its space is sent as %20.
  EXPECT_EQ(requests[2].query.substr(requests[2].query.find("&page")), "&page=1&size=1001&project_id=p%201");
  EXPECT_EQ(requests[0].headers.get("x-api-key"), kKey);
  EXPECT_EQ(logged(logging::WARNING), std::vector<std::string>{"Large page size requested: 1001"});

  // Both values are wrong here and the error names the page, so the page is checked first. Neither
  // call reaches the server.
  EXPECT_EQ(error_of<rt::ValueError>([&] { rt::run(c.get_flows({}, true, 0, 0)); }), "page must be >= 1");
  EXPECT_EQ(error_of<rt::ValueError>([&] { rt::run(c.get_flows({}, true, 1, 0)); }), "size must be >= 1");
  EXPECT_EQ(fake->requests().size(), 3u);
}

TEST_F(LangflowClientTest, FlowListingReadsEachReplyShape) {
  auto c = client(std::nullopt);
  struct Case {
    const char* name;
    LangflowReply reply;
    std::string result;
    std::vector<std::string> warnings;
  };
  // A reply may be a bare array or an object with "flows". A "flows" key is returned as it is,
  // even when null; any other shape gives an empty list and two warnings that describe what came.
  const std::vector<Case> cases = {
      {"array", LangflowReply::json(rt::parse_json(R"([{"id": "a"}])")), "[{'id': 'a'}]", {}},
      {"empty array", LangflowReply::json(rt::Value::list({})), "[]", {}},
      {"flows key",
       LangflowReply::json(rt::parse_json(R"({"flows": [{"id": "b"}], "total": 1})")),
       "[{'id': 'b'}]",
       {}},
      {"flows null", LangflowReply::json(rt::parse_json(R"({"flows": null})")), "None", {}},
      {"object without flows",
       LangflowReply::json(rt::parse_json(R"({"detail": "x"})")),
       "[]",
       {"Unexpected response format: dict", "Response keys: ['detail']"}},
      {"text",
       LangflowReply::json(rt::Value("x")),
       "[]",
       {"Unexpected response format: str", "Response keys: Not a dict"}},
  };
  for (const auto& cs : cases) {
    capture.handler().clear();
    fake->push(cs.reply);
    EXPECT_EQ(rt::run(c.get_flows()).repr(), cs.result) << cs.name;
    EXPECT_EQ(logged(logging::WARNING), cs.warnings) << cs.name;
  }

  // A body that is not JSON: two error lines around the start of the body, then a ValueError.
  capture.handler().clear();
  // The body has 600 characters so that the log must shorten it: the expected line holds the first
  // 500 and then "...".
  fake->push(LangflowReply::text(std::string(600, 'z')));
  const std::string message = error_of<rt::ValueError>([&] { rt::run(c.get_flows()); });
  EXPECT_EQ(message.rfind("Unexpected error during flows request: Failed to parse flows response: ", 0), 0u)
      << message;
  // Asks for lines of every level, so the three error lines must be the only output of the failed
  // call.
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[0],
      "Failed to parse JSON response: " +
          message.substr(
              std::string("Unexpected error during flows request: Failed to parse flows response: ").size()));
  EXPECT_EQ(lines[1], "Response body: " + std::string(500, 'z') + "...");
  EXPECT_EQ(lines[2], message);

  // HTTP errors: the status when there is a reply, "Unknown" when there is none.
  capture.handler().clear();
  fake->push(LangflowReply::error(403, "forbidden"));
  EXPECT_THROW(rt::run(c.get_flows()), rt::HttpStatusError);
  LangflowApiClient refused(std::nullopt, closed_port_url(), kKey);
  EXPECT_THROW(rt::run(refused.get_flows()), rt::ConnectionError);
  const auto errors = logged(logging::ERROR);
  // Two lines for each of the two failures: the error, then the status. A refused connection has
  // no reply to take a status from.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0].rfind("HTTP error retrieving flows: Client error '403", 0), 0u);
  EXPECT_EQ(errors[1], "Response status: 403");
  EXPECT_EQ(errors[2].rfind("HTTP error retrieving flows: ", 0), 0u);
  EXPECT_EQ(errors[3], "Response status: Unknown");
}

TEST_F(LangflowClientTest, HealthIsTrueOnlyForA200) {
  auto c = client();
  EXPECT_TRUE(rt::run(c.health_check()));
  // 204 is a success status too, but it does not count as healthy; the check is for 200 exactly.
  for (int status : {204, 503}) {
    fake->push(LangflowReply::text("", status));
    EXPECT_FALSE(rt::run(c.health_check())) << status;
  }
  // An unhealthy status is an ordinary result and is not logged. A connection that fails, as tried
  // below, leaves one warning.
  EXPECT_TRUE(logged().size() == 1);  // the construction's line only
  const auto r = fake->requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/health");
  EXPECT_EQ(r.headers.get("x-api-key"), kKey);
  // A GET without a body sends the key alone, without the JSON headers that the run requests use.
  EXPECT_FALSE(r.headers.contains("Content-Type"));
  EXPECT_FALSE(r.headers.contains("Accept"));

  LangflowApiClient refused(std::nullopt, closed_port_url(), kKey);
  EXPECT_FALSE(rt::run(refused.health_check()));
  const auto warnings = logged(logging::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Health check failed: ", 0), 0u);
}

TEST(LangflowPackage, ExportsTheClientAndTheEventTypes) {
  static_assert(std::is_class_v<ornil_agents::clients::langflow::LangflowApiClient>);
  // The members can be compared directly with the event names found in the JSON, so no conversion
  // is needed there.
  EXPECT_TRUE(LangflowEventType::ADD_MESSAGE == "add_message");
  EXPECT_TRUE(LangflowEventType::END == "end");
  EXPECT_EQ(rt::to_string(LangflowEventType::UNKNOWN), "unknown");
  // Fixes the number of members, so adding an event type fails here until the test is extended.
  EXPECT_EQ(rt::enum_members<LangflowEventType>().size(), 3u);
  EXPECT_EQ(MAX_PAGE_SIZE, 1000);
}

}  // namespace
}  // namespace ornil_agents::clients::langflow
