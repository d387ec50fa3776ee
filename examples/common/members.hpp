// A program that shows several runs, its members, the one positional argument naming the member:
//
//   int main(int argc, char** argv) {
//     CLI::App app{"A LangGraph agent answering an arithmetic question"};
//     ModelChoice models;
//     models.add_options(app);
//     return run_member(app, argc, argv, "hello_world_langgraph",
//                       {{"plain", "arun: the whole answer at once",
//                         [&] { models.require_keys({"openai/gpt-4.1"}); },
//                         [&] { rt::run(langgraph_example(models)); }},
//                        ...});
//   }
//
//   hello_world_langgraph stream --verbose
//
// "plain" runs when no member is named; a program without a "plain" member needs the argument.
// --help lists the members and what each shows; --verbose shows the library's INFO lines (without
// it, what `library_logs` says: from WARNING on by default). Exit statuses as program.hpp gives them: an unknown member or a bad option
// is one usage line and 2; a member's check failing (a missing key, a setting that cannot work) is
// its one line and 2, before the member runs; an ordinary error leaving the member is its line and 1.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "examples/common/program.hpp"

namespace CLI {
class App;
}

namespace ornil_agents::examples::common {

// The member run when the command line names none.
inline constexpr std::string_view DEFAULT_MEMBER = "plain";

struct Member {
  std::string name;
  std::string shows;            // what it shows: its line in --help
  std::function<void()> check;  // before it runs: keys, settings (none: nothing to check)
  std::function<void()> run;    // the member itself, to its end
};

// Adds the member argument and --verbose to `app`, parses the command line and runs the member it
// names (see above); gives the exit status.
int run_member(CLI::App& app, int argc, char** argv, std::string_view program,
               const std::vector<Member>& members, LibraryLogs library_logs = LibraryLogs::warnings);

}  // namespace ornil_agents::examples::common
