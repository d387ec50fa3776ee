// The A2A connector's reading cost (run by bench/run_a2a_connector_bench): one task streaming N text
// chunks of one artifact (append after the first) from our server's script agent, read
//   bare    by the A2A client's event stream alone,
//   stream  by A2AConnector::astream_to_agent (a flat response per chunk),
//   send    by A2AConnector::asend_to_agent (the whole exchange folded into one response);
//   artifacts  N artifacts, then the whole task listing N others, folded by asend_to_agent (the
//           cost of telling a task's artifacts from those already listed).
//
//   a2a_connector_bench server                      serves the script agent on loopback, prints its
//                                                   port, runs until stdin closes
//   a2a_connector_bench SIDE N [URL]                reads tasks of N chunks from URL (without one, from
//                                                   a server of its own on another thread); prints one
//                                                   JSON line: "us_per_chunk" (the median run's wall
//                                                   time per chunk), "min_us_per_chunk", and
//                                                   "cpu_us_per_chunk" (this process's CPU time per
//                                                   chunk over the runs: the reader's own cost when
//                                                   the server is another process)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ornil_agents/utils/a2a_connector.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/a2a_connector_script_agent.hpp"

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
using ornil_agents::utils::A2AConnector;

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string query(long n) { return "chunks " + std::to_string(n); }

bool known_side(const std::string& side) {
  return side == "bare" || side == "stream" || side == "send" || side == "artifacts";
}

// The text the agent streams for N chunks, assembled.
std::string whole_text(long n) {
  std::string text;
  for (long i = 0; i < n; ++i) text += "t" + std::to_string(i) + " ";
  return text;
}

rt::Awaitable<void> read_bare(const a2a::AgentCard& card, long n) {
  a2a::A2AClient client(card);
  a2a::MessageSendParams params;
  params.message.role = a2a::Role::user;
  params.message.message_id = rt::Uuid::random4().str();
  params.message.parts = {a2a_test::text_part(query(n))};
  auto events = client.send_message_streaming(std::move(params));
  long chunks = 0;
  bool completed = false;
  while (auto reply = co_await events.next()) {
    const auto* event = std::get_if<a2a::Event>(&*reply);
    if (event == nullptr) throw rt::RuntimeError("the server answered with an error");
    if (std::holds_alternative<a2a::TaskArtifactUpdateEvent>(*event)) ++chunks;
    if (const auto* status = std::get_if<a2a::TaskStatusUpdateEvent>(event))
      completed = status->status.state == a2a::TaskState::completed;
  }
  if (chunks != n || !completed) throw rt::RuntimeError("bare: " + std::to_string(chunks) + " chunks");
}

// One response per chunk, the last one final (its artifact's last chunk); the task's closing status,
// which holds no text, yields none.
rt::Awaitable<void> read_stream(const a2a::AgentCard& card, long n) {
  auto responses = A2AConnector::astream_to_agent(card, rt::Value(query(n)));
  long chunks = 0;
  long others = 0;
  bool last_final = false;
  while (auto response = co_await responses.next()) {
    if (response->get("status").str() != "success") throw rt::RuntimeError(response->get("content").str());
    if (response->contains("artifacts"))
      ++chunks;
    else
      ++others;
    last_final = response->get("final").truthy();
  }
  if (chunks != n || others != 0 || !last_final)
    throw rt::RuntimeError("stream: " + std::to_string(chunks) + " chunks, " + std::to_string(others) +
                           " other responses, " + (last_final ? "the last final" : "the last not final"));
}

rt::Awaitable<void> read_send(const a2a::AgentCard& card, long n, const std::string& expected) {
  rt::Map answer = co_await A2AConnector::asend_to_agent(card, rt::Value(query(n)));
  if (answer.get("task_state").str() != "completed" || answer.get("content").str() != expected)
    throw rt::RuntimeError("send: " + answer.get("task_state").str() + ", " +
                           std::to_string(answer.get("content").str().size()) + " characters");
}

rt::Awaitable<void> read_artifacts(const a2a::AgentCard& card, long n) {
  rt::Map answer = co_await A2AConnector::asend_to_agent(card, rt::Value("artifacts " + std::to_string(n)));
  const rt::Value* artifacts = answer.find("artifacts");
  const std::size_t listed = artifacts && artifacts->is_list() ? artifacts->as_list().size() : 0;
  if (answer.get("task_state").str() != "completed" || listed != static_cast<std::size_t>(2 * n))
    throw rt::RuntimeError("artifacts: " + answer.get("task_state").str() + ", " + std::to_string(listed) +
                           " artifacts");
}

rt::Awaitable<void> read_once(const std::string& side, const a2a::AgentCard& card, long n,
                              const std::string& expected) {
  if (side == "bare") co_await read_bare(card, n);
  if (side == "stream") co_await read_stream(card, n);
  if (side == "send") co_await read_send(card, n, expected);
  if (side == "artifacts") co_await read_artifacts(card, n);
}

rt::Awaitable<int> measure(std::string side, long n, std::string url) {
  const a2a::AgentCard card = co_await a2a::fetch_agent_card(url);
  const std::string expected = whole_text(n);
  for (int i = 0; i < 2; ++i)
    co_await read_once(side, card, std::min(n, 1000L), whole_text(std::min(n, 1000L)));

  // At least five runs and two seconds, at most fifty runs.
  std::vector<double> per_chunk;
  const double cpu0 = cpu_seconds();
  const auto start = Clock::now();
  while (per_chunk.size() < 5 || (Clock::now() - start < std::chrono::seconds(2) && per_chunk.size() < 50)) {
    const auto t0 = Clock::now();
    co_await read_once(side, card, n, expected);
    per_chunk.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                        static_cast<double>(n));
  }
  const double cpu = cpu_seconds() - cpu0;
  std::sort(per_chunk.begin(), per_chunk.end());
  std::printf(R"({"side": "%s", "chunks": %ld, "runs": %zu, "us_per_chunk": %.3f, "min_us_per_chunk": %.3f, )"
              R"("cpu_us_per_chunk": %.3f})"
              "\n",
              side.c_str(), n, per_chunk.size(), per_chunk[per_chunk.size() / 2], per_chunk.front(),
              cpu * 1e6 / (static_cast<double>(n) * static_cast<double>(per_chunk.size())));
  co_return 0;
}

// Serves the script agent until `stop` is set from another thread; `port` gets the bound port.
rt::Awaitable<int> serve(std::promise<std::uint16_t>* port, std::shared_future<void> stop) {
  connector_test::ServedScript served;
  port->set_value(served.port);
  // Named before the co_await (the top README's GCC 12 rule): made inside it, the lambda released
  // its captured future once too often, which the sanitizers caught.
  auto wait_for_stop = [stop] { stop.wait(); };
  co_await rt::to_thread(wait_for_stop);
  co_await served.http.stop(std::chrono::milliseconds(100));
  co_return 0;
}

int serve_until_stdin_ends() {
  std::promise<std::uint16_t> port;
  std::promise<void> stop;
  std::thread stdin_reader([&] {
    std::cout << port.get_future().get() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop.set_value();
  });
  const int rc = rt::run(serve(&port, stop.get_future().share()));
  stdin_reader.join();
  return rc;
}

// Reads from a server of its own, on a thread and loop of their own.
int measure_locally(const std::string& side, long n) {
  std::promise<std::uint16_t> port;
  std::future<std::uint16_t> bound = port.get_future();
  std::promise<void> stop;
  std::thread server([&] { rt::run(serve(&port, stop.get_future().share())); });
  int rc = 1;
  try {
    rc = rt::run(measure(side, n, "http://127.0.0.1:" + std::to_string(bound.get())));
  } catch (...) {
    stop.set_value();
    server.join();
    throw;
  }
  stop.set_value();
  server.join();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 1 && args[0] == "server") return serve_until_stdin_ends();
    const bool side_known = !args.empty() && known_side(args[0]);
    if (side_known && args.size() == 2) return measure_locally(args[0], std::stol(args[1]));
    if (side_known && args.size() == 3) return rt::run(measure(args[0], std::stol(args[1]), args[2]));
  } catch (const std::exception& e) {
    std::cerr << "a2a_connector_bench: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: a2a_connector_bench server | bare|stream|send|artifacts N [URL]\n";
  return 2;
}
