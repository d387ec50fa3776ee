// What the demo shows its operator, byte for byte, and how it reads the operator's words.
#include "examples/hitl/terminal.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "examples/hitl/console.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace demo = ornil_agents::examples::hitl_demo;
using ornil_agents::schema::ApprovalRequest;
using ornil_agents::schema::ApprovalTime;

// Seventy U+2550 characters make the panel's rule. Each one takes three bytes in UTF-8, so the
// string holds 210 bytes and has to be built by appending; the fill constructor of std::string
// repeats a single char only.
std::string border() {
  std::string line;
  for (int i = 0; i < 70; ++i) line += "\u2550";
  return line;
}

// googletest makes a new fixture for each test, so the captured text starts empty every time.
// Within one test it keeps growing, and a test that prints in a loop has to clear it between
// rounds.
class ApprovalDemoTerminal : public ::testing::Test {
 protected:
  std::string printed() { return out.str(); }

  // Declared before the console that is given it: members are built in order and destroyed in
  // reverse, so the stream exists before the console and outlives it.
  std::ostringstream out;
  demo::ScopedConsole console{out, demo::LineSource()};  // no input
};

// The second line says what the agent runs on: a real model, or offline the scripted one.
TEST_F(ApprovalDemoTerminal, OpeningLines) {
  // Both calls write to the one stream, so the expected text below is the offline opening followed
  // directly by the real-model one. Only their second lines differ, hence the shared rest.
  demo::_print_intro(true);
  demo::_print_intro(false);
  const std::string rest =
      "Scenario: recruitment coordinator processing candidate updates. Steps: check candidate inbox (safe), "
      "validate candidate (approval), send candidate email (approval).\n"
      "This demo walks through two candidates: one recommended to move forward and one declined.\n"
      "Commands are shown for each step (e.g., a/r or send/cancel). You can append optional comments like "
      "'send looks good'.\n";
  EXPECT_EQ(printed(),
            "🚀 HITL Approval Demo\n"
            "This demo runs offline, on the scripted model server, and will prompt for human input.\n" +
                rest +
                "🚀 HITL Approval Demo\n"
                "This demo requires real LLM API access and will prompt for human input.\n" +
                rest);
}

// The panel's texts come from the model and from other callers of the API: their control characters
// are shown escaped, so a tool name or an argument can neither retitle the terminal nor clear it,
// and the name and the id stay on their lines.
TEST_F(ApprovalDemoTerminal, APanelShowsAHostileRequestEscaped) {
  // The bytes c2 9b are the UTF-8 form of U+009B, a control character above ASCII, so escaping
  // only the bytes below 0x20 would not be enough here. The arguments are deliberately no JSON,
  // which sends them to the panel as plain text, while the note reaches it as a value inside the
  // context map.
  ApprovalRequest request("req-\x1b[2J\nTimeout At : never", "tool\x1b]0;pwned\x07",
                          "not json \x1b[2J\xc2\x9b", rt::Map{{"note", "\x1b[31mred"}});
  demo::_print_pending_request(request);
  // The doubled backslashes in the expected text stand for visible characters: one ESC byte has
  // become the four characters \x1b.
  EXPECT_NE(printed().find("Tool       : tool\\x1b]0;pwned\\x07\n"), std::string::npos) << printed();
  // The newline inside the id is shown as a backslash and an n, so the forged "Timeout At : never"
  // stays on the id's line and cannot pass for the panel's own deadline.
  EXPECT_NE(printed().find("Request ID : req-\\x1b[2J\\nTimeout At : never\n"), std::string::npos)
      << printed();
  // The two bytes of U+009B come out as one escape, \x9b, so the escaping goes by code point and
  // not by byte.
  EXPECT_NE(printed().find("    not json \\x1b[2J\\x9b\n"), std::string::npos) << printed();
  // Searches the whole panel for a raw ESC or BEL, which also covers the context's note, a value
  // with no expectation of its own.
  EXPECT_EQ(printed().find_first_of("\x1b\x07"), std::string::npos) << printed();
  EXPECT_EQ(printed().find("\xc2\x9b"), std::string::npos) << printed();
}

TEST_F(ApprovalDemoTerminal, PanelOfAPendingRequest) {
  ApprovalRequest request("req-1", "send_candidate_email", "{\n  \"subject\": \"Offer \\u2014 now\"\n}",
                          rt::Map{{"last_user_message", "Écris à Jane"}, {"thread_id", "t-1"}});
  // The deadline is the current time, so the expected text takes it back from the request instead
  // of spelling it out.
  request.timeout_at = ApprovalTime::now();
  demo::_print_pending_request(request);
  // Two indents add up in the blocks: the label's four spaces on each line and the JSON's own two
  // per level, which puts "subject" six spaces in.
  const std::string expected = "\n" + border() + "\n🔒  Approval Required\n" + border() +
                               "\n"
                               "Tool       : send_candidate_email\n"
                               "Request ID : req-1\n"
                               "Timeout At : " +
                               request.timeout_at->isoformat() +
                               "\n"
                               "Arguments:\n"
                               "    {\n"
                               "      \"subject\": \"Offer — now\"\n"
                               "    }\n"
                               "Context:\n"
                               "    {\n"
                               "      \"last_user_message\": \"Écris à Jane\",\n"
                               "      \"thread_id\": \"t-1\"\n"
                               "    }\n"
                               "\n"
                               "Commands:\n"
                               "  [send] send email\n"
                               "  [cancel] cancel email\n"
                               "  (optional comment after command, e.g. 'send looks good')\n" +
                               border() + "\n";
  EXPECT_EQ(printed(), expected);
}

TEST_F(ApprovalDemoTerminal, PanelWithoutDeadlineOrContext) {
  // A context that is absent and one that is an empty map must look the same to the operator, as
  // must arguments made of blanks only: all are shown as (none).
  for (const std::optional<rt::Map>& context :
       {std::optional<rt::Map>(), std::optional<rt::Map>(rt::Map())}) {
    // Without this the second round's search could find the first round's panel and pass on it.
    out.str("");
    ApprovalRequest request("req-2", "validate_candidate", "   \n  ", context);
    demo::_print_pending_request(request);
    const std::string shown = printed();
    // One search over adjoining lines checks their order as well as their wording, from the
    // missing deadline down to the commands.
    EXPECT_NE(shown.find("Timeout At : n/a\nArguments:\n    (none)\nContext:\n    (none)\n\nCommands:\n  [a] "
                         "approve\n  [r] reject\n"),
              std::string::npos)
        << shown;
  }
}

TEST_F(ApprovalDemoTerminal, JsonBlocksAreReindentedUnlessTheyAreNoJson) {
  struct Case {
    const char* raw;
    const char* shown;
  };
  // Keys keep the order they came in, so "b" stays before "a", and empty objects and arrays stay
  // on one line. Escapes are decoded: the pair d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 =
  // 0x1f600, a single emoji. Text that does not parse, such as JSON cut short, comes back as it
  // was.
  for (const Case& c : std::vector<Case>{
           {R"({"b": 1, "a": [1, {"c": null}], "e": {}, "l": []})",
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    {\n      \"c\": null\n    }\n  ],\n  \"e\": {},\n  "
            "\"l\": []\n}"},
           {R"({"name": "J\u00e9r\u00f4me \ud83d\ude00"})", "{\n  \"name\": \"Jérôme 😀\"\n}"},
           {"{\n  \"body\": \"a long text cut sh...", "{\n  \"body\": \"a long text cut sh..."},
           {"<Non-serializable arguments: tool: <class 'Tool'>>",
            "<Non-serializable arguments: tool: <class 'Tool'>>"},
           {"42", "42"},
           {R"("text")", R"("text")"},
           {"", ""},
       })
    EXPECT_EQ(demo::_format_json_block(c.raw), c.shown) << c.raw;
}

TEST_F(ApprovalDemoTerminal, LabelledBlocks) {
  // The final newline adds no extra line after the brace, the empty line in the middle still gets
  // its four spaces, and the two blanks after the 1 are kept.
  demo::_print_multiline("Arguments", "{\n  \"a\": 1  \n\n}\n");
  demo::_print_multiline("Context", " \n\t ");
  demo::_print_multiline("Empty", "");
  EXPECT_EQ(printed(),
            "Arguments:\n    {\n      \"a\": 1  \n    \n    }\n"
            "Context:\n    (none)\n"
            "Empty:\n    (none)\n");
}

TEST_F(ApprovalDemoTerminal, CommandPanelsPerTool) {
  struct Case {
    const char* tool;
    const char* options;
  };
  // The validation offers no skip and the e-mail no reject. A name that matches neither tool
  // exactly gets the general panel with all three choices.
  for (const Case& c : std::vector<Case>{
           {"validate_candidate", "  [a] approve\n  [r] reject\n"},
           {"send_candidate_email", "  [send] send email\n  [cancel] cancel email\n"},
           {"check_candidate_inbox", "  [a] approve\n  [s] skip\n  [r] reject\n"},
           {"Validate_Candidate", "  [a] approve\n  [s] skip\n  [r] reject\n"},  // an exact comparison
       }) {
    // The comparison below is for the whole output, so each round must start from an empty stream.
    out.str("");
    demo::_print_command_help(c.tool);
    EXPECT_EQ(printed(), std::string("Commands:\n") + c.options +
                             "  (optional comment after command, e.g. 'send looks good')\n")
        << c.tool;
  }
}

// The words' meanings that differ between the tables: "s" sends an e-mail but skips another tool,
// cancelling an e-mail skips it, and a validation cannot be skipped.
TEST_F(ApprovalDemoTerminal, CommandWordsPerTool) {
  struct Case {
    const char* tool;
    const char* word;
    // Empty when the tool's table does not know the word, as opposed to a word that maps to some
    // decision.
    std::optional<std::string> decision;
  };
  for (const Case& c : std::vector<Case>{
           {"validate_candidate", "a", "approved"},
           {"validate_candidate", "approved", "approved"},
           {"validate_candidate", "reject", "rejected"},
           {"validate_candidate", "s", std::nullopt},
           {"validate_candidate", "skip", std::nullopt},
           {"validate_candidate", "A", std::nullopt},  // the step runner lower-cases the word first
           {"send_candidate_email", "s", "approved"},
           {"send_candidate_email", "send", "approved"},
           {"send_candidate_email", "cancel", "skipped"},
           {"send_candidate_email", "c", "skipped"},
           {"send_candidate_email", "skip", "skipped"},
           {"send_candidate_email", "r", std::nullopt},
           {"check_candidate_inbox", "s", "skipped"},
           {"check_candidate_inbox", "skipped", "skipped"},
           {"check_candidate_inbox", "r", "rejected"},
       }) {
    // The table needs a name because the iterator found on the next line points into its map; a
    // temporary would be gone before it is read.
    const demo::DecisionTable table = demo::_decision_mapping(c.tool);
    const auto found = table.decisions.find(c.word);
    // The explicit optional is needed: nullopt and a plain string have no common type for the
    // conditional operator.
    const std::optional<std::string> decision =
        found == table.decisions.end() ? std::nullopt : std::optional<std::string>(found->second);
    EXPECT_EQ(decision, c.decision) << c.tool << " " << c.word;
  }
  // Each message names just the keys its own tool accepts; the last of the three is what an
  // unknown tool gets.
  EXPECT_EQ(demo::_decision_mapping("validate_candidate").invalid_message, "Please enter a or r.");
  EXPECT_EQ(demo::_decision_mapping("send_candidate_email").invalid_message, "Please enter send or cancel.");
  EXPECT_EQ(demo::_decision_mapping("other").invalid_message, "Please enter a, s, or r.");
  // A fresh table on every call: a caller's change stays its own.
  demo::DecisionTable changed = demo::_decision_mapping("validate_candidate");
  changed.decisions.clear();
  EXPECT_EQ(demo::_decision_mapping("validate_candidate").decisions.size(), 6u);
}

TEST_F(ApprovalDemoTerminal, NormalisingAndSummarisingOutcomes) {
  // A step that recorded no decision counts as skipped, just like one that timed out.
  EXPECT_EQ(demo::_normalize_timeout_decision(std::nullopt), "skipped");
  // Other strings pass through untouched, even the empty one and "pending", which is none of the
  // three usual outcomes.
  for (const char* same : {"approved", "rejected", "skipped", "", "pending"})
    EXPECT_EQ(demo::_normalize_timeout_decision(std::string(same)), same);
  EXPECT_EQ(demo::_normalize_timeout_decision(std::string("timeout")), "skipped");

  struct Case {
    const char* validation;
    const char* email;
    // The time-outs travel as separate flags because a normalised decision says "skipped" for a
    // time-out and for a real skip alike.
    bool validation_timeout;
    bool email_timeout;
    const char* line;
  };
  // A validation time-out outweighs the decision beside it: "approved" with the flag set still
  // reads as left pending. A skipped e-mail is "not sent yet" unless its flag gives the time-out
  // as the reason, and an outcome without wording of its own, here "rejected", is quoted as
  // recorded.
  for (const Case& c : std::vector<Case>{
           {"approved", "approved", false, false,
            "  - You approved Ann's hiring decision; an email update was sent."},
           {"rejected", "skipped", false, false,
            "  - You rejected Ann's hiring decision; no email update was sent yet."},
           {"skipped", "skipped", true, true,
            "  - You left Ann's hiring decision pending (timed out); no email update was sent (skipped due "
            "to "
            "timeout)."},
           {"skipped", "rejected", false, false,
            "  - You left Ann's hiring decision pending; email outcome recorded as 'rejected'."},
           {"approved", "approved", true, false,
            "  - You left Ann's hiring decision pending (timed out); an email update was sent."},
       })
    EXPECT_EQ(demo::_summarize_outcome("Ann", c.validation, c.email, c.validation_timeout, c.email_timeout),
              c.line);
}

}  // namespace
