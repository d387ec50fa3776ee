// One model turn of many tool calls, served over A2A (run by bench/run_tool_turn_bench):
//   tool_turn_bench CALLS FAKE_MODEL_SERVER DEMO_SERVER
// starts the scripted model server on a script whose answer to a weather question is CALLS calls of
// get_weather at once (and "Done." after them), and the demo server on that model; sends one
// message/send asking about the weather and, until its answer, reads the agent card again and
// again. Prints one JSON line: the task's final state, the turn's wall time, the demo server's peak
// resident size (VmHWM, MiB), and the card's latency while the turn ran (the reads, their median and
// their worst, ms). Both servers are stopped at the end. A server that does not start, a turn that
// gets no answer, or a card read that fails ends the program with its error and exit status 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/listening_url.hpp"
#include "bench/peak_memory.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "runtime/os/child_process.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

using namespace ornil::rt;
using Clock = std::chrono::steady_clock;

namespace {

std::string script_text(int calls) {
  std::string list;
  for (int i = 0; i < calls; ++i)
    list += (i ? "," : "") + std::string("{\"id\": \"call_weather_") + std::to_string(i) +
            "\", \"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}";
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
  return {program, "--host", "127.0.0.1", "--port", "0", "--model", "openai-compatible/fake-model@" + model_url};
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

constexpr const char* kQuestion =
    R"({"jsonrpc": "2.0", "id": 1, "method": "message/send", "params": {"message": {"role": "user",)"
    R"( "messageId": "m1", "kind": "message", "parts": [{"kind": "text", "text": "What is the weather?"}]}}})";

Awaitable<std::string> ask(std::string url) {
  HttpClientOptions options;
  options.read_timeout = std::chrono::minutes(10);
  HttpClient client(options);
  HttpRequest request("POST", std::move(url), Headers{{"Content-Type", "application/json"}}, kQuestion);
  HttpResponse response = co_await client.request(std::move(request));
  response.raise_for_status();
  co_return std::move(response.body);
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

Awaitable<int> turn(int calls, std::string model_server, std::string demo_server) {
  const std::string script = "/tmp/tool_turn_bench_" + std::to_string(::getpid()) + ".json";
  std::ofstream(script) << script_text(calls);
  // The servers' log lines are not the figures.
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::unique_ptr<ChildProcess> model = co_await start(model_argv(model_server, script), quiet);
  const std::string model_url = co_await ornil::bench::listening_url(*model);
  // The scripted model reads no key; one must be set all the same.
  ::setenv("OPENAI_COMPATIBLE_API_KEY", "offline-bench", 0);
  std::unique_ptr<ChildProcess> demo = co_await start(demo_argv(demo_server, model_url), quiet);
  const std::string url = co_await ornil::bench::listening_url(*demo);

  const auto started = Clock::now();
  Task<std::string> answer = spawn(ask(url + "/"));
  HttpClient card_client;
  std::vector<double> card_ms;
  while (!answer.done()) {
    const auto asked = Clock::now();
    HttpResponse card = co_await card_client.request(HttpRequest("GET", url + "/.well-known/agent.json"));
    card.raise_for_status();
    card_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    co_await sleep(0.05);
  }
  const std::string body = co_await answer.wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const long peak = peak_mib(demo->pid());
  co_await demo->stop(0.0, 5.0);
  co_await model->stop(0.0, 5.0);
  ::close(quiet);
  std::remove(script.c_str());

  const Value state = parse_json(body).get("result").get("status").get("state");
  std::printf(
      "{\"calls\": %d, \"state\": \"%s\", \"turn_seconds\": %.2f, \"peak_mib\": %ld, \"card_reads\": %zu, "
      "\"card_p50_ms\": %.1f, \"card_max_ms\": %.1f}\n",
      calls, state.is_text() ? state.as_text().c_str() : "none", seconds, peak,
      card_ms.size(), percentile(card_ms, 0.5), percentile(card_ms, 1.0));
  co_return state == Value("completed") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tool_turn_bench CALLS FAKE_MODEL_SERVER DEMO_SERVER\n";
    return 2;
  }
  try {
    return run(turn(std::stoi(argv[1]), argv[2], argv[3]));
  } catch (const std::exception& e) {
    std::cerr << "tool_turn_bench: " << e.what() << "\n";
    return 1;
  }
}
