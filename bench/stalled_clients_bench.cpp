// What a server holds for clients that stop, and whether they hold up the others (run by
// bench/run_stalled_clients). Each mode starts SERVER, which prints "listening on URL" as its first
// line of output, and prints one JSON line; resident sizes are the server's, in MiB (VmRSS, and
// VmHWM for the peak).
//   stalled_clients_bench streams CLIENTS TOKENS MODEL_SERVER SERVER...
//     MODEL_SERVER (tests/fakes' fake_model_server) answers every chat with TOKENS streamed tokens;
//     SERVER (demo_server) is given it as its model. CLIENTS message/stream calls, on connections
//     of their own with a small receive buffer, read nothing: the server's size before, at its
//     peak, once every run has ended with the clients still there, and a second after they left.
//   stalled_clients_bench drips CLIENTS TOKENS MODEL_SERVER SERVER...
//     The same with clients that take 256 bytes every 20 ms while the runs go, then, once the runs
//     have ended, read the rest at full speed: also how many of their streams ended with an error.
//   stalled_clients_bench sse SESSIONS BATCHES SERVER...
//     SESSIONS sessions of SERVER (mcp_server_sse), each reading its stream only to the endpoint
//     event, then posting BATCHES batches of 4,096 tools/list until one is refused: how the posts
//     were answered, the server's size before, at its peak and a second after the sessions left.
//   stalled_clients_bench holders HOLDERS BYTES SERVER...
//     HOLDERS connections each declare a body of 16 MB and send one byte of it; then one POST of a
//     JSON body of BYTES (a batch of numbers) on a connection of its own: its status and time.
//   stalled_clients_bench fillers FILLERS SENT BYTES SERVER...
//     The same with FILLERS connections that each send SENT bytes of their body, so that together
//     they fill the server's body memory and many of them wait for room in it.
// The server is stopped (its input closed, then SIGTERM) at the end. A request that gets no answer
// ends the program with its error and exit status 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bench/peak_memory.hpp"
#include "bench/small_window_socket.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "runtime/os/child_process.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace ornil::rt;

namespace {

long resident_mib(int pid, const std::string& field) {
  const long kib = ornil::bench::status_kib(std::to_string(pid), field);
  return kib < 0 ? -1 : kib / 1024;
}

// A started program and the URL of its "listening on URL" line.
struct Started {
  std::unique_ptr<ChildProcess> process;
  std::string url;     // as printed
  std::string origin;  // "http://host:port"
  std::uint16_t port = 0;
};

Awaitable<Started> start(std::vector<std::string> argv) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.pipe_errors = false;
  Started started;
  started.process = co_await ChildProcess::start(std::move(options));
  asio::streambuf output;
  co_await asio::async_read_until(started.process->output(), output, '\n', asio::use_awaitable);
  std::istream lines(&output);
  std::string line;
  std::getline(lines, line);
  const std::size_t at = line.find("http://");
  if (at == std::string::npos) throw RuntimeError("the program printed no URL first: " + line);
  started.url = line.substr(at);
  const std::size_t path = started.url.find('/', 7);
  started.origin = started.url.substr(0, path);
  started.port = static_cast<std::uint16_t>(std::stoi(started.origin.substr(started.origin.rfind(':') + 1)));
  co_return started;
}

Awaitable<void> send_text(tcp::socket& socket, std::string text) {
  co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
}

std::string post_head(const std::string& path, std::size_t length) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

Awaitable<HttpResponse> post(HttpClient& client, std::string url, std::string body) {
  Headers headers{{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  HttpRequest request("POST", std::move(url), std::move(headers), std::move(body));
  co_return co_await client.request(std::move(request));
}

HttpClientOptions patient() {
  HttpClientOptions options;
  options.timeout = std::chrono::minutes(10);
  return options;
}

std::string counts_of(const std::map<int, int>& statuses) {
  std::string counts;
  for (const auto& [status, count] : statuses)
    counts += (counts.empty() ? "\"" : ", \"") + std::to_string(status) + "\": " + std::to_string(count);
  return counts;
}

bool body_ended(const std::string& tail) {
  return tail.size() >= 5 && tail.compare(tail.size() - 5, 5, "0\r\n\r\n") == 0;
}

// Takes a few bytes now and then until `hurry` is set, then the rest at full speed; true when the
// stream's last frame was an error.
Awaitable<bool> drip(tcp::socket& stream, const bool& hurry) {
  std::string tail;  // the last bytes read, where the last frame and the body's end are
  std::vector<char> buffer(64 * 1024);
  while (!body_ended(tail)) {
    const std::size_t asked = hurry ? buffer.size() : 256;
    const std::size_t n =
        co_await stream.async_read_some(asio::buffer(buffer.data(), asked), asio::use_awaitable);
    tail.append(buffer.data(), n);
    if (tail.size() > 128 * 1024) tail.erase(0, tail.size() - 64 * 1024);
    if (!hurry) co_await sleep(0.02);
  }
  const std::size_t last = tail.rfind("data: ");
  const bool error = last != std::string::npos && tail.find(R"("error":{"code")", last) != std::string::npos;
  co_return error;
}

Awaitable<int> unread_streams(int clients, int tokens, std::string model_program,
                              std::vector<std::string> argv, bool dripping) {
  const std::string script_path = "/tmp/stalled_clients_bench_" + std::to_string(::getpid()) + ".json";
  {
    std::string chunks;
    std::string content;
    for (int i = 0; i < tokens; ++i) {
      const std::string token = "tok" + std::to_string(i) + " ";
      chunks += (i ? ",\"" : "\"") + token + "\"";
      content += token;
    }
    std::ofstream script(script_path);
    script << R"({"models": ["fake-model"], "rules": [{"reply": {"content": ")" << content
           << R"(", "chunks": [)" << chunks << "]}}]}";
  }
  std::vector<std::string> model_argv{model_program, "--port", "0", "--script", script_path};
  Started model = co_await start(std::move(model_argv));
  argv.push_back("--model");
  argv.push_back("openai-compatible/fake-model@" + model.url);
  Started server = co_await start(std::move(argv));
  const int pid = server.process->pid();
  const long before = resident_mib(pid, "VmRSS");

  std::vector<tcp::socket> streams;
  for (int i = 0; i < clients; ++i) {
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"message/stream","params":{"message":)"
                             R"({"role":"user","messageId":"m","taskId":"bench-)" +
                             std::to_string(i) +
                             R"(","parts":[{"kind":"text","text":"tell me a long story"}]}}})";
    streams.push_back(co_await ornil::bench::connect_small_window(server.port));
    co_await send_text(streams.back(), post_head("/", body.size()) + body);
  }
  // Every run ends, the clients reading nothing (or dripping) all the while.
  bool hurry = false;
  std::vector<Task<bool>> drips;
  if (dripping)
    for (tcp::socket& stream : streams) drips.push_back(spawn(drip(stream, hurry)));
  HttpClient asking(patient());
  const auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < clients; ++i) {
    for (;;) {
      const std::string ask = R"({"jsonrpc":"2.0","id":2,"method":"tasks/get","params":{"id":"bench-)" +
                              std::to_string(i) + R"("}})";
      HttpResponse got = co_await post(asking, server.url, ask);
      const Value reply = parse_json(got.body);
      const Value* result = reply.as_map().find("result");
      if (result && result->as_map().at("status").as_map().at("state").as_text() == "completed") break;
      co_await sleep(1.0);
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
  const long held = resident_mib(pid, "VmRSS");
  hurry = true;
  int errors = 0;
  for (const Task<bool>& dripped : drips) errors += co_await dripped.wait() ? 1 : 0;
  streams.clear();
  co_await sleep(1.0);
  const long peak = resident_mib(pid, "VmHWM");
  const long after = resident_mib(pid, "VmRSS");
  co_await server.process->stop(0.0, 5.0);
  co_await model.process->stop(0.0, 5.0);
  std::remove(script_path.c_str());
  const std::string ended_with_errors = dripping ? ", \"ended_with_error\": " + std::to_string(errors) : "";
  std::printf(
      "{\"clients\": %d, \"tokens\": %d, \"before_mib\": %ld, \"peak_mib\": %ld, \"runs_ended_mib\": %ld, "
      "\"after_mib\": %ld, \"seconds\": %.2f%s}\n",
      clients, tokens, before, peak, held, after, took.count(), ended_with_errors.c_str());
  co_return 0;
}

// Reads the stream's head and its endpoint event: the path to post to.
Awaitable<std::string> endpoint_of(tcp::socket& stream) {
  std::string seen;
  char byte = 0;
  while (seen.find("session_id=") == std::string::npos ||
         seen.find('\n', seen.find("session_id=")) == std::string::npos) {
    co_await stream.async_receive(asio::buffer(&byte, 1), asio::use_awaitable);
    seen += byte;
  }
  const std::size_t at = seen.find("/messages/");
  co_return seen.substr(at, seen.find('\n', at) - at);
}

Awaitable<void> post_batches(std::string url, int batches, std::shared_ptr<const std::string> batch,
                             std::map<int, int>& statuses) {
  HttpClient client(patient());
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2024-11-05",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
  co_await post(client, url, initialize);
  co_await post(client, url, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  for (int i = 0; i < batches; ++i) {
    HttpResponse answer = co_await post(client, url, *batch);
    ++statuses[answer.status];
    if (answer.status != 202) break;
  }
}

Awaitable<int> stalled_sessions(int sessions, int batches, std::vector<std::string> argv) {
  Started server = co_await start(std::move(argv));
  const int pid = server.process->pid();
  const long before = resident_mib(pid, "VmRSS");
  std::string text = "[";
  for (int i = 0; i < 4096; ++i)
    text += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i) +
            R"(,"method":"tools/list"})";
  text += "]";
  auto batch = std::make_shared<const std::string>(std::move(text));
  std::vector<tcp::socket> streams;
  std::vector<std::string> endpoints;
  for (int i = 0; i < sessions; ++i) {
    streams.push_back(co_await ornil::bench::connect_small_window(server.port));
    co_await send_text(streams.back(),
                       "GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    endpoints.push_back(server.origin + co_await endpoint_of(streams.back()));
  }
  std::map<int, int> statuses;
  const auto begun = std::chrono::steady_clock::now();
  std::vector<Task<void>> posting;
  for (const std::string& url : endpoints)
    posting.push_back(spawn(post_batches(url, batches, batch, statuses)));
  for (const Task<void>& task : posting) co_await task.wait();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
  streams.clear();
  co_await sleep(1.0);
  const long peak = resident_mib(pid, "VmHWM");
  const long after = resident_mib(pid, "VmRSS");
  co_await server.process->stop(0.0, 5.0);
  std::printf(
      "{\"sessions\": %d, \"batches\": %d, \"statuses\": {%s}, \"before_mib\": %ld, \"peak_mib\": %ld, "
      "\"after_mib\": %ld, \"seconds\": %.2f}\n",
      sessions, batches, counts_of(statuses).c_str(), before, peak, after, took.count());
  co_return 0;
}

Awaitable<int> holders(int count, std::size_t sent, std::size_t bytes, std::vector<std::string> argv) {
  Started server = co_await start(std::move(argv));
  const std::string path = server.url.substr(server.origin.size());
  const std::string target = path.empty() ? "/" : path;
  std::string begun_body = "[";
  begun_body.resize(std::max<std::size_t>(sent, 1), ' ');
  std::vector<tcp::socket> holding;
  for (int i = 0; i < count; ++i) {
    holding.push_back(co_await ornil::bench::connect_small_window(server.port));
    co_await send_text(holding.back(), post_head(target, 16000000) + begun_body);
  }
  co_await sleep(sent > 1 ? 2.0 : 0.5);  // their heads, and what they sent, have been read
  std::string body = "[100";
  while (body.size() + 5 <= bytes) body += ",100";
  body += ']';
  HttpClient client(patient());
  const auto begun = std::chrono::steady_clock::now();
  HttpResponse answer = co_await post(client, server.origin + target, std::move(body));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
  holding.clear();
  co_await server.process->stop(0.0, 5.0);
  std::printf("{\"holders\": %d, \"sent\": %zu, \"bytes\": %zu, \"status\": %d, \"seconds\": %.2f}\n", count,
              sent, bytes, answer.status, took.count());
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool streams = mode == "streams" || mode == "drips";
  const int least = streams || mode == "fillers" ? 6 : 5;
  if (argc < least || (!streams && mode != "sse" && mode != "holders" && mode != "fillers")) {
    std::cerr << "usage: stalled_clients_bench streams|drips CLIENTS TOKENS MODEL_SERVER SERVER...\n"
                 "       stalled_clients_bench sse SESSIONS BATCHES SERVER...\n"
                 "       stalled_clients_bench holders HOLDERS BYTES SERVER...\n"
                 "       stalled_clients_bench fillers FILLERS SENT BYTES SERVER...\n";
    return 2;
  }
  const int first = std::stoi(argv[2]);
  try {
    // The scripted model reads no key, and a model named but never asked needs none: the demo
    // server wants one set all the same.
    ::setenv("OPENAI_COMPATIBLE_API_KEY", "unused", 0);
    if (streams) {
      std::vector<std::string> server(argv + 5, argv + argc);
      return run(unread_streams(first, std::stoi(argv[3]), argv[4], std::move(server), mode == "drips"));
    }
    if (mode == "fillers") {
      std::vector<std::string> server(argv + 5, argv + argc);
      return run(holders(first, std::stoul(argv[3]), std::stoul(argv[4]), std::move(server)));
    }
    std::vector<std::string> server(argv + 4, argv + argc);
    if (mode == "sse") return run(stalled_sessions(first, std::stoi(argv[3]), std::move(server)));
    return run(holders(first, 1, std::stoul(argv[3]), std::move(server)));
  } catch (const std::exception& e) {
    std::cerr << "stalled_clients_bench: " << e.what() << "\n";
    return 1;
  }
}
