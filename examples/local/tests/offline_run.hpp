// The local examples run as a reader runs them: examples/run_offline PROGRAM MEMBER from a scratch
// folder, on this build, with no key, no chosen model and no connector platform in the
// environment; or a program run directly, pointed at a stand-in of the test's own.
//
//   OfflineRun run = run_offline({"hello_world_langgraph", "stream"});
//   EXPECT_EQ(run.out, "--- Agent: ...\n...");
//   EXPECT_EQ(run.status, 0) << run;
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"

namespace examples_local_test {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The answer every arithmetic member's scripted model gives after its three add_numbers turns.
inline const std::string ARITHMETIC_ANSWER = "23 + 47 = 70, 70 + 10 = 80, and 80 + 5 = 85: the answer is 85.";
inline const std::string ARITHMETIC_QUERY_LINE =
    "Query: What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";
// The answer every MCP member's scripted model gives to the weather forecast question.
inline const std::string FORECAST_ANSWER =
    "On Monday it will be sunny, with temperatures between 28°C and 32°C.";

struct OfflineRun {
  int status = -1;
  std::string out;  // standard output, whole
  std::string err;  // standard error: the program's and the runner's
};

inline std::ostream& operator<<(std::ostream& os, const OfflineRun& run) {
  return os << "status " << run.status << "\n--- standard output ---\n"
            << run.out << "\n--- standard error ---\n"
            << run.err;
}

// The last line of standard error: the program's own, after the library's log lines.
inline std::string last_line(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The build's program of a folder of examples/local.
inline std::string program_path(const std::string& folder, const std::string& program) {
  return std::string(ORNIL_BUILD_DIR) + "/examples/local/" + folder + "/" + program;
}

// Runs `program` with `args` in a scratch folder (or `cwd`), the environment of a reader without
// keys changed by `env`, to its end; `input` is what it reads on standard input, then end of input
// (a piped session: keep it small, it is written before any output is read).
inline OfflineRun run_program(const std::string& program, std::vector<std::string> args, Env env = {},
                              const std::filesystem::path& cwd = {}, const std::string& input = {}) {
  ornil::testing::TempDir scratch;
  ornil::testing::TempDir logs;
  const std::string err_file = (logs.path() / "stderr").string();
  ornil::testing::ChildOptions options;
  options.cwd = cwd.empty() ? scratch.path().string() : cwd.string();
  options.stderr_file = err_file;
  options.env = {{"ORNIL_BUILD_DIR", ORNIL_BUILD_DIR},
                 {"ORNIL_FAKES_LOG_DIR", std::nullopt},
                 {"DEMO_MODEL", std::nullopt},
                 {"OPENAI_API_KEY", std::nullopt},
                 {"OPENAI_COMPATIBLE_API_KEY", std::nullopt},
                 {"GOOGLE_API_KEY", std::nullopt},
                 {"TARVO_API_BASE_URL", std::nullopt},
                 {"TARVO_API_KEY", std::nullopt}};
  for (auto& change : env) options.env.push_back(std::move(change));
  ornil::testing::ChildProcess child(program, std::move(args), options);
  if (!input.empty()) child.write(input);
  child.close_input();
  OfflineRun run;
  run.out = child.read_all();
  run.status = child.wait();
  std::ifstream in(err_file);
  std::ostringstream err;
  err << in.rdbuf();
  run.err = err.str();
  return run;
}

// The local addresses a TCP port is listened on, as /proc/net/tcp and tcp6 give them in hex
// ("0100007F" for 127.0.0.1, "00000000" for every interface).
inline std::vector<std::string> listening_addresses(const std::string& port) {
  std::ostringstream hex_port;
  hex_port << std::uppercase << std::hex << std::setw(4) << std::setfill('0') << std::stoi(port);
  std::vector<std::string> addresses;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const std::size_t colon = local.rfind(':');
      if (state == "0A" && local.substr(colon + 1) == hex_port.str())
        addresses.push_back(local.substr(0, colon));
    }
  }
  return addresses;
}

// examples/run_offline with these arguments.
inline OfflineRun run_offline(std::vector<std::string> args, Env env = {},
                              const std::filesystem::path& cwd = {}, const std::string& input = {}) {
  return run_program(std::string(ORNIL_SOURCE_DIR) + "/examples/run_offline", std::move(args), std::move(env),
                     cwd, input);
}

}  // namespace examples_local_test
