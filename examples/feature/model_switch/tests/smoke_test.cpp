// hello_world_model_switch_cli as a reader runs it: a piped session through examples/run_offline,
// every model on the scripted server of its wire format, each answer after a switch keyed on the
// earlier turns having reached the model; or the program run directly, with no model to reach.
#include <string>
#include <vector>

#include "examples/local/tests/offline_run.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace examples_local_test {
namespace {

const std::string PROGRAM = "hello_world_model_switch_cli";
const std::string BEDROCK = "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0";
// Ends in the default endpoint, which the program uses because clean_env removes
// AZURE_RESOURCE_ENDPOINT.
const std::string AZURE =
    "azure-openai/quorin-benchmark-gpt-4o-mini@https://example-resource.openai.azure.com";
// The suffix of three offered identifiers, "@" included; it has to match the default of
// DEEPINFRA_BASE_URL.
const std::string DEEPINFRA = "@https://api.deepinfra.com/v1/openai";

// Built from the constants above, so it must stay below them: strings at namespace scope are
// initialised in the order they are defined in the file. The list follows the order of
// ModelTables::model_ids, with the default endpoints filled in.
const std::string BANNER =
    "Welcome to the Hello World Model Switch CLI!\n"
    "🎯 Demonstrating Enhanced Credential Auto-Detection:\n"
    "  • AWS Bedrock with dictionary credentials\n"
    "  • Google Gemini with API key\n"
    "  • Google Gemini with service account file\n"
    "  • Legacy lm_api_key support still works!\n"
    "\n"
    "Available models: ['openai/gpt-4.1', 'google/gemini-2.5-flash', '" +
    BEDROCK + "', 'google/gemini-2.5-pro', 'openai-compatible/Qwen/Qwen3-30B-A3B" + DEEPINFRA +
    "', 'openai-compatible/deepseek-ai/DeepSeek-V3" + DEEPINFRA +
    "', 'openai-compatible/deepseek-ai/DeepSeek-R1-0528" + DEEPINFRA +
    "', 'openai-compatible/Qwen/Qwen3-32B-AWQ@https://models.example.com/v1/', "
    "'openai-compatible/Qwen/Qwen3-30B-A3B', '" +
    AZURE + "']\n";
const std::string HINT =
    "Type your message, or type /switch to change model, or /exit to quit or /help to show available "
    "commands.\n";
// Starts with a line break because piped input is not echoed: without it the help would continue
// the "You: " prompt's line.
const std::string HELP =
    "\nAvailable commands:\n"
    "  /help    Show this help message\n"
    "  /switch  Switch to another model\n"
    "  /exit    Quit the chat\n"
    "Type anything else to chat with the assistant.\n\n";

// The text from "/switch" up to the selection prompt. A number is the index in model_ids plus one,
// so [10] is model_ids[9]. It ends without a line break, so what the program prints next follows
// on the same line.
std::string menu(const std::string& current) {
  return "Current model: " + current +
         "\nAvailable models:\n"
         "  [1] openai/gpt-4.1\n"
         "  [2] google/gemini-2.5-flash\n"
         "  [3] " +
         BEDROCK +
         "\n"
         "  [4] google/gemini-2.5-pro\n"
         "  [5] openai-compatible/Qwen/Qwen3-30B-A3B" +
         DEEPINFRA + "\n  [6] openai-compatible/deepseek-ai/DeepSeek-V3" + DEEPINFRA +
         "\n  [7] openai-compatible/deepseek-ai/DeepSeek-R1-0528" + DEEPINFRA +
         "\n"
         "  [8] openai-compatible/Qwen/Qwen3-32B-AWQ@https://models.example.com/v1/\n"
         "  [9] openai-compatible/Qwen/Qwen3-30B-A3B\n"
         "  [10] " +
         AZURE + "\nSelect model number: ";
}

// No variable of the chat's own reaches it from the test's environment.
Env clean_env(Env more = {}) {
  // The endpoint settings are removed as well as the keys, since the expected texts spell out the
  // default endpoints.
  Env env = {{"BEDROCK_ACCESS_KEY_ID", std::nullopt},
             {"BEDROCK_SECRET_ACCESS_KEY", std::nullopt},
             {"GOOGLE_VERTEX_AI_CREDENTIAL_PATH", std::nullopt},
             {"DEEPINFRA_API_KEY", std::nullopt},
             {"DEEPINFRA_BASE_URL", std::nullopt},
             {"MODEL_SERVER_BASE_URL", std::nullopt},
             {"AZURE_RESOURCE_ENDPOINT", std::nullopt},
             {"AZURE_OPENAI_API_KEY", std::nullopt},
             {"AWS_REGION", std::nullopt}};
  // Additions come after the removals so that a variable named in both takes the given value. The
  // last test does this with MODEL_SERVER_BASE_URL.
  for (auto& change : more) env.push_back(std::move(change));
  return env;
}

// Ends every entry with a line break, the last one too, so "" becomes an empty line typed by the
// user.
std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

// Walks through OpenAI, Google, Bedrock and Azure in one conversation. The commands are typed in
// mixed case and with blanks around them ("/HELP", "  /Switch ", " 10 "), which the chat has to
// accept.
TEST(hello_world_model_switch_cli, session_over_four_providers) {
  const OfflineRun run =
      run_offline({PROGRAM}, clean_env(), {},
                  lines({"/HELP", "Hello, I am Ada and my favourite colour is green.", "/switch", "2",
                         "What is my name?", "  /Switch ", "3", "And my favourite colour?", "", "   ",
                         "/switch", " 10 ", "What have we talked about?", "/EXIT"}));
  EXPECT_EQ(run.status, 0) << run;
  // The three prompts in a row come from the empty line and the line of blanks: each is skipped
  // and only brings a new "You: ", and the third prompt reads "/switch".
  EXPECT_EQ(run.out, BANNER + "Loaded model: openai/gpt-4.1\n" + HINT + "You: " + HELP +
                         "You: Agent (openai/gpt-4.1): Nice to meet you, Ada! Green is a fine colour.\n"
                         "You: " +
                         menu("openai/gpt-4.1") +
                         "Switched to model: google/gemini-2.5-flash\n"
                         "You: Agent (google/gemini-2.5-flash): Your name is Ada.\n"
                         "You: " +
                         menu("google/gemini-2.5-flash") + "Switched to model: " + BEDROCK +
                         "\nYou: Agent (" + BEDROCK +
                         "): Your favourite colour is green.\n"
                         "You: You: You: " +
                         menu(BEDROCK) + "Switched to model: " + AZURE + "\nYou: Agent (" + AZURE +
                         "): Your name, Ada, and your favourite colour, green: three models answered you.\n"
                         "You: Goodbye!\n")
      << "each answer needs the earlier turns, written by the other models: " << run;
  EXPECT_EQ(run.err, "");
}

// Two refusals are told apart: a whole number outside 1 to 10, and text that is not a whole
// number.
TEST(hello_world_model_switch_cli, invalid_selections_keep_the_model) {
  struct Case {
    std::string typed;
    std::string printed;
  };
  // 0 and 11 lie just outside the menu, and -1 must not count from the end of the list. The row of
  // nines is larger than a 64-bit integer holds, yet still counts as a number out of range. In "+
  // 2" the blank parts the sign from the digit, so it is no number.
  const std::vector<Case> cases = {
      {"0", "Invalid selection. No switch performed."},
      {"11", "Invalid selection. No switch performed."},
      {"-1", "Invalid selection. No switch performed."},
      {"99999999999999999999", "Invalid selection. No switch performed."},
      {"abc", "Invalid input. No switch performed."},
      {"2.5", "Invalid input. No switch performed."},
      {"", "Invalid input. No switch performed."},
      {"+ 2", "Invalid input. No switch performed."},
  };
  std::string typed;
  std::string expected = BANNER + "Loaded model: openai/gpt-4.1\n" + HINT;
  for (const Case& c : cases) {
    // Each case types two lines, the command and the selection. An empty line is an answer here,
    // unlike at the "You: " prompt, where it is skipped.
    typed += "/switch\n" + c.typed + "\n";
    expected += "You: " + menu("openai/gpt-4.1") + c.printed + "\n";
  }
  // Still the first model, its history untouched: the answer has no earlier turns to go on.
  typed += "What is my name?\n/switch\n";
  // The input stops right after the last "/switch". The selection meets the end of input first and
  // is refused, then the next prompt meets it again and the program ends, so the output closes
  // with a bare "You: ".
  expected +=
      "You: Agent (openai/gpt-4.1): I have no earlier turns to go on.\nYou: " + menu("openai/gpt-4.1") +
      "Invalid input. No switch performed.\nYou: ";
  const OfflineRun run = run_offline({PROGRAM}, clean_env(), {}, typed);
  EXPECT_EQ(run.out, expected) << "end of input at the selection is invalid input, at \"You: \" the end: "
                               << run;
  EXPECT_EQ(run.status, 1) << run;
  // Just the last line is compared, so lines printed before it on standard error do not matter.
  EXPECT_EQ(last_line(run.err), PROGRAM + ": EOF when reading a line") << run;
}

TEST(hello_world_model_switch_cli, failed_and_empty_turns) {
  const OfflineRun run =
      run_offline({PROGRAM}, clean_env(), {},
                  lines({"Fail this turn.", "Say nothing.", "What did I ask before?", "/exit"}));
  EXPECT_EQ(run.status, 0) << run;
  const std::string start = BANNER + "Loaded model: openai/gpt-4.1\n" + HINT + "You: Error: ";
  // Fatal on a mismatch, because substr below throws when the output is shorter than the expected
  // start.
  ASSERT_TRUE(run.out.starts_with(start)) << run;
  const std::string rest = run.out.substr(start.size());
  const std::size_t error_end = rest.find('\n');
  // Only the server's own words are looked for, as the text around them comes from the library's
  // layers.
  EXPECT_NE(rest.substr(0, error_end).find("this turn is refused"), std::string::npos) << run;
  // Should the error line have no end, error_end is npos and adding one gives 0: the whole rest is
  // compared and the check fails without an exception. The empty answer still prints its label and
  // the blank after it.
  EXPECT_EQ(rest.substr(error_end + 1),
            "You: Agent (openai/gpt-4.1): \n"
            "You: Agent (openai/gpt-4.1): You asked me to fail a turn, then to say nothing.\n"
            "You: Goodbye!\n")
      << "an empty answer is shown and kept empty; the failed turn's message stays in the history: " << run;
  EXPECT_EQ(run.err, "") << "the failed turn is its one Error line, no log line: " << run;
}

// A failure at the terminal is one line, the chat's own: a turn with no model server to answer (after
// the model's retries, about 15 s), a model id that names no provider (the program ends). --verbose
// brings the library's lines, which say the same once per layer.
TEST(hello_world_model_switch_cli, a_failure_is_one_line) {
  const std::string program = std::string(ORNIL_BUILD_DIR) + "/examples/feature/model_switch/" + PROGRAM;
  // Nothing may listen on this port: the expected error is a refused connection.
  const std::string no_server = "http://127.0.0.1:9/v1";
  const std::string start = BANNER + "Loaded model: openai/gpt-4.1\n" + HINT;
  // Each layer puts its own context in front of the cause: the agent's run, the graph, the node,
  // then the model. A change to the wording of one of them shows up here.
  const std::string refused =
      "You: Error: Agent 'HelloWorldAgent-openai/gpt-4.1': Error in sync 'run'. Original: Agent "
      "'HelloWorldAgent-openai/gpt-4.1': Graph execution failed: Node 'agent' failed: ModelError: Model "
      "'openai/gpt-4.1': connecting to 127.0.0.1:9 failed: Connection refused\n";
  const std::string unknown_provider =
      "Failed to build LM Invoker from model 'nosuch/model': Invalid model id 'nosuch/model': unknown "
      "provider 'nosuch'";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // whole; with --verbose, a part of it
  };
  // The failed turn leaves status 0 because the chat goes on and reads "/exit". With an unknown
  // provider the output stops after the banner: the first agent cannot be built, so neither
  // "Loaded model" nor a prompt appears and the typed lines go unused.
  for (const Case& c : std::vector<Case>{
           {"no model server", {"--model-url", no_server}, 0, start + refused + "You: Goodbye!\n", ""},
           {"no provider", {"--model", "nosuch/model"}, 1, BANNER, PROGRAM + ": " + unknown_provider + "\n"},
           {"no provider, --verbose",
            {"--model", "nosuch/model", "--verbose"},
            1,
            BANNER,
            "\"message\": \"Agent 'HelloWorldAgent-nosuch/model': Failed to build LM Invoker from "
            "nosuch/model: "},
       }) {
    const OfflineRun run = run_program(program, c.args, clean_env(), {}, lines({"Hello.", "/exit"}));
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run;
    EXPECT_EQ(run.out, c.out) << c.name << ": " << run;
    // The last argument decides how standard error is compared, so "--verbose" has to stay at the
    // end of its list and no case may have an empty one.
    if (c.args.back() == "--verbose")
      EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << ": " << run;
    else
      EXPECT_EQ(run.err, c.err) << c.name << ": " << run;
  }
}

// A model's answer holding terminal escapes (an OSC sequence that would retitle the window and a
// clear-screen sequence) reaches the terminal escaped.
TEST(hello_world_model_switch_cli, a_models_escape_sequences_are_printed_escaped) {
  ornil::fakes::ServerThread<ornil::fakes::FakeModelServer> model;
  // Queued before the program starts, so the reply is there when its one message arrives. A hex
  // escape in C++ takes in every hex digit that follows it: here "]", a backslash and "[" end
  // them, but a letter from a to f would be swallowed.
  model->push(ornil::fakes::ScriptedReply::text("Hi \x1b]0;pwned\x07\x1b[2J"));
  const std::string program = std::string(ORNIL_BUILD_DIR) + "/examples/feature/model_switch/" + PROGRAM;
  const OfflineRun run =
      run_program(program, {"--model-url", model->base_url()}, clean_env(), {}, lines({"Hello.", "/exit"}));
  EXPECT_EQ(run.status, 0) << run;
  // The doubled backslashes stand for plain text: the escape byte must come out as the four
  // characters \x1b, while the printable rest of the sequence stays as it is.
  EXPECT_EQ(run.out, BANNER + "Loaded model: openai/gpt-4.1\n" + HINT +
                         "You: Agent (openai/gpt-4.1): Hi \\x1b]0;pwned\\x07\\x1b[2J\n"
                         "You: Goodbye!\n")
      << run;
}

// The program itself, offline with the OpenAI-format server alone: the Bedrock model cannot be built
// and the chat stays where it was. The model server is never asked, as no line is a message.
TEST(hello_world_model_switch_cli, a_model_that_cannot_be_built) {
  const std::string program = std::string(ORNIL_BUILD_DIR) + "/examples/feature/model_switch/" + PROGRAM;
  // Giving --model-url alone makes the run offline without a Bedrock server. Selecting 3 then
  // reaches required_server, whose message is expected below, and the chat goes on to read
  // "/exit".
  const OfflineRun run = run_program(program, {"--model-url", "http://127.0.0.1:9/v1"}, clean_env(), {},
                                     lines({"/switch", "3", "/exit"}));
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, BANNER + "Loaded model: openai/gpt-4.1\n" + HINT + "You: " + menu("openai/gpt-4.1") +
                         "Error: offline, model '" + BEDROCK +
                         "' needs its server: pass --bedrock-url\n"
                         "You: Goodbye!\n")
      << run;
}

// On real models without keys: the model the chat starts on, and each one switched to, says which
// variables its key comes from; an endpoint setting that is no URL makes its model fail to build.
// No line is a message, so nothing is sent anywhere.
TEST(hello_world_model_switch_cli, real_models_without_keys) {
  const std::string program = std::string(ORNIL_BUILD_DIR) + "/examples/feature/model_switch/" + PROGRAM;
  // Without --model-url the run is not offline. The three selections cover a model that lacks its
  // keys, one that fails to build, and one that is reached after that failure.
  const OfflineRun run = run_program(program, {}, clean_env({{"MODEL_SERVER_BASE_URL", "not-a-url"}}), {},
                                     lines({"/switch", "3", "/switch", "8", "/switch", "9", "/exit"}));
  EXPECT_EQ(run.status, 0) << run;
  // Parts are searched for instead of comparing the whole output: the changed endpoint appears in
  // the banner and in every menu, so BANNER and menu(), which hold the default one, would not
  // match.
  EXPECT_NE(
      run.out.find(
          "Loaded model: openai/gpt-4.1\nNote: no key for model 'openai/gpt-4.1': set OPENAI_API_KEY\n"),
      std::string::npos)
      << run;
  // Both variables are unset, so both are named, in the order credential_variables lists them.
  EXPECT_NE(run.out.find("Switched to model: " + BEDROCK + "\nNote: no key for model '" + BEDROCK +
                         "': set BEDROCK_ACCESS_KEY_ID and BEDROCK_SECRET_ACCESS_KEY\n"),
            std::string::npos)
      << run;
  // Stops at the colon, leaving the library's reason for refusing the URL open.
  EXPECT_NE(run.out.find("Select model number: Error: Failed to build LM Invoker from model "
                         "'openai-compatible/Qwen/Qwen3-32B-AWQ@not-a-url': "),
            std::string::npos)
      << run;
  // The search starts at the failure because the menu shown before it names the Bedrock model too
  // and would match. The colon in "not-a-url': " tells the error from the banner's list, where a
  // comma follows the quote. If the error is not found, the start is npos and this check fails as
  // well.
  EXPECT_NE(run.out.find("You: Current model: " + BEDROCK + "\nAvailable models:\n  [1]",
                         run.out.find("not-a-url': ")),
            std::string::npos)
      << "still on the model it was on: " << run;
  // This identifier has no "@" part and no entry in credential_variables, so the name of its key
  // is worked out from the endpoint in its configuration.
  EXPECT_NE(
      run.out.find("Switched to model: openai-compatible/Qwen/Qwen3-30B-A3B\n"
                   "Note: no key for model 'openai-compatible/Qwen/Qwen3-30B-A3B': set DEEPINFRA_API_KEY\n"),
      std::string::npos)
      << run;
  EXPECT_EQ(run.err, "") << "each note and error is said once, by the chat: " << run;
}

}  // namespace
}  // namespace examples_local_test
