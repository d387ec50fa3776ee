// Sends one query to a remote A2A agent and prints what comes back, one JSON line per response.
//
//   a2a_send --url http://127.0.0.1:9999 [--stream] [--timeout SECONDS] "What is 6 x 7?"
//
// With --stream, each response of the exchange first, as it arrives; then the final response,
// folded from those same responses (one exchange: the agent runs once). Exit 0 when the agent
// answered to the end: that final response has "status" "success" and either "final" true (its
// task ended) or no task at all (the agent answered with a message, which ends the exchange; the
// final response still says "final" false, as the connector folds a message). 1 otherwise or when
// the agent's card cannot be read, 2 on bad usage; --help prints the usage and exits 0.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "ornil_agents/utils/a2a_connector.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
using ornil_agents::utils::A2AConnector;

namespace {

struct Arguments {
  std::string url;
  bool stream = false;
  std::optional<double> timeout;
  std::string query;
};

constexpr const char* USAGE = "usage: a2a_send --url BASE_URL [--stream] [--timeout SECONDS] QUERY\n";

int usage(const std::string& problem) {
  std::cerr << "a2a_send: " << problem << "\n" << USAGE;
  return 2;
}

int help() {
  std::cout
      << USAGE
      << "\n"
         "Sends QUERY to the A2A agent at BASE_URL and prints its final response as one JSON line.\n"
         "\n"
         "  --url BASE_URL       where the agent's card is (required)\n"
         "  --stream             print each response of the exchange as it arrives first\n"
         "  --timeout SECONDS    bound every wait (connecting, reading the card, each reply) in seconds\n"
         "  --help               show this and exit\n";
  return 0;
}

// The arguments, or the exit code of bad usage or of --help.
std::optional<Arguments> parse(int argc, char** argv, int& exit_code) {
  Arguments out;
  bool have_query = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      return exit_code = help(), std::nullopt;
    } else if (arg == "--stream") {
      out.stream = true;
    } else if (arg == "--url" || arg == "--timeout") {
      if (i + 1 >= argc) return exit_code = usage(arg + " needs a value"), std::nullopt;
      const std::string value = argv[++i];
      if (arg == "--url") {
        out.url = value;
      } else {
        try {
          std::size_t used = 0;
          out.timeout = std::stod(value, &used);
          if (used != value.size() || !(*out.timeout > 0)) throw std::invalid_argument(value);
        } catch (const std::exception&) {
          return exit_code = usage("--timeout takes a positive number of seconds"), std::nullopt;
        }
      }
    } else if (arg.rfind("--", 0) == 0 || have_query) {
      return exit_code = usage("unexpected argument " + arg), std::nullopt;
    } else {
      out.query = arg;
      have_query = true;
    }
  }
  if (out.url.empty()) return exit_code = usage("--url is required"), std::nullopt;
  if (!have_query) return exit_code = usage("a query is required"), std::nullopt;
  try {
    rt::parse_http_url(out.url);
  } catch (const rt::ValueError&) {
    return exit_code = usage("--url must be an absolute http or https URL"), std::nullopt;
  }
  return out;
}

void print_line(const rt::Map& response) { std::cout << rt::dump_json(rt::Value(response)) << std::endl; }

// Whether the agent answered to the end. Every task event names its task, so a success that names
// none was answered by a message alone.
bool answered(const rt::Map& final_response) {
  if (final_response.get("status") != rt::Value("success")) return false;
  const rt::Value task_id = final_response.get("task_id");
  return final_response.get("final") == rt::Value(true) || !task_id.truthy();
}

rt::Awaitable<int> send(Arguments args) {
  rt::Map kwargs;
  rt::HttpClientOptions card_options;
  if (args.timeout) {
    kwargs.set("http_kwargs", rt::Value::map({{"timeout", *args.timeout}}));
    const auto wait = std::chrono::milliseconds(static_cast<long long>(*args.timeout * 1000));
    card_options.connect_timeout = card_options.read_timeout = wait;
  }
  std::optional<a2a::AgentCard> card;
  std::string failure;
  try {
    auto http = std::make_shared<rt::HttpClient>(card_options);
    a2a::AgentCardRead read = co_await a2a::read_agent_card(http, args.url);
    if (read.card)
      card = std::move(read.card);
    else
      failure = rt::url_for_logs(read.card_url) + ": " + rt::error_text(read.error);
  } catch (...) {
    failure = rt::error_text(rt::current_ordinary_error());
  }
  if (!card) {
    std::cerr << "a2a_send: cannot read the agent card: " << rt::terminal_block(failure) << std::endl;
    co_return 1;
  }
  A2AConnector::ResponseObserver show;
  if (args.stream) show = print_line;
  const rt::Map final_response = co_await A2AConnector::asend_to_agent(*card, args.query, kwargs, show);
  print_line(final_response);
  co_return answered(final_response) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  std::optional<Arguments> args = parse(argc, argv, exit_code);
  if (!args) return exit_code;
  return rt::run(send(std::move(*args)));
}
