// A program of several members: the one positional argument names the member, "plain" runs when
// none is named, --help lists them, and each way of going wrong has its one line and status.
#include "examples/common/members.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/common/program.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;

struct Outcome {
  int status = -1;
  std::vector<std::string> ran;  // the members whose body ran
  std::string out;
  std::string err;
};

// Each run builds the members and the parser anew, so no parsed argument carries over; only
// fail_stream and the library's log level outlast a run.
class ExamplesCommonMembers : public ::testing::Test {
 protected:
  // Runs the members' program on this command line, capturing what it writes.
  Outcome run(std::vector<std::string> args, bool with_plain = true) {
    // The bodies hold this by reference, which works because they run inside run_member, before
    // the outcome is returned.
    Outcome outcome;
    std::vector<common::Member> members;
    // Without "plain" there is no default, so an empty command line has to be refused.
    if (with_plain)
      members.push_back(
          {"plain", "arun: the whole answer at once", {}, [&] { outcome.ran.push_back("plain"); }});
    // The body notes itself before it may throw, so ran shows that it started even when it fails.
    members.push_back({"stream", "arun_stream: the answer as it comes", {}, [&] {
                         outcome.ran.push_back("stream");
                         if (fail_stream) throw rt::RuntimeError("Streaming failed: the model is down");
                       }});
    // The third field is a check made before the body. It throws here whenever it is called, yet
    // runs of the other members end with 0, so only the chosen member's check is made.
    members.push_back({"keyed", "a member whose key is missing",
                       [] { throw rt::ValueError("no key for model 'openai/gpt-4.1': set OPENAI_API_KEY"); },
                       [&] { outcome.ran.push_back("keyed"); }});
    CLI::App app{"A program of members"};
    args.insert(args.begin(), "members_example");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // googletest allows one capture per stream at a time, so both must be taken back before the
    // next run starts its own.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome.status =
        common::run_member(app, static_cast<int>(argv.size()), argv.data(), "members_example", members);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
  }

  // run_member sets the level for the library, not for one run, so each test puts it back to INFO
  // lest its last run decide what a later test logs.
  void TearDown() override { common::set_library_log_level(rt::logging::INFO); }

  bool fail_stream = false;
};

TEST_F(ExamplesCommonMembers, TheArgumentNamesTheMemberAndPlainRunsWhenNoneIsNamed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> ran;
  };
  // "--verbose" after the name is an option, not a second member, so the last row still runs
  // "plain".
  for (const Case& c :
       std::vector<Case>{{{}, {"plain"}}, {{"stream"}, {"stream"}}, {{"plain", "--verbose"}, {"plain"}}}) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.ran, c.ran);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(ExamplesCommonMembers, LibraryLogLinesFromWarningOnUnlessVerbose) {
  // One manager is read after both runs: the level changes under an existing logger, and the
  // second run moves it from WARNING back to INFO.
  ornil_agents::utils::LoggerManager logs;
  run({"plain"});
  EXPECT_EQ(logs.get_logger().level(), rt::logging::WARNING);
  run({"plain", "--verbose"});
  EXPECT_EQ(logs.get_logger().level(), rt::logging::INFO);
}

TEST_F(ExamplesCommonMembers, HelpListsEveryMemberWithWhatItShows) {
  const Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.ran.empty());
  // The names are padded to the longest shown here: "stream" is followed by two spaces and
  // "plain", one letter shorter, by three.
  for (const char* line : {"Members:", "  plain   arun: the whole answer at once",
                           "  stream  arun_stream: the answer as it comes", "--verbose", "(default: plain)"})
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line << "\n" << outcome.out;
}

// A usage problem or a set-up that cannot work: one line, status 2, nothing run; an error leaving
// the member: its line and 1.
TEST_F(ExamplesCommonMembers, EachWayOfGoingWrongIsOneLineAndItsStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool with_plain;
    int status;
    std::string err;
  };
  // Holds for the whole table, but only the row that runs "stream" reaches the body that looks at
  // it.
  fail_stream = true;
  // An empty err means the wording is left open, as for two members or an unknown option; those
  // rows still need the program's prefix, a single line and the status.
  for (const Case& c : std::vector<Case>{
           {"unknown member",
            {"streamed"},
            true,
            common::EXIT_USAGE,
            "members_example: unknown member 'streamed'; members: plain, stream, keyed (see --help)\n"},
           {"no member and no plain",
            {},
            false,
            common::EXIT_USAGE,
            "members_example: name a member; members: stream, keyed (see --help)\n"},
           {"two members", {"plain", "stream"}, true, common::EXIT_USAGE, ""},
           {"bad option", {"plain", "--fast"}, true, common::EXIT_USAGE, ""},
           {"the member's check fails",
            {"keyed"},
            true,
            common::EXIT_USAGE,
            "members_example: no key for model 'openai/gpt-4.1': set OPENAI_API_KEY\n"},
           {"an error leaves the member",
            {"stream"},
            true,
            common::EXIT_FAILED,
            "members_example: Streaming failed: the model is down\n"},
       }) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.args, c.with_plain);
    EXPECT_EQ(outcome.status, c.status);
    // Errors go to stderr alone, so a caller that reads the program's output does not get them
    // mixed in.
    EXPECT_EQ(outcome.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(outcome.err, c.err);
    }
    EXPECT_EQ(outcome.err.rfind("members_example: ", 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
    // The failed status is left out here, since the "stream" body has noted itself before its
    // error leaves it.
    if (c.status == common::EXIT_USAGE) {
      EXPECT_TRUE(outcome.ran.empty());
    }
  }
}

}  // namespace
