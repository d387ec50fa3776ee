// hello_world_a2a_mem0_coordinator_client: four separate tasks to the memory coordinator server,
// each streamed on its own (no metadata, no task or context id), so only the coordinator's memory
// connects them: turn 2 should greet Alex and name Singapore, turn 4 should recall 15 * 23 = 345.
// Prints the card found, each turn's chunks and its full response, then a summary; it judges
// nothing itself.
//
//   examples/run_offline hello_world_a2a_mem0_coordinator_client
//
// Loads the nearest ".env" first, its values replacing variables already set. --url (default
// http://localhost:8002) names the server. The local agent only carries the A2A calls: its model
// is never asked anything. A stream that raises falls back to one blocking send. No card there:
// the "No agents discovered" line, then one line naming the address, exit 1; a turn whose exchange
// did not complete: every turn and the summary are printed, then exit 1.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/memory_coordinator/memory_coordinator.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_memory_coordinator;

namespace {

// Names the program to run_member and picks the logger that run_memory_test writes its debug lines
// to.
constexpr const char* PROGRAM = "hello_world_a2a_mem0_coordinator_client";
// Used once in main's first callback, where the settings are dropped, and once in client_agent,
// where they make the model.
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";
// The parentheses matter: they ask for 60 copies of '='. With braces the two values would be read
// as a list of characters, giving the two-character string "<=".
const std::string SEPARATOR(60, '=');

using Agent = std::shared_ptr<agent::LangGraphAgent>;

// Holds plain pointers to string literals, so the table can be constexpr and a Turn can be copied
// into a coroutine cheaply, its text staying valid across every suspension.
struct Turn {
  // Printed in the heading, and also tested by amain, which pauses after number 1.
  int number;
  const char* title;
  // The only field that is sent to the server; the title is just printed.
  const char* query;
};
// Turns 2 and 4 ask about what turns 1 and 3 said, so the rows can't be reordered freely. The
// summary text refers to turns by number and the closing error in amain says "four", so both have
// to follow a change here.
constexpr Turn TURNS[] = {
    {1, "Memory Introduction", "My name is Alex. I live in Singapore. Please remember this."},
    {2, "Memory Recall & Greeting", "Where do I live, and please greet me by name?"},
    {3, "Calculation & Location Facts",
     "Please calculate 15 * 23 and tell me some general facts about where I live."},
    {4, "Memory Recall of Previous Calculation", "What calculation did I ask for and what was the result?"},
};

// Called from main's second callback, after the ".env" file has been loaded, since the settings
// are made here.
Agent client_agent(const common::ModelChoice& models) {
  agent::ReactAgentOptions options;
  options.name = "MemoryTestClient";
  options.instruction = "You are a client that tests memory capabilities of agents.";
  options.model = std::shared_ptr<ornil::lc::BaseChatModel>(
      std::make_shared<ornil_inference::ChatOpenAI>(models.chat_openai(CHAT_MODEL)));
  options.tools = rt::Value::list({});
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

// One turn: its chunks as they come, or the blocking send when the stream raised; gives the full
// response and whether the exchange completed.
rt::Awaitable<std::pair<std::string, bool>> run_memory_test(Agent client, ornil::a2a::AgentCard card,
                                                            Turn turn) {
  // Ends with std::endl so that the heading is flushed and visible while the first chunk is still
  // awaited.
  std::cout << "\n"
            << SEPARATOR << "\nTEST " << turn.number << ": " << turn.title << "\n"
            << SEPARATOR << "\nQuery: " << turn.query << "\nStreaming response:" << std::endl;
  rt::logging::Logger& logger = common::program_logger(PROGRAM);
  std::string full_response;
  common::StreamOutcome outcome;
  // Carries the error out of the handler: C++ does not allow co_await inside a catch block, so the
  // fallback send has to run after it.
  std::optional<std::string> stream_error;
  try {
    // The card is passed without a move because the fallback may need it again.
    auto chunks = client->astream_to_agent(card, rt::Value(turn.query));
    int count = 0;
    // An empty optional marks the end of the stream and leaves the loop.
    while (std::optional<rt::Map> chunk = co_await chunks.next()) {
      ++count;
      logger.debug("Chunk " + std::to_string(count) + ": " + rt::Value(*chunk).repr());
      const std::string content = common::chunk_content(*chunk);
      // A chunk without text still counts and is still noted in outcome below; it only adds
      // nothing to the full response.
      if (content.empty()) {
        std::cout << "[No content in chunk]" << std::flush;
      } else {
        std::cout << content << std::endl;
        // Joined without the line break that the screen gets: chunks "Hello" and " Alex" print on
        // two lines but make "Hello Alex" here.
        full_response += content;
      }
      // Runs for every chunk, with or without text, because a chunk may carry only a change of
      // state.
      outcome.note(*chunk);
    }
    // Skipped when the stream raises, as control then goes straight to the handler.
    logger.debug("Total chunks received: " + std::to_string(count));
  } catch (...) {
    stream_error = rt::terminal_block(rt::error_text(rt::current_ordinary_error()));
  }
  // Stands only if the stream did not raise; otherwise each way through the fallback below sets it
  // anew.
  bool completed = outcome.completed();
  // Only a raised error leads to the fallback. A stream that simply ends before completion is not
  // sent again; amain counts it as failed.
  if (stream_error) {
    std::cout << "\n❌ Streaming error: " << *stream_error
              << "\n⚠️  Falling back to synchronous request..." << std::endl;
    std::optional<std::string> fallback_error;
    try {
      // Sends the whole query again and does not resume the broken stream, so the server may
      // already have worked on the same words.
      const rt::Map reply = co_await client->asend_to_agent(card, rt::Value(turn.query));
      const rt::Value* content = reply.find("content");
      // Replaces whatever the stream had gathered, so a half-received answer is not mixed with the
      // complete reply.
      full_response = content != nullptr ? rt::terminal_block(content->str()) : "Error: No content received";
      std::cout << full_response << std::endl;
      const rt::Value* state = reply.find("task_state");
      // Both must hold: a reply with status "success" but task_state "working", or with no
      // task_state, counts as not completed. The null test has to stand before state is read.
      completed = reply.get("status").str() == "success" && state != nullptr && state->str() == "completed";
    } catch (...) {
      fallback_error = rt::terminal_block(rt::error_text(rt::current_ordinary_error()));
    }
    if (fallback_error) {
      std::cout << "❌ Fallback also failed: " << *fallback_error << std::endl;
      // Keeps both causes, so the full response printed below explains the failure in place of an
      // answer.
      full_response = "Error: Both streaming and fallback failed. Streaming error: " + *stream_error +
                      ", Fallback error: " + *fallback_error;
      completed = false;
    }
  }
  std::cout << "\n📝 Full response: " << full_response << std::endl;
  co_return std::make_pair(full_response, completed);
}

// Fixed text that takes nothing from the turns: it prints the same after failed exchanges, so its
// check mark introduces what to look for in the output above, not a result.
void print_summary() {
  std::cout << "\n"
            << SEPARATOR << "\nMEMORY TEST SUMMARY\n"
            << SEPARATOR << "\n"
            << "✅ The Mem0 Memory-enabled Coordinator should have:\n"
               "   - Remembered your name (Alex)\n"
               "   - Remembered your location (Singapore)\n"
               "   - Used memory context in responses (Turn 2, 3, 4)\n"
               "   - Coordinated with sub-agents while maintaining memory (Turn 3, 4)\n"
               "   - Retrieved relevant memories for each query\n"
               "   - Enhanced memory understanding over time (e.g., 'Is from Singapore')\n"
               "\n📝 Note: This A2A streaming version mirrors the direct example but uses agent-to-agent "
               "communication!\n"
               "\n🔍 STREAMING DIAGNOSTICS:\n"
            << SEPARATOR << "\n"
            << "If you see 'Performing agent tasks' repeatedly:\n"
               "- This indicates the server is not properly streaming\n"
               "- The agent may be failing due to API key issues\n"
               "- Check server logs for OpenAI API authentication errors\n"
               "- With valid API keys, you should see real-time content streaming"
            << std::endl;
}

// Takes client and url by value, so the coroutine's frame owns both for as long as it is suspended
// between turns.
rt::Awaitable<void> amain(Agent client, std::string url) {
  std::cout << "🔍 Discovering Mem0 Memory-enabled Coordinator Agent..." << std::endl;
  const common::Discovery discovery = common::discover(url);
  // Only prints the hint and goes on; with no card, it is first_card below that ends the run.
  if (discovery.cards.empty())
    std::cout << "❌ No agents discovered. Make sure the Mem0 coordinator server is running on " << url
              << std::endl;
  const ornil::a2a::AgentCard card = common::first_card(discovery);
  std::string skills;
  // The separator is chosen before the name is appended, so the first skill gets none: names A and
  // B give "A, B" with no leading comma.
  for (const ornil::a2a::AgentSkill& skill : card.skills)
    skills += (skills.empty() ? "" : ", ") + rt::Value(skill.name).repr();
  std::cout << "✅ Found agent: " << rt::terminal_line(card.name)
            << "\n   Description: " << rt::terminal_block(card.description) << "\n   Skills: [" << skills
            << "]" << std::endl;

  int failed = 0;
  // Each turn is awaited to its end before the next begins, so a later question can't overtake the
  // statement it depends on. A failed turn is counted and the loop goes on.
  for (const Turn& turn : TURNS) {
    const auto [response, completed] = co_await run_memory_test(client, card, turn);
    if (!completed) ++failed;
    // Both the message and the pause follow turn 1 whether or not it completed.
    if (turn.number == 1) {
      std::cout << "Memory stored: The agent should now remember your name and location" << std::endl;
      // Leaves the server two seconds between being told the facts and being asked for them in
      // turn 2.
      co_await rt::sleep(2.0);
    }
  }
  print_summary();
  // Thrown after the summary so that the output is complete first. With two failed turns it reads
  // "2 of the four exchanges did not complete".
  if (failed > 0) throw rt::RuntimeError(std::to_string(failed) + " of the four exchanges did not complete");
}

}  // namespace

// Both callbacks capture url and models by reference; they are used only while run_member is
// running, so main's locals outlive them.
int main(int argc, char** argv) {
  CLI::App app{"Four separate tasks to the Mem0 coordinator A2A server, showing what it remembers."};
  std::string url = common::local_url(SERVER_PORT);
  common::add_url_option(app, url);
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(app, argc, argv, PROGRAM,
                            {{"plain", "four turns, each streamed as a task of its own, then the summary",
                              [&] {
                                // Must run before the settings are asked for, here and again in
                                // client_agent, so that both see the loaded values.
                                ornil_agents::utils::load_local_env();
                                models.chat_openai(CHAT_MODEL);
                              },
                              [&] { rt::run(amain(client_agent(models), url)); }}});
}
