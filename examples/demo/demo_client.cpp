// demo_client: asks the demo agent one question over A2A and prints its task as it goes.
//
//   demo_client --url http://127.0.0.1:PORT "What is the weather in Paris?"
//
// One line per event of the streamed task ("[working] Processing with tools: get_weather",
// "[artifact streaming_response] It is", "[completed] Task completed successfully."), then
// "Answer: <the streamed answer>". Exit 0 only when the task completed; 1 when it did not or the
// agent cannot be reached; 2 on bad usage.
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

namespace {

std::string text_of(const std::vector<a2a::Part>& parts) {
  std::string out;
  for (const a2a::Part& part : parts)
    if (const auto* text = std::get_if<a2a::TextPart>(&part.root)) out += text->text;
  return out;
}

// "[state] text", or "[state]" for a status without a message.
std::string status_line(const a2a::TaskStatus& status) {
  std::string out = "[" + std::string(rt::to_string(status.state)) + "]";
  if (status.message)
    if (std::string text = text_of(status.message->parts); !text.empty()) out += " " + text;
  return out;
}

// Whether an artifact is the agent's answer (streamed, or sent whole at the end), not a tool's.
bool is_answer(const a2a::Artifact& artifact) {
  const std::string name = artifact.name.value_or("");
  return name == "streaming_response" || name == "final_response";
}

rt::Awaitable<int> ask(std::string url, std::string query) {
  std::optional<a2a::AgentCard> card;
  try {
    card = co_await a2a::fetch_agent_card(url);
  } catch (...) {
    std::cerr << "demo_client: cannot reach the agent at " << url << ": "
              << rt::error_text(rt::current_ordinary_error()) << std::endl;
    co_return 1;
  }
  a2a::MessageSendParams params;
  params.message.role = a2a::Role::user;
  params.message.message_id = rt::Uuid::random4().str();
  a2a::TextPart part;
  part.text = std::move(query);
  params.message.parts.emplace_back(std::move(part));

  a2a::A2AClient client(*card);
  std::string answer;  // the answer artifact's text, its appended chunks joined
  std::optional<a2a::TaskState> last_state;
  try {
    auto events = client.send_message_streaming(std::move(params));
    while (std::optional<a2a::SendStreamingMessageResponse> reply = co_await events.next()) {
      if (const auto* error = std::get_if<a2a::JsonRpcErrorResponse>(&*reply)) {
        std::cout << "[error] " << error->error.message << std::endl;
        break;
      }
      const a2a::Event& event = std::get<a2a::Event>(*reply);
      if (const auto* status = std::get_if<a2a::TaskStatusUpdateEvent>(&event)) {
        std::cout << status_line(status->status) << std::endl;
        last_state = status->status.state;
      } else if (const auto* update = std::get_if<a2a::TaskArtifactUpdateEvent>(&event)) {
        const std::string text = text_of(update->artifact.parts);
        std::cout << "[artifact " << update->artifact.name.value_or("") << "] " << text << std::endl;
        if (is_answer(update->artifact)) answer = update->append.value_or(false) ? answer + text : text;
      } else if (const auto* task = std::get_if<a2a::Task>(&event)) {
        std::cout << status_line(task->status) << std::endl;
        last_state = task->status.state;
      } else if (const auto* message = std::get_if<a2a::Message>(&event)) {
        std::cout << "[message] " << text_of(message->parts) << std::endl;
      }
    }
  } catch (...) {
    std::cerr << "demo_client: the exchange failed: " << rt::error_text(rt::current_ordinary_error())
              << std::endl;
    co_return 1;
  }
  std::cout << "Answer: " << answer << std::endl;
  co_return last_state == a2a::TaskState::completed ? 0 : 1;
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
