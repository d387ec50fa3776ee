#include "examples/feature/telemetry/endpoint_probe.hpp"

#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/timeout.hpp"
#include "runtime/http/url.hpp"
#include "runtime/os/run_process.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/os_errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::examples::hello_world_sentry {

namespace rt = ornil::rt;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The status of a reply as `curl -i` writes it ("HTTP/1.1 200 OK\r\n..."); none when the text does
// not begin with a status line.
std::optional<int> status_of_reply(std::string_view reply) {
  if (reply.substr(0, 5) != "HTTP/") return std::nullopt;
  const std::size_t space = reply.find(' ');
  if (space == std::string_view::npos || reply.size() < space + 4) return std::nullopt;
  int status = 0;
  const char* first = reply.data() + space + 1;
  const auto [end, error] = std::from_chars(first, first + 3, status);
  if (error != std::errc() || end != first + 3) return std::nullopt;
  return status;
}

// curl's own account of why it failed ("curl: (7) Failed to connect to ..."), the last line of
// its error output that gives one.
std::optional<std::string> curl_complaint(std::string_view errors) {
  std::optional<std::string> complaint;
  std::size_t start = 0;
  while (start < errors.size()) {
    std::size_t end = errors.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = errors.size();
    const std::string_view line = errors.substr(start, end - start);
    if (line.substr(0, 7) == "curl: (") complaint = std::string(line);
    start = end + 1;
  }
  return complaint;
}

// What is wrong with a probe that ran: none when the route answered as it should.
std::optional<std::string> problem_of(const rt::CompletedProcess& done, const ProbePath& probe) {
  if (done.returncode() != 0)
    return curl_complaint(done.errors)
        .value_or("curl exited with status " + std::to_string(done.returncode()));
  const std::optional<int> status = status_of_reply(done.output);
  if (!status) return "curl's output begins with no HTTP status line";
  if (*status != probe.expected_status)
    return "expected status " + std::to_string(probe.expected_status) + ", got " + std::to_string(*status);
  return std::nullopt;
}

}  // namespace

const std::vector<ProbePath>& probe_paths() {
  static const std::vector<ProbePath> paths = {
      {"/", 200}, {"/langgraph-hello-world", 200}, {"/test-telemetry", 200}, {"/raise-error", 500}};
  return paths;
}

rt::Awaitable<void> wait_until_accepting(std::string host, std::uint16_t port, double seconds) {
  auto executor = co_await asio::this_coro::executor;
  const rt::Deadline deadline = rt::deadline_after(seconds, "readiness time-out");
  const tcp::endpoint endpoint(asio::ip::make_address(host), port);
  for (;;) {
    tcp::socket socket(executor);
    boost::system::error_code refused;
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, refused));
    if (!refused) co_return;
    if (std::chrono::steady_clock::now() >= deadline)
      throw rt::RuntimeError("the server at " + rt::host_port(host, port) +
                             " accepted no connection within " + rt::float_repr(seconds) + " seconds");
    co_await rt::sleep(0.05);
  }
}

rt::Awaitable<int> fetch_endpoints(std::string base_url, rt::logging::Logger& logger) {
  int failed = 0;
  for (const ProbePath& probe : probe_paths()) {
    std::optional<std::string> problem;
    try {
      std::vector<std::string> argv{"curl", "-i", base_url + probe.path};
      rt::RunOptions options{.timeout = PROBE_TIMEOUT};
      const rt::CompletedProcess done = co_await rt::run_process(std::move(argv), std::move(options));
      logger.info(done.output);
      problem = problem_of(done, probe);
    } catch (const rt::FileNotFoundError& error) {
      // In words: the host's "No such file or directory" says neither that the command is what
      // is missing nor where it was looked for.
      problem = "curl was not found on PATH (" + error.message() + ")";
    } catch (...) {
      problem = rt::error_text(rt::current_ordinary_error());
    }
    if (problem) {
      logger.error("Error fetching " + probe.path + ": " + *problem);
      ++failed;
    }
  }
  co_return failed;
}

}  // namespace ornil_agents::examples::hello_world_sentry
