// One model turn of many tool calls, served over A2A (run by bench/run_tool_turn_bench):
//   tool_turn_bench CALLS FAKE_MODEL_SERVER DEMO_SERVER [send|stream [CITY_BYTES]]
// starts the scripted model server on a script whose answer to a weather question is CALLS calls of
// get_weather at once, each for a city named by CITY_BYTES bytes ("Paris" when not given), and
// "Done." after them, and the demo server on that model; asks it once, with message/send (send, the
// default) or with message/stream read as fast as it comes (stream), and until its answer reads the
// agent card again and again. Prints one JSON line: the task's final state (for a stream, its last
// event's, or "error: <message>" when the stream ended with an error), the turn's wall time, the
// demo server's peak resident size (VmHWM, MiB), for a stream its events and their bytes, and the
// card's latency while the turn ran (the reads, their median and their worst, ms). Both servers are
// stopped at the end. A server that does not start, a turn that gets no answer, or a card read that
// fails ends the program with its error and exit status 1; a final state other than completed too.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/listening_url.hpp"
#include "bench/peak_memory.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/os/child_process.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

using namespace ornil::rt;
using Clock = std::chrono::steady_clock;

namespace {

std::string script_text(int calls, const std::string& city) {
  std::string list;
  for (int i = 0; i < calls; ++i)
    list += (i ? "," : "") + std::string("{\"id\": \"call_weather_") + std::to_string(i) +
            "\", \"name\": \"get_weather\", \"arguments\": {\"city\": \"" + city + "\"}}";
  return "{\"rules\": ["
         "{\"contains\": \"weather\", \"after_tool\": true, \"reply\": {\"content\": \"Done.\"}},"
         "{\"contains\": \"weather\", \"reply\": {\"tool_calls\": [" +
         list + "]}}]}";
}

// Outside the coroutines: GCC 12 refuses a braced list of string literals inside one.
std::vector<std::string> model_argv(const std::string& program, const std::string& script) {
  return {program, "--port", "0", "--script", script};
}

std::vector<std::string> demo_argv(const std::string& program, const std::string& model_url) {
  return {
      program, "--host", "127.0.0.1", "--port", "0", "--model", "openai-compatible/fake-model@" + model_url};
}

long peak_mib(int pid) {
  const long kib = ornil::bench::status_kib(std::to_string(pid), "VmHWM");
  return kib < 0 ? -1 : kib / 1024;
}

Awaitable<std::unique_ptr<ChildProcess>> start(std::vector<std::string> argv, int errors_to) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.pipe_errors = false;
  options.errors_to = errors_to;
  co_return co_await ChildProcess::start(std::move(options));
}

std::string question(const std::string& method) {
  return R"({"jsonrpc": "2.0", "id": 1, "method": ")" + method +
         R"(", "params": {"message": {"role": "user", "messageId": "m1", "kind": "message", "parts":)"
         R"( [{"kind": "text", "text": "What is the weather?"}]}}})";
}

HttpRequest asking(std::string url, const std::string& method) {
  return HttpRequest("POST", std::move(url), Headers{{"Content-Type", "application/json"}}, question(method));
}

HttpClientOptions patient() {
  HttpClientOptions options;
  options.read_timeout = std::chrono::minutes(10);
  return options;
}

struct Answer {
  std::string state;  // the task's final state, or "error: <message>"
  std::size_t events = 0;
  std::size_t bytes = 0;  // of the events' data, for a stream
};

// The state in a JSON-RPC reply: its task's (or status update's), or its error.
std::string state_in(const Value& reply) {
  if (const Value* error = reply.as_map().find("error")) return "error: " + error->get("message").str();
  const Value result = reply.get("result");
  const Value state = result.get("status").get("state");
  return state.is_text() ? state.as_text() : "none";
}

Awaitable<Answer> ask(std::string url, std::string method) {
  HttpClient client(patient());
  Answer answer;
  if (method == "message/send") {
    HttpResponse response = co_await client.request(asking(std::move(url), method));
    response.raise_for_status();
    answer.state = state_in(parse_json(response.body));
    co_return answer;
  }
  HttpResponseStream response = co_await client.stream(asking(std::move(url), method));
  SseParser parser;
  Value last;
  while (std::optional<std::string> chunk = co_await response.next_chunk()) {
    for (SseEvent& event : parser.feed(*chunk)) {
      ++answer.events;
      answer.bytes += event.data.size();
      last = parse_json(event.data);
    }
  }
  answer.state = last.is_null() ? "none" : state_in(last);
  co_return answer;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

Awaitable<int> turn(int calls, std::string model_server, std::string demo_server, std::string method,
                    std::size_t city_bytes) {
  const std::string script = "/tmp/tool_turn_bench_" + std::to_string(::getpid()) + ".json";
  std::ofstream(script) << script_text(calls, city_bytes ? std::string(city_bytes, 'P') : "Paris");
  // The servers' log lines are not the figures.
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::unique_ptr<ChildProcess> model = co_await start(model_argv(model_server, script), quiet);
  const std::string model_url = co_await ornil::bench::listening_url(*model);
  // The scripted model reads no key; one must be set all the same.
  ::setenv("OPENAI_COMPATIBLE_API_KEY", "offline-bench", 0);
  std::unique_ptr<ChildProcess> demo = co_await start(demo_argv(demo_server, model_url), quiet);
  const std::string url = co_await ornil::bench::listening_url(*demo);

  const auto started = Clock::now();
  Task<Answer> answer = spawn(ask(url + "/", method));
  HttpClient card_client;
  std::vector<double> card_ms;
  while (!answer.done()) {
    const auto asked = Clock::now();
    HttpResponse card = co_await card_client.request(HttpRequest("GET", url + "/.well-known/agent.json"));
    card.raise_for_status();
    card_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    co_await sleep(0.05);
  }
  const Answer got = co_await answer.wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const long peak = peak_mib(demo->pid());
  co_await demo->stop(0.0, 5.0);
  co_await model->stop(0.0, 5.0);
  ::close(quiet);
  std::remove(script.c_str());

  std::printf(
      "{\"calls\": %d, \"city_bytes\": %zu, \"method\": \"%s\", \"state\": %s, \"turn_seconds\": %.2f, "
      "\"peak_mib\": %ld, \"events\": %zu, \"event_mb\": %.1f, \"card_reads\": %zu, \"card_p50_ms\": %.1f, "
      "\"card_max_ms\": %.1f}\n",
      calls, city_bytes, method.c_str(), dump_json(Value(got.state)).c_str(), seconds, peak, got.events,
      static_cast<double>(got.bytes) / 1e6, card_ms.size(), percentile(card_ms, 0.5),
      percentile(card_ms, 1.0));
  co_return got.state == "completed" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string how = argc > 4 ? argv[4] : "send";
  if (argc < 4 || argc > 6 || (how != "send" && how != "stream")) {
    std::cerr << "usage: tool_turn_bench CALLS FAKE_MODEL_SERVER DEMO_SERVER [send|stream [CITY_BYTES]]\n";
    return 2;
  }
  try {
    const std::size_t city_bytes = argc > 5 ? std::stoul(argv[5]) : 0;
    return run(turn(std::stoi(argv[1]), argv[2], argv[3], "message/" + how, city_bytes));
  } catch (const std::exception& e) {
    std::cerr << "tool_turn_bench: " << e.what() << "\n";
    return 1;
  }
}
