// demo_client: asks the demo agent one question over A2A and prints its task as it goes.
//
//   demo_client --url http://127.0.0.1:PORT "What is the weather in Paris?"
//
// The streamed task as it goes (task_printer.hpp): the answer inline as it streams, each status and
// tool step on a line of its own ("[working] Processing with tools: get_weather", "[completed] Task
// completed successfully."). Exit 0 only when the task completed; 1 when it did not or the agent's
// card cannot be read (the agent unreached, or its answer no card); 2 on bad usage.
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include <CLI/CLI.hpp>

#include "examples/demo/task_printer.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

namespace {

rt::Awaitable<int> ask(std::string url, std::string query) {
  std::optional<a2a::AgentCard> card;
  try {
    card = co_await a2a::fetch_agent_card(url);
  } catch (...) {
    std::cerr << "demo_client: cannot read the agent's card at " << url << ": "
              << rt::terminal_block(rt::error_text(rt::current_ordinary_error())) << std::endl;
    co_return 1;
  }
  a2a::MessageSendParams params;
  params.message.role = a2a::Role::user;
  params.message.message_id = rt::Uuid::random4().str();
  a2a::TextPart part;
  part.text = std::move(query);
  params.message.parts.emplace_back(std::move(part));

  a2a::A2AClient client(*card);
  demo::TaskPrinter printer(std::cout);
  try {
    auto events = client.send_message_streaming(std::move(params));
    while (std::optional<a2a::SendStreamingMessageResponse> reply = co_await events.next()) {
      printer.print(*reply);
      if (std::holds_alternative<a2a::JsonRpcErrorResponse>(*reply)) break;
    }
  } catch (...) {
    printer.finish();
    std::cerr << "demo_client: the exchange failed: "
              << rt::terminal_block(rt::error_text(rt::current_ordinary_error())) << std::endl;
    co_return 1;
  }
  printer.finish();
  co_return printer.last_state() == a2a::TaskState::completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Asks the demo agent one question over A2A"};
  std::string url;
  std::string query = "What is the weather in Paris?";
  app.add_option("--url", url, "the agent's address, e.g. http://127.0.0.1:8000")->required();
  app.add_option("query", query, "the question")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  return rt::run(ask(std::move(url), std::move(query)));
}
