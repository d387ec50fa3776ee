// A2AConnector against the official A2A JS SDK's server (tests/peers), on loopback: the echo agent,
// the scripted agent, a canceled task, and examples/a2a_send.
#include <gtest/gtest.h>

#include <sstream>

#include "ornil_agents/utils/a2a_connector.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/a2a_connector_responses.hpp"
#include "tests/support/node_peer.hpp"

namespace {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
using connector_test::collect;
using ornil::testing::NodePeer;
using ornil_agents::utils::A2AConnector;

// A peer server started for one test (its script and arguments): its base URL, and its card.
struct SdkServer {
  // Waits for the script's first output line, which is JSON holding the port it listens on, and
  // only then fetches the card from that address. Taking the port from the peer means that no
  // fixed one has to be free.
  explicit SdkServer(std::vector<std::string> args) : peer(std::move(args)) {
    const std::string line = peer.read_line();
    // Tested before parsing, so a peer that fails to start gives this message instead of a JSON
    // error.
    if (line.empty()) throw std::runtime_error("the SDK server did not start");
    base = "http://127.0.0.1:" + std::to_string(rt::parse_json(line).as_map().at("port").as_int());
    card = rt::run(a2a::fetch_agent_card(base));
  }
  // As a member it is already built when the constructor body reads from it. If the body throws,
  // it is still destroyed, though the SdkServer itself never came to exist.
  NodePeer peer;
  std::string base;
  a2a::AgentCard card;
};

TEST(A2AConnectorPeer, TheSdkEchoAgentStreamsFoldsAndAnswersWithAMessage) {
  SdkServer server({"tests/peers/a2a_echo_server.mjs"});
  // The stream gives one response with the echoed text and its artifact, then one that marks
  // completion. The folded send below merges the two: the artifact comes from the first, the
  // content and state from the second.
  const std::vector<rt::Map> responses = rt::run(collect(A2AConnector::astream_to_agent(server.card, "hi")));
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].get("content"), rt::Value("echo: hi"));
  EXPECT_EQ(responses[0].at("artifacts").as_list().size(), 1u);
  EXPECT_EQ(responses[1].get("task_state"), rt::Value("completed"));
  EXPECT_EQ(responses[1].get("final"), rt::Value(true));

  const rt::Map folded = A2AConnector::send_to_agent(server.card, "hi");
  EXPECT_EQ(folded.get("status"), rt::Value("success"));
  EXPECT_EQ(folded.get("content"), rt::Value("done"));  // the last text: the completion's
  EXPECT_EQ(folded.get("final"), rt::Value(true));
  EXPECT_EQ(folded.at("artifacts").as_list().size(), 1u);

  // A query starting with "message" is answered with a plain message and no task, so nothing ever
  // reports completion and "final" stays false.
  const rt::Map message = A2AConnector::send_to_agent(server.card, "message hi");
  EXPECT_EQ(message.get("content"), rt::Value("reply to message hi"));
  EXPECT_EQ(message.get("final"), rt::Value(false));
}

TEST(A2AConnectorPeer, TheSdkScriptedAgentsEndingsFold) {
  SdkServer server({"tests/peers/a2a_scripted_server.mjs"});
  struct Case {
    const char* query;
    const char* status;
    const char* task_state;
    const char* content;
    std::size_t artifacts;
  };
  // Chunks of one artifact are joined as they come, trailing space included, and count as one
  // artifact. An error's content is a fixed phrase plus the agent's own text if it sent any:
  // "failed" has ": it broke" after it, "rejected" has nothing. A task that asks for input counts
  // as a success, not an error.
  const std::vector<Case> cases = {
      {"chunks 4", "success", "completed", "t0 t1 t2 t3 ", 1},
      {"failed", "error", "failed", "Remote agent task failed: it broke", 0},
      {"rejected", "error", "rejected", "Remote agent task rejected", 0},
      {"input", "success", "input-required", "need more", 0},
      {"file task", "success", "completed", "", 1},
  };
  for (const Case& c : cases) {
    const rt::Map folded = A2AConnector::send_to_agent(server.card, c.query);
    EXPECT_EQ(folded.get("status"), rt::Value(c.status)) << c.query;
    EXPECT_EQ(folded.get("task_state"), rt::Value(c.task_state)) << c.query;
    EXPECT_EQ(folded.get("content"), rt::Value(c.content)) << c.query;
    // Error rows skip these checks, so the 0 in their artifacts column is never compared.
    if (std::string(c.status) == "success") {
      EXPECT_EQ(folded.get("final"), rt::Value(true)) << c.query;
      EXPECT_EQ(folded.at("artifacts").as_list().size(), c.artifacts) << c.query;
    }
  }
}

TEST(A2AConnectorPeer, ATaskCanceledThroughTheClientEndsAsTheCanceledError) {
  SdkServer server({"tests/peers/a2a_scripted_server.mjs"});
  // The coroutine reaches `server` through the lambda's capture, and the lambda is a temporary.
  // That holds because run finishes the coroutine before this statement ends.
  const std::vector<rt::Map> responses = rt::run([&]() -> rt::Awaitable<std::vector<rt::Map>> {
    auto stream = A2AConnector::astream_to_agent(server.card, "wait");
    std::vector<rt::Map> out;
    // The first response has to be read before canceling, since the task id comes from it.
    auto first = co_await stream.next();
    // A stream that ends at once returns an empty list, so the size check outside fails instead of
    // an empty optional being read.
    if (!first) co_return out;
    out.push_back(*first);
    // The cancel goes through a separate client while the stream is still open, and the stream
    // must then report the ending by itself.
    a2a::A2AClient client(server.card, rt::HttpClientOptions{});
    a2a::TaskIdParams params;
    params.id = first->get("task_id").as_text();
    co_await client.cancel_task(std::move(params));
    while (auto response = co_await stream.next()) out.push_back(std::move(*response));
    co_return out;
  }());
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].get("content"), rt::Value("waiting"));
  // Compares the whole map, so an error response carrying further keys, such as "final" or a task
  // id, would fail here.
  EXPECT_EQ(
      responses[1],
      (rt::Map{{"status", "error"}, {"task_state", "canceled"}, {"content", "Remote agent task canceled"}}));
}

#ifdef ORNIL_A2A_SEND_PATH
// The example's output lines and exit code; its standard error goes to the test's log.
std::pair<std::vector<std::string>, int> run_example(std::vector<std::string> arguments) {
  ornil::testing::ChildProcess example(ORNIL_A2A_SEND_PATH, std::move(arguments));
  // Closing the input gives the example end-of-file should it read there, so it can't wait for
  // input that never comes.
  example.close_input();
  std::vector<std::string> lines;
  // All output is read before waiting for the exit. In the other order, a child that filled the
  // pipe would block on writing while the test blocked on waiting.
  std::istringstream output(example.read_all());
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  return {lines, example.wait()};
}

TEST(A2AConnectorPeer, TheA2aSendExampleTalksToTheSdkServer) {
  // The extra flag makes the server print a JSON line for each run of the agent, which the count
  // of runs below relies on.
  SdkServer server({"tests/peers/a2a_echo_server.mjs", "--report-runs"});
  const auto [streamed, streamed_code] =
      run_example({"--url", server.base, "--stream", "--timeout", "30", "hello"});
  EXPECT_EQ(streamed_code, 0);
  ASSERT_EQ(streamed.size(), 3u);  // two streamed responses, then the one folded from them
  const rt::Map first = rt::parse_json(streamed[0]).as_map();
  EXPECT_EQ(first.get("content"), rt::Value("echo: hello"));
  const rt::Map final_response = rt::parse_json(streamed[2]).as_map();
  EXPECT_EQ(final_response.get("final"), rt::Value(true));
  EXPECT_EQ(final_response.get("task_id").str(), first.get("task_id").str())
      << "the streamed task, not another";
  EXPECT_EQ(final_response.get("context_id").str(), first.get("context_id").str());

  // The agent ran once for the streamed send: the server reports each run, and a plain send after
  // it marks where that send's runs end.
  // A message answers to the end too: it opens no task, and the exchange ends with it.
  const auto [message, message_code] = run_example({"--url", server.base, "message hi"});
  EXPECT_EQ(message_code, 0);
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(rt::parse_json(message[0]).as_map().get("content"), rt::Value("reply to message hi"));
  std::vector<std::string> runs;
  // Reading a line blocks, so the loop needs a known stopping point. The later "message hi" run
  // gives it one, and whatever was reported before it belongs to the streamed send. An empty line
  // ends the loop too.
  for (std::string line = server.peer.read_line(); !line.empty(); line = server.peer.read_line()) {
    const rt::Map run = rt::parse_json(line).as_map();
    if (run.get("run") == rt::Value("message hi")) break;
    runs.push_back(run.get("task").str());
  }
  // Exactly one run, with the streamed task's id, shows that the folded third line came from the
  // stream and not from sending the query again.
  EXPECT_EQ(runs, std::vector<std::string>{first.get("task_id").str()});

  const auto [help, help_code] = run_example({"--help"});
  EXPECT_EQ(help_code, 0);
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help[0], "usage: a2a_send --url BASE_URL [--stream] [--timeout SECONDS] QUERY");

  // Exit code 2 stands for arguments that can't be used: no query, a malformed URL or a timeout of
  // zero. The last check has usable arguments but nothing to connect to, and that gives 1.
  EXPECT_EQ(run_example({"--url", server.base}).second, 2);
  EXPECT_EQ(run_example({"--url", "not-a-url", "hello"}).second, 2);
  EXPECT_EQ(run_example({"--url", server.base, "--timeout", "0", "hello"}).second, 2);
  EXPECT_EQ(run_example({"--url", "http://127.0.0.1:1", "hello"}).second, 1);
}
#endif

}  // namespace
