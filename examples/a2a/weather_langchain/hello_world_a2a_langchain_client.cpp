// hello_world_a2a_langchain_client: a LangChain client agent reaches the LangChain weather server
// over A2A and asks it the weather in Jakarta; the members:
//
//   hello_world_a2a_langchain_client [plain]     send, ChatOpenAI "gpt-4.1": the reply's content
//   hello_world_a2a_langchain_client lm_invoker  send, the model id "openai/gpt-4o": the same
//   hello_world_a2a_langchain_client agent       register and run, ChatOpenAI "gpt-4.1": the answer
//   hello_world_a2a_langchain_client streaming   stream, ChatOpenAI "gpt-4.1": each chunk's content
//
//   examples/run_offline hello_world_a2a_langchain_client agent
//
// Only the register-and-run member calls its own model. --url (default http://localhost:8001)
// names the server. No card there: the send and streaming members say which address had none and
// exit 1 without sending; the register-and-run member answers alone. A reply or stream that is no
// completed task is printed as it came, then exit 1.
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/weather.hpp"
#include "examples/a2a/weather_langchain/weather_langchain.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/terminal_text.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_weather_langchain;
using ornil_agents::examples::a2a_weather::CLIENT_INSTRUCTION;
using ornil_agents::examples::a2a_weather::QUERY;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langchain_client";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";    // ChatOpenAI "gpt-4.1" at temperature 0
constexpr const char* INVOKER_MODEL = "openai/gpt-4o";  // built into a model invoker

std::shared_ptr<agent::LangChainAgent> client_agent(agent::ModelArgument model,
                                                    agent::ConfigArgument config) {
  agent::ReactAgentOptions options;
  options.name = "AssistantAgentLangChain";
  options.instruction = CLIENT_INSTRUCTION;
  options.model = std::move(model);
  options.config = std::move(config);
  return agent::make_agent<agent::LangChainAgent>(std::move(options));
}

std::shared_ptr<agent::LangChainAgent> chat_model_agent(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  return client_agent(std::shared_ptr<ornil::lc::BaseChatModel>(
                          std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings))),
                      nullptr);
}

void send(const std::shared_ptr<agent::LangChainAgent>& assistant, const std::string& url) {
  const common::Discovery discovery = common::discover(url);
  const rt::Map reply = assistant->send_to_agent(common::first_card(discovery), QUERY);
  const rt::Value* content = reply.find("content");
  std::cout << rt::terminal_block(content != nullptr ? content->str() : rt::Value(reply).str()) << std::endl;
  common::require_completed(reply);
}

void register_and_run(const std::shared_ptr<agent::LangChainAgent>& assistant, const std::string& url) {
  assistant->register_a2a_agents(common::discover(url).cards);
  const rt::Map result = assistant->run(QUERY);
  std::cout << rt::terminal_block(result.get("output").str()) << std::endl;
}

rt::Awaitable<void> stream(std::shared_ptr<agent::LangChainAgent> assistant, std::string url) {
  const common::Discovery discovery = common::discover(url);
  auto chunks = assistant->astream_to_agent(common::first_card(discovery), rt::Value(QUERY));
  co_await common::print_content_lines(std::move(chunks), std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Asks the LangChain weather A2A server the weather in Jakarta: send, register and run, or stream."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  common::ModelChoice models;
  models.add_options(app);
  const auto chat_key = [&] { models.chat_openai(CHAT_MODEL); };
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "send_to_agent with a chat model's agent: the reply's content", chat_key,
        [&] { send(chat_model_agent(models), url); }},
       {"lm_invoker", "send_to_agent with a model id's agent: the reply's content",
        [&] { models.require_keys({INVOKER_MODEL}); },
        [&] {
          common::InvokerModel model = models.invoker(INVOKER_MODEL);
          send(client_agent(std::move(model.id), std::move(model.config)), url);
        }},
       {"agent", "register_a2a_agents and run: the client agent's answer through the remote agent", chat_key,
        [&] { register_and_run(chat_model_agent(models), url); }},
       {"streaming", "astream_to_agent: each chunk's content on a line of its own", chat_key,
        [&] { rt::run(stream(chat_model_agent(models), url)); }}});
}
