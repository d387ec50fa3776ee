// A stream whose client reads slower than the agent works, or not at all: what waits for it is
// bounded (DefaultRequestHandlerOptions::max_stream_queued_bytes), and past it that stream alone
// ends, with an error that names the bound, while the run and its other callers go on.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/a2a/server/a2a_application.hpp"
#include "platform/a2a/server/in_memory_task_store.hpp"
#include "platform/a2a/server/task_updater.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/sse.hpp"
#include "tests/platform_a2a/echo_agent.hpp"
#include "tests/platform_a2a/test_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace ornil::a2a;
using namespace a2a_test;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Submitted, working, then once `gate` opens many appended pieces of one artifact, far more in all
// than the socket buffers of both sides hold, each once a reader has had the one before (so that
// reader never falls behind); then completed.
class ChunkingAgent : public AgentExecutor {
 public:
  static constexpr int kChunks = 3000;
  static constexpr std::size_t kChunkSize = 4096;
  rt::Event at_gate;
  rt::Event gate;
  int read = 0;  // by the reader
  rt::Event progress;

  rt::Awaitable<void> execute(RequestContext& context, EventQueue& queue) override {
    TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    co_await updater.submit();
    co_await updater.start_work();
    at_gate.set();
    co_await gate.wait();
    for (int i = 0; i < kChunks; ++i) {
      std::vector<Part> parts;
      parts.push_back(text_part(std::string(kChunkSize, 'a')));
      co_await updater.add_artifact(std::move(parts), "answer", "answer-1", std::nullopt, i > 0);
      while (read <= i) {
        progress.clear();
        co_await progress.wait();
      }
    }
    co_await updater.complete();
  }
  rt::Awaitable<void> cancel(RequestContext&, EventQueue&) override { co_return; }
};

std::string stream_request(std::string_view method, std::string_view params) {
  const std::string body = jsonrpc_request(method, params);
  return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The JSON-RPC replies of a streamed answer read raw: every "data:" line.
std::vector<rt::Value> replies_in(const std::string& raw) {
  std::vector<rt::Value> replies;
  for (std::size_t at = raw.find("data: "); at != std::string::npos; at = raw.find("data: ", at)) {
    const std::size_t end = raw.find('\n', at);
    replies.push_back(rt::parse_json(raw.substr(at + 6, end - at - 6)));
    at = end;
  }
  return replies;
}

bool is_artifact(const rt::Value& reply) {
  const rt::Value* result = reply.as_map().find("result");
  return result && result->as_map().at("kind").as_text() == "artifact-update";
}

TEST(A2AServerSlowClient, AStreamThatFallsBehindEndsAloneWithAnErrorNamingTheBound) {
  ornil::testing::LogCapture logs(rt::logging::get_logger("a2a.server"));
  rt::run([&]() -> rt::Awaitable<void> {
    auto agent = std::make_shared<ChunkingAgent>();
    auto store = std::make_shared<InMemoryTaskStore>();
    DefaultRequestHandlerOptions options;
    options.max_stream_queued_bytes = 1024 * 1024;
    auto handler = std::make_shared<DefaultRequestHandler>(agent, store, options);
    rt::HttpServer http(rt::current_executor());
    const std::uint16_t port = http.start();
    A2AApplication(echo_card("http://127.0.0.1:" + std::to_string(port) + "/"), handler).add_routes(http);

    // Its receive buffer small, it reads nothing while the run goes on: what the socket buffers do
    // not hold waits for it.
    tcp::socket stuck(rt::current_executor());
    stuck.open(tcp::v4());
    stuck.set_option(asio::socket_base::receive_buffer_size(4096));
    co_await stuck.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    const std::string asked = stream_request(
        "message/stream",
        R"({"message":{"role":"user","messageId":"m","taskId":"t-1","parts":[{"kind":"text","text":"go"}]}})");
    co_await asio::async_write(stuck, asio::buffer(asked), asio::use_awaitable);
    co_await agent->at_gate.wait();

    // Another caller of the same task reads everything.
    auto read_all = [&]() -> rt::Awaitable<std::vector<rt::Value>> {
      rt::HttpClient client;
      rt::Headers headers;
      headers.set("Content-Type", "application/json");
      rt::HttpRequest request("POST", "http://127.0.0.1:" + std::to_string(port) + "/", std::move(headers),
                              jsonrpc_request("tasks/resubscribe", R"({"id":"t-1"})"));
      rt::HttpResponseStream response = co_await client.stream(std::move(request));
      std::vector<rt::Value> replies;
      rt::SseParser parser;
      while (std::optional<std::string> chunk = co_await response.next_chunk()) {
        for (const rt::SseEvent& event : parser.feed(*chunk)) {
          replies.push_back(rt::parse_json(event.data));
          if (replies.size() == 1) agent->gate.set();  // the run goes on once it listens
          if (is_artifact(replies.back())) {
            ++agent->read;
            agent->progress.set();
          }
        }
      }
      co_return replies;
    };
    rt::Task<std::vector<rt::Value>> reader = rt::spawn(read_all());
    const std::vector<rt::Value> read = co_await reader.wait();
    const auto read_artifacts = std::count_if(read.begin(), read.end(), is_artifact);
    EXPECT_EQ(read_artifacts, ChunkingAgent::kChunks);
    EXPECT_EQ(read.back().as_map().at("result").as_map().at("status").as_map().at("state").as_text(), "completed");

    // The stuck one, read now, has what the socket held and then the error, and its body ends.
    std::string raw;
    char buffer[64 * 1024];
    while (raw.size() < 5 || raw.compare(raw.size() - 5, 5, "0\r\n\r\n") != 0) {
      const std::size_t n = co_await stuck.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      raw.append(buffer, n);
    }
    const std::vector<rt::Value> got = replies_in(raw);
    EXPECT_LT(std::count_if(got.begin(), got.end(), is_artifact), ChunkingAgent::kChunks);
    const rt::Map& error = got.back().as_map().at("error").as_map();
    EXPECT_EQ(error.at("code").as_int(), -32603);
    EXPECT_EQ(error.at("message").as_text(),
              "The stream fell behind: more than 1048576 bytes of events were waiting for its client "
              "(max_stream_queued_bytes)");

    std::optional<Task> task = co_await store->get("t-1");
    EXPECT_EQ(task->status.state, TaskState::completed);
    co_await http.stop(std::chrono::milliseconds(100));
  }());
  const auto warnings = logs.messages(rt::logging::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Closed a stream of task t-1: more than 1048576 bytes of events were waiting for its client "
            "(max_stream_queued_bytes)");
}

}  // namespace
