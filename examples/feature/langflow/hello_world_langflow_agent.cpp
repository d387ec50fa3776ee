// hello_world_langflow_agent: a walk through the Langflow agent. It lists the flows a Langflow
// server holds, picks the third, builds a LangflowAgent for it and checks the server's health, then
// runs the flow three ways: once plainly, once streamed, and three times in named threads, the
// first two sharing a Langflow session (a flow with chat memory answers the second from the first)
// and the third in a session of its own.
//
//   examples/run_offline hello_world_langflow_agent   # on the Langflow stand-in and its five flows
//   hello_world_langflow_agent --base-url https://langflow.example.com --fallback-flow-id <UUID>
//
// Loads the nearest ".env" first (variables already set win): LANGFLOW_API_KEY comes from the
// environment or from there; without it the program stops after its first line with the client's
// error. --base-url names the server (default: the Langflow client's, LANGFLOW_BASE_URL or the
// build's); a listing that fails, or holds fewer than three flows, falls back to the flow
// --fallback-flow-id names. The listing line shows each flow's id and name alone, whatever else the
// server keeps in a flow, and the base URL is shown without user-info; the key is never shown.
// Every text the server sent (flow names and ids, answers, errors) is printed with its control
// characters shown escaped; a flow's name and id, each one line by nature, their line breaks too.
//
// Exit status 0 when the walkthrough completed; 1 when the plain run fails (its error ends the
// program), when no flow can be chosen (no flows, or the chosen one has no id) or when the streamed
// or a session run failed (their errors are printed and the walkthrough goes on first).
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/common/members.hpp"
#include "examples/common/reported_failure.hpp"
#include "ornil_agents/agent/langflow_agent.hpp"
#include "ornil_agents/clients/langflow/client.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace langflow = ornil_agents::clients::langflow;

namespace {

constexpr const char* PROGRAM = "hello_world_langflow_agent";
constexpr const char* AGENT_NAME = "HelloWorldLangflow";
constexpr const char* QUERY = "Hello, how are you?";
// A placeholder of a deployment: a flow no Langflow server holds.
constexpr const char* DEFAULT_FALLBACK_FLOW_ID = "0b7c4e2a-9d3f-4a61-8e5b-2f1d6c9a3b70";
constexpr std::size_t LISTED_FLOWS = 5;
constexpr std::size_t CHOSEN_FLOW = 2;  // counting from 0: the third flow
const std::string SEPARATOR(50, '-');

struct Settings {
  std::string base_url;  // empty: the Langflow client's default
  std::string fallback_flow_id = DEFAULT_FALLBACK_FLOW_ID;
};

// The flow to run; an empty id when there is none.
struct FlowChoice {
  std::string id;
  std::string name;
};

std::optional<std::string> given(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// The listing as one line: each flow by its "id" and "name" alone, an item that is no mapping by
// its kind alone, so that nothing else a server keeps in a flow (its settings) reaches the screen.
std::string listing_line(const rt::List& flows) {
  std::string line = "[";
  for (const rt::Value& flow : flows) {
    if (line.size() > 1) line += ", ";
    if (!flow.is_map()) {
      line += "<" + flow.type_name() + ">";
      continue;
    }
    rt::Map shown;
    for (const char* key : {"id", "name"})
      if (const rt::Value* value = flow.find(key)) shown.set(key, *value);
    line += rt::Value(std::move(shown)).repr();
  }
  return line + "]";
}

// An entry of the flow at `position` (counted from 1), or none; TypeError for an item that is no
// mapping.
std::optional<rt::Value> entry(const rt::Value& flow, std::size_t position, const char* key) {
  if (!flow.is_map())
    throw rt::TypeError("flow " + std::to_string(position) + " is not a mapping but " + flow.type_name());
  const rt::Value* value = flow.find(key);
  return value != nullptr ? std::optional<rt::Value>(*value) : std::nullopt;
}

std::string text_or(const std::optional<rt::Value>& value, const char* otherwise) {
  return value ? value->str() : otherwise;
}

rt::Awaitable<FlowChoice> fetch_flow_id(const Settings& settings) {
  std::cout << "Fetching available flows..." << std::endl;
  // Outside the handler below: without a key the program ends here.
  langflow::LangflowApiClient client(std::nullopt, given(settings.base_url));
  try {
    langflow::FlowFilters filters;
    filters.remove_example_flows = true;
    const rt::Value flows = co_await client.get_all_flows(filters);
    if (!flows.is_list()) throw rt::TypeError("the flow listing is not a list but " + flows.type_name());
    const rt::List& list = flows.as_list();
    std::cout << listing_line(list) << std::endl;
    if (list.empty()) {
      std::cout << "❌ No flows found!" << std::endl;
      co_return FlowChoice{};
    }
    std::cout << "Found " << list.size() << " flows:" << std::endl;
    for (std::size_t i = 0; i < std::min(list.size(), LISTED_FLOWS); ++i) {
      const std::string name = text_or(entry(list[i], i + 1, "name"), "Unnamed");
      std::cout << "  " << i + 1 << ". " << rt::terminal_line(name)
                << " (ID: " << rt::terminal_line(text_or(entry(list[i], i + 1, "id"), "No ID")) << ")"
                << std::endl;
    }
    if (list.size() <= CHOSEN_FLOW) throw rt::IndexError("list index out of range");
    const std::optional<rt::Value> id = entry(list[CHOSEN_FLOW], CHOSEN_FLOW + 1, "id");
    const std::string name = text_or(entry(list[CHOSEN_FLOW], CHOSEN_FLOW + 1, "name"), "Unknown Flow");
    if (!id || !id->truthy()) {
      std::cout << "❌ Selected flow has no ID!" << std::endl;
      co_return FlowChoice{};
    }
    std::cout << "✅ Selected flow: " << rt::terminal_line(name) << " (ID: " << rt::terminal_line(id->str())
              << ")" << std::endl;
    std::cout << SEPARATOR << std::endl;
    co_return FlowChoice{id->str(), name};
  } catch (...) {
    std::cout << "❌ Error fetching flows: " << rt::terminal_text(rt::error_text(rt::current_ordinary_error()))
              << std::endl;
    std::cout << "Falling back to hardcoded flow ID..." << std::endl;
  }
  co_return FlowChoice{settings.fallback_flow_id, "Fallback Flow"};
}

rt::Awaitable<std::shared_ptr<agent::LangflowAgent>> create_agent(const FlowChoice& flow,
                                                                  const Settings& settings) {
  agent::LangflowAgentOptions options;
  options.name = AGENT_NAME;
  options.flow_id = flow.id;
  options.description = "A Langflow agent using flow: " + flow.name;
  options.base_url = given(settings.base_url);  // no key: the agent's client reads LANGFLOW_API_KEY
  auto langflow_agent = std::make_shared<agent::LangflowAgent>(std::move(options));
  std::cout << "Created agent: " << langflow_agent->name << std::endl;
  std::cout << "Flow ID: " << rt::terminal_line(flow.id) << std::endl;
  std::cout << "API Base URL: " << rt::url_for_logs(langflow_agent->api_client->base_url()) << std::endl;
  std::cout << "Testing health check..." << std::endl;
  const bool healthy = co_await langflow_agent->health_check();
  std::cout << "API Health: " << (healthy ? "✓ Healthy" : "✗ Unhealthy") << std::endl;
  std::cout << SEPARATOR << std::endl;
  co_return langflow_agent;
}

// The answer of one run, the thread named when `thread_id` is given.
rt::Awaitable<std::string> ask(agent::LangflowAgent& langflow_agent, std::string query,
                               std::optional<std::string> thread_id = std::nullopt) {
  rt::Map kwargs;
  if (thread_id) kwargs.set("configurable", rt::Value(rt::Map{{"thread_id", *thread_id}}));
  const rt::Map result = co_await langflow_agent.arun(std::move(query), std::move(kwargs));
  co_return result.get("output").str();
}

// Nothing caught: a failing plain run ends the program.
rt::Awaitable<void> demonstrate_regular_execution(agent::LangflowAgent& langflow_agent) {
  std::cout << "Example 1: Regular execution" << std::endl;
  const std::string answer = co_await ask(langflow_agent, QUERY);
  std::cout << "Message 1: " << rt::terminal_text(answer) << std::endl;
  std::cout << SEPARATOR << std::endl;
}

rt::Awaitable<void> demonstrate_streaming(agent::LangflowAgent& langflow_agent,
                                          common::ReportedFailure& failure) {
  std::cout << "Example 2: Regular streaming" << std::endl;
  try {
    std::cout << "Streaming response:" << std::endl;
    auto stream = langflow_agent.arun_stream(QUERY, {});
    while (std::optional<rt::Value> chunk = co_await stream.next()) {
      // A failed stream ends with its error mapping, printed like any chunk.
      std::cout << rt::terminal_text(chunk->str()) << std::endl;
      failure.note_stream_item(*chunk);
    }
    std::cout << std::endl;
  } catch (...) {
    const std::string error = rt::error_text(rt::current_ordinary_error());
    std::cout << "Streaming Error: " << rt::terminal_text(error) << std::endl;
    failure.note_error(error);
  }
  std::cout << SEPARATOR << std::endl;
}

std::string new_thread_id(const std::string& prefix) { return prefix + rt::Uuid::random4().str(); }

rt::Awaitable<void> demonstrate_session_management(agent::LangflowAgent& langflow_agent,
                                                   common::ReportedFailure& failure) {
  std::cout << "Example 3: Session management" << std::endl;
  const std::string thread_id = new_thread_id("conversation-");
  try {
    const std::string introduced = co_await ask(langflow_agent, "My name is Alice", thread_id);
    std::cout << "Message 1: " << rt::terminal_text(introduced) << std::endl;
    const std::string recalled = co_await ask(langflow_agent, "What's my name?", thread_id);
    std::cout << "Message 2: " << rt::terminal_text(recalled) << std::endl;
    const std::string elsewhere =
        co_await ask(langflow_agent, "What's my name?", new_thread_id("new-conversation-"));
    std::cout << "Message 3 (new thread): " << rt::terminal_text(elsewhere) << std::endl;
  } catch (...) {
    const std::string error = rt::error_text(rt::current_ordinary_error());
    std::cout << "Session Error: " << rt::terminal_text(error) << std::endl;
    failure.note_error(error);
  }
  std::cout << SEPARATOR << std::endl;
}

rt::Awaitable<void> amain(const Settings& settings) {
  const FlowChoice flow = co_await fetch_flow_id(settings);
  // The listing said why; nothing more goes to standard output.
  if (flow.id.empty()) throw rt::RuntimeError("no flow to run");
  const std::shared_ptr<agent::LangflowAgent> langflow_agent = co_await create_agent(flow, settings);
  common::ReportedFailure failure;
  co_await demonstrate_regular_execution(*langflow_agent);
  co_await demonstrate_streaming(*langflow_agent, failure);
  co_await demonstrate_session_management(*langflow_agent, failure);
  std::cout << "Demo completed!" << std::endl;
  failure.raise_if_any();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Walks through the Langflow agent: lists a server's flows, then runs the third plainly, "
      "streamed and in two sessions."};
  Settings settings;
  app.add_option("--base-url", settings.base_url,
                 "the Langflow server (default: LANGFLOW_BASE_URL, else the build's default)");
  app.add_option("--fallback-flow-id", settings.fallback_flow_id,
                 "the flow run when the listing fails or holds fewer than three flows")
      ->capture_default_str();
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain",
        "the listing, the chosen flow's agent and health, a plain, a streamed and three session runs",
        // Before anything else, so LANGFLOW_API_KEY and LANGFLOW_BASE_URL may come from ".env".
        [] { ornil_agents::utils::load_local_env(false); }, [&] { rt::run(amain(settings)); }}});
}
