// What every example program does alike around its own work: parsing its command line, the
// library's log level, and how it ends.
//
//   int main(int argc, char** argv) {
//     CLI::App app{"What the program shows"};
//     ... options ...
//     if (std::optional<int> done = parse_command_line(app, argc, argv, "hello")) return *done;
//     return run_program("hello", [&] { return rt::run(amain()); });
//   }
//
// Exit statuses: 0 when the program did what it shows, 1 when an ordinary error left it (one line
// "<program>: <error text>" on standard error; what it printed before stays), 2 for bad usage or a
// set-up that cannot work (an unknown option, a missing key: one line, before anything else; a
// SetupFailure raised later, such as a port in use: its line).
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/log/logging.hpp"

namespace CLI {
class App;
}

namespace ornil_agents::examples::common {

inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// A set-up found not to work once the program has begun (a port in use, an agent that cannot be
// built): run_program reports it as its one line with EXIT_USAGE, not as a failed run.
class SetupFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes "<program>: <text>" as one line on standard error and gives `status`; control characters
// of the text (which may quote a server) shown escaped, rt::terminal_text.
int report_error(std::string_view program, std::string_view text, int status);

// Parses the command line: none to go on; 0 after --help has printed the help; EXIT_USAGE after
// one line for a command line CLI11 refuses.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, std::string_view program);

// Runs the program's body and gives its status; an ordinary error leaving it is reported as above
// and gives EXIT_FAILED, a SetupFailure EXIT_USAGE.
int run_program(std::string_view program, const std::function<int()>& body);

// The library's log records a reader sees, through the library's logger manager: those at `level`
// and above. Examples show every INFO line with --verbose, and without it what LibraryLogs says;
// a program whose point is a log line keeps the level it needs.
void set_library_log_level(int level);
// Which of the library's log lines a program shows without --verbose. A program's own log lines
// (program_logger) show either way.
enum class LibraryLogs {
  // From WARNING on: the program's own lines stay readable.
  warnings,
  // None: a failure shows as the program's own one line ("Error: ..." in a chat, "<program>: ..."
  // at the end). The library logs a failure once for each layer it passes (an MCP server that is
  // not there: its session, the pool, the client, the agent), which would bury that line.
  none,
};
// --verbose: the library's INFO lines too. Read with library_log_level after parsing.
void add_verbose_option(CLI::App& app, bool& verbose, LibraryLogs by_default = LibraryLogs::warnings);
// INFO with --verbose, else WARNING or, for LibraryLogs::none, CRITICAL.
int library_log_level(bool verbose, LibraryLogs by_default = LibraryLogs::warnings) noexcept;
// The program's own logger, LoggerManager's of that name: its lines at INFO whatever the
// library's level.
ornil::rt::logging::Logger& program_logger(const std::string& program);

}  // namespace ornil_agents::examples::common
