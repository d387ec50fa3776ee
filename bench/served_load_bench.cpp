// A served agent under many runs at once, and a server whose connections run out (run by
// bench/run_served_load). SERVER is demo_server's command, which may start with `prlimit --as=BYTES`
// or `--nofile=N` (prlimit runs the server in its own process, so its pid is the server's); it
// prints "listening on URL" as its first line. Each mode prints one JSON line; sizes are the
// server's resident size in MiB, its peak sampled every 50 ms while it runs (VmHWM).
//   served_load_bench runs STREAMS CHUNKS BYTES fast|none MODEL_SERVER SERVER...
//     MODEL_SERVER (tests/fakes' fake_model_server) answers a question about the weather with a
//     get_weather call and then a short answer, and any other with CHUNKS streamed chunks of BYTES
//     bytes. STREAMS message/stream calls are sent at once, each on a connection of its own, whose
//     clients read every event as it comes (fast) or only the response's head (none; a small
//     receive buffer), then wait for their task to end (tasks/get). Meanwhile another client reads
//     the card and asks about the weather (message/send), one after the other. How the streams
//     ended (completed, refused with 503, another error, cut or not answered), whether the server
//     stayed up, its size before and at its peak, the weather answers and the slowest of them, the
//     card reads and the slowest of them.
//   served_load_bench waves WAVES PER_WAVE CHUNKS BYTES MODEL_SERVER SERVER...
//     An honest steady stream of requests: WAVES waves, one after the other, of PER_WAVE
//     message/send calls at once (each answered as above, CHUNKS chunks of BYTES bytes), each of a
//     task id of its own. After each wave: the server's resident size, whether the wave's last task
//     is still readable (tasks/get) and whether the very first task is. How the sends ended, the
//     resident size after each wave, its peak, and the waves after which the first task was found.
//   served_load_bench connections HELD SERVER...
//     HELD connections that send nothing, then one card read: how long it took, the descriptors the
//     server had open meanwhile and the CPU time it used over the following two seconds.
// Every wait is bounded (10 minutes for the runs and the waves, 90 s for the card), so the program
// ends by itself; the servers are stopped (input closed, then SIGTERM) at the end. A server that
// does not start ends the program with its error and exit status 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bench/listening_url.hpp"
#include "bench/peak_memory.hpp"
#include "bench/small_window_socket.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/sse_reader.hpp"
#include "runtime/os/child_process.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace ornil::rt;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long status_mib(int pid, const std::string& field) {
  const long kib = ornil::bench::status_kib(std::to_string(pid), field);
  return kib < 0 ? -1 : kib / 1024;
}

// The server's user and system CPU time so far, in seconds (/proc/<pid>/stat).
double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::size_t at = after_name + 2;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 13) return -1;
  return static_cast<double>(std::stol(fields[11]) + std::stol(fields[12])) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long open_descriptors(int pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  long count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count;
}

// A started server: its process and the URL of its "listening on URL" line.
struct Started {
  std::unique_ptr<ChildProcess> process;
  std::string url;
  std::uint16_t port = 0;
};

Awaitable<Started> start(std::vector<std::string> argv, int errors_to) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.pipe_errors = false;
  options.errors_to = errors_to;
  Started started;
  started.process = co_await ChildProcess::start(std::move(options));
  started.url = co_await ornil::bench::listening_url(*started.process);
  const std::size_t port_at = started.url.rfind(':');
  started.port = static_cast<std::uint16_t>(std::stoi(started.url.substr(port_at + 1)));
  co_return started;
}

// "up", or how the server ended.
std::string server_state(const ChildProcess& server) {
  const std::optional<ExitStatus> status = server.exit_status();
  if (!status) return "up";
  if (status->signal) return "killed by signal " + std::to_string(status->signal);
  return "exited " + std::to_string(status->code);
}

// The server's peak resident size, sampled while it runs: what it was when it ended, if it did.
struct PeakWatch {
  int pid;
  long peak_mib = 0;
  bool stop = false;
};

Awaitable<void> watch_peak(std::shared_ptr<PeakWatch> watch) {
  while (!watch->stop) {
    const long now = status_mib(watch->pid, "VmHWM");
    if (now < 0) break;
    watch->peak_mib = std::max(watch->peak_mib, now);
    co_await sleep(0.05);
  }
}

std::string answer_script(int chunks, std::size_t bytes) {
  std::string list;
  const std::string chunk(bytes, 'x');
  for (int i = 0; i < chunks; ++i) list += (i ? ",\"" : "\"") + chunk + "\"";
  return R"({"models": ["fake-model"], "rules": [)"
         R"({"contains": "weather", "reply": {"tool_calls": [{"id": "call_1", "name": "get_weather",)"
         R"( "arguments": {"city": "Paris"}}]}},)"
         R"({"after_tool": true, "reply": {"content": "It is sunny in Paris."}},)"
         R"({"reply": {"chunks": [)" +
         list + "]}}]}";
}

std::string stream_request(int i) {
  return R"({"jsonrpc":"2.0","id":1,"method":"message/stream","params":{"message":{"role":"user",)"
         R"("messageId":"m","taskId":"load-)" +
         std::to_string(i) + R"(","parts":[{"kind":"text","text":"tell me a long story"}]}}})";
}

std::string task_query(int i) {
  return R"({"jsonrpc":"2.0","id":2,"method":"tasks/get","params":{"id":"load-)" + std::to_string(i) +
         R"("}})";
}

constexpr const char* kWeatherQuestion =
    R"({"jsonrpc":"2.0","id":3,"method":"message/send","params":{"message":{"role":"user","messageId":"w",)"
    R"("parts":[{"kind":"text","text":"What is the weather in Paris?"}]}}})";

HttpRequest rpc(const std::string& url, std::string body) {
  Headers headers{{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  return HttpRequest("POST", url, std::move(headers), std::move(body));
}

HttpClientOptions patient() {
  HttpClientOptions options;
  options.read_timeout = std::chrono::minutes(10);
  options.max_body_size = 256 * 1024 * 1024;
  return options;
}

// How a stream ended, as its client saw it.
enum class Outcome { completed, refused, error, cut, unanswered };

struct Tally {
  int completed = 0, refused = 0, error = 0, cut = 0, unanswered = 0;
  std::string first_error;  // the text of the first error a stream ended with

  void add(Outcome outcome) {
    switch (outcome) {
      case Outcome::completed: ++completed; break;
      case Outcome::refused: ++refused; break;
      case Outcome::error: ++error; break;
      case Outcome::cut: ++cut; break;
      case Outcome::unanswered: ++unanswered; break;
    }
  }
};

// The outcome a JSON-RPC reply's text tells: a completed task's last update, or an error.
Outcome outcome_of(const std::string& text, Tally& tally) {
  Value reply;
  try {
    reply = parse_json(text);
  } catch (const ValueError&) {
    return Outcome::cut;
  }
  if (const Value* error = reply.find("error")) {
    if (tally.first_error.empty()) tally.first_error = error->get("message").str();
    return Outcome::error;
  }
  const Value state = reply.get("result").get("status").get("state");
  return state == Value("completed") ? Outcome::completed : Outcome::error;
}

// demo_server (`argv`) on the scripted model server (`model_program`), whose every story is `chunks`
// chunks of `bytes` bytes; both quiet, since their log lines are not the figures, and the server's
// peak resident size watched from its start.
struct ScriptedDemo {
  std::string script_path;
  int quiet = -1;
  Started model;
  Started server;
  std::string url;  // the server's JSON-RPC URL
  int pid = 0;
  long before_mib = 0;
  std::shared_ptr<PeakWatch> peak;
  std::optional<Task<void>> watching;  // of `peak`

  static Awaitable<std::unique_ptr<ScriptedDemo>> start(int chunks, std::size_t bytes, std::string model_program,
                                                        std::vector<std::string> argv) {
    auto demo = std::make_unique<ScriptedDemo>();
    demo->script_path = "/tmp/served_load_bench_" + std::to_string(::getpid()) + ".json";
    std::ofstream(demo->script_path) << answer_script(chunks, bytes);
    demo->quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> model_argv{model_program, "--port", "0", "--script", demo->script_path};
    demo->model = co_await ::start(std::move(model_argv), demo->quiet);
    argv.push_back("--model");
    argv.push_back("openai-compatible/fake-model@" + demo->model.url);
    demo->server = co_await ::start(std::move(argv), demo->quiet);
    demo->url = demo->server.url + "/";
    demo->pid = demo->server.process->pid();
    demo->before_mib = status_mib(demo->pid, "VmRSS");
    demo->peak = std::make_shared<PeakWatch>(PeakWatch{demo->pid});
    demo->watching.emplace(spawn(watch_peak(demo->peak)));
    co_return demo;
  }

  // Ends the watch and both servers; gives the server's state ("up", or how it ended) before its stop.
  Awaitable<std::string> stop() {
    peak->stop = true;
    co_await watching->wait();
    peak->peak_mib = std::max(peak->peak_mib, status_mib(pid, "VmHWM"));  // a run shorter than a sample
    const std::string state = server_state(*server.process);
    co_await server.process->stop(0.0, 5.0);
    co_await model.process->stop(0.0, 5.0);
    ::close(quiet);
    std::remove(script_path.c_str());
    co_return state;
  }
};

// A client that reads every event as it comes.
Awaitable<Outcome> read_fast(std::string url, std::string body, std::shared_ptr<Tally> tally) {
  HttpClient client(patient());
  try {
    HttpResponseStream response = co_await client.stream(rpc(url, std::move(body)));
    if (response.status() == 503) {
      co_await response.read_all();
      co_return Outcome::refused;
    }
    SseReader events(std::move(response), 64 * 1024 * 1024);
    std::string last;
    while (std::optional<SseEvent> event = co_await events.next())
      if (!event->data.empty()) last = std::move(event->data);
    co_return outcome_of(last, *tally);
  } catch (...) {
    current_ordinary_error();
  }
  co_return Outcome::cut;
}

// A client that reads the response's head and nothing more: refused when that says 503, else
// admitted (its head comes with the run's first event), its socket then kept open in `held`.
Awaitable<Outcome> read_head_only(std::uint16_t port, std::string body,
                                  std::shared_ptr<std::vector<tcp::socket>> held) {
  try {
    tcp::socket socket = co_await ornil::bench::connect_small_window(port);
    const std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    asio::streambuf head(64 * 1024);
    co_await asio::async_read_until(socket, head, "\r\n\r\n", asio::use_awaitable);
    const std::string status_line(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + 12);
    if (status_line.find(" 503") != std::string::npos) co_return Outcome::refused;
    held->push_back(std::move(socket));
  } catch (...) {
    current_ordinary_error();
    co_return Outcome::cut;
  }
  co_return Outcome::completed;
}

// Asks tasks/get until the task has ended; its outcome.
Awaitable<Outcome> wait_for_task(std::string url, int i, Clock::time_point deadline,
                                 std::shared_ptr<Tally> tally) {
  HttpClient client(patient());
  while (Clock::now() < deadline) {
    try {
      HttpResponse got = co_await client.request(rpc(url, task_query(i)));
      const Value reply = parse_json(got.body);
      const Value state = reply.get("result").get("status").get("state");
      if (state == Value("completed")) co_return Outcome::completed;
      if (state == Value("failed") || state == Value("canceled")) co_return outcome_of(got.body, *tally);
    } catch (...) {
      current_ordinary_error();
      co_return Outcome::cut;
    }
    co_await sleep(0.5);
  }
  co_return Outcome::unanswered;
}

// The card and the weather question, one after the other, until `done`.
struct Asker {
  int card_reads = 0;
  double card_worst_s = 0;
  int asked = 0;
  int answered = 0;  // completed tasks
  double answer_worst_s = 0;
  bool stop = false;
};

Awaitable<void> ask_meanwhile(std::string url, std::shared_ptr<Asker> asker) {
  HttpClientOptions options = patient();
  options.read_timeout = std::chrono::seconds(120);
  HttpClient client(options);
  while (!asker->stop) {
    try {
      const auto asked = Clock::now();
      HttpResponse card = co_await client.request(HttpRequest("GET", url + ".well-known/agent.json"));
      card.raise_for_status();
      ++asker->card_reads;
      asker->card_worst_s = std::max(asker->card_worst_s, seconds_since(asked));
      const auto sent = Clock::now();
      ++asker->asked;
      HttpResponse answer = co_await client.request(rpc(url, kWeatherQuestion));
      asker->answer_worst_s = std::max(asker->answer_worst_s, seconds_since(sent));
      if (answer.status == 200 &&
          parse_json(answer.body).get("result").get("status").get("state") == Value("completed"))
        ++asker->answered;
    } catch (...) {
      current_ordinary_error();  // the server gone, or too slow: the figures tell
    }
    co_await sleep(0.2);
  }
}

Awaitable<int> runs(int streams, int chunks, std::size_t bytes, bool fast, std::string model_program,
                    std::vector<std::string> argv) {
  std::unique_ptr<ScriptedDemo> demo =
      co_await ScriptedDemo::start(chunks, bytes, std::move(model_program), std::move(argv));
  const std::string& url = demo->url;

  const auto begun = Clock::now();
  const auto deadline = begun + std::chrono::minutes(10);
  auto tally = std::make_shared<Tally>();
  auto asker = std::make_shared<Asker>();
  Task<void> asking = spawn(ask_meanwhile(url, asker));
  auto held = std::make_shared<std::vector<tcp::socket>>();
  std::vector<Task<Outcome>> clients;
  for (int i = 0; i < streams; ++i)
    clients.push_back(fast ? spawn(read_fast(url, stream_request(i), tally))
                           : spawn(read_head_only(demo->server.port, stream_request(i), held)));
  std::vector<Outcome> outcomes;
  for (int i = 0; i < streams; ++i) {
    const double left = std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count());
    Outcome outcome = Outcome::unanswered;
    try {
      outcome = co_await wait_for(clients[i].wait(), left);
    } catch (const TimeoutError&) {
      clients[i].cancel();
    }
    // An admitted client that reads nothing learns how its run ended from its task.
    if (!fast && outcome == Outcome::completed) outcome = co_await wait_for_task(url, i, deadline, tally);
    outcomes.push_back(outcome);
  }
  const double took = seconds_since(begun);
  for (Outcome outcome : outcomes) tally->add(outcome);
  asker->stop = true;
  co_await asking.wait();
  held->clear();
  const std::string state = co_await demo->stop();
  std::printf(
      "{\"streams\": %d, \"chunks\": %d, \"bytes\": %zu, \"reading\": \"%s\", \"completed\": %d, "
      "\"refused\": %d, \"errors\": %d, \"cut\": %d, \"unanswered\": %d, \"server\": \"%s\", "
      "\"before_mib\": %ld, \"peak_mib\": %ld, \"seconds\": %.1f, \"weather_asked\": %d, "
      "\"weather_answered\": %d, \"weather_worst_s\": %.2f, \"card_reads\": %d, \"card_worst_s\": %.3f, "
      "\"first_error\": %s}\n",
      streams, chunks, bytes, fast ? "fast" : "none", tally->completed, tally->refused, tally->error,
      tally->cut, tally->unanswered, state.c_str(), demo->before_mib, demo->peak->peak_mib, took, asker->asked,
      asker->answered, asker->answer_worst_s, asker->card_reads, asker->card_worst_s,
      dump_json(Value(tally->first_error)).c_str());
  co_return 0;
}

std::string send_request(const std::string& task_id) {
  return R"({"jsonrpc":"2.0","id":1,"method":"message/send","params":{"message":{"role":"user",)"
         R"("messageId":"m","taskId":")" +
         task_id + R"(","parts":[{"kind":"text","text":"tell me a long story"}]}}})";
}

// One message/send and its outcome.
Awaitable<Outcome> send_one(std::string url, std::string task_id, std::shared_ptr<Tally> tally) {
  HttpClient client(patient());
  try {
    HttpResponse answer = co_await client.request(rpc(url, send_request(task_id)));
    if (answer.status == 503) co_return Outcome::refused;
    co_return outcome_of(answer.body, *tally);
  } catch (...) {
    current_ordinary_error();
  }
  co_return Outcome::cut;
}

// Whether tasks/get finds the task (-32001 "Task not found" when it does not).
Awaitable<bool> task_found(const std::string& url, const std::string& task_id) {
  HttpClient client(patient());
  const std::string query =
      R"({"jsonrpc":"2.0","id":2,"method":"tasks/get","params":{"id":")" + task_id + R"("}})";
  HttpResponse got = co_await client.request(rpc(url, query));
  co_return parse_json(got.body).find("result") != nullptr;
}

Awaitable<int> waves(int wave_count, int per_wave, int chunks, std::size_t bytes, std::string model_program,
                     std::vector<std::string> argv) {
  std::unique_ptr<ScriptedDemo> demo =
      co_await ScriptedDemo::start(chunks, bytes, std::move(model_program), std::move(argv));
  const std::string& url = demo->url;

  const auto begun = Clock::now();
  const auto deadline = begun + std::chrono::minutes(10);
  auto tally = std::make_shared<Tally>();
  const auto task_id = [](int wave, int i) {
    return "wave-" + std::to_string(wave) + "-" + std::to_string(i);
  };
  std::string rss_after, first_found_after;
  int newest_found = 0;
  for (int wave = 0; wave < wave_count && Clock::now() < deadline; ++wave) {
    std::vector<Task<Outcome>> sends;
    for (int i = 0; i < per_wave; ++i) sends.push_back(spawn(send_one(url, task_id(wave, i), tally)));
    for (auto& send : sends) {
      const double left = std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count());
      Outcome outcome = Outcome::unanswered;
      try {
        outcome = co_await wait_for(send.wait(), left);
      } catch (const TimeoutError&) {
        send.cancel();
      }
      tally->add(outcome);
    }
    if (demo->server.process->exit_status()) break;
    rss_after += (wave ? ", " : "") + std::to_string(status_mib(demo->pid, "VmRSS"));
    try {
      if (co_await task_found(url, task_id(wave, per_wave - 1))) ++newest_found;
      if (co_await task_found(url, task_id(0, 0)))
        first_found_after += (first_found_after.empty() ? "" : ", ") + std::to_string(wave + 1);
    } catch (...) {
      current_ordinary_error();  // the server gone: the figures tell
    }
  }
  const double took = seconds_since(begun);
  const std::string state = co_await demo->stop();
  std::printf(
      "{\"waves\": %d, \"per_wave\": %d, \"chunks\": %d, \"bytes\": %zu, \"completed\": %d, "
      "\"refused\": %d, \"errors\": %d, \"cut\": %d, \"unanswered\": %d, \"server\": \"%s\", "
      "\"before_mib\": %ld, \"rss_mib_after_each_wave\": [%s], \"peak_mib\": %ld, \"newest_found\": %d, "
      "\"first_found_after_waves\": [%s], \"seconds\": %.1f, \"first_error\": %s}\n",
      wave_count, per_wave, chunks, bytes, tally->completed, tally->refused, tally->error, tally->cut,
      tally->unanswered, state.c_str(), demo->before_mib, rss_after.c_str(), demo->peak->peak_mib, newest_found,
      first_found_after.c_str(), took, dump_json(Value(tally->first_error)).c_str());
  co_return state == "up" && tally->completed == wave_count* per_wave ? 0 : 1;
}

Awaitable<int> connections(int held, std::vector<std::string> argv) {
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Started server = co_await start(std::move(argv), quiet);
  const int pid = server.process->pid();
  std::vector<tcp::socket> holding;
  for (int i = 0; i < held; ++i) holding.push_back(co_await ornil::bench::connect_small_window(server.port));
  co_await sleep(0.5);  // taken, as many as the server takes
  const long descriptors = open_descriptors(pid);
  const double cpu_before = cpu_seconds(pid);
  const auto asked = Clock::now();
  HttpClientOptions options;
  options.timeout = std::chrono::seconds(90);
  HttpClient client(options);
  int status = 0;
  try {
    HttpResponse card = co_await client.request(HttpRequest("GET", server.url + "/.well-known/agent.json"));
    status = card.status;
  } catch (...) {
    current_ordinary_error();
  }
  const double card_s = seconds_since(asked);
  co_await sleep(2.0);
  const double cpu = cpu_seconds(pid) - cpu_before;
  const std::string state = server_state(*server.process);
  holding.clear();
  co_await server.process->stop(0.0, 5.0);
  ::close(quiet);
  std::printf(
      "{\"held\": %d, \"server_descriptors\": %ld, \"card_status\": %d, \"card_s\": %.3f, "
      "\"cpu_s_while_held\": %.2f, \"server\": \"%s\"}\n",
      held, descriptors, status, card_s, cpu, state.c_str());
  co_return status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode != "runs" || argc < 8) && (mode != "waves" || argc < 8) && (mode != "connections" || argc < 4)) {
    std::cerr << "usage: served_load_bench runs STREAMS CHUNKS BYTES fast|none MODEL_SERVER SERVER...\n"
                 "       served_load_bench waves WAVES PER_WAVE CHUNKS BYTES MODEL_SERVER SERVER...\n"
                 "       served_load_bench connections HELD SERVER...\n";
    return 2;
  }
  try {
    // The scripted model reads no key: the demo server wants one set all the same.
    ::setenv("OPENAI_COMPATIBLE_API_KEY", "unused", 0);
    if (mode == "connections") return run(connections(std::stoi(argv[2]), {argv + 3, argv + argc}));
    if (mode == "waves")
      return run(waves(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), std::stoul(argv[5]),
                       argv[6], {argv + 7, argv + argc}));
    const std::string reading = argv[5];
    if (reading != "fast" && reading != "none") throw ValueError("reading must be fast or none");
    return run(runs(std::stoi(argv[2]), std::stoi(argv[3]), std::stoul(argv[4]), reading == "fast", argv[6],
                    {argv + 7, argv + argc}));
  } catch (const std::exception& e) {
    std::cerr << "served_load_bench: " << e.what() << "\n";
    return 1;
  }
}
