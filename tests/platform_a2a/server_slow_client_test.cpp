// How far a stream's client may fall behind its run (DefaultRequestHandlerOptions::
// max_stream_queued_bytes and max_stream_lag): a client that reads at full speed gets a burst far
// past the byte bound whole; one that reads nothing, or a few bytes now and then, is cut once more
// than the bound has waited for it for the lag, with an error naming both, while the run and its
// other callers go on.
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
#include "runtime/async/timeout.hpp"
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
using namespace std::chrono_literals;

constexpr std::size_t kPieceSize = 4096;

rt::Awaitable<void> add_piece(TaskUpdater& updater, int index) {
  std::vector<Part> parts;
  parts.push_back(text_part(std::string(kPieceSize, 'a')));
  co_await updater.add_artifact(std::move(parts), "answer", "answer-1", std::nullopt, index > 0);
}

// Submitted, working, then once `gate` opens many appended pieces of one artifact, far more in all
// than the socket buffers of both sides hold, each once a reader has had the one before (so that
// reader never falls behind); then completed.
class ChunkingAgent : public AgentExecutor {
 public:
  static constexpr int kChunks = 3000;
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
      co_await add_piece(updater, i);
      while (read <= i) {
        progress.clear();
        co_await progress.wait();
      }
    }
    co_await updater.complete();
  }
  rt::Awaitable<void> cancel(RequestContext&, EventQueue&) override { co_return; }
};

// All its pieces within one turn of the loop, then completed: no client can take any of it before
// the run has made all of it.
class BurstAgent : public AgentExecutor {
 public:
  explicit BurstAgent(int pieces) : pieces(pieces) {}
  const int pieces;

  rt::Awaitable<void> execute(RequestContext& context, EventQueue& queue) override {
    TaskUpdater updater(queue, *context.task_id(), *context.context_id());
    co_await updater.submit();
    co_await updater.start_work();
    for (int i = 0; i < pieces; ++i) co_await add_piece(updater, i);
    co_await updater.complete();
  }
  rt::Awaitable<void> cancel(RequestContext&, EventQueue&) override { co_return; }
};

std::string stream_request(std::string_view method, std::string_view params) {
  const std::string body = jsonrpc_request(method, params);
  return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr std::string_view kStreamTask =
    R"({"message":{"role":"user","messageId":"m","taskId":"t-1","parts":[{"kind":"text","text":"go"}]}})";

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

std::string state_of(const rt::Value& reply) {
  return reply.as_map().at("result").as_map().at("status").as_map().at("state").as_text();
}

// A server of the agent's task on loopback, its handler held to `options`.
struct SlowClientServer {
  SlowClientServer(std::shared_ptr<AgentExecutor> agent, DefaultRequestHandlerOptions options)
      : store(std::make_shared<InMemoryTaskStore>()), http(rt::current_executor()), port(http.start()) {
    auto handler = std::make_shared<DefaultRequestHandler>(std::move(agent), store, options);
    A2AApplication(echo_card(url()), handler).add_routes(http);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  std::shared_ptr<InMemoryTaskStore> store;
  rt::HttpServer http;
  std::uint16_t port;
};

// A raw connection with a small receive buffer, its streamed request sent: what the socket buffers
// of both sides do not hold waits for it at the server.
rt::Awaitable<tcp::socket> raw_stream(std::uint16_t port, std::string_view method, std::string_view params) {
  tcp::socket socket(rt::current_executor());
  socket.open(tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  const std::string asked = stream_request(method, params);
  co_await asio::async_write(socket, asio::buffer(asked), asio::use_awaitable);
  co_return socket;
}

bool body_ended(const std::string& raw) {
  return raw.size() >= 5 && raw.compare(raw.size() - 5, 5, "0\r\n\r\n") == 0;
}

// Reads the rest of a raw streamed answer at full speed, to the end of its body.
rt::Awaitable<void> read_to_end(tcp::socket& socket, std::string& raw) {
  char buffer[64 * 1024];
  while (!body_ended(raw)) {
    const std::size_t n = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    raw.append(buffer, n);
  }
}

// The replies of a stream read through our client as fast as it can, `each` called on every one.
template <class Each>
rt::Awaitable<std::vector<rt::Value>> read_stream(std::string url, std::string method, std::string params,
                                                  Each each) {
  rt::HttpClient client;
  rt::Headers headers;
  headers.set("Content-Type", "application/json");
  rt::HttpRequest request("POST", std::move(url), std::move(headers), jsonrpc_request(method, params));
  rt::HttpResponseStream response = co_await client.stream(std::move(request));
  std::vector<rt::Value> replies;
  rt::SseParser parser;
  while (std::optional<std::string> chunk = co_await response.next_chunk()) {
    for (const rt::SseEvent& event : parser.feed(*chunk)) {
      replies.push_back(rt::parse_json(event.data));
      each(replies);
    }
  }
  co_return replies;
}

void expect_fell_behind(const rt::Value& reply, const std::string& limits) {
  const rt::Map& error = reply.as_map().at("error").as_map();
  EXPECT_EQ(error.at("code").as_int(), -32603);
  EXPECT_EQ(error.at("message").as_text(), "The stream fell behind: " + limits);
}

TEST(A2AServerSlowClient, AClientThatDoesNotKeepUpIsCutAloneWhileOneReadingEverythingGetsIt) {
  struct Case {
    const char* name;
    std::size_t bytes_per_read;  // then a pause; 0: reads nothing
  };
  // Beside a caller reading the whole run as it is made: one that reads nothing, and one that takes
  // a few bytes now and then, which makes progress yet falls ever further behind.
  for (const Case& c : {Case{"reads nothing", 0}, Case{"drips", 256}}) {
    SCOPED_TRACE(c.name);
    ornil::testing::LogCapture logs(rt::logging::get_logger("a2a.server"));
    rt::run([&]() -> rt::Awaitable<void> {
      auto agent = std::make_shared<ChunkingAgent>();
      DefaultRequestHandlerOptions options;
      options.max_stream_queued_bytes = 1024 * 1024;
      options.max_stream_lag = 200ms;
      SlowClientServer served(agent, options);
      tcp::socket slow = co_await raw_stream(served.port, "message/stream", kStreamTask);
      co_await agent->at_gate.wait();

      // Another caller of the same task reads everything; the run goes on once it listens.
      rt::Task<std::vector<rt::Value>> reader = rt::spawn(
          read_stream(served.url(), "tasks/resubscribe", R"({"id":"t-1"})", [&](const auto& replies) {
            if (replies.size() == 1) agent->gate.set();
            if (is_artifact(replies.back())) {
              ++agent->read;
              agent->progress.set();
            }
          }));
      std::string raw;
      if (c.bytes_per_read > 0) {
        std::vector<char> buffer(c.bytes_per_read);
        while (!reader.done() && !body_ended(raw)) {
          raw.append(buffer.data(), co_await slow.async_read_some(asio::buffer(buffer), asio::use_awaitable));
          co_await rt::sleep(0.005);
        }
      }
      const std::vector<rt::Value> read = co_await reader.wait();
      EXPECT_EQ(std::count_if(read.begin(), read.end(), is_artifact), ChunkingAgent::kChunks);
      EXPECT_EQ(state_of(read.back()), "completed");

      // The slow one, read to its end now, has what the socket held and then the error.
      co_await read_to_end(slow, raw);
      const std::vector<rt::Value> got = replies_in(raw);
      EXPECT_LT(std::count_if(got.begin(), got.end(), is_artifact), ChunkingAgent::kChunks);
      expect_fell_behind(got.back(),
                         "more than 1048576 bytes of events were waiting for its client for 200 ms "
                         "(max_stream_queued_bytes, max_stream_lag)");
      std::optional<Task> task = co_await served.store->get("t-1");
      EXPECT_EQ(task->status.state, TaskState::completed);
      co_await served.http.stop(100ms);
    }());
    const auto warnings = logs.messages(rt::logging::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(
        warnings[0],
        "Closed a stream of task t-1: more than 1048576 bytes of events were waiting for its client for "
        "200 ms (max_stream_queued_bytes, max_stream_lag)");
  }
}

TEST(A2AServerSlowClient, ABurstFarPastTheByteBoundReachesAClientReadingAtFullSpeedWhole) {
  ornil::testing::LogCapture logs(rt::logging::get_logger("a2a.server"));
  rt::run([&]() -> rt::Awaitable<void> {
    // The burst, 4 MB, is sixteen times the bytes, and read in a fraction of the lag.
    DefaultRequestHandlerOptions options;
    options.max_stream_queued_bytes = 256 * 1024;
    options.max_stream_lag = 60s;
    constexpr int kPieces = 1000;
    SlowClientServer served(std::make_shared<BurstAgent>(kPieces), options);
    const std::vector<rt::Value> read =
        co_await read_stream(served.url(), "message/stream", std::string(kStreamTask), [](const auto&) {});
    EXPECT_EQ(std::count_if(read.begin(), read.end(), is_artifact), kPieces);
    EXPECT_EQ(state_of(read.back()), "completed");
    co_await served.http.stop(100ms);
  }());
  EXPECT_TRUE(logs.messages(rt::logging::WARNING).empty());
}

TEST(A2AServerSlowClient, AClientThatReadsNothingIsCutOnceItsLagHasPassedEvenAfterTheRunEnded) {
  ornil::testing::LogCapture logs(rt::logging::get_logger("a2a.server"));
  rt::run([&]() -> rt::Awaitable<void> {
    DefaultRequestHandlerOptions options;
    options.max_stream_queued_bytes = 64 * 1024;
    // Longer than the run takes to make its burst: the stream is cut once the run has ended.
    options.max_stream_lag = 1500ms;
    // 16 MB, far more than the socket buffers of both sides may come to hold (the server's may
    // grow to 4 MB).
    constexpr int kPieces = 4000;
    SlowClientServer served(std::make_shared<BurstAgent>(kPieces), options);
    tcp::socket stuck = co_await raw_stream(served.port, "message/stream", kStreamTask);
    // The run makes all of it at once and ends; what waits for the client is dropped afterwards.
    for (int waited = 0; logs.messages(rt::logging::WARNING).empty(); ++waited) {
      if (waited == 6000) {
        ADD_FAILURE() << "the stream was never cut";
        co_return;
      }
      co_await rt::sleep(0.01);
    }
    std::optional<Task> task = co_await served.store->get("t-1");
    EXPECT_EQ(task->status.state, TaskState::completed);
    std::string raw;
    co_await read_to_end(stuck, raw);
    const std::vector<rt::Value> got = replies_in(raw);
    EXPECT_LT(std::count_if(got.begin(), got.end(), is_artifact), kPieces / 2);
    expect_fell_behind(got.back(),
                       "more than 65536 bytes of events were waiting for its client for 1500 ms "
                       "(max_stream_queued_bytes, max_stream_lag)");
    co_await served.http.stop(100ms);
  }());
}

}  // namespace
