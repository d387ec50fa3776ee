/*
 * Gives the example programs one way to start and end: parsing returns a status only when the
 * program should stop, the body runs inside run_program, and failures from both come out through
 * report_error as one line and a status. The log level depends on the --verbose flag, so
 * library_log_level is asked after the parse.
 */
#include "examples/common/program.hpp"

#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::common {

namespace rt = ornil::rt;

int report_error(std::string_view program, std::string_view text, int status) {
  std::cout.flush();  // what the program printed first stays before the error
  std::cerr << program << ": " << rt::terminal_text(text) << std::endl;  // it may quote a server
  return status;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, std::string_view program) {
  try {
    // CallForHelp is itself a ParseError in CLI11, so its handler stands first; the other way
    // round, --help would be reported as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    return report_error(program, error.what(), EXIT_USAGE);
  }
  return std::nullopt;
}

int run_program(std::string_view program, const std::function<int()>& body) {
  try {
    // SetupFailure is caught before the catch-all, which would otherwise give it 1 instead of 2.
    return body();
  } catch (const SetupFailure& failure) {
    return report_error(program, failure.what(), EXIT_USAGE);
  } catch (...) {
    return report_error(program, rt::error_text(rt::current_ordinary_error()), EXIT_FAILED);
  }
}

void set_library_log_level(int level) { utils::LoggerManager().set_level(level); }

void add_verbose_option(CLI::App& app, bool& verbose, LibraryLogs by_default) {
  app.add_flag("--verbose", verbose,
               by_default == LibraryLogs::none
                   ? "show the library's log lines from INFO on (default: none of them; a failure is the "
                     "program's one line)"
                   : "show the library's log lines from INFO on (default: theirs from WARNING on; the "
                     "program's own log lines show either way)");
}

int library_log_level(bool verbose, LibraryLogs by_default) noexcept {
  if (verbose) return rt::logging::INFO;
  // CRITICAL is a threshold like the others, so a record at that level still passes with `none`.
  return by_default == LibraryLogs::none ? rt::logging::CRITICAL : rt::logging::WARNING;
}

rt::logging::Logger& program_logger(const std::string& program) {
  rt::logging::Logger& logger = utils::LoggerManager().get_logger(program);
  logger.set_level(rt::logging::INFO);
  return logger;
}

}  // namespace ornil_agents::examples::common
