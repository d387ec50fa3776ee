// hello_world_model_switch_cli: a terminal chat with one LangChainAgent whose model the user swaps
// mid-chat among ten models of five providers (OpenAI, Gemini, Bedrock, OpenAI-compatible endpoints,
// Azure OpenAI), each built from its own AgentConfig: a key pair, a service-account file's path, a
// key with a base URL, hyperparameters alone or a base URL alone. The chat keeps the conversation
// and hands all of it to every run, so a model switched in sees what the others said.
//
//   examples/run_offline hello_world_model_switch_cli        # every model on a scripted server
//
// Blocking and line by line: "/help", "/switch" (then a number of the menu) and "/exit" are matched
// on the trimmed line in any letter case; an empty line is passed over; any other line is a
// message. A model that cannot be built keeps the chat on its model ("Error: ..."), as does a
// selection that is no number of the menu. Real models take their keys from the variables their
// configurations read (or their provider's); a model without one says so in one line and its runs
// fail until it is set. A failure shows as that one line: the library's log lines reach the
// terminal with --verbose alone (from INFO on). End of input at "You: " ends the program with
// status 1.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "examples/feature/model_switch/models.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/to_integer.hpp"

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace common = ornil_agents::examples::common;
namespace model_switch = ornil_agents::examples::model_switch;

namespace {

constexpr const char* PROGRAM = "hello_world_model_switch_cli";

// The host's input(): the prompt, flushed, then one line without its line end.
std::string input(std::string_view prompt) {
  std::cout << prompt << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) throw rt::EOFError("EOF when reading a line");
  return line;
}

std::string strip(std::string_view text) { return std::string(rt::unicode::strip(text)); }

// The entry of a menu of `entries` that a typed number picks, counted from 1, read as the host's
// int() reads it; none for a number outside the menu, one beyond 64 bits included. ValueError for
// text that is no whole number.
std::optional<std::size_t> menu_entry(const std::string& typed, std::size_t entries) {
  std::int64_t number = 0;
  try {
    number = rt::to_integer(rt::Value(typed), "selection");
  } catch (const rt::OverflowError&) {
    return std::nullopt;
  }
  if (number < 1 || number > static_cast<std::int64_t>(entries)) return std::nullopt;
  return static_cast<std::size_t>(number - 1);
}

void print_help() {
  std::cout << "\nAvailable commands:\n"
               "  /help    Show this help message\n"
               "  /switch  Switch to another model\n"
               "  /exit    Quit the chat\n"
               "Type anything else to chat with the assistant.\n\n";
}

class ModelSwitchChat {
 public:
  ModelSwitchChat(model_switch::ModelTables tables, std::optional<model_switch::OfflineServers> offline)
      : tables_(std::move(tables)), offline_(std::move(offline)) {}

  // The banner, the first agent, then the chat until "/exit"; an agent that cannot be built for
  // the first model, and the end of input at "You: ", leave it.
  void run(const std::string& start_model);

 private:
  void handle_switch_model();
  void chat_turn(const std::string& line);
  void note_missing_key() const;

  model_switch::ModelTables tables_;
  std::optional<model_switch::OfflineServers> offline_;
  std::string current_model_;
  std::shared_ptr<ornil_agents::agent::LangChainAgent> agent_;
  rt::List history_;
};

void ModelSwitchChat::run(const std::string& start_model) {
  std::cout << "Welcome to the Hello World Model Switch CLI!\n"
               "🎯 Demonstrating Enhanced Credential Auto-Detection:\n"
               "  • AWS Bedrock with dictionary credentials\n"
               "  • Google Gemini with API key\n"
               "  • Google Gemini with service account file\n"
               "  • Legacy lm_api_key support still works!\n\n";
  rt::List ids;
  for (const std::string& id : tables_.model_ids) ids.push_back(rt::Value(id));
  std::cout << "Available models: " << rt::Value(std::move(ids)).repr() << "\n";
  current_model_ = start_model;
  agent_ = model_switch::make_agent(tables_, current_model_, offline_);
  std::cout << "Loaded model: " << current_model_ << "\n";
  note_missing_key();
  std::cout << "Type your message, or type /switch to change model, or /exit to quit or /help to show "
               "available commands.\n";
  history_.push_back(rt::Value(std::make_shared<lc::SystemMessage>(std::string(model_switch::INSTRUCTION))));

  while (true) {
    const std::string line = strip(input("You: "));
    const std::string command = rt::unicode::to_lower(line);
    if (command == "/help") {
      print_help();
    } else if (command == "/exit") {
      std::cout << "Goodbye!\n";
      return;
    } else if (command == "/switch") {
      handle_switch_model();
    } else if (!line.empty()) {
      chat_turn(line);
    }
  }
}

void ModelSwitchChat::handle_switch_model() {
  std::cout << "Current model: " << current_model_ << "\nAvailable models:\n";
  for (std::size_t i = 0; i < tables_.model_ids.size(); ++i)
    std::cout << "  [" << i + 1 << "] " << tables_.model_ids[i] << "\n";
  std::string chosen;
  try {
    const std::optional<std::size_t> index =
        menu_entry(strip(input("Select model number: ")), tables_.model_ids.size());
    if (!index) {
      std::cout << "Invalid selection. No switch performed.\n";
      return;  // the chat stays on its agent
    }
    chosen = tables_.model_ids[*index];
  } catch (...) {
    rt::current_ordinary_error();
    std::cout << "Invalid input. No switch performed.\n";
    return;
  }
  try {
    agent_ = model_switch::make_agent(tables_, chosen, offline_);
  } catch (...) {
    std::cout << "Error: " << rt::terminal_text(rt::error_text(rt::current_ordinary_error())) << "\n";
    return;  // still on the model it was on
  }
  current_model_ = chosen;
  std::cout << "Switched to model: " << current_model_ << "\n";
  note_missing_key();
}

void ModelSwitchChat::chat_turn(const std::string& line) {
  history_.push_back(rt::Value(std::make_shared<lc::HumanMessage>(line)));
  try {
    // Everything before the message just added: the system message and every earlier turn.
    rt::List earlier(history_.begin(), history_.end() - 1);
    const rt::Map result = agent_->run(line, rt::Map{{"messages", rt::Value(std::move(earlier))}});
    const rt::Value output = result.get("output");
    // An empty answer stays empty: the run's state is no answer to show or to send back.
    const std::string answer = output.is_null() ? std::string() : output.str();
    history_.push_back(rt::Value(std::make_shared<lc::AIMessage>(answer)));
    std::cout << "Agent (" << current_model_ << "): " << rt::terminal_text(answer) << "\n";
  } catch (...) {
    // The user's message stays, unanswered: the next run's history ends with two user turns.
    std::cout << "Error: " << rt::terminal_text(rt::error_text(rt::current_ordinary_error())) << "\n";
  }
}

// On a real model, the variables its key would come from that are not set.
void ModelSwitchChat::note_missing_key() const {
  if (offline_) return;
  const std::vector<std::string> missing = tables_.missing_key_variables(current_model_);
  if (missing.empty()) return;
  std::string names = missing.front();
  for (std::size_t i = 1; i < missing.size(); ++i) names += " and " + missing[i];
  std::cout << "Note: no key for model '" << rt::url_for_logs(current_model_) << "': set " << names << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A terminal chat whose model you switch mid-chat among ten models of five providers"};
  common::ModelChoice models;
  models.add_options(app);
  std::string google_url;
  std::string bedrock_url;
  CLI::Option* model_url = app.get_option("--model-url");
  app.add_option("--google-url", google_url,
                 "offline: the scripted model server in the Google format (the Gemini models)")
      ->needs(model_url);
  app.add_option("--bedrock-url", bedrock_url,
                 "offline: the scripted model server in Bedrock's format (the Bedrock model)")
      ->needs(model_url);
  bool verbose = false;
  common::add_verbose_option(app, verbose, common::LibraryLogs::none);
  app.footer(
      "Offline (examples/run_offline) every model answers from the scripted servers; otherwise the chat "
      "starts on --model (default $DEMO_MODEL, else openai/gpt-4.1) and each model takes the key its "
      "configuration or its provider names. Commands: /help, /switch, /exit.");
  if (std::optional<int> done = common::parse_command_line(app, argc, argv, PROGRAM)) return *done;
  common::set_library_log_level(common::library_log_level(verbose, common::LibraryLogs::none));

  return common::run_program(PROGRAM, [&] {
    ornil_agents::utils::load_local_env(false);
    model_switch::ModelTables tables = model_switch::ModelTables::from_environment();
    std::optional<model_switch::OfflineServers> offline;
    if (models.offline()) {
      offline = model_switch::OfflineServers{models.model_url(), std::nullopt, std::nullopt};
      if (!google_url.empty()) offline->google_url = google_url;
      if (!bedrock_url.empty()) offline->bedrock_url = bedrock_url;
    }
    const std::string start_model = models.model_id(tables.model_ids.front());
    ModelSwitchChat(std::move(tables), std::move(offline)).run(start_model);
    return 0;
  });
}
