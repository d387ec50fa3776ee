/*
 * Turns a program's table of members into one run: it declares the member argument, --verbose and
 * the help footer, parses, sets the log level, looks the name up, makes the member's check and
 * then calls its run. Options the caller put on the same `app` are filled in by that parse, so
 * checks and runs can read them.
 */
#include "examples/common/members.hpp"

#include <algorithm>
#include <optional>

#include <CLI/CLI.hpp>

#include "examples/common/program.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::common {

namespace rt = ornil::rt;

namespace {

std::string member_names(const std::vector<Member>& members) {
  std::string names;
  for (const Member& member : members) names += (names.empty() ? "" : ", ") + member.name;
  return names;
}

// The members and what each shows, one a line, for the end of --help.
std::string members_help(const std::vector<Member>& members) {
  // Pads to the longest name plus two spaces: beside "stream" (6), "plain" (5) is followed by 6 -
  // 5 + 2 = 3 spaces.
  std::size_t width = 0;
  for (const Member& member : members) width = std::max(width, member.name.size());
  std::string text = "Members:";
  for (const Member& member : members)
    text += "\n  " + member.name + std::string(width - member.name.size() + 2, ' ') + member.shows;
  return text;
}

}  // namespace

int run_member(CLI::App& app, int argc, char** argv, std::string_view program,
               const std::vector<Member>& members, LibraryLogs library_logs) {
  const auto named = [&](std::string_view name) {
    return std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
  };
  const bool has_default = named(DEFAULT_MEMBER) != members.end();
  std::string chosen;
  bool verbose = false;
  app.add_option(
      "member", chosen,
      has_default ? "the member to run, listed below (default: plain)" : "the member to run, listed below");
  add_verbose_option(app, verbose, library_logs);
  app.footer(members_help(members));
  if (std::optional<int> done = parse_command_line(app, argc, argv, program)) return *done;
  // Waits for the parse, which is what sets `verbose`.
  set_library_log_level(library_log_level(verbose, library_logs));

  if (chosen.empty() && has_default) chosen = DEFAULT_MEMBER;
  const auto member = named(chosen);
  if (member == members.end()) {
    const std::string problem = chosen.empty() ? "name a member" : "unknown member '" + chosen + "'";
    return report_error(program, problem + "; members: " + member_names(members) + " (see --help)",
                        EXIT_USAGE);
  }
  // An empty std::function throws when called, so a member without a check skips this. A failing
  // check ends with 2 here; the same error leaving run() gives 1 through run_program.
  if (member->check) {
    try {
      member->check();
    } catch (...) {
      return report_error(program, rt::error_text(rt::current_ordinary_error()), EXIT_USAGE);
    }
  }
  return run_program(program, [&] {
    member->run();
    return 0;
  });
}

}  // namespace ornil_agents::examples::common
