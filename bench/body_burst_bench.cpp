// The memory a server takes for a burst of large request bodies at once (run by bench/run_body_burst):
//   body_burst_bench BODIES BYTES object|batch SERVER...
// starts SERVER, which prints "listening on URL" as its first line of output, sends BODIES POSTs of
// a JSON body of BYTES at once, each on a connection of its own, and prints one JSON line: how many
// answers came with each status, the server's resident size before the burst, at its peak (VmHWM)
// and a second after the last answer, in MiB, and the burst's wall time. "object" is one object of
// as many short keys as fit, which costs nearly the most memory per byte a body may; "batch" a
// JSON-RPC batch of the number 100. The server is stopped (its input closed, then SIGTERM) at the
// end. A request that gets no answer ends the program with its error and exit status 1.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/listening_url.hpp"
#include "bench/peak_memory.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "runtime/os/child_process.hpp"
#include "runtime/value/errors.hpp"

using namespace ornil::rt;

namespace {

std::string object_body(std::size_t bytes) {
  std::string body = "{";
  char key[32];
  for (std::size_t n = 0;; ++n) {
    const int length = std::snprintf(key, sizeof key, "\"%zx\":0", n);
    if (body.size() + static_cast<std::size_t>(length) + 2 > bytes) break;
    if (n > 0) body += ',';
    body.append(key, static_cast<std::size_t>(length));
  }
  body += '}';
  return body;
}

std::string batch_body(std::size_t bytes) {
  std::string body = "[100";
  while (body.size() + 5 <= bytes) body += ",100";
  body += ']';
  return body;
}

// VmRSS or VmHWM of the process, in MiB; -1 where /proc does not tell it.
long resident_mib(int pid, const std::string& field) {
  const long kib = ornil::bench::status_kib(std::to_string(pid), field);
  return kib < 0 ? -1 : kib / 1024;
}

Awaitable<int> post(std::shared_ptr<const std::string> body, std::string url) {
  HttpClientOptions options;
  options.timeout = std::chrono::minutes(10);
  HttpClient client(options);
  Headers headers{{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  HttpRequest request("POST", std::move(url), std::move(headers), *body);
  HttpResponse response = co_await client.request(std::move(request));
  co_return response.status;
}

Awaitable<int> burst(int bodies, std::string body_text, std::vector<std::string> server_argv) {
  ChildOptions child_options;
  child_options.argv = std::move(server_argv);
  child_options.pipe_errors = false;
  std::unique_ptr<ChildProcess> server = co_await ChildProcess::start(std::move(child_options));
  const std::string url = co_await ornil::bench::listening_url(*server);
  const int pid = server->pid();
  const long before = resident_mib(pid, "VmRSS");
  auto body = std::make_shared<const std::string>(std::move(body_text));
  const auto start = std::chrono::steady_clock::now();
  std::vector<Task<int>> answers;
  for (int i = 0; i < bodies; ++i) answers.push_back(spawn(post(body, url)));
  std::map<int, int> statuses;
  for (const Task<int>& answer : answers) ++statuses[co_await answer.wait()];
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  co_await sleep(1.0);  // the server gives back what the burst took as it ends
  const long peak = resident_mib(pid, "VmHWM");
  const long after = resident_mib(pid, "VmRSS");
  co_await server->stop(0.0, 5.0);
  std::string counts;
  for (const auto& [status, count] : statuses)
    counts += (counts.empty() ? "\"" : ", \"") + std::to_string(status) + "\": " + std::to_string(count);
  std::printf(
      "{\"bodies\": %d, \"bytes\": %zu, \"statuses\": {%s}, \"before_mib\": %ld, \"peak_mib\": %ld, "
      "\"after_mib\": %ld, \"seconds\": %.2f}\n",
      bodies, body->size(), counts.c_str(), before, peak, after, took.count());
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 3 ? argv[3] : "";
  if (argc < 5 || (kind != "object" && kind != "batch")) {
    std::cerr << "usage: body_burst_bench BODIES BYTES object|batch SERVER...\n";
    return 2;
  }
  const int bodies = std::stoi(argv[1]);
  const std::size_t bytes = std::stoul(argv[2]);
  std::vector<std::string> server_argv(argv + 4, argv + argc);
  std::string body = kind == "object" ? object_body(bytes) : batch_body(bytes);
  try {
    return run(burst(bodies, std::move(body), std::move(server_argv)));
  } catch (const std::exception& e) {
    std::cerr << "body_burst_bench: " << e.what() << "\n";
    return 1;
  }
}
