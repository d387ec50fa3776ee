// Calling an example tool the way an agent does, for the suites: what its schema refuses, and the
// deprecation warnings its calls log with the threads that logged them.
#pragma once

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/chat/base_tool.hpp"
#include "runtime/value/value.hpp"

namespace example_tools_test {

// The text of the ValidationError the tool's call with these arguments (JSON) raises; a test
// failure and "" when the call goes through.
std::string refusal(const ornil::lc::ToolPtr& tool, const std::string& args_json);

// Refusals of `args_json`, each checked to hold `expected`.
struct Refused {
  std::string args_json;
  std::string expected;
};
void expect_refused(const ornil::lc::ToolPtr& tool, const std::vector<Refused>& cases);

struct LoggedWarnings {
  std::vector<std::string> messages;
  std::set<std::thread::id> threads;  // where they were logged
  std::thread::id loop;               // where the calls were made
};

// Calls the tool `calls` times without arguments on a loop of its own, noting the deprecation
// warnings logged meanwhile.
LoggedWarnings deprecation_warnings(const ornil::lc::ToolPtr& tool, int calls);

}  // namespace example_tools_test
