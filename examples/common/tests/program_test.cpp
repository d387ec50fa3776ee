// How every example ends: 0, one error line and 1, or one usage line and 2.
#include "examples/common/program.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;

// Runs parse_command_line on a made-up command line, with "example" put in front as the program
// name. An empty result, meaning the program should go on, comes back as -1, and went_on, when
// given, is set from the same optional.
int parse(std::vector<std::string> args, bool* went_on = nullptr) {
  CLI::App app{"An example"};
  int count = 0;
  app.add_option("--count", count, "how many");
  args.insert(args.begin(), "example");
  // The pointers are taken only after the insert above, since inserting moves the strings and
  // would leave earlier pointers dangling. They point into args, which outlives the call.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  std::optional<int> done =
      common::parse_command_line(app, static_cast<int>(argv.size()), argv.data(), "example");
  if (went_on) *went_on = !done;
  return done.value_or(-1);
}

TEST(ExamplesCommonProgram, CommandLineGoesOnPrintsHelpOrRefusesInOneLine) {
  bool went_on = false;
  EXPECT_EQ(parse({"--count", "3"}, &went_on), -1);
  EXPECT_TRUE(went_on);

  testing::internal::CaptureStdout();
  EXPECT_EQ(parse({"--help"}), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("--count"), std::string::npos);

  // One case is an option the app does not know, the other a known option whose text cannot become
  // an int.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--unknown"}, {"--count", "many"}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse(bad), common::EXIT_USAGE) << bad[0];
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("example: ", 0), 0u) << err;
    // The first newline must also be the last character, which rules out a second line and a
    // missing line end. On empty output both sides would be npos, so the prefix check above is
    // what catches that.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  }
}

TEST(ExamplesCommonProgram, AnOrdinaryErrorLeavingTheBodyIsOneLineAndStatusOne) {
  // A body that returns normally has its status passed through unchanged, 3 as well as 0.
  EXPECT_EQ(common::run_program("example", [] { return 0; }), 0);
  EXPECT_EQ(common::run_program("example", [] { return 3; }), 3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(common::run_program("example", []() -> int { throw rt::KeyError("missing"); }),
            common::EXIT_FAILED);
  // The quotes belong to the error's text: the body threw the bare word missing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "example: 'missing'\n");
  testing::internal::CaptureStderr();
  common::run_program("example", []() -> int { throw rt::RuntimeError("a server's \x1b[2Jtext"); });
  // The doubled backslash expects the four visible characters \x1b where the thrown text held a
  // single escape byte.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "example: a server's \\x1b[2Jtext\n")
      << "control characters shown escaped";
  // Cancellation must pass through run_program to the caller and not become a status like the
  // errors above.
  EXPECT_THROW(common::run_program("example", []() -> int { throw rt::CancelledError(); }),
               rt::CancelledError);
}

// Without --verbose, the library's lines from WARNING on, or none for a program whose failure is its
// one line; the help says which, and that the program's own log lines show either way.
TEST(ExamplesCommonProgram, LibraryLogLinesAsTheProgramChoosesUnlessVerbose) {
  struct Case {
    common::LibraryLogs by_default;
    int level;
    const char* help;
  };
  for (const Case& c : std::vector<Case>{
           {common::LibraryLogs::warnings, rt::logging::WARNING,
            "(default: theirs from WARNING on; the program's own log lines show either way)"},
           {common::LibraryLogs::none, rt::logging::CRITICAL,
            "(default: none of them; a failure is the program's one line)"},
       }) {
    EXPECT_EQ(common::library_log_level(false, c.by_default), c.level);
    // With verbose true the level is INFO whichever default the program chose.
    EXPECT_EQ(common::library_log_level(true, c.by_default), rt::logging::INFO);
    // Each case gets its own app, since the option's help text depends on the default it was added
    // with.
    CLI::App app;
    bool verbose = false;
    common::add_verbose_option(app, verbose, c.by_default);
    EXPECT_NE(app.help().find(c.help), std::string::npos) << app.help();
    const char* argv[] = {"example", "--verbose"};
    app.parse(2, argv);
    EXPECT_TRUE(verbose);
  }
}

}  // namespace
